#include "coreservicesfixture.h"
#include "fakeentryhost.h"
#include "vyrnrig.h"

#include <vyrn/arb/arbmodulationonly.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/txsessionservice.h>
#include <wavfixtures/wavfixtures.h>

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>

using Core::Internal::TxSessionService;
using CoreTest::userSets;

// A WAV file chosen in the Playback mode reaches the instrument's memory (the
// emulator) through the TX session and the device I/O thread, scaled as asked.
class tst_ArbPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void scaledFilePlaysBitForBit()
    {
        EmulatedInstrument instrument;
        CoreTest::CoreServicesFixture core;
        CoreTest::FakeEntryHost host;
        QStringList names;
        const auto added = connect(PropertySystem::PropertyManager::instance(),
                                   &PropertySystem::PropertyManager::propertyAdded,
                                   [&names](PropertySystem::IProperty *p) { names.append(p->name()); });
        Vyrn::Properties::registerMultitoneStreamingArb();
        disconnect(added);
        auto business = std::make_unique<Arb::ArbModulationOnly>();
        Core::BusinessManager::registerBusiness(business.get());
        Core::BusinessManager::attachBusinessEntryHost(&host);
        host.selected = business.get();

        core.services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(session);
        QVERIFY(openEmulated(instrument));
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == Core::TxPipelineKind::Mute);
        QVERIFY(business->deviceCapabilities().usable());

        // Odd values, the full range included, more than the download minimum so that
        // one period is played as it is; played from sample 100 on at 50 percent.
        QVector<qint16> words;
        for (int k = 0; k < 20100; ++k)
            words << qint16(k * 7919 - 32768) << qint16(32767 - k * 104729);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("played.wav"));
        QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(10000000, words)));
        userSets("Arb_IqScale", 50);
        PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Arb_FileName"))->setValue(file);
        QCOMPARE(business->generator()->fileName(), file);
        userSets("Arb_SampleOffset", 100);
        QTRY_COMPARE(business->generator()->status(), 1);
        QVector<qint16> expected = words.mid(200);
        for (qint16 &word : expected)
            word = qint16(word * 0.5);

        instrument.emu.core.clearLog();
        session->setSelectedBusiness(business.get());
        userSets("Center", 1e9);
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest()
                                     && session->appliedPipeline() == Core::TxPipelineKind::FixedPlayback, 10000);

        QTRY_COMPARE_WITH_TIMEOUT(instrument.emu.core.waveformSlots(), size_t(1), 10000);
        const std::vector<uint8_t> stored = instrument.emu.core.waveform(0);
        // The period is the whole file; the samples before the offset leave silence at its end.
        const QByteArray sent = WavFixtures::littleEndianWords(expected + QVector<qint16>(200, 0));
        QCOMPARE(int(stored.size()), sent.size());
        QVERIFY(std::memcmp(stored.data(), sent.constData(), stored.size()) == 0);
        QCOMPARE(session->appliedRequest().provider.sampleRate, 1e7);
        QVERIFY(!business->generator()->playbackPayload().hasStorage()); // released after the download

        Core::BusinessManager::detachBusinessEntryHost(&host);
        Core::BusinessManager::unregisterBusiness(business.get());
        business.reset();
        for (const QString &name : qAsConst(names))
            delete PropertySystem::PropertyManager::instance()->getProperty(name).data();
    }
};

QTEST_MAIN(tst_ArbPlayback)
#include "tst_arbplayback.moc"
