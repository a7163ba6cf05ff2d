/*
 * Builds the settings form of each business kind as a two-column grid of buttons, with
 * createRemoteFormEditor choosing the panel from the kind's text. A panel's constructor places its
 * fields through the add helpers of RemoteGridForm, which bind editable fields to profile keys so
 * that the base class can fill them and send their edits. What a plain binding cannot express,
 * such as readouts, derived values and enabled states, is worked out in refreshKindFields from the
 * current profile and editor state. Some panels also override numericFieldSpec to narrow or refuse
 * an edit according to that same state. User changes leave as field or file list messages; the
 * panels do not alter their own copy of the profile.
 */
#include "remoteforms.h"

#include <business/unitadapters.h>
#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/rowmovetable.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableWidget>

#include <cmath>

namespace {

const QString Frequency = Adapters::FrequencyUnitAdapter::adapterType();
const QString Time = Adapters::TimeUnitAdapter::adapterType();
constexpr double RadiansToDegrees = 57.29577951308232;
// Stands for an absent bound in the field tables below; addNumeric leaves out a limit when it is
// NaN.
constexpr double NoLimit = RemoteGridForm::NoLimit;

// The first member of each pair is the value kept in the profile and must stay untranslated; only
// the second is shown. The captions are looked up in the "RemoteFormEditor" context, so the AM, FM
// and PM forms share one set of translations.
QList<RemoteFormOption> shapeOptions()
{
    return {{QStringLiteral("Sine"), QCoreApplication::translate("RemoteFormEditor", "Sine")},
            {QStringLiteral("Square"), QCoreApplication::translate("RemoteFormEditor", "Square")},
            {QStringLiteral("Triangle"), QCoreApplication::translate("RemoteFormEditor", "Triangle")},
            {QStringLiteral("Ramp"), QCoreApplication::translate("RemoteFormEditor", "Ramp")}};
}

// A count of samples as an integer text: truncated, 0 for what is not a positive
// finite number, at most the largest int.
int sampleCountOf(double value)
{
    // The range is checked before the cast because converting a NaN or an out-of-range double to
    // int is undefined. A value such as 12.8 becomes 12.
    if (!std::isfinite(value) || value <= 0)
        return 0;
    return value >= 2147483647.0 ? 2147483647 : int(value);
}

// Reads a sample count from JSON, where numbers arrive as doubles. A missing member, a string, a
// negative number or zero gives 0, and a fraction is cut off.
quint64 unsignedCountOf(const QJsonValue &value)
{
    const double number = value.toDouble(0);
    if (!std::isfinite(number) || number <= 0)
        return 0;
    // As a double the constant rounds up to 2 to the power of 64, one more than quint64 can hold,
    // so the comparison must be "at least" for the cast to stay in range.
    return number >= 18446744073709551615.0 ? std::numeric_limits<quint64>::max() : quint64(number);
}

// A duration of samples at a rate; "0 s" without samples or without a rate.
QString durationText(quint64 samples, double rate)
{
    // Written as a negated comparison so that a NaN rate is caught together with zero and negative
    // ones, before the division.
    if (samples == 0 || !(rate > 0))
        return QStringLiteral("0 s");
    // Samples over samples per second gives seconds: 1000000 samples at a rate of 2000000 pass 0.5
    // on for formatting.
    return Utils::normalizeTimeSpan(double(samples) / rate, 3);
}

} // namespace

// Prepares the grid shared by the panels and puts the enable switch in row 0, column 0, so a
// panel's own fields start at row 0, column 1. The context serves both as the object name and as
// the translation context of the captions.
RemoteGridForm::RemoteGridForm(const char *context, QWidget *parent)
    : RemoteFormEditor(parent)
    , m_context(context)
    , m_grid(new QGridLayout(this))
{
    setObjectName(QLatin1String(context));
    setWindowTitle(text("Form"));
    m_grid->setObjectName(QStringLiteral("gridLayout"));
    m_grid->setSpacing(5);
    // Left, top and right are fixed, while the bottom margin keeps whatever the layout already
    // had.
    m_grid->setContentsMargins(10, 0, 6, m_grid->contentsMargins().bottom());
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);

    auto *enabled = makeFormButton<SwitchButton>(this, context, "enabled", QT_TRANSLATE_NOOP("RemoteForm", "Enabled"), false);
    m_grid->addWidget(enabled, 0, 0);
    // The enable switch has its own binding rather than a profile key, which is why it does not go
    // through addSwitch.
    bindEnableSwitch(enabled);
}

// Translates at run time in the panel's context. A caption must therefore be marked with
// QT_TRANSLATE_NOOP under the same context name that the panel passes to the constructor; without
// a matching entry Qt returns the source text.
QString RemoteGridForm::text(const char *source) const
{
    return QCoreApplication::translate(m_context, source);
}

// Turns one table entry into a checkable button in the grid plus the spec that describes its
// editing. The same caption serves the button and the spec's label, and the key ties both to the
// profile member.
LabelButton *RemoteGridForm::addNumeric(const Numeric &field)
{
    auto *button = makeFormButton<LabelButton>(this, m_context, field.objectName, field.text, true);
    m_grid->addWidget(button, field.row, field.column);
    RemoteNumericFieldSpec spec =
        makeFormFieldSpec(QLatin1String(field.key), text(field.text), field.step, field.decimals, field.integer);
    spec.unitAdapterType = field.unitAdapterType;
    // A null strategy leaves the default that makeFormFieldSpec put in the spec.
    if (field.stepStrategy)
        spec.stepStrategy = QLatin1String(field.stepStrategy);
    // A bound is absent when it is NaN. It has to be tested with isnan, since NaN compares unequal
    // even to itself; 0 remains usable as a real limit.
    if (!std::isnan(field.minimum))
        spec.setMinimum(field.minimum);
    if (!std::isnan(field.maximum))
        spec.setMaximum(field.maximum);
    // The scale goes to the binding rather than the spec: it converts between the profile's unit
    // and the displayed one, and the limits set above are in the displayed unit.
    bindNumericField(button, spec, field.display, field.scale);
    return button;
}

// Adds a button for a fixed set of values. It is returned so that a panel can go on to restrict
// it, as the DSSS form does by disabling its modulation type.
EnumTextButton *RemoteGridForm::addChoice(const char *objectName, const char *caption, int row, int column,
                                          const QString &key, const QList<RemoteFormOption> &options, bool gridView)
{
    auto *button = makeFormButton<EnumTextButton>(this, m_context, objectName, caption, true);
    m_grid->addWidget(button, row, column);
    bindChoiceField(button, key, options, gridView);
    return button;
}

SwitchButton *RemoteGridForm::addSwitch(const char *objectName, const char *caption, int row, int column,
                                        const QString &key)
{
    auto *button = makeFormButton<SwitchButton>(this, m_context, objectName, caption, false);
    m_grid->addWidget(button, row, column);
    bindSwitchField(button, key);
    return button;
}

QPushButton *RemoteGridForm::addPushButton(const char *objectName, const char *caption, int row, int column,
                                           bool checkable)
{
    auto *button = makeFormButton<QPushButton>(this, m_context, objectName, caption, checkable);
    m_grid->addWidget(button, row, column);
    return button;
}

// Adds a value field that is only shown. It is disabled and bound to no key, so it stays without a
// value until the panel's refreshKindFields finds it by its object name and sets its text.
LabelButton *RemoteGridForm::addReadout(const char *objectName, const char *caption, int row, int column)
{
    auto *button = makeFormButton<LabelButton>(this, m_context, objectName, caption, false);
    alignAsValueField(button);
    button->setEnabled(false);
    m_grid->addWidget(button, row, column);
    return button;
}

// The expanding spacer takes up the spare height and so keeps the fields together at the top. Its
// row has to lie below the last row of visible fields.
void RemoteGridForm::addSpacer(int row)
{
    m_grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
}

// A hidden widget takes no room in a grid layout, so these buttons leave the visible form
// unchanged while still being reachable by object name.
void RemoteGridForm::addHiddenButton(const char *objectName, const char *caption, int row, int column)
{
    addPushButton(objectName, caption, row, column, true)->hide();
}

// --- AM, FM, PM --------------------------------------------------------------

RemoteAmPanel::RemoteAmPanel(QWidget *parent)
    : RemoteGridForm("AMPanel", parent)
{
    // The entries are positional: object name, caption, row, column, profile key, display kind,
    // unit adapter, step, decimals, integer flag, minimum, maximum and step strategy, with an
    // optional scale at the end. Exchanging two numbers still compiles, so check the order when
    // adding a field.
    addNumeric({"btnRate", QT_TRANSLATE_NOOP("AMPanel", "Rate"), 0, 1, "Rate", NumericDisplayKind::Frequency,
                Frequency, 1, 3, false, 1, NoLimit, "125"});
    addNumeric({"btnDepth", QT_TRANSLATE_NOOP("AMPanel", "Depth(%)"), 2, 0, "Depth", NumericDisplayKind::Plain, {},
                10, 2, false, 0.01, 100, nullptr});
    addChoice("btnShape", QT_TRANSLATE_NOOP("AMPanel", "Shape"), 2, 1, QStringLiteral("Shape"), shapeOptions(), false);
    addSpacer(6);
    addHiddenButton("btnSave", QT_TRANSLATE_NOOP("AMPanel", "Save IQ Data"), 7, 0);
}

// Both the modulation rate and the deviation are frequencies with a minimum of 1 and no upper
// limit; the enable switch already fills the cell to the left of the rate.
RemoteFmPanel::RemoteFmPanel(QWidget *parent)
    : RemoteGridForm("FMPanel", parent)
{
    addNumeric({"btnRate", QT_TRANSLATE_NOOP("FMPanel", "Rate"), 0, 1, "Rate", NumericDisplayKind::Frequency,
                Frequency, 1, 3, false, 1, NoLimit, "125"});
    addNumeric({"btnDeviation", QT_TRANSLATE_NOOP("FMPanel", "Deviation"), 1, 0, "Deviation",
                NumericDisplayKind::Frequency, Frequency, 1, 3, false, 1, NoLimit, "125"});
    addChoice("btnShape", QT_TRANSLATE_NOOP("FMPanel", "Shape"), 1, 1, QStringLiteral("Shape"), shapeOptions(), false);
    addSpacer(3);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("FMPanel", "Save IQ Data"), 4, 0);
}

RemotePmPanel::RemotePmPanel(QWidget *parent)
    : RemoteGridForm("PMPanel", parent)
{
    addNumeric({"btnRate", QT_TRANSLATE_NOOP("PMPanel", "Rate"), 0, 1, "Rate", NumericDisplayKind::Frequency,
                Frequency, 1, 3, false, 1, NoLimit, "125"});
    // The profile holds radians; the button and the keypad show degrees.
    addNumeric({"btnPhaseDeviation", QT_TRANSLATE_NOOP("PMPanel", "Phase Deviation(deg)"), 1, 0, "PhaseDeviation",
                NumericDisplayKind::Plain, {}, 1, 2, false, 0, 360, nullptr, RadiansToDegrees});
    // The limits are in degrees, as displayed: -180 to 180 corresponds to about -3.14159 to
    // 3.14159 in the profile.
    addNumeric({"btnInitPhase", QT_TRANSLATE_NOOP("PMPanel", "Init Phase(deg)"), 1, 1, "InitPhase",
                NumericDisplayKind::Plain, {}, 1, 2, false, -180, 180, nullptr, RadiansToDegrees});
    addChoice("btnShape", QT_TRANSLATE_NOOP("PMPanel", "Shape"), 2, 0, QStringLiteral("Shape"), shapeOptions(), false);
    addSpacer(3);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("PMPanel", "Save IQ Data"), 4, 0);
}

// --- Pulse -------------------------------------------------------------------

namespace {
// This key is known only to the panel and the numeric editing around it. It is never sent as a
// field; commitNumericValue turns it into a new width.
const QString DutyCycleKey = QStringLiteral("DutyCycle");
}

// Width and period are ordinary bound fields, while the duty cycle is placed by hand. It is
// registered as a numeric button but not bound, so the overrides below have to supply its spec,
// its commit, its checked state and its text.
RemotePulsePanel::RemotePulsePanel(QWidget *parent)
    : RemoteGridForm("PulsePanel", parent)
    , m_dutyCycle(new LabelButton(this))
{
    // The minimum is tiny but above zero, and the same holds for the period, which is the divisor
    // of the duty cycle.
    addNumeric({"btnWidth", QT_TRANSLATE_NOOP("PulsePanel", "Width"), 0, 1, "Width", NumericDisplayKind::TimeSpan,
                Time, 0.000001, 6, false, 0.000000000001, NoLimit, nullptr});
    addNumeric({"btnPeriod", QT_TRANSLATE_NOOP("PulsePanel", "Period"), 1, 0, "Period", NumericDisplayKind::TimeSpan,
                Time, 0.000001, 6, false, 0.000000000001, NoLimit, nullptr});
    // The profile has no duty cycle: it is the width over the period.
    m_dutyCycle->setObjectName(QStringLiteral("btnDutyCycle"));
    m_dutyCycle->setText(text(QT_TRANSLATE_NOOP("PulsePanel", "Duty Cycle(%)")));
    m_dutyCycle->setCheckable(true);
    alignAsValueField(m_dutyCycle);
    grid()->addWidget(m_dutyCycle, 1, 1);
    registerNumericButton(DutyCycleKey, m_dutyCycle);
    addSpacer(4);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("PulsePanel", "Save IQ Data"), 5, 0);
}

// Gives a percentage: a width of 0.000002 with a period of 0.00001 is 20. A missing, zero or
// negative period gives 0 instead of a division by zero.
double RemotePulsePanel::dutyCycle() const
{
    const double width = profile().value(QStringLiteral("Width")).toDouble(0);
    const double period = profile().value(QStringLiteral("Period")).toDouble(0);
    return period > 0 ? width / period * 100.0 : 0.0;
}

// Answers for the duty cycle itself and leaves the bound keys to the base class. The value is
// computed at the moment of asking, so editing starts from the current width and period.
bool RemotePulsePanel::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (key != DutyCycleKey)
        return RemoteGridForm::numericFieldSpec(key, out);
    if (!out)
        return false;
    *out = makeFormFieldSpec(DutyCycleKey, tr("Duty Cycle(%)"), 1, 2, false);
    out->setMinimum(0);
    out->setMaximum(100);
    out->value = dutyCycle();
    return true;
}

// A duty cycle edit changes the width and leaves the period alone. Entering 25 with a period of
// 0.00004 sends a width of 0.25 times 0.00004, that is 0.00001.
void RemotePulsePanel::commitNumericValue(const QString &key, double value)
{
    if (key != DutyCycleKey) {
        RemoteGridForm::commitNumericValue(key, value);
        return;
    }
    const double period = profile().value(QStringLiteral("Period")).toDouble(0);
    sendNumberField(QStringLiteral("Width"), value * 0.01 * period, false);
}

void RemotePulsePanel::setNumericEditActive(const QString &key, bool active)
{
    // The base class handles the bound buttons. The duty cycle button is not among them, so it is
    // set here, and starting to edit a different key also unchecks it.
    RemoteGridForm::setNumericEditActive(key, active);
    m_dutyCycle->setChecked(active && key == DutyCycleKey);
}

void RemotePulsePanel::refreshKindFields()
{
    // Recomputed from the profile on each refresh, so a change of either width or period shows up
    // here.
    m_dutyCycle->setLabelText(Utils::toString(dutyCycle(), 2, true));
}

// --- Digital ramp, AWGN ------------------------------------------------------

RemoteRampPanel::RemoteRampPanel(QWidget *parent)
    : RemoteGridForm("RampPanel", parent)
{
    // The span is a frequency, whereas sweep time and period are durations whose minimum lies just
    // above zero.
    addNumeric({"btnSpan", QT_TRANSLATE_NOOP("RampPanel", "Span"), 0, 1, "Span", NumericDisplayKind::Frequency,
                Frequency, 1000000, 3, false, 1, NoLimit, "125"});
    addNumeric({"btnSweepTime", QT_TRANSLATE_NOOP("RampPanel", "Sweep Time"), 1, 0, "SweepTime",
                NumericDisplayKind::TimeSpan, Time, 0.000001, 6, false, 0.000000000001, NoLimit, nullptr});
    addNumeric({"btnPeriod", QT_TRANSLATE_NOOP("RampPanel", "Period"), 1, 1, "Period", NumericDisplayKind::TimeSpan,
                Time, 0.000001, 6, false, 0.000000000001, NoLimit, nullptr});
    addSpacer(2);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("RampPanel", "Save IQ Data"), 3, 0);
    addHiddenButton("btnShowWaveForm", QT_TRANSLATE_NOOP("RampPanel", "showWaveForm"), 3, 1);
}

RemoteAwgnPanel::RemoteAwgnPanel(QWidget *parent)
    : RemoteGridForm("AwgnPanel", parent)
{
    // "Bandwith" is the business's own spelling of the member.
    addNumeric({"btnBandwidth", QT_TRANSLATE_NOOP("AwgnPanel", "Bandwidth"), 0, 1, "Bandwith",
                NumericDisplayKind::Frequency, Frequency, 1000000, 3, false, 1, NoLimit, "125"});
    // Length is a duration here, shown and edited as a time, unlike the sample counts of the
    // playback form.
    addNumeric({"btnLength", QT_TRANSLATE_NOOP("AwgnPanel", "Length"), 1, 0, "Length", NumericDisplayKind::TimeSpan,
                Time, 0.001, 6, false, 0.000000000001, NoLimit, nullptr});
    auto *seed = new LabelButton(this);
    seed->setObjectName(QStringLiteral("btnSeed"));
    seed->setText(text(QT_TRANSLATE_NOOP("AwgnPanel", "Seed")));
    seed->hide();
    grid()->addWidget(seed, 1, 1);
    addSpacer(2);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("AwgnPanel", "Save IQ Data"), 3, 0);
}

// --- Playback ----------------------------------------------------------------

RemoteArbPanel::RemoteArbPanel(QWidget *parent)
    : RemoteGridForm("ArbPanel", parent)
{
    // Rates in the frequency keypad's own resolution, as the window's rate keypads state them.
    addNumeric({"btnSampleRate", QT_TRANSLATE_NOOP("ArbPanel", "Sample Rate"), 0, 1, "SampleRate",
                NumericDisplayKind::Frequency, Frequency, 1000000, -1, false, 1, NoLimit, nullptr});
    // Checkable, so the button stays pressed while the file dialog is open; chooseWavFile unchecks
    // it again.
    QPushButton *load = addPushButton("btnLoad", QT_TRANSLATE_NOOP("ArbPanel", "Load"), 1, 0, true);
    addReadout("btnSamplesInFile", QT_TRANSLATE_NOOP("ArbPanel", "Samples In File"), 1, 1);
    // A long name is shortened to the column rather than widening the form.
    addReadout("btnFileName", QT_TRANSLATE_NOOP("ArbPanel", "File Name"), 2, 0)->setLabelElideMode(Qt::ElideMiddle);
    addReadout("btnPeriodLen", QT_TRANSLATE_NOOP("ArbPanel", "Period Length"), 2, 1);
    addReadout("btnSignalLen", QT_TRANSLATE_NOOP("ArbPanel", "Signal Length"), 3, 0);
    addNumeric({"btnIQScale", QT_TRANSLATE_NOOP("ArbPanel", "I/Q Scale(%)"), 3, 1, "IQScale",
                NumericDisplayKind::Plain, {}, 1, 2, false, 0.01, 100, nullptr});
    addSwitch("btnAutoScale", QT_TRANSLATE_NOOP("ArbPanel", "Auto Scale"), 4, 0, QStringLiteral("AutoScale"));
    // Here the period is a whole number of samples, not a time. The matching time appears in the
    // Period Length readout, which divides it by the sample rate.
    addNumeric({"btnPeriod", QT_TRANSLATE_NOOP("ArbPanel", "Period_Arb"), 4, 1, "Period", NumericDisplayKind::Plain,
                {}, 1, 0, true, 1, NoLimit, "125"});
    // The limits given here are only the static ones. Once the number of samples in the file is
    // known, numericFieldSpec sets it as the maximum of the offset and of the samples to use.
    addNumeric({"btnSampleOffset", QT_TRANSLATE_NOOP("ArbPanel", "Sample Offset"), 6, 0, "SampleOffset",
                NumericDisplayKind::Plain, {}, 1, 0, true, 0, NoLimit, "125"});
    addNumeric({"btnSamplesToUse", QT_TRANSLATE_NOOP("ArbPanel", "Samples To Use"), 6, 1, "SamplesToUse",
                NumericDisplayKind::Plain, {}, 1, 0, true, 0, NoLimit, "125"});
    addSpacer(7);

    // Only the path is sent; the form itself is left as it is until refreshKindFields runs with a
    // profile that names the new file. A cancelled dialog gives an empty path and sends nothing,
    // so the current file stays.
    connect(load, &QPushButton::clicked, this, [this, load] {
        const QString path = chooseWavFile(QStringLiteral("WAV/ARB"), load);
        if (!path.isEmpty())
            sendSetField(QStringLiteral("FileName"), path);
    });
}

// An absent flag counts as permission, so a state without the member leaves the field editable. A
// member that is present but not a boolean, null included, counts as false.
bool RemoteArbPanel::stateFlag(const QString &key) const
{
    const QJsonValue flag = editorState().value(key);
    return flag.isUndefined() ? true : flag.toBool();
}

// Lets the base class fill the spec first, since the maximum is then changed in place. Returning
// false refuses the edit; it depends on the same editor state flags that disable the buttons in
// refreshKindFields, so the two must be kept in step.
bool RemoteArbPanel::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (!RemoteGridForm::numericFieldSpec(key, out))
        return false;
    // Maps a profile key to the editor state member that permits editing it. Keys without an entry
    // are not restricted by a flag.
    static const QHash<QString, QString> flags = {{QStringLiteral("SampleOffset"), QStringLiteral("sampleOffsetEditable")},
                                                  {QStringLiteral("SamplesToUse"), QStringLiteral("samplesToUseEditable")},
                                                  {QStringLiteral("Period"), QStringLiteral("periodEditable")}};
    if (flags.contains(key) && !stateFlag(flags.value(key)))
        return false;
    // With 48000 samples in the file, both fields get a maximum of 48000. An unknown or zero count
    // leaves them without an upper limit.
    const double samplesInFile = editorState().value(QStringLiteral("samplesInFile")).toDouble(0);
    if ((key == QLatin1String("SampleOffset") || key == QLatin1String("SamplesToUse")) && samplesInFile > 0)
        out->setMaximum(samplesInFile);
    return true;
}

// Fields are looked up by the object names given in the constructor. findChild returns null for an
// unknown name, so a rename has to be made in both places.
void RemoteArbPanel::refreshKindFields()
{
    const QString fileName = profile().value(QStringLiteral("FileName")).toString();
    const bool hasFile = !fileName.isEmpty();
    const bool locked = editorState().value(QStringLiteral("autoScaleLocked")).toBool(false);
    // A lock from the editor state overrides the profile: with autoScaleLocked true and AutoScale
    // false, the switch shows on, cannot be changed, and the I/Q scale is disabled too.
    const bool autoScale = locked || jsonSwitchValue(profile().value(QStringLiteral("AutoScale")));

    // Without a file there is nothing to play, so the business cannot be switched on from here and
    // the file-related fields below are disabled as well.
    enableSwitch()->setEnabled(hasFile);
    auto *name = findChild<LabelButton *>(QStringLiteral("btnFileName"));
    const QString shortName = QFileInfo(fileName).fileName();
    // Shows the name without its folders. A path ending in a separator has no file name part, in
    // which case the whole text is shown; the tool tip carries the full path either way.
    name->setLabelText(!hasFile ? tr("N/A") : shortName.isEmpty() ? fileName : shortName);
    name->setToolTip(fileName);
    auto *autoScaleSwitch = findChild<SwitchButton *>(QStringLiteral("btnAutoScale"));
    autoScaleSwitch->setStatus(autoScale);
    autoScaleSwitch->setEnabled(hasFile && !locked);
    // A manual scale can be edited only while auto scale is off.
    findChild<LabelButton *>(QStringLiteral("btnIQScale"))->setEnabled(hasFile && !autoScale);
    findChild<LabelButton *>(QStringLiteral("btnSampleOffset"))->setEnabled(hasFile && stateFlag(QStringLiteral("sampleOffsetEditable")));
    findChild<LabelButton *>(QStringLiteral("btnSamplesToUse"))->setEnabled(hasFile && stateFlag(QStringLiteral("samplesToUseEditable")));
    findChild<LabelButton *>(QStringLiteral("btnPeriod"))->setEnabled(hasFile && stateFlag(QStringLiteral("periodEditable")));

    const quint64 samplesInFile = unsignedCountOf(editorState().value(QStringLiteral("samplesInFile")));
    findChild<LabelButton *>(QStringLiteral("btnSamplesInFile"))->setLabelText(QString::number(samplesInFile));
    // The divisor for both durations below: a Period of 480000 at a rate of 48000 is passed on as
    // 10 seconds, and a missing rate shows "0 s".
    const double rate = profile().value(QStringLiteral("SampleRate")).toDouble(0);
    findChild<LabelButton *>(QStringLiteral("btnPeriodLen"))
        ->setLabelText(durationText(unsignedCountOf(profile().value(QStringLiteral("Period"))), rate));
    findChild<LabelButton *>(QStringLiteral("btnSignalLen"))
        ->setLabelText(durationText(unsignedCountOf(profile().value(QStringLiteral("SamplesToUse"))), rate));
}

// --- Streaming ---------------------------------------------------------------

RemoteStreamingPanel::RemoteStreamingPanel(QWidget *parent)
    : RemoteGridForm("StreamingPanel", parent)
    , m_table(new Controls::RowMoveTable(this))
{
    addNumeric({"btnSampleRate", QT_TRANSLATE_NOOP("StreamingPanel", "Sample Rate"), 0, 1, "SampleRate",
                NumericDisplayKind::Frequency, Frequency, 1000000, 3, false, 1, NoLimit, nullptr});
    addNumeric({"btnIQScale", QT_TRANSLATE_NOOP("StreamingPanel", "I/Q Scale(%)"), 2, 0, "IQScale",
                NumericDisplayKind::Plain, {}, 1, 2, false, 0.01, 100, nullptr});
    addReadout("btnTotalFiles", QT_TRANSLATE_NOOP("StreamingPanel", "Total Files"), 2, 1);
    m_load = addPushButton("Load", QT_TRANSLATE_NOOP("StreamingPanel", "Load Files"), 3, 0, true);
    addReadout("btnTotalSamples", QT_TRANSLATE_NOOP("StreamingPanel", "Total Samples"), 3, 1);
    m_unload = addPushButton("Unload", QT_TRANSLATE_NOOP("StreamingPanel", "Unload Files"), 4, 0, false);
    addReadout("btnTotalDuration", QT_TRANSLATE_NOOP("StreamingPanel", "Total Duration"), 4, 1);
    m_remove = addPushButton("Remove", QT_TRANSLATE_NOOP("StreamingPanel", "Remove File"), 5, 0, false);
    addReadout("btnPlaybackPos", QT_TRANSLATE_NOOP("StreamingPanel", "Playback Pos"), 5, 1);
    auto *title = new QLabel(text(QT_TRANSLATE_NOOP("StreamingPanel", "File List")), this);
    title->setObjectName(QStringLiteral("listTitle"));
    grid()->addWidget(title, 12, 0);

    m_table->setObjectName(QStringLiteral("FileList"));
    m_table->setColumnCount(3);
    m_table->setHorizontalHeaderLabels({tr("File Name"), tr("Sample Count"), tr("Sample Rate")});
    m_table->horizontalHeaderItem(0)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows can be dragged only within this table. Together with the overwrite mode switched off
    // below, a drop inserts the row between others instead of replacing the cells it lands on.
    m_table->setDragDropMode(QAbstractItemView::InternalMove);
    m_table->setDefaultDropAction(Qt::MoveAction);
    m_table->setDragDropOverwriteMode(false);
    m_table->setDropIndicatorShown(true);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The name column takes the remaining width, while the two number columns are only as wide as
    // their contents.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setMinimumSectionSize(45);
    m_table->verticalHeader()->setDefaultSectionSize(45);
    grid()->addWidget(m_table, 13, 0, 1, 2);

    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    // Styled once now and again after each theme change. Passing the panel as the connection's
    // context ends the connection when the panel is destroyed.
    styleFileTable(m_table, theme);
    connect(theme, &Controls::ThemeManager::themeChanged, this, [this, theme] { styleFileTable(m_table, theme); });

    connect(m_load, &QPushButton::clicked, this, [this] {
        const QString path = chooseWavFile(QStringLiteral("WAV"), m_load);
        if (path.isEmpty())
            return;
        // Appends to the list held in the profile, not to the rows of the table, so the new file
        // goes last. A file already in the list is added a second time.
        sendFileList(fileListFromProfile() << path);
    });
    connect(m_unload, &QPushButton::clicked, this, [this] { sendFileList({}); });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        // Without a current row the first file is removed; with an empty table nothing is sent.
        int row = m_table->currentRow();
        if (row < 0) {
            if (m_table->rowCount() == 0)
                return;
            row = 0;
        }
        QStringList files = fileListFromProfile();
        // The row number can index the profile's list because refreshKindFields adds one row for
        // each entry of fileListFromProfile, in the same order. The check protects removeAt from a
        // row past the end of that list.
        if (row < files.size())
            files.removeAt(row);
        sendFileList(files);
    });
    // A row dragged to another place: the list in the table's new order.
    connect(m_table, &Controls::RowMoveTable::rowMoved, this, [this] {
        // Moves reported while isApplying is true are ignored, so that they do not go back out as
        // a user's edit.
        if (isApplying())
            return;
        QStringList files;
        // Here the table is the source, since it already has the new order. The path comes from
        // the user data of column 0, the same place refreshKindFields reads it from; rows without
        // an item or a path are left out.
        for (int row = 0; row < m_table->rowCount(); ++row) {
            const QTableWidgetItem *item = m_table->item(row, 0);
            const QString path = item ? item->data(Qt::UserRole).toString() : QString();
            if (!path.isEmpty())
                files << path;
        }
        sendFileList(files);
    });
}

// Drops empty and non-string entries, so ["a.wav", "", 5, "b.wav"] gives two files. The table and
// the edits both go through this filter, which keeps row numbers and list positions equal. A
// missing member gives an empty list.
QStringList RemoteStreamingPanel::fileListFromProfile() const
{
    QStringList files;
    const QJsonArray list = profile().value(QStringLiteral("FileList")).toArray();
    for (const QJsonValue &entry : list) {
        if (!entry.toString().isEmpty())
            files << entry.toString();
    }
    return files;
}

// Rebuilds the table from the profile and then the totals. The current row is remembered by its
// path rather than its number, because the order or the length of the list may have changed.
void RemoteStreamingPanel::refreshKindFields()
{
    // Must be read before the table is cleared, since clearing deletes the items.
    const QTableWidgetItem *current = m_table->currentRow() >= 0 ? m_table->item(m_table->currentRow(), 0) : nullptr;
    const QString currentPath = current ? current->data(Qt::UserRole).toString() : QString();
    m_table->clearContents();
    m_table->setRowCount(0);

    const QStringList files = fileListFromProfile();
    // The total duration uses this single rate: files of 1000000 and 500000 samples at a rate of
    // 1000000 last 1.5 seconds, whatever rates the files themselves state.
    const double rate = profile().value(QStringLiteral("SampleRate")).toDouble(0);
    quint64 total = 0;
    int select = -1;
    for (const QString &path : files) {
        // The files are probed afresh on each refresh, so the cost grows with the length of the
        // list. One that cannot be read still gets its row, with zeros, but adds nothing to the
        // total.
        const WavFileProbe probe = probeWavFile(path);
        if (probe.valid)
            total += probe.sampleCount;
        addFileTableRow(m_table, path, probe.sampleCount, probe.sampleRate);
        // The loop goes on after a match, so when the same path is listed twice the later row is
        // selected.
        if (!currentPath.isEmpty() && path == currentPath)
            select = m_table->rowCount() - 1;
    }
    // When the earlier file is gone, or nothing was selected, the last row is chosen, which is
    // where a newly loaded file stands.
    if (select < 0 && m_table->rowCount() > 0)
        select = m_table->rowCount() - 1;
    if (select >= 0)
        m_table->setCurrentCell(select, 0);

    // Decided by the list alone: a listed file that cannot be read still allows enabling, removing
    // and unloading.
    const bool hasFiles = !files.isEmpty();
    m_remove->setEnabled(hasFiles);
    m_unload->setEnabled(hasFiles);
    enableSwitch()->setEnabled(hasFiles);
    findChild<LabelButton *>(QStringLiteral("btnTotalFiles"))->setLabelText(QString::number(files.size()));
    findChild<LabelButton *>(QStringLiteral("btnTotalSamples"))->setLabelText(QString::number(total));
    // The playback rate of the profile, not the files' own rates.
    findChild<LabelButton *>(QStringLiteral("btnTotalDuration"))->setLabelText(durationText(total, rate));
    findChild<LabelButton *>(QStringLiteral("btnPlaybackPos"))->setLabelText(QStringLiteral("0%"));
}

// --- DSSS --------------------------------------------------------------------

RemoteDsssPanel::RemoteDsssPanel(QWidget *parent)
    : RemoteGridForm("DssPanel", parent)
{
    addNumeric({"btnSymbolRate", QT_TRANSLATE_NOOP("DssPanel", "Symbol Rate"), 0, 1, "SymbolRate",
                NumericDisplayKind::Frequency, Frequency, 1000000, -1, false, 1, NoLimit, "125"});
    addChoice("btnFilterType", QT_TRANSLATE_NOOP("DssPanel", "Filter Type"), 1, 0, QStringLiteral("FilterType"),
              {{QStringLiteral("Rectangular"), text(QT_TRANSLATE_NOOP("DssPanel", "Rectangular"))},
               {QStringLiteral("RaisedCosine"), text(QT_TRANSLATE_NOOP("DssPanel", "Raised Cosine"))},
               {QStringLiteral("RootRaisedCosine"), text(QT_TRANSLATE_NOOP("DssPanel", "Root Raised Cosine"))},
               {QStringLiteral("Gaussian"), text(QT_TRANSLATE_NOOP("DssPanel", "Gaussian"))},
               {QStringLiteral("HalfSine"), text(QT_TRANSLATE_NOOP("DssPanel", "Half-Sine"))}},
              false);
    // Shown, not edited: the modulation type follows the business.
    addChoice("btnModulationType", QT_TRANSLATE_NOOP("DssPanel", "Modulation Type"), 1, 1,
              QStringLiteral("ModulationType"),
              {{QStringLiteral("BPSK"), QStringLiteral("BPSK")}, {QStringLiteral("QPSK"), QStringLiteral("QPSK")}},
              false)
        ->setEnabled(false);
    addNumeric({"btnFilterAlpha", QT_TRANSLATE_NOOP("DssPanel", "Filter Alpha"), 2, 0, "FilterAlpha",
                NumericDisplayKind::Plain, {}, 0.1, 2, false, 0, 1, nullptr});
    addNumeric({"btnCode", QT_TRANSLATE_NOOP("DssPanel", "Code"), 2, 1, "Code", NumericDisplayKind::Plain, {}, 1, 0,
                true, 1, NoLimit, nullptr});
    // Counted in symbols and whole numbers only, with at least one symbol.
    addNumeric({"btnFilterLength", QT_TRANSLATE_NOOP("DssPanel", "Filter Length (symbols)"), 3, 0, "FilterLength",
                NumericDisplayKind::Plain, {}, 1, 0, true, 1, NoLimit, nullptr});
    addNumeric({"btnSequenceSeed", QT_TRANSLATE_NOOP("DssPanel", "Sequence Seed"), 3, 1, "SequenceSeed",
                NumericDisplayKind::Plain, {}, 1, 0, true, 0, NoLimit, nullptr});
    QList<RemoteFormOption> oversample;
    // Yields the 15 even values from 4 to 32. refreshKindFields relies on this order and count to
    // turn an index back into its value, so change both together.
    for (int n = 4; n <= 32; n += 2)
        oversample.append({n, QString::number(n)});
    addChoice("btnOversample", QT_TRANSLATE_NOOP("DssPanel", "Oversample"), 5, 0, QStringLiteral("Oversample"),
              oversample, true);
    addSpacer(6);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("DssPanel", "Save IQ Data"), 7, 0);
}

// Decides whether the filter alpha can be edited and which oversample values can be picked.
void RemoteDsssPanel::refreshKindFields()
{
    auto *alpha = findChild<LabelButton *>(QStringLiteral("btnFilterAlpha"));
    const QJsonValue editable = editorState().value(QStringLiteral("filterAlphaEditable"));
    // The editor state has the last word when it carries the flag; a value that is not a boolean
    // disables the field.
    if (!editable.isUndefined()) {
        alpha->setEnabled(editable.toBool(false));
    } else {
        // Without the flag, the filter type decides: "Gaussian" enables alpha, whereas
        // "Rectangular", "HalfSine" or a missing type disables it.
        static const QStringList shaped = {QStringLiteral("RaisedCosine"), QStringLiteral("RootRaisedCosine"),
                                           QStringLiteral("Gaussian")};
        alpha->setEnabled(shaped.contains(profile().value(QStringLiteral("FilterType")).toString()));
    }
    // An empty or missing list means no restriction. Otherwise an entry is enabled only if its
    // value is listed: index 6 stands for 4 + 2 * 6 = 16.
    const QJsonArray options = editorState().value(QStringLiteral("oversampleOptions")).toArray();
    auto *oversample = findChild<EnumTextButton *>(QStringLiteral("btnOversample"));
    for (int i = 0; i < 15; ++i)
        oversample->setItemEnabled(i, options.isEmpty() || options.contains(QJsonValue(4 + 2 * i)));
}

// --- OFDM --------------------------------------------------------------------

RemoteOfdmPanel::RemoteOfdmPanel(QWidget *parent)
    : RemoteGridForm("OfdmPanel", parent)
{
    addNumeric({"btnSampleRate", QT_TRANSLATE_NOOP("OfdmPanel", "Sample Rate"), 0, 1, "SampleRate",
                NumericDisplayKind::Frequency, Frequency, 1000000, -1, false, 1, NoLimit, "125"});
    QList<RemoteFormOption> sizes;
    // Powers of two from 16 to 2048, eight sizes in all. They are stored as numbers, with the text
    // used only for display.
    for (int size = 16; size <= 2048; size *= 2)
        sizes.append({size, QString::number(size)});
    addChoice("btnFFTSize", QT_TRANSLATE_NOOP("OfdmPanel", "FFT Size"), 1, 0, QStringLiteral("FFTSize"), sizes, true);
    // The profile's value and the caption differ for the higher orders, for example "PSK8" and
    // "8PSK"; the value has to keep the spelling used in the profile.
    addChoice("btnModulationType", QT_TRANSLATE_NOOP("OfdmPanel", "Modulation Type"), 1, 1,
              QStringLiteral("ModulationType"),
              {{QStringLiteral("BPSK"), QStringLiteral("BPSK")},
               {QStringLiteral("QPSK"), QStringLiteral("QPSK")},
               {QStringLiteral("PSK8"), QStringLiteral("8PSK")},
               {QStringLiteral("PSK16"), QStringLiteral("16PSK")},
               {QStringLiteral("QAM16"), QStringLiteral("16QAM")},
               {QStringLiteral("QAM64"), QStringLiteral("64QAM")},
               {QStringLiteral("QAM256"), QStringLiteral("256QAM")}},
              true);
    addReadout("btnCarrierSpacing", QT_TRANSLATE_NOOP("OfdmPanel", "Carrier Spacing"), 3, 0);
    addNumeric({"btnSymbolCount", QT_TRANSLATE_NOOP("OfdmPanel", "Symbol Count"), 3, 1, "SymbolCount",
                NumericDisplayKind::Plain, {}, 1, 0, true, 2, 16384, nullptr});
    // The upper limit depends on the FFT size and is therefore set in numericFieldSpec, not here.
    addNumeric({"btnGuardBandCarriers_Left", QT_TRANSLATE_NOOP("OfdmPanel", "Guard Band Carriers (Left)"), 4, 0,
                "GuardBandCarriersLeft", NumericDisplayKind::Plain, {}, 1, 0, true, 0, NoLimit, nullptr});
    addNumeric({"btnGuardBandCarriers_Right", QT_TRANSLATE_NOOP("OfdmPanel", "Guard Band Carriers (Right)"), 4, 1,
                "GuardBandCarriersRight", NumericDisplayKind::Plain, {}, 1, 0, true, 0, NoLimit, nullptr});
    addNumeric({"btnGuardInterval", QT_TRANSLATE_NOOP("OfdmPanel", "Guard Interval (%)"), 5, 0, "GuardInterval",
                NumericDisplayKind::Plain, {}, 0.01, 3, false, 0, 100, nullptr});
    addReadout("btnGuardIntervalLength", QT_TRANSLATE_NOOP("OfdmPanel", "Guard Interval Length"), 5, 1);
    addSwitch("btnNullDC", QT_TRANSLATE_NOOP("OfdmPanel", "Null DC"), 6, 0, QStringLiteral("NullDC"));
    addSwitch("btnWindowed", QT_TRANSLATE_NOOP("OfdmPanel", "Windowed"), 6, 1, QStringLiteral("Windowed"));
    // A percentage of the guard interval; its result in samples appears in the readout beside it.
    addNumeric({"btnWindowLengthPer", QT_TRANSLATE_NOOP("OfdmPanel", "Window Length (%)"), 7, 0, "WindowLength",
                NumericDisplayKind::Plain, {}, 1, 2, false, 0, 100, nullptr});
    addReadout("btnWindowLength", QT_TRANSLATE_NOOP("OfdmPanel", "Window Length"), 7, 1);
    addSpacer(8);
    addHiddenButton("btnRecord", QT_TRANSLATE_NOOP("OfdmPanel", "Save IQ Data"), 9, 0);
}

// Limits each guard band to less than half of the FFT size, worked out when the spec is requested
// so that it follows the current size.
bool RemoteOfdmPanel::numericFieldSpec(const QString &key, RemoteNumericFieldSpec *out) const
{
    if (!RemoteGridForm::numericFieldSpec(key, out))
        return false;
    if (key == QLatin1String("GuardBandCarriersLeft") || key == QLatin1String("GuardBandCarriersRight")) {
        const double fft = profile().value(QStringLiteral("FFTSize")).toDouble(0);
        // An FFT size of 64 gives floor(32) - 1 = 31 for either side. A missing, non-finite or
        // smaller-than-2 size leaves 0 as the only value.
        out->setMaximum(std::isfinite(fft) && fft >= 2 ? qMax(0.0, std::floor(fft / 2) - 1) : 0.0);
    }
    return true;
}

// Fills the three readouts, which have no profile members of their own. The inputs are first
// brought into a usable range, so an incomplete profile shows zeros instead of NaN or infinity.
void RemoteOfdmPanel::refreshKindFields()
{
    const auto member = [this](const char *key) { return profile().value(QLatin1String(key)).toDouble(0); };
    // Zero marks an unusable size; it makes both lengths 0 and is tested again before the division
    // for the carrier spacing.
    double fft = member("FFTSize");
    if (!std::isfinite(fft) || fft <= 0)
        fft = 0;
    double gi = member("GuardInterval");
    // Finiteness is tested before the bounds because clamping a NaN gives no dependable result.
    gi = std::isfinite(gi) ? qBound(0.0, gi, 100.0) : 0.0;
    double wl = member("WindowLength");
    wl = std::isfinite(wl) ? qBound(0.0, wl, 100.0) : 0.0;
    double rate = member("SampleRate");
    if (!std::isfinite(rate) || rate <= 0)
        rate = 0;

    // The spacing is the sample rate over the FFT size: 20480000 over 1024 is 20000 Hz.
    findChild<LabelButton *>(QStringLiteral("btnCarrierSpacing"))
        ->setLabelText(fft > 0 ? Utils::normalizeFrequency(rate / fft) : QStringLiteral("0 Hz"));
    // An FFT of 64 with a 20 percent interval gives 12.8, shown as 12 samples. A 50 percent window
    // is then taken from the unrounded 12.8, giving 6.4, shown as 6.
    const double guardLength = fft * gi * 0.01;
    // The window is a share of the guard interval, not of the FFT.
    const double windowLength = guardLength * wl * 0.01;
    findChild<LabelButton *>(QStringLiteral("btnGuardIntervalLength"))
        ->setLabelText(tr("%1 samples").arg(sampleCountOf(guardLength)));
    findChild<LabelButton *>(QStringLiteral("btnWindowLength"))
        ->setLabelText(tr("%1 samples").arg(sampleCountOf(windowLength)));
}

// A new kind needs its own branch here. The comparison is case-sensitive, and an unknown kind
// gives null, which the caller has to handle. The panel belongs to the given parent; with a null
// parent the caller must delete it.
RemoteModEditor *createRemoteFormEditor(const QString &kind, QWidget *parent)
{
    if (kind == QLatin1String("am"))
        return new RemoteAmPanel(parent);
    if (kind == QLatin1String("fm"))
        return new RemoteFmPanel(parent);
    if (kind == QLatin1String("pm"))
        return new RemotePmPanel(parent);
    if (kind == QLatin1String("pulse"))
        return new RemotePulsePanel(parent);
    if (kind == QLatin1String("digital-ramp"))
        return new RemoteRampPanel(parent);
    if (kind == QLatin1String("awgn"))
        return new RemoteAwgnPanel(parent);
    if (kind == QLatin1String("playback"))
        return new RemoteArbPanel(parent);
    if (kind == QLatin1String("streaming"))
        return new RemoteStreamingPanel(parent);
    if (kind == QLatin1String("dsss"))
        return new RemoteDsssPanel(parent);
    if (kind == QLatin1String("ofdm"))
        return new RemoteOfdmPanel(parent);
    return nullptr;
}
