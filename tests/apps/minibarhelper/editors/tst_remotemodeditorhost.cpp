/*
 * Tests the host that turns business snapshots into an editor and the editor's edits into change
 * requests. Each setBusiness call brings the id, names, profile, editor kind, state, revision and
 * enabled flag; the host resolves the kind, then keeps, refills or replaces its editor, or shows a
 * placeholder. Edits leave through changeRequested, stamped with the revision last seen. The later
 * tests feed extreme numbers through keypad commits and through profiles to check what is sent and
 * what is shown. Each test builds its own host, so they can run alone or in any order.
 */
#include <remoteformeditor.h>
#include <remotemodeditorhost.h>

#include <controls/labelbutton.h>
#include <controls/switchbutton.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using MinibarHelperProtocol::ModChangeRequest;

class tst_RemoteModEditorHost : public QObject
{
    Q_OBJECT

private slots:
    void showsPlaceholderWithoutBusiness();
    void resolvesEditorKind_data();
    void resolvesEditorKind();
    void unknownKindShowsErrorAndSendsNothing();
    void appliesStateOnlyWhenSomethingChanged();
    void enabledChangeReappliesWithoutRebuild();
    void otherKindRebuilds();
    void requestsCarryEitherEnabledOrAction();
    void switchesAreCompactExceptBrisal();
    void keypadSendsOnlyWhatTheFieldHolds_data();
    void keypadSendsOnlyWhatTheFieldHolds();
    void integerReadOutsKeepTheirMagnitude_data();
    void integerReadOutsKeepTheirMagnitude();
};

namespace {

// Repeated setBusiness calls pass this same object, so that a difference between two snapshots
// comes from the argument a test changes on purpose.
const QJsonObject AmProfile{{"Rate", 1000}, {"Depth", 50}, {"Shape", "Square"}};

// Looked up afresh on each call, because the button belongs to the editor and goes away when the
// host replaces it. It is null for editors without a btnRate.
LabelButton *rateButton(RemoteModEditorHost &host)
{
    return host.findChild<LabelButton *>(QStringLiteral("btnRate"));
}

// Unpacks the first signal argument from its QVariant. The index must be below the spy's count, so
// the tests check the count first.
ModChangeRequest requestAt(const QSignalSpy &spy, int index)
{
    return spy.at(index).at(0).value<ModChangeRequest>();
}

} // namespace

// A host that has not been given a business must still answer calls: it has no editor, asks for a
// selection and refuses any numeric field.
void tst_RemoteModEditorHost::showsPlaceholderWithoutBusiness()
{
    RemoteModEditorHost host;
    QCOMPARE(host.objectName(), QStringLiteral("remoteModEditorHost"));
    QVERIFY(!host.editor());
    QCOMPARE(host.placeholderText(), QStringLiteral("Select a modulation item."));
    RemoteNumericFieldSpec spec;
    QVERIFY(!host.numericFieldSpec(QStringLiteral("Rate"), &spec));
}

void tst_RemoteModEditorHost::resolvesEditorKind_data()
{
    QTest::addColumn<QString>("editorKind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("editorClass");

    // "simple", blanks and an empty kind all defer to the name, which is lower-cased and has its
    // run of two blanks turned into a single hyphen.
    QTest::newRow("simple follows the name") << "simple" << "Digital  Ramp" << "digital-ramp" << "RemoteRampPanel";
    QTest::newRow("blank follows the name") << "   " << "AM" << "am" << "RemoteAmPanel";
    QTest::newRow("missing follows the name") << "" << "Pulse" << "pulse" << "RemotePulsePanel";
    // A kind of its own is trimmed and lower-cased, and then the name does not matter, as the
    // multitone row with the name AM shows too.
    QTest::newRow("capitals and blanks") << " Digital " << "Whatever" << "digital" << "RemoteDigitalPanel";
    QTest::newRow("own kind wins") << "multitone" << "AM" << "multitone" << "RemoteMultitonePanel";
    QTest::newRow("brisal") << "brisal" << "Brisal" << "brisal" << "RemoteBrisalPanel";
}

void tst_RemoteModEditorHost::resolvesEditorKind()
{
    QFETCH(QString, editorKind);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, editorClass);

    // The free function is checked first and then the host, so a failure tells whether the
    // resolving or the choice of editor is wrong. The class name comes from the meta object, so
    // renaming a panel breaks these rows.
    QCOMPARE(resolveEditorKind(editorKind, name), kind);
    RemoteModEditorHost host;
    host.setBusiness("b1", name, name, {}, editorKind, {}, 1, false);
    QCOMPARE(host.editorKind(), kind);
    QVERIFY(host.editor());
    QCOMPARE(QString::fromLatin1(host.editor()->metaObject()->className()), editorClass);
    QVERIFY(host.placeholderText().isEmpty());
}

void tst_RemoteModEditorHost::unknownKindShowsErrorAndSendsNothing()
{
    RemoteModEditorHost host;
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    // The third argument is the name shown in the message, the second the one the kind is resolved
    // from. The malformed profile and state are there to show that they do no harm when no editor
    // takes them.
    host.setBusiness("b1", "Hologram", "Hologram Mode", {{"Rate", "fast"}}, "simple", {{"x", QJsonArray{}}}, 3, true);
    QVERIFY(!host.editor());
    QCOMPARE(host.placeholderText(), QStringLiteral("No UI editor is available for Hologram Mode."));
    // The form factory compares exactly: only the host normalises kinds.
    QVERIFY(!createRemoteFormEditor(QStringLiteral("AM"), nullptr));
    QVERIFY(!createRemoteFormEditor(QStringLiteral("digital"), nullptr));
    // Without an editor both calls must do nothing, as a keypad may still be open when the editor
    // goes away.
    host.commitNumericValue(QStringLiteral("Rate"), 5);
    host.setNumericEditActive(QStringLiteral("Rate"), true);
    QCOMPARE(requests.count(), 0);
}

void tst_RemoteModEditorHost::appliesStateOnlyWhenSomethingChanged()
{
    RemoteModEditorHost host;
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 4, false);
    const QString shown = rateButton(host)->labelText();
    QVERIFY(!shown.isEmpty());

    // A second identical snapshot leaves the widgets alone.
    rateButton(host)->setLabelText(QStringLiteral("scribble"));
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 4, false);
    QCOMPARE(rateButton(host)->labelText(), QStringLiteral("scribble"));

    // After an edit went out, the next snapshot is applied even when it brings nothing new.
    host.commitNumericValue(QStringLiteral("Rate"), 2000);
    QCOMPARE(requests.count(), 1);
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 5, false);
    QCOMPARE(rateButton(host)->labelText(), shown);

    // A changed profile is applied.
    host.setBusiness("am", "AM", "AM", QJsonObject{{"Rate", 2000}}, "am", {}, 6, false);
    QVERIFY(rateButton(host)->labelText() != shown);
    // Still the single request from the commit: none of the snapshots applied in between was
    // echoed back as an edit.
    QCOMPARE(requests.count(), 1);
}

void tst_RemoteModEditorHost::enabledChangeReappliesWithoutRebuild()
{
    RemoteModEditorHost host;
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 1, false);
    // The QPointer would turn null if the host deleted the editor, so the comparison below cannot
    // be met by a new editor at the same address. The switch pointer also relies on there being no
    // rebuild.
    QPointer<RemoteModEditor> editor = host.editor();
    auto *enabled = host.findChild<SwitchButton *>(QStringLiteral("enabled"));
    QVERIFY(!enabled->status());
    host.setBusiness("am", "AM", "AM", AmProfile, "am", {}, 1, true);
    QCOMPARE(host.editor(), editor.data());
    QVERIFY(enabled->status());
}

void tst_RemoteModEditorHost::otherKindRebuilds()
{
    RemoteModEditorHost host;
    host.setBusiness("x", "AM", "AM", AmProfile, "am", {}, 1, false);
    QPointer<RemoteModEditor> first = host.editor();
    host.setBusiness("x", "FM", "FM", {}, "fm", {}, 1, false);
    // The old editor is gone when setBusiness returns, not at the next turn of the event loop.
    // Pointers to an editor or its widgets must therefore not be kept across a change of kind.
    QVERIFY(!first); // deleted at once
    QCOMPARE(QString::fromLatin1(host.editor()->metaObject()->className()), QStringLiteral("RemoteFmPanel"));
    // An empty business takes the host back to its first state, with no editor and the prompt to
    // select an item.
    host.setBusiness(QString(), QString(), QString(), {}, QString(), {}, 0, false);
    QVERIFY(!host.editor());
    QCOMPARE(host.placeholderText(), QStringLiteral("Select a modulation item."));
}

void tst_RemoteModEditorHost::requestsCarryEitherEnabledOrAction()
{
    RemoteModEditorHost host;
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    host.setBusiness("am-id", "AM", "AM", AmProfile, "am", {}, 7, false);

    // A click on the switch fills just the enabled part of the request. The action stays empty, so
    // a receiver can tell the two kinds of request apart.
    host.findChild<SwitchButton *>(QStringLiteral("enabled"))->trigger(true);
    QCOMPARE(requests.count(), 1);
    ModChangeRequest request = requestAt(requests, 0);
    QCOMPARE(request.businessId, QStringLiteral("am-id"));
    QCOMPARE(request.expectedRevision, 7);
    QVERIFY(request.hasEnabled);
    QVERIFY(request.enabled);
    QVERIFY(request.action.isEmpty());
    QVERIFY(!request.hasProfile);

    host.commitNumericValue(QStringLiteral("Rate"), 1500);
    QCOMPARE(requests.count(), 2);
    request = requestAt(requests, 1);
    // Still 7: the revision comes from the last snapshot and does not advance with the requests
    // sent.
    QCOMPARE(request.expectedRevision, 7);
    QVERIFY(!request.hasEnabled);
    QVERIFY(!request.hasProfile);
    QCOMPARE(request.action, QStringLiteral("set-field"));
    // The extra parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    QCOMPARE(request.args, (QJsonObject{{"key", "Rate"}, {"value", 1500.0}}));
}

void tst_RemoteModEditorHost::switchesAreCompactExceptBrisal()
{
    RemoteModEditorHost host;
    host.setBusiness("o", "OFDM", "OFDM", {}, "ofdm", {}, 1, false);
    // findChildren searches all levels, so this also covers the enabled switch. When brisal
    // follows, the OFDM editor is already deleted and its switches cannot turn up in the second
    // list.
    const QList<SwitchButton *> ofdm = host.findChildren<SwitchButton *>();
    QCOMPARE(ofdm.size(), 3);
    for (SwitchButton *button : ofdm)
        QVERIFY(button->isCompactMode());
    host.setBusiness("b", "Brisal", "Brisal", {}, "brisal", {}, 1, false);
    const QList<SwitchButton *> brisal = host.findChildren<SwitchButton *>();
    // Needed because the loop below would pass without checking anything if the list were empty.
    QVERIFY(!brisal.isEmpty());
    for (SwitchButton *button : brisal)
        QVERIFY(!button->isCompactMode());
}

namespace {

// Each editor kind with what its snapshot must hold for its numeric fields to be editable.
struct EditorCase
{
    const char *kind;
    QJsonObject profile;
    QJsonObject state;
};

// The list is static, so the returned reference stays valid after the call. A kind that is not
// listed gets the first entry, playback, so a new kind needs an entry of its own.
const EditorCase &editorCase(const QString &kind)
{
    static const QList<EditorCase> cases = {
        {"playback", {{"FileName", "/data/a.wav"}, {"SampleRate", 1e6}}, {}},
        {"dsss", {{"FilterType", "RootRaisedCosine"}}, {}},
        {"ofdm", {{"FFTSize", 64}}, {}},
        {"digital", {}, {}},
        {"multitone", {}, {{"randomMode", true}}},
        {"brisal", {{"period", 1000}}, {{"loadedFilePath", "/data/a.wav"}, {"samplesInFile", 1e6}}},
        {"am", {}, {}},
        {"pulse", {{"Width", 1e-6}, {"Period", 1e-5}}, {}},
    };
    for (const EditorCase &c : cases) {
        if (kind == QLatin1String(c.kind))
            return c;
    }
    return cases.first();
}

void showEditor(RemoteModEditorHost &host, const QString &kind, const QJsonObject &extraProfile = {})
{
    const EditorCase &c = editorCase(kind);
    QJsonObject profile = c.profile;
    // insert() replaces a value already present, so a test's profile wins over the base one while
    // the keys that unlock the fields stay.
    for (auto it = extraProfile.begin(); it != extraProfile.end(); ++it)
        profile.insert(it.key(), it.value());
    // The kind serves as id, as both names and as editor kind, since these tests look at the
    // fields alone.
    host.setBusiness(kind, kind, kind, profile, kind, c.state, 1, false);
}

} // namespace

// A keypad value goes out only as a finite number, and into an integer field only as one a
// 64-bit integer holds: never as the null JSON makes of NaN, nor wrapped to its opposite.
void tst_RemoteModEditorHost::keypadSendsOnlyWhatTheFieldHolds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QJsonValue>("sent"); // undefined: nothing is sent
    // Undefined has to be asked for: a default QJsonValue is null, and null is the very value that
    // must not be sent in place of NaN.
    const QJsonValue nothing(QJsonValue::Undefined);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fields that hold whole numbers, picked across six editors. Each gets the same four rows
    // below, which makes 64 rows from the 16 fields.
    const QList<QPair<const char *, const char *>> integerFields = {
        {"playback", "Period"}, {"playback", "SampleOffset"}, {"playback", "SamplesToUse"},
        {"dsss", "Code"}, {"dsss", "FilterLength"}, {"dsss", "SequenceSeed"},
        {"ofdm", "SymbolCount"}, {"ofdm", "GuardBandCarriersLeft"},
        {"digital", "PN"}, {"digital", "FilterLength"}, {"digital", "SequenceSeed"},
        {"multitone", "Count"}, {"multitone", "Seed"},
        {"brisal", "period"}, {"brisal", "samplesToUse"}, {"brisal", "sampleOffset"},
    };
    for (const auto &field : integerFields) {
        QTest::addRow("%s %s rounded", field.first, field.second) << field.first << field.second << 2.5 << QJsonValue(3.0);
        // A signed 64-bit integer ends near 9.22e18, so 1e19 and -1e19 lie just outside on either
        // side. They are dropped altogether, not cut to the nearest limit.
        QTest::addRow("%s %s 1e19", field.first, field.second) << field.first << field.second << 1e19 << nothing;
        QTest::addRow("%s %s -1e19", field.first, field.second) << field.first << field.second << -1e19 << nothing;
        QTest::addRow("%s %s NaN", field.first, field.second) << field.first << field.second << nan << nothing;
    }
    // The largest a 64-bit integer holds still goes, as the double it is.
    QTest::newRow("playback Period 2^62") << "playback" << "Period" << 4611686018427387904.0
                                          << QJsonValue(4611686018427387904.0);
    QTest::newRow("am Rate NaN") << "am" << "Rate" << nan << nothing;
    QTest::newRow("am Rate inf") << "am" << "Rate" << inf << nothing;
    // DutyCycle is turned into a width before it is sent, so this row makes sure that NaN does not
    // slip through the calculation.
    QTest::newRow("pulse DutyCycle NaN") << "pulse" << "DutyCycle" << nan << nothing;
    QTest::newRow("digital SymbolRate -inf") << "digital" << "SymbolRate" << -inf << nothing;
    QTest::newRow("multitone FreqSpacing NaN") << "multitone" << "FreqSpacing" << nan << nothing;
    QTest::newRow("brisal sampleRate NaN") << "brisal" << "sampleRate" << nan << nothing;
    // The counterpart to the refusals: an ordinary number goes out, and with its fraction, because
    // Rate is not an integer field.
    QTest::newRow("am Rate finite") << "am" << "Rate" << 1234.5 << QJsonValue(1234.5);
}

void tst_RemoteModEditorHost::keypadSendsOnlyWhatTheFieldHolds()
{
    QFETCH(QString, kind);
    QFETCH(QString, key);
    QFETCH(double, value);
    QFETCH(QJsonValue, sent);

    RemoteModEditorHost host;
    showEditor(host, kind);
    QVERIFY(host.editor());
    RemoteNumericFieldSpec spec;
    // Without this check a field that is locked for another reason would also send nothing, and
    // the rows expecting silence would pass for the wrong cause.
    QVERIFY(host.numericFieldSpec(key, &spec)); // editable: a refusal is the value's
    QSignalSpy requests(&host, &RemoteModEditorHost::changeRequested);
    host.commitNumericValue(key, value);
    // For a refused value the test ends here, after making sure that not even an empty request
    // went out.
    if (sent.isUndefined()) {
        QCOMPARE(requests.count(), 0);
        return;
    }
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requestAt(requests, 0).args, (QJsonObject{{"key", key}, {"value", sent}}));
}

void tst_RemoteModEditorHost::integerReadOutsKeepTheirMagnitude_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");

    // 1e19 does not fit a 64-bit integer, so it is shown in exponent form rather than wrapped to
    // some other number. Values that fit are written out in full and rounded, as 7.5 to 8.
    QTest::newRow("playback period") << "playback" << QJsonObject{{"Period", 1e19}} << "btnPeriod" << "1e+19";
    QTest::newRow("dsss seed") << "dsss" << QJsonObject{{"SequenceSeed", -1e19}} << "btnSequenceSeed" << "-1e+19";
    QTest::newRow("dsss code rounds") << "dsss" << QJsonObject{{"Code", 7.5}} << "btnCode" << "8";
    // This is -2^63, the lowest 64-bit integer, which a double holds exactly. It sits right on the
    // limit and must still be shown with all its digits.
    QTest::newRow("largest held") << "dsss" << QJsonObject{{"Code", -9223372036854775808.0}} << "btnCode"
                                  << "-9223372036854775808";
    QTest::newRow("digital seed") << "digital" << QJsonObject{{"SequenceSeed", 1e19}} << "sequenceSeed" << "1e+19";
    QTest::newRow("digital pn") << "digital" << QJsonObject{{"PN", 1e300}} << "pn" << "1e+300";
    QTest::newRow("multitone seed") << "multitone" << QJsonObject{{"Seed", 1e300}} << "btnSeed" << "1e+300";
    QTest::newRow("multitone count") << "multitone" << QJsonObject{{"Count", 1e19}} << "btnCount" << "1e+19";
    QTest::newRow("brisal period") << "brisal" << QJsonObject{{"period", 1e300}} << "btnPeriod" << "1e+300";
    QTest::newRow("brisal offset") << "brisal" << QJsonObject{{"sampleOffset", 1.8e19}} << "btnSampleOffset"
                                   << "1.8e+19";
    QTest::newRow("brisal samples") << "brisal" << QJsonObject{{"samplesToUse", 12345}} << "btnSamplesToUse"
                                    << "12345";
}

void tst_RemoteModEditorHost::integerReadOutsKeepTheirMagnitude()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, profile);
    QFETCH(QString, button);
    QFETCH(QString, text);

    RemoteModEditorHost host;
    // The profile of the row is laid over the one the kind needs, so playback and brisal, for
    // example, still have their file.
    showEditor(host, kind, profile);
    auto *readOut = host.findChild<LabelButton *>(button);
    QVERIFY(readOut);
    QCOMPARE(readOut->labelText(), text);
}

// Supplies main() with an application object, needed before any widget is built. The moc file
// included next holds the meta object of the test class, through which Qt Test finds the slots.
QTEST_MAIN(tst_RemoteModEditorHost)
#include "tst_remotemodeditorhost.moc"
