/*
 * Loads the built Core plugin from its file and takes it through a whole life: metadata, start-up,
 * showing the main window and teardown. The order of calls matters: initialize() creates the
 * window and the runtime services, and extensionsInitialized() then only queues the showing, which
 * happens once the event loop runs. Deleting the plugin must bring all the singletons checked here
 * back to null.
 */
#include "buildfolders.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/commondeviceprofile.h>
#include <core/shell/coreruntimeservices.h>
#include <core/shell/mainwindow.h>

#include <extensionsystem/iplugin.h>

#include <business/propertymanager.h>
#include <utils/guicontext.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QTest>

#include <functional>

using namespace Core::Internal;
using Core::BusinessManager;

namespace {

// Calls `seen` when the watched object receives an event of the type.
class EventWatch : public QObject
{
public:
    // The callback runs before the watched object handles the event, and may hold references to
    // the caller's locals, so the watch must not outlive them. Qt removes the filter by itself
    // when either object is destroyed.
    EventWatch(QObject *watched, QEvent::Type type, std::function<void()> seen)
        : m_type(type)
        , m_seen(std::move(seen))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_seen();
        // Returning false passes the event on; true would swallow it and change the behaviour
        // being observed.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

} // namespace

class tst_CorePlugin : public QObject
{
    Q_OBJECT

private slots:
    void metadata();
    void startsTheCoreAndShowsTheWindow();
};

void tst_CorePlugin::metadata()
{
    // Metadata can be read without creating the plugin object, so this test starts nothing.
    QPluginLoader loader(TestSupport::builtPath(QStringLiteral(CORE_PLUGIN_FILE)));
    const QJsonObject meta = loader.metaData();
    QCOMPARE(meta.value("IID").toString(), QStringLiteral("org.quorvel.kestrava"));
    QCOMPARE(meta.value("className").toString(), QStringLiteral("CorePlugin"));
    const QJsonObject data = meta.value("MetaData").toObject();
    QCOMPARE(data.value("Name").toString(), QStringLiteral("Core"));
    QCOMPARE(data.value("Version").toString(), QStringLiteral("1.0.0"));
    QCOMPARE(data.value("Category").toString(), QStringLiteral("Kestrava"));
    QCOMPARE(data.value("Description").toString(), QStringLiteral("The Core plugin for Kestrava."));
    // No other plugin has to be loaded before the core.
    QVERIFY(!data.contains("Dependencies"));
}

void tst_CorePlugin::startsTheCoreAndShowsTheWindow()
{
    QPluginLoader loader(TestSupport::builtPath(QStringLiteral(CORE_PLUGIN_FILE)));
    QPointer<ExtensionSystem::IPlugin> plugin = qobject_cast<ExtensionSystem::IPlugin *>(loader.instance());
    // A null pointer means that loading failed or that the object does not implement IPlugin; the
    // loader's text tells which file or symbol was at fault.
    QVERIFY2(plugin, qPrintable(loader.errorString()));
    // Loading the library alone must not create the window.
    QCOMPARE(MainWindow::instance(), nullptr);
    QVERIFY(plugin->extensionsInitialized()); // no window yet: nothing queued

    QString error;
    QVERIFY(plugin->initialize(QStringLiteral("--UpdateCompleted"), &error));
    QVERIFY(error.isEmpty());
    MainWindow *window = MainWindow::instance();
    QVERIFY(window);
    CoreRuntimeServices *services = CoreRuntimeServices::instance();
    // As a child of the plugin, the services object is deleted together with it.
    QVERIFY(services && services->parent() == plugin);
    QVERIFY(services->isInitialized() && services->isStarted());
    QVERIFY(CommonDeviceProfile::instance());
    QVERIFY(PropertySystem::PropertyManager::instance()->getProperty("Center"));
    QCOMPARE(Utils::GUIContext::instance()->getMainWindow(), window);
    QVERIFY(BusinessManager::activedBusiness());
    // Nothing has chosen a business yet, so the mute one is active.
    QCOMPARE(BusinessManager::activedBusiness(), BusinessManager::muteBusiness());

    // A page built outside the window (a business's panel) asks to be polished when it
    // is made; the window shows ahead of that, so it is polished only when it is needed.
    QWidget page;
    // Starts as true, so the later check also fails if the window's show event is never seen.
    bool pagePolishedAtShow = true;
    EventWatch watch(window, QEvent::Show, [&] { pagePolishedAtShow = page.testAttribute(Qt::WA_WState_Polished); });
    QVERIFY(plugin->extensionsInitialized());
    QVERIFY(!window->isVisible()); // only once control is back in the event loop
    QTRY_VERIFY(window->isVisible());
    QVERIFY(!pagePolishedAtShow);
    // The polish request was only overtaken, not lost: it is still delivered in a later turn of
    // the event loop.
    QTRY_VERIFY(page.testAttribute(Qt::WA_WState_Polished)); // and afterwards all the same
    QCOMPARE(plugin->aboutToShutdown(), ExtensionSystem::IPlugin::SynchronousShutdown);

    // The window goes too, although the watch is still installed on it.
    delete plugin;
    QCOMPARE(MainWindow::instance(), nullptr);
    QCOMPARE(CoreRuntimeServices::instance(), nullptr);
    QCOMPARE(CommonDeviceProfile::instance(), nullptr);
    QCOMPARE(BusinessManager::instance(), nullptr);
    QCOMPARE(Utils::GUIContext::instance()->getMainWindow(), nullptr);
}

QTEST_MAIN(tst_CorePlugin)
#include "tst_coreplugin.moc"
