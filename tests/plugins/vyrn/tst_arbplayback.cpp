#include "emulatedplayback.h"
#include "fakeentryhost.h"

#include <vyrn/arb/arbmodulationonly.h>
#include <vyrn/arb/arbpanel.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <core/businesses/businessmanager.h>
#include <wavfixtures/wavfixtures.h>

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using CoreTest::userSets;

namespace {

// The Playback business on the start-up services, selected in an entry host, with an
// emulated instrument open.
struct PlaybackRig
{
    PlaybackRig()
    {
        const auto added = QObject::connect(PropertySystem::PropertyManager::instance(),
                                            &PropertySystem::PropertyManager::propertyAdded,
                                            [this](PropertySystem::IProperty *p) { names.append(p->name()); });
        Vyrn::Properties::registerMultitoneStreamingArb();
        QObject::disconnect(added);
        business = std::make_unique<Arb::ArbModulationOnly>();
        Core::BusinessManager::registerBusiness(business.get());
        Core::BusinessManager::attachBusinessEntryHost(&host);
        host.selected = business.get();
        core.services()->start();
    }
    ~PlaybackRig()
    {
        Core::BusinessManager::detachBusinessEntryHost(&host);
        Core::BusinessManager::unregisterBusiness(business.get());
        business.reset();
        for (const QString &name : qAsConst(names))
            delete PropertySystem::PropertyManager::instance()->getProperty(name).data();
    }

    bool open() { return emulated.open(business.get()); }
    bool playSelected() { return emulated.playSelected(business.get()); }
    ArbPanel *panel() const { return static_cast<ArbPanel *>(business->controlPanel()); }

    EmulatedPlayback emulated;
    CoreTest::CoreServicesFixture core;
    CoreTest::FakeEntryHost host;
    QStringList names;
    std::unique_ptr<Arb::ArbModulationOnly> business;
};

} // namespace

// A WAV file chosen in the Playback mode reaches the instrument's memory (the
// emulator) through the TX session and the device I/O thread, scaled as asked.
class tst_ArbPlayback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void scaledFilePlaysBitForBit()
    {
        PlaybackRig rig;
        QVERIFY(rig.open());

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
        QCOMPARE(rig.business->generator()->fileName(), file);
        userSets("Arb_SampleOffset", 100);
        QTRY_COMPARE(rig.business->generator()->status(), 1);
        QVector<qint16> expected = words.mid(200);
        for (qint16 &word : expected)
            word = qint16(word * 0.5);

        QVERIFY(rig.playSelected());
        // The period is the whole file; the samples before the offset leave silence at its end.
        QTRY_VERIFY_WITH_TIMEOUT(rig.emulated.holds(expected + QVector<qint16>(200, 0)), 10000);
        QCOMPARE(rig.emulated.session->appliedRequest().provider.sampleRate, 1e7);
        QVERIFY(!rig.business->generator()->playbackPayload().hasStorage()); // released after the download
    }

    // A rate that cannot be played, forced past the keypad onto a page that plays: the
    // page goes Off with one message, and the instrument is not stopped and cleared for it.
    void unplayableRateSwitchesThePageOff()
    {
        PlaybackRig rig;
        QVERIFY(rig.open());
        QObject::connect(rig.business.get(), &Core::IBusiness::providerExecutionContextChanged, rig.emulated.session,
                         &Core::Internal::TxSessionService::followChange);
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k) << qint16(-k);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("played.wav"));
        QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(10000000, words)));
        PropertySystem::PropertyManager::instance()->getProperty(QStringLiteral("Arb_FileName"))->setValue(file);
        QTRY_COMPARE(rig.business->generator()->status(), 1);
        rig.panel()->setBtnEnabledChecked(true);
        QVERIFY(rig.panel()->isBtnEnabledChecked());
        QVERIFY(rig.playSelected());
        QTRY_VERIFY_WITH_TIMEOUT(rig.emulated.holds(words), 10000);

        QSignalSpy messages(rig.business.get(), &Core::IBusiness::errorOccored);
        rig.emulated.instrument.emu.core.clearLog();
        userSets("Arb_SampleRate", 0);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.panel()->isBtnEnabledChecked(), 10000);
        QCOMPARE(messages.count(), 1);
        const QString message = messages.first().first().toString();
        QVERIFY2(message.contains(QStringLiteral("ARB sample rate is unsupported")), qPrintable(message));
        QVERIFY(rig.emulated.holds(words));
        QVERIFY(Records(rig.emulated.instrument.emu.core, kClearWaveformCommand).empty());
    }

    void unreadableFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("readerText");
        QTest::addColumn<bool>("previous");
        for (const WavFixtures::MalformedFile &bad : WavFixtures::malformedLayoutWavs()) {
            QTest::newRow(qPrintable(bad.fault)) << bad.bytes << bad.readerText << false;
            QTest::newRow(qPrintable(bad.fault + QStringLiteral(", a file loaded before")))
                    << bad.bytes << bad.readerText << true;
        }
    }

    // Each file is a valid plain WAV file besides its layout chunk; played as one it
    // would send its raw data chunk. Refused, it leaves the file loaded before in place,
    // and that one plays; with none before, nothing plays.
    void unreadableFileIsRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, readerText);
        QFETCH(bool, previous);
        PlaybackRig rig;
        QVERIFY(rig.open());
        QTemporaryDir dir;
        const QString bad = dir.filePath(QStringLiteral("bad.wav"));
        QVERIFY(WavFixtures::writeFile(bad, file));
        const QString good = dir.filePath(QStringLiteral("good.wav"));
        QVector<qint16> words;
        for (int k = 0; k < 20000; ++k)
            words << qint16(k * 7919 - 32768) << qint16(32767 - k * 104729);
        QVERIFY(WavFixtures::writeFile(good, WavFixtures::plainIqWav(10000000, words)));

        QStringList messages;
        Controls::MessageDialog::setAnswerer([&messages](const Controls::MessageDialog &dialog) {
            messages << dialog.text();
            return QMessageBox::Close;
        });
        QString chosen = good;
        Controls::setFileDialogAnswerer([&chosen](const Controls::FileDialogRequest &) { return chosen; });
        if (previous) {
            rig.panel()->loadFile();
            QTRY_COMPARE(rig.business->generator()->status(), 1);
        }
        chosen = bad;
        rig.panel()->loadFile();
        Controls::setFileDialogAnswerer({});
        QTRY_COMPARE(messages.size(), 1);
        Controls::MessageDialog::setAnswerer({});
        QVERIFY2(messages.first().startsWith(QStringLiteral("bad.wav cannot be played: ")), qPrintable(messages.first()));
        QVERIFY2(messages.first().contains(readerText), qPrintable(messages.first()));
        QCOMPARE(rig.business->generator()->fileName(), previous ? good : QString());
        QCOMPARE(rig.panel()->enabledSwitch()->isEnabled(), previous);

        if (previous) {
            QVERIFY(rig.playSelected());
            QTRY_VERIFY_WITH_TIMEOUT(rig.emulated.holds(words), 10000);
        } else {
            // Nothing to play reaches the instrument, and the window reads no playback.
            rig.emulated.instrument.emu.core.clearLog();
            rig.emulated.session->setSelectedBusiness(rig.business.get());
            CoreTest::userSets("RF", 1);
            CoreTest::userSets("Mod", 1);
            QTRY_VERIFY_WITH_TIMEOUT(rig.business->isActive(), 10000);
            QVERIFY(rig.emulated.session->appliedPipeline() != Core::TxPipelineKind::FixedPlayback);
            QCOMPARE(rig.emulated.instrument.emu.core.waveformSlots(), size_t(0));
        }
    }
};

QTEST_MAIN(tst_ArbPlayback)
#include "tst_arbplayback.moc"
