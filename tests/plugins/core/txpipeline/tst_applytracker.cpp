#include "fakedevice.h"

#include <core/businesses/ibusiness.h>
#include <core/txpipeline/applytracker.h>
#include <core/txpipeline/txapplytypes.h>

#include <QTest>
#include <QThread>

#include <QSet>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace Core;

namespace {

using Step = ApplyTracker::Step;
using State = ApplyTracker::State;

const char *stepName(Step step)
{
    switch (step) {
    case Step::Ignore: return "ignore";
    case Step::Record: return "record";
    case Step::HandWhenAnswering: return "owe";
    case Step::RetryLater: return "retry";
    case Step::TellRefusal: return "tell";
    case Step::KeepRefused: return "keep";
    case Step::Lost: return "lost";
    }
    return "?";
}

// Runs the call on a thread of its own, as a business's worker reports.
void onWorker(const std::function<void()> &call)
{
    QThread *thread = QThread::create(call);
    thread->start();
    QVERIFY(thread->wait(60000));
    delete thread;
}

// Hands requests as the session does and takes stamps as a worker does.
class HandedBusiness : public IBusiness
{
public:
    QString name() const override { return QStringLiteral("Handed"); }
    // Called while the session is handing the request over: a worker that takes its
    // stamp now must name what it reads.
    void setBridgedApplyRequest(const TxApplyRequest &) override
    {
        onWorker([this] { stamp = beginDeviceConfiguration(&read); });
    }
    DeviceConfigurationStamp take(TxApplyRequest *request) const { return beginDeviceConfiguration(request); }
    DeviceConfigurationStamp stamp;
    TxApplyRequest read;
};

} // namespace

class TstApplyTracker : public QObject
{
    Q_OBJECT

private slots:
    // Events: act (the user acts: the requests after it serve a new act), hand (a request
    // goes out for the current act), done, noanswer, refused, lost (the newest request's
    // end), old:<status> (the end of the request before the newest), owe (a refusal's
    // delay is over), adopt (the newest request serves the current act), reset. Each end
    // gives the step the caller takes.
    void endsOfTheNewestRequestDecide_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("state");
        const auto row = [](const char *name, const QStringList &events, const QStringList &steps, State state) {
            QTest::newRow(name) << events << steps << int(state);
        };
        row("done is recorded", {"hand", "done"}, {"record"}, State::Idle);
        row("no answer is owed however often", {"hand", "noanswer", "hand", "noanswer", "hand", "noanswer", "hand", "done"},
            {"owe", "owe", "owe", "record"}, State::Idle);
        row("refused once, then taken", {"hand", "refused", "owe", "hand", "done"}, {"retry", "record"}, State::Idle);
        row("refused twice is told once per act", {"hand", "refused", "hand", "refused", "hand", "refused"},
            {"retry", "tell", "keep"}, State::Refused);
        row("a new act is told again", {"hand", "refused", "hand", "refused", "act", "hand", "refused", "hand", "refused"},
            {"retry", "tell", "retry", "tell"}, State::Refused);
        row("the act's requests share its one retry", {"hand", "refused", "hand", "hand", "refused"}, {"retry", "tell"},
            State::Refused);
        row("a hang between two refusals still allows one retry", {"hand", "refused", "hand", "noanswer", "hand", "refused"},
            {"retry", "owe", "tell"}, State::Refused);
        row("a new act starts its tries anew", {"hand", "refused", "act", "hand", "refused"}, {"retry", "retry"},
            State::Retried);
        row("an adopted request serves the new act", {"hand", "refused", "hand", "refused", "act", "adopt", "refused"},
            {"retry", "tell", "retry"}, State::Retried);
        row("an older success is not the newest's", {"hand", "hand", "old:done"}, {"ignore"}, State::InFlight);
        row("an older failure is overtaken", {"hand", "hand", "old:refused", "old:noanswer", "done"},
            {"ignore", "ignore", "record"}, State::Idle);
        row("a lost link owes nothing", {"hand", "lost"}, {"lost"}, State::Idle);
        row("after a reset nothing under way counts", {"hand", "reset", "old:done"}, {"ignore"}, State::Idle);
        row("after a reset the same act is told again", {"hand", "refused", "hand", "refused", "reset", "hand", "refused",
                                                         "hand", "refused"},
            {"retry", "tell", "retry", "tell"}, State::Refused);
        row("a refusal's wait ends owed", {"hand", "refused", "owe"}, {"retry"}, State::Owed);
        row("a told refusal ends owed when due", {"hand", "refused", "hand", "refused", "owe"}, {"retry", "tell"},
            State::Owed);
    }
    void endsOfTheNewestRequestDecide()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, steps);
        QFETCH(int, state);
        const QHash<QString, ApplyStatus> statuses{{"done", ApplyStatus::Done},
                                                   {"noanswer", ApplyStatus::NoAnswer},
                                                   {"refused", ApplyStatus::Refused},
                                                   {"lost", ApplyStatus::LinkLost}};
        ApplyTracker tracker;
        quint64 act = 1;
        QStringList taken;
        for (const QString &event : events) {
            if (event == QLatin1String("act")) {
                ++act;
            } else if (event == QLatin1String("hand")) {
                tracker.hand(act);
            } else if (event == QLatin1String("adopt")) {
                tracker.adopt(act);
            } else if (event == QLatin1String("owe")) {
                tracker.owe();
            } else if (event == QLatin1String("reset")) {
                tracker.reset();
            } else {
                const bool old = event.startsWith(QLatin1String("old:"));
                const ApplyStatus status = statuses.value(old ? event.mid(4) : event);
                taken << QLatin1String(stepName(tracker.report(tracker.newest() - (old ? 1 : 0), status)));
            }
        }
        QCOMPARE(taken, steps);
        QCOMPARE(toString(tracker.state()), toString(State(state)));
    }

    // Businesses' workers report while the session hands newer requests: every number is
    // handed once, and only the newest request's end is ever taken for a record.
    void concurrentCallersKeepOneNewest()
    {
        ApplyTracker tracker;
        constexpr int kThreads = 4;
        constexpr int kHands = 2000;
        QVector<QVector<quint64>> numbers(kThreads);
        std::atomic<int> recordedOlder{0};
        std::atomic<bool> go{false};
        QVector<QThread *> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads << QThread::create([&, t] {
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (int i = 0; i < kHands; ++i) {
                    const quint64 number = tracker.hand(quint64(t + 1));
                    numbers[t] << number;
                    // An end of an older request than the one handed just now never records.
                    if (number > 1 && tracker.report(number - 1, ApplyStatus::Done) == Step::Record)
                        ++recordedOlder;
                    tracker.report(number, i % 3 ? ApplyStatus::Done : ApplyStatus::Refused);
                }
            });
            threads.last()->start();
        }
        go = true;
        for (QThread *thread : qAsConst(threads)) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        QSet<quint64> seen;
        for (const QVector<quint64> &handed : qAsConst(numbers)) {
            for (const quint64 number : handed)
                seen.insert(number);
        }
        QCOMPARE(seen.size(), kThreads * kHands);
        QCOMPARE(tracker.newest(), quint64(kThreads * kHands));
        QCOMPARE(*std::max_element(seen.begin(), seen.end()), tracker.newest());
        QCOMPARE(recordedOlder.load(), 0);
    }

    // A worker that takes its stamp while the session hands a newer request names what it
    // read: the number and the request come from one snapshot.
    void aStampNamesTheRequestItRead()
    {
        HandedBusiness business;
        for (quint64 number = 1; number <= 3; ++number) {
            TxApplyRequest request;
            request.common.center = 1e9 * double(number);
            business.handBridgedApplyRequest(number, request);
            QCOMPARE(business.stamp.request, number);
            QCOMPARE(business.read.common.center, request.common.center);
        }
        // And on the worker after the hand-off.
        DeviceConfigurationStamp stamp;
        TxApplyRequest read;
        onWorker([&] { stamp = business.take(&read); });
        QCOMPARE(stamp.request, quint64(3));
        QCOMPARE(read.common.center, 3e9);
    }

    // The driver's note of a failed call stays with the thread that made the call.
    void theStatusIsTheCallingThreadsOwn()
    {
        IDevice::noteCallFailure(IDevice::CallFailure::NoAnswer);
        ApplyStatus onWorkerStatus = ApplyStatus::Done;
        onWorker([&] {
            IDevice::noteCallFailure(IDevice::CallFailure::Refused);
            onWorkerStatus = applyStatusOnThisThread(false);
        });
        QCOMPARE(toString(onWorkerStatus), toString(ApplyStatus::Refused));
        QCOMPARE(toString(applyStatusOnThisThread(false)), toString(ApplyStatus::NoAnswer));
        // Taken: a later failure with nothing noted is no hang.
        QCOMPARE(toString(applyStatusOnThisThread(false)), toString(ApplyStatus::Refused));
        IDevice::noteCallFailure(IDevice::CallFailure::LinkLost);
        QCOMPARE(toString(applyStatusOnThisThread(false)), toString(ApplyStatus::LinkLost));
        IDevice::noteCallFailure(IDevice::CallFailure::NoAnswer);
        QCOMPARE(toString(applyStatusOnThisThread(true)), toString(ApplyStatus::Done));
        QCOMPARE(toString(applyStatusOnThisThread(false)), toString(ApplyStatus::Refused));
    }

    // The parts of the output account that change during a configuration are its
    // request's; a part another configuration left alone keeps the request that made it;
    // a new link starts with none.
    void aConfigurationNamesThePartsItChanged()
    {
        CoreTest::FakeDevice device;
        device.setOpenState(true);
        QCOMPARE(device.outputAccount().carrierRequest, quint64(0));
        IDevice::Profile cw;
        cw.mode = Utils::Id("Kestrava.Device.Mode.ContinuesWave");
        {
            const IDevice::ConfigurationScope scope(&device, 7);
            QVERIFY(device.configuration(cw, nullptr, nullptr));
        }
        QCOMPARE(device.outputAccount().carrierRequest, quint64(7));
        QCOMPARE(device.outputAccount().basebandRequest, quint64(0)); // the open's plain baseband, unchanged
        cw.level = -12.5;
        {
            const IDevice::ConfigurationScope scope(&device, 8);
            QVERIFY(device.configuration(cw, nullptr, nullptr));
        }
        QCOMPARE(device.outputAccount().carrierRequest, quint64(8));
        QCOMPARE(device.outputAccount().basebandRequest, quint64(0));
        // Refused before anything was taken: nothing is the refused request's.
        device.setFailure(QStringLiteral("configuration"), QStringLiteral("refused"), CoreTest::FakeDevice::RefusedStatus);
        cw.level = -3;
        {
            const IDevice::ConfigurationScope scope(&device, 9);
            QVERIFY(!device.configuration(cw, nullptr, nullptr));
        }
        QCOMPARE(device.outputAccount().carrierRequest, quint64(8));
        device.setOpenState(false);
        QVERIFY(!device.outputAccount().linked);
        QCOMPARE(device.outputAccount().carrierRequest, quint64(0));
    }
};

QTEST_GUILESS_MAIN(TstApplyTracker)
#include "tst_applytracker.moc"
