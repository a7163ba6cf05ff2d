/*
 * Drives a form editor from bindings instead of code for each field, and holds helpers for WAV
 * files and file tables. A form first binds its buttons to profile keys; applyEditorState then
 * walks the bindings and writes the profile's values into the controls. Choice and switch edits go
 * out from handlers that keep quiet while a state is applied, and numeric edits come back through
 * commitNumericValue. A numeric field is held in displayed units, which are the profile's value
 * times the binding's scale, so the scale is multiplied in on the way to the screen and divided
 * out on the way back.
 */
#include "remoteformeditor.h"

#include <controls/enumtextbutton.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/fileutils.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>
#include <utils/wavfile.h>
#include <utils/wavheader.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTableWidget>

#include <cmath>

// The value of 0 is only a start: numericFieldSpec puts in the profile's value each time a spec is
// asked for.
RemoteNumericFieldSpec makeFormFieldSpec(const QString &key, const QString &label, double step, int decimals,
                                         bool integer)
{
    RemoteNumericFieldSpec spec;
    spec.set(key, label, 0.0, step, decimals, integer);
    return spec;
}

// Accepts both forms of a switch, true/false and a whole number where anything but 0 is on. A
// missing key or a string reads as off, since toInt falls back to 0 for them.
bool jsonSwitchValue(const QJsonValue &value)
{
    return value.isBool() ? value.toBool() : value.toInt(0) != 0;
}

RemoteFormEditor::RemoteFormEditor(QWidget *parent)
    : RemoteModEditor(parent)
{
}

void RemoteFormEditor::applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled)
{
    // Covers the whole method, so the handlers of the bound switches and choices do not send these
    // changes back as edits.
    ApplyingScope applying(this);
    m_profile = profile;
    m_editorState = editorState;
    if (m_enableSwitch)
        m_enableSwitch->setStatus(enabled);

    for (auto it = m_numericBindings.cbegin(); it != m_numericBindings.cend(); ++it) {
        const NumericFieldBinding &binding = it.value();
        const double value = profile.value(it.key()).toDouble(0) * binding.scale;
        // A negative count of decimals means none was set, and 3 is used. Integer fields and
        // frequencies do not use this number.
        const int decimals = binding.spec.decimals < 0 ? 3 : binding.spec.decimals;
        QString text;
        switch (binding.displayKind) {
        case NumericDisplayKind::Frequency:
            text = Utils::normalizeFrequency(value);
            break;
        case NumericDisplayKind::TimeSpan:
            text = Utils::normalizeTimeSpan(value, decimals);
            break;
        case NumericDisplayKind::Plain:
            text = binding.spec.integer ? integerText(value) : Utils::toString(value, decimals, true);
            break;
        }
        // The suffix follows after a space, so "50" with the suffix "%" reads "50 %".
        if (!binding.unitSuffix.isEmpty())
            text += QLatin1Char(' ') + binding.unitSuffix;
        binding.button->setLabelText(text);
    }

    for (auto it = m_choiceBindings.cbegin(); it != m_choiceBindings.cend(); ++it) {
        const QJsonValue value = profile.value(it.key());
        EnumTextButton *button = it.value().button;
        const QList<RemoteFormOption> &options = it.value().options;
        int match = -1;
        for (int i = 0; i < options.size() && match < 0; ++i) {
            // JSON values are compared with their type, so the text "2" does not match the number
            // 2. The loop stops at the first match.
            if (options.at(i).value == value)
                match = i;
        }
        if (match >= 0) {
            button->setCurrentEnum(match);
        } else {
            // No entry stays current: the value itself is what Core holds.
            const QList<EnumTextButton::EnumSpec> entries = button->enums();
            button->setEnums({});
            button->setEnums(entries);
            // A key missing from the profile gives an empty label.
            button->setLabelText(value.toVariant().toString());
        }
    }

    for (auto it = m_switchBindings.cbegin(); it != m_switchBindings.cend(); ++it)
        it.value()->setStatus(jsonSwitchValue(profile.value(it.key())));

    // Called last, so it can rely on the stored profile and on controls that already show it.
    refreshKindFields();
}

bool RemoteFormEditor::isEnabledChecked() const
{
    // A form that has bound no enable switch reports false.
    return m_enableSwitch && m_enableSwitch->status();
}

// The stored spec is copied and then completed with the current value in displayed units. A field
// that is unknown, hidden in the form or disabled gives false and leaves *out untouched.
bool RemoteFormEditor::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (!out)
        return false;
    const auto it = m_numericBindings.constFind(key);
    if (it == m_numericBindings.cend())
        return false;
    // Hidden in the form, not merely because the popup is closed.
    if (!it->button->isVisibleTo(this) || !it->button->isEnabled())
        return false;
    *out = it->spec;
    out->value = m_profile.value(key).toDouble(0) * it->scale;
    // The scale goes along because the value in the spec is in displayed units.
    out->keepEntryLimits(m_editorState, it->scale);
    return true;
}

// The spec is asked for again at commit time, so a value for a field that has since been hidden or
// disabled is dropped. With a scale of 100, a profile value of 0.5 shows as 50, and an entry of 25
// is sent as 0.25. A scale of 0 skips the division.
void RemoteFormEditor::commitNumericValue(const QString &key, double value)
{
    RemoteNumericFieldSpec spec;
    if (!numericFieldSpec(key, &spec))
        return;
    const auto it = m_numericBindings.constFind(key);
    if (it != m_numericBindings.cend() && it->scale != 0)
        value /= it->scale; // the keypad works in displayed units
    sendNumberField(key, value, spec.integer);
}

// Leaves at most one button checked, the one being edited. With active false all of them are
// unchecked, whatever the key.
void RemoteFormEditor::setNumericEditActive(const QString &key, bool active)
{
    for (auto it = m_numericBindings.cbegin(); it != m_numericBindings.cend(); ++it)
        it->button->setChecked(active && it.key() == key);
}

void RemoteFormEditor::refreshKindFields()
{
}

void RemoteFormEditor::bindEnableSwitch(SwitchButton *enableSwitch)
{
    m_enableSwitch = enableSwitch;
    connectEnableSwitch(enableSwitch);
}

void RemoteFormEditor::bindNumericField(LabelButton *button, const RemoteNumericFieldSpec &spec,
                                        NumericDisplayKind displayKind, double scale, const QString &unitSuffix)
{
    alignAsValueField(button);
    m_numericBindings.insert(spec.key, NumericFieldBinding{button, spec, displayKind, scale, unitSuffix});
    registerNumericButton(spec.key, button);
}

void RemoteFormEditor::bindChoiceField(EnumTextButton *button, const QString &key,
                                       const QList<RemoteFormOption> &options, bool gridView)
{
    alignAsValueField(button);
    if (gridView) {
        button->setViewMode(QListView::IconMode);
        // The title is taken from the caption, so a button needs its caption before it is bound.
        button->setTitleText(button->text());
    }
    // Has to come before refreshChoiceEntries, which finds the button and its options by this key
    // and returns without filling anything if the key is unknown.
    m_choiceBindings.insert(key, ChoiceFieldBinding{button, options});
    refreshChoiceEntries(key);
    connect(button, &EnumTextButton::currentItemEdited, this, [this, key](int index) {
        if (isApplying())
            return;
        // value() returns a copy of the binding; the reference to its member keeps that copy alive
        // until the lambda ends.
        const QList<RemoteFormOption> &choices = m_choiceBindings.value(key).options;
        if (index >= 0 && index < choices.size())
            sendSetField(key, choices.at(index).value);
    });
}

void RemoteFormEditor::bindSwitchField(SwitchButton *button, const QString &key)
{
    m_switchBindings.insert(key, button);
    connect(button, &SwitchButton::statusChanged, this, [this, key](bool on) {
        if (!isApplying())
            sendSetField(key, on);
    });
}

// Entries are numbered by position in the options. Both applyEditorState and the edit handler
// depend on this when they turn a match into an entry or an index into a value.
void RemoteFormEditor::refreshChoiceEntries(const QString &key)
{
    const auto it = m_choiceBindings.constFind(key);
    if (it == m_choiceBindings.cend())
        return;
    QList<EnumTextButton::EnumSpec> entries;
    for (int i = 0; i < it->options.size(); ++i)
        entries.append(EnumTextButton::EnumSpec(i, it->options.at(i).text));
    it->button->setEnums(entries);
}

// Sends the whole list as one field, so a caller that adds or removes a file passes the complete
// new list. An empty list goes out as an empty array.
void RemoteFormEditor::sendFileList(const QStringList &files)
{
    sendSetField(QStringLiteral("FileList"), QJsonArray::fromStringList(files));
}

QString RemoteFormEditor::chooseWavFile(const QString &fileKind, QAbstractButton *opener)
{
    const QString caption = tr("Select %1 file").arg(fileKind);
    const QString filter = tr("WAV Files (*.wav)");
    // The data folder beside the program, as everywhere else, not beside the working directory.
    const QString folder = Utils::mkdirs(QStringLiteral("../data/"));
    const QString path = Controls::getOpenPath(folder, false, caption, filter, this);
    // A checkable opener would stay pressed after the dialog closes; it is released whether or not
    // a file was chosen. Null is allowed for callers without a button.
    if (opener)
        opener->setChecked(false);
    return path;
}

// Tries the IQS form first and falls back to an ordinary WAV header only when the file is not IQS.
// A malformed IQS file is refused at once, so its header is not read as plain audio. On failure
// the probe is returned as it was created.
WavFileProbe probeWavFile(const QString &path)
{
    WavFileProbe probe;
    Utils::IqsWavInfo info;
    switch (Utils::examineIqsWav(path, &info)) {
    case Utils::IqsKind::Iqs:
        probe.valid = true;
        probe.sampleCount = info.sampleCount;
        probe.sampleRate = double(info.sampleRate);
        return probe;
    case Utils::IqsKind::Malformed: // its data chunk is not its samples
        return probe;
    case Utils::IqsKind::NotIqs:
        break;
    }
    // A named pipe would keep the window waiting for a writer.
    QFile file;
    if (!Utils::FileUtils::openRegularFile(file, path))
        return probe;
    const Utils::WavHeader header(&file);
    // Bytes for one sample across all channels: 16 bits and 2 channels give 2 * 2 = 4, so 4000
    // bytes of data count as 1000 samples. Below 8 bits the division gives 0, which the next test
    // catches before it could become a divisor.
    const quint32 bytesPerSample = quint32(header.bitsPerSample() / 8) * header.channels();
    // A header with no whole bytes per sample has no sample count.
    if (!header.isValid() || bytesPerSample == 0)
        return probe;
    probe.valid = true;
    probe.sampleCount = header.dataSize() / bytesPerSample;
    probe.sampleRate = header.sampleRate();
    return probe;
}

// Appends one row; the table needs its three columns beforehand and takes ownership of the items.
// A rate of 0 or less is shown as unknown.
void addFileTableRow(QTableWidget *table, const QString &path, quint64 sampleCount, double sampleRate)
{
    if (!table)
        return;
    const int row = table->rowCount();
    table->insertRow(row);
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    auto *name = new QTableWidgetItem(QFileInfo(path).fileName());
    name->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The cell shows only the file name, so the full path is kept in the item's user data. An
    // empty path stores nothing there.
    if (!path.isEmpty())
        name->setData(Qt::UserRole, path);
    auto *count = new QTableWidgetItem(Utils::normalize1K(double(sampleCount), 2));
    count->setTextAlignment(Qt::AlignCenter);
    auto *rate = new QTableWidgetItem(sampleRate > 0 ? Utils::normalizeFrequency(sampleRate)
                                                     : QStringLiteral("<unknown>"));
    rate->setTextAlignment(Qt::AlignCenter);
    for (QTableWidgetItem *item : {name, count, rate})
        item->setFlags(flags);
    table->setItem(row, 0, name);
    table->setItem(row, 1, count);
    table->setItem(row, 2, rate);
}

void styleFileTable(QWidget *table, Controls::ThemeManager *theme)
{
    if (!table || !theme)
        return;
    // The colours are written into the text as they are now, so the function must be called again
    // after a theme change. One arg() call fills the five places, and a number used several times,
    // such as %2 for the text colour, is replaced everywhere.
    table->setStyleSheet(QStringLiteral("\nQTableWidget {\n"
                                        "background-color: %1;\n"
                                        "color: %2;\n"
                                        "border: none;\n"
                                        "gridline-color: transparent;\n"
                                        "outline: none;\n"
                                        "}\n"
                                        "QTableWidget::item {\n"
                                        "padding: 12px 20px;\n"
                                        "border: none;\n"
                                        "border-bottom: 1px solid %3;\n"
                                        "font-size: 13px;\n"
                                        "background-color: %1;\n"
                                        "color: %2;\n"
                                        "}\n"
                                        "QTableWidget::item:selected {\n"
                                        "background-color: %4;\n"
                                        "color: %2;\n"
                                        "}\n"
                                        "QHeaderView::section {\n"
                                        "background-color: %5;\n"
                                        "color: %2;\n"
                                        "padding: 12px 20px;\n"
                                        "border: none;\n"
                                        "border-bottom: 1px solid %3;\n"
                                        "font-size: 18px;\n"
                                        "font-weight: 500;\n"
                                        "}")
                             .arg(theme->listItemDefaultColor().name(), theme->textColor().name(),
                                  theme->borderColor().name(), theme->listItemSelectedColor().name(),
                                  theme->listItemDisabledColor().name()));
}
