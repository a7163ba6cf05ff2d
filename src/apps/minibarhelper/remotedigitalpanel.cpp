/*
 * Builds the panel that shows and edits the digital modulation business. State flows in through
 * applyEditorState, which keeps the profile and editor state, then refills the controls from them.
 * Edits flow out as "set-field" messages or as an action, and their handlers stay silent while a
 * state is being applied, so a refill is not sent back as an edit. The keypad side asks
 * numericFieldSpec, which answers from the same stored state. Until a state has been applied, the
 * option lists are empty and the fields gated by an editable flag are refused.
 */
#include "remotedigitalpanel.h"

#include <minibarprotocol/minibarprotocol.h>

#include <business/unitadapters.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include <cmath>

using namespace MinibarHelperProtocol;

namespace {

QString digitalText(const char *source)
{
    // The lookup happens at each call, so static tables can hold the plain source text and still
    // follow a change of language.
    return QCoreApplication::translate("DigitalPanel", source);
}

// Fixes the "DigitalPanel" context for makeFormButton, so captions are handed over as untranslated
// source text.
template <typename Button>
Button *makeDigitalButton(QWidget *parent, const char *objectName, const char *caption, bool checkable)
{
    return makeFormButton<Button>(parent, "DigitalPanel", objectName, caption, checkable);
}

} // namespace

RemoteDigitalPanel::RemoteDigitalPanel(QWidget *parent)
    : RemoteModEditor(parent)
{
    setObjectName(QStringLiteral("DigitalPanel"));
    setWindowTitle(digitalText("Form"));
    resize(768, 535);
    setMinimumSize(300, 0);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(5);
    // The bottom margin keeps the layout's own default; the other three are fixed.
    grid->setContentsMargins(10, 0, 6, grid->contentsMargins().bottom());

    m_enabled = makeDigitalButton<SwitchButton>(this, "enabled", QT_TRANSLATE_NOOP("DigitalPanel", "Enabled"), false);
    m_symbolRate = makeDigitalButton<LabelButton>(this, "symbolRate", QT_TRANSLATE_NOOP("DigitalPanel", "Symbol Rate"), true);
    m_filterType = makeDigitalButton<EnumTextButton>(this, "filterType", QT_TRANSLATE_NOOP("DigitalPanel", "Filter Type"), true);
    m_modulationType =
        makeDigitalButton<EnumTextButton>(this, "modulationType", QT_TRANSLATE_NOOP("DigitalPanel", "Modulation Type"), true);
    m_filterAlpha = makeDigitalButton<LabelButton>(this, "filterAlpha", QT_TRANSLATE_NOOP("DigitalPanel", "Filter Alpha"), true);
    m_pn = makeDigitalButton<LabelButton>(this, "pn", QT_TRANSLATE_NOOP("DigitalPanel", "PN"), true);
    m_filterLength =
        makeDigitalButton<LabelButton>(this, "filterLength", QT_TRANSLATE_NOOP("DigitalPanel", "Filter Length (symbols)"), true);
    m_sequenceSeed =
        makeDigitalButton<LabelButton>(this, "sequenceSeed", QT_TRANSLATE_NOOP("DigitalPanel", "Sequence Seed"), true);
    m_oversample = makeDigitalButton<EnumTextButton>(this, "oversample", QT_TRANSLATE_NOOP("DigitalPanel", "Oversample"), true);
    m_fskDeviation =
        makeDigitalButton<LabelButton>(this, "fskDeviation", QT_TRANSLATE_NOOP("DigitalPanel", "FSK Deviation"), true);
    m_defaultTrim = new QCheckBox(digitalText("Default Trim Download"), this);
    m_defaultTrim->setObjectName(QStringLiteral("defaultTrimDownload"));
    auto *save = makeDigitalButton<QPushButton>(this, "btnSave", QT_TRANSLATE_NOOP("DigitalPanel", "Save IQ Data"), true);
    auto *showWaveForm =
        makeDigitalButton<QPushButton>(this, "btnShowWaveForm", QT_TRANSLATE_NOOP("DigitalPanel", "showWaveForm"), false);

    grid->addWidget(m_enabled, 0, 0);
    grid->addWidget(m_symbolRate, 0, 1);
    grid->addWidget(m_filterType, 1, 0);
    grid->addWidget(m_modulationType, 1, 1);
    grid->addWidget(m_filterAlpha, 2, 0);
    grid->addWidget(m_pn, 2, 1);
    grid->addWidget(m_filterLength, 3, 0);
    grid->addWidget(m_sequenceSeed, 3, 1);
    grid->addWidget(m_oversample, 5, 0);
    grid->addWidget(m_fskDeviation, 5, 1);
    grid->addWidget(m_defaultTrim, 6, 0);
    // The expanding spacer takes the spare height, so the fields stay together at the top however
    // tall the panel grows.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 7, 0);
    grid->addWidget(save, 8, 0);
    grid->addWidget(showWaveForm, 8, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 0);
    // Hidden explicitly, so showing the panel does not bring them up with the other children; a
    // hidden widget also takes no room in the grid.
    save->hide();
    showWaveForm->hide();

    const QList<LabelButton *> aligned = {m_symbolRate, m_filterAlpha, m_pn, m_filterLength, m_sequenceSeed,
                                          m_fskDeviation, m_filterType, m_modulationType, m_oversample};
    for (LabelButton *button : aligned)
        alignAsValueField(button);
    // The title is copied from the caption the button has at this moment, so this has to follow
    // the creation of the buttons.
    for (EnumTextButton *button : {m_oversample, m_modulationType}) {
        button->setViewMode(QListView::IconMode);
        button->setTitleText(button->text());
    }

    connectEnableSwitch(m_enabled);
    // setChecked in applyEditorState also fires toggled, hence the isApplying() test. The setting
    // belongs to the editor state and not to the profile, so it goes out as an action of its own
    // instead of a "set-field".
    connect(m_defaultTrim, &QCheckBox::toggled, this, [this](bool checked) {
        if (!isApplying())
            emit actionEdited(EditorAction::SetDefaultTrim, QJsonObject{{Key::FieldValue, checked}});
    });
    // These names serve as profile keys and must match the table in numericFieldSpec letter for
    // letter; a key that differs there gets no spec.
    registerNumericButton(QStringLiteral("SymbolRate"), m_symbolRate);
    registerNumericButton(QStringLiteral("FilterAlpha"), m_filterAlpha);
    registerNumericButton(QStringLiteral("PN"), m_pn);
    registerNumericButton(QStringLiteral("FilterLength"), m_filterLength);
    registerNumericButton(QStringLiteral("SequenceSeed"), m_sequenceSeed);
    registerNumericButton(QStringLiteral("FSKDeviation"), m_fskDeviation);
    connect(m_filterType, &EnumTextButton::currentItemEdited, this,
            [this](int index) { sendStringOption(QStringLiteral("FilterType"), "filterTypeOptions", index); });
    connect(m_modulationType, &EnumTextButton::currentItemEdited, this,
            [this](int index) { sendStringOption(QStringLiteral("ModulationType"), "modulationTypeOptions", index); });
    // Oversample options are numbers, which stringOptions would drop, so this handler reads the
    // array itself. The index is checked against the list held now, which may be shorter than the
    // one the entry came from.
    connect(m_oversample, &EnumTextButton::currentItemEdited, this, [this](int index) {
        const QJsonArray options = m_editorState.value(QLatin1String("oversampleOptions")).toArray();
        if (isApplying() || index < 0 || index >= options.size())
            return;
        // The option as the business gave it, not its text.
        sendSetField(QStringLiteral("Oversample"), options.at(index));
    });
    // The style sheet holds the colour and image names as finished text, so it has to be built
    // again on each theme change. The direct call below gives the check box its first style.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &RemoteDigitalPanel::applyCheckBoxStyle);
    applyCheckBoxStyle();
}

// Used for display only: the raw option is what gets compared and sent. "PSK8" is in the table and
// shows as "8PSK"; "QPSK" is not, so it is looked up as it stands and shows as "QPSK" unless a
// translation exists.
QString RemoteDigitalPanel::optionText(const QString &option)
{
    // The table is built once and keeps source strings, not translated ones, so the language is
    // applied at each call.
    static const QHash<QString, const char *> texts = {
        {QStringLiteral("RaisedCosine"), QT_TRANSLATE_NOOP("CorvanePlugin", "Raised Cosine")},
        {QStringLiteral("RootRaisedCosine"), QT_TRANSLATE_NOOP("CorvanePlugin", "Root Raised Cosine")},
        {QStringLiteral("HalfSine"), QT_TRANSLATE_NOOP("CorvanePlugin", "Half-Sine")},
        {QStringLiteral("PSK8"), QT_TRANSLATE_NOOP("CorvanePlugin", "8PSK")},
        {QStringLiteral("PSK16"), QT_TRANSLATE_NOOP("CorvanePlugin", "16PSK")},
        {QStringLiteral("QAM16"), QT_TRANSLATE_NOOP("CorvanePlugin", "16QAM")},
        {QStringLiteral("QAM64"), QT_TRANSLATE_NOOP("CorvanePlugin", "64QAM")},
        {QStringLiteral("QAM256"), QT_TRANSLATE_NOOP("CorvanePlugin", "256QAM")},
        {QStringLiteral("QAM1024"), QT_TRANSLATE_NOOP("CorvanePlugin", "1024QAM")},
        {QStringLiteral("ASK2"), QT_TRANSLATE_NOOP("CorvanePlugin", "2ASK")},
        {QStringLiteral("ASK4"), QT_TRANSLATE_NOOP("CorvanePlugin", "4ASK")},
        {QStringLiteral("ASK8"), QT_TRANSLATE_NOOP("CorvanePlugin", "8ASK")},
        {QStringLiteral("FSK2"), QT_TRANSLATE_NOOP("CorvanePlugin", "2FSK")},
        {QStringLiteral("FSK4"), QT_TRANSLATE_NOOP("CorvanePlugin", "4FSK")},
        {QStringLiteral("FSK8"), QT_TRANSLATE_NOOP("CorvanePlugin", "8FSK")},
        {QStringLiteral("FSK16"), QT_TRANSLATE_NOOP("CorvanePlugin", "16FSK")},
        {QStringLiteral("Pi4DQPSK"), QT_TRANSLATE_NOOP("CorvanePlugin", "Pi/4 DQPSK")},
        {QStringLiteral("APSK16"), QT_TRANSLATE_NOOP("CorvanePlugin", "16APSK")},
    };
    const char *display = texts.value(option, nullptr);
    return display ? QCoreApplication::translate("CorvanePlugin", display)
                   : QCoreApplication::translate("CorvanePlugin", option.toUtf8().constData());
}

void RemoteDigitalPanel::applyCheckBoxStyle()
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const bool light = theme->currentTheme() == Controls::ThemeManager::Light;
    // One arg() call fills all three places at once: %1 is the text colour, %2 the checked image
    // and %3 the unchecked image. The light theme uses the images ending in "_light".
    m_defaultTrim->setStyleSheet(
        QStringLiteral("QCheckBox{min-height:60px;max-height:60px;background:transparent;color:%1;spacing:12px;}"
                       "QCheckBox::indicator{width:24px;height:24px;border:none;}"
                       "QCheckBox::indicator:checked{border-image:url(%2);}"
                       "QCheckBox::indicator:unchecked{border-image:url(%3);}")
            .arg(theme->textColor().name(),
                 light ? QStringLiteral(":/Controls/Image/checkbox_checked_light")
                       : QStringLiteral(":/Controls/Image/checkbox_checked"),
                 light ? QStringLiteral(":/Controls/Image/checkbox_unchecked_light")
                       : QStringLiteral(":/Controls/Image/checkbox_unchecked")));
}

// Entries that are not strings are dropped, so an index counts strings only: in ["RaisedCosine",
// 5, "HalfSine"] the index of "HalfSine" is 1. Filling a button and sending its choice both go
// through this method, which keeps their indexes in step. A missing list gives an empty result.
QStringList RemoteDigitalPanel::stringOptions(const char *listKey) const
{
    QStringList options;
    const QJsonArray list = m_editorState.value(QLatin1String(listKey)).toArray();
    for (const QJsonValue &option : list) {
        if (option.isString())
            options << option.toString();
    }
    return options;
}

void RemoteDigitalPanel::sendStringOption(const QString &key, const char *listKey, int index)
{
    const QStringList options = stringOptions(listKey);
    // An index outside the current list is ignored, and so is a change made by applyEditorState
    // itself.
    if (isApplying() || index < 0 || index >= options.size())
        return;
    sendSetField(key, options.at(index));
}

// Each entry is numbered by its position in options, so the index a button reports can be used
// directly on the same list in sendStringOption.
void RemoteDigitalPanel::fillEnumButton(EnumTextButton *button, const QStringList &options, const QString &current)
{
    QList<EnumTextButton::EnumSpec> entries;
    for (int i = 0; i < options.size(); ++i)
        entries.append(EnumTextButton::EnumSpec(i, optionText(options.at(i))));
    // Fresh entries: no entry stays current from the last list.
    button->setEnums({});
    button->setEnums(entries);
    // The comparison uses the raw option, not its display text. A value the business does not
    // offer gives -1 and is shown as it stands, without being added to the choices.
    const int match = options.indexOf(current);
    if (match >= 0)
        button->setCurrentEnum(match);
    else
        button->setLabelText(current);
}

void RemoteDigitalPanel::applyEditorState(const QJsonObject &profile, const QJsonObject &editorState, bool enabled)
{
    // Must come before any control is touched: setStatus, setChecked and the refilled lists could
    // otherwise be taken for edits and sent back.
    ApplyingScope applying(this);
    m_profile = profile;
    // Stored before the buttons are filled, because stringOptions reads the member and not the
    // argument.
    m_editorState = editorState;

    m_enabled->setStatus(enabled);
    // A state without this key counts as checked.
    m_defaultTrim->setChecked(editorState.value(QLatin1String("defaultTrimDownload")).toBool(true));
    if (editorState.value(QLatin1String("trimmedDownloadRequired")).toBool(false)) {
        const double bytes = editorState.value(QLatin1String("fullWaveformEstimatedBytes")).toDouble(0);
        // The estimate arrives as a JSON number and may carry a fraction; it is cut to whole bytes
        // before formatting, so 1536.7 is formatted as 1536.
        m_defaultTrim->setToolTip(tr("The full waveform is approximately %1 and will be trimmed for download.")
                                      .arg(Utils::humanReadableSize(std::trunc(bytes))));
    } else {
        m_defaultTrim->setToolTip(QString());
    }

    // A missing or non-numeric profile value becomes 0. The lambda holds the profile by reference
    // and is used only within this call.
    const auto number = [&profile](const char *key) { return profile.value(QLatin1String(key)).toDouble(0); };
    m_symbolRate->setLabelText(Utils::normalizeFrequency(number("SymbolRate")));
    m_filterAlpha->setLabelText(Utils::toString(number("FilterAlpha"), 2, true));
    m_pn->setLabelText(integerText(number("PN")));
    m_filterLength->setLabelText(integerText(number("FilterLength")));
    m_sequenceSeed->setLabelText(integerText(number("SequenceSeed")));
    m_fskDeviation->setLabelText(Utils::normalizeFrequency(number("FSKDeviation")));

    // A missing flag disables the field. numericFieldSpec tests the same two flags, so a disabled
    // button has no keypad spec either.
    m_filterAlpha->setEnabled(editorState.value(QLatin1String("filterAlphaEditable")).toBool(false));
    m_fskDeviation->setEnabled(editorState.value(QLatin1String("fskDeviationEditable")).toBool(false));

    fillEnumButton(m_filterType, stringOptions("filterTypeOptions"), profile.value(QLatin1String("FilterType")).toString());
    fillEnumButton(m_modulationType, stringOptions("modulationTypeOptions"),
                   profile.value(QLatin1String("ModulationType")).toString());

    const QJsonArray oversample = editorState.value(QLatin1String("oversampleOptions")).toArray();
    const int currentOversample = profile.value(QLatin1String("Oversample")).toInt(0);
    QList<EnumTextButton::EnumSpec> entries;
    // Stays -1 until an option equals the profile's value. With options 2, 4, 8 and a profile
    // value of 4 it ends as 1; if a value is listed twice, the later position wins.
    int current = -1;
    for (int i = 0; i < oversample.size(); ++i) {
        const int value = oversample.at(i).toInt(0);
        entries.append(EnumTextButton::EnumSpec(i, QString::number(value)));
        if (value == currentOversample)
            current = i;
    }
    // Emptied first, as in fillEnumButton, so the entry chosen under the last state does not stay
    // current.
    m_oversample->setEnums({});
    m_oversample->setEnums(entries);
    if (current >= 0)
        m_oversample->setCurrentEnum(current);
}

bool RemoteDigitalPanel::isEnabledChecked() const
{
    return m_enabled->status();
}

// Describes one field for the keypad, with its value taken from the last applied profile. It
// returns false for a null out, an unknown key or a field whose editable flag is off, and in those
// cases *out is left untouched.
bool RemoteDigitalPanel::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (!out)
        return false;
    struct Field
    {
        const char *key;
        const char *label;
        double step;
        int decimals;
        bool integer;
        bool frequency;
        double minimum;
        double maximum; // NaN: none
        const char *editableFlag; // null: always
    };
    // NaN marks an open upper end, because every ordinary number could be a real limit. It never
    // equals itself, so the test below has to be std::isnan and not a comparison.
    static const double none = std::nan("");
    // One row per registered numeric button. FilterAlpha, for example, moves in steps of 0.1 from
    // 0 to 1 and needs its flag, while PN takes whole numbers from 4 to 24 at any time.
    static const Field fields[] = {
        {"SymbolRate", QT_TRANSLATE_NOOP("DigitalPanel", "Symbol Rate"), 1000000, -1, false, true, 1, none, nullptr},
        {"FilterAlpha", QT_TRANSLATE_NOOP("DigitalPanel", "Filter Alpha"), 0.1, 2, false, false, 0, 1, "filterAlphaEditable"},
        {"PN", QT_TRANSLATE_NOOP("DigitalPanel", "PN"), 1, 0, true, false, 4, 24, nullptr},
        {"FilterLength", QT_TRANSLATE_NOOP("DigitalPanel", "Filter Length (symbols)"), 2, 0, true, false, 1, none, nullptr},
        {"SequenceSeed", QT_TRANSLATE_NOOP("DigitalPanel", "Sequence Seed"), 1, 0, true, false, 0, none, nullptr},
        {"FSKDeviation", QT_TRANSLATE_NOOP("DigitalPanel", "FSK Deviation"), 1000, 3, false, true, 0, none,
         "fskDeviationEditable"},
    };
    for (const Field &field : fields) {
        if (key != QLatin1String(field.key))
            continue;
        if (field.editableFlag && !m_editorState.value(QLatin1String(field.editableFlag)).toBool(false))
            return false;
        out->set(key, digitalText(field.label), m_profile.value(key).toDouble(0), field.step, field.decimals, field.integer);
        if (field.frequency)
            out->unitAdapterType = Adapters::FrequencyUnitAdapter::adapterType();
        out->setMinimum(field.minimum);
        if (!std::isnan(field.maximum))
            out->setMaximum(field.maximum);
        // Runs last, once the table's own minimum and maximum are in place.
        out->keepEntryLimits(m_editorState);
        return true;
    }
    return false;
}
