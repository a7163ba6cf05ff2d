#include "hungapplication.h"

#include <QLoggingCategory>

#include <algorithm>

using namespace HungTest;

// The instrument goes away, or pauses or hangs while a stream runs: what the user sees
// and what the instrument gets.
class tst_LossesAndStreams : public QObject
{
    Q_OBJECT

private slots:
    // RF on at one instrument, then a switch to a second through the device list: the first
    // stays open and keeps transmitting. One message names it and says so, the exit question
    // counts its output, and once its link goes, that is told too.
    void anInstrumentLeftTransmittingByASwitchIsTold()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument first;
        EmulatorFixture second;
        second.core.setIdentity(132, kUid + 1, 0xCAFE);
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connectWithCwOn(first));
        const QString firstName = DeviceManager::listLabel(DeviceManager::currentDevice());
        QVERIFY(!firstName.isEmpty());
        const auto namesFirst = [&firstName](const QStringList &texts) {
            return std::count_if(texts.begin(), texts.end(),
                                 [&firstName](const QString &text) { return text.contains(firstName); });
        };
        {
            ToldBoxes told;
            QVERIFY(RunningApplication::reconnect(second.port));
            QTRY_COMPARE(namesFirst(told.texts), 1);
            QVERIFY2(told.texts.filter(firstName).first().contains(QStringLiteral("RF output on")),
                     qPrintable(told.texts.join('|')));
            // Polls of the second later, still told once.
            TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            QVERIFY(TestSupport::waitForSignals(polled, 3, TestSupport::kSetupWaitMs));
            QCOMPARE(namesFirst(told.texts), 1);
        }
        QCOMPARE(heldOutput(first.emu.core), 1); // as told: it transmits
        QCOMPARE(heldOutput(second.core), 0);

        QPointer<Controls::MessageDialog> question = RunningApplication::askExit();
        QVERIFY(question);
        QVERIFY2(question->text().contains(firstName), qPrintable(question->text()));
        question->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::No)->click();
        QTRY_VERIFY(!question);

        ToldBoxes told;
        first.emu.server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(namesFirst(told.texts), 1, 10000);
        QVERIFY2(told.texts.filter(firstName).first().contains(QStringLiteral("may still transmit")),
                 qPrintable(told.texts.join('|')));
        QVERIFY(DeviceManager::currentDeviceIsOpen()); // the second is not touched
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 3, TestSupport::kSetupWaitMs));
        QCOMPARE(namesFirst(told.texts), 1);
    }

    // A hang while streaming: the bar says so within a poll, as on every page, and shows
    // the blocks it cost; however long, it does not end the stream, which runs again once
    // the instrument answers, and the bar shows it back.
    void aHangWhileStreamingIsShownAtOnceAndToldOnce()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        const QStringList &boxes = told.texts;
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        QTemporaryDir folder;
        IBusiness *business = chooseStreaming(folder);
        QVERIFY(business);
        CoreTest::userSets("RF", 1);
        auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        enabled->trigger(true);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > 100000, 10000);
        const QString notResponding = QStringLiteral("Not responding ETH 127.0.0.1:%1").arg(instrument.emu.port);
        auto *bandwidth = MainWindow::instance()->deviceInfoWidget()->findChild<QLabel *>(QStringLiteral("bandwidth"));
        QVERIFY(bandwidth);

        instrument.emu.server.setFrozen(true);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), notResponding, 10000);
        QVERIFY2(clock.elapsed() < kPollMs + 2 * kStreamBusTimeoutMs + kSlackMs,
                 qPrintable(QString::number(clock.elapsed())));
        // Told by the stream's own sends, while it goes on.
        QVERIFY(enabled->status());
        QVERIFY(boxes.isEmpty());
        QTRY_VERIFY(bandwidth->text().contains(QStringLiteral("Underruns: ")));
        // A hang never ends the stream: frozen for many polls, well past three undelivered
        // blocks, it stays on and untold.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 10, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(underrunsOf() >= 4, 20000);
        QCOMPARE(state->text(), notResponding);
        QVERIFY(enabled->status());
        QVERIFY(boxes.isEmpty());

        const quint64 streamedBeforeThaw = instrument.emu.core.streamedSampleBytes();
        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(state->property("deviceConnectionState").toString(), QStringLiteral("connected"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > streamedBeforeThaw + kLinkHeldBytes, 30000);
        QVERIFY(enabled->status());
        QCOMPARE(boxes, QStringList());
        BusinessManager::setEntryBusinessSelected(business, false);
    }

    // A setting changed while the instrument hangs during a stream, early in the hang or
    // late (past three undelivered blocks): one rule, the stream resumes by itself with the
    // edit, untold, once the instrument answers, which then holds the edit, and the bar
    // says so. Closing then leaves its output off.
    void aStreamingEditMadeDuringAHangReachesTheInstrument_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<double>("edited");
        QTest::addColumn<bool>("late");
        for (const bool after : {false, true}) {
            const QString when = after ? QStringLiteral("late in the hang") : QStringLiteral("early in the hang");
            QTest::newRow(qPrintable(QStringLiteral("frequency, %1").arg(when))) << QStringLiteral("Center") << 1.3e9
                                                                                 << after;
            QTest::newRow(qPrintable(QStringLiteral("level, %1").arg(when))) << QStringLiteral("Level") << -30.0 << after;
        }
    }
    void aStreamingEditMadeDuringAHangReachesTheInstrument()
    {
        QFETCH(QString, setting);
        QFETCH(double, edited);
        QFETCH(bool, late);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        const QStringList &boxes = told.texts;
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QLabel *state = app.stateLabel();
        QTRY_COMPARE(state->property("deviceConnectionState").toString(), QStringLiteral("connected"));
        CoreTest::userSets("Center", 1.5e9);
        CoreTest::userSets("Level", 0.0);
        const auto held = [&] {
            const QPair<double, double> carrier = instrument.lastCarrier();
            return setting == QLatin1String("Center") ? carrier.first : carrier.second;
        };
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        QVERIFY(held() != edited);

        instrument.emu.server.setFrozen(true);
        QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        if (late)
            QTRY_VERIFY_WITH_TIMEOUT(underrunsOf() >= 4, 20000);
        QVERIFY(enabled->status());
        QSignalSpy applied(CommonDeviceProfile::instance(), &CommonDeviceProfile::deviceConfigurationDone);
        CoreTest::userSets(qPrintable(setting), edited);
        // Frozen for polls past the edit's failed applies.
        const auto failed = [&applied] {
            int count = 0;
            for (const QList<QVariant> &done : qAsConst(applied))
                count += done.at(0).toString().isEmpty() ? 0 : 1;
            return count;
        };
        QTRY_VERIFY_WITH_TIMEOUT(failed() > 0, 10000);
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(failed() == applied.size(), 10000); // none in flight succeeds later
        QVERIFY(state->text().startsWith(QStringLiteral("Not responding")));
        QVERIFY(held() != edited);

        const quint64 streamedBeforeThaw = instrument.emu.core.streamedSampleBytes();
        instrument.emu.server.setFrozen(false);
        QTRY_COMPARE_WITH_TIMEOUT(held(), edited, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(state->property("deviceConnectionState").toString(), QStringLiteral("connected"),
                                  10000);
        QVERIFY(!state->text().startsWith(QStringLiteral("Not responding")));
        QVERIFY(enabled->status());
        QCOMPARE(boxes, QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > streamedBeforeThaw + kLinkHeldBytes, 30000);
        QVERIFY(enabled->status());
        QCOMPARE(held(), edited);
        QCOMPARE(lastOutput(instrument.emu.core), qMakePair(1, 1));
        QCOMPARE(boxes, QStringList());

        app.close();
        QCOMPARE(lastOutput(instrument.emu.core), qMakePair(0, 0));
    }

    // The instrument goes away and is back 0.3, 1 or 3 s later, at either end of the poll's
    // interval, answering until then or with a reply cut short just before (the link out of
    // step, as when an instrument stops mid-reply), with RF on or streaming. However soon it
    // is back: the bar shows the loss, an edit made meanwhile turns nothing on, the user
    // connects it again and is told once that its output is off, and its output comes on
    // only at the user's own click. A stream ends saying the connection was lost.
    void aLostInstrumentIsLostHoweverSoonItIsBack_data()
    {
        QTest::addColumn<QString>("before"); // answering, frozen, or a reply cut short
        QTest::addColumn<int>("phaseMs");    // when it goes, after the poll that last read it
        QTest::addColumn<int>("backAfterMs");
        QTest::addColumn<bool>("streaming");
        const QString answering = QStringLiteral("answering");
        const QString cutShort = QStringLiteral("reply cut short");
        const QString frozen = QStringLiteral("frozen");
        const int late = kLossPollMs - 100;
        QTest::addRow("answering, 20 ms into the poll, back 300 ms later") << answering << 20 << 300 << false;
        QTest::addRow("answering, %d ms into the poll, back 1000 ms later", late) << answering << late << 1000 << false;
        QTest::addRow("answering, 20 ms into the poll, back 3000 ms later") << answering << 20 << 3000 << false;
        QTest::addRow("reply cut short, back 300 ms later") << cutShort << 0 << 300 << false;
        QTest::addRow("reply cut short, back 1000 ms later") << cutShort << 0 << 1000 << false;
        QTest::addRow("frozen, back 300 ms later") << frozen << 0 << 300 << false;
        QTest::addRow("streaming, back 1000 ms later") << answering << 20 << 1000 << true;
        QTest::addRow("streaming, frozen, back 300 ms later") << frozen << 0 << 300 << true;
    }
    void aLostInstrumentIsLostHoweverSoonItIsBack()
    {
        QFETCH(QString, before);
        QFETCH(int, phaseMs);
        QFETCH(int, backAfterMs);
        QFETCH(bool, streaming);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &emulated = instrument.emu.core;
        const quint16 port = instrument.emu.port;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connect(port));
        QLabel *state = app.stateLabel();
        IBusiness *business = nullptr;
        if (streaming) {
            QVERIFY(app.startStream(instrument));
            business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        } else {
            CoreTest::userSets("Center", 1.5e9);
            CoreTest::userSets("RF", 1);
            QTRY_VERIFY_WITH_TIMEOUT(instrument.lastCarrier().first == 1.5e9 && lastOutput(emulated).first == 1,
                                     10000);
        }
        // The stream's worker thread tells the end.
        std::unique_ptr<TestSupport::SignalRecorder<QString>> errors;
        if (business)
            errors = std::make_unique<TestSupport::SignalRecorder<QString>>(business, &IBusiness::errorOccored);

        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        if (before != QLatin1String("answering")) {
            // The next query's reply stops after its first bytes, or never comes.
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000)); // just polled
            if (before == QLatin1String("frozen"))
                instrument.emu.server.setFrozen(true);
            else
                emulated.injectFault({Fault::Split, emulator::kOpTransact, 0, 1, 600000});
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000));
            QTRY_VERIFY_WITH_TIMEOUT(state->text().startsWith(QStringLiteral("Not responding")), 10000);
        } else {
            QVERIFY(TestSupport::waitForSignals(polled, polled.count() + 1, 10000));
        }
        bool gone = false;
        QTimer going; // at the row's phase of the poll
        going.setSingleShot(true);
        connect(&going, &QTimer::timeout, this, [&instrument, &emulated, &gone] {
            instrument.emu.server.stop();
            instrument.emu.server.setFrozen(false); // it comes back answering
            emulated.clearLog();
            gone = true;
        });
        going.start(phaseMs);
        QTRY_VERIFY_WITH_TIMEOUT(gone, phaseMs + 10000);
        bool back = false;
        QTimer returning;
        returning.setSingleShot(true);
        connect(&returning, &QTimer::timeout, this,
                [&instrument, &back, port] { back = instrument.emu.server.start(port) == port; });
        returning.start(backAfterMs);
        QTRY_VERIFY_WITH_TIMEOUT(back, backAfterMs + 10000);
        // The user changes the frequency: with RF on, an instrument reached would transmit.
        CoreTest::userSets("Center", 2.5e9);

        const QString disconnected = QStringLiteral("Disconnected ETH 127.0.0.1:%1").arg(port);
        QTRY_COMPARE_WITH_TIMEOUT(state->text(), disconnected, 10000);
        QVERIFY(!DeviceManager::currentDevice());
        QCOMPARE(outputOnRecords(emulated), 0L);
        if (streaming) {
            QTRY_COMPARE(errors->count(), 1);
            QVERIFY2(errors->values().front().startsWith(
                         QStringLiteral("Streaming stopped: the connection to the device was lost.")),
                     qPrintable(errors->values().front()));
        }

        QVERIFY(RunningApplication::reconnect(port));
        Core::Internal::TxSessionService *session = Core::Internal::TxSessionService::instance();
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest() && session->appliedPipeline() == TxPipelineKind::Mute,
                                 10000);
        const QString reconnected = QStringLiteral("Instrument reconnected: settings restored, RF output is off.");
        QTRY_COMPARE(boxes.texts.count(reconnected), 1);
        QCOMPARE(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("RF"))->value().toInt(), 0);
        QCOMPARE(outputOnRecords(emulated), 0L);
        if (streaming) {
            auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
            QVERIFY(!enabled->status());
            QCOMPARE(errors->count(), 1);
        }

        // The user's own click turns it on.
        CoreTest::userSets("RF", 1);
        QTRY_VERIFY_WITH_TIMEOUT(outputOnRecords(emulated) > 0, 10000);
        if (streaming) {
            const quint64 before = emulated.streamedSampleBytes();
            RunningApplication::switchPage(business, true);
            QTRY_VERIFY_WITH_TIMEOUT(emulated.streamedSampleBytes() > before + 8000000, 20000);
            BusinessManager::setEntryBusinessSelected(business, false);
        }
        QCOMPARE(boxes.texts.count(reconnected), 1);
        CoreTest::userSets("RF", 0);
    }

    // The instrument goes away while a stream plays with RF on: the stream's end and the
    // output's warning, told a poll or so apart, are one message in one box.
    void aLossWhileStreamingIsOneMessage()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        EmulatedInstrument instrument;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument));
        QCOMPARE(openBoxes(), QStringList());

        instrument.emu.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
        const auto toldOnce = [] {
            const QStringList shown = openBoxes();
            return shown.size() == 1
                   && shown.front().contains(QStringLiteral("Streaming stopped: the connection to the device was lost."))
                   && shown.front().count(QStringLiteral("it may still transmit")) == 1;
        };
        QVERIFY2(QTest::qWaitFor(toldOnce, 10000), qPrintable(openBoxes().join(QStringLiteral(" | "))));
        for (Controls::MessageDialog *box : MainWindow::instance()->findChildren<Controls::MessageDialog *>())
            box->reject();
        BusinessManager::setEntryBusinessSelected(BusinessManager::getBusinessByName(QStringLiteral("Streaming")), false);
    }

    // A loss while streaming, the stream's own exit (its output leaving) coming before the
    // loss is handled, during it, or after the device is dropped: the switch reads Off with
    // one message, a reconnect leaves it Off, and the user's On streams again.
    void theStreamSwitchReadsOffAfterALossWhateverTheOrderOfItsExit_data()
    {
        QTest::addColumn<QString>("exit");
        for (const char *exit : {"before the loss", "racing the loss", "after the device is dropped"})
            QTest::newRow(exit) << QString::fromLatin1(exit);
    }
    void theStreamSwitchReadsOffAfterALossWhateverTheOrderOfItsExit()
    {
        QFETCH(QString, exit);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        const quint16 port = instrument.emu.port;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connect(port));
        QVERIFY(app.startStream(instrument));
        IBusiness *business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        TestSupport::SignalRecorder<QString> errors(business, &IBusiness::errorOccored);
        // The stream's exit as the TX session makes it, its page still switched on.
        const auto leave = [business] { business->setActive(false); };
        QMetaObject::Connection racing;
        if (exit == QLatin1String("before the loss")) {
            // Another output took over: the instrument has left the stream too.
            BusinessManager::muteBusiness()->setActive(true);
            QTRY_VERIFY(!business->isActive());
            QVERIFY(enabled->status());
        } else if (exit == QLatin1String("racing the loss"))
            racing = connect(app.manager.get(), &DeviceManager::currentDeviceLost, business, leave);
        else
            connect(
                app.manager.get(), &DeviceManager::currentDeviceOpenStateChanged, business,
                [leave](bool open) {
                    if (!open)
                        leave();
                },
                Qt::QueuedConnection);
        instrument.emu.server.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
        QVERIFY(instrument.emu.server.start(port) == port);
        QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
        QTRY_COMPARE(errors.count(), 1);
        QVERIFY2(errors.values().front().startsWith(
                     QStringLiteral("Streaming stopped: the connection to the device was lost.")),
                 qPrintable(errors.values().front()));
        disconnect(racing);

        QVERIFY(RunningApplication::reconnect(port));
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 2, 20000));
        QVERIFY(!enabled->status());
        QCOMPARE(errors.count(), 1);

        CoreTest::userSets("RF", 1);
        const quint64 before = instrument.emu.core.streamedSampleBytes();
        RunningApplication::switchPage(business, true);
        QTRY_VERIFY_WITH_TIMEOUT(instrument.emu.core.streamedSampleBytes() > before + 8000000, 20000);
        QVERIFY(enabled->status());
        BusinessManager::setEntryBusinessSelected(business, false);
    }

    // The listed file gone before the stream is asked for (On with RF on), or after it
    // was (On under RF off, then RF on): one message in the page's words, the page Off, and
    // not a sample at the instrument; switched On with RF on, no stream is set up at all.
    void aStreamWhoseFileIsGoneIsToldOnce_data()
    {
        QTest::addColumn<bool>("rfFirst");
        QTest::newRow("On with RF on") << true;
        QTest::newRow("RF on after On") << false;
    }

    void aStreamWhoseFileIsGoneIsToldOnce()
    {
        QFETCH(bool, rfFirst);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        IBusiness *streaming = app.prepareStream();
        QVERIFY(streaming);
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        const QString file = app.folder.filePath(QStringLiteral("stream.wav"));
        if (!rfFirst) {
            CoreTest::userSets("RF", 0);
            RunningApplication::switchPage(streaming, true);
            QVERIFY(enabled->status());
        }
        QVERIFY(QFile::remove(file));
        if (rfFirst)
            RunningApplication::switchPage(streaming, true);
        else
            CoreTest::userSets("RF", 1);

        QTRY_COMPARE_WITH_TIMEOUT(told.texts.size(), 1, TestSupport::kSetupWaitMs);
        QVERIFY2(told.texts[0].contains(QStringLiteral("Cannot open WAV file"))
                     && told.texts[0].contains(QStringLiteral("does not exist")),
                 qPrintable(told.texts[0]));
        QTRY_VERIFY(!enabled->status());
        // Told once: nothing more comes over the next polls.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, TestSupport::kSetupWaitMs));
        QCOMPARE(told.texts.size(), 1);
        QCOMPARE(instrument.emu.core.streamedSampleBytes(), uint64_t(0));
        if (rfFirst)
            QVERIFY(instrument.emu.core.outputState().baseband != emulator::OutputState::Baseband::Stream);
        BusinessManager::setEntryBusinessSelected(streaming, false);
    }

    // The switch turned On with RF off, after an earlier stream ended with its message: a
    // loss turns it Off again with the loss's message, and a reconnect leaves it Off.
    void aStreamSwitchedOnUnderRfOffEndsWithTheLoss()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        const quint16 port = instrument.emu.port;
        RunningApplication app(kLossPollMs, kLossBusTimeoutMs);
        QVERIFY(app.connect(port));
        QVERIFY(app.startStream(instrument));
        IBusiness *business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        TestSupport::SignalRecorder<QString> errors(business, &IBusiness::errorOccored);
        const QString lost = QStringLiteral("Streaming stopped: the connection to the device was lost.");
        for (const int loss : {1, 2}) {
            instrument.emu.server.stop();
            QTRY_VERIFY_WITH_TIMEOUT(!DeviceManager::currentDevice(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
            QTRY_COMPARE(errors.count(), loss);
            QVERIFY2(errors.values().back().startsWith(lost), qPrintable(errors.values().back()));
            QVERIFY(instrument.emu.server.start(port) == port);
            QVERIFY(RunningApplication::reconnect(port));
            QVERIFY(!enabled->status());
            // The next stream asked for with RF off: nothing flows, the switch reads On.
            CoreTest::userSets("RF", 0);
            RunningApplication::switchPage(business, true);
            QVERIFY(enabled->status());
        }
        BusinessManager::setEntryBusinessSelected(business, false);
    }

    // Fifty quick losses while streaming with RF on: the instrument gone for 0.3 to 0.6 s,
    // and the user's ETH Connect within 0.2 s of its return, before the status poll (once
    // a second, as the program's) has seen the loss. A configuration that finds the link
    // gone is the loss at once: no returned instrument gets an output-on record the user
    // did not click, the switch reads Off after every reconnect (also a poll later), each
    // loss is told once, and the user's On streams again for the next one.
    void quickLossesWhileStreamingNeverLeaveTheSwitchOnAfterAReconnect()
    {
        constexpr int kLosses = 50;
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG"))
            QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes boxes;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        const quint16 port = instrument.emu.port;
        RunningApplication app(1000, kLossBusTimeoutMs);
        QVERIFY(app.connect(port));
        QVERIFY(app.startStream(instrument));
        IBusiness *business = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = business->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        TestSupport::SignalRecorder<QString> errors(business, &IBusiness::errorOccored);
        for (int loss = 1; loss <= kLosses; ++loss) {
            const int goneMs = 300 + (loss * 61) % 301;
            instrument.emu.server.stop();
            core.clearLog();
            std::atomic<bool> back{false};
            std::thread returning([&instrument, &back, port, goneMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(goneMs));
                back = instrument.emu.server.start(port) == port;
            });
            QTRY_VERIFY_WITH_TIMEOUT(back, 10000);
            returning.join();
            QVERIFY(RunningApplication::reconnect(port));
            QVERIFY2(outputOnRecords(core) == 0, qPrintable(QStringLiteral("RF on by itself after loss %1").arg(loss)));
            QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
            TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
            QVERIFY(TestSupport::waitForSignals(polled, 1, 20000));
            QVERIFY2(!enabled->status(), qPrintable(QStringLiteral("On after loss %1").arg(loss)));
            QCOMPARE(outputOnRecords(core), 0L);
            QTRY_COMPARE(errors.count(), loss);

            CoreTest::userSets("RF", 1);
            const quint64 before = core.streamedSampleBytes();
            RunningApplication::switchPage(business, true);
            QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > before, 20000);
        }
        QCOMPARE(errors.count(), kLosses);
        BusinessManager::setEntryBusinessSelected(business, false);
    }

    // Sixty quick losses in a row through the driver: each instrument goes away after an
    // answered, a frozen or a cut-short call and is back 0 to 150 ms later, before the poll
    // and an edit with RF on reach it. Each is reported lost, and no returned instrument gets
    // a connection the driver made by itself or an output-on record.
    void quickLossesInARowNeverTurnTheOutputOn()
    {
        Rig rig;
        const quint16 port = rig.emu.port;
        QVERIFY(rig.device.configureManualEthTarget("127.0.0.1", port, kLoopBusTimeoutMs));
        const auto carrier = [](double center) {
            IDevice::Profile profile;
            profile.mode = FeatureIds::ModeContinuesWave; // RF on
            profile.center = center;
            return profile;
        };
        for (int cycle = 0; cycle < 60; ++cycle) {
            QString error;
            QVERIFY2(rig.device.open(&error), qPrintable(error));
            {
                GenerousSetup setup;
                QVERIFY2(rig.device.configuration(carrier(1e9), nullptr, &error), qPrintable(error));
            }
            QCOMPARE(lastOutput(rig.emu.core).first, 1);
            const int before = cycle % 3;
            if (before == 1)
                rig.emu.core.injectFault({Fault::Split, emulator::kOpTransact, 0, 1, 600000});
            else if (before == 2)
                rig.emu.server.setFrozen(true);
            if (before != 0) {
                rig.device.updateRealTimeStatus(); // its first query times out
                DeviceRealTimeStatus status;
                rig.device.getRealTimeStatus(status);
                QVERIFY(status.connected && !status.responding);
            }
            const int accepted = rig.emu.server.connectionsAccepted();
            rig.emu.server.stop();
            rig.emu.server.setFrozen(false);
            rig.emu.core.clearLog();
            const int backAfterMs = (cycle / 3) % 4 * 50;
            std::atomic<bool> back{false};
            std::thread returning([&rig, &back, port, backAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(backAfterMs));
                back = rig.emu.server.start(port) == port;
            });
            if (backAfterMs == 0) {
                returning.join(); // back before anything reaches for it
                QVERIFY(back);
            }
            rig.device.updateRealTimeStatus();
            rig.device.configuration(carrier(2e9), nullptr, &error);
            if (returning.joinable())
                returning.join();
            QVERIFY(back);
            rig.device.updateRealTimeStatus();
            rig.device.configuration(carrier(3e9), nullptr, &error);
            DeviceRealTimeStatus status;
            rig.device.getRealTimeStatus(status);
            QVERIFY2(!status.connected && !rig.device.isOpen(), qPrintable(QStringLiteral("cycle %1").arg(cycle)));
            QCOMPARE(rig.emu.server.connectionsAccepted(), accepted);
            QCOMPARE(outputOnRecords(rig.emu.core), 0L);
            rig.device.close(nullptr);
        }
    }

    // Edits of the carrier while streaming with RF on, the instrument pausing as the first
    // edit's configuration reaches it (in some rows as the second's too, long enough to fail
    // it), and the bar's polls seeing none of it (stopped meanwhile): once it answers, the
    // window shows the last edit, the instrument holds exactly that, samples flow and
    // nothing was told. Pauses in parts of the bus time-out (500 ms here).
    void editsDuringAPauseEndWithTheWindowAndTheInstrumentAgreeing_data()
    {
        QTest::addColumn<int>("firstPauseMs");
        QTest::addColumn<int>("gapMs"); // before the second edit; negative for none
        QTest::addColumn<int>("secondPauseMs");
        QTest::addColumn<bool>("levelSecond");
        QTest::newRow("one edit, pause 0.75") << 375 << -1 << 0 << false;
        QTest::newRow("one edit, pause 1.25") << 625 << -1 << 0 << false;
        QTest::newRow("one edit, pause 1.75") << 875 << -1 << 0 << false;
        QTest::newRow("one edit, pause 2.5") << 1250 << -1 << 0 << false;
        QTest::newRow("two, 100 ms apart, first pause 0.75") << 375 << 100 << 0 << false;
        QTest::newRow("two, 300 ms apart, first pause 1.25") << 625 << 300 << 0 << false;
        QTest::newRow("two, 200 ms apart, both pause, level second") << 375 << 200 << 700 << true;
        QTest::newRow("two, 500 ms apart, both fail") << 625 << 500 << 700 << false;
    }
    void editsDuringAPauseEndWithTheWindowAndTheInstrumentAgreeing()
    {
        QFETCH(int, firstPauseMs);
        QFETCH(int, gapMs);
        QFETCH(int, secondPauseMs);
        QFETCH(bool, levelSecond);
        if (qEnvironmentVariableIsEmpty("KESTRAVA_TEST_LOG"))
            QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        CoreTest::userSets("Center", 1.5e9);
        CoreTest::userSets("Level", 0.0);
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        QTRY_COMPARE(instrument.lastCarrier(), qMakePair(1.5e9, 0.0));

        DeviceManager::stopStatusUpdates();
        double center = 1.600011e9;
        double level = 0.0;
        QElapsedTimer clock;
        clock.start();
        core.injectFault({emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, firstPauseMs});
        CoreTest::userSets("Center", center);
        if (gapMs >= 0) {
            // The user's own pace: the second edit this long after the first.
            QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= gapMs; }, 10000));
            if (secondPauseMs > 0)
                core.injectFault({emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, secondPauseMs});
            if (levelSecond) {
                level = -33.75;
                CoreTest::userSets("Level", level);
            } else {
                center = 2.100748e9;
                CoreTest::userSets("Center", center);
            }
        }
        // Past the pauses and the time-outs they cost, the bar's polls run again.
        const int pausedMs = firstPauseMs + qMax(gapMs, 0) + secondPauseMs + 2 * kStreamBusTimeoutMs;
        QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() >= pausedMs; }, 20000));
        DeviceManager::startStatusUpdates();

        QTRY_COMPARE_WITH_TIMEOUT(instrument.lastCarrier(), qMakePair(center, level), 10000);
        const quint64 streamed = core.streamedSampleBytes();
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + kLinkHeldBytes, 30000);
        QCOMPARE(instrument.lastCarrier(), qMakePair(center, level));
        QCOMPARE(CommonDeviceProfile::center(), center);
        QCOMPARE(CommonDeviceProfile::level(), level);
        QVERIFY(enabled->status());
        QVERIFY2(told.texts.isEmpty(), qPrintable(told.texts.join(" | ")));
    }

    // Pauses of the instrument during a stream's configuration are not refusals, however
    // many in a row: each configuration not answered is handed again once the instrument
    // answers, and the stream flows on with the edit, untold. A page-only edit (the
    // business's own reconfiguration) is owed the same way as a carrier edit.
    void pausesDuringAStreamConfigurationEndNothing_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("pauses");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("carrier edit, two 750 ms pauses") << "carrier" << 2 << 750;
        QTest::newRow("sample rate edit, 1 s pause") << "rate" << 1 << 1000;
        QTest::newRow("sample rate edit, two 750 ms pauses") << "rate" << 2 << 750;
    }
    void pausesDuringAStreamConfigurationEndNothing()
    {
        QFETCH(QString, edit);
        QFETCH(int, pauses);
        QFETCH(int, pauseMs);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        const auto streamRate = [&core] {
            const auto records = Records(core, kRealtimeStreamCommand);
            return records.empty() ? 0.0 : dorvik::LoadLe<double>(records.back().data() + 16);
        };

        // The edited record of the configuration, and of each one handed again after it,
        // answered past the bus time-out.
        emulator::Fault pause{emulator::Fault::Delay, emulator::kOpWriteCommand, 0, pauses, pauseMs};
        pause.record = edit == "carrier" ? kFixedCarrierCommand : kRealtimeStreamCommand;
        core.injectFault(pause);
        if (edit == "carrier") {
            CoreTest::userSets("Center", 1.7e9);
        } else {
            PropertySystem::IProperty *rate =
                    PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Streaming_SampleRate"));
            QVERIFY(rate);
            rate->setValue(2e6);
            emit rate->editingFinished();
        }
        // Every pause taken, and the configuration made after them. A carrier answered late
        // is known taken from that answer: handed again, the configuration does not send it
        // again, and the next pause stays unused.
        QTRY_VERIFY_WITH_TIMEOUT(core.faultsPending() == 0
                                     || (edit == "carrier" && core.faultsPending() < size_t(pauses)
                                         && DeviceManager::currentOutputAccount().center == 1.7e9),
                                 20000);
        if (edit == "carrier")
            QTRY_COMPARE_WITH_TIMEOUT(instrument.lastCarrier().first, 1.7e9, 20000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(streamRate(), 2e6, 20000);
        const quint64 streamed = core.streamedSampleBytes();
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + kLinkHeldBytes, 30000);
        QVERIFY(enabled->status());
        QCOMPARE(told.texts, QStringList());
    }

    // One writer: a configuration held inside the instrument (its answer late, well within the
    // bus time-out) and another started meanwhile from another path. The second waits for the
    // first to end and never undoes the newer wish: the instrument ends with what the user
    // asked last, and the window shows it.
    void aSecondConfigurationWaitsForTheOneInside_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("then");
        for (const char *then : {"stream rate edit", "stream scale edit", "RF off", "preset"})
            QTest::newRow(qPrintable(QStringLiteral("MOD off held, %1").arg(QLatin1String(then))))
                << QStringLiteral("MOD off") << QString::fromLatin1(then);
        for (const char *then : {"MOD off", "RF off", "preset"})
            QTest::newRow(qPrintable(QStringLiteral("stream rate edit held, %1").arg(QLatin1String(then))))
                << QStringLiteral("stream rate edit") << QString::fromLatin1(then);
    }
    void aSecondConfigurationWaitsForTheOneInside()
    {
        QFETCH(QString, held);
        QFETCH(QString, then);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        constexpr int kBusMs = 4000;
        constexpr int kHeldMs = 1500;
        RunningApplication app(kPollMs, kBusMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument));
        const auto act = [](const QString &what) {
            PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
            if (what == QLatin1String("MOD off")) {
                CoreTest::userSets("Mod", 0);
            } else if (what == QLatin1String("RF off")) {
                CoreTest::userSets("RF", 0);
            } else if (what == QLatin1String("preset")) {
                QVERIFY(QMetaObject::invokeMethod(MainWindow::instance(), "preset"));
            } else {
                const bool rate = what == QLatin1String("stream rate edit");
                PropertySystem::IProperty *edited = properties->getProperty(
                    rate ? QStringLiteral("Streaming_SampleRate") : QStringLiteral("Streaming_IQScale")).data();
                edited->setValue(rate ? 2e6 : 42.0);
                emit edited->editingFinished();
            }
        };

        emulator::Fault hold{emulator::Fault::Delay, emulator::kOpWriteCommand, 0, 1, kHeldMs};
        if (held == QLatin1String("MOD off")) {
            hold.record = kOutputCommand;
            hold.matchOffset = 43; // the modulation switched off
            hold.matchValue = 0;
        } else {
            hold.record = kRealtimeStreamCommand;
        }
        core.injectFault(hold);
        const uint64_t heldFrom = core.nextLogSeq();
        act(held);
        QTRY_VERIFY_WITH_TIMEOUT(core.faultsPending() == 0, 20000); // inside the instrument now
        act(then);

        // The instrument holds what the window shows (it modulates only with RF on), and a
        // switch the user turned off reads off.
        const bool rfOff = then == QLatin1String("RF off");
        const bool modOff = held == QLatin1String("MOD off") || then == QLatin1String("MOD off");
        const auto agrees = [&] {
            const emulator::OutputState output = core.outputState();
            PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
            const bool rf = properties->getProperty(QStringLiteral("RF"))->value().toBool();
            const bool mod = properties->getProperty(QStringLiteral("Mod"))->value().toBool();
            return output.rf == rf && output.modulation == (rf && mod) && !(rfOff && rf) && !(modOff && mod);
        };
        const auto state = [&] {
            const emulator::OutputState output = core.outputState();
            PropertySystem::PropertyManager *properties = PropertySystem::PropertyManager::instance();
            return QStringLiteral("instrument rf=%1 mod=%2, window RF=%3 MOD=%4; records %5")
                .arg(output.rf)
                .arg(output.modulation)
                .arg(properties->getProperty(QStringLiteral("RF"))->value().toInt())
                .arg(properties->getProperty(QStringLiteral("Mod"))->value().toInt())
                .arg(describeRecords(commandRecords(core)));
        };
        QVERIFY2(QTest::qWaitFor(agrees, 20000), qPrintable(state()));
        // Quiet for polls past the held answer: nothing configured late turns it back.
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 10, 20000));
        QVERIFY2(agrees(), qPrintable(state()));
        QCOMPARE(told.texts, QStringList());

        // The trace, in the order the instrument took the records: the held configuration's
        // last record is the one held (the output record alone) or the stream's bus trigger
        // after it; between them only that stream's start (trigger count, output on, start).
        // An off after it (RF or MOD off, a preset) wins: the held configuration ends at the
        // record held, and nothing turns the output on before the off's own record.
        std::vector<emulator::LogEntry> records;
        for (const emulator::LogEntry &entry : core.log())
            if (entry.seq >= heldFrom && entry.opcode == emulator::kOpWriteCommand && !entry.data.empty())
                records.push_back(entry);
        const auto trace = [&records] {
            QStringList ids;
            for (const emulator::LogEntry &entry : records)
                ids << QString::number(entry.data[0])
                           + (entry.data[0] == kOutputCommand && entry.data.size() > 43
                                  ? QStringLiteral("(%1%2)").arg(entry.data[42]).arg(entry.data[43])
                                  : QString());
            return ids.join(QLatin1Char(' '));
        };
        const auto isHeld = [&hold](const emulator::LogEntry &entry) {
            return entry.data[0] == hold.record
                   && (hold.matchOffset < 0
                       || (int(entry.data.size()) > hold.matchOffset && entry.data[hold.matchOffset] == hold.matchValue));
        };
        const auto heldAt = std::find_if(records.begin(), records.end(), isHeld);
        QVERIFY2(heldAt != records.end(), qPrintable(trace()));
        const auto turnsOn = [](const emulator::LogEntry &entry) {
            const uint8_t id = entry.data[0];
            return id == kStartCommand || id == kBusTriggerCommand
                   || (id == kOutputCommand && (entry.data[42] != 0 || entry.data[43] != 0));
        };
        if (hold.record != kOutputCommand && then != QLatin1String("stream scale edit")) {
            const auto offAt = std::find_if(heldAt + 1, records.end(), [](const emulator::LogEntry &entry) {
                return entry.data[0] == kOutputCommand && (entry.data[42] == 0 || entry.data[43] == 0);
            });
            QVERIFY2(offAt != records.end(), qPrintable(trace()));
            QVERIFY2(std::none_of(heldAt + 1, offAt, turnsOn), qPrintable(trace()));
            return;
        }
        const auto heldEnds = hold.record == kOutputCommand
            ? heldAt
            : std::find_if(heldAt, records.end(), [](const auto &entry) { return entry.data[0] == kBusTriggerCommand; });
        QVERIFY2(heldEnds != records.end(), qPrintable(trace()));
        for (auto entry = heldAt + 1; entry < heldEnds; ++entry) {
            const uint8_t id = entry->data[0];
            const bool startsTheStream = id == 73 || id == kStartCommand
                                         || (id == kOutputCommand && entry->data[42] == 1 && entry->data[43] == 1);
            QVERIFY2(startsTheStream, qPrintable(QStringLiteral("record %1 inside the held configuration: %2")
                                                     .arg(id)
                                                     .arg(trace())));
        }
    }

    // A new stream rate the instrument refuses, the stream it ran going on: the samples go
    // at the rate that plays, never the refused one, and the tile goes back to it.
    void aRefusedStreamRateGoesBackToTheRateThatPlays()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument)); // at 1 MHz
        QCOMPARE(core.outputState().streamRate, 1e6);

        // Only the stream record naming 2 MHz (the high bytes of its rate) is refused.
        emulator::Fault refusal{emulator::Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        refusal.record = kRealtimeStreamCommand;
        refusal.matchOffset = 16 + 6;
        refusal.matchValue = 0x3E;
        core.injectFault(refusal);
        PropertySystem::IProperty *rate =
            PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Streaming_SampleRate"));
        rate->setValue(2e6);
        emit rate->editingFinished();
        QTRY_VERIFY_WITH_TIMEOUT(refusedRecords(core, kRealtimeStreamCommand) > 0, 20000);
        // The tile shows the rate that plays from the first refusal; the retry goes for the
        // rate refused, quietly, and only its refusal is told.
        QTRY_COMPARE_WITH_TIMEOUT(rate->value().toDouble(), 1e6, 10000);
        QCOMPARE(refusedRecords(core, kRealtimeStreamCommand), 1);
        QTRY_COMPARE_WITH_TIMEOUT(told.texts.size(), 1, 20000);
        QCOMPARE(refusedRecords(core, kRealtimeStreamCommand), 2);
        // The samples streamed below fill the log and push old entries out: a third try is
        // counted in a log of its own.
        core.clearLog();
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 10, 20000));
        QCOMPARE(rate->value().toDouble(), 1e6);
        QVERIFY(core.outputState().running);
        const quint64 streamed = core.streamedSampleBytes();
        QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + kLinkHeldBytes, 30000);
        QCOMPARE(core.outputState().streamRate, 1e6);
        QCOMPARE(rate->value().toDouble(), 1e6);
        QCOMPARE(told.texts, QStringList{QStringLiteral("The instrument refused the sample rate 2 MHz; the stream goes on at 1 MHz.")});
        QCOMPARE(refusedRecords(core, kRealtimeStreamCommand), 0);
    }

    // A stream configuration the instrument refuses while it answers: the page reads On only
    // while the stream flows. Every record refused at a carrier edit, nothing changed: the
    // stream goes on at the carrier kept, and one box names the frequency refused. Only
    // its rate refused at a rate edit, after the stops: nothing runs any more, and the page
    // goes off with one message naming the setting refused.
    void aStreamConfigurationTheInstrumentRefusesIsToldOnce_data()
    {
        QTest::addColumn<bool>("everyRecord");
        QTest::newRow("every record refused, a carrier edit") << true;
        QTest::newRow("its rate refused, a rate edit") << false;
    }
    void aStreamConfigurationTheInstrumentRefusesIsToldOnce()
    {
        QFETCH(bool, everyRecord);
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        ToldBoxes told;
        EmulatedInstrument instrument;
        emulator::InstrumentCore &core = instrument.emu.core;
        RunningApplication app(kPollMs, kStreamBusTimeoutMs);
        QVERIFY(app.connect(instrument.emu.port));
        QVERIFY(app.startStream(instrument));
        IBusiness *streaming = BusinessManager::getBusinessByName(QStringLiteral("Streaming"));
        auto *enabled = streaming->controlPanel()->findChild<SwitchButton *>(QStringLiteral("enabled"));
        const double center = PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Center"))->value().toDouble();

        emulator::Fault refusal{emulator::Fault::FailStatus, emulator::kOpWriteCommand, 0, -1, 67};
        if (!everyRecord)
            refusal.record = kRealtimeStreamCommand;
        core.injectFault(refusal);
        if (everyRecord) {
            CoreTest::userSets("Center", 1.7e9);
        } else {
            PropertySystem::IProperty *rate =
                    PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Streaming_SampleRate"));
            rate->setValue(2e6);
            emit rate->editingFinished();
            // The page reads what the instrument holds from the first refusal; the retry
            // stays quiet, and only its refusal is told.
            QTRY_VERIFY_WITH_TIMEOUT(refusedRecords(core, kRealtimeStreamCommand) > 0, 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
            QCOMPARE(told.texts, QStringList());
        }
        QTRY_COMPARE_WITH_TIMEOUT(told.texts.size(), 1, 20000);
        if (everyRecord) {
            QVERIFY2(told.texts.first().startsWith(QStringLiteral("The instrument refused the frequency 1.7 GHz; it keeps ")),
                     qPrintable(told.texts.first()));
            QCOMPARE(PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Center"))->value().toDouble(),
                     center);
            QVERIFY(enabled->status());
            const quint64 streamed = core.streamedSampleBytes();
            QTRY_VERIFY_WITH_TIMEOUT(core.streamedSampleBytes() > streamed + kLinkHeldBytes, 30000);
        } else {
            QVERIFY2(told.texts.first().startsWith(
                         QStringLiteral("Streaming stopped: The instrument refused the stream's sample rate (its status ")),
                     qPrintable(told.texts.first()));
            QTRY_VERIFY_WITH_TIMEOUT(!enabled->status(), 10000);
            QTRY_VERIFY(BusinessManager::activedBusiness() != streaming); // the window left Streaming's mode
            QVERIFY(!core.outputState().running);
        }
        const QStringList first = told.texts;
        core.clearFaults();
        TestSupport::SignalCounter polled(app.manager.get(), &DeviceManager::deviceRealTimeStatusUpdated);
        QVERIFY(TestSupport::waitForSignals(polled, 5, 20000));
        QCOMPARE(told.texts, first);
        QCOMPARE(enabled->status(), everyRecord);
    }
};

QTEST_MAIN(tst_LossesAndStreams)
#include "tst_lossesandstreams.moc"
