/*
 * Builds the multitone form, fills it from the profile and editor state, and turns edits into
 * actions. The numeric buttons go through the keypad path of the base class, with their values and
 * limits given by numericFieldSpec. The tone table has a path of its own: a mouse press records
 * the selected rows, the click that follows sets their check states, and the complete list of
 * enabled tones is then sent. While the form or table is being filled, flags hold back the
 * handlers, so Core's values are not returned to it as edits.
 */
#include "remotemultitonepanel.h"

#include <minibarprotocol/minibarprotocol.h>

#include <business/unitadapters.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/unitformat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>

#include <algorithm>

using namespace MinibarHelperProtocol;

namespace {

// Looks texts up in the "MultitonePanel" context, whereas tr in the class below uses the class's
// own context; a text has to stay with the call whose context holds its translation.
QString multitoneText(const char *source)
{
    return QCoreApplication::translate("MultitonePanel", source);
}

template <typename Button>
Button *makeMultitoneButton(QWidget *parent, const char *objectName, const char *caption, bool checkable)
{
    return makeFormButton<Button>(parent, "MultitonePanel", objectName, caption, checkable);
}

// Prefers displayFrequency, falls back to requestedFrequency when that is not a number, and gives
// 0 when neither is. Sorting and the table text both use it, so the rows are ordered by what they
// show.
double toneFrequency(const QJsonObject &tone)
{
    const QJsonValue display = tone.value(QLatin1String("displayFrequency"));
    return display.isDouble() ? display.toDouble() : tone.value(QLatin1String("requestedFrequency")).toDouble(0);
}

} // namespace

// Draws the cell in two passes: first the style's item without indicator and text, which keeps the
// selection and row background, then the theme's check box image in the middle of the cell. It
// only paints; toggling is left to the panel's click handling.
void ResourceToneCheckStateDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    background.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    const bool light = Controls::ThemeManager::instance()->currentTheme() == Controls::ThemeManager::Light;
    QString path = checked ? QStringLiteral(":/Controls/Image/checkbox_checked")
                           : QStringLiteral(":/Controls/Image/checkbox_unchecked");
    // The light theme's images differ by a suffix: a checked box there uses
    // "checkbox_checked_light".
    if (light)
        path += QStringLiteral("_light");
    QRect icon(0, 0, 24, 24);
    icon.moveCenter(option.rect.center());
    painter->save();
    // Keeps the 24 by 24 image from spilling into neighbouring cells when the cell is smaller.
    painter->setClipRect(option.rect);
    QIcon(path).paint(painter, icon);
    painter->restore();
}

RemoteMultitonePanel::RemoteMultitonePanel(QWidget *parent)
    : RemoteModEditor(parent)
{
    setObjectName(QStringLiteral("MultitonePanel"));
    setWindowTitle(multitoneText("Form"));
    resize(846, 640);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    grid->setContentsMargins(10, 0, 6, grid->contentsMargins().bottom());

    // The macro leaves the caption as it is and marks it for the translation tools; the lookup
    // happens in makeFormButton.
    m_enabled = makeMultitoneButton<SwitchButton>(this, "enabled", QT_TRANSLATE_NOOP("MultitonePanel", "Enabled"), false);
    m_tonePhase = makeMultitoneButton<EnumTextButton>(this, "btnTonePhase", QT_TRANSLATE_NOOP("MultitonePanel", "Tone Phase"), true);
    m_seed = makeMultitoneButton<LabelButton>(this, "btnSeed", QT_TRANSLATE_NOOP("MultitonePanel", "Phase Random Seed"), true);
    m_freqSpacing =
        makeMultitoneButton<LabelButton>(this, "btnFreqSpacing", QT_TRANSLATE_NOOP("MultitonePanel", "Freq Spacing"), true);
    m_count = makeMultitoneButton<LabelButton>(this, "btnCount", QT_TRANSLATE_NOOP("MultitonePanel", "Tone Count"), true);
    m_notchWidth = makeMultitoneButton<LabelButton>(this, "btnNotchWidth", QT_TRANSLATE_NOOP("MultitonePanel", "Notch Width"), true);
    m_discreteMode = makeMultitoneButton<SwitchButton>(this, "btnDiscreteKeepToneMode",
                                              QT_TRANSLATE_NOOP("MultitonePanel", "Discrete Tone Mode"), false);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("toneTable"));
    m_record = makeMultitoneButton<QPushButton>(this, "btnRecord", QT_TRANSLATE_NOOP("MultitonePanel", "Save IQ Data"), true);
    m_showWaveForm =
        makeMultitoneButton<QPushButton>(this, "btnShowWaveForm", QT_TRANSLATE_NOOP("MultitonePanel", "Show Waveform"), false);

    // First placement, with the seed row present. applyEditorState moves the count, the table and
    // the two lower buttons according to the phase mode.
    grid->addWidget(m_enabled, 0, 0);
    grid->addWidget(m_tonePhase, 0, 1);
    grid->addWidget(m_seed, 1, 0);
    grid->addWidget(m_freqSpacing, 1, 1);
    grid->addWidget(m_count, 2, 0);
    grid->addWidget(m_table, 4, 0, 1, 2);
    grid->addWidget(m_record, 5, 0);
    grid->addWidget(m_showWaveForm, 5, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    m_record->hide();
    m_showWaveForm->hide();
    // Not offered remotely: kept in the form, out of the grid.
    for (QWidget *unused : {static_cast<QWidget *>(m_discreteMode), static_cast<QWidget *>(m_notchWidth)}) {
        unused->hide();
        unused->setEnabled(false);
    }

    // The cast gives the list one element type, without which the loop would not compile.
    for (LabelButton *button : {m_seed, m_count, m_freqSpacing, m_notchWidth, static_cast<LabelButton *>(m_tonePhase)})
        alignAsValueField(button);
    // The enum values are the numbers stored in PhaseMode, and the handler below accepts just this
    // range. A further mode needs a change in both places.
    m_tonePhase->setEnums({EnumTextButton::EnumSpec(0, tr("Fixed")), EnumTextButton::EnumSpec(1, tr("Random")),
                           EnumTextButton::EnumSpec(2, tr("Parabolic"))});

    m_table->setHorizontalHeaderLabels({tr("Tone Num"), tr("FrequencyOffset"), tr("Enabled")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    // Mouse events of a table arrive at its viewport, not at the table. This filter is installed
    // after the table's own and therefore sees a press first, while the old selection still
    // stands.
    m_table->viewport()->installEventFilter(this);
    m_table->setItemDelegateForColumn(2, new ResourceToneCheckStateDelegate(m_table));
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setMinimumSectionSize(45);
    m_table->verticalHeader()->setDefaultSectionSize(45);

    connectEnableSwitch(m_enabled);
    connect(m_tonePhase, &EnumTextButton::currentItemEdited, this, [this](int index) {
        // Setting the mode from a snapshot must not be sent back to Core as an edit.
        if (!isApplying() && index >= 0 && index <= 2)
            sendSetField(QStringLiteral("PhaseMode"), index);
    });
    connect(m_discreteMode, &SwitchButton::statusChanged, this, [this](bool on) {
        if (!isApplying())
            emit actionEdited(EditorAction::SetDiscreteMode, QJsonObject{{Key::FieldValue, on}});
    });
    // Each key is also the name of the profile entry: numericFieldSpec reads the value by it, and
    // the action carries it back as the field to set.
    registerNumericButton(QStringLiteral("Seed"), m_seed);
    registerNumericButton(QStringLiteral("Count"), m_count);
    registerNumericButton(QStringLiteral("FreqSpacing"), m_freqSpacing);
    registerNumericButton(QStringLiteral("NotchWidth"), m_notchWidth);
    connect(m_table, &QTableWidget::cellClicked, this, &RemoteMultitonePanel::onCellClicked);
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // Covers check state changes made outside refillToneTable and onCellClicked. Both of those
        // set m_tableUpdating, the latter so that it can send a single action itself.
        if (item && item->column() == 2 && !m_tableUpdating)
            sendEnabledTones();
    });
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &RemoteMultitonePanel::applyTableStyle);
    applyTableStyle();
}

void RemoteMultitonePanel::applyTableStyle()
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // The places stand for: 1 the background, 2 the text, 3 the lines, 4 a selected row and 5 the
    // header. The colours are fixed in the text, which is why the style sheet has to be built
    // again after each theme change.
    m_table->setStyleSheet(
        QStringLiteral("QTableWidget{background:%1;color:%2;border:none;gridline-color:transparent;outline:none;}"
                       "QTableWidget::item{padding:12px 20px;border:none;border-bottom:1px solid %3;background:%1;"
                       "color:%2;}"
                       "QTableWidget::item:selected{background:%4;color:%2;}"
                       "QHeaderView::section{background:%5;color:%2;padding:12px 20px;border:none;"
                       "border-bottom:1px solid %3;font-size:18px;text-align:center;}")
            .arg(theme->listItemDefaultColor().name(), theme->textColor().name(), theme->borderColor().name(),
                 theme->listItemSelectedColor().name(), theme->listItemDisabledColor().name()));
}

void RemoteMultitonePanel::applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled)
{
    const QLatin1String candidateTones("candidateTones");
    // Compared before m_editorState is overwritten; afterwards both sides would be equal and the
    // table would not be refilled.
    const bool tonesChanged = m_editorState.value(candidateTones) != editorState.value(candidateTones);
    // Lasts until the end of the method, so it also covers the refill of the table.
    ApplyingScope applying(this);
    m_profile = profile;
    m_editorState = editorState;

    m_enabled->setStatus(enabled);
    m_tonePhase->setCurrentEnum(profile.value(QLatin1String("PhaseMode")).toInt(0));
    m_seed->setLabelText(integerText(profile.value(QLatin1String("Seed")).toDouble(0)));
    m_count->setLabelText(integerText(profile.value(QLatin1String("Count")).toDouble(0)));
    m_freqSpacing->setLabelText(
        Utils::normalizeFrequency(profile.value(QLatin1String("FreqSpacing")).toDouble(0)));
    m_notchWidth->setLabelText(
        Utils::normalizeFrequency(profile.value(QLatin1String("NotchWidth")).toDouble(0)));

    // The seed row shows only in random phase mode; the rows below move up without it.
    const int random = editorState.value(QLatin1String("randomMode")).toBool(false) ? 1 : 0;
    auto *grid = static_cast<QGridLayout *>(layout());
    m_seed->setVisible(random == 1);
    // Adding a widget that is already in the grid moves it, so repeated calls leave no second
    // entry behind.
    grid->addWidget(m_count, 1 + random, 0);
    grid->addWidget(m_table, 2 + random, 0, 1, 2);
    grid->addWidget(m_record, 3 + random, 0);
    grid->addWidget(m_showWaveForm, 3 + random, 1);
    // The table is in row 2 or 3, so the stretch from the previous mode has to be cleared before
    // its present row gets all the spare height.
    for (int row = 2; row <= 4; ++row)
        grid->setRowStretch(row, 0);
    grid->setRowStretch(2 + random, 1);

    m_discreteMode->setStatus(editorState.value(QLatin1String("discreteKeepToneMode")).toBool(false));
    m_discreteMode->hide();
    m_notchWidth->hide();
    m_notchWidth->setEnabled(false);
    m_table->setEnabled(true);

    if (tonesChanged)
        refillToneTable();
}

// Rebuilds all rows from candidateTones, sorted by frequency. The first column is merely the
// position after sorting; the tone's identity is the latticeIndex kept with the check item. A tone
// with index 5 that sorts first shows as 1 but is sent as 5.
void RemoteMultitonePanel::refillToneTable()
{
    QList<QJsonObject> tones;
    const QJsonArray candidates = m_editorState.value(QLatin1String("candidateTones")).toArray();
    for (const QJsonValue &tone : candidates) {
        if (tone.isObject())
            tones.append(tone.toObject());
    }
    // Stable, so tones of equal frequency keep the order in which Core listed them.
    std::stable_sort(tones.begin(), tones.end(),
                     [](const QJsonObject &a, const QJsonObject &b) { return toneFrequency(a) < toneFrequency(b); });

    // Rows recorded by an earlier press refer to the old order and could now name other tones.
    m_pendingToggleRows.clear();
    // The former states are kept and put back at the end, so a caller that has already blocked
    // signals or updates finds them as it left them.
    const bool blocked = m_table->blockSignals(true);
    const bool updates = m_table->updatesEnabled();
    m_table->setUpdatesEnabled(false);
    m_tableUpdating = true;
    m_table->setRowCount(tones.size());
    // Without the user-checkable flag the view does not toggle a box itself. With it, a click on
    // the box would be toggled by the view and then again by onCellClicked.
    const Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    for (int row = 0; row < tones.size(); ++row) {
        const QJsonObject &tone = tones.at(row);
        auto *number = new QTableWidgetItem(QString::number(row + 1));
        auto *frequency = new QTableWidgetItem(Utils::normalizeFrequency(toneFrequency(tone)));
        auto *state = new QTableWidgetItem;
        state->setCheckState(tone.value(QLatin1String("enabled")).toBool(false) ? Qt::Checked : Qt::Unchecked);
        state->setData(Qt::UserRole, tone.value(QLatin1String("latticeIndex")).toInt(0));
        for (QTableWidgetItem *item : {number, frequency, state}) {
            item->setFlags(flags);
            item->setTextAlignment(Qt::AlignCenter);
        }
        // The table takes ownership of the items and deletes those they replace.
        m_table->setItem(row, 0, number);
        m_table->setItem(row, 1, frequency);
        m_table->setItem(row, 2, state);
    }
    m_tableUpdating = false;
    m_table->setUpdatesEnabled(updates);
    m_table->blockSignals(blocked);
}

// Records which rows a click on the check column is to change. This has to happen at the press,
// because the table's own handling may reduce a multiple selection to the pressed row before
// cellClicked arrives.
bool RemoteMultitonePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonPress) {
        // Cleared on every press, whatever the button or column, so that rows from a press that
        // never became a click are not used later.
        m_pendingToggleRows.clear();
        auto *press = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_table->indexAt(press->pos());
        if (press->button() == Qt::LeftButton && index.isValid() && index.column() == 2) {
            const QModelIndexList selected = m_table->selectionModel()->selectedRows();
            // With one row selected or none the list stays empty, which onCellClicked takes as the
            // clicked row alone.
            if (selected.size() > 1) {
                for (const QModelIndex &row : selected)
                    m_pendingToggleRows.append(row.row());
                // A press outside the selection toggles that row alone.
                if (!m_pendingToggleRows.contains(index.row()))
                    m_pendingToggleRows.clear();
            }
        }
    }
    // The press is not consumed, so the table goes on to select rows and report the click as
    // usual.
    return RemoteModEditor::eventFilter(watched, event);
}

// Applies one click to the recorded rows. They all take the state opposite to the clicked row's
// instead of being inverted one by one: with three rows on, off and on, a click on the second
// turns it on and leaves the others as they are.
void RemoteMultitonePanel::onCellClicked(int row, int column)
{
    QTableWidgetItem *clicked = row >= 0 ? m_table->item(row, column) : nullptr;
    if (m_tableUpdating || column != 2 || !clicked) {
        m_pendingToggleRows.clear();
        return;
    }
    const Qt::CheckState target = clicked->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    QList<int> rows = m_pendingToggleRows.isEmpty() ? QList<int>{row} : m_pendingToggleRows;
    m_pendingToggleRows.clear();

    bool changed = false;
    // Without the flag each changed row would send its own action through itemChanged; with it, a
    // change of three rows gives one action after the loop.
    m_tableUpdating = true;
    for (int listed : qAsConst(rows)) {
        QTableWidgetItem *item = listed >= 0 && listed < m_table->rowCount() ? m_table->item(listed, 2) : nullptr;
        if (item && item->checkState() != target) {
            item->setCheckState(target);
            changed = true;
        }
    }
    m_tableUpdating = false;
    if (changed)
        sendEnabledTones();
}

// Sends the whole set of checked tones, not the difference, so the action does not depend on what
// was sent before. With no box checked the array is empty, meaning that no tone is enabled.
void RemoteMultitonePanel::sendEnabledTones()
{
    QJsonArray indices;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, 2);
        if (item && item->checkState() == Qt::Checked)
            indices.append(item->data(Qt::UserRole).toInt());
    }
    emit actionEdited(EditorAction::SetEnabledTones, QJsonObject{{Key::FieldValue, indices}});
}

void RemoteMultitonePanel::showEvent(QShowEvent *event)
{
    RemoteModEditor::showEvent(event);
    QHeaderView *header = m_table->horizontalHeader();
    // Polishing the header anew makes it take up the style sheet in force at the time it is shown.
    header->style()->unpolish(header);
    header->style()->polish(header);
    header->viewport()->update();
}

bool RemoteMultitonePanel::isEnabledChecked() const
{
    return m_enabled->status();
}

// Describes a field from the last applied profile and state, not from the button texts, which are
// rounded or formatted for display. The base class also calls it before sending a keypad result,
// so a false here refuses the edit as well. On false the spec is left untouched.
bool RemoteMultitonePanel::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (!out)
        return false;
    const double value = m_profile.value(key).toDouble(0);
    if (key == QLatin1String("Seed")) {
        // The same condition hides the seed row in applyEditorState; the two have to agree.
        if (!m_editorState.value(QLatin1String("randomMode")).toBool(false))
            return false;
        out->set(key, multitoneText("Phase Random Seed"), value, 1, 0, true);
        out->setMinimum(0);
        return true;
    }
    if (key == QLatin1String("Count")) {
        out->set(key, multitoneText("Tone Count"), value, 1, 0, true);
        out->setMinimum(2);
        const double maximum = m_editorState.value(QLatin1String("countMaximum")).toDouble(0);
        // A missing or zero maximum means that Core states none, and the field then has no upper
        // limit. With a countMaximum of 100 the range is 2 to 100.
        if (maximum > 0)
            out->setMaximum(maximum);
        return true;
    }
    if (key == QLatin1String("FreqSpacing")) {
        // Value, step and limits are in the profile's own unit; the adapter type tells the keypad
        // how to present them.
        out->set(key, multitoneText("Freq Spacing"), value, 1000000, 3, false);
        out->unitAdapterType = Adapters::FrequencyUnitAdapter::adapterType();
        out->setMinimum(1000);
        const double maximum = m_editorState.value(QLatin1String("freqSpacingMaximum")).toDouble(0);
        if (maximum > 0)
            out->setMaximum(maximum);
        return true;
    }
    if (key == QLatin1String("NotchWidth")) {
        // Not editable while discrete tone mode is on, whatever the button itself shows.
        if (m_editorState.value(QLatin1String("discreteKeepToneMode")).toBool(false))
            return false;
        out->set(key, multitoneText("Notch Width"), value, 1000, 3, false);
        out->unitAdapterType = Adapters::FrequencyUnitAdapter::adapterType();
        out->setMinimum(0);
        return true;
    }
    return false;
}
