/*
 * Plays both sides of the sweep dialogue around a RemoteSweepPanel. Snapshots go in through
 * applySweepSnapshot, edits through commitNumericValue or signals emitted on child widgets found
 * by object name, and a QSignalSpy on changeRequested catches what the panel would send. The tests
 * answer requests themselves with onRequestResolved, so the time between sending and answering can
 * be held open and inspected. Each test builds its own panel, and spies on requests are attached
 * after the starting snapshot where there is one, so their counts cover just the edits under test.
 */
#include "remotesweeppanel.h"

#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>

#include <QLabel>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

using MinibarHelperProtocol::SweepChangeRequest;
using MinibarHelperProtocol::SweepSnapshot;

namespace {

// Settings other than the plan keep the defaults of SweepSnapshot. Some tests lean on them:
// refusedEditsAreDroppedAndStrayAnswersIgnored expects a start frequency of 1e9 that nobody sets
// here.
SweepSnapshot snapshot(int revision, int plan = MinibarHelperProtocol::FScan, bool available = true)
{
    SweepSnapshot s;
    s.available = available;
    s.revision = revision;
    // The list names three plans whatever the other arguments are, so a test that needs a missing
    // plan must overwrite it.
    s.supportedPlanIds = {MinibarHelperProtocol::FScan, MinibarHelperProtocol::LScan, MinibarHelperProtocol::MScan};
    s.settings.selectedPlanId = plan;
    return s;
}

// Needs at least one recorded emission, since last() on an empty list is invalid. Callers
// therefore compare the count first, and a failed QCOMPARE leaves the test before this is reached.
SweepChangeRequest lastRequest(const QSignalSpy &spy)
{
    return spy.last().at(0).value<SweepChangeRequest>();
}

} // namespace

class TestRemoteSweepPanel : public QObject
{
    Q_OBJECT

private slots:
    // The spy stores signal arguments as QVariant, which needs the type to be known. initTestCase
    // runs ahead of the test functions, so the registration is in place before the first spy
    // exists.
    void initTestCase() { qRegisterMetaType<SweepChangeRequest>("MinibarHelperProtocol::SweepChangeRequest"); }

    void nothingEditableBeforeTheFirstSnapshot()
    {
        RemoteSweepPanel panel(true);
        QSignalSpy changes(&panel, &RemoteSweepPanel::changeRequested);
        const QList<LabelButton *> buttons = panel.findChildren<LabelButton *>();
        for (LabelButton *button : buttons) {
            QCOMPARE(button->labelText(), QStringLiteral("--"));
            QVERIFY(!button->isEnabled());
        }
        QVERIFY(!panel.findChild<SwitchButton *>(QStringLiteral("enabled"))->isEnabled());
        // A disabled widget stops user input but not a direct call or an emitted signal. These two
        // lines go past the widgets to check that the panel itself refuses edits without a
        // snapshot.
        panel.commitNumericValue(RemoteSweepPanel::FrequencyStart, 5e9);
        emit panel.findChild<SwitchButton *>(QStringLiteral("enabled"))->statusChanged(true);
        QCOMPARE(changes.count(), 0);
    }

    // The MScan and unsupported rows share page 2 and differ in the notice. LScan expects the
    // start frequency button enabled although page 1 is current, because enabling follows the
    // plan's editability and not the visible page.
    void planShowsItsPage_data()
    {
        QTest::addColumn<int>("plan");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("noticeShown");
        QTest::addColumn<bool>("valuesEnabled");
        QTest::newRow("fscan") << int(MinibarHelperProtocol::FScan) << true << "Freq" << 0 << false << true;
        QTest::newRow("lscan") << int(MinibarHelperProtocol::LScan) << true << "Power" << 1 << false << true;
        QTest::newRow("mscan") << int(MinibarHelperProtocol::MScan) << true << "MScan" << 2 << true << false;
        QTest::newRow("unsupported") << int(MinibarHelperProtocol::Unsupported) << false << "Unsupported" << 2 << false
                                     << false;
    }

    void planShowsItsPage()
    {
        QFETCH(QString, label);
        QFETCH(int, page);
        QFETCH(bool, noticeShown);
        QFETCH(bool, valuesEnabled);
        QFETCH(int, plan);
        QFETCH(bool, available);
        RemoteSweepPanel panel(false);
        panel.applySweepSnapshot(snapshot(1, plan, available));
        QCOMPARE(panel.findChild<EnumTextButton *>(QStringLiteral("btnMode"))->labelText(), label);
        auto *stack = panel.findChild<QStackedWidget *>();
        QCOMPARE(stack->currentIndex(), page);
        auto *notice = panel.findChild<QLabel *>(QStringLiteral("remoteSweepListModePlaceholderLabel"));
        // The panel is never shown, so isVisible() would be false for its children in any case.
        // isHidden() reports the explicitly set state and works without a window.
        QCOMPARE(!notice->isHidden(), noticeShown);
        // Stack and notice replace each other: exactly one of them is hidden.
        QCOMPARE(stack->isHidden(), !notice->isHidden());
        QCOMPARE(panel.findChild<LabelButton *>(QStringLiteral("btnStartFreq"))->isEnabled(),
                 valuesEnabled);
    }

    // A plan switch must not send a zero step or dwell. Starting from 0 and 0, the request carries
    // 10 MHz and 1 ms, while stepDb passes through as the snapshot had it.
    void switchingPlanFillsMissingStepAndDwell()
    {
        RemoteSweepPanel panel(true);
        SweepSnapshot s = snapshot(4, MinibarHelperProtocol::LScan);
        s.settings.stepHz = 0;
        s.settings.dwellSeconds = 0;
        panel.applySweepSnapshot(s);
        QSignalSpy changes(&panel, &RemoteSweepPanel::changeRequested);
        emit panel.findChild<EnumTextButton *>(QStringLiteral("btnMode"))->currentItemEdited(0);
        QCOMPARE(changes.count(), 1);
        const SweepChangeRequest request = lastRequest(changes);
        // The request names the revision of the snapshot it was built on, here 4, so the receiver
        // can tell whether the edit is based on stale settings.
        QCOMPARE(request.expectedRevision, 4);
        QCOMPARE(request.settings.selectedPlanId, int(MinibarHelperProtocol::FScan));
        QCOMPARE(request.settings.stepHz, 10000000.0);
        QCOMPARE(request.settings.dwellSeconds, 0.001);
        QCOMPARE(request.settings.stepDb, s.settings.stepDb);
    }

    void unsupportedPlanCannotBePicked()
    {
        RemoteSweepPanel panel(true);
        SweepSnapshot s = snapshot(1);
        s.supportedPlanIds = {MinibarHelperProtocol::FScan};
        panel.applySweepSnapshot(s);
        auto *mode = panel.findChild<EnumTextButton *>(QStringLiteral("btnMode"));
        QVERIFY(!mode->isItemEnabled(1));
        QSignalSpy changes(&panel, &RemoteSweepPanel::changeRequested);
        // The emitted signal bypasses the disabled item, so the handler has to check the plan
        // against supportedPlanIds as well.
        emit mode->currentItemEdited(1);
        QCOMPARE(changes.count(), 0);
    }

    // At most one request is open at a time. The first edit leaves at once, later ones are held,
    // and acceptance sends them as one request on top of the answered settings.
    void editsMadeInFlightGoOutTogetherAfterAcceptance()
    {
        RemoteSweepPanel panel(true);
        panel.applySweepSnapshot(snapshot(1));
        QSignalSpy changes(&panel, &RemoteSweepPanel::changeRequested);
        panel.commitNumericValue(RemoteSweepPanel::FrequencyStart, 3e9);
        QCOMPARE(changes.count(), 1);
        panel.commitNumericValue(RemoteSweepPanel::FrequencyStop, 4e9);
        panel.commitNumericValue(RemoteSweepPanel::Dwell, 0.5);
        QCOMPARE(changes.count(), 1);
        // The shown value is the edited one while the request is in flight.
        QCOMPARE(panel.effectiveSettings().stopHz, 4e9);

        // Core took the first edit and changed the level plan meanwhile.
        SweepSnapshot answer = snapshot(2);
        answer.settings.startHz = 3e9;
        answer.settings.startDbm = -50;
        // The follow-up is the answer plus the held edits: 3e9 and -50 come from the answer, stop
        // 4e9 and dwell 0.5 from the edits, with the answer's revision 2. Building it on the old
        // snapshot would undo the -50.
        panel.onRequestResolved(true, &answer, QString());
        QCOMPARE(changes.count(), 2);
        const SweepChangeRequest request = lastRequest(changes);
        QCOMPARE(request.expectedRevision, 2);
        QCOMPARE(request.settings.startHz, 3e9);
        QCOMPARE(request.settings.stopHz, 4e9);
        QCOMPARE(request.settings.dwellSeconds, 0.5);
        QCOMPARE(request.settings.startDbm, -50.0);
    }

    void conflictResendsOnTheNextSnapshot_data()
    {
        QTest::addColumn<bool>("alreadyApplied");
        QTest::newRow("edits still differ") << false;
        QTest::newRow("snapshot already holds them") << true;
    }

    // A conflict keeps the edit, unlike other refusals, but does not resend it right away, since
    // the known revision 1 is the one just rejected. The panel waits for a newer snapshot and goes
    // on showing 2.5 meanwhile.
    void conflictResendsOnTheNextSnapshot()
    {
        QFETCH(bool, alreadyApplied);
        RemoteSweepPanel panel(true);
        panel.applySweepSnapshot(snapshot(1));
        QSignalSpy changes(&panel, &RemoteSweepPanel::changeRequested);
        panel.commitNumericValue(RemoteSweepPanel::LevelStep, 2.5);
        panel.onRequestResolved(false, nullptr, QStringLiteral("CONFLICT"));
        QCOMPARE(changes.count(), 1);
        QVERIFY(panel.isResyncPending());
        QCOMPARE(panel.effectiveSettings().stepDb, 2.5);

        SweepSnapshot fresh = snapshot(7);
        // A change made elsewhere. It must survive the resend, which shows that just the edited
        // field is laid over the fresh snapshot.
        fresh.settings.stopHz = 5e9;
        if (alreadyApplied)
            fresh.settings.stepDb = 2.5;
        panel.applySweepSnapshot(fresh);
        // With 2.5 already in the snapshot nothing is left to send, so the count stays at 1 and no
        // request may remain marked as open.
        if (alreadyApplied) {
            QCOMPARE(changes.count(), 1);
            QVERIFY(!panel.isRequestInFlight());
        } else {
            QCOMPARE(changes.count(), 2);
            const SweepChangeRequest request = lastRequest(changes);
            QCOMPARE(request.expectedRevision, 7);
            QCOMPARE(request.settings.stepDb, 2.5);
            QCOMPARE(request.settings.stopHz, 5e9);
        }
    }

    void refusedEditsAreDroppedAndStrayAnswersIgnored()
    {
        RemoteSweepPanel panel(true);
        panel.applySweepSnapshot(snapshot(1));
        QSignalSpy changes(&panel, &RemoteSweepPanel::changeRequested);
        // Not asked for: changes nothing.
        SweepSnapshot stray = snapshot(9);
        stray.settings.startHz = 7e9;
        // No request is open here, so even a positive answer with a higher revision must leave the
        // settings at 1e9.
        panel.onRequestResolved(true, &stray, QString());
        QCOMPARE(panel.effectiveSettings().startHz, 1e9);

        panel.commitNumericValue(RemoteSweepPanel::FrequencyStart, 3e9);
        // For an error other than a conflict the edit is given up, and value and label fall back
        // to the last snapshot.
        panel.onRequestResolved(false, nullptr, QStringLiteral("INVALID_ARG"));
        QCOMPARE(panel.effectiveSettings().startHz, 1e9);
        QCOMPARE(panel.findChild<LabelButton *>(QStringLiteral("btnStartFreq"))->labelText(), QStringLiteral("1 GHz"));
        QVERIFY(!panel.isRequestInFlight());
        // NaN must be refused before a request is made. As the line above proves that nothing is
        // in flight, an unchanged count means refused and not merely held back.
        panel.commitNumericValue(RemoteSweepPanel::FrequencyStart, qQNaN());
        QCOMPARE(changes.count(), 1);
    }

    // The read-outs as the main window's sweep page shows the same values: the
    // fitting unit, one blank before it, a level step in dB.
    void readoutsInTheMainWindowsUnits()
    {
        SweepSnapshot s = snapshot(1);
        s.settings.startHz = 1.2e9;
        // A negative value checks that the unit is picked by magnitude: -500e3 reads as -500 kHz,
        // not as plain Hz.
        s.settings.stopHz = -500e3;
        s.settings.stepHz = 1;
        s.settings.dwellSeconds = 1.5;
        s.settings.startDbm = -30;
        s.settings.stopDbm = 0.25;
        s.settings.stepDb = 1;
        RemoteSweepPanel panel(true);
        panel.applySweepSnapshot(s);
        const std::pair<const char *, const char *> expected[] = {
            {"btnStartFreq", "1.2 GHz"}, {"btnStopFreq", "-500 kHz"}, {"btnStepFreq", "1 Hz"},
            {"btnStartLevel", "-30 dBm"}, {"btnStopLevel", "0.25 dBm"}, {"btnStepLevel", "1 dB"}};
        for (const auto &[name, text] : expected) {
            auto *button = panel.findChild<LabelButton *>(QLatin1String(name));
            // The pointer is tested before use, and the name as message tells which entry of the
            // loop failed.
            QVERIFY2(button, name);
            QCOMPARE(button->labelText(), QString::fromLatin1(text));
        }
        // Read through fieldText because dwell has two buttons, one for the frequency page and one
        // for the level page.
        QCOMPARE(panel.fieldText(RemoteSweepPanel::Dwell), QStringLiteral("1.5 s"));
    }

    void sameSnapshotTwiceRedrawsNothing()
    {
        RemoteSweepPanel panel(true);
        QSignalSpy display(&panel, &RemoteSweepPanel::displayStateChanged);
        panel.applySweepSnapshot(snapshot(3));
        QCOMPARE(display.count(), 1);
        // A separately built snapshot with equal content must not signal again. Clearing does,
        // because the panel then goes from having a snapshot to having none.
        panel.applySweepSnapshot(snapshot(3));
        QCOMPARE(display.count(), 1);
        panel.clearSweepSnapshot();
        QCOMPARE(display.count(), 2);
        QVERIFY(!panel.hasSnapshot());
    }

    void dwellButtonFollowsThePlan_data()
    {
        QTest::addColumn<int>("plan");
        QTest::addColumn<bool>("frequencyPage");
        QTest::addColumn<bool>("levelPage");
        QTest::newRow("fscan") << int(MinibarHelperProtocol::FScan) << true << false;
        QTest::newRow("lscan") << int(MinibarHelperProtocol::LScan) << false << true;
        QTest::newRow("mscan") << int(MinibarHelperProtocol::MScan) << false << false;
    }

    // Both value pages have a dwell button of their own. Marking the dwell field as being edited
    // must check the one belonging to the current plan, and neither for MScan.
    void dwellButtonFollowsThePlan()
    {
        QFETCH(int, plan);
        QFETCH(bool, frequencyPage);
        QFETCH(bool, levelPage);
        RemoteSweepPanel panel(true);
        panel.applySweepSnapshot(snapshot(1, plan));
        panel.setNumericEditActive(RemoteSweepPanel::Dwell, true);
        QCOMPARE(panel.findChild<LabelButton *>(QStringLiteral("btnDwellTime_Analog"))->isChecked(),
                 frequencyPage);
        QCOMPARE(panel.findChild<LabelButton *>(QStringLiteral("btnDwellTime_Analog_Level"))->isChecked(),
                 levelPage);
        // Guards against the mark spreading to another field's button.
        QVERIFY(!panel.findChild<LabelButton *>(QStringLiteral("btnStartFreq"))->isChecked());
    }
};

// The generated main creates the application object that widgets need before they can be
// constructed.
QTEST_MAIN(TestRemoteSweepPanel)
#include "tst_remotesweeppanel.moc"
