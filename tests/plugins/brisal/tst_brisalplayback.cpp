#include "brisalfixtures.h"
#include "brisalrig.h"
#include "vyrnrig.h"

#include <core/devicemanager/devicemanager.h>
#include <core/txpipeline/txsessionservice.h>
#include <wavfixtures/wavfixtures.h>

#include <QtTest>

#include <cstring>

using namespace BrisalTest;
using Core::Internal::TxSessionService;
using CoreTest::userSets;

// A WAV file chosen in the Brisal business plays from the instrument's memory
// (the emulator), through the TX session and the device I/O thread.
class tst_BrisalPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void chosenFilePlaysBitForBit()
    {
        EmulatedInstrument instrument;
        BusinessRig rig;
        rig.core.services()->start();
        TxSessionService *session = TxSessionService::instance();
        QVERIFY(session);

        QVERIFY(openEmulated(instrument));
        QTRY_VERIFY(session->hasAppliedRequest() && session->appliedPipeline() == Core::TxPipelineKind::Mute);
        QVERIFY(rig.business->deviceCapabilities().usable());

        // Odd values in both halves, the full range included, and more than the
        // minimum download so that the file is played as it is.
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k * 7919 - 32768) << qint16(32767 - k * 104729);
        FixtureFolder folder;
        const QString file = folder.add("chosen.wav", WavFixtures::plainIqWav(10000000, words));
        QVERIFY(rig.loadFile(file));

        instrument.emu.core.clearLog();
        session->setSelectedBusiness(rig.business.get());
        userSets("Center", 1e9);
        userSets("RF", 1);
        userSets("Mod", 1);
        QTRY_VERIFY_WITH_TIMEOUT(session->hasAppliedRequest()
                                     && session->appliedPipeline() == Core::TxPipelineKind::FixedPlayback, 10000);

        QCOMPARE(instrument.emu.core.waveformSlots(), size_t(1));
        const std::vector<uint8_t> stored = instrument.emu.core.waveform(0);
        const QByteArray sent = WavFixtures::littleEndianWords(words);
        QCOMPARE(int(stored.size()), sent.size());
        QVERIFY(std::memcmp(stored.data(), sent.constData(), stored.size()) == 0);
        QCOMPARE(session->appliedRequest().provider.sampleRate, 1e7);
        QVERIFY(!rig.business->payload().hasStorage()); // released after the download
    }
};

QTEST_MAIN(tst_BrisalPlayback)
#include "tst_brisalplayback.moc"
