/*
 * Drives the MScan table service through its three stages: a draft edited by column or as a whole,
 * a submitted snapshot cut from the draft's selected range and checked against the current device,
 * and an applied snapshot recorded from a carrier plan. Tests that need device ranges call
 * openDevice first, which makes a fake device the current one. Draft changes and submissions are
 * counted by separate revisions, and the tests follow both, together with which signals are
 * emitted and in what order. Refusals are checked by error, message and, where one cell is to
 * blame, its row and column.
 */
#include "fakedevice.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/mscantableservice.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace Core;
using Core::Internal::MScanTableService;
using CoreTest::FakeDevice;

// Qt Test stores table cells by meta type, so both structs have to be declared at global scope
// before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Core::MScanDraftSnapshot)
Q_DECLARE_METATYPE(Core::TxCarrierCapabilities)

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Builds a draft whose cells all lie inside the ranges of carrier(), so a test that wants a
// refusal has to spoil something itself.
MScanDraftSnapshot rows(int count)
{
    MScanDraftSnapshot d;
    for (int i = 0; i < count; ++i) {
        d.frequencies.append(1e9 + i * 1e3);
        d.levels.append(-10);
        d.dwellTimes.append(0.01);
    }
    // Both ends of the range are inclusive: five rows select 0..4. Without rows the range is 0..0,
    // as 0..1 would be refused.
    d.rangeStop = count > 0 ? count - 1 : 0;
    return d;
}

} // namespace

// Signals in the order they were emitted, with their argument.
class SignalLog : public QObject
{
public:
    // The log is the context object of its connections, so they end with it and a log local to a
    // test is not written to after it is gone.
    explicit SignalLog(MScanTableService *s)
    {
        connect(s, &MScanTableService::draftChanged, this, [this](qulonglong r) { names << QStringLiteral("draft %1").arg(r); });
        connect(s, &MScanTableService::submittedChanged, this,
                [this](qulonglong r) { names << QStringLiteral("submitted %1").arg(r); });
        connect(s, &MScanTableService::compatibilityStateChanged, this, [this] { names << QStringLiteral("compat"); });
        connect(s, &MScanTableService::appliedChanged, this, [this] { names << QStringLiteral("applied"); });
    }
    QStringList names;
};

class TstMScanTableService : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of the service and therefore destroyed after it; cleanup() keeps the same
    // order. It stays null in tests that never call openDevice.
    std::unique_ptr<DeviceManager> m_manager;
    std::unique_ptr<MScanTableService> m_service;

    // An open current device with these carrier capabilities.
    void openDevice(const TxCarrierCapabilities &carrier)
    {
        m_manager = std::make_unique<DeviceManager>();
        // The tests expect 7 back as the device uid of a submission.
        auto *device = new FakeDevice(7);
        device->setPlayableCapabilities();
        // Only the carrier part is replaced; the rest of the playable capabilities stays as the
        // fake device set it.
        DeviceCapabilities caps = device->capabilities();
        caps.carrier = carrier;
        device->setCapabilities(caps);
        QVERIFY(CoreTest::makeCurrentDevice(device));
        DeviceManager::stopStatusUpdates();
    }

    // Ranges that hold the rows() values with room on both sides. maxListPoints keeps its default,
    // under which a selection of 32767 points is still accepted.
    static TxCarrierCapabilities carrier()
    {
        TxCarrierCapabilities c;
        c.available = true;
        c.frequencyMin = 1e6;
        c.frequencyMax = 6e9;
        c.levelMin = -120;
        c.levelMax = 20;
        c.dwellMin = 1e-3;
        c.dwellMax = 10;
        return c;
    }

    // A carrier plan built by hand, with no submission behind it. recordApplied accepts it even
    // without a device, as long as it has between 1 and 32767 points; the refusal rows below each
    // start from it and spoil one aspect.
    static TxCarrierPlanContext listContext(int points)
    {
        TxCarrierPlanContext ctx;
        ctx.kind = CarrierPlanKind::MScan;
        ctx.points = QVector<TxMScanPoint>(points, TxMScanPoint{1e9, -10, 0.01});
        ctx.submissionRevision = 4;
        ctx.draftRevision = 9;
        return ctx;
    }

private slots:
    // Runs before each test and also before each data row, so every row meets an empty draft at
    // revision 0.
    void init() { m_service = std::make_unique<MScanTableService>(); }

    void cleanup()
    {
        m_service.reset();
        m_manager.reset();
    }

    void instanceFollowsTheLastService()
    {
        QCOMPARE(MScanTableService::instance(), m_service.get());
        // Destroying the service withdraws the static pointer as well, so callers of instance()
        // have to expect null.
        m_service.reset();
        QCOMPARE(MScanTableService::instance(), nullptr);
    }

    void columnChecks_data()
    {
        // 0, 1 and 2 choose frequencies, levels and dwell times, and are also the column number
        // that a refusal reports.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("row"); // the cell a value's refusal names
        // Accepted although carrier() starts at -120: a level only has to be finite here, and the
        // device's range is not applied until submission.
        QTest::newRow("negative level") << 1 << QVector<double>{-150} << 0 << QString() << -1;
        QTest::newRow("zero frequency") << 0 << QVector<double>{1e9, 0} << 2
                                        << QStringLiteral("MScan frequencies must be positive") << 1;
        QTest::newRow("zero dwell") << 2 << QVector<double>{0.1, 0.2, 0} << 2
                                    << QStringLiteral("MScan dwell values must be positive") << 2;
        QTest::newRow("nan level") << 1 << QVector<double>{NaN} << 2 << QStringLiteral("MScan columns require finite values")
                                   << 0;
        QTest::newRow("infinite frequency") << 0 << QVector<double>{INFINITY} << 2
                                            << QStringLiteral("MScan columns require finite values") << 0;
        QTest::newRow("empty") << 0 << QVector<double>() << 5 << QStringLiteral("MScan columns must not be empty") << -1;
        // One value past the limit. The refusal concerns the column as a whole, so it names no
        // row.
        QTest::newRow("too many") << 2 << QVector<double>(100001, 1.0) << 3
                                  << QStringLiteral("MScan Draft supports at most 100000 points") << -1;
    }

    void columnChecks()
    {
        QFETCH(int, kind);
        QFETCH(QVector<double>, values);
        QFETCH(int, error);
        QSignalSpy changed(m_service.get(), &MScanTableService::draftChanged);
        const MScanResult r = kind == 0   ? m_service->replaceFrequencies(values)
                              : kind == 1 ? m_service->replaceLevels(values)
                                          : m_service->replaceDwellTimes(values);
        QCOMPARE(int(r.error), error);
        QTEST(r.message, "message");
        QTEST(r.row, "row");
        // A refusal caused by one cell names its row and column, one about the whole column leaves
        // both at -1. Frequencies {1e9, 0} give row 1 and column 0; an empty column gives -1 and
        // -1.
        QCOMPARE(r.column, r.row >= 0 ? kind : -1);
        QCOMPARE(bool(r), error == 0);
        QCOMPARE(changed.count(), error == 0 ? 1 : 0);
        // The same column again changes nothing.
        if (error == 0) {
            // The only row with error 0 is a level row, so replaceLevels repeats the very call
            // made above. An accepted row of another kind would need its own setter here.
            QVERIFY(m_service->replaceLevels(values));
            QCOMPARE(changed.count(), 1);
        }
    }

    void draftShape_data()
    {
        QTest::addColumn<MScanDraftSnapshot>("draft");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");
        MScanDraftSnapshot empty;
        QTest::newRow("empty 0..0") << empty << 0 << QString();
        MScanDraftSnapshot d = empty;
        d.rangeStop = 1;
        QTest::newRow("empty 0..1") << d << 2 << QStringLiteral("MScan range exceeds the supplied Draft");
        d = rows(5);
        d.rangeStop = 5;
        QTest::newRow("stop past rows") << d << 2 << QStringLiteral("MScan range exceeds the supplied Draft");
        d = rows(5);
        d.rangeStart = 3;
        d.rangeStop = 2;
        QTest::newRow("reversed") << d << 2 << QStringLiteral("MScan range must satisfy 0 <= start <= stop");
        d = rows(5);
        d.globalDwell = NaN;
        QTest::newRow("nan dwell") << d << 2 << QStringLiteral("Global dwell must be a finite positive value");
        d = rows(5);
        d.dwellMode = MScanDwellMode(2);
        QTest::newRow("dwell mode") << d << 5 << QStringLiteral("Unsupported MScan dwell mode");
        d = rows(5);
        d.dwellTimes[4] = -1;
        QTest::newRow("bad column") << d << 2 << QStringLiteral("MScan dwell values must be positive");
        d = rows(5);
        d.levels.resize(3); // columns may differ while edited
        QTest::newRow("unequal columns") << d << 0 << QString();
    }

    void draftShape()
    {
        QFETCH(MScanDraftSnapshot, draft);
        QFETCH(int, error);
        QSignalSpy changed(m_service.get(), &MScanTableService::draftChanged);
        draft.revision = 77; // ignored
        const MScanResult r = m_service->replaceDraft(draft);
        QCOMPARE(int(r.error), error);
        QTEST(r.message, "message");
        // The empty 0..0 draft is accepted but equals what the service already holds, so there is
        // no signal and the revision stays 0. The draft with unequal columns is new content and
        // gets revision 1, whatever revision came in with it.
        const bool stored = error == 0 && !draft.sameContent(MScanDraftSnapshot());
        QCOMPARE(changed.count(), stored ? 1 : 0);
        QCOMPARE(m_service->draft().revision, stored ? 1ull : 0ull);
    }

    void rangeAndIndexSetters()
    {
        m_service->replaceDraft(rows(10));
        // Ten rows end at index 9, so 10 is the first index that setRange and setStopIndex refuse.
        QCOMPARE(m_service->setRange(2, 10).message, QStringLiteral("MScan range exceeds the current Draft"));
        QCOMPARE(m_service->setRange(-1, 3).message, QStringLiteral("MScan range must satisfy 0 <= start <= stop"));
        QCOMPARE(m_service->setStopIndex(10).message, QStringLiteral("MScan stop index is outside the current Draft"));
        QCOMPARE(m_service->setLogicalIndex(-1).message,
                 QStringLiteral("Logical List index is outside the current Draft"));
        QVERIFY(m_service->setRange(2, 4));
        // Only the draft bounds are checked: start may pass stop, and submitting then fails.
        QVERIFY(m_service->setStartIndex(8));
        QCOMPARE(m_service->prepareSubmittedSnapshot().message, QStringLiteral("MScan Draft range is invalid"));
        QCOMPARE(int(m_service->prepareSubmittedSnapshot().error), int(MScanError::DraftNotSubmittable));

        // With no rows, setStartIndex refuses even index 0, while setRange takes 0..0 as the range
        // of an empty draft.
        MScanTableService empty;
        QCOMPARE(empty.setStartIndex(0).message, QStringLiteral("MScan start index is outside the current Draft"));
        QVERIFY(empty.setRange(0, 0));
        // A row takes 24 bytes, three doubles of 8. Free space is what remains of the 100000 rows
        // a draft can hold, so ten rows leave 99990 * 24 = 2399760 bytes.
        QCOMPARE(empty.freeSpaceBytes(), 100000ll * 24);
        QCOMPARE(m_service->freeSpaceBytes(), 99990ll * 24);
    }

    void modesAndFiles()
    {
        SignalLog log(m_service.get());
        // Mode 2 is answered with success, yet listMode() reads 0 afterwards and the log checked
        // below stays empty. Mode 3 is the one refused.
        QVERIFY(m_service->setListMode(MScanListMode(2)));
        QCOMPARE(int(m_service->listMode()), 0);
        QCOMPARE(int(m_service->setListMode(MScanListMode(3)).error), 5);
        QCOMPARE(m_service->setListMode(MScanListMode(3)).message, QStringLiteral("Unsupported List execution mode"));
        QCOMPARE(m_service->setRMode(MScanRMode(2)).message, QStringLiteral("Unsupported List runtime mode"));
        QCOMPARE(m_service->setDwellMode(MScanDwellMode(-1)).message, QStringLiteral("Unsupported MScan dwell mode"));
        QCOMPARE(m_service->setGlobalDwell(0).message, QStringLiteral("Global dwell must be a finite positive value"));
        QCOMPARE(m_service->selectFile(QStringLiteral("  ")).message, QStringLiteral("List file name must not be empty"));
        QVERIFY(log.names.isEmpty());

        QVERIFY(m_service->setRMode(MScanRMode::RMode1));
        QVERIFY(m_service->setRMode(MScanRMode::RMode1));
        // The name is trimmed before it is kept, which is also why a name of blanks counts as
        // empty above.
        QVERIFY(m_service->selectFile(QStringLiteral(" a.csv ")));
        QCOMPARE(m_service->compatibility().selectedFile, QStringLiteral("a.csv"));
        QVERIFY(m_service->deleteFile(QStringLiteral("b.csv")));
        QVERIFY(m_service->deleteFile(QStringLiteral("a.csv")));
        m_service->deleteAllFiles();
        QVERIFY(m_service->setDwellMode(MScanDwellMode::PerPoint));
        QVERIFY(m_service->setGlobalDwell(0.01)); // the default: no change
        // Six successful calls on the runtime mode and the files leave three compat entries, so
        // success alone does not mean a signal. The dwell mode belongs to the draft and raises its
        // revision instead.
        QCOMPARE(log.names, QStringList({"compat", "compat", "compat", "draft 1"}));
    }

    void submitChecksSelectionAndDevice()
    {
        openDevice(carrier());
        SignalLog log(m_service.get());
        // 40000 rows fit a draft, which holds up to 100000, but rows() selects all of them and a
        // submission takes 32767 at most.
        QVERIFY(m_service->replaceDraft(rows(40000)));
        MScanResult r = m_service->prepareSubmittedSnapshot();
        QCOMPARE(int(r.error), int(MScanError::TooManyPoints));
        QCOMPARE(r.message, QStringLiteral("MScan can submit at most 32767 selected points"));

        // Inclusive ends make this exactly 32767 points. The draft itself stays at 40000 rows;
        // only its revision goes from 1 to 2, which the submission then records as its
        // draftRevision.
        QVERIFY(m_service->setRange(0, 32766));
        QVERIFY(m_service->prepareSubmittedSnapshot());
        QVERIFY(m_service->prepareSubmittedSnapshot()); // unchanged: no new submission
        const MScanSubmittedSnapshot submitted = m_service->submitted();
        QVERIFY(submitted.valid);
        QCOMPARE(submitted.points.size(), 32767);
        QCOMPARE(submitted.submissionRevision, 1ull);
        QCOMPARE(submitted.draftRevision, 2ull);
        QCOMPARE(submitted.deviceUid, 7ull);
        QCOMPARE(submitted.capabilityRevision, DeviceManager::currentDeviceCapabilities().capabilityRevision);

        QVERIFY(m_service->setGlobalDwell(0.5));
        QVERIFY(m_service->prepareSubmittedSnapshot());
        QCOMPARE(m_service->submitted().submissionRevision, 2ull);
        // In global mode the point takes the global dwell and not the 0.01 of its dwell column.
        // The earlier submission could not tell the two apart, because the global default is 0.01
        // too.
        QCOMPARE(m_service->submitted().points.at(0).dwell, 0.5);
        // The refused submission and the repeated one have left no entry.
        QCOMPARE(log.names, QStringList({"draft 1", "draft 2", "submitted 1", "draft 3", "submitted 2"}));

        // Per-point dwell out of the device's range names the draft row.
        QVERIFY(m_service->setDwellMode(MScanDwellMode::PerPoint));
        QVector<double> dwell = m_service->draft().dwellTimes;
        dwell[12] = 20;
        QVERIFY(m_service->replaceDwellTimes(dwell));
        // The selection starts at row 10, so the bad cell is its third point, at index 2. The
        // refusal still says 12, counted from the start of the draft, so that it can be found in
        // the table. Its dwell of 20 lies above the device's maximum of 10.
        QVERIFY(m_service->setRange(10, 20));
        r = m_service->prepareSubmittedSnapshot();
        QCOMPARE(int(r.error), int(MScanError::InvalidValue));
        QCOMPARE(r.message, QStringLiteral("MScan point 12 is outside current device capabilities"));
        QCOMPARE(r.row, 12);
        QCOMPARE(r.column, int(MScanTableService::Dwell));
    }

    // Every cell outside the device's ranges is named, by row then column, as submitting
    // its row names it; nothing while the ranges are not known.
    void cellsOutsideTheDevice()
    {
        // Three cells will lie outside carrier(): 9e12 above 6e9, 99 above 20 and -121 below -120.
        // The draft takes them all the same, since they are finite and the frequency is positive.
        MScanDraftSnapshot d = rows(4);
        d.dwellMode = MScanDwellMode::PerPoint;
        d.frequencies[1] = 9e12;
        d.levels[1] = 99;
        d.levels[3] = -121;
        QVERIFY(m_service->replaceDraft(d));
        QVERIFY(m_service->cellsOutsideDevice().isEmpty()); // no device

        openDevice(carrier());
        const auto cells = [this] {
            QVector<QPair<int, int>> named;
            // A cell reported with any other error becomes row -2, which matches no expected pair.
            for (const MScanResult &r : m_service->cellsOutsideDevice())
                named.append({r.error == MScanError::InvalidValue ? r.row : -2, r.column});
            return named;
        };
        QCOMPARE(cells(), (QVector<QPair<int, int>>{{1, 0}, {1, 1}, {3, 1}}));
        // Submission stops at the first cell of that list, row 1 and column 0, and does not go on
        // to the level beside it.
        const MScanResult refused = m_service->prepareSubmittedSnapshot();
        QCOMPARE(refused.row, 1);
        QCOMPARE(refused.column, int(MScanTableService::Frequency));

        // The global dwell stands in every row.
        d.dwellMode = MScanDwellMode::Global;
        // 20 exceeds the device's maximum of 10. The frequency and levels are put back in range
        // below, so the dwell is the only thing left to report: once for each of the four rows,
        // although their own dwell cells hold 0.01.
        d.globalDwell = 20;
        d.frequencies[1] = 2e9;
        d.levels = {-10, -10, -10, -10};
        QVERIFY(m_service->replaceDraft(d));
        QCOMPARE(cells(), (QVector<QPair<int, int>>{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
    }

    // A device that keeps fewer points than the table may submit refuses the longer
    // selection at submission, in the driver's words, and nothing is submitted.
    void submitKeepsToTheDeviceListLimit()
    {
        TxCarrierCapabilities limited = carrier();
        limited.maxListPoints = 4000;
        openDevice(limited);
        QVERIFY(m_service->replaceDraft(rows(4001)));
        // 0..4000 is 4001 points, one more than this device keeps.
        QVERIFY(m_service->setRange(0, 4000));
        const MScanResult r = m_service->prepareSubmittedSnapshot();
        QCOMPARE(int(r.error), int(MScanError::TooManyPoints));
        QCOMPARE(r.message, QStringLiteral("MScan supports at most 4000 points"));
        QVERIFY(!m_service->submitted().valid);

        // The limit counts the selected points and not the rows of the draft: 1..4000 out of the
        // same 4001 rows is 4000 points and passes.
        QVERIFY(m_service->setRange(1, 4000));
        QVERIFY(m_service->prepareSubmittedSnapshot());
        QCOMPARE(m_service->submitted().points.size(), 4000);
    }

    void submitNeedsCarrierCapabilities_data()
    {
        QTest::addColumn<bool>("device");
        QTest::addColumn<TxCarrierCapabilities>("carrier");
        QTest::addColumn<QString>("message");
        // By default no carrier is available, so an open device without one gives the same message
        // as no device at all.
        TxCarrierCapabilities none;
        QTest::newRow("no device") << false << none << QStringLiteral("TX carrier capabilities are not available");
        QTest::newRow("no carrier") << true << none << QStringLiteral("TX carrier capabilities are not available");
        TxCarrierCapabilities c = carrier();
        // Here the carrier is available but its ranges cannot be used: one bound is NaN, and in
        // the next row a minimum level of 30 stands above the maximum of 20. Both give a message
        // of their own under the same error.
        c.dwellMax = NaN;
        QTest::newRow("nan dwell max") << true << c << QStringLiteral("TX carrier capability ranges are invalid");
        c = carrier();
        c.levelMin = 30;
        QTest::newRow("reversed levels") << true << c << QStringLiteral("TX carrier capability ranges are invalid");
    }

    void submitNeedsCarrierCapabilities()
    {
        QFETCH(bool, device);
        QFETCH(TxCarrierCapabilities, carrier);
        if (device)
            openDevice(carrier);
        // These rows are valid in themselves, so the refusal can only come from the capabilities.
        QVERIFY(m_service->replaceDraft(rows(3)));
        const MScanResult r = m_service->prepareSubmittedSnapshot();
        QCOMPARE(int(r.error), int(MScanError::CarrierCapabilitiesUnavailable));
        QTEST(r.message, "message");
        QVERIFY(!m_service->submitted().valid);
    }

    void fillAndRecordApplied()
    {
        TxCarrierPlanContext ctx;
        // Nothing has been submitted yet, so even a good pointer is refused. Further down a null
        // pointer is refused although a submission exists.
        QVERIFY(!m_service->fillSubmittedCarrier(&ctx));
        openDevice(carrier());
        QVERIFY(m_service->replaceDraft(rows(3)));
        QVERIFY(m_service->prepareSubmittedSnapshot());
        QVERIFY(!m_service->fillSubmittedCarrier(nullptr));
        // A leftover from another kind of plan. Filling has to clear it, as the 0.0 below shows,
        // so that a reused context carries nothing but the submitted list.
        ctx.startFrequency = 5;
        QVERIFY(m_service->fillSubmittedCarrier(&ctx));
        QCOMPARE(int(ctx.kind), int(CarrierPlanKind::MScan));
        QCOMPARE(ctx.startFrequency, 0.0);
        QCOMPARE(ctx.points, m_service->submitted().points);
        QCOMPARE(ctx.submissionRevision, 1ull);
        QCOMPARE(ctx.draftRevision, 1ull);

        QSignalSpy applied(m_service.get(), &MScanTableService::appliedChanged);
        QVERIFY(m_service->recordApplied(ctx, 7, 3));
        QVERIFY(m_service->recordApplied(ctx, 7, 3));
        QCOMPARE(applied.count(), 2); // also when nothing changed
        // The uid and capability revision are the ones the caller passes in, so they must be those
        // of the device that took the list.
        QCOMPARE(m_service->applied().capabilityRevision, 3ull);
        QVERIFY(m_service->applied().valid);
    }

    // A carrier that is not a valid submitted list leaves the applied list as it was.
    void recordAppliedRefuses_data()
    {
        QTest::addColumn<TxCarrierPlanContext>("carrier");
        // Both revisions go to 0, where listContext has 4 and 9, so nothing ties the carrier to a
        // submission or a draft.
        TxCarrierPlanContext c = listContext(2);
        c.submissionRevision = 0;
        c.draftRevision = 0;
        QTest::newRow("no token") << c;
        c = listContext(2);
        c.kind = CarrierPlanKind::FScan;
        QTest::newRow("fscan") << c;
        QTest::newRow("no points") << listContext(0);
        // One point more than a submission may have.
        QTest::newRow("too many") << listContext(32768);
        c = listContext(2);
        c.points[1].dwell = 0;
        QTest::newRow("zero dwell") << c;
        c = listContext(2);
        c.points[0].level = NaN;
        QTest::newRow("nan level") << c;
    }

    void recordAppliedRefuses()
    {
        QFETCH(TxCarrierPlanContext, carrier);
        // A good list is recorded first, with uid 5 and revision 2. The refused call passes 7 and
        // 3, so even a partial overwrite would show in the values checked at the end.
        const TxCarrierPlanContext taken = listContext(3);
        QVERIFY(m_service->recordApplied(taken, 5, 2));
        QSignalSpy applied(m_service.get(), &MScanTableService::appliedChanged);
        const MScanResult r = m_service->recordApplied(carrier, 7, 3);
        QCOMPARE(int(r.error), int(MScanError::InvalidAppliedCarrier));
        QCOMPARE(applied.count(), 0);
        const MScanAppliedSnapshot held = m_service->applied();
        QVERIFY(held.valid);
        QCOMPARE(held.points, taken.points);
        QCOMPARE(held.deviceUid, 5ull);
        QCOMPARE(held.capabilityRevision, 2ull);
    }

    // Cleared once: the list no longer applied is told, nothing else is touched.
    void clearAppliedLeavesTheRest()
    {
        openDevice(carrier());
        QVERIFY(m_service->replaceDraft(rows(3)));
        QVERIFY(m_service->prepareSubmittedSnapshot());
        QVERIFY(m_service->recordApplied(listContext(2), 7, 1));
        // Created after the set-up, so it holds only what the two clear calls emit. The second
        // call finds nothing applied and stays silent.
        SignalLog log(m_service.get());
        m_service->clearApplied();
        m_service->clearApplied();
        QCOMPARE(log.names, QStringList({"applied"}));
        QVERIFY(!m_service->applied().valid);
        QVERIFY(m_service->applied().points.isEmpty());
        QVERIFY(m_service->submitted().valid);
        QCOMPARE(m_service->draft().frequencies.size(), 3);
    }

    void resetSignalsOnlyWhatChanged()
    {
        SignalLog log(m_service.get());
        // On a fresh service there is nothing to clear, so neither call emits a signal or raises a
        // revision.
        m_service->reset();
        m_service->clearDraft();
        QVERIFY(log.names.isEmpty());

        openDevice(carrier());
        QVERIFY(m_service->replaceDraft(rows(3)));
        QVERIFY(m_service->prepareSubmittedSnapshot());
        TxCarrierPlanContext ctx;
        m_service->fillSubmittedCarrier(&ctx);
        QVERIFY(m_service->recordApplied(ctx, 7, 1));
        // Gives the reset some compatibility state to put back. The index is not part of the
        // draft, whose revision stays at 1.
        QVERIFY(m_service->setLogicalIndex(1));
        log.names.clear();
        m_service->reset();
        // Clearing the draft counts as a change, so its revision moves on from 1 to 2 instead of
        // returning to 0. The submitted signal carries 0 because no submission is left.
        QCOMPARE(log.names, QStringList({"draft 2", "submitted 0", "compat", "applied"}));
        QVERIFY(m_service->draft().frequencies.isEmpty());
        QVERIFY(!m_service->submitted().valid);
        QCOMPARE(m_service->compatibility().logicalIndex, 0);

        // The submission counter is never reset.
        QVERIFY(m_service->replaceDraft(rows(3)));
        // A carrier filled before the reset still holds submission 1, so the new submission must
        // get 2 for the two to be told apart.
        QVERIFY(m_service->prepareSubmittedSnapshot());
        QCOMPARE(m_service->submitted().submissionRevision, 2ull);
    }
};

QTEST_GUILESS_MAIN(TstMScanTableService)
#include "tst_mscantableservice.moc"
