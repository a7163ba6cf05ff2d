#include "buildfolders.h"
#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/mainwindow.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/labelbutton.h>
#include <extensionsystem/pluginmanager.h>
#include <wavfixtures/wavfixtures.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace Core;
using namespace VyrnTest;
using Core::Internal::MainWindow;

// The main window as the host runs it (Core and the plugins from the plugin folder,
// the emulated instrument over loopback), with what a user loads into it.
class tst_VyrnWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.warning=false\n*.debug=false"); }

    void longFileNameLeavesTheWindowAsItWas()
    {
        EmulatedInstrument instrument;
        qApp->setProperty("Kestrava.RestoreLastDeviceConnection", false);
        ExtensionSystem::PluginManager pluginManager;
        pluginManager.setPluginPaths({TestSupport::builtPath(QStringLiteral(KESTRAVA_TEST_PLUGIN_DIR))});
        pluginManager.loadPlugins();
        QString error;
        IDevice *device = DeviceManager::manualEthDeviceFactory()->createManualEthDevice(
            "127.0.0.1", instrument.emu.port, 500, &error);
        QVERIFY2(device, qPrintable(error));
        QVERIFY(switchTo(device));
        QTRY_VERIFY(MainWindow::instance() && MainWindow::instance()->isVisible());
        MainWindow *window = MainWindow::instance();
        window->setShowExitDialog(false);
        window->resize(1280, 800);

        IBusiness *playback = BusinessManager::getBusinessByName(QStringLiteral("Playback"));
        QVERIFY(playback);
        BusinessManager::setCurrentEntryBusiness(playback);
        QTRY_VERIFY(playback->deviceCapabilities().usable());
        QTRY_VERIFY(playback->controlPanel()->isVisible());

        // A WAV file whose path is 250 characters long.
        QTemporaryDir dir;
        QString folder = dir.path();
        const QString name = QStringLiteral("/capture.wav");
        while (folder.size() + name.size() < 250)
            folder += QStringLiteral("/") + QString(qMin(40, 250 - int(folder.size()) - int(name.size()) - 1),
                                                    QLatin1Char('d'));
        const QString path = folder + name;
        QCOMPARE(path.size(), 250);
        QVERIFY(QDir().mkpath(folder));
        QVector<qint16> words;
        for (int k = 0; k < 4000; ++k)
            words << qint16(k * 7) << qint16(-k * 5);
        QVERIFY(WavFixtures::writeFile(path, WavFixtures::plainIqWav(10000000, words)));

        // Loaded as the user does: the Load button and the file chooser.
        auto *load = playback->controlPanel()->findChild<QAbstractButton *>(QStringLiteral("btnLoad"));
        QVERIFY(load);
        auto *shown = playback->controlPanel()->findChild<LabelButton *>(QStringLiteral("btnFileName"));
        QVERIFY(shown);
        const auto loadFile = [&](const QString &file) {
            Controls::setFileDialogAnswerer([file](const Controls::FileDialogRequest &) { return file; });
            QTest::mouseClick(load, Qt::LeftButton);
            Controls::setFileDialogAnswerer({});
            QTRY_COMPARE(shown->labelText(), file);
            // The new text's layout requests climb one level per round, up to the window.
            for (QWidget *level = shown; level; level = level->parentWidget())
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QApplication::processEvents();
        };
        // The window with a file of a short name loaded is the yardstick: what a loaded file
        // shows besides its name is not the name's doing.
        const QString shortPath = dir.filePath(QStringLiteral("a.wav"));
        QVERIFY(WavFixtures::writeFile(shortPath, WavFixtures::plainIqWav(10000000, words)));
        loadFile(shortPath);
        if (QTest::currentTestFailed())
            return;
        const int width = window->width();
        // The window's minimum follows its content lazily: the yardstick is what either asks.
        const int smallest = qMax(window->minimumSizeHint().width(), window->centralWidget()->minimumSizeHint().width());

        loadFile(path);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(window->width(), width);
        QVERIFY2(window->minimumSizeHint().width() <= smallest,
                 qPrintable(QStringLiteral("%1 > %2").arg(window->minimumSizeHint().width()).arg(smallest)));
        // Shortened in the window, whole in the tooltip.
        QVERIFY(shown->valueLabel()->text().size() < path.size());
        QCOMPARE(shown->toolTip(), QDir::toNativeSeparators(path));

        pluginManager.shutdown();
    }
};

QTEST_MAIN(tst_VyrnWindow)
#include "tst_vyrnwindow.moc"
