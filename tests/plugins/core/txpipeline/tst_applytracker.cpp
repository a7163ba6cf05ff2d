#include <core/businesses/ibusiness.h>
#include <core/txpipeline/applytracker.h>
#include <core/txpipeline/txapplytypes.h>

#include <QTest>
#include <QThread>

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
    // Events: hand, again (the same request handed again), done, noanswer, refused, lost
    // (the newest request's end), old:<status> (the end of the request before the newest),
    // reset. Each end gives the step the caller takes.
    void endsOfTheNewestRequestDecide_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("fromWorker");
        const auto rows = [](const char *name, const QStringList &events, const QStringList &steps, State state) {
            for (bool worker : {false, true})
                QTest::addRow("%s%s", name, worker ? " (worker thread)" : "")
                        << events << steps << int(state) << worker;
        };
        rows("done is recorded", {"hand", "done"}, {"record"}, State::Idle);
        rows("no answer is owed however often",
             {"hand", "noanswer", "again", "noanswer", "again", "noanswer", "again", "done"},
             {"owe", "owe", "owe", "record"}, State::Idle);
        rows("refused once, then taken", {"hand", "refused", "again", "done"}, {"retry", "record"}, State::Idle);
        rows("refused twice is told once", {"hand", "refused", "again", "refused", "refused"},
             {"retry", "tell", "ignore"}, State::Refused);
        rows("a hang between two refusals still allows one retry",
             {"hand", "refused", "again", "noanswer", "again", "refused"}, {"retry", "owe", "tell"}, State::Refused);
        rows("a newer request starts its tries anew", {"hand", "refused", "hand", "refused"}, {"retry", "retry"},
             State::Retried);
        rows("an older success is not the newest's", {"hand", "hand", "old:done"}, {"ignore"}, State::InFlight);
        rows("an older failure is overtaken", {"hand", "hand", "old:refused", "old:noanswer", "done"},
             {"ignore", "ignore", "record"}, State::Idle);
        rows("a lost link owes nothing", {"hand", "lost"}, {"lost"}, State::Idle);
        rows("after a reset nothing under way counts", {"hand", "reset", "old:done"}, {"ignore"}, State::Idle);
        rows("owed, then refused and retried", {"hand", "noanswer", "again", "refused"}, {"owe", "retry"},
             State::Retried);
    }
    void endsOfTheNewestRequestDecide()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, steps);
        QFETCH(int, state);
        QFETCH(bool, fromWorker);
        const QHash<QString, ApplyStatus> statuses{{"done", ApplyStatus::Done},
                                                   {"noanswer", ApplyStatus::NoAnswer},
                                                   {"refused", ApplyStatus::Refused},
                                                   {"lost", ApplyStatus::LinkLost}};
        ApplyTracker tracker;
        QStringList taken;
        for (const QString &event : events) {
            if (event == QLatin1String("hand")) {
                tracker.hand();
            } else if (event == QLatin1String("again")) {
                tracker.handAgain();
            } else if (event == QLatin1String("reset")) {
                tracker.reset();
            } else {
                const bool old = event.startsWith(QLatin1String("old:"));
                const ApplyStatus status = statuses.value(old ? event.mid(4) : event);
                const quint64 number = tracker.newest() - (old ? 1 : 0);
                Step step = Step::Ignore;
                if (fromWorker)
                    onWorker([&] { step = tracker.report(number, status); });
                else
                    step = tracker.report(number, status);
                taken << QLatin1String(stepName(step));
            }
        }
        QCOMPARE(taken, steps);
        QCOMPARE(toString(tracker.state()), toString(State(state)));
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

    // What a failed configuration did to its carrier, from the driver's notes on this
    // thread; a note of an earlier configuration (cleared as the next one starts) is not
    // this one's.
    void theCarrierOutcomeFollowsTheDriversNotes_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("carrierRefused");
        QTest::addColumn<bool>("startedAnew");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("taken, a later setting refused") << true << false << false << "taken";
        QTest::newRow("the carrier refused") << false << true << false << "refused";
        QTest::newRow("refused before the carrier") << false << false << false << "unknown";
        QTest::newRow("taken by the configuration before") << true << false << true << "unknown";
    }
    void theCarrierOutcomeFollowsTheDriversNotes()
    {
        QFETCH(bool, taken);
        QFETCH(bool, carrierRefused);
        QFETCH(bool, startedAnew);
        QFETCH(QString, outcome);
        if (taken)
            IDevice::noteCarrierTaken();
        if (startedAnew)
            IDevice::takeCallFailure();
        IDevice::noteCallFailure(IDevice::CallFailure::Refused);
        if (carrierRefused)
            IDevice::noteRefusedSetting(IDevice::RefusedSetting::Carrier);
        CarrierOutcome carrier = CarrierOutcome::Unknown;
        QCOMPARE(toString(applyStatusOnThisThread(false, &carrier)), toString(ApplyStatus::Refused));
        QCOMPARE(QString::fromLatin1(toString(carrier)), outcome);
    }
};

QTEST_GUILESS_MAIN(TstApplyTracker)
#include "tst_applytracker.moc"
