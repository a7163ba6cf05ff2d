/*
 * Tests ArbModulationOnly together with its panel, the process-wide properties and the remote
 * editor, which all show and edit the state of one ArbDataGenerator. The properties are registered
 * once for the whole run, while init and cleanup make and remove a business around each test. A
 * fake host says which business is selected, and that decides whether a built payload is kept.
 * File and message dialogs are answered by callbacks, so a click on the load button runs through
 * without a user. Checks that depend on the generator's worker thread wait with QTRY macros.
 */
#include "coreservicesfixture.h"
#include "fakeentryhost.h"
#include "threadstate.h"

#include <vyrn/arb/arbmodulationonly.h>
#include <vyrn/arb/arbpanel.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertybindinghelper.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <controls/touchnumkeyboard.h>
#include <core/businesses/businessmanager.h>
#include <core/txpipeline/txapplytypes.h>
#include <utils/unitformat.h>
#include <wavfixtures/wavfixtures.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

using Arb::ArbDataGenerator;
using Arb::ArbModulationOnly;
using PropertySystem::IProperty;
using PropertySystem::PropertyManager;
using Words = QVector<qint16>;

namespace {

// Returns the manager's property as a plain pointer. The names used here exist only between the
// registration in initTestCase and the deletion in cleanupTestCase.
IProperty *named(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// Sample i is (100 * i, -100 * i). From i = 328 on, the value 32800 no longer fits a qint16 and
// wraps, so the longer files serve for their size and not for their content.
Words samples(int count)
{
    Words words;
    for (int i = 1; i <= count; ++i)
        words << qint16(100 * i) << qint16(-100 * i);
    return words;
}

// Describes an open device with usable limits. The revision is the same in every snapshot, so when
// a test passes a smaller byte count, the business has to notice the changed limits themselves.
Core::CurrentDeviceCapabilitySnapshot device(quint64 bytes = 131072000)
{
    Core::CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = true;
    snapshot.capabilityRevision = 3;
    snapshot.capabilities.valid = true;
    snapshot.capabilities.playback.sampleRates.ranges = {{1e3, 2e8}};
    snapshot.capabilities.playback.maxPayloadBytes = bytes;
    snapshot.capabilities.playback.alignmentBytes = 4;
    return snapshot;
}

template <typename T>
T *child(QWidget *panel, const char *name)
{
    // Finds a widget by its object name. The result is null if the panel has no such child, so
    // these names must match those the panel sets.
    return panel->findChild<T *>(QLatin1String(name));
}

} // namespace

class tst_ArbModulation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void remoteEdits_data();
    void remoteEdits();
    void executionContext();
    void propertiesFollowTheGenerator();
    void unusableDeviceKeepsTheFile();
    void panelLoadsFiles();
    void panelReactsToTheDevice();

private:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        return WavFixtures::writeFile(path, bytes) ? path : QString();
    }
    ArbDataGenerator *generator() const { return m_business->generator(); }
    // Asks the business for a context as the pipeline would. Either output may be left out; the
    // returned context is then all the caller sees, whether or not the call succeeded.
    Core::TxProviderExecutionContext context(bool *built = nullptr, QString *error = nullptr) const
    {
        Core::TxProviderExecutionContext made;
        const bool ok = m_business->buildPlaybackExecutionContext(&made, error);
        if (built)
            *built = ok;
        return made;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    // Its selected pointer is set by the tests and does not own the business.
    CoreTest::FakeEntryHost m_host;
    QStringList m_names;
    QStringList m_messages;
    QString m_chosenPath;
    // Declared last, so it is destroyed before the host, the services and the directory.
    std::unique_ptr<ArbModulationOnly> m_business;
};

void tst_ArbModulation::initTestCase()
{
    QLoggingCategory::setFilterRules("*.debug=false");
    QVERIFY(m_dir.isValid());
    m_services = std::make_unique<CoreTest::CoreServicesFixture>();
    Core::BusinessManager::attachBusinessEntryHost(&m_host);
    // Collects the names only while the registration runs. The connection is cut right after it,
    // so cleanupTestCase deletes what was added here and nothing else.
    const auto added = connect(PropertyManager::instance(), &PropertyManager::propertyAdded,
                               [this](IProperty *p) { m_names.append(p->name()); });
    Vyrn::Properties::registerMultitoneStreamingArb();
    disconnect(added);
    // Records the text and answers at once, so a test can check what the user would have been
    // told.
    Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
        m_messages.append(dialog.text());
        return QMessageBox::Close;
    });
    // Returns m_chosenPath as it stands at the time of the click; an empty path means a cancelled
    // dialog.
    Controls::setFileDialogAnswerer([this](const Controls::FileDialogRequest &) { return m_chosenPath; });
}

void tst_ArbModulation::init()
{
    m_messages.clear();
    m_business = std::make_unique<ArbModulationOnly>();
    Core::BusinessManager::registerBusiness(m_business.get());
    // Each test starts with a usable device, because without one a plain WAV file would be
    // refused.
    m_business->setDeviceCapabilities(device());
}

void tst_ArbModulation::cleanup()
{
    // The host's pointer is cleared and the business unregistered before it is destroyed, so
    // neither is left pointing at a deleted object.
    m_host.selected = nullptr;
    Core::BusinessManager::unregisterBusiness(m_business.get());
    m_business.reset();
    // The properties outlive the business, and with no file loaded some are read-only. They are
    // unlocked and the file name emptied, so that the next business does not inherit this test's
    // state.
    for (const char *name : {"Arb_FileName", "Arb_SampleOffset", "Arb_SampleToUse", "Arb_Period", "Arb_SamplesInFile"})
        named(name)->setReadOnly(false);
    named("Arb_FileName")->setValue(QString());
}

void tst_ArbModulation::cleanupTestCase()
{
    // Both callbacks use this object and are taken out before it goes away.
    Controls::MessageDialog::setAnswerer({});
    Controls::setFileDialogAnswerer({});
    Core::BusinessManager::detachBusinessEntryHost(&m_host);
    // The properties are deleted by the names collected at registration, while the services still
    // exist.
    for (const QString &name : qAsConst(m_names))
        delete named(name.toLatin1().constData());
    m_services.reset();
}

void tst_ArbModulation::remoteEdits_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value"); // of the field afterwards

    const auto edit = [](const char *key, const QJsonValue &value) {
        return QJsonObject{{"key", QLatin1String(key)}, {"value", value}};
    };
    // A number counts as a switch: 2 is stored as 1. Text is not converted, as the row with "on"
    // shows.
    QTest::newRow("auto scale as number") << "set-field" << edit("AutoScale", 2) << "" << "AutoScale" << 1.0;
    QTest::newRow("auto scale as bool") << "set-field" << edit("AutoScale", true) << "" << "AutoScale" << 1.0;
    QTest::newRow("auto scale as text") << "set-field" << edit("AutoScale", "on")
                                        << "Unknown or invalid Playback field: AutoScale" << "AutoScale" << 0.0;
    QTest::newRow("period 0") << "set-field" << edit("Period", 0) << "" << "Period" << 1.0;
    // Remote counts are corrected and not refused: -5 becomes the smallest period, 1. A stored
    // profile with a negative period is refused instead, as checked in
    // propertiesFollowTheGenerator.
    QTest::newRow("period -5") << "set-field" << edit("Period", -5) << "" << "Period" << 1.0;
    QTest::newRow("offset -5") << "set-field" << edit("SampleOffset", -5) << "" << "SampleOffset" << 0.0;
    // The fraction is dropped, so 4.9 gives 4 and not 5.
    QTest::newRow("samples to use") << "set-field" << edit("SamplesToUse", 4.9) << "" << "SamplesToUse" << 4.0;
    QTest::newRow("scale clamped") << "set-field" << edit("IQScale", 0.001) << "" << "IQScale" << 0.01;
    QTest::newRow("unknown key") << "set-field" << edit("Volume", 3) << "Unknown or invalid Playback field: Volume"
                                 << "Period" << 20.0;
    // Refused edits are checked through Period, which has to stay at 20, the length of the file.
    QTest::newRow("no value") << "set-field" << QJsonObject{{"key", "Period"}}
                              << "The Playback edit is missing its key or value." << "Period" << 20.0;
    QTest::newRow("empty key") << "set-field" << edit("", 3) << "The Playback edit is missing its key or value."
                               << "Period" << 20.0;
    QTest::newRow("other action") << "set-discrete-mode" << edit("Period", 3)
                                  << "Unsupported remote editor action: set-discrete-mode" << "Period" << 20.0;
}

void tst_ArbModulation::remoteEdits()
{
    QFETCH(QString, action);
    QFETCH(QJsonObject, payload);
    QFETCH(QString, error);
    QFETCH(QString, field);
    QFETCH(double, value);

    generator()->setFileName(write(QStringLiteral("remote.wav"), WavFixtures::plainIqWav(1000000, samples(20))));
    // Starts the offset at 3, so that the row expecting 0 proves a change and not the default.
    generator()->setSampleOffset(3);
    // An accepted edit has to clear old text, since the comparison below expects an empty string
    // then.
    QString text = QStringLiteral("stale");
    QCOMPARE(m_business->applyRemoteEditorAction(action, payload, &text), error.isEmpty());
    QCOMPARE(text, error);
    QCOMPARE(m_business->getProfile().value(field).toDouble(), value);
}

void tst_ArbModulation::executionContext()
{
    bool built = true;
    QString error;
    context(&built, &error);
    QVERIFY(!built);
    QCOMPARE(error, QStringLiteral("No file loaded"));

    // A programmed file is recognised but not played, nor swept.
    generator()->setFileName(write(QStringLiteral("programmed.wav"),
                                   WavFixtures::programmedWav(1000000, {{1, samples(4), 2}, {2, samples(2), 1}})));
    QTRY_COMPARE(generator()->status(), 1);
    // The programmed file is turned down without a reason, so the caller's text has to survive.
    // This differs from the case with no file, which sets one.
    error = QStringLiteral("untouched");
    const Core::TxProviderExecutionContext programmed = context(&built, &error);
    QVERIFY(!built);
    QVERIFY(!programmed.coreExecutable);
    QCOMPARE(error, QStringLiteral("untouched"));
    QVERIFY(!m_business->providerCapabilities().supportsSweepCarrier);
    QCOMPARE(m_business->remoteEditorKind(), QStringLiteral("playback"));

    // Not selected: the built payload is dropped again at once.
    const auto statuses = std::make_shared<std::atomic<int>>(0); // counted on the worker thread too
    connect(generator(), &ArbDataGenerator::statusChanged, this, [statuses] { ++*statuses; }, Qt::DirectConnection);
    generator()->setFileName(write(QStringLiteral("play.wav"), WavFixtures::plainIqWav(4000000, samples(20))));
    QVERIFY(m_business->providerCapabilities().supportsSweepCarrier);
    // Status 0 also holds before and during the build. Waiting for two changes first makes sure
    // the next check sees the payload dropped and not merely unfinished.
    QTRY_VERIFY(*statuses >= 2); // asked for, then built
    QTRY_COMPARE(generator()->status(), 0);
    QCOMPARE(generator()->playbackPayload().wordCount(), quint64(0));
    QVERIFY(generator()->errorText().isEmpty());

    // Selected: the first request starts the build and returns at once.
    m_host.selected = m_business.get();
    // The signal tells the pipeline to ask again, which is how a context that was not ready at
    // first gets its payload.
    QSignalSpy changes(m_business.get(), &Core::IBusiness::providerExecutionContextChanged);
    const Core::TxProviderExecutionContext first = context(&built, &error);
    // The context is valid before its payload exists: it can be executed and has its rate, but
    // payloadReady is false until the build ends.
    QVERIFY(built);
    QVERIFY(first.coreExecutable);
    QVERIFY(!first.payloadReady);
    QCOMPARE(first.sampleRate, 4e6);
    QTRY_VERIFY(changes.count() >= 1);
    QTRY_COMPARE(generator()->status(), 1);
    const Core::TxProviderExecutionContext ready = context(&built, &error);
    QVERIFY(ready.payloadReady);
    QVERIFY(ready.powerMetrics.valid);
    QCOMPARE(ready.payload, generator()->playbackPayload());

    // The pipeline released the payload after its download: it is read again.
    ready.payload.releaseStorage();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "^\\[ArbFile\\] rematerialize released Playback payload: file=\".*play.wav\" payloadId=\\d+$")));
    // The finished payload still counts as built although its storage is gone, so this request has
    // to notice that and read the file again.
    m_business->requestGenerateData();
    QTRY_VERIFY(generator()->status() == 1 && generator()->playbackPayload().hasStorage());
    // A new identity shows that the words were built anew and the released payload was not
    // revived.
    QVERIFY(generator()->playbackPayload().identity() != ready.payload.identity());
}

void tst_ArbModulation::propertiesFollowTheGenerator()
{
    IProperty *fileName = named("Arb_FileName");
    IProperty *period = named("Arb_Period");
    QVERIFY(period->isReadOnly()); // no file yet
    ArbPanel *panel = m_business->panel();

    // An IQS file: auto scale on and locked.
    const QString iqs = write(QStringLiteral("locked.wav"),
                              WavFixtures::iqsWav(2000000, 40, {samples(5), samples(3)}));
    fileName->setValue(iqs);
    QCOMPARE(generator()->fileName(), iqs);
    // Two blocks of 5 and 3 samples make 8.
    QCOMPARE(named("Arb_SamplesInFile")->value().toULongLong(), 8ull);
    QCOMPARE(named("Arb_SampleRate")->value().toDouble(), 2e6);
    QVERIFY(!period->isReadOnly());
    QVERIFY(named("Arb_AutoScale")->isReadOnly() && named("Arb_IqScale")->isReadOnly());
    QCOMPARE(named("Arb_AutoScale")->value().toInt(), 1);
    QVERIFY(panel->iqsLocked());
    auto *autoScale = child<SwitchButton>(panel, "btnAutoScale");
    // The click must not stick: the switch is still on afterwards, because the format fixes auto
    // scaling.
    autoScale->click();
    QVERIFY(autoScale->status());
    QVERIFY(!child<LabelButton>(panel, "btnIQScale")->isEnabled());
    QCOMPARE(m_business->remoteEditorState().value("autoScaleLocked").toBool(), true);

    // Edits show what the generator kept at once.
    CoreTest::userSets("Arb_Period", 5);
    CoreTest::userSets("Arb_SampleToUse", 99);
    // The period of 5 is the tighter limit here, so 99 becomes 5.
    QCOMPARE(named("Arb_SampleToUse")->value().toULongLong(), 5ull);
    CoreTest::userSets("Arb_SampleOffset", 6);
    // Moving the offset to 6 leaves 8 - 6 = 2 samples in the file, which now limits the count more
    // than the period does.
    QCOMPARE(named("Arb_SampleToUse")->value().toULongLong(), 2ull);
    // The keypads hold what the file leaves: an offset inside it, and no more
    // samples than follow the offset.
    {
        const double inFile = named("Arb_SamplesInFile")->value().toDouble();
        QScopedPointer<Controls::TouchNumKeyboard> offset(
                PropertyBindingHelper::prepareNumericKeyBoard(named("Arb_SampleOffset"), nullptr));
        // The highest offset is 7, the last sample of 8. The fallback of -1 makes a keypad without
        // a maximum fail the check.
        QCOMPARE(offset->maximum().value_or(-1), inFile - 1);
        offset->open();
        QTest::keyClicks(offset.data(), QString::number(inFile));
        QTest::keyClick(offset.data(), Qt::Key_Return);
        // Typing 8 is one past the limit. The entry is marked invalid and the property keeps its
        // 6.
        QVERIFY(offset->isInvalid());
        QCOMPARE(named("Arb_SampleOffset")->value().toULongLong(), 6ull);
        QScopedPointer<Controls::TouchNumKeyboard> toUse(
                PropertyBindingHelper::prepareNumericKeyBoard(named("Arb_SampleToUse"), nullptr));
        QCOMPARE(toUse->maximum().value_or(-1), 2.0);
    }
    // 5 samples at 2e6 per second last 2.5 microseconds.
    QCOMPARE(child<LabelButton>(panel, "btnPeriodLen")->labelText(), Utils::normalizeTimeSpan(5 / 2e6, 3));

    // A refused name is written back at once.
    fileName->setValue(write(QStringLiteral("broken.wav"), QByteArray("RIFF")));
    // The property accepts any text, so after a refusal it has to be set back to the file that is
    // still loaded; otherwise it would name a file not in use.
    QCOMPARE(fileName->value().toString(), iqs);

    // A plain file lifts the lock.
    fileName->setValue(write(QStringLiteral("plain.wav"), WavFixtures::plainIqWav(1000000, samples(4))));
    QVERIFY(!panel->iqsLocked() && !named("Arb_IqScale")->isReadOnly());
    const QJsonObject state = m_business->remoteEditorState();
    QCOMPARE(state.value("samplesInFile").toDouble(), 4.0);
    QCOMPARE(state.value("periodEditable").toBool(), true);
    QCOMPARE(state.value("autoScaleLocked").toBool(), false);

    // Stored profiles: counts never below zero, every value of its own type.
    QString refusal;
    QVERIFY(!m_business->applyProfile({{"Period", -1}}, &refusal));
    QVERIFY2(refusal.contains("Period"), qPrintable(refusal));
    QVERIFY(!m_business->applyProfile({{"FileName", 3}}, &refusal));
    // A refused profile leaves the generator as it was: the period is still the 4 samples of the
    // plain file.
    QCOMPARE(generator()->period(), 4ull);
    // What getProfile writes has to be accepted by applyProfile, or a saved profile could not be
    // loaded again.
    QVERIFY(m_business->applyProfile(m_business->getProfile(), &refusal));

    m_business->reset();
    QVERIFY(fileName->value().toString().isEmpty());
    QVERIFY(period->isReadOnly());
    QCOMPARE(m_business->getProfile().value("SampleRate").toDouble(), 5e7);
}

void tst_ArbModulation::unusableDeviceKeepsTheFile()
{
    const QString path = write(QStringLiteral("kept.wav"), WavFixtures::plainIqWav(1000000, samples(40)));
    generator()->setFileName(path);
    // The payload of a business that is not selected would be dropped, and status 1 could not
    // last.
    m_host.selected = m_business.get();
    QTRY_COMPARE(generator()->status(), 1);

    Core::CurrentDeviceCapabilitySnapshot closed = device();
    // The byte limit in the snapshot is unchanged, but a closed device counts as having room for 0
    // bytes.
    closed.open = false;
    m_business->setDeviceCapabilities(closed);
    // The payload goes and the file stays. That differs from an open device with too little
    // memory, where the file is dropped as well.
    QCOMPARE(generator()->fileName(), path);
    QCOMPARE(generator()->status(), 0);
    QVERIFY(!generator()->playbackPayload().hasStorage());
    context();
    // 40 samples of 4 bytes are the 160 in the message.
    QTRY_COMPARE(generator()->errorText(), QStringLiteral("File payload exceeds current device capacity: 160 > 0 bytes"));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ArbFile\\] reject payload")));
    generator()->setFileName(write(QStringLiteral("later.wav"), WavFixtures::plainIqWav(1000000, samples(4))));
    QCOMPARE(generator()->fileName(), path);
}

void tst_ArbModulation::panelLoadsFiles()
{
    ArbPanel *panel = m_business->panel();
    auto *load = child<QPushButton>(panel, "btnLoad");
    SwitchButton *enabled = panel->enabledSwitch();
    QVERIFY(!enabled->isEnabled());
    // Without a file the switch cannot be turned on from code either.
    panel->setBtnEnabledChecked(true);
    QVERIFY(!panel->isBtnEnabledChecked());

    m_chosenPath.clear(); // cancelled
    load->click();
    // A cancelled dialog must not leave the load button pressed.
    QVERIFY(!load->isChecked());
    QVERIFY(named("Arb_FileName")->value().toString().isEmpty());

    m_chosenPath = write(QStringLiteral("invalid.wav"), WavFixtures::WavBuilder().format(1, 8000, 8).bytes());
    load->click();
    // The message can arrive after the click has returned, so it is awaited.
    QTRY_COMPARE(m_messages, QStringList({"Invalid file type. Please select valid WAV/ARB file."}));

    m_messages.clear();
    m_chosenPath = write(QStringLiteral("loaded.wav"), WavFixtures::plainIqWav(1000000, samples(500)));
    load->click();
    QCOMPARE(named("Arb_FileName")->value().toString(), m_chosenPath);
    QCOMPARE(child<LabelButton>(panel, "btnFileName")->labelText(), m_chosenPath);
    QCOMPARE(child<LabelButton>(panel, "btnSamplesInFile")->labelText(), QStringLiteral("500"));
    QCOMPARE(child<LabelButton>(panel, "btnSignalLen")->labelText(), Utils::normalizeTimeSpan(500 / 1e6, 3));
    QVERIFY(enabled->isEnabled());
    load->click(); // the same file again: nothing read, nothing said
    // Past where a read would have been asked for, done on the generator's thread, and told.
    QVERIFY(TestSupport::waitForThreadsToSettle(QStringLiteral("ArbDataGeneratorThread")));
    QVERIFY(m_messages.isEmpty());

    // Too large for the device: refused, and said so.
    m_chosenPath = write(QStringLiteral("huge.wav"), WavFixtures::plainIqWav(1000000, samples(40000)));
    // 40000 samples need 160000 bytes, more than the 150000 allowed here.
    m_business->setDeviceCapabilities(device(150000));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ArbFile\\] reject payload")));
    load->click();
    QTRY_COMPARE(m_messages, QStringList({"File size exceeds device memory."}));

    // The device's rates begin at 1e3, so 0 is outside them. The lengths divide by the rate and
    // have to show 0 s instead of the result of a division by zero.
    CoreTest::userSets("Arb_SampleRate", 0); // no rate the device takes: 0, and no lengths
    QCOMPARE(child<LabelButton>(panel, "btnPeriodLen")->labelText(), QStringLiteral("0 s"));
    QCOMPARE(child<LabelButton>(panel, "btnSignalLen")->labelText(), QStringLiteral("0 s"));
}

void tst_ArbModulation::panelReactsToTheDevice()
{
    ArbPanel *panel = m_business->panel();
    QSignalSpy switched(panel, &Core::Panel::enabledChanged);
    generator()->setFileName(write(QStringLiteral("device.wav"), WavFixtures::plainIqWav(1000000, samples(1000))));
    panel->triggerBtnEnabledChecked(true);
    QVERIFY(panel->isBtnEnabledChecked());
    // takeFirst also removes the entry, so the next check sees only what happens after this point.
    QCOMPARE(switched.takeFirst(), QVariantList({true}));

    // The padded period no longer fits: the switch goes off; the user may switch it on again.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[ArbFile\\] reset padded payload")));
    // The 1000 samples are 4000 bytes and fit into 6000; only the padded payload is too large. The
    // file therefore stays, and the switch remains usable.
    m_business->setDeviceCapabilities(device(6000));
    QTRY_VERIFY(!panel->isBtnEnabledChecked());
    QCOMPARE(switched.takeFirst(), QVariantList({false}));
    QVERIFY(panel->enabledSwitch()->isEnabled());
    QVERIFY(m_messages.isEmpty());

    // Less memory than the file holds: the file goes, the switch is off and disabled.
    panel->triggerBtnEnabledChecked(true);
    // 3000 bytes are less than the 4000 of the file itself, so this time the file is dropped and
    // the user is told.
    m_business->setDeviceCapabilities(device(3000));
    QTRY_COMPARE(m_messages, QStringList({"File size exceeds device memory."}));
    QVERIFY(!panel->isBtnEnabledChecked());
    QVERIFY(!panel->enabledSwitch()->isEnabled());
    QVERIFY(named("Arb_FileName")->value().toString().isEmpty());
    QCOMPARE(child<LabelButton>(panel, "btnFileName")->labelText(), QStringLiteral("N/A"));
}

// The panel and the keypads are widgets, so this test needs a full GUI application.
QTEST_MAIN(tst_ArbModulation)
#include "tst_arbmodulation.moc"
