/*
 * Drives the remote modulation forms offscreen from both sides: a JSON profile and an editor state
 * go in through applyEditorState, and edits come out as actionEdited signals. The helpers in the
 * unnamed namespace build a filled form, find its widgets by object name and spell the expected
 * arguments, so the tests depend on those names staying as they are. Spies are attached after the
 * first fill, except where the fill itself is under test. File dialogs are replaced by an
 * answerer, which is global and must be cleared between tests. WAV files are written to one
 * temporary directory that lives as long as the test object.
 */
#include <remoteformeditor.h>
#include <remoteforms.h>

#include <controls/enumtextbutton.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/rowmovetable.h>
#include <controls/switchbutton.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>
#include <wavfixtures/wavfixtures.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <cmath>
#include <memory>

class tst_RemoteForms : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void rendersProfile_data();
    void rendersProfile();
    void fillingSendsNothing();
    void malformedValuesShowDefaults();
    void editsSendSetField_data();
    void editsSendSetField();
    void commitsNumbers_data();
    void commitsNumbers();
    void refusesKeypadForUnavailableFields();
    void pulseDutyCycle();
    void keypadStatesProgramsRange_data();
    void keypadStatesProgramsRange();
    void playbackFields();
    void playbackLoadsFromProgramDataFolder();
    void streamingFileList();
    void dsssAvailability();
    void ofdmDerivedLengths();
    void probesBadWavFiles();

private:
    // Shared by streamingFileList and probesBadWavFiles, so the file names must not clash. Nothing
    // may ever write gone.wav or missing.wav here, since both tests count on a path without a
    // file.
    QTemporaryDir m_dir;
};

namespace {

// The form gets no parent, so the unique_ptr is its one owner. An unknown kind gives a null form
// and no state is applied. The fill happens before the caller can connect a spy, so signals
// counted afterwards come from the caller's own steps.
std::unique_ptr<RemoteModEditor> makeForm(const QString &kind, const QJsonObject &profile = {},
                                          const QJsonObject &state = {}, bool enabled = false)
{
    std::unique_ptr<RemoteModEditor> form(createRemoteFormEditor(kind, nullptr));
    if (form)
        form->applyEditorState(profile, state, enabled);
    return form;
}

// T defaults to LabelButton because that is what the numeric and option fields are; switches and
// plain buttons need T named. A widget of another type under the same name is not found either,
// and the warning gives the name before the caller uses the pointer.
template <typename T = LabelButton>
T *child(const std::unique_ptr<RemoteModEditor> &form, const char *name)
{
    T *widget = form->findChild<T *>(QLatin1String(name));
    if (!widget)
        qWarning("no widget %s", name);
    return widget;
}

// The name must belong to a LabelButton of the form. The text is the full one the button was
// given, which can be longer than what is painted, as the long file name in playbackFields shows.
QString label(const std::unique_ptr<RemoteModEditor> &form, const char *name)
{
    return child(form, name)->labelText();
}

// The argument object of a set-field action. Comparing whole objects also checks that no extra
// keys are sent and that the value has the right JSON type, so 64 and "64" differ.
QJsonObject setField(const QString &key, const QJsonValue &value)
{
    return {{"key", key}, {"value", value}};
}

// Lets a test write values of mixed or wrong types as plain JSON. Text that does not parse gives
// an empty object without an error, so a typo in a literal shows up as a form filled with
// defaults.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test calls this after each test function and each data row, also when a check has ended it
// early. Without it an answerer that captured a local by reference would still be installed once
// that local is gone.
void tst_RemoteForms::cleanup()
{
    Controls::setFileDialogAnswerer({});
}

// Expected numbers go through the same Utils formatters the display is compared with, so these
// rows test which value, unit and precision reach the widget, not the formatting itself. Option
// rows spell the text out, since the stored name and the shown one can differ.
void tst_RemoteForms::rendersProfile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("text");

    const QJsonObject am{{"Rate", 1000}, {"Depth", 50}, {"Shape", "Square"}};
    QTest::newRow("am rate") << "am" << am << "btnRate" << Utils::normalizeFrequency(1000);
    QTest::newRow("am depth") << "am" << am << "btnDepth" << Utils::toString(50, 2, true);
    QTest::newRow("am shape") << "am" << am << "btnShape" << "Square";
    QTest::newRow("fm deviation") << "fm" << QJsonObject{{"Deviation", 25000}} << "btnDeviation"
                                  << Utils::normalizeFrequency(25000);
    // The profile holds radians and the button shows degrees: pi / 2 is shown as 90.
    QTest::newRow("pm phase in degrees") << "pm" << QJsonObject{{"PhaseDeviation", M_PI / 2}} << "btnPhaseDeviation"
                                         << Utils::toString(90, 2, true);
    QTest::newRow("pulse width") << "pulse" << QJsonObject{{"Width", 0.000002}} << "btnWidth"
                                 << Utils::normalizeTimeSpan(0.000002, 6);
    QTest::newRow("ramp span") << "digital-ramp" << QJsonObject{{"Span", 2e6}} << "btnSpan"
                               << Utils::normalizeFrequency(2e6);
    // The profile key is spelled "Bandwith" while the widget is btnBandwidth. Changing the
    // spelling on one side alone breaks the lookup.
    QTest::newRow("awgn bandwith spelling") << "awgn" << QJsonObject{{"Bandwith", 5e6}} << "btnBandwidth"
                                            << Utils::normalizeFrequency(5e6);
    QTest::newRow("playback period") << "playback" << QJsonObject{{"Period", 4096}} << "btnPeriod" << "4096";
    QTest::newRow("streaming scale") << "streaming" << QJsonObject{{"IQScale", 75.5}} << "btnIQScale"
                                     << Utils::toString(75.5, 2, true);
    QTest::newRow("dsss code") << "dsss" << QJsonObject{{"Code", 7}} << "btnCode" << "7";
    // The stored name RootRaisedCosine appears with blanks between its words, and below QAM64
    // appears as 64QAM. Edits send the stored name back, not the shown text.
    QTest::newRow("dsss filter") << "dsss" << QJsonObject{{"FilterType", "RootRaisedCosine"}} << "btnFilterType"
                                 << "Root Raised Cosine";
    QTest::newRow("ofdm fft size") << "ofdm" << QJsonObject{{"FFTSize", 256}} << "btnFFTSize" << "256";
    QTest::newRow("ofdm modulation") << "ofdm" << QJsonObject{{"ModulationType", "QAM64"}} << "btnModulationType"
                                     << "64QAM";
}

void tst_RemoteForms::rendersProfile()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, profile);
    QFETCH(QString, widget);
    QFETCH(QString, text);
    // The form is enabled in each row, so the switch is checked for each kind along with the one
    // field.
    const auto form = makeForm(kind, profile, {}, true);
    QVERIFY(form);
    QVERIFY(form->isEnabledChecked());
    QCOMPARE(label(form, widget.toLatin1().constData()), text);
}

// A fill that emitted an edit would send the program's own values back to it as if the user had
// typed them. The form is built by hand here instead of with makeForm, because the spies have to
// be connected before the first fill.
void tst_RemoteForms::fillingSendsNothing()
{
    // One profile serves all ten kinds: it mixes keys of several forms, so each form also meets
    // keys that are not its own.
    const QJsonObject profile = object(R"({"Rate": 1, "Shape": "Ramp", "NullDC": 1, "Windowed": true,
        "FFTSize": 64, "ModulationType": "QPSK", "FilterType": "Gaussian", "Oversample": 8, "AutoScale": true,
        "FileName": "x.wav", "FileList": ["a.wav"]})");
    for (const char *kind : {"am", "fm", "pm", "pulse", "digital-ramp", "awgn", "playback", "streaming", "dsss", "ofdm"}) {
        std::unique_ptr<RemoteModEditor> form(createRemoteFormEditor(QLatin1String(kind), nullptr));
        QVERIFY2(form, kind);
        QSignalSpy actions(form.get(), &RemoteModEditor::actionEdited);
        QSignalSpy enabled(form.get(), &RemoteModEditor::enabledEdited);
        form->applyEditorState(profile, {}, true);
        // The second, empty fill takes switches, options and lists back from the values just set,
        // so changes in both directions are covered.
        form->applyEditorState({}, {}, false);
        QVERIFY2(actions.isEmpty() && enabled.isEmpty(), kind);
    }
}

void tst_RemoteForms::malformedValuesShowDefaults()
{
    // Values of the wrong type show as 0, off or their own text, and nothing is sent.
    const auto form = makeForm("ofdm", object(R"({"SampleRate": "fast", "SymbolCount": [1], "NullDC": "yes",
        "FFTSize": "64", "ModulationType": 7})"));
    // The text "fast" is no number and counts as 0, and so does the array given for SymbolCount.
    QCOMPARE(label(form, "btnSampleRate"), Utils::normalizeFrequency(0));
    QCOMPARE(label(form, "btnSymbolCount"), QStringLiteral("0"));
    QVERIFY(!child<SwitchButton>(form, "btnNullDC")->status());
    QCOMPARE(label(form, "btnFFTSize"), QStringLiteral("64")); // the string "64" is no option
    // Index -1 means that no option is selected. The odd value stays readable on the button
    // without being taken for the option 64, which is a number in the profile.
    QCOMPARE(child<EnumTextButton>(form, "btnFFTSize")->currentIndex(), -1);
    QCOMPARE(label(form, "btnModulationType"), QStringLiteral("7"));
    QCOMPARE(child<EnumTextButton>(form, "btnModulationType")->currentIndex(), -1);
}

// The entry is the index in the button's option list, so inserting or reordering options changes
// what these rows expect. Index 2 of the FFT sizes, for example, must send the number 64.
void tst_RemoteForms::editsSendSetField_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("entry"); // -1: a switch turned on
    QTest::addColumn<QJsonObject>("arguments");

    QTest::newRow("am shape") << "am" << "btnShape" << 2 << setField("Shape", "Triangle");
    QTest::newRow("ofdm fft size is a number") << "ofdm" << "btnFFTSize" << 2 << setField("FFTSize", 64);
    QTest::newRow("ofdm modulation") << "ofdm" << "btnModulationType" << 5 << setField("ModulationType", "QAM64");
    QTest::newRow("dsss oversample") << "dsss" << "btnOversample" << 2 << setField("Oversample", 8);
    QTest::newRow("ofdm null dc") << "ofdm" << "btnNullDC" << -1 << setField("NullDC", true);
    QTest::newRow("playback auto scale") << "playback" << "btnAutoScale" << -1 << setField("AutoScale", true);
}

void tst_RemoteForms::editsSendSetField()
{
    QFETCH(QString, kind);
    QFETCH(QString, widget);
    QFETCH(int, entry);
    QFETCH(QJsonObject, arguments);
    // Playback keeps its auto scale switch disabled until a file is named, so the profile brings
    // one. The other kinds are given the key as well and their rows do not depend on it.
    const auto form = makeForm(kind, {{"FileName", "/x.wav"}});
    QSignalSpy actions(form.get(), &RemoteModEditor::actionEdited);
    if (entry >= 0) {
        auto *button = form->findChild<EnumTextButton *>(widget);
        // Emitting the button's signal stands in for a choice in its popup. The index 99 must be
        // ignored; the count of exactly one action below proves it.
        emit button->currentItemEdited(entry);
        emit button->currentItemEdited(99); // outside the options: nothing
    } else {
        form->findChild<SwitchButton *>(widget)->trigger(true);
    }
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(0).toString(), QStringLiteral("set-field"));
    QCOMPARE(actions.at(0).at(1).toJsonObject(), arguments);
}

void tst_RemoteForms::commitsNumbers_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("sent");

    // The two halves tell the rounding modes apart: 2.5 to 3 rules out rounding to even, which
    // gives 2, and -2.5 to -3 rules out adding a half and rounding down, which gives -2.
    QTest::newRow("integer halves up") << "dsss" << "Code" << 2.5 << 3.0;
    QTest::newRow("integer halves away from zero") << "dsss" << "SequenceSeed" << -2.5 << -3.0;
    QTest::newRow("frequency unrounded") << "am" << "Rate" << 1234.5 << 1234.5;
    // The keypad works in the unit shown, so 180 degrees are typed and pi radians are sent.
    QTest::newRow("degrees to radians") << "pm" << "PhaseDeviation" << 180.0 << M_PI;
    QTest::newRow("time span") << "digital-ramp" << "SweepTime" << 0.0015 << 0.0015;
}

// Walks the whole keypad round trip: a click asks for the keypad with the field's key, the owner
// marks the field active, the typed value is committed, and the owner clears the mark. The form
// does not open a keypad itself.
void tst_RemoteForms::commitsNumbers()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(double, value);
    QFETCH(double, sent);
    const auto form = makeForm(kind);
    QSignalSpy actions(form.get(), &RemoteModEditor::actionEdited);
    QSignalSpy keypad(form.get(), &RemoteModEditor::numericEditRequested);
    form->numericButton(key)->click();
    QCOMPARE(keypad.count(), 1);
    QCOMPARE(keypad.at(0).at(0).toString(), key);
    // The checked look of a button stands for the keypad being open on it, so it is set and
    // cleared through this call for the field's key.
    form->setNumericEditActive(key, true);
    QVERIFY(form->numericButton(key)->isChecked());
    form->commitNumericValue(key, value);
    QCOMPARE(actions.count(), 1);
    const QJsonObject arguments = actions.at(0).at(1).toJsonObject();
    QCOMPARE(arguments.value("key").toString(), key);
    QVERIFY(arguments.value("value").isDouble());
    QVERIFY(qFuzzyCompare(arguments.value("value").toDouble(), sent));
    form->setNumericEditActive(key, false);
    QVERIFY(!form->numericButton(key)->isChecked());
}

void tst_RemoteForms::refusesKeypadForUnavailableFields()
{
    // Hidden (the seed of AWGN has no binding at all) or disabled fields refuse the keypad.
    const auto dsss = makeForm("dsss", {{"FilterType", "Rectangular"}});
    QSignalSpy actions(dsss.get(), &RemoteModEditor::actionEdited);
    RemoteNumericFieldSpec spec;
    // A rectangular filter leaves FilterAlpha disabled, so no spec is given. The refusal also
    // holds with a null spec pointer and for a key the form does not know.
    QVERIFY(!dsss->numericFieldSpec("FilterAlpha", &spec));
    QVERIFY(!dsss->numericFieldSpec("FilterAlpha", nullptr));
    QVERIFY(!dsss->numericFieldSpec("Nonsense", &spec));
    // A commit is refused on its own account, not just by the spec: a keypad left open while the
    // field became unavailable must not send.
    dsss->commitNumericValue("FilterAlpha", 0.5);
    QVERIFY(actions.isEmpty());

    const auto am = makeForm("am", {{"Depth", 40}});
    // The form has never been shown, yet the field counts as available. Availability therefore
    // cannot rest on isVisible(), which is false for a child of an unshown window; the explicit
    // hide() below is what makes it refuse.
    QVERIFY(am->numericFieldSpec("Depth", &spec));
    QCOMPARE(spec.value, 40.0);
    QVERIFY(spec.hasMinimum && spec.hasMaximum && spec.hasStep);
    QCOMPARE(spec.maximum, 100.0);
    am->numericButton("Depth")->hide();
    QVERIFY(!am->numericFieldSpec("Depth", &spec));
}

// An editor's keypad states the range the program's keypad states for the field (the
// device's): the editor state's entry limits narrow the form's own, in the units shown.
void tst_RemoteForms::keypadStatesProgramsRange_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("limits"); // the editor state's entry limits of the field
    QTest::addColumn<double>("minimum"); // NaN: none
    QTest::addColumn<double>("maximum");
    // NaN marks a missing bound and equals nothing, itself included, so the test has to ask
    // std::isnan.
    const double none = qQNaN();
    QTest::newRow("AWGN bandwidth") << "awgn" << "Bandwith" << R"({"min":50000,"max":320000000})" << 5e4 << 3.2e8;
    QTest::newRow("pulse width") << "pulse" << "Width" << R"({"min":4.8e-8,"max":0.001})" << 4.8e-8 << 1e-3;
    // The state gives no minimum, so the form's own 1e-12 remains while the maximum comes from the
    // state.
    QTest::newRow("AWGN length, only a maximum") << "awgn" << "Length" << R"({"max":5.24288})" << 1e-12 << 5.24288;
    // Shown in degrees, held in radians; the form's own range stays where it is tighter.
    QTest::newRow("PM deviation") << "pm" << "PhaseDeviation" << R"({"min":0,"max":100})" << 0.0 << 360.0;
    QTest::newRow("none stated") << "digital-ramp" << "Span" << R"({})" << 1.0 << none;
}

void tst_RemoteForms::keypadStatesProgramsRange()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(QString, limits);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    // Limits are nested by field: entryLimits, then the profile key, then min and max, each of
    // which may be left out.
    const QJsonObject state{{"entryLimits", QJsonObject{{key, QJsonDocument::fromJson(limits.toUtf8()).object()}}}};
    const auto form = makeForm(kind, {{key, 1e-3}}, state);
    QVERIFY(form);
    RemoteNumericFieldSpec spec;
    QVERIFY(form->numericFieldSpec(key, &spec));
    QCOMPARE(spec.hasMinimum, !std::isnan(minimum));
    // qFuzzyCompare is relative, so the expected minimum of 0 for PM is met by an exact 0 and by
    // nothing near it.
    if (spec.hasMinimum)
        QVERIFY2(qFuzzyCompare(spec.minimum, minimum), qPrintable(QString::number(spec.minimum)));
    QCOMPARE(spec.hasMaximum, !std::isnan(maximum));
    if (spec.hasMaximum)
        QVERIFY2(qFuzzyCompare(spec.maximum, maximum), qPrintable(QString::number(spec.maximum)));
}

// The duty cycle is not a profile field: it is derived as Width / Period, here 2e-6 / 1e-5 = 20 %.
// Committing it has to be turned back into a width.
void tst_RemoteForms::pulseDutyCycle()
{
    auto form = makeForm("pulse", {{"Width", 0.000002}, {"Period", 0.00001}});
    QCOMPARE(label(form, "btnDutyCycle"), Utils::toString(20, 2, true));
    RemoteNumericFieldSpec spec;
    QVERIFY(form->numericFieldSpec("DutyCycle", &spec));
    QCOMPARE(spec.value, 20.0);
    QCOMPARE(spec.maximum, 100.0);
    QSignalSpy actions(form.get(), &RemoteModEditor::actionEdited);
    // 50 % of the period of 1e-5 s is 5e-6 s, and that goes out under the key Width. The period
    // stays as it is.
    form->commitNumericValue("DutyCycle", 50);
    QCOMPARE(actions.at(0).at(1).toJsonObject().value("key").toString(), QStringLiteral("Width"));
    QVERIFY(qFuzzyCompare(actions.at(0).at(1).toJsonObject().value("value").toDouble(), 0.000005));
    // Both fields end up sending Width, but the mark belongs to the button that was pressed, so
    // the width button must stay unchecked.
    form->setNumericEditActive("DutyCycle", true);
    QVERIFY(child(form, "btnDutyCycle")->isChecked());
    QVERIFY(!form->numericButton("Width")->isChecked());

    // Without a period there is no duty cycle, and no division by it.
    form->applyEditorState({{"Width", 0.000002}}, {}, false);
    QCOMPARE(label(form, "btnDutyCycle"), Utils::toString(0, 2, true));
}

void tst_RemoteForms::playbackFields()
{
    // With no file named there is nothing to play, so even the enabled switch is locked, though a
    // sample rate is present.
    const auto empty = makeForm("playback", {{"SampleRate", 1e6}});
    for (const char *name : {"btnAutoScale", "btnIQScale", "btnSampleOffset", "btnSamplesToUse", "btnPeriod", "enabled"})
        QVERIFY2(!empty->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);
    QCOMPARE(label(empty, "btnFileName"), QStringLiteral("N/A"));

    // The state overrules the profile: autoScaleLocked shows the switch on although AutoScale is
    // false, and auto scaling in turn disables the manual scale. The enabled switch is free
    // because a file is named.
    const auto locked = makeForm("playback",
                                 {{"FileName", "/w/a.wav"}, {"AutoScale", false}, {"SampleRate", 1000},
                                  {"Period", 500}, {"SamplesToUse", 0}},
                                 {{"autoScaleLocked", true}, {"samplesInFile", 1000}, {"periodEditable", false}});
    QVERIFY(child<SwitchButton>(locked, "btnAutoScale")->status());
    QVERIFY(!child<SwitchButton>(locked, "btnAutoScale")->isEnabled());
    QVERIFY(!child(locked, "btnIQScale")->isEnabled());
    QVERIFY(child<SwitchButton>(locked, "enabled")->isEnabled());
    QCOMPARE(label(locked, "btnFileName"), QStringLiteral("a.wav"));
    QCOMPARE(child(locked, "btnFileName")->toolTip(), QStringLiteral("/w/a.wav"));
    QCOMPARE(label(locked, "btnSamplesInFile"), QStringLiteral("1000"));
    // 500 samples at 1000 per second last 0.5 s. The signal length follows SamplesToUse, which is
    // 0 here and gives 0 s.
    QCOMPARE(label(locked, "btnPeriodLen"), Utils::normalizeTimeSpan(0.5, 3));
    QCOMPARE(label(locked, "btnSignalLen"), QStringLiteral("0 s"));

    RemoteNumericFieldSpec spec;
    // The file's 1000 samples bound both fields, the offset as well as the number to use.
    for (const char *key : {"SampleOffset", "SamplesToUse"}) {
        QVERIFY(locked->numericFieldSpec(QLatin1String(key), &spec));
        QVERIFY(spec.hasMaximum);
        QCOMPARE(spec.maximum, 1000.0);
    }
    QVERIFY(!locked->numericFieldSpec("Period", &spec));

    // A zero rate gives no length instead of dividing by it.
    locked->applyEditorState({{"FileName", "/w/a.wav"}, {"Period", 500}}, {}, false);
    QCOMPARE(label(locked, "btnFileName"), QStringLiteral("a.wav"));
    QCOMPARE(label(locked, "btnPeriodLen"), QStringLiteral("0 s"));

    // A long name is shortened to the width the popup gives the form, not the other way round.
    const QString longName = QStringLiteral("/data/captures/") + QString(120, QLatin1Char('x')) + QStringLiteral(".wav");
    locked->applyEditorState({{"FileName", longName}}, {}, false);
    // The directory part "/data/captures/" is 15 characters long, so mid(15) leaves the bare file
    // name.
    QCOMPARE(label(locked, "btnFileName"), longName.mid(15));
    QVERIFY(locked->minimumSizeHint().width() <= 520);
    locked->resize(520, locked->sizeHint().height());
    // The label gets its real width when the layout runs, so the form is shown and the events are
    // processed before the shortened text is measured.
    locked->show();
    QCoreApplication::processEvents();
    QLabel *shown = child(locked, "btnFileName")->valueLabel();
    // U+2026 is the ellipsis. The text must still end in .wav, so the cut may not fall at the end
    // of the name.
    QVERIFY(shown->text().contains(QChar(0x2026)));
    QVERIFY(shown->text().endsWith(QStringLiteral(".wav")));
    QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->width());
}

// The answerer takes the place of the file dialog: it records the request in a local and returns a
// path at once, so the click runs through without waiting for a user.
void tst_RemoteForms::playbackLoadsFromProgramDataFolder()
{
    Controls::FileDialogRequest asked;
    Controls::setFileDialogAnswerer([&asked](const Controls::FileDialogRequest &request) {
        asked = request;
        return QStringLiteral("/chosen/file.wav");
    });
    const auto form = makeForm("playback");
    QSignalSpy actions(form.get(), &RemoteModEditor::actionEdited);
    auto *load = child<QPushButton>(form, "btnLoad");
    load->click();
    QVERIFY(!load->isChecked());
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(1).toJsonObject(), setField("FileName", "/chosen/file.wav"));
    // The data folder beside the program, whatever the working directory.
    QCOMPARE(QDir(asked.folder).canonicalPath(),
             QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../data")).canonicalPath());
    QCOMPARE(asked.filter, QStringLiteral("WAV Files (*.wav)"));
    QCOMPARE(asked.caption, QStringLiteral("Select WAV/ARB file"));

    // An empty path is how a cancelled dialog answers, and the count must stay at 1.
    Controls::setFileDialogAnswerer([](const Controls::FileDialogRequest &) { return QString(); });
    load->click();
    QCOMPARE(actions.count(), 1); // cancelled
}

void tst_RemoteForms::streamingFileList()
{
    const QString a = m_dir.filePath("a.wav");
    const QString b = m_dir.filePath("b.wav");
    QVERIFY(WavFixtures::writeFile(a, WavFixtures::plainIqWav(1000, QVector<qint16>(2000, 1))));
    QVERIFY(WavFixtures::writeFile(b, WavFixtures::plainIqWav(2000, QVector<qint16>(600, 1))));
    const QString missing = m_dir.filePath("gone.wav");
    // The empty entry is dropped, which leaves three rows; the missing file keeps its row with an
    // unknown rate and adds no samples.
    const QJsonObject profile{{"FileList", QJsonArray{a, "", missing, b}}, {"SampleRate", 1000}};

    auto form = makeForm("streaming", profile, {}, false);
    // The cast is unchecked and holds because the kind "streaming" creates this panel.
    auto *table = static_cast<RemoteStreamingPanel *>(form.get())->fileTable();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(1, 2)->text(), QStringLiteral("<unknown>"));
    QCOMPARE(table->item(0, 2)->text(), Utils::normalizeFrequency(1000));
    QCOMPARE(label(form, "btnTotalFiles"), QStringLiteral("3"));
    QCOMPARE(label(form, "btnTotalSamples"), QStringLiteral("1300"));
    // 1300 samples at the profile's 1000 per second last 1.3 s. The second file's own rate of 2000
    // does not enter.
    QCOMPARE(label(form, "btnTotalDuration"), Utils::normalizeTimeSpan(1.3, 3)); // at the profile's rate
    QCOMPARE(table->currentRow(), 2);

    // The same list again keeps the selected file by its path.
    table->setCurrentCell(0, 0);
    // A first fill selects the last row, so staying on row 0 shows that the selection was carried
    // over and not made anew.
    form->applyEditorState(profile, {}, false);
    QCOMPARE(table->currentRow(), 0);

    QSignalSpy actions(form.get(), &RemoteModEditor::actionEdited);
    Controls::setFileDialogAnswerer([a](const Controls::FileDialogRequest &) { return a; });
    child<QPushButton>(form, "Load")->click();
    // The chosen file is appended even though it is already listed, and the dropped empty entry is
    // not sent. The table itself still has three rows, as the next list sent shows: the new row
    // waits for the next snapshot.
    QCOMPARE(actions.last().at(1).toJsonObject(), setField("FileList", QJsonArray{a, missing, b, a}));

    // A row dragged elsewhere sends the list in the table's order.
    QVERIFY(Controls::RowMoveTable::moveRow(table, 2, 0));
    emit table->rowMoved(2, 0);
    QCOMPARE(actions.last().at(1).toJsonObject(), setField("FileList", QJsonArray{b, a, missing}));
    // The moved row is a local change, so the profile is applied again to put the rows back in the
    // order a, missing, b.
    form->applyEditorState(profile, {}, false);

    // With no current row Remove takes the first one, so a is dropped and the other two are sent.
    table->setCurrentCell(-1, -1);
    child<QPushButton>(form, "Remove")->click();
    QCOMPARE(actions.last().at(1).toJsonObject(), setField("FileList", QJsonArray{missing, b}));
    child<QPushButton>(form, "Unload")->click();
    QCOMPARE(actions.last().at(1).toJsonObject(), setField("FileList", QJsonArray{}));

    form->applyEditorState({{"SampleRate", 1000}}, {}, false);
    for (const char *name : {"Remove", "Unload", "enabled"})
        QVERIFY2(!form->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);
    QCOMPARE(label(form, "btnTotalDuration"), QStringLiteral("0 s"));
}

void tst_RemoteForms::dsssAvailability()
{
    // Of the 15 options only 4 and 8 are allowed, and they sit at index 0 and 2. The rest stay in
    // the list but are disabled, so the indices do not shift.
    auto form = makeForm("dsss", {{"FilterType", "Gaussian"}}, {{"oversampleOptions", QJsonArray{4, 8}}});
    QVERIFY(child(form, "btnFilterAlpha")->isEnabled());
    QVERIFY(!child(form, "btnModulationType")->isEnabled());
    auto *oversample = child<EnumTextButton>(form, "btnOversample");
    QCOMPARE(oversample->enums().size(), 15);
    for (int i = 0; i < 15; ++i)
        QCOMPARE(oversample->isItemEnabled(i), i == 0 || i == 2);

    // filterAlphaEditable set to false wins over the Gaussian filter, which made the field
    // editable before. An empty list of options means no restriction, not that nothing is allowed.
    form->applyEditorState({{"FilterType", "Gaussian"}}, {{"filterAlphaEditable", false}, {"oversampleOptions", QJsonArray{}}}, false);
    QVERIFY(!child(form, "btnFilterAlpha")->isEnabled());
    for (int i = 0; i < 15; ++i)
        QVERIFY(oversample->isItemEnabled(i));
}

void tst_RemoteForms::ofdmDerivedLengths()
{
    // The spacing is 1e6 / 64 = 15625 Hz. The guard interval is 25 % of 64 = 16 samples, and the
    // window is 50 % of that guard interval, 8 samples, not of the FFT size.
    auto form = makeForm("ofdm", {{"FFTSize", 64}, {"GuardInterval", 25}, {"WindowLength", 50}, {"SampleRate", 1e6}});
    QCOMPARE(label(form, "btnCarrierSpacing"), Utils::normalizeFrequency(15625));
    QCOMPARE(label(form, "btnGuardIntervalLength"), QStringLiteral("16 samples"));
    QCOMPARE(label(form, "btnWindowLength"), QStringLiteral("8 samples"));
    RemoteNumericFieldSpec spec;
    QVERIFY(form->numericFieldSpec("GuardBandCarriersLeft", &spec));
    // The maximum for one side is one less than half the FFT size: 64 / 2 - 1 = 31.
    QCOMPARE(spec.maximum, 31.0);

    // Without an FFT size the lengths fall to 0, and the guard band's maximum stops at 0 instead
    // of going to -1. The limit is still stated, so the keypad does not take the field for
    // unbounded.
    form->applyEditorState({{"GuardInterval", 25}}, {}, false);
    QCOMPARE(label(form, "btnCarrierSpacing"), QStringLiteral("0 Hz"));
    QCOMPARE(label(form, "btnGuardIntervalLength"), QStringLiteral("0 samples"));
    QVERIFY(form->numericFieldSpec("GuardBandCarriersRight", &spec));
    QVERIFY(spec.hasMaximum);
    QCOMPARE(spec.maximum, 0.0);
}

void tst_RemoteForms::probesBadWavFiles()
{
    const QString good = m_dir.filePath("good.wav");
    QVERIFY(WavFixtures::writeFile(good, WavFixtures::plainIqWav(48000, QVector<qint16>(8, 0))));
    WavFileProbe probe = probeWavFile(good);
    QVERIFY(probe.valid);
    QCOMPARE(probe.sampleCount, quint64(4));
    QCOMPARE(probe.sampleRate, 48000.0);

    const QString noHeader = m_dir.filePath("text.wav");
    QVERIFY(WavFixtures::writeFile(noHeader, "not a wav file at all"));
    // A header whose samples are narrower than a byte would give a sample size of 0.
    const QString narrow = m_dir.filePath("narrow.wav");
    QVERIFY(WavFixtures::writeFile(narrow, WavFixtures::WavBuilder().format(2, 1000, 4).data({1, 2, 3, 4}).bytes()));
    // The last path is the directory itself, which exists but cannot be read as a file. A failed
    // probe must report zeros along with the invalid flag, as callers add up the counts.
    for (const QString &path : {m_dir.filePath("missing.wav"), noHeader, narrow, m_dir.path()}) {
        probe = probeWavFile(path);
        QVERIFY2(!probe.valid && probe.sampleCount == 0 && probe.sampleRate == 0, qPrintable(path));
    }

    QTableWidget table(0, 3);
    addFileTableRow(&table, noHeader, 0, 0);
    // A null table is accepted and adds nothing, so the checks below still see the one row added
    // before.
    addFileTableRow(nullptr, noHeader, 0, 0);
    QCOMPARE(table.item(0, 2)->text(), QStringLiteral("<unknown>"));
    // The full path is kept as user data of the first cell, where it can be read back whatever
    // text the cell shows. The cell is not editable, so the two cannot drift apart by typing.
    QCOMPARE(table.item(0, 0)->data(Qt::UserRole).toString(), noHeader);
    QVERIFY(!(table.item(0, 0)->flags() & Qt::ItemIsEditable));
}

// Provides main() with the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(tst_RemoteForms)
#include "tst_remoteforms.moc"
