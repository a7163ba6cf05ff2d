/*
 * Drives a RemoteMiniBarWindow in-process and checks both directions of its traffic with Core.
 * Hand-built JSON snapshots go in through applySnapshot() or the on...RequestResolved() calls, and
 * user input goes in as clicks, keys and synthesized events. What comes out is read from labels,
 * check states, geometry and signal spies. The tests that need a window build their own, so
 * nothing carries over between them. Within one test the sequence numbers of snapshots have to
 * rise, because the window ignores an older one.
 */
#include "remoteminibarwindow.h"
#include "remotemodeditorhost.h"

#include <business/unitadapters.h>
#include <controls/enumtextbutton.h>
#include <controls/popupwidget.h>
#include <controls/touchnumkeyboard.h>
#include <minibarprotocol/minibarprotocol.h>

#include <QAction>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using MinibarHelperProtocol::ModChangeRequest;
using MinibarHelperProtocol::SweepChangeRequest;

namespace {

// The part of a snapshot's "tx" section that the tests vary. Left at its defaults it describes RF
// off, a centre of "1000 MHz" and a level of "-20 dBm", and the tests rely on those exact texts.
struct Tx
{
    bool rf = false;
    double hz = 1e9;
    double dbm = -20;
    // A centre edit that changed the value stays on the button until a snapshot brings a different
    // number here. Keep it equal between snapshots to say "taken but not applied yet", and raise
    // it to say "applied".
    int applyRevision = 1;
    QString centerText; // empty: "<MHz> MHz"
    bool limits = false; // the main window's Center and Level limits sent along
};

// Goes through the protocol's own serialiser instead of literal keys, so the section keeps the
// form the program itself writes. Without limits no entry ranges are set, and sweepKeypadLimits()
// depends on that to see the keypads' own minimums.
QJsonObject sweepSection(int revision = 1, bool limits = false)
{
    MinibarHelperProtocol::SweepSnapshot sweep;
    sweep.available = true;
    sweep.revision = revision;
    sweep.supportedPlanIds = {1, 2, 3};
    if (limits) {
        // The ranges of the emulated instrument, as the main window publishes them.
        sweep.entryLimits = {{"startHz", {1e6, 6e9}},  {"stopHz", {1e6, 6e9}},        {"stepHz", {1, 1e9}},
                             {"startDbm", {-120, 20}}, {"stopDbm", {-120, 20}},        {"stepDb", {0.01, 10}},
                             {"dwellSeconds", {0.001, 10}}};
    }
    // The ranges are in base units whatever the keypad displays: a dwell of {0.001, 10} seconds is
    // stated as "Min 1 ms   Max 10 s", and a step of {1, 1e9} as "Min 1 Hz   Max 1 GHz".
    return MinibarHelperProtocol::sweepSnapshotToJson(sweep);
}

// One entry of the MOD list. The revision belongs to the single business and comes back as
// expectedRevision in a request for it, so tests give entries different revisions to see which one
// was used. The editor kind is "am" whatever the text says; a test that needs another one
// overwrites the key.
QJsonObject business(const QString &id, const QString &text, int revision = 1)
{
    return QJsonObject{{"id", id},           {"name", text},           {"text", text},     {"revision", revision},
                       {"profile", QJsonObject{{"Am_Rate", 1000.0}}}, {"editorKind", "am"}, {"editorState", QJsonObject()}};
}

// The callers pass an empty enabledId together with enabled == false. The id has to match an entry
// of businesses for the menu to tick that entry.
QJsonObject modSection(bool enabled, const QString &enabledId, const QJsonArray &businesses)
{
    return QJsonObject{{"enabled", enabled}, {"enabledBusinessId", enabledId}, {"businesses", businesses}};
}

// Builds a whole message from Core. The centre text is derived in MHz unless the test sets one, so
// 2.4e9 Hz reads "2400 MHz". The steps, 250000 Hz and 0.5 dB, are fixed and turn up again as the
// keypads' steps.
QJsonObject snapshot(int seq, const Tx &tx, const QJsonObject &mod = QJsonObject())
{
    QJsonObject s{{"seq", seq},
                  {"tx", QJsonObject{{"rf", tx.rf},
                                     {"rfText", tx.rf ? "ON" : "OFF"},
                                     {"applyRevision", tx.applyRevision},
                                     {"centerHz", tx.hz},
                                     {"centerText", tx.centerText.isEmpty() ? QString::number(tx.hz / 1e6) + " MHz" : tx.centerText},
                                     {"centerUnit", "MHz"},
                                     {"centerStepHz", 250000.0},
                                     {"levelDbm", tx.dbm},
                                     {"levelText", QString::number(tx.dbm) + " dBm"},
                                     {"levelUnit", "dBm"},
                                     {"levelStepDb", 0.5}}},
                  {"sweep", sweepSection()}};
    // QJsonObject::value() hands out a copy, so the enlarged section has to be inserted again.
    // Without the last insert the limits would be lost and the keypads would accept anything.
    if (tx.limits) {
        QJsonObject section = s.value("tx").toObject();
        section.insert("centerMinHz", 9e3);
        section.insert("centerMaxHz", 6e9);
        section.insert("levelMinDbm", -120.0);
        section.insert("levelMaxDbm", 20.0);
        s.insert("tx", section);
    }
    // An empty section is left out altogether rather than sent as an empty object, so the window
    // sees a snapshot without the key "mod".
    if (!mod.isEmpty())
        s.insert("mod", mod);
    return s;
}

// Every signal the window sends towards Core.
struct Outbox
{
    // A spy records only what is emitted after it was made. Build the outbox before the first
    // action that counts, or after the set-up where only later requests matter. Declare it after
    // the window, so that it is destroyed first.
    explicit Outbox(RemoteMiniBarWindow *w)
        : rf(w, &RemoteMiniBarWindow::rfChangeRequested)
        , center(w, &RemoteMiniBarWindow::centerChangeRequested)
        , level(w, &RemoteMiniBarWindow::levelChangeRequested)
        , sweep(w, &RemoteMiniBarWindow::sweepChangeRequested)
        , mod(w, &RemoteMiniBarWindow::modChangeRequested)
        , restore(w, &RemoteMiniBarWindow::restoreRequested)
    {
    }
    // The sum over all six signals lets a test state that nothing at all was sent. A check of one
    // spy would miss a request that left through the wrong signal.
    int total() const { return rf.count() + center.count() + level.count() + sweep.count() + mod.count() + restore.count(); }

    QSignalSpy rf, center, level, sweep, mod, restore;
};

// Delivers a mouse event to the target synchronously, without the window system. The global
// position is passed separately because a drag moves the window under the pointer, so it can't be
// derived from the local one halfway through. For a release pass Qt::NoButton as buttons, since
// the released button is no longer held.
void sendMouse(QObject *target, QEvent::Type type, const QPoint &local, const QPoint &global,
               Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration. A slot with the
// suffix _data is not a test of its own: it fills the table, and the test of the same name then
// runs once for each row.
class TestRemoteMiniBarWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs before the first test. QSignalSpy can store an argument only if its type is known under
    // the name the signal's signature uses, hence the fully qualified names. Without them the
    // sweep and mod spies could not hand back the requests.
    void initTestCase()
    {
        qRegisterMetaType<SweepChangeRequest>("MinibarHelperProtocol::SweepChangeRequest");
        qRegisterMetaType<ModChangeRequest>("MinibarHelperProtocol::ModChangeRequest");
    }

    // Follows one window from its blank state through a first snapshot, one edit of each kind and
    // a second snapshot. Both snapshots must send nothing, or Core and the minibar would answer
    // each other in a loop.
    void snapshotUpdatesWithoutEchoAndEditsSendRequests()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        // The bool picks the view: false is the button of the collapsed bar, true that of the
        // expanded one. The checks mix the two so that both views are seen to follow the same
        // state.
        QCOMPARE(window.frequencyButton(false)->labelText(), QStringLiteral("--"));
        QVERIFY(!window.sweepButton()->isEnabled());
        QVERIFY(!window.modButton()->isEnabled());

        Tx tx;
        tx.rf = true;
        tx.hz = 2.4e9;
        window.applySnapshot(snapshot(1, tx, modSection(true, "7", {business("7", "AM")})));
        QCOMPARE(out.total(), 0);
        QCOMPARE(window.frequencyButton(true)->labelText(), QStringLiteral("2400 MHz"));
        QCOMPARE(window.levelButton(false)->labelText(), QStringLiteral("-20 dBm"));
        QVERIFY(window.rfButton(false)->isChecked());
        QCOMPARE(window.modButton()->labelText(), QStringLiteral("ON"));
        QVERIFY(window.sweepButton()->isEnabled());
        QVERIFY(window.modButton()->isEnabled());

        // The snapshot said RF is on, so a click asks for the opposite, false.
        window.rfButton(true)->click();
        QCOMPARE(out.rf.count(), 1);
        QCOMPARE(out.rf.last().at(0).toBool(), false);
        // The first argument says which value is edited, 1 for the centre and 2 for the level. The
        // number goes out unchanged, 3e9 here, and the level request also carries the unit the
        // user chose.
        window.commitValue(1, 3e9, QStringLiteral("GHz"));
        QCOMPARE(out.center.last().at(0).toDouble(), 3e9);
        window.commitValue(2, -10, QStringLiteral("dBuV"));
        QCOMPARE(out.level.last().at(0).toDouble(), -10.0);
        QCOMPARE(out.level.last().at(1).toString(), QStringLiteral("dBuV"));
        window.restoreButton()->click();
        QCOMPARE(out.restore.count(), 1);

        // The panel is fetched only after the click that opens it. Its request carries a settings
        // object, in which the edited stop frequency must already stand.
        window.onSweepClicked();
        QVERIFY(window.sweepPanel());
        window.sweepPanel()->commitNumericValue(RemoteSweepPanel::FrequencyStop, 6e9);
        QCOMPARE(out.sweep.count(), 1);
        QCOMPARE(out.sweep.last().at(0).value<SweepChangeRequest>().settings.stopHz, 6e9);

        // Snapshots in the meantime change what is shown but send nothing.
        const int sent = out.total();
        // The requests above are still unanswered when this snapshot arrives. It changes the level
        // and switches MOD off, yet the total of sent requests has to stay where it was.
        tx.dbm = -30;
        window.applySnapshot(snapshot(2, tx, modSection(false, QString(), {business("7", "AM")})));
        QCOMPARE(out.total(), sent);
        QCOMPARE(window.modButton()->labelText(), QStringLiteral("OFF"));
    }

    // A hung instrument shows on the RF readouts; a snapshot without the field, from a Core
    // that predates it, reads as an instrument that answers.
    void aHungInstrumentShows_data()
    {
        QTest::addColumn<QJsonValue>("responding");
        QTest::addColumn<QString>("shown");
        QTest::newRow("hangs") << QJsonValue(false) << "Not responding";
        QTest::newRow("answers") << QJsonValue(true) << "ON";
        // An undefined value stands for an absent key, and the test uses it to leave "responding"
        // out of the device object.
        QTest::newRow("not told") << QJsonValue(QJsonValue::Undefined) << "ON";
    }
    void aHungInstrumentShows()
    {
        QFETCH(QJsonValue, responding);
        QFETCH(QString, shown);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Tx tx;
        tx.rf = true;
        QJsonObject s = snapshot(1, tx);
        QJsonObject device{{"present", true}, {"open", true}};
        if (!responding.isUndefined())
            device.insert("responding", responding);
        s.insert("device", device);
        window.applySnapshot(s);
        QCOMPARE(window.rfButton(false)->labelText(), shown);
        QCOMPARE(window.rfButton(true)->labelText(), shown);
        // It answers again.
        device.insert("responding", true);
        // The snapshot holds its own copy of the device object, so changing device alone has no
        // effect on it. It has to be inserted again, with a higher sequence number so that the
        // window takes the snapshot as newer.
        s.insert("device", device);
        s.insert("seq", 2);
        window.applySnapshot(s);
        QCOMPARE(window.rfButton(false)->labelText(), QStringLiteral("ON"));
    }

    // The RF and MOD buttons read what Core's main window reads: a click sets the switch at
    // once, and its value follows Core's reading only, never the wish.
    void switchesReadWhatTheWindowReads_data()
    {
        // The same reading goes into the RF and the MOD field. shown is the text expected on the
        // buttons, mark the value of their switchReading property. "stopped" is the row where both
        // matter: the text stays "ON" and only the mark tells it from a plain "on".
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("mark");
        QTest::newRow("off") << "off" << "OFF" << "";
        QTest::newRow("on") << "on" << "ON" << "";
        QTest::newRow("pending") << "pending" << "PENDING" << "pending";
        QTest::newRow("unknown") << "unknown" << "UNKNOWN" << "unknown";
        QTest::newRow("stopped") << "stopped" << "ON" << "stopped";
    }
    void switchesReadWhatTheWindowReads()
    {
        QFETCH(QString, reading);
        QFETCH(QString, shown);
        QFETCH(QString, mark);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        // RF is commanded on in every row, whatever the reading says. In the row "off" the button
        // is therefore checked while its text is "OFF", which shows that check state and text come
        // from different fields.
        Tx tx;
        tx.rf = true;
        // Takes the snapshot by value and returns it with both readings added to "tx". The MOD
        // reading also travels in that section, not in "mod".
        const auto withReading = [&](QJsonObject s) {
            QJsonObject section = s.value("tx").toObject();
            section.insert("rfReading", reading);
            section.insert("modReading", reading);
            s.insert("tx", section);
            return s;
        };
        window.applySnapshot(withReading(snapshot(1, tx, modSection(true, "7", {business("7", "AM")}))));
        // True only if both RF buttons and the MOD button agree on text and mark. For an empty
        // mark a property that was never set passes too, since an invalid QVariant converts to an
        // empty string.
        const auto reads = [&](const QString &text) {
            for (LabelButton *button : {window.rfButton(false), window.rfButton(true), window.modButton()}) {
                if (button->labelText() != text || button->property("switchReading").toString() != mark)
                    return false;
            }
            return true;
        };
        QVERIFY(reads(shown));
        QVERIFY(window.rfButton(false)->isChecked());

        // The click flips the check state before any answer arrives, while text and mark keep
        // Core's last reading.
        window.rfButton(false)->click();
        QVERIFY(!window.rfButton(false)->isChecked());
        QVERIFY(reads(shown));
        // Core took the switch; its window still reads what the instrument answered.
        tx.rf = false;
        // This answer has no "mod" section, but its "tx" still carries the unchanged reading, so
        // all three buttons have to read as before. The expanded RF button is unchecked as well,
        // although the collapsed one was clicked.
        window.onRfRequestResolved(true, withReading(snapshot(2, tx)), QString());
        QVERIFY(!window.rfButton(true)->isChecked());
        QVERIFY(reads(shown));
    }

    // Sequence number 7 is applied first, so 5 as a snapshot and 6 as the payload of an answer
    // both come too late. Messages may overtake each other, and the older one must not bring back
    // old values.
    void staleSnapshotsAreIgnored()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Tx tx;
        tx.hz = 5e8;
        window.applySnapshot(snapshot(7, tx));
        tx.hz = 9e8;
        window.applySnapshot(snapshot(5, tx));
        QCOMPARE(window.frequencyButton(false)->labelText(), QStringLiteral("500 MHz"));
        // A stale response payload does not touch the section either.
        window.commitValue(1, 7e8, QString());
        // The answer ends the pending edit of 700 MHz, but its payload with 900 MHz is stale. What
        // is left to show is the last accepted snapshot, 500 MHz.
        window.onCenterRequestResolved(true, snapshot(6, tx), QString());
        QCOMPARE(window.frequencyButton(false)->labelText(), QStringLiteral("500 MHz"));
    }

    // Three clicks wish on, off, on. Only the first goes out; the later ones replace each other as
    // the one wish that is held until the answer comes.
    void rapidRfClicksKeepOneRequestInFlight()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        window.applySnapshot(snapshot(1, Tx()));
        for (int i = 0; i < 3; ++i)
            window.onRfClicked();
        QCOMPARE(out.rf.count(), 1);
        QCOMPARE(out.rf.at(0).at(0).toBool(), true);
        QVERIFY(window.rfButton(false)->isChecked());

        Tx on;
        on.rf = true;
        window.onRfRequestResolved(true, snapshot(2, on), QString());
        // The answer releases the held wish. It is sent although Core already reports RF on, so
        // two requests result from three clicks, both asking for true.
        QCOMPARE(out.rf.count(), 2);
        QCOMPARE(out.rf.at(1).at(0).toBool(), true);
        // Refused: the buttons spring back to Core's state.
        window.onRfRequestResolved(false, QJsonObject(), QStringLiteral("NOT_OPEN"));
        QCOMPARE(out.rf.count(), 2);
        // "ON" comes from snapshot 2, the last state Core confirmed. The refusal brings no
        // payload, so the window has to fall back on what it stored itself.
        QCOMPARE(window.rfButton(true)->labelText(), QStringLiteral("ON"));
        // A later snapshot with RF off must win. If the refused wish were still held somewhere,
        // the button would stay checked.
        window.applySnapshot(snapshot(3, Tx()));
        QVERIFY(!window.rfButton(true)->isChecked());
    }

    // The snapshots start at 1e9 Hz, so 3e9 is a real change and 1e9 is none. With nothing to
    // change there may be no apply to wait for, so the pending text must not be held for one.
    void centreEditShowsUntilApplied_data()
    {
        QTest::addColumn<double>("committed");
        QTest::addColumn<bool>("waitsForApply");
        QTest::addColumn<QString>("pendingText"); // in the unit that fits, as the main window shows it
        QTest::newRow("new value waits for the apply") << 3e9 << true << "3 GHz";
        QTest::newRow("unchanged value clears at once") << 1e9 << false << "1 GHz";
    }

    // Walks an edit through its stages: committed, answered, taken by Core, applied by the device.
    // The pending text is written in another unit than the snapshot's, "3 GHz" against "3000 MHz",
    // so the label always tells which of the two is showing.
    void centreEditShowsUntilApplied()
    {
        QFETCH(double, committed);
        QFETCH(bool, waitsForApply);
        QFETCH(QString, pendingText);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        Tx tx;
        tx.applyRevision = 4;
        window.applySnapshot(snapshot(1, tx));
        window.commitValue(1, committed, QString());
        QCOMPARE(window.frequencyButton(false)->labelText(), pendingText);
        window.commitValue(1, committed, QString()); // waits for the first answer
        QCOMPARE(out.center.count(), 1);
        // The first answer releases the second commit, so the count goes to 2 only now. That
        // second request is the one answered below.
        window.onCenterRequestResolved(true, snapshot(2, tx), QString());
        QCOMPARE(out.center.count(), 2);

        // Core took the value; the device has not applied it yet (same apply revision).
        Tx taken = tx;
        taken.hz = committed;
        window.onCenterRequestResolved(true, snapshot(3, taken), QString());
        QCOMPARE(window.frequencyButton(false)->labelText(), waitsForApply ? pendingText : QStringLiteral("1000 MHz"));
        // A text that no formatting could produce proves that the label shows the snapshot's own
        // wording and not a number formatted by the minibar.
        taken.centerText = QStringLiteral("core text");
        window.applySnapshot(snapshot(4, taken));
        QCOMPARE(window.frequencyButton(false)->labelText(), waitsForApply ? pendingText : QStringLiteral("core text"));
        // Applied: the snapshot's text shows again.
        taken.applyRevision = 5;
        // Only the revision changes, from 4 to 5, and that alone must end the waiting.
        window.applySnapshot(snapshot(5, taken));
        QCOMPARE(window.frequencyButton(false)->labelText(), QStringLiteral("core text"));
        QCOMPARE(out.center.count(), 2);
    }

    // The expected text comes from the program's own unit adapter, so the test holds the minibar
    // to the same formatting without repeating it. After the refusal the level of the last
    // snapshot returns.
    void refusedLevelSpringsBack()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        window.applySnapshot(snapshot(1, Tx()));
        window.commitValue(2, 0.01, QStringLiteral("mW"));
        QCOMPARE(window.levelButton(false)->labelText(), Adapters::PowerUnitAdapter().convertFromBaseValue(0.01, "mW"));
        window.onLevelRequestResolved(false, QJsonObject(), QStringLiteral("TIMEOUT"));
        QCOMPARE(window.levelButton(false)->labelText(), QStringLiteral("-20 dBm"));
    }

    // Positions are computed from the available screen and the real button width, so the test
    // holds on other screens and fonts. Take a screen from 0,0 to 1919,1079 and a width of 134 for
    // the numbers below.
    void geometryOfTheModes()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Dark);
        // The buttons' width, at least 118, with the margins of 8 on either side.
        const int width = window.frequencyButton(false)->width() + 16;
        QVERIFY(width >= 134);
        // Only the width depends on the buttons. The two heights are fixed, and the clamping
        // checks further down use them again.
        QCOMPARE(window.collapsedSize(), QSize(width, 224));
        QCOMPARE(window.expandedSize(), QSize(width, 404));
        QVERIFY(!window.expandButton()->icon().isNull());
        QVERIFY(!window.collapseButton()->icon().isNull());
        QVERIFY(!QPixmap(QStringLiteral(":/App/Image/app_icon")).isNull());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

        // Not placed yet: 24 px left of the right edge, 96 px below the top.
        window.showMiniBar();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Collapsed);
        // QRect::right() is the last pixel inside, not the edge after it: x is 1919 - 134 - 24 =
        // 1761 on the example screen.
        QCOMPARE(window.geometry(), QRect(QPoint(screen.right() - width - 24, screen.top() + 96), QSize(width, 224)));
        // In 8 bits 0.65 becomes 165 or 166 of 255, about 0.647 or 0.651, so an exact comparison
        // would fail.
        QVERIFY(qAbs(window.windowOpacity() - 0.65) < 0.01); // stored in 8 bits

        // Core's main window corner: the collapsed window's top-right lies on it.
        window.setAnchorFromTopRight(QPoint(screen.right(), 0));
        // The + 1 makes the last column of the window fall on the anchor: x is 1919 - 134 + 1 =
        // 1786, and 1786 + 134 - 1 is 1919 again.
        QCOMPARE(window.geometry().topLeft(), QPoint(screen.right() - width + 1, 0));
        window.setAnchorFromTopRight(QPoint(-5000, 90000)); // on no screen: clamped in
        // Both axes are clamped on their own. With the bottom at 1079 the top is 1079 + 1 - 224 =
        // 856, so that the last row of the window is the last row of the screen.
        QCOMPARE(window.geometry().topLeft(), QPoint(screen.left(), screen.bottom() + 1 - 224));

        // Expanded near the bottom: moves up to keep its bottom edge inside.
        window.expandButton()->click();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Expanded);
        // The taller window can't keep its top at 856. It goes up by the difference of the
        // heights, 180, to 676, and its bottom edge stays where it was.
        QCOMPARE(window.geometry(), QRect(QPoint(screen.left(), screen.bottom() + 1 - 404), QSize(width, 404)));
        QCOMPARE(window.windowOpacity(), 1.0);

        // Hiding and showing must restore the mode and the place, not start collapsed again.
        const QRect expanded = window.geometry();
        window.hideMiniBar();
        QVERIFY(!window.isVisible());
        window.showMiniBar();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Expanded);
        QCOMPARE(window.geometry(), expanded);
        window.collapseButton()->click();
        QCOMPARE(window.size(), QSize(width, 224));
    }

    // Closing is turned into a request: close() returns false, the window stays and
    // restoreRequested goes out once. After prepareForExit() the same call really closes and must
    // not ask again, which the unchanged count of 1 shows.
    void closingAsksForRestoreUntilExit()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        QSignalSpy restore(&window, &RemoteMiniBarWindow::restoreRequested);
        window.showMiniBar();
        QVERIFY(!window.close());
        QCOMPARE(restore.count(), 1);
        QVERIFY(window.isVisible());
        window.prepareForExit();
        QVERIFY(window.close());
        QCOMPARE(restore.count(), 1);
    }

    // The same button serves as switch and as drag handle, so the distance moved decides. One
    // pixel between press and release still counts as a click and leaves the window in place; 60
    // by 40 pixels moves it and must not switch RF.
    void shortPressClicksAndDragMoves()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        window.showMiniBar();
        const QPoint start = window.pos();
        LabelButton *rf = window.rfButton(false);
        const QPoint local(20, 20);
        // Taken once, before the window moves. The positions of the drag are all offsets from this
        // point, as the pointer's would be.
        const QPoint global = rf->mapToGlobal(local);

        sendMouse(rf, QEvent::MouseButtonPress, local, global);
        sendMouse(rf, QEvent::MouseMove, local + QPoint(1, 0), global + QPoint(1, 0));
        sendMouse(rf, QEvent::MouseButtonRelease, local, global, Qt::NoButton);
        QCOMPARE(out.rf.count(), 1);
        QCOMPARE(window.pos(), start);

        const QPoint delta(-60, 40);
        sendMouse(rf, QEvent::MouseButtonPress, local, global);
        sendMouse(rf, QEvent::MouseMove, local + delta, global + delta);
        sendMouse(rf, QEvent::MouseButtonRelease, local + delta, global + delta, Qt::NoButton);
        QCOMPARE(out.rf.count(), 1);
        // The window follows by the full distance, including the part before the movement counted
        // as a drag. The new place also becomes the anchor, so later placing starts from there.
        QCOMPARE(window.pos(), start + delta);
        QCOMPARE(window.anchor(), start + delta);
    }

    void keypadFollowsTheSnapshot()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        window.showMiniBar();
        window.applySnapshot(snapshot(1, Tx()));

        window.frequencyButton(false)->click();
        // A QPointer, because a keypad that closes may be deleted; it then turns null instead of
        // dangling.
        QPointer<Controls::TouchNumKeyboard> keypad = window.keypad();
        QVERIFY(keypad);
        QCOMPARE(keypad->step(), 250000.0);
        // Both the collapsed and the expanded button are checked while their keypad is open,
        // although only one was clicked.
        QVERIFY(window.frequencyButton(false)->isChecked());
        QVERIFY(window.frequencyButton(true)->isChecked());
        // Puts a value in the keypad that differs from the snapshot. Should closing it commit by
        // mistake, the centre spy below would catch the request.
        keypad->setValue(2e9, QStringLiteral("MHz"));

        // Another edit rejects the open keypad without committing its value.
        window.levelButton(false)->click();
        QVERIFY(window.keypad());
        QVERIFY(window.keypad() != keypad);
        QCOMPARE(window.keypad()->step(), 0.5);
        QCOMPARE(out.center.count(), 0);
        QVERIFY(!window.frequencyButton(false)->isChecked());
        QVERIFY(window.levelButton(false)->isChecked());

        // Enter takes the shown value and commits it in the keypad's unit.
        QTest::keyClick(window.keypad(), Qt::Key_Enter);
        QCOMPARE(out.level.count(), 1);
        // Nothing was typed, so Enter commits the level of the snapshot, -20.
        QCOMPARE(out.level.last().at(0).toDouble(), -20.0);
        QVERIFY(!window.keypad());
        QVERIFY(!window.levelButton(false)->isChecked());
    }

    // Applies when Core publishes no ranges: steps and dwell have a fixed lower bound just above
    // zero, while start and stop values have none. The minimum column has no meaning where
    // hasMinimum is false.
    void sweepKeypadLimits_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("hasMinimum");
        QTest::addColumn<double>("minimum");
        QTest::newRow("frequency step") << int(RemoteSweepPanel::FrequencyStep) << true << 1.0;
        QTest::newRow("level step") << int(RemoteSweepPanel::LevelStep) << true << 0.000001;
        QTest::newRow("dwell") << int(RemoteSweepPanel::Dwell) << true << 0.000000000001;
        QTest::newRow("start frequency") << int(RemoteSweepPanel::FrequencyStart) << false << 0.0;
        QTest::newRow("stop level") << int(RemoteSweepPanel::LevelStop) << false << 0.0;
    }

    // The field is carried as an int in the table and cast back here. The test also checks that
    // closing the sweep popup takes its keypad along and unchecks the button it belongs to.
    void sweepKeypadLimits()
    {
        QFETCH(bool, hasMinimum);
        QFETCH(double, minimum);
        QFETCH(int, field);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        window.applySnapshot(snapshot(1, Tx()));
        window.setMode(RemoteMiniBarWindow::Expanded);
        window.onSweepClicked();
        QVERIFY(window.isSweepPopupOpen());
        const auto f = RemoteSweepPanel::NumericField(field);
        window.sweepPanel()->valueButton(f)->click();
        QVERIFY(window.keypad());
        QCOMPARE(window.keypad()->minimum().has_value(), hasMinimum);
        // Guards the dereference, since reading an empty optional is undefined behaviour. A wrong
        // presence has already failed in the comparison above.
        if (window.keypad()->minimum())
            QCOMPARE(*window.keypad()->minimum(), minimum);
        QVERIFY(!window.keypad()->maximum());
        QVERIFY(window.sweepPanel()->valueButton(f)->isChecked());
        window.closeSweepPopup();
        QVERIFY(!window.keypad());
        QVERIFY(!window.sweepPanel()->valueButton(f)->isChecked());
    }

    // With the main window's ranges published, the sweep keypads refuse what its
    // keypads refuse, with the range shown, and send nothing; an entry inside is taken.
    void sweepKeypadsHoldPublishedRanges_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("typed");
        // The object name of the unit button. Clicking it picks the unit and enters the typed
        // number in one step, so no separate Enter is needed.
        QTest::addColumn<QString>("unitKey");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::addColumn<QString>("range");
        const QString frequencies = QStringLiteral("Min 1 MHz   Max 6 GHz");
        QTest::newRow("start 999 GHz") << int(RemoteSweepPanel::FrequencyStart) << "999" << "unit_GHz" << "" << frequencies;
        QTest::newRow("start -5 GHz") << int(RemoteSweepPanel::FrequencyStart) << "-5" << "unit_GHz" << "" << frequencies;
        // 1234.567891 MHz is 1234567891 Hz. All ten digits have to survive the change to GHz, down
        // to the single hertz.
        QTest::newRow("start to the hertz") << int(RemoteSweepPanel::FrequencyStart) << "1234.567891" << "unit_MHz" << "1.234567891 GHz" << frequencies;
        QTest::newRow("step 99 GHz") << int(RemoteSweepPanel::FrequencyStep) << "99" << "unit_GHz" << "" << "Min 1 Hz   Max 1 GHz";
        QTest::newRow("stop level 999") << int(RemoteSweepPanel::LevelStop) << "999" << "unit_dBm" << "" << "Min -120 dBm   Max 20 dBm";
        QTest::newRow("level step 50") << int(RemoteSweepPanel::LevelStep) << "50" << "unit_dB" << "" << "Min 0.01 dB   Max 10 dB";
        QTest::newRow("level step 0") << int(RemoteSweepPanel::LevelStep) << "0" << "unit_dB" << "" << "Min 0.01 dB   Max 10 dB";
        // 20 ms is 0.02 s and lies within 0.001 to 10 s. Were the bare number compared without its
        // unit, 20 would be over the maximum.
        QTest::newRow("dwell") << int(RemoteSweepPanel::Dwell) << "20" << "unit_ms" << "20 ms" << "Min 1 ms   Max 10 s";
    }

    void sweepKeypadsHoldPublishedRanges()
    {
        QFETCH(int, field);
        QFETCH(QString, typed);
        QFETCH(QString, unitKey);
        QFETCH(QString, shown);
        QFETCH(QString, range);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        QJsonObject s = snapshot(1, Tx());
        // Replaces the section that snapshot() puts in without limits.
        s.insert("sweep", sweepSection(1, true));
        window.applySnapshot(s);
        window.setMode(RemoteMiniBarWindow::Expanded);
        window.onSweepClicked();
        // Made after the set-up, so the count of 0 below speaks of the keypad entry alone.
        Outbox out(&window);
        const auto f = RemoteSweepPanel::NumericField(field);
        window.sweepPanel()->valueButton(f)->click();
        QPointer<Controls::TouchNumKeyboard> keypad = window.keypad();
        QVERIFY(keypad);
        auto *rangeLabel = keypad->findChild<QLabel *>("rangeLabel");
        QCOMPARE(rangeLabel->text(), range);
        QTest::keyClicks(keypad, typed);
        keypad->findChild<QPushButton *>(unitKey)->click();
        if (shown.isEmpty()) {
            // The keypad is tested for null first: had the entry been taken, the QPointer could be
            // empty here. A refusal keeps the keypad open, marks it invalid and leaves the range
            // readable.
            QVERIFY(keypad && keypad->isVisible() && keypad->isInvalid());
            QCOMPARE(rangeLabel->text(), range);
            QCOMPARE(out.total(), 0);
            return;
        }
        QVERIFY(!window.keypad());
        QCOMPARE(window.sweepPanel()->valueButton(f)->labelText(), shown);
    }

    // The longest values the fields take show whole on the bar.
    void readoutsShowTheLongestValuesWhole()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Dark);
        Tx tx;
        tx.hz = 5999999999;
        tx.centerText = QStringLiteral("5.999999999 GHz");
        window.applySnapshot(snapshot(1, tx));
        window.show();
        // Widths mean something only once the window is laid out and shown, so the measuring waits
        // for that.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (bool expanded : {false, true}) {
            window.setMode(expanded ? RemoteMiniBarWindow::Expanded : RemoteMiniBarWindow::Collapsed);
            LabelButton *button = window.frequencyButton(expanded);
            QTRY_VERIFY(button->isVisible());
            QLabel *label = button->valueLabel();
            QCOMPARE(label->text(), QStringLiteral("5.999999999 GHz"));
            // Both halves are needed. The text must fit the label, and the label must lie inside
            // the button, since a label wide enough but sticking out would still be cut off.
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width()
                         && button->rect().contains(label->geometry()),
                     qPrintable(QStringLiteral("%1 px in %2").arg(label->fontMetrics().horizontalAdvance(label->text()))
                                    .arg(label->contentsRect().width())));
        }
    }

    // The minibar's keypad refuses what the main window's would: nothing beyond
    // the limits is sent to be clamped there.
    void valueKeypadRefusesBeyondTheLimits_data()
    {
        // 1 is the centre, typed in MHz, and 2 the level, typed in dBm. The limits are 9 kHz to 6
        // GHz and -120 to 20 dBm, so 7000 is refused as 7 GHz while 5800 goes out as 5.8e9.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("sent");
        QTest::newRow("level 999") << 2 << "999" << "-10" << -10.0;
        QTest::newRow("level 1e3") << 2 << "1e3" << "-0.5" << -0.5;
        // One below the limit is refused and the limit itself is taken, so the range includes its
        // ends.
        QTest::newRow("level below") << 2 << "-121" << "-120" << -120.0;
        QTest::newRow("frequency above") << 1 << "7000" << "5800" << 5.8e9;
        QTest::newRow("frequency negative") << 1 << "-1" << "1" << 1e6;
    }

    void valueKeypadRefusesBeyondTheLimits()
    {
        QFETCH(int, kind);
        QFETCH(QString, refused);
        QFETCH(QString, typed);
        QFETCH(double, sent);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        Tx tx;
        // Differs from every level the rows type, so a sent value can't be mistaken for the one
        // already shown.
        tx.dbm = -30;
        tx.limits = true;
        window.applySnapshot(snapshot(1, tx));
        (kind == 1 ? window.frequencyButton(false) : window.levelButton(false))->click();
        QPointer<Controls::TouchNumKeyboard> keypad = window.keypad();
        QVERIFY(keypad);
        QTest::keyClicks(keypad, refused);
        QTest::keyClick(keypad, Qt::Key_Return);
        QVERIFY(keypad && keypad->isInvalid());
        QCOMPARE(out.total(), 0);
        // The refused text has to go completely before the next entry: after "999" the row must
        // send -10 and not a mixture of both.
        QTest::keyClick(keypad, Qt::Key_Delete);
        QTest::keyClicks(keypad, typed);
        QTest::keyClick(keypad, Qt::Key_Return);
        QSignalSpy &spy = kind == 1 ? out.center : out.level;
        // The total and the single spy together say that one request went out and that it left
        // through the right signal.
        QCOMPARE(out.total(), 1);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.last().at(0).toDouble(), sent);
        QVERIFY(!window.keypad());
    }

    // Escape closes the sweep popup wherever the key lands, as it closes every
    // other popup; with a keypad open over it, only the keypad.
    void sweepPopupClosesWithEscape()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        window.applySnapshot(snapshot(1, Tx()));
        window.setMode(RemoteMiniBarWindow::Expanded);

        window.onSweepClicked();
        QVERIFY(window.isSweepPopupOpen());
        // The key goes to the bar itself, not to the popup, and still has to close it.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isSweepPopupOpen());
        QVERIFY(!window.sweepPanel()->window()->isVisible());

        window.onSweepClicked();
        QVERIFY(window.isSweepPopupOpen());
        QWidget *dialog = window.sweepPanel()->parentWidget();
        QVERIFY(qobject_cast<QDialog *>(dialog));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!window.isSweepPopupOpen());
        QVERIFY(!dialog->isVisible());
        // The dialog sits in a surrounding top-level widget. That one has to disappear as well, or
        // it would remain over the bar after the dialog is gone.
        QVERIFY(!dialog->window()->isVisible());

        window.onSweepClicked();
        window.sweepPanel()->valueButton(RemoteSweepPanel::FrequencyStep)->click();
        QPointer<Controls::TouchNumKeyboard> keypad = window.keypad();
        QVERIFY(keypad);
        QTest::keyClick(keypad, Qt::Key_Escape);
        // The keypad may be hidden or already deleted by now, and either counts as closed. The
        // popup under it has to survive this first Escape and go with the second.
        QTRY_VERIFY(!keypad || !keypad->isVisible());
        QVERIFY(window.isSweepPopupOpen());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isSweepPopupOpen());
    }

    // After the popup was used, its overlay is the active window, as the window system
    // makes it on a click: Escape still closes the popup, and a click outside it closes
    // it and gives the activation back to the bar, which stays expanded.
    void sweepPopupClosesAfterUse_data()
    {
        // Three ways of using the popup times two ways of closing it give six rows.
        QTest::addColumn<QString>("use");
        QTest::addColumn<bool>("escape"); // else a click outside
        for (const char *use : {"title click", "sweep type choice", "keypad edit"}) {
            QTest::addRow("%s, Escape", use) << use << true;
            QTest::addRow("%s, click outside", use) << use << false;
        }
    }

    void sweepPopupClosesAfterUse()
    {
        QFETCH(QString, use);
        QFETCH(bool, escape);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        window.applySnapshot(snapshot(1, Tx()));
        window.setMode(RemoteMiniBarWindow::Expanded);
        window.show();
        window.activateWindow();
        // The bar has to be active to begin with, so that the check at the end shows the
        // activation coming back to it.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.onSweepClicked();
        QVERIFY(window.isSweepPopupOpen());
        QDialog *dialog = window.sweepDialog();
        QWidget *overlay = dialog->window();
        QVERIFY(overlay != &window);

        if (use == "title click") {
            QTest::mouseClick(dialog->findChild<QLabel *>("titleLabel"), Qt::LeftButton);
        } else if (use == "sweep type choice") {
            auto *type = window.sweepPanel()->findChild<EnumTextButton *>("btnMode");
            QVERIFY(type);
            type->showPopup();
            auto *list = type->popupWidget()->findChild<QListWidget *>();
            // item(1) is null unless the list has two entries, so the count is checked before it
            // is used.
            QVERIFY(list && list->count() > 1);
            // An item view takes its clicks on the viewport, and visualItemRect() is given in the
            // viewport's coordinates.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
            QTRY_VERIFY(!type->popupWidget()->isVisible());
        } else {
            window.sweepPanel()->valueButton(RemoteSweepPanel::FrequencyStep)->click();
            QPointer<Controls::TouchNumKeyboard> keypad = window.keypad();
            QVERIFY(keypad);
            keypad->accept();
            QTRY_VERIFY(!keypad || !keypad->isVisible());
        }
        QTest::qWait(1); // past the guards of the closing
        QVERIFY(window.isSweepPopupOpen());
        overlay->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(overlay));

        if (escape) {
            // Sent to the window and not to a widget, so Qt itself chooses the receiver, as it
            // does for a key from the window system.
            QTest::keyClick(overlay->windowHandle(), Qt::Key_Escape);
        } else {
            // 20 pixels beyond the lower right corner of the dialog, but still delivered to the
            // overlay around it.
            const QPoint outside = dialog->geometry().bottomRight() + QPoint(20, 20);
            sendMouse(overlay, QEvent::MouseButtonPress, outside, overlay->mapToGlobal(outside));
        }
        QVERIFY(!window.isSweepPopupOpen());
        QVERIFY(!overlay->isVisible());
        // Activation changes through the window system and may arrive later, so it is waited for.
        QTRY_COMPARE(QApplication::activeWindow(), &window);
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Expanded);
    }

    // Covers the MOD button, its menu, the editor popup and the queue of enable requests on one
    // window. The steps build on each other: the action pointers fetched early are used to the
    // end, and each snapshot needs a higher sequence number than the one before.
    void modMenuAndEnablePipeline()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        window.setMode(RemoteMiniBarWindow::Expanded);
        // Entries without a text are dropped: no business, no MOD.
        window.applySnapshot(snapshot(1, Tx(), modSection(false, QString(), {business("1", "  ")})));
        QVERIFY(!window.modButton()->isEnabled());

        const QJsonArray list{business("1", "AM", 3), business("2", "FM\nwide", 5)};
        window.applySnapshot(snapshot(2, Tx(), modSection(false, QString(), list)));
        QVERIFY(window.modButton()->isEnabled());
        QMenu *menu = window.modMenu();
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        // A line break in a business text becomes a space, since a menu entry has one line.
        QCOMPARE(actions.at(1)->text(), QStringLiteral("FM wide"));
        // An unchanged list only re-checks the menu.
        window.applySnapshot(snapshot(3, Tx(), modSection(true, "2", list)));
        // Compares the QAction pointers, not the texts: the very same objects must still be there.
        // A menu rebuilt on every snapshot would also lose its entries while the user has it open.
        QCOMPARE(menu->actions(), actions);
        QVERIFY(actions.at(1)->isChecked());
        QVERIFY(!actions.at(0)->isChecked());

        window.onModClicked();
        QVERIFY(menu->isVisible());
        // A second click on the button closes the menu again.
        window.onModClicked();
        QVERIFY(!menu->isVisible());

        // The editor of the enabled business shows it switched on.
        actions.at(1)->trigger();
        QVERIFY(window.isModPopupOpen());
        QVERIFY(window.editorHost()->editor());
        QVERIFY(window.editorHost()->editor()->isEnabledChecked());

        actions.at(0)->trigger();
        QVERIFY(window.isModPopupOpen());
        RemoteModEditorHost *host = window.editorHost();
        QCOMPARE(host->businessId(), QStringLiteral("1"));
        // Picking an entry opens its editor but enables nothing. trigger() flips a checkable
        // action, so the window has to take the tick back.
        QVERIFY(!actions.at(0)->isChecked());
        QVERIFY(!host->editor()->isEnabledChecked());

        // Switched on and off twice while the first request is in flight: two requests.
        ModChangeRequest on;
        on.businessId = QStringLiteral("1");
        // Tells that the request sets the switch. The set-field request further down leaves this
        // flag alone.
        on.hasEnabled = true;
        on.enabled = true;
        ModChangeRequest off = on;
        off.enabled = false;
        emit host->changeRequested(on);
        // The label and the tick follow the wish at once, before Core has answered.
        QCOMPARE(window.modButton()->labelText(), QStringLiteral("ON"));
        QVERIFY(actions.at(0)->isChecked());
        emit host->changeRequested(off);
        emit host->changeRequested(on);
        emit host->changeRequested(off);
        QCOMPARE(out.mod.count(), 1);
        // The test did not set a revision. The window filled in 3, the revision of business "1" in
        // the list.
        QCOMPARE(out.mod.at(0).at(0).value<ModChangeRequest>().expectedRevision, 3);
        // A success without a payload still ends the first request. Of off, on, off only the last
        // wish was kept, so a single request for false follows.
        window.onModEnabledRequestResolved(true, QJsonObject(), QString());
        QCOMPARE(out.mod.count(), 2);
        QCOMPARE(out.mod.at(1).at(0).value<ModChangeRequest>().enabled, false);
        window.onModEnabledRequestResolved(true, snapshot(4, Tx(), modSection(false, QString(), list)), QString());
        QCOMPARE(out.mod.count(), 2);
        QCOMPARE(window.modButton()->labelText(), QStringLiteral("OFF"));

        // An editor action goes out at once, whatever is in flight.
        ModChangeRequest action;
        action.businessId = QStringLiteral("1");
        action.action = QStringLiteral("set-field");
        emit host->changeRequested(action);
        QCOMPARE(out.mod.count(), 3);

        // The business leaves the list: its popup closes.
        window.applySnapshot(snapshot(5, Tx(), modSection(false, QString(), {business("2", "FM")})));
        // The open editor belongs to business "1", and the new list holds only "2".
        QVERIFY(!window.isModPopupOpen());
        QVERIFY(!window.modDialog()->isVisible());
    }

    // An editor's keypad states and takes what the program's keypad does: where the
    // field's rates have a gap (the program hands its pieces), a rate in it is refused
    // with that statement and nothing goes out; a program that hands no pieces leaves
    // the one range.
    void editorKeypadKeepsTheRatePieces_data()
    {
        QTest::addColumn<bool>("pieces");
        QTest::addColumn<QString>("typed"); // MHz
        QTest::addColumn<bool>("taken");
        // 200.000001 MHz is one hertz above the end of the first piece, the smallest step into the
        // gap.
        for (const char *typed : {"250", "399", "200.000001"})
            QTest::addRow("%s MHz in the gap", typed) << true << typed << false;
        // The ends belong to their pieces: 200 MHz closes the first one, and 400 MHz is a piece of
        // its own.
        QTest::newRow("200 MHz") << true << "200" << true;
        QTest::newRow("400 MHz") << true << "400" << true;
        QTest::newRow("250 MHz, no pieces handed") << false << "250" << true;
    }

    void editorKeypadKeepsTheRatePieces()
    {
        QFETCH(bool, pieces);
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        Outbox out(&window);
        window.setMode(RemoteMiniBarWindow::Expanded);
        // The outer minimum and maximum are sent in both cases; the pieces only narrow them. The
        // second piece starts and ends at 4e8, which makes it a single rate.
        QJsonObject range{{"min", 195312.5}, {"max", 4e8}};
        if (pieces)
            range.insert("pieces", QJsonArray{QJsonArray{195312.5, 2e8}, QJsonArray{4e8, 4e8}});
        QJsonObject playback = business("1", "Playback");
        playback.insert("profile", QJsonObject{{"SampleRate", 1e6}});
        playback.insert("editorKind", "playback");
        playback.insert("editorState", QJsonObject{{"entryLimits", QJsonObject{{"SampleRate", range}}}});
        window.applySnapshot(snapshot(1, Tx(), modSection(false, QString(), {playback})));
        window.modMenu()->actions().at(0)->trigger();
        QVERIFY(window.isModPopupOpen());
        QAbstractButton *rate = window.editorHost()->editor()->numericButton("SampleRate");
        QVERIFY(rate && rate->isEnabled());
        rate->click();
        QPointer<Controls::TouchNumKeyboard> keypad = window.keypad();
        QVERIFY(keypad);
        auto *statement = keypad->findChild<QLabel *>(QStringLiteral("rangeLabel"));
        // 195312.5 Hz reads as 195.3125 kHz, and the piece of one rate is stated as one value,
        // without a "to".
        const QString stated = pieces ? QStringLiteral("Plays 195.3125 kHz to 200 MHz, 400 MHz")
                                      : QStringLiteral("Min 195.3125 kHz   Max 400 MHz");
        QCOMPARE(statement->text(), stated);
        // Counts from here, so only a request caused by this keypad entry can change the result.
        const int before = out.mod.count();
        QTest::keyClicks(keypad, typed);
        keypad->findChild<QPushButton *>(QStringLiteral("unit_MHz"))->click();
        if (!taken) {
            QVERIFY(keypad && keypad->isVisible());
            QCOMPARE(statement->text(), stated);
            QCOMPARE(out.mod.count(), before);
            keypad->reject();
            return;
        }
        QCOMPARE(out.mod.count(), before + 1);
        const ModChangeRequest sent = out.mod.last().at(0).value<ModChangeRequest>();
        QCOMPARE(sent.action, QStringLiteral("set-field"));
        // Reads the typed text in the C locale, whose decimal point does not depend on the
        // machine. 200 typed in MHz must arrive as 2e8.
        QCOMPARE(sent.args.value("value").toDouble(), QLocale::c().toDouble(typed) * 1e6);
    }

    // Checks what happens when the user turns elsewhere: a press outside closes the innermost
    // thing that is open, first the popup and only later the expanded bar.
    void outsideInput()
    {
        RemoteMiniBarWindow window(nullptr, RemoteMiniBarWindow::ThemeSource::Light);
        window.applySnapshot(snapshot(1, Tx()));
        // A second top-level widget in the same application. The press is sent to it and not to
        // the bar, which has to notice it all the same.
        QWidget elsewhere;
        elsewhere.setGeometry(0, 0, 100, 100);
        elsewhere.show();
        auto pressElsewhere = [&] {
            sendMouse(&elsewhere, QEvent::MouseButtonPress, QPoint(5, 5), elsewhere.mapToGlobal(QPoint(5, 5)));
        };
        auto deactivate = [] {
            QEvent event(QEvent::ApplicationDeactivate);
            QApplication::sendEvent(qApp, &event);
        };

        window.setMode(RemoteMiniBarWindow::Expanded);
        pressElsewhere();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Collapsed);

        // With the sweep popup open an outside press only closes the popup.
        window.setMode(RemoteMiniBarWindow::Expanded);
        window.onSweepClicked();
        QVERIFY(window.sweepDialog()->isVisible());
        pressElsewhere();
        QVERIFY(!window.isSweepPopupOpen());
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Expanded);
        // The same press right after the closing does nothing more.
        pressElsewhere();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Expanded);
        // Lets the guard that swallowed the repeated press run out, so that it doesn't affect the
        // next step.
        QTest::qWait(1);

        // Losing focus collapses, unless a keypad is open.
        window.frequencyButton(true)->click();
        QVERIFY(window.keypad());
        deactivate();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Expanded);
        window.keypad()->reject();
        QTest::qWait(1);
        deactivate();
        QCOMPARE(window.mode(), RemoteMiniBarWindow::Collapsed);
    }

    void themeFromTheSettings_data()
    {
        QTest::addColumn<QString>("contents");
        QTest::addColumn<bool>("light");
        // Light is what remains when nothing is set; only the value "dark", in upper or lower
        // case, switches it off.
        QTest::newRow("no key") << "[APP]\nLanguage=en\n" << true;
        QTest::newRow("dark in any case") << "[APP]\nTheme=dARK\n" << false;
        QTest::newRow("light") << "[APP]\nTheme=Light\n" << true;
    }

    void themeFromTheSettings()
    {
        QFETCH(QString, contents);
        QFETCH(bool, light);
        QTemporaryDir dir;
        QFile file(dir.filePath("Settings.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents.toUtf8());
        // Closing flushes the buffered text to the disk, so readTheme() finds it when it opens the
        // file by name.
        file.close();
        QCOMPARE(RemoteMiniBarWindow::readTheme(file.fileName()), light);
        // A missing file counts as light too, like a file without the key.
        QVERIFY(RemoteMiniBarWindow::readTheme(dir.filePath("missing.ini")));
    }
};

// Supplies main() with a QApplication. The class has Q_OBJECT and is defined in this source file,
// so the generated moc code must be included after it.
QTEST_MAIN(TestRemoteMiniBarWindow)
#include "tst_remoteminibarwindow.moc"
