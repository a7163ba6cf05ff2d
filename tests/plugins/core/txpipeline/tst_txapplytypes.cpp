/*
 * Checks the value types that carry a transmit request: their defaults, their equality, their
 * registration by name, and the texts that switch readings give for an output account. Most
 * equality tests start from playbackRequest(), copy it, change one thing and expect the copy to
 * differ. Payloads compare by identity while carrier points compare by value, so a test has to
 * share one payload between the requests it compares. The switch tests build accounts, read the RF
 * and MOD switches from them and compare one combined text.
 */
#include <core/txpipeline/devicefeatureids.h>
#include <core/txpipeline/switchreading.h>
#include <core/txpipeline/txapplytypes.h>

#include <QTest>

#include <cmath>

using namespace Core;

using RequestChange = std::function<void(Core::TxApplyRequest &)>;
// Lets a data row carry a lambda that edits the request, so one test body serves every field.
Q_DECLARE_METATYPE(RequestChange)

namespace {

// Builds a request with fields set away from their defaults. The payload is passed in, because its
// identity decides whether two requests built here compare equal.
TxApplyRequest playbackRequest(const PlaybackPayload &payload)
{
    TxApplyRequest r;
    r.uid = 7;
    r.capabilityRevision = 3;
    r.pipeline = TxPipelineKind::FixedPlayback;
    r.common.rfPort = FeatureIds::RfPortStandard;
    r.provider.providerKind = BasebandProviderKind::Playback;
    r.provider.sampleRate = 5e7;
    r.provider.payload = payload;
    r.provider.payloadReady = true;
    return r;
}

// Here words counts the 16-bit values, not bytes. Two calls with the same count give equal
// contents but different identities.
PlaybackPayload makePayload(int words)
{
    return PlaybackPayload::fromOwnedData(QVector<short>(words, 1), nullptr);
}

// Returns a newly built vector on each call, which lets pointsCompareByValue() show that equality
// does not depend on shared data.
QVector<TxMScanPoint> points() { return {{1e9, -10, 0.01}, {2e9, -20, 0.02}}; }

} // namespace

class TstTxApplyTypes : public QObject
{
    Q_OBJECT

private slots:
    void defaults()
    {
        // Holds only while no default is NaN, since a NaN field would make two fresh requests
        // unequal.
        QVERIFY(TxApplyRequest() == TxApplyRequest());
        const TxCommonSettings common;
        QCOMPARE(common.center, 1e9);
        QCOMPARE(common.level, -30.0);
        QCOMPARE(common.triggerCount, -1);
        QVERIFY(common.rfPort.isNull());
    }

    void payloadComparesByIdentityNotStorage()
    {
        const PlaybackPayload payload = makePayload(4);
        const TxApplyRequest a = playbackRequest(payload);
        const TxApplyRequest b = a; // shares the storage
        // Releasing through this handle also empties the copies held in a and b, yet they must
        // stay equal: the identity outlives the samples.
        payload.releaseStorage();
        QVERIFY(!b.provider.payload.hasStorage());
        QVERIFY(a == b);

        QVERIFY(a != playbackRequest(makePayload(4))); // same words, other identity
        // A view over part of the same payload counts as a different payload, even though it comes
        // from the same storage.
        QVERIFY(a != playbackRequest(payload.view(0, 2)));
    }

    void fieldDifferences_data()
    {
        using Change = RequestChange;
        QTest::addColumn<Change>("change");
        QTest::newRow("uid") << Change([](TxApplyRequest &r) { r.uid = 8; });
        QTest::newRow("revision") << Change([](TxApplyRequest &r) { r.capabilityRevision = 4; });
        QTest::newRow("pipeline") << Change([](TxApplyRequest &r) { r.pipeline = TxPipelineKind::SweepPlayback; });
        QTest::newRow("trigger source")
            << Change([](TxApplyRequest &r) { r.common.triggerSource = FeatureIds::TriggerSourceExternal; });
        // NaN differs from any number, so this edit must be noticed like an ordinary change of
        // level.
        QTest::newRow("level nan") << Change([](TxApplyRequest &r) { r.common.level = std::nan(""); });
        QTest::newRow("carrier kind") << Change([](TxApplyRequest &r) { r.carrier.kind = CarrierPlanKind::FScan; });
        QTest::newRow("points") << Change([](TxApplyRequest &r) { r.carrier.points = points(); });
        QTest::newRow("submission") << Change([](TxApplyRequest &r) { r.carrier.submissionRevision = 1; });
        QTest::newRow("provider name")
            << Change([](TxApplyRequest &r) { r.provider.providerDebugName = QStringLiteral("AM"); });
        QTest::newRow("center offset") << Change([](TxApplyRequest &r) { r.provider.centerOffset = 1e6; });
        QTest::newRow("metrics") << Change([](TxApplyRequest &r) { r.provider.powerMetrics.sampleCount = 1; });
        QTest::newRow("core executable") << Change([](TxApplyRequest &r) { r.provider.coreExecutable = true; });
        QTest::newRow("status text")
            << Change([](TxApplyRequest &r) { r.provider.statusText = QStringLiteral("Waveform is loading"); });
    }

    void fieldDifferences()
    {
        using Change = RequestChange;
        QFETCH(Change, change);
        // The payload is made once and shared by the copy below. Building a second request instead
        // would bring a new payload identity, and each row would pass whatever the lambda did.
        const TxApplyRequest base = playbackRequest(makePayload(2));
        TxApplyRequest changed = base;
        change(changed);
        QVERIFY(changed != base);
        // The control case: an unedited copy is equal, so the inequality above comes from the edit
        // alone.
        QVERIFY(base == TxApplyRequest(base));
    }

    void nanNeverEqual()
    {
        TxApplyRequest r;
        r.common.center = std::nan("");
        // Compares an object with itself, so a shortcut on equal addresses inside operator== would
        // fail here. Writing !(r == r) tests that operator and not operator!=.
        QVERIFY(!(r == r));
    }

    void pointsCompareByValue()
    {
        TxCarrierPlanContext a;
        a.kind = CarrierPlanKind::MScan;
        a.points = points();
        TxCarrierPlanContext b = a;
        b.points = points(); // a separate vector
        QVERIFY(a == b);
        // Changes one dwell from 0.01 to 0.011 while the number of points stays at two, so the
        // elements themselves must be compared.
        b.points[0].dwell = 0.011;
        QVERIFY(a != b);
    }

    void metatypesByName()
    {
        // QMetaType::type() searches by the exact registered string, namespace included. Nothing
        // in this test registers these names, so they must already be registered when it runs.
        for (const char *name : {"Core::TxApplyJob", "Core::TxApplyResult", "Core::TxCarrierPlanContext",
                                 "Core::TxRmsPowerDisplay", "Core::TxApplyRequest", "Core::IDevice::Profile",
                                 "Core::TxPipelineKind", "Core::CarrierPlanKind"})
            QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
    }

    // The switch tiles read the account, never a wish: on while the switch is on (marked
    // when nothing plays under it), off only once held off, not known where the account
    // does not know it; pending over what is held only while linked and known.
    void switchReadings_data()
    {
        QTest::addColumn<OutputAccount>("account");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("rf");
        QTest::addColumn<QString>("mod");
        using Part = OutputAccount::Part;
        // Sets linked for every account it builds; the two rows that need an unlinked account
        // start from a plain OutputAccount instead.
        const auto account = [](Part rf, Part mod, Part running, OutputAccount::Baseband baseband) {
            OutputAccount a;
            a.linked = true;
            a.rf = rf;
            a.modulation = mod;
            a.running = running;
            a.baseband = baseband;
            return a;
        };
        const OutputAccount playing = account(Part::On, Part::On, Part::On, OutputAccount::Baseband::Stream);
        const OutputAccount stopped = account(Part::On, Part::On, Part::Off, OutputAccount::Baseband::Stream);
        const OutputAccount off = account(Part::Off, Part::On, Part::Off, OutputAccount::Baseband::Stream);
        const OutputAccount unknown = account(Part::Unknown, Part::Unknown, Part::On, OutputAccount::Baseband::Stream);
        // Not linked, but the RF switch was on when the link went. That must read as unknown,
        // whereas a default account in the last row reads ON.
        OutputAccount lostOn;
        lostOn.rfAtLoss = true;
        QTest::newRow("playing") << playing << false << "ON" << "ON";
        QTest::newRow("stopped under the switch") << stopped << false << "ON NO OUTPUT" << "ON NO OUTPUT";
        QTest::newRow("off") << off << false << "OFF" << "OFF";
        // The same account as the row before last but one, now with a change pending: PENDING
        // replaces the ON text and its NO OUTPUT mark.
        QTest::newRow("not answered") << stopped << true << "PENDING" << "PENDING";
        // Pending is set here too, but an account that does not know the switch wins over it.
        QTest::newRow("not known") << unknown << true << "UNKNOWN" << "UNKNOWN";
        QTest::newRow("lost while on") << lostOn << false << "UNKNOWN" << "UNKNOWN";
        QTest::newRow("nothing linked") << OutputAccount() << true << "ON" << "ON"; // the window's switch
    }
    void switchReadings()
    {
        QFETCH(OutputAccount, account);
        QFETCH(bool, pending);
        QFETCH(QString, rf);
        QFETCH(QString, mod);
        // Folds the reading into one string so that a row needs one expected text per switch.
        const auto shown = [](const SwitchReading &r) {
            // Checked exactly where it reads the switch on or not known.
            const bool on = r.text() == QLatin1String("ON") || r.text() == QLatin1String("UNKNOWN") || r.heldOn;
            // A checked state that disagrees with the text becomes "?", which matches no row and
            // so fails the comparison. trimmed() drops the space left when there is no mark: "ON"
            // plus an empty mark gives "ON", with the mark it gives "ON NO OUTPUT".
            return on == r.shownOn() ? (r.text() + QLatin1Char(' ') + r.markText()).trimmed() : QStringLiteral("?");
        };
        // The two literal arguments are the same for every row, so differing results come from the
        // account and the pending flag alone.
        QCOMPARE(shown(readRfSwitch(account, false, pending, true)), rf);
        QCOMPARE(shown(readModSwitch(account, false, pending, true)), mod);
    }
};

QTEST_GUILESS_MAIN(TstTxApplyTypes)
#include "tst_txapplytypes.moc"
