#include "coreservicesfixture.h"
#include "fakedevice.h"

#include <vyrn/plugin/propertyregistration.h>
#include <vyrn/streaming/streamingpanel.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <core/devicemanager/devicemanager.h>
#include <wavfixtures/wavfixtures.h>

#include <QLoggingCategory>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using PropertySystem::PropertyManager;

namespace {

PropertySystem::IProperty *streamingProperty(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

QString figure(const StreamingPanel &panel, const char *name)
{
    return panel.findChild<LabelButton *>(QLatin1String(name))->labelText();
}

} // namespace

class tst_StreamingPanel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<CoreTest::CoreServicesFixture> m_services;
    QStringList m_names;
    QStringList m_messages;

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false");
        m_services = std::make_unique<CoreTest::CoreServicesFixture>();
        const auto added = QObject::connect(PropertyManager::instance(), &PropertyManager::propertyAdded,
                                            [this](PropertySystem::IProperty *p) { m_names.append(p->name()); });
        Vyrn::Properties::registerMultitoneStreamingArb();
        QObject::disconnect(added);
        Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
            m_messages.append(dialog.text());
            return QMessageBox::Cancel;
        });
    }
    void cleanupTestCase()
    {
        Controls::MessageDialog::setAnswerer({});
        Controls::setFileDialogAnswerer({});
        for (const QString &name : qAsConst(m_names))
            delete PropertyManager::instance()->getProperty(name).data();
        m_services.reset();
    }
    void init()
    {
        streamingProperty("Streaming_FileList")->setValue(QStringList());
        streamingProperty("Streaming_SampleRate")->setValue(50e6);
        m_messages.clear();
    }

    void loadingTwiceDoublesAndInvalidFilesLeave()
    {
        StreamingPanel panel;
        const QString good = m_dir.filePath("good.wav");
        WavFixtures::writeFile(good, WavFixtures::plainIqWav(1000000, QVector<qint16>(2000, 5)));
        const QString bad = m_dir.filePath("bad.wav");
        WavFixtures::writeFile(bad, "RIFF-not-a-wave");
        QString answer = good;
        Controls::setFileDialogAnswerer([&answer](const Controls::FileDialogRequest &request) {
            return request.filter == "WAV Files (*.wav)" ? answer : QString();
        });
        QVERIFY(!panel.enabledSwitch()->isEnabled());
        panel.loadFiles();
        panel.loadFiles();
        QCOMPARE(panel.fileTable()->rowCount(), 2);
        QCOMPARE(figure(panel, "btnTotalFiles"), QString("2"));
        QCOMPARE(figure(panel, "btnTotalSamples"), QString("2000"));
        QVERIFY(panel.enabledSwitch()->isEnabled());

        answer = bad;
        panel.loadFiles();
        QCOMPARE(streamingProperty("Streaming_FileList")->value().toStringList(), QStringList({good, good}));
        QTRY_COMPARE(m_messages, QStringList("Invalid file type. Please select valid WAV file."));
        QCOMPARE(figure(panel, "btnTotalSamples"), QString("2000"));

        panel.setBtnEnabledChecked(true);
        QSignalSpy enabled(&panel, &Core::Panel::enabledChanged);
        panel.onRemoveFile();
        panel.onRemoveFile();
        QCOMPARE(panel.fileTable()->rowCount(), 0);
        QVERIFY(!panel.isBtnEnabledChecked());
        QVERIFY(!panel.enabledSwitch()->isEnabled());
        QCOMPARE(enabled.count(), 1);
    }

    // Unload and Remove have nothing to act on in an empty list; driven by clicks.
    void unloadAndRemoveNeedFiles()
    {
        StreamingPanel panel;
        panel.resize(900, 700);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto *load = panel.findChild<QPushButton *>(QStringLiteral("Load"));
        auto *unload = panel.findChild<QPushButton *>(QStringLiteral("Unload"));
        auto *remove = panel.findChild<QPushButton *>(QStringLiteral("Remove"));
        QVERIFY(load && unload && remove);
        QVERIFY(!unload->isEnabled() && !remove->isEnabled());

        const QString good = m_dir.filePath("good.wav");
        WavFixtures::writeFile(good, WavFixtures::plainIqWav(1000000, QVector<qint16>(2000, 5)));
        Controls::setFileDialogAnswerer([&good](const Controls::FileDialogRequest &) { return good; });
        QTest::mouseClick(load, Qt::LeftButton);
        QTest::mouseClick(load, Qt::LeftButton);
        QVERIFY(unload->isEnabled() && remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(unload->isEnabled() && remove->isEnabled());
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(panel.fileTable()->rowCount(), 0);
        QVERIFY(!unload->isEnabled() && !remove->isEnabled());

        QTest::mouseClick(load, Qt::LeftButton);
        QVERIFY(unload->isEnabled() && remove->isEnabled());
        QTest::mouseClick(unload, Qt::LeftButton);
        Controls::setFileDialogAnswerer({});
        QCOMPARE(streamingProperty("Streaming_FileList")->value().toStringList(), QStringList());
        QVERIFY(!unload->isEnabled() && !remove->isEnabled());
    }

    void unreadableIqsFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("readerText");
        for (const WavFixtures::MalformedFile &bad : WavFixtures::malformedIqsWavs())
            QTest::newRow(qPrintable(bad.fault)) << bad.bytes << bad.readerText;
    }

    // Each file is a valid plain WAV file besides its block table: streamed as one it
    // would play the gaps between its blocks.
    void unreadableIqsFileIsRefused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, readerText);
        StreamingPanel panel;
        const QString good = m_dir.filePath("good.wav");
        WavFixtures::writeFile(good, WavFixtures::plainIqWav(1000000, QVector<qint16>(2000, 5)));
        const QString bad = m_dir.filePath("badiqs.wav");
        WavFixtures::writeFile(bad, file);
        QString answer = good;
        Controls::setFileDialogAnswerer([&answer](const Controls::FileDialogRequest &) { return answer; });
        panel.loadFiles();
        answer = bad;
        panel.loadFiles();
        Controls::setFileDialogAnswerer({});
        QCOMPARE(streamingProperty("Streaming_FileList")->value().toStringList(), QStringList({good}));
        QCOMPARE(panel.fileTable()->rowCount(), 1);
        QTRY_COMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith("badiqs.wav cannot be streamed: "), qPrintable(m_messages.first()));
        QVERIFY2(m_messages.first().contains(readerText), qPrintable(m_messages.first()));
        QCOMPARE(figure(panel, "btnTotalSamples"), QString("1000"));
    }

    void rateConfirmation_data()
    {
        QTest::addColumn<QString>("interface");
        QTest::addColumn<uint>("busSpeed");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("message");
        const QString ask = "Current interface is %1. Streaming may not work normally at sample rate %2.\n\n"
                            "Do you want to continue?";
        QTest::newRow("USB 2 above its limit") << "USB" << 2u << 20e6 << ask.arg("USB2.0", "20.00 MHz");
        QTest::newRow("USB 2 at its limit") << "USB" << 2u << 10e6 << QString();
        QTest::newRow("USB 3") << " usb " << 3u << 62.5e6 << QString();
        QTest::newRow("Ethernet at its limit") << "ETH" << 0u << 15e6 << QString();
        QTest::newRow("Ethernet above") << "ETH" << 0u << 15000001.0 << ask.arg("ETH", "15.00 MHz");
        QTest::newRow("other link") << "PCIe" << 0u << 62.5e6 << QString();
    }
    void rateConfirmation()
    {
        QFETCH(QString, interface);
        QFETCH(uint, busSpeed);
        QFETCH(double, rate);
        QFETCH(QString, message);
        auto *device = new CoreTest::FakeDevice;
        Core::DeviceInfo info;
        info.PhysicalInterface = interface;
        info.BusSpeed = busSpeed;
        device->setDeviceInfo(info);
        QVERIFY(CoreTest::makeCurrentDevice(device));
        StreamingPanel panel;
        QString text;
        QCOMPARE(panel.sampleRateNeedsConfirmation(rate, &text), !message.isEmpty());
        QCOMPARE(text, message);
        Core::DeviceManager::unregisterDevice(device);
    }

    // Cancelling the question for a new rate while streaming puts back the rate it
    // streams at, before anyone else reads it; also a rate set without an edit (a
    // restored profile) before the stream was switched on.
    void cancelledRateRollsBack_data()
    {
        QTest::addColumn<double>("setWithoutAnEdit");
        QTest::addColumn<bool>("byUser");
        QTest::addColumn<double>("kept");
        QTest::newRow("the rate the panel was made with") << 0.0 << false << 10e6;
        QTest::newRow("a rate restored after, switched on by the page") << 12e6 << false << 12e6;
        QTest::newRow("a rate restored after, switched on by the user") << 12e6 << true << 12e6;
    }
    void cancelledRateRollsBack()
    {
        QFETCH(double, setWithoutAnEdit);
        QFETCH(bool, byUser);
        QFETCH(double, kept);
        auto *device = new CoreTest::FakeDevice;
        Core::DeviceInfo info;
        info.PhysicalInterface = "ETH";
        device->setDeviceInfo(info);
        QVERIFY(CoreTest::makeCurrentDevice(device));
        const QString good = m_dir.filePath("rate.wav");
        WavFixtures::writeFile(good, WavFixtures::plainIqWav(1000000, QVector<qint16>(200, 5)));
        streamingProperty("Streaming_SampleRate")->setValue(10e6);
        StreamingPanel panel;
        streamingProperty("Streaming_FileList")->setValue(QStringList{good});
        if (setWithoutAnEdit > 0)
            streamingProperty("Streaming_SampleRate")->setValue(setWithoutAnEdit);
        if (byUser)
            panel.triggerBtnEnabledChecked(true);
        else
            panel.setBtnEnabledChecked(true);
        QVERIFY(panel.isBtnEnabledChecked());
        QVariant seen;
        QObject::connect(streamingProperty("Streaming_SampleRate"), &PropertySystem::IProperty::editingFinished, &panel,
                         [&seen] { seen = streamingProperty("Streaming_SampleRate")->value(); });
        streamingProperty("Streaming_SampleRate")->setValue(20e6);
        emit streamingProperty("Streaming_SampleRate")->editingFinished();
        QCOMPARE(seen.toDouble(), kept);
        QCOMPARE(m_messages.size(), 1);
        Core::DeviceManager::unregisterDevice(device);
    }

    // A restored profile (and a minibar edit) sets the rate without announcing an edit,
    // the files first: the duration is the one at the rate that ends up set.
    void durationFollowsARateSetWithoutAnEdit()
    {
        StreamingPanel panel;
        const QString file = m_dir.filePath("million.wav");
        WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, QVector<qint16>(2000000, 3)));
        streamingProperty("Streaming_FileList")->setValue(QStringList{file});
        QCOMPARE(figure(panel, "btnTotalDuration"), QString("20 ms"));
        streamingProperty("Streaming_SampleRate")->setValue(1e6);
        QCOMPARE(figure(panel, "btnTotalDuration"), QString("1 s"));
        QCOMPARE(panel.totalDuration(), 1.0);
    }

    // A dragged row moves whole and the list follows the table.
    void draggedRowReordersTheList()
    {
        StreamingPanel panel;
        const QString a = m_dir.filePath("first.wav"), b = m_dir.filePath("second.wav");
        WavFixtures::writeFile(a, WavFixtures::plainIqWav(1000000, QVector<qint16>(20, 1)));
        WavFixtures::writeFile(b, WavFixtures::plainIqWav(2000000, QVector<qint16>(40, 2)));
        streamingProperty("Streaming_FileList")->setValue(QStringList{a, b});
        QVERIFY(StreamingPanel::moveTableRow(panel.fileTable(), 1, 0));
        panel.onDragAndDrop();
        QCOMPARE(streamingProperty("Streaming_FileList")->value().toStringList(), QStringList({b, a}));
        QCOMPARE(panel.fileTable()->item(0, 2)->text(), QString("2 MHz"));
        QVERIFY(!StreamingPanel::moveTableRow(panel.fileTable(), 0, 1)); // onto itself
    }

    // Shows the page with two files in both themes in a window as the application's;
    // with KESTRAVA_GALLERY_DIR set the pictures are kept.
    void rendersInBothThemes()
    {
        const QString a = m_dir.filePath("carrier_20MHz.wav"), b = m_dir.filePath("burst.wav");
        WavFixtures::writeFile(a, WavFixtures::plainIqWav(20000000, QVector<qint16>(40000, 1)));
        WavFixtures::writeFile(b, WavFixtures::plainIqWav(5000000, QVector<qint16>(2000, 2)));
        QMainWindow window;
        auto *panel = new StreamingPanel;
        window.setCentralWidget(panel);
        streamingProperty("Streaming_FileList")->setValue(QStringList{a, b});
        panel->onPlaybackPosChanged(37.5);
        for (int theme : {Controls::ThemeManager::Dark, Controls::ThemeManager::Light}) {
            Controls::ThemeManager::instance()->setTheme(theme);
            qApp->setStyleSheet(Controls::ThemeManager::instance()->styleSheet(theme));
            window.resize(934, 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(panel->fileTable()->styleSheet().contains(
                    Controls::ThemeManager::instance()->listItemDefaultColor().name()));
            const QPixmap picture = window.grab();
            QVERIFY(!picture.isNull());
            const QString folder = qEnvironmentVariable("KESTRAVA_GALLERY_DIR");
            if (!folder.isEmpty())
                QVERIFY(picture.save(QDir(folder).filePath(theme == Controls::ThemeManager::Dark
                                                                   ? "streaming_dark.png"
                                                                   : "streaming_light.png")));
        }
        qApp->setStyleSheet(QString());
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    }
};

QTEST_MAIN(tst_StreamingPanel)
#include "tst_streamingpanel.moc"
