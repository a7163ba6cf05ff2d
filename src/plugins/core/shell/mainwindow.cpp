/*
 * Builds the application's main window and connects the device layer, the business list, the sweep
 * page and the transmit session. Changes of selection, sweep or settings pass through
 * followBusinessChange or refreshTxSession, which hand the selected business to TxSessionService
 * unless updates are suspended; device and session signals come back to the panels, the title and
 * the dialogs. The constructor's order matters, since menus, buttons and pages are looked up by
 * steps that follow their creation. Closing takes two passes of closeEvent: one saves and asks,
 * the next, after Yes, switches the output off, saves, stops what runs and reports what failed.
 * Timers poll for the results meanwhile, so the GUI thread waits for neither instrument nor disk
 * until the window is destroyed or the application quits.
 */
#include "mainwindow.h"

#include "../actionmanager/actioncontainer.h"
#include "../actionmanager/actionmanager.h"
#include "../actionmanager/command.h"
#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/deviceruntimeprofilecoordinator.h"
#include "../devicemanager/runtimeprofile.h"
#include "../devicemanager/sessionwriter.h"
#include "../panels/brightnesssettingdialog.h"
#include "../panels/commonpanel.h"
#include "../panels/devicesettingpanel.h"
#include "../minibar/minibarhelpercontroller.h"
#include "../minibar/remoteminibarservice.h"
#include "../sweep/stepsweeppanel.h"
#include "../txpipeline/mscantableservice.h"
#include "../txpipeline/txpipelineexecutor.h"
#include "../txpipeline/txsessionservice.h"
#include "aboutdialog.h"
#include "appflags.h"
#include "deviceinfowidget.h"
#include "fancytabwidget.h"
#include "gpiodialog.h"
#include "lockwidget.h"
#include "mainwindowchromewin.h"
#include "mainwindowdevicecontroller.h"
#include "mainwindowsettingscontroller.h"
#include "preferencedialog.h"
#include "releasenotesdialog.h"
#include "responsivelayout.h"
#include "sequenceeditorcontroller.h"
#include "titlebar.h"
#include "windowplacement.h"

#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>
#include <controls/taborder.h>
#include <controls/thememanager.h>
#include <business/externalpropertymapping.h>
#include <business/iproperty.h>
#include <business/propertybindingmanager.h>
#include <business/propertymanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/autobrightness.h>
#include <utils/fileutils.h>
#include <utils/guicontext.h>
#include <utils/hardwaresettings.h>
#include <utils/instancestateregistry.h>
#include <utils/settings.h>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QDockWidget>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QScreen>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace Core {
namespace Internal {

namespace {

// Not owned. Set in the constructor after the controllers are made, so MainWindow::instance() is
// still null while the first window's title bar and controllers are being built; cleared by the
// destructor.
MainWindow *s_mainWindow = nullptr;

// Holds the title bar whole at the window's minimum width: the title bar sits above the
// window's layout, whose minimum counts only its height.
class CentralWidget : public QWidget
{
public:
    // The title bar is not owned here: the window's layout holds it as its menu bar, outside this
    // widget. Watching its events is therefore the way to learn that its size needs have changed.
    explicit CentralWidget(QWidget *titleBar)
        : m_titleBar(titleBar)
    {
        titleBar->installEventFilter(this);
    }
    // Raises the width and leaves the height alone. With a layout minimum of 700 x 400 and a title
    // bar that needs 900, the result is 900 x 400; with a title bar that needs 600 it stays 700 x
    // 400.
    QSize minimumSizeHint() const override
    {
        QSize size = QWidget::minimumSizeHint();
        if (m_titleBar)
            size.setWidth(qMax(size.width(), m_titleBar->minimumSizeHint().width()));
        return size;
    }

protected:
    // A LayoutRequest reaches the title bar when something inside it changes its size needs.
    // updateGeometry then makes the window's layout ask minimumSizeHint again; without it the old
    // minimum would stand until something else caused a new layout. The event is passed on, not
    // consumed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_titleBar && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QWidget::eventFilter(watched, event);
    }

private:
    // Becomes null by itself if the title bar is destroyed first; minimumSizeHint then falls back
    // to the layout's own width.
    QPointer<QWidget> m_titleBar;
};

// A page never scrolls sideways, where a value would read cut ("400000" for 4000000): the
// window's minimum width holds the widest page made so far. A taller one scrolls.
class PageScrollArea : public QScrollArea
{
public:
    // The vertical bar's width is counted even while the bar is hidden, so its appearance does not
    // push the page below its minimum. A page that needs 800, a bar of 16 and a frame of 1 ask for
    // 800 + 16 + 2 = 818. With no page set the base hint stands.
    QSize minimumSizeHint() const override
    {
        QSize size = QScrollArea::minimumSizeHint();
        if (const QWidget *page = widget()) {
            const int room = page->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
            size.setWidth(qMax(size.width(), room));
        }
        return size;
    }

protected:
    // No installEventFilter is needed for this: QScrollArea::setWidget already makes the area a
    // filter of its page. The base call has to stay, because QScrollArea updates its scroll bars
    // from the page's resize events there.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// The first two keys are read from and written to PluginManager::settings(), the "APP/" ones
// belong to globalSettings(). They name values already stored on users' machines: a changed string
// makes the stored value unreachable.
const char kGeometryKey[] = "Geometry";
const char kStateKey[] = "State";
const char kThemeKey[] = "APP/Theme";
const char kAutoBrightnessKey[] = "APP/AutoBrightnessTimeoutSec";
const char kSweepPageTitle[] = "Frequency Level Sweep";
const char kDeviceSettingPageTitle[] = "General Settings";
const char kAutoModKey[] = "APP/AutoModOnWhenBusinessEnabled";
// Dynamic property on the two quick-switch buttons that carries the UUID text of the device each
// one stands for; empty while no pair is offered.
const char kEthQuickDeviceIdProperty[] = "ethQuickDeviceId";
const char kSingleId[] = "Kestrava.Action.Single";
const char kContinueId[] = "Kestrava.Action.Continue";
const char kGpioId[] = "Kestrava.Action.GPIO";
// Two open devices count as a pair when they share one address and answer on these two ports: the
// one on 5000 goes to button A, the one on 5001 to button B.
constexpr quint16 kEthQuickPortA = 5000;
constexpr quint16 kEthQuickPortB = 5001;

// 20 * 60 * 1000 = 1200000 ms, the same span as the 1200 seconds createAutoBrightness uses when
// nothing is stored.
constexpr int kDefaultAutoBrightnessTimeoutMs = 20 * 60 * 1000;

// Reads a dynamic property of the application object. Where it was not set, the invalid QVariant
// converts to 0, which the start-up code takes as no other instance running.
int otherInstanceCount()
{
    return QCoreApplication::instance()->property("Kestrava.OtherInstanceCount").toInt();
}

// The 64-bit UID of a USB device, 0 for any other.
quint64 usbKey(IDevice *device)
{
    const DeviceInfo info = device->deviceInfo();
    // A device the scanner's snapshot manages counts as USB whatever its interface text says. The
    // result 0 means "no key", so a USB device that reports UID 0 is passed over by
    // evaluateStartupDeviceGate as well.
    const bool usb = info.PhysicalInterface.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0
        || device->managedByScannerSnapshot();
    return usb ? info.DeviceUID : 0;
}

// The host's backlight, vibration and fan controls; null on a desktop host.
Utils::IHardwareSettings *hostHardware()
{
    Utils::Settings *settings = Utils::Settings::instance();
    return settings ? settings->hardwareSettings() : nullptr;
}

// Resolves against the executable's folder, not the working directory, which depends on how the
// program was started. cleanPath folds the "..": with the program in /opt/app/bin, "../images"
// becomes /opt/app/images.
QString applicationFolderPath(const char *relative)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(relative)));
}

// Returned as a QPointer, so a property deleted after the lookup reads as null rather than
// dangling. Callers test it before use, since a name may have no property.
QPointer<PropertySystem::IProperty> windowProperty(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name));
}

// Writes "Mod" quietly (valueChanged only), and only when it changes.
void setModQuietly(bool on)
{
    // Unlike applyPendingRestoredModStateIfPossible, this emits neither editingFinished nor the
    // mapping's groupChanged.
    const QPointer<PropertySystem::IProperty> mod = windowProperty("Mod");
    if (mod && mod->value().toBool() != on)
        mod->setValue(on);
}

// No business counts as no baseband, so an empty selection switches MOD off and disables its
// button in updateSweepAndBusinessAvailability.
bool hasBaseband(const IBusiness *business)
{
    return business && business->providerKind() != BasebandProviderKind::None;
}

// A playback mode that cannot follow a swept carrier rules the sweep out.
bool sweepAllowedFor(const IBusiness *business)
{
    // False for one combination: a selected business of the Playback kind whose capabilities lack
    // supportsSweepCarrier. No selection, or another provider kind, leaves the sweep available.
    return !(business && business->providerKind() == BasebandProviderKind::Playback
             && !business->providerCapabilities().supportsSweepCarrier);
}

// The registered action behind a command, or null while none is registered.
QAction *registeredAction(const char *id)
{
    // The action is looked up in the global context, the one registerDefaultActions registers
    // under. connectSingleAndContinue connects the result directly, so it has to run after both
    // trigger actions are registered.
    Command *command = ActionManager::command(Utils::Id(id));
    return command ? command->actionForContext(Utils::Id(kGlobalContext)) : nullptr;
}

// Goes through the inherited methods as well and returns the first match by name and kind;
// parameters are not compared, so with overloads the lowest index wins. A name not found gives an
// invalid QMetaMethod, which callers check with isValid().
QMetaMethod methodNamed(const QMetaObject *meta, const char *name, QMetaMethod::MethodType type)
{
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == type && method.name() == name)
            return method;
    }
    return {};
}

// A missing service is reported with the same error code as missing carrier capabilities. That
// matters to onSweepEnabledChanged, which keeps quiet about this code while a stored set-up is
// being restored.
MScanResult prepareListSweep()
{
    MScanTableService *mscan = MScanTableService::instance();
    return mscan ? mscan->prepareSubmittedSnapshot()
                 : MScanResult::failure(MScanError::CarrierCapabilitiesUnavailable, QStringLiteral("MScanTableService is not available"));
}

} // namespace

// Built in dependency order: theme, title bar and window flags, controllers, menus and actions,
// pages, session wiring, layout, dialogs, status bar. Later steps use what earlier ones made, so
// moving a block needs a look at the members and object names it reads.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The theme comes first: everything built below reads it.
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    // Without global settings, or with a stored value other than "Dark" in any letter case, the
    // light theme is used.
    const QString theme = global ? global->value(QLatin1String(kThemeKey), QStringLiteral("Light")).toString()
                                 : QStringLiteral("Light");
    const bool dark = theme.compare(QLatin1String("Dark"), Qt::CaseInsensitive) == 0;
    Controls::ThemeManager::instance()->setTheme(dark ? Controls::ThemeManager::Dark : Controls::ThemeManager::Light);
    // Its style sheet as well, before anything is built or shown: the window never
    // appears in other colours first.
    const QString sheet = MainWindowSettingsController::loadThemeStyleSheet(!dark);
    // Setting an application style sheet restyles the existing widgets, so an identical sheet is
    // not set again.
    if (!sheet.isEmpty() && qApp->styleSheet() != sheet)
        qApp->setStyleSheet(sheet);

    m_titleBar = new TitleBar(this);
    layout()->setMenuBar(m_titleBar);

    Qt::WindowFlags flags = windowFlags() | Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint;
    if (MainWindowChromeWin::isFrameless())
        flags |= Qt::FramelessWindowHint;
    // Set while the window is still hidden: changing the flags of a visible QWidget hides it, and
    // it would have to be shown again.
    setWindowFlags(flags);

    Utils::GUIContext::instance()->setMainWindow(this);

    m_chrome = new MainWindowChromeWin(this, m_titleBar, this);
    m_chrome->install();

    m_sequenceEditorController = new SequenceEditorController(this);
    m_settingsController = new MainWindowSettingsController(this, this);
    m_deviceController = new MainWindowDeviceController(this, this);
    m_deviceController->connectDeviceManager();

    s_mainWindow = this;

    // Containers come before actions: registerDefaultActions looks up the File and System menus by
    // id to file its commands there, and skips that where the lookup gives null.
    registerDefaultContainers();
    registerDefaultActions();
    m_deviceController->buildDeviceMenu();

    m_businessTabs = new FancyTabWidget;
    // The tabs become the place where businesses list themselves; the destructor detaches them
    // again before they are destroyed with the window.
    BusinessManager::attachBusinessEntryHost(m_businessTabs);

    auto *central = new CentralWidget(m_titleBar);
    auto *grid = new QGridLayout(central);
    grid->setContentsMargins(0, 5, 0, 0);
    grid->setSpacing(0);
    // Row 0, the common panel, keeps its own height and row 1, the pages, takes what is left over.
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);

    m_commonPanel = new CommonPanel;
    m_sweepPanel = new Sweep::StepSweepPanel;
    m_sweepPanel->resetToDefault();
    m_deviceSettingPanel = new DeviceSettingPanel;
    m_businessTabs->addStandalonePage(m_sweepPanel, tr(kSweepPageTitle));
    m_businessTabs->addStandalonePage(m_deviceSettingPanel, tr(kDeviceSettingPageTitle));
    m_settingsController->setHostWidgets(m_businessTabs, m_sweepPanel);
    // Loaded settings can change the selection, MOD and sweep. The follow-up passes false because
    // loading is not an act of the user on the output.
    m_settingsController->setSettingsLoadedCallback([this] { followBusinessChange(false); });

    m_profileCoordinator = new DeviceRuntimeProfileCoordinator(this, m_settingsController, this);
    m_deviceController->setRuntimeProfileCoordinator(m_profileCoordinator);
    connect(m_profileCoordinator, &DeviceRuntimeProfileCoordinator::switchProgressChanged, this,
            &MainWindow::updateEthQuickSwitchButtons);
    connect(m_deviceController, &MainWindowDeviceController::ethConnectBatchActiveChanged, this,
            &MainWindow::updateEthQuickSwitchButtons);

    if (TxSessionService *session = TxSessionService::instance()) {
        // Registered under this window as its key, which the destructor uses to remove it.
        // Returning false tells the session that no sweep context could be filled in.
        session->setCarrierPlanContextProvider(this, [this](TxCarrierPlanContext *carrier) {
            return m_sweepPanel && m_sweepPanel->fillCarrierPlanContext(carrier);
        });
        // A plan the session takes up by another way than the sweep button is shown in the panel
        // too.
        connect(session, &TxSessionService::carrierPlanChanged, this, [this](CarrierPlanKind kind) {
            if (m_sweepPanel)
                m_sweepPanel->reflectCarrierPlan(kind);
        });
        // The title depends on two things, the pipeline applied and whether a device is open, so
        // both signals lead to the same update.
        connect(session, &TxSessionService::appliedStateChanged, this,
                &MainWindow::updateWindowTitleForAppliedPipeline);
        if (DeviceManager *devices = DeviceManager::instance())
            connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this,
                    &MainWindow::updateWindowTitleForAppliedPipeline);
        // Told from the session's own word at the loss, never from a later look at it.
        connect(
            session, &TxSessionService::outputMayStillTransmit, this,
            [this] {
                // After Yes the link goes with the exit: the after-exit box tells the output.
                if (m_exitConfirmed) {
                    // The box reads its text afresh from the output's state; where no such box is
                    // open this does nothing.
                    refreshAfterExitBox();
                    return;
                }
                tellError(tr("The connection to the instrument was lost while its RF output was on: it may "
                             "still transmit, and the program cannot switch it off."));
            },
            Qt::QueuedConnection);
        connect(session, &TxSessionService::rmsPowerDisplayChanged, this, [this](const TxRmsPowerDisplay &rms) {
            if (m_commonPanel)
                m_commonPanel->setRmsPowerDisplay(rms.valid, rms.rmsPowerDbm);
        });
        if (CommonDeviceProfile::instance()) {
            connect(session, &TxSessionService::deviceConfigurationDone, this,
                    &MainWindow::onDeviceConfigurationDone);
        }
        // The device's read-back of a sweep goes back into the step-sweep page.
        connect(session, &TxSessionService::sweepConfigurationDone, this,
                [this](const TxCarrierPlanContext &carrier, const QString &error) {
                    // On an error the page keeps the values the user entered instead of taking
                    // over a carrier that was not set.
                    if (error.isEmpty() && m_sweepPanel)
                        m_sweepPanel->applyCarrierPlanWriteback(carrier);
                });
    }
    if (CommonDeviceProfile::instance() && DeviceManager::instance()) {
        connect(DeviceManager::instance(), &DeviceManager::currentDeviceOpenStateChanged, this,
                &MainWindow::onDeviceOpenStateChanged);
    }
    if (BusinessManager *businesses = BusinessManager::instance()) {
        connect(businesses, &BusinessManager::currentActivedBusinessChanged, this,
                &MainWindow::onCurrentBusinessChanged);
        connect(businesses, &BusinessManager::entryHostChanged, this, &MainWindow::connectBusinessList);
    }
    // Called by hand once: the tabs were attached as entry host before entryHostChanged was
    // connected, so no signal tells of that first host.
    connectBusinessList();
    connectSweepPanel();

    m_minibarController = new MinibarHelperController(this);
    // Takes the sweep panel and the helper controller, so both are made before it.
    m_minibarService = new RemoteMinibarService(this, m_minibarController, m_sweepPanel, this);

    connect(m_businessTabs, &FancyTabWidget::currentWidgetBusinessChanged, this,
            &MainWindow::onCurrentWidgetBusinessChanged);

    grid->addWidget(m_commonPanel, 0, 0);
    // A page taller than the room left scrolls, rather than holding the window at its
    // height: the window's minimum then fits a laptop's work area, and on a small screen
    // (1024 x 600) every control is still reached. Its width the window holds.
    auto *pageArea = new PageScrollArea;
    pageArea->setObjectName(QStringLiteral("pageScrollArea"));
    pageArea->setFrameShape(QFrame::NoFrame);
    pageArea->setWidgetResizable(true);
    // Also makes the tabs a child of the scroll area, and turns on their autoFillBackground. That
    // is why the flag is cleared for them further down; clearing it before this call would have no
    // effect.
    pageArea->setWidget(m_businessTabs);
    // The theme's background shows through, as it did around the pages before.
    pageArea->viewport()->setAutoFillBackground(false);
    // Where both scroll bars meet, too (the style's corner is light in the dark theme).
    pageArea->setCornerWidget(new QWidget);
    m_businessTabs->setAutoFillBackground(false);
    grid->addWidget(pageArea, 1, 0);
    // Taken from the tabs and placed beside them: column 1, spanning both rows, so it runs along
    // the common panel and the pages and stays outside the scrolling area.
    grid->addWidget(m_businessTabs->modulationWidget(), 0, 1, 2, 1);
    setCentralWidget(central);

    // The lock widget made here follows the business tabs, and the GPIO entry goes into the System
    // menu, so both must exist by now.
    createDialogs();
    createAutoBrightness();

    connect(m_commonPanel, &CommonPanel::sweepClicked, this, &MainWindow::showSweepPage);
    connect(m_commonPanel, &CommonPanel::deviceSettingsClicked, this, &MainWindow::showDeviceSettingPage);

    m_statusBar = new QStatusBar;
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setFixedHeight(27);
    // The bar's read-outs never set the window's minimum: on a narrow window they are cut,
    // as the pages scroll, rather than widening it when one of them comes into view.
    QWidget *deviceInfo = m_deviceController->deviceInfoWidget();
    // With the Ignored policy the layout disregards the widget's width hint, while the vertical
    // policy is kept as it was. The stretch of 1 below still gives it the width of the bar.
    deviceInfo->setSizePolicy(QSizePolicy::Ignored, deviceInfo->sizePolicy().verticalPolicy());
    m_statusBar->addWidget(deviceInfo, 1);
    setStatusBar(m_statusBar);

    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, m_titleBar,
            &TitleBar::onThemeChanged);
    if (ExtensionSystem::PluginManager *manager = ExtensionSystem::PluginManager::instance())
        connect(manager, &ExtensionSystem::PluginManager::initializationDone, this, &MainWindow::onInitializationDone);
    // A quit asked by the system skips the close event; the state is saved all the same.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::onApplicationAboutToQuit);
}

// Cuts the ties that longer-lived objects hold to this window while its members still exist. The
// child widgets are deleted afterwards by the base class, so a carrier context asked for later
// cannot reach a sweep panel that is gone.
MainWindow::~MainWindow()
{
    if (TxSessionService *session = TxSessionService::instance()) {
        session->clearCarrierPlanContextProvider(this);
        session->setSelectedBusiness(nullptr);
    }
    BusinessManager::detachBusinessEntryHost(m_businessTabs);
    // The comparison keeps a later window registered if an earlier one is destroyed after it.
    if (s_mainWindow == this)
        s_mainWindow = nullptr;
    // Gone from the screen by now: the output is off, then the session saved at close
    // reaches the disk.
    DeviceManager::waitForExitOff();
    waitForSessionWrites();
}

MainWindow *MainWindow::instance()
{
    return s_mainWindow;
}

Sweep::StepSweepPanel *MainWindow::sweepPanel() const
{
    return m_sweepPanel;
}

void MainWindow::registerDefaultContainers()
{
    ActionContainer *menuBar = ActionManager::createMenuBar(Utils::Id("Kestrava.MenuBar"));
    // Without a menu bar no menu is made. registerDefaultActions copes, because its lookups of
    // File and System then give null and the actions are registered without a menu.
    if (!menuBar)
        return;
    menuBar->setEmptyMenuPolicy(ActionContainer::AlwaysShow);
    if (QMenuBar *bar = menuBar->menuBar()) {
        m_titleBar->setMenuBar(bar);
        bar->setAutoFillBackground(true);
    }
    // The groups are appended before the menus that name them below. Their order in this list is
    // the order they are appended in.
    for (const char *group : {"Kestrava.MenuBar.Group.File", "Kestrava.MenuBar.Group.Device",
                              "Kestrava.MenuBar.Group.System", "Kestrava.MenuBar.Group.Help",
                              "Kestrava.MenuBar.Group.OutputMode", "Kestrava.MenuBar.Group.Preset"})
        menuBar->appendGroup(Utils::Id(group));

    ActionContainer *file = ActionManager::createMenu(Utils::Id("Kestrava.Menu.File"));
    menuBar->addMenu(file, Utils::Id("Kestrava.MenuBar.Group.File"));
    file->menu()->setTitle(tr("File"));
    for (const char *group : {"Kestrava.MenuBar.File.Group.New", "Kestrava.MenuBar.File.Group.Open",
                              "Kestrava.MenuBar.File.Group.Save", "Kestrava.MenuBar.File.Group.Start",
                              "Kestrava.MenuBar.File.Group.Close", "Kestrava.MenuBar.File.Group.Other"})
        file->appendGroup(Utils::Id(group));

    ActionContainer *device = ActionManager::createMenu(Utils::Id("Kestrava.Menu.Device"));
    menuBar->addMenu(device, Utils::Id("Kestrava.MenuBar.Group.Device"));
    device->menu()->setTitle(tr("Device"));
    device->appendGroup(Utils::Id("Kestrava.MenuBar.Device.Group.Default"));
    device->setEmptyMenuPolicy(ActionContainer::AlwaysShow);

    ActionContainer *system = ActionManager::createMenu(Utils::Id("Kestrava.Menu.System"));
    menuBar->addMenu(system, Utils::Id("Kestrava.MenuBar.Group.System"));
    system->menu()->setTitle(tr("System"));
    // The last group is named after Help but belongs to the System menu: registerDefaultActions
    // files the About command there.
    for (const char *group : {"Kestrava.MenuBar.System.Group.Language", "Kestrava.MenuBar.System.Group.Theme",
                              "Kestrava.MenuBar.System.Group.Device", "Kestrava.MenuBar.Help.Group.About"})
        system->appendGroup(Utils::Id(group));
}

// Runs in an order the lookups depend on. The output-mode widget goes into the title bar first,
// because connectSingleAndContinue and the preset wiring find its buttons by object name among the
// window's children; the trigger actions are registered before they are connected.
void MainWindow::registerDefaultActions()
{
    const Context global(kGlobalContext);
    ActionContainer *file = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.File"));
    ActionContainer *system = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.System"));

    m_settingsController->registerActions();

    // No menu offers the editor yet; the action is where it will be started from.
    auto *sequenceEditor = new QAction(tr("Sequence Editor"), this);
    sequenceEditor->setObjectName(QStringLiteral("sequenceEditorAction"));
    connect(sequenceEditor, &QAction::triggered, m_sequenceEditorController,
            &SequenceEditorController::openSequenceEditor);

    auto *exit = new QAction(tr("Exit"), this);
    // Without an explicit role Qt guesses one from the text on macOS and moves entries such as
    // Exit, Preference or About into the application menu. NoRole keeps them where they are filed.
    exit->setMenuRole(QAction::NoRole);
    Command *exitCommand = ActionManager::registerAction(exit, Utils::Id("Kestrava.Action.Exit"), global);
    if (file)
        file->addCommand(exitCommand, Utils::Id("Kestrava.MenuBar.File.Group.Other"));
    // Leaves through close(), so the menu entry takes the same path through closeEvent, question
    // included, as the window's own close button.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    auto *preference = new QAction(tr("Preference"), this);
    preference->setMenuRole(QAction::NoRole);
    Command *preferenceCommand =
        ActionManager::registerAction(preference, Utils::Id("Kestrava.Action.Preference"), global);
    if (system)
        system->addCommand(preferenceCommand, Utils::Id("Kestrava.MenuBar.System.Group.Device"));
    connect(preference, &QAction::triggered, this, &MainWindow::showPreferenceDialog);

    auto *about = new QAction(tr("About"), this);
    about->setMenuRole(QAction::NoRole);
    Command *aboutCommand = ActionManager::registerAction(about, Utils::Id("Kestrava.Action.About"), global);
    connect(about, &QAction::triggered, this, &MainWindow::showAboutDialog);
    if (system)
        system->addCommand(aboutCommand, Utils::Id("Kestrava.MenuBar.Help.Group.About"));

    // Exclusive, so checking one of the two trigger actions unchecks the other. The buttons are
    // not in a group themselves; they follow the actions' toggled signals.
    m_triggerModeGroup = new QActionGroup(this);
    m_triggerModeGroup->setExclusive(true);

    m_titleBar->setOutputModeWidget(createOutputModeWidget());
    if (DeviceManager *devices = DeviceManager::instance()) {
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this,
                &MainWindow::updateEthQuickSwitchButtons);
        connect(devices, &DeviceManager::deviceSwitchFinished, this, [this] {
            updateEthQuickSwitchButtons();
            // Open states settle on the next turn of the event loop.
            QTimer::singleShot(0, this, &MainWindow::updateEthQuickSwitchButtons);
        });
    }
    updateEthQuickSwitchButtons();

    auto *single = new QAction(tr("Single"), this);
    single->setMenuRole(QAction::NoRole);
    single->setCheckable(true);
    ActionManager::registerAction(single, Utils::Id(kSingleId), global);
    m_triggerModeGroup->addAction(single);
    auto *continuous = new QAction(tr("Continue"), this);
    continuous->setMenuRole(QAction::NoRole);
    continuous->setCheckable(true);
    ActionManager::registerAction(continuous, Utils::Id(kContinueId), global);
    m_triggerModeGroup->addAction(continuous);
    // Checked before the buttons are connected, so no toggled signal reaches them from here;
    // createOutputModeWidget already starts btnContinue checked to match. A new default has to be
    // set in both places.
    continuous->setChecked(true);
    connectSingleAndContinue();

    auto *preset = new QAction(tr("Preset"), this);
    preset->setMenuRole(QAction::NoRole);
    ActionManager::registerAction(preset, Utils::Id("Kestrava.Action.Preset"), global);
    // The button only triggers the action, so a click and the registered command both end in
    // preset() exactly once.
    connect(findChild<QPushButton *>(QStringLiteral("btnPreset")), &QPushButton::clicked, preset, &QAction::trigger);
    connect(preset, &QAction::triggered, this, &MainWindow::preset);
}

// Returns a widget without a parent; the title bar receives it from the caller. The object names
// given here are what the findChild lookups in this class search for, so a rename has to be made
// there too.
QWidget *MainWindow::createOutputModeWidget()
{
    auto *widget = new QWidget;
    widget->setObjectName(QStringLiteral("outputModeWidget"));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto button = [widget, layout](const char *name, const QString &text, bool checkable) {
        auto *b = new QPushButton(text, widget);
        b->setObjectName(QLatin1String(name));
        b->setFlat(true);
        b->setCheckable(checkable);
        // A click leaves the keyboard focus where it was, for example in a value being edited.
        b->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(b);
        return b;
    };
    auto separator = [widget, layout] {
        auto *frame = new QFrame(widget);
        frame->setObjectName(QStringLiteral("toolIconSeparator"));
        frame->setFrameShape(QFrame::NoFrame);
        frame->setFixedSize(2, 22);
        layout->addWidget(frame, 0, Qt::AlignVCenter);
        return frame;
    };

    // Both quick-switch buttons start hidden and without a device id; updateEthQuickSwitchButtons
    // fills them in when a pair of open devices is found. Being checkable, they can mark which of
    // the two is current.
    m_ethQuickA = button("btnEthQuickA", QStringLiteral("A"), true);
    m_ethQuickA->setProperty(kEthQuickDeviceIdProperty, QString());
    m_ethQuickA->hide();
    m_ethQuickB = button("btnEthQuickB", QStringLiteral("B"), true);
    m_ethQuickB->setProperty(kEthQuickDeviceIdProperty, QString());
    m_ethQuickB->hide();
    // Kept as a member because it is shown and hidden together with the A and B buttons; the
    // second separator below is permanent.
    m_toolSeparator = separator();
    m_toolSeparator->hide();
    button("btnPreset", tr("Preset"), false);
    button("btnSingle", tr("Single"), true);
    button("btnContinue", tr("Continue"), true)->setChecked(true);
    separator();
    QPushButton *screenshot = button("btnScreenshot", QString(), false);
    QPushButton *showPanel = button("btnShowPanel", QString(), false);

    connect(screenshot, &QPushButton::clicked, this, [this] { captureWindowScreenshot(); });
    connect(showPanel, &QPushButton::clicked, this, &MainWindow::requestShowRemoteMiniBar);
    connect(m_ethQuickA, &QPushButton::clicked, this, [this] { onEthQuickSwitchClicked(m_ethQuickA); });
    connect(m_ethQuickB, &QPushButton::clicked, this, [this] { onEthQuickSwitchClicked(m_ethQuickB); });
    return widget;
}

// Clicks run to the slots, the state runs back from the actions to the buttons. This makes no
// loop: setChecked emits toggled but not clicked, so a button updated by its action does not call
// the slot again.
void MainWindow::connectSingleAndContinue()
{
    auto *singleButton = findChild<QPushButton *>(QStringLiteral("btnSingle"));
    auto *continueButton = findChild<QPushButton *>(QStringLiteral("btnContinue"));
    QAction *single = registeredAction(kSingleId);
    QAction *continuous = registeredAction(kContinueId);
    connect(singleButton, &QPushButton::clicked, this, &MainWindow::onSingleClicked);
    connect(continueButton, &QPushButton::clicked, this, &MainWindow::onContinueClicked);
    connect(single, &QAction::toggled, singleButton, &QPushButton::setChecked);
    connect(continuous, &QAction::toggled, continueButton, &QPushButton::setChecked);
}

void MainWindow::onSingleClicked()
{
    const QPointer<PropertySystem::IProperty> count = windowProperty("TriggerCount");
    if (!count) {
        qWarning() << "TriggerCount property is not available.";
        return;
    }
    // Read before the write below, since the old value decides whether the sweep is run again.
    // From -1 the write of 1 is the change and nothing more is asked for; from 1 the value stays
    // as it is, so an execution is requested explicitly.
    const int previous = count->value().toInt();
    // A click on a checkable button toggles it, so pressing Single while it is already active
    // unchecks it. It is set back here; the action, still checked, would send no toggled signal to
    // do so.
    if (auto *button = findChild<QPushButton *>(QStringLiteral("btnSingle")); button && !button->isChecked())
        button->setChecked(true);
    if (QAction *single = registeredAction(kSingleId))
        single->setChecked(true);
    PropertySystem::PropertyBindingManager::writeUserValue(count, 1);
    // Pressing Single again runs the single sweep once more.
    if (previous == 1 && TxSessionService::instance())
        TxSessionService::instance()->requestSweepExecution();
}

// Counterpart of onSingleClicked: a TriggerCount of -1 stands for continuous, 1 for single. As
// there, a click on the active button would uncheck it, so the button and the action are set
// first. If the count is already -1 nothing is written.
void MainWindow::onContinueClicked()
{
    const QPointer<PropertySystem::IProperty> count = windowProperty("TriggerCount");
    if (auto *button = findChild<QPushButton *>(QStringLiteral("btnContinue")); button && !button->isChecked())
        button->setChecked(true);
    if (QAction *continuous = registeredAction(kContinueId))
        continuous->setChecked(true);
    if (!count) {
        qWarning() << "TriggerCount property is not available.";
        return;
    }
    if (count->value().toInt() == -1)
        return;
    PropertySystem::PropertyBindingManager::writeUserValue(count, -1);
}

// Looks for two open devices that share an address, one on each quick port, and shows them as A
// and B. Runs when a device opens or closes, a switch finishes, a connect batch starts or ends, or
// a quick button is clicked, and works out everything anew each time, keeping no device pointers.
void MainWindow::updateEthQuickSwitchButtons()
{
    if (!m_ethQuickA || !m_ethQuickB)
        return;
    IDevice *first = nullptr;
    IDevice *second = nullptr;
    const QList<IDevice *> devices = DeviceManager::allDevices();
    // The first complete pair in the device list wins. With X:5000, Y:5000 and Y:5001 open, X
    // finds no partner and is dropped, then Y gives A = Y:5000 and B = Y:5001. A device on port
    // 5000 without its partner leaves both pointers null.
    for (IDevice *a : devices) {
        QString addressA;
        quint16 portA = 0;
        if (!a->isOpen() || !a->ethEndpoint(&addressA, &portA) || portA != kEthQuickPortA)
            continue;
        for (IDevice *b : devices) {
            QString addressB;
            quint16 portB = 0;
            if (b != a && b->isOpen() && b->ethEndpoint(&addressB, &portB) && addressB == addressA
                && portB == kEthQuickPortB) {
                second = b;
                break;
            }
        }
        if (second) {
            first = a;
            break;
        }
    }
    m_ethQuickDeviceA = first ? first->uuid().toString() : QString();
    m_ethQuickDeviceB = second ? second->uuid().toString() : QString();

    // While a switch or a connect batch is running, a pair stays visible but cannot be clicked, so
    // no second switch is started on top of it.
    const bool busy = (m_profileCoordinator && m_profileCoordinator->isBusy())
                      || (m_deviceController && m_deviceController->isEthConnectBatchActive());
    const bool shown = first && second && first->isOpen() && second->isOpen();
    IDevice *current = DeviceManager::currentDevice();
    const std::pair<QPushButton *, IDevice *> buttons[] = {{m_ethQuickA, first}, {m_ethQuickB, second}};
    for (const auto &[button, device] : buttons) {
        // If a third device is current, neither button is checked.
        const bool isCurrent = shown && device == current;
        button->setProperty(kEthQuickDeviceIdProperty, shown ? device->uuid().toString() : QString());
        button->setVisible(shown);
        button->setEnabled(shown && !busy);
        // Set from the actual current device, which also undoes the toggle the click itself made
        // when the switch was refused or has not happened yet.
        button->setChecked(isCurrent);
    }
    m_toolSeparator->setVisible(shown);
}

void MainWindow::onEthQuickSwitchClicked(QPushButton *button)
{
    // The button holds an id rather than a pointer, because the device may have left the list
    // since the buttons were last updated. An id no longer in the list gives no target, and the
    // click just refreshes the buttons.
    const QString id = button->property(kEthQuickDeviceIdProperty).toString();
    IDevice *target = nullptr;
    if (!id.isEmpty()) {
        const QList<IDevice *> devices = DeviceManager::allDevices();
        for (IDevice *device : devices) {
            if (device->uuid().toString() == id) {
                target = device;
                break;
            }
        }
    }
    // The same switch the device list asks for: per-device profiles through the coordinator.
    if (target) {
        QString error;
        if (m_profileCoordinator) {
            // A refusal is posted as a message when the coordinator gives a reason; one without
            // text stays silent.
            if (!m_profileCoordinator->requestSwitch(target, &error) && !error.isEmpty())
                DeviceManager::postMessage(MessageLevel::Warning, tr("Device Switch"), error);
        } else {
            DeviceManager::setCurrentDevice(target);
        }
    }
    updateEthQuickSwitchButtons();
}

void MainWindow::createAutoBrightness()
{
    Utils::IHardwareSettings *hardware = hostHardware();
    // On a host without brightness control m_autoBrightness stays null. autoBrightnessEnabled then
    // answers false, and preferenceDialog leaves its auto-brightness switch unconnected.
    if (!hardware || !hardware->hasBrightnessControl())
        return;
    m_autoBrightness = new Utils::AutoBrightness(this);
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    // The stored value is in seconds; autoBrightnessTimeoutMs checks it and converts it to
    // milliseconds.
    const QVariant seconds = global ? global->value(QLatin1String(kAutoBrightnessKey), 1200) : QVariant(1200);
    m_autoBrightness->setTimeout(autoBrightnessTimeoutMs(seconds));
}

// The dialogs are made when first asked for; only the lock and the GPIO entry's
// bookkeeping are needed from the start.
void MainWindow::createDialogs()
{
    m_lockWidget = new LockWidget(this, m_businessTabs);
    if (DeviceManager *devices = DeviceManager::instance())
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this, &MainWindow::refreshGpioDialogState);
    // Sets the first state, since a device may already be open before the signal above was
    // connected.
    refreshGpioDialogState();
}

AboutDialog *MainWindow::aboutDialog()
{
    if (!m_aboutDialog)
        m_aboutDialog = new AboutDialog;
    return m_aboutDialog;
}

GpioDialog *MainWindow::gpioDialog()
{
    if (!m_gpioDialog) {
        m_gpioDialog = new GpioDialog(this);
        // The state is filled in before gpioStateChanged is connected, so showing the known pins
        // cannot come back as a request to set them.
        m_gpioDialog->setGpioState(m_gpioPinCount, m_gpioBits);
        connect(m_gpioDialog, &GpioDialog::gpioStateChanged, this, &MainWindow::applyGpioState);
    }
    return m_gpioDialog;
}

BrightnessSettingDialog *MainWindow::brightnessDialog()
{
    if (!m_brightnessDialog) {
        m_brightnessDialog = new BrightnessSettingDialog(this);
        // When the brightness dialog closes, the preference dialog reads its states again and does
        // not go on showing those from before.
        connect(m_brightnessDialog, &QDialog::finished, this, &MainWindow::refreshPreferenceDialogState);
    }
    return m_brightnessDialog;
}

PreferenceDialog *MainWindow::preferenceDialog()
{
    // Made once and kept. The connections below are therefore made a single time, and later
    // openings bring the values up to date through refreshPreferenceDialogState.
    if (m_preferenceDialog)
        return m_preferenceDialog;
    m_preferenceDialog = new PreferenceDialog(this);
    if (m_autoBrightness)
        connect(m_preferenceDialog, &PreferenceDialog::autoBrightnessEnableChanged, m_autoBrightness,
                &Utils::AutoBrightness::setEnabled);
    Utils::IHardwareSettings *hardware = hostHardware();
    if (hardware)
        connect(m_preferenceDialog, &PreferenceDialog::vibrationFeedbackEnableChanged, hardware,
                &Utils::IHardwareSettings::setVibrationFeedbackEnabled);
    connect(m_preferenceDialog, &PreferenceDialog::screenLockEnableChanged, m_lockWidget, &LockWidget::setLocked);
    connect(m_preferenceDialog, &PreferenceDialog::autoModOnEnableChanged, this, [](bool on) {
        if (QSettings *global = ExtensionSystem::PluginManager::globalSettings())
            global->setValue(QLatin1String(kAutoModKey), on);
    });
    connect(m_preferenceDialog, &PreferenceDialog::fanModeChanged, this, [this](int mode) {
        // Looked up again at the time of the change rather than captured. The mode also goes to
        // the device controller, whether or not the host has a fan of its own.
        if (Utils::IHardwareSettings *hardware = hostHardware())
            hardware->setFanMode(mode);
        if (m_deviceController)
            m_deviceController->setDesiredFanMode(mode);
    });
    connect(m_preferenceDialog, &PreferenceDialog::brightnessSettingRequested, this,
            &MainWindow::showBrightnessSettingDialog);
    refreshPreferenceDialogState();
    return m_preferenceDialog;
}

void MainWindow::showPreferenceDialog()
{
    // This call creates the dialog if needed, which is why m_preferenceDialog can be used directly
    // below. One already on screen is left as it is.
    if (preferenceDialog()->isVisible())
        return;
    refreshPreferenceDialogState();
    m_preferenceDialog->show();
}

void MainWindow::refreshPreferenceDialogState()
{
    if (!m_preferenceDialog)
        return;
    Utils::IHardwareSettings *hardware = hostHardware();
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    // The lock entry follows the lock icon's visibility, not isLocked(): after a tap on the icon
    // the screen is unlocked while the feature is still on. Automatic MOD reads as on when nothing
    // is stored, the same default the business slots use.
    m_preferenceDialog->updateState(autoBrightnessEnabled(), hardware && hardware->vibrationFeedbackEnabled(),
                                    m_lockWidget && m_lockWidget->isVisible(),
                                    !global || global->value(QLatin1String(kAutoModKey), true).toBool(),
                                    hardware ? hardware->fanMode() : 0);
}

void MainWindow::ensureGpioAction()
{
    ActionContainer *system = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.System"));
    // Safe to call on every refresh: an existing entry is kept, and without a System menu none is
    // made.
    if (m_gpioAction || !system)
        return;
    m_gpioAction = new QAction(tr("GPIO"), this);
    m_gpioAction->setMenuRole(QAction::NoRole);
    Command *command = ActionManager::registerAction(m_gpioAction, Utils::Id(kGpioId), Context(kGlobalContext));
    system->addCommand(command, Utils::Id("Kestrava.MenuBar.System.Group.Device"));
    // The handler captures this copy, because the refresh it starts with may clear m_gpioAction or
    // put a new action there. Comparing the two shows whether the entry that was clicked is still
    // the one in use.
    QAction *action = m_gpioAction;
    connect(action, &QAction::triggered, this, [this, action] {
        refreshGpioDialogState();
        // The refresh may have found the device gone and removed the entry.
        if (m_gpioAction == action && action->isEnabled() && !gpioDialog()->isVisible())
            m_gpioDialog->show();
    });
}

// Can run inside the action's own triggered signal, through refreshGpioDialogState. Hence
// deleteLater: deleting the action at once would destroy the sender while its signal is still
// being delivered. The member is cleared first, so a later refresh can make a new entry.
void MainWindow::removeGpioAction()
{
    if (!m_gpioAction)
        return;
    QAction *action = m_gpioAction;
    m_gpioAction = nullptr;
    ActionManager::unregisterAction(action, Utils::Id(kGpioId));
    action->deleteLater();
}

void MainWindow::refreshGpioDialogState()
{
    quint16 bits = 0;
    int count = 0;
    bool offered = false;
    {
        // The inner block ends the lease before the dialog and the menu are touched, so the device
        // is not held during GUI work.
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        // The entry is offered when a device is leased, open, answers the query and reports at
        // least one pin. A query that succeeds with a count of 0 is treated like no device: 0
        // pins, 0 bits and no menu entry.
        offered = device && device->isOpen() && device->queryGpioState(&bits, &count) && count > 0;
    }
    // Kept for a dialog made later.
    m_gpioPinCount = offered ? count : 0;
    m_gpioBits = offered ? bits : 0;
    if (m_gpioDialog)
        m_gpioDialog->setGpioState(m_gpioPinCount, m_gpioBits);
    if (!offered) {
        removeGpioAction();
        return;
    }
    ensureGpioAction();
    if (m_gpioAction)
        m_gpioAction->setEnabled(true);
}

// Hands the change to the device and reads the state back when that is done. If the call was not
// queued, the state is read at once, so the dialog does not keep showing a click that went
// nowhere.
void MainWindow::applyGpioState(int pin, bool on)
{
    // The buttons show what the device reports, not the click, once it has answered.
    const bool queued = DeviceManager::callCurrentDevice(
        this,
        [pin, on](IDevice *device) {
            // The pin counts from 0 here and from 1 in the log: pin 0 is reported as "GPIO 1". A
            // refusal is logged, and the read-back afterwards returns the button to the real
            // level.
            if (device && device->isOpen() && !device->configureGpioState(pin, on))
                qWarning() << "GPIO" << pin + 1 << "could not be set" << (on ? "high" : "low");
            return true;
        },
        [this](bool) { refreshGpioDialogState(); });
    if (!queued)
        refreshGpioDialogState();
}

// Accepts whole seconds from 1 to 2147483. The largest gives 2147483000, just below the int limit
// of 2147483647, while 2147484 would give 2147484000 and overflow. Zero, negative values and text
// that is no number yield the default of 1200000 ms.
int MainWindow::autoBrightnessTimeoutMs(const QVariant &seconds)
{
    bool ok = false;
    const qint64 value = seconds.toLongLong(&ok);
    // Anything whose milliseconds do not fit an int means the default.
    if (ok && value >= 1 && value <= 2147483)
        return int(value * 1000);
    return kDefaultAutoBrightnessTimeoutMs;
}

ReleaseNotesDialog *MainWindow::releaseNotesDialog() const
{
    return m_releaseNotesDialog;
}

Controls::MessageDialog *MainWindow::exitQuestion() const
{
    return m_exitQuestion;
}

// False while no question is open, even if an earlier check had ended. True at once for a question
// that needed no check of the instrument, or for which none could be started.
bool MainWindow::exitQuestionChecked() const
{
    return m_exitQuestion && m_exitCheckDone;
}

bool MainWindow::autoBrightnessEnabled() const
{
    return m_autoBrightness && m_autoBrightness->isEnabled();
}

// Places the window in up to three steps: Qt's own restore, the user's saved size fitted to this
// screen, and a last fit after the first show. The dock and toolbar state is restored separately,
// after the geometry.
bool MainWindow::initialize(const QString &, QString *)
{
    ActionManager::setContext(Context(kGlobalContext));
    QSettings *settings = ExtensionSystem::PluginManager::settings();
    if (settings && settings->contains(QLatin1String(kGeometryKey))) {
        const QByteArray saved = settings->value(QLatin1String(kGeometryKey)).toByteArray();
        restoreGeometry(saved);
        // Qt shrinks a geometry that does not fit its screen, frame and all, to two thirds
        // of it (a window that filled a laptop's work area included): the user's size is
        // kept as far as this screen's work area allows.
        SavedWindowGeometry record;
        // A maximized or full-screen record is left to restoreGeometry, which restores that state;
        // setting a plain geometry on top would undo it.
        if (readSavedWindowGeometry(saved, &record) && !record.maximized && !record.fullScreen)
            setGeometry(fitWindowIntoWorkArea(record.geometry, record.frame, minimumWindowSize(), workArea()));
        fitIntoAvailableScreen();
    } else {
        // The margins are empty because the window has no known frame before it is shown; the fit
        // on show makes up for that.
        setGeometry(firstStartWindowGeometry(QMargins(), minimumWindowSize(), workArea()));
    }
    // Once more with the frame, which is known only once the window shows.
    m_fitOnShow = true;
    if (settings && settings->contains(QLatin1String(kStateKey)))
        restoreState(settings->value(QLatin1String(kStateKey)).toByteArray());
    scheduleResponsiveUiUpdate();
    return true;
}

QSize MainWindow::minimumWindowSize() const
{
    // Takes the larger of the explicit minimum and the layout's hint, separately for width and
    // height: 0 x 600 and 980 x 560 give 980 x 600.
    return minimumSize().expandedTo(minimumSizeHint());
}

QRect MainWindow::workArea() const
{
    // The centre of the frame decides which screen counts when the window lies across two. A
    // centre outside the screens falls back to the window's own screen, and without one the result
    // is an empty rectangle.
    QScreen *target = QGuiApplication::screenAt(frameGeometry().center());
    if (!target)
        target = screen();
    return target ? target->availableGeometry() : QRect();
}

// A geometry saved on another screen, or a frame that makes the window overhang, would
// leave the buttons and the status bar off this one: the window is made to fit the work
// area of the screen it is on (the primary one when that screen is gone).
void MainWindow::fitIntoAvailableScreen()
{
    // In these states the size belongs to the window system; a setGeometry would take the window
    // out of them or change the size it returns to.
    if (isMaximized() || isFullScreen() || isMinimized())
        return;
    const QRect contents = geometry();
    const QRect frame = frameGeometry();
    // The frame's thickness on each side. A frame that starts at (100, 100) around contents at
    // (108, 131) gives 8 on the left and 31 on top. As long as the frame is unknown both
    // rectangles are equal and the margins are 0.
    const QMargins margins(contents.left() - frame.left(), contents.top() - frame.top(),
                           frame.right() - contents.right(), frame.bottom() - contents.bottom());
    // The comparison below also ends the recursion: setGeometry causes move and resize events,
    // which come back here through fitWhileTheFrameSettles until the fit no longer changes
    // anything.
    const QRect fitted = fitWindowIntoWorkArea(contents, margins, minimumWindowSize(), workArea());
    if (fitted != contents)
        setGeometry(fitted);
}

void MainWindow::onInitializationDone()
{
    // Until a mode with a baseband is selected MOD stays off and disabled.
    updateSweepAndBusinessAvailability();
    m_settingsController->initializeTheme();
    m_settingsController->applyStartupSetting();
    scheduleResponsiveUiUpdate();
}

void MainWindow::setOmxBatteryVisible(bool visible)
{
    if (DeviceInfoWidget *info = deviceInfoWidget())
        info->setOmxBatteryVisible(visible);
}

DeviceInfoWidget *MainWindow::deviceInfoWidget() const
{
    return m_deviceController ? m_deviceController->deviceInfoWidget() : nullptr;
}

void MainWindow::showAboutDialog()
{
    aboutDialog()->runAsShow();
}

void MainWindow::hideDeviceMenu()
{
    ActionContainer *device = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.Device"));
    // Hides the entry in the menu bar through the menu's own action. The container stays
    // registered, so code that looks it up still finds it.
    if (device && device->menu())
        device->menu()->menuAction()->setVisible(false);
}

// Suspensions nest, and the outermost pair is the one that talks to the session. Two begins raise
// the depth to 2 and send one setUpdatesSuspended(true); the first end lowers it to 1 and does
// nothing more, the second reaches 0 and releases the session. Every begin needs its end.
void MainWindow::beginPipelineUpdateSuspension()
{
    const bool first = m_suspensionDepth++ == 0;
    m_suspended = true;
    if (first && TxSessionService::instance())
        TxSessionService::instance()->setUpdatesSuspended(true);
}

void MainWindow::endPipelineUpdateSuspension(bool refresh)
{
    // An end without a begin is ignored rather than driving the depth below 0. The refresh
    // argument counts for the end that reaches 0; an inner end(true) inside an outer end(false)
    // causes no refresh.
    if (m_suspensionDepth <= 0 || --m_suspensionDepth > 0)
        return;
    // Cleared before the refresh below, which would otherwise be dropped by the check in
    // refreshTxSession.
    m_suspended = false;
    if (TxSessionService::instance())
        TxSessionService::instance()->setUpdatesSuspended(false);
    if (refresh)
        followBusinessChange(false);
}

void MainWindow::syncTxSessionState()
{
    if (TxSessionService *session = TxSessionService::instance())
        session->setSelectedBusiness(BusinessManager::selectedEntryBusiness());
}

void MainWindow::refreshTxSession(bool byUser)
{
    // A suspension begun meanwhile refreshes when it ends.
    TxSessionService *session = TxSessionService::instance();
    // While suspended the request is dropped, not stored. Whoever ends the suspension has to ask
    // for the refresh, either with endPipelineUpdateSuspension(true) or, after
    // runWithoutPipelineUpdates, by a call of its own.
    if (m_suspended || !session)
        return;
    // The session must know the current selection before it is asked to refresh. byUser then
    // decides between a request the user made and following a change that came from elsewhere.
    syncTxSessionState();
    if (byUser)
        session->requestRefresh();
    else
        session->followChange();
}

void MainWindow::runWithoutPipelineUpdates(const std::function<void()> &change)
{
    beginPipelineUpdateSuspension();
    if (change)
        change();
    // Ends without a refresh, leaving the caller to decide when and how the session hears of the
    // change; preset() does so after its own request.
    endPipelineUpdateSuspension(false);
}

void MainWindow::selectBusiness2Work()
{
    followBusinessChange(true);
}

// Availability goes first because it can switch MOD or the sweep off for the new selection. The
// session then refreshes with those states already settled.
void MainWindow::followBusinessChange(bool byUser)
{
    updateSweepAndBusinessAvailability();
    refreshTxSession(byUser);
}

void MainWindow::connectBusinessList()
{
    // This runs again whenever the entry host changes. Without dropping the old connections, a
    // host that is still alive would go on calling the slots, and one set again would call them
    // twice.
    for (const QMetaObject::Connection &connection : qAsConst(m_businessListConnections))
        disconnect(connection);
    m_businessListConnections.clear();
    QObject *list = BusinessManager::entryHostObject();
    if (!list)
        return;
    // Whatever widget shows the business list offers these signals by name.
    const std::pair<const char *, const char *> wiring[] = {
        {"businessEnabledByUser", "onBusinessEnabledByUser"},
        {"businessDisabledByUser", "onBusinessDisabledByUser"},
        {"currentSelectedBusinessChanged", "onSelectedBusinessChanged"},
    };
    for (const auto &[signalName, slotName] : wiring) {
        // Connected by index: the list may spell the business type without its namespace.
        const QMetaMethod signal = methodNamed(list->metaObject(), signalName, QMetaMethod::Signal);
        const QMetaMethod slot = methodNamed(metaObject(), slotName, QMetaMethod::Slot);
        // Connecting by index skips Qt's comparison of parameter types, so the single parameter is
        // checked here. A list that lacks one of the signals simply stays without that link.
        if (signal.isValid() && slot.isValid() && signal.parameterCount() == 1)
            m_businessListConnections.append(
                QMetaObject::connect(list, signal.methodIndex(), this, slot.methodIndex()));
    }
}

// The argument is not used; the selection is read from BusinessManager. The connection to the
// previous business is dropped, so new waveforms count for the business that is selected now and
// not for one left behind.
void MainWindow::onSelectedBusinessChanged(IBusiness *)
{
    selectBusiness2Work();
    if (m_providerConnection)
        disconnect(m_providerConnection);
    m_providerConnection = {};
    if (IBusiness *selected = BusinessManager::selectedEntryBusiness())
        m_providerConnection =
            connect(selected, &IBusiness::providerExecutionContextChanged, this, [this] {
                // The business made its waveform again, or lost it: no action of the user's.
                followBusinessChange(false);
            });
}

void MainWindow::connectSweepPanel()
{
    if (!m_sweepPanel)
        return;
    // Qt calls the slots of one signal in the order they were connected. For a change of the sweep
    // switch that is the highlight, then the availability, then the carrier plan handed to the
    // session.
    connect(m_sweepPanel, &Core::Panel::enabledChanged, m_commonPanel, &CommonPanel::setSweepHighlighted);
    connect(m_sweepPanel, &Core::Panel::enabledChanged, this, &MainWindow::updateSweepAndBusinessAvailability);
    connect(m_sweepPanel, &Core::Panel::enabledChanged, this, &MainWindow::onSweepEnabledChanged);
    connect(m_sweepPanel, &Core::Panel::argsChanged, this, &MainWindow::onSweepArgsChanged);
    connect(m_sweepPanel, &Sweep::StepSweepPanel::listProblemTold, this, &MainWindow::tellError);
}

bool MainWindow::sweepAvailableForCurrentSelection() const
{
    return sweepAllowedFor(BusinessManager::selectedEntryBusiness());
}

void MainWindow::updateSweepAndBusinessAvailability()
{
    // Without the business list nothing is selected to decide from.
    QObject *list = BusinessManager::entryHostObject();
    if (!list || !m_commonPanel)
        return;
    QMetaMethod markUsable = methodNamed(list->metaObject(), "setBusinessUiEnabled", QMetaMethod::Slot);
    // The list may offer this function as a slot or as a plain invokable method, which are two
    // kinds in Qt's meta system, so both are tried.
    if (!markUsable.isValid())
        markUsable = methodNamed(list->metaObject(), "setBusinessUiEnabled", QMetaMethod::Method);
    if (markUsable.isValid()) {
        const QList<IBusiness *> businesses = BusinessManager::registeredEntryBusinesses();
        for (IBusiness *business : businesses)
            markUsable.invoke(list, Q_ARG(Core::IBusiness *, business), Q_ARG(bool, true));
    }

    IBusiness *selected = BusinessManager::selectedEntryBusiness();
    if (hasBaseband(selected)) {
        // The button is enabled before a restored MOD state is applied; that state may have been
        // waiting for just this business to be selected.
        m_commonPanel->setModButtonEnabled(true);
        applyPendingRestoredModStateIfPossible();
    } else {
        // Switched off before the button is disabled, so MOD cannot stay on behind a button the
        // user can no longer press.
        setModQuietly(false);
        m_commonPanel->setModButtonEnabled(false);
    }

    const bool sweepAllowed = sweepAllowedFor(selected);
    if (!sweepAllowed && m_sweepPanel && m_sweepPanel->isBtnEnabledChecked()) {
        // The handlers of this change must not refresh the session: the caller does.
        const bool wasSuspended = m_suspended;
        m_suspended = true;
        m_sweepPanel->setBtnEnabledChecked(false);
        m_suspended = wasSuspended;
    }
    m_commonPanel->setSweepButtonEnabled(sweepAllowed);
    emit sweepAvailabilityChanged();
}

void MainWindow::onSweepEnabledChanged(bool enabled)
{
    TxSessionService *session = TxSessionService::instance();
    if (!session)
        return;
    // Switching the sweep off means going back to the fixed carrier; switching it on takes the
    // kind chosen in the panel.
    CarrierPlanKind kind = CarrierPlanKind::Fixed;
    if (enabled && m_sweepPanel) {
        kind = m_sweepPanel->carrierPlanKind();
        if (kind == CarrierPlanKind::MScan) {
            // A list sweep has to be prepared before the session may select it. If that fails, the
            // button goes back to off and the session's plan is left untouched by this call.
            const MScanResult result = prepareListSweep();
            if (!result) {
                qWarning().noquote() << "Reject MScan enable:" << result.message;
                m_sweepPanel->setBtnEnabledChecked(false);
                // A stored set-up restored before an instrument is open is no act to tell of.
                if (!m_suspended || result.error != MScanError::CarrierCapabilitiesUnavailable)
                    m_sweepPanel->tellListRefusal(result);
                return;
            }
        }
    }
    QString error;
    // The session has the last word. On success it is refreshed with the new plan; on a refusal
    // the button is released, so the panel does not show a sweep the session did not accept.
    if (session->selectCarrierPlan(kind, &error)) {
        refreshTxSession();
        return;
    }
    qWarning().noquote() << "Reject sweep carrier plan:" << error;
    if (enabled && m_sweepPanel)
        m_sweepPanel->setBtnEnabledChecked(false);
}

void MainWindow::onSweepArgsChanged()
{
    TxSessionService *session = TxSessionService::instance();
    // With the sweep off, edits change no plan and go straight to the refresh. With it on, the
    // edited set-up has to be accepted first, as when enabling it.
    if (m_sweepPanel && m_sweepPanel->isBtnEnabledChecked() && session) {
        const CarrierPlanKind kind = m_sweepPanel->carrierPlanKind();
        if (kind == CarrierPlanKind::MScan && !prepareListSweep()) {
            qWarning() << "Reject incomplete MScan Draft refresh";
            // After a refusal the panel shows the plan the session still holds, and the early
            // return skips the refresh, so the session keeps working from the last plan it
            // accepted.
            m_sweepPanel->reflectCarrierPlan(session->carrierPlan());
            return;
        }
        QString error;
        if (!session->selectCarrierPlan(kind, &error)) {
            qWarning().noquote() << "Reject edited sweep carrier plan:" << error;
            m_sweepPanel->reflectCarrierPlan(session->carrierPlan());
            return;
        }
    }
    refreshTxSession();
}

void MainWindow::onDeviceConfigurationDone(const IDevice::Profile &profile, const QString &error)
{
    CommonDeviceProfile *common = CommonDeviceProfile::instance();
    if (!common)
        return;
    // The profile is stored before the signal below goes out, so listeners find the new values in
    // place. After an error the old profile stays, but the signal is still emitted with the error
    // text.
    if (error.isEmpty()) {
        CommonDeviceProfile::setProfile(profile);
        updateUnlevelBadge();
    }
    emit common->deviceConfigurationDone(error);
}

void MainWindow::onDeviceOpenStateChanged(bool open)
{
    // During a switch the coordinator restores the device's own profile instead.
    if (open && !(m_profileCoordinator && m_profileCoordinator->isBusy()))
        CommonDeviceProfile::applyGnssSettingsToCurrentDevice();
    if (!m_commonPanel)
        return;
    if (open) {
        updateUnlevelBadge();
    } else {
        // With no device open, neither the badge nor the power reading has a source; clearing them
        // keeps the last device's values from standing on the panel.
        m_commonPanel->setLevelUnlevelActive(false);
        m_commonPanel->setRmsPowerDisplay(false, 0);
    }
}

void MainWindow::updateUnlevelBadge()
{
    if (!m_commonPanel)
        return;
    bool unlevel = false;
    {
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        unlevel = device && device->txLevelUnlevelActive();
    } // the lease ends before the panel hears of it
    m_commonPanel->setLevelUnlevelActive(unlevel);
}

bool MainWindow::sweepPageIsCurrent() const
{
    return isCurrentPage(m_sweepPanel);
}

// A title that names a pipeline the instrument ran.
static bool namesPipeline(const QString &title)
{
    // The titles are compared with the same untranslated text updateWindowTitleForAppliedPipeline
    // writes. A pipeline kind added there but not here would leave its title standing after the
    // link is gone.
    for (const TxPipelineKind kind : {TxPipelineKind::Mute, TxPipelineKind::FixedCw, TxPipelineKind::SweepCw,
                                      TxPipelineKind::FixedPlayback, TxPipelineKind::SweepPlayback}) {
        if (title == QLatin1String(toString(kind)))
            return true;
    }
    return false;
}

void MainWindow::updateWindowTitleForAppliedPipeline()
{
    TxSessionService *session = TxSessionService::instance();
    if (!session)
        return;
    // Nothing linked runs no pipeline: the title names the page shown instead.
    if (!DeviceManager::currentDeviceIsOpen() || !DeviceManager::currentOutputAccount().linked) {
        // A title that names no pipeline already belongs to a page and is left alone. Otherwise
        // the sweep page's title comes first, then the shown business's full name, else the title
        // is emptied.
        if (namesPipeline(windowTitle())) {
            IBusiness *business = m_businessTabs ? m_businessTabs->currentWidgetBusiness() : nullptr;
            setWindowTitle(sweepPageIsCurrent() ? tr(kSweepPageTitle) : business ? business->fullName() : QString());
        }
        return;
    }
    // Nothing applied yet, or a pipeline the core does not manage, leaves the title to whoever set
    // it.
    if (!session->hasAppliedRequest() || !TxPipelineExecutor::isCoreManaged(session->appliedPipeline()))
        return;
    setWindowTitle(sweepPageIsCurrent() ? tr(kSweepPageTitle)
                                        : QString::fromLatin1(toString(session->appliedPipeline())));
}

void MainWindow::onCurrentBusinessChanged(IBusiness *current, IBusiness *previous)
{
    // Three cases: a new business brings its title and decides whether the trigger controls are
    // enabled; losing the last one clears the title, unless the sweep page is shown, and enables
    // them; no business before or after changes nothing.
    bool enabled = true;
    if (current) {
        setWindowTitle(sweepPageIsCurrent() ? tr(kSweepPageTitle) : current->fullName());
        enabled = current->singleTriggerEnabled();
    } else if (previous) {
        setWindowTitle(sweepPageIsCurrent() ? tr(kSweepPageTitle) : QString());
    } else {
        return;
    }
    for (const char *id : {kContinueId, kSingleId}) {
        if (QAction *action = registeredAction(id))
            action->setEnabled(enabled);
    }
    // The buttons need the same treatment as the actions, because connectSingleAndContinue links
    // just the checked state between them, not the enabled one.
    for (const char *name : {"btnSingle", "btnContinue"}) {
        const QList<QPushButton *> buttons = findChildren<QPushButton *>(QLatin1String(name));
        for (QPushButton *button : buttons)
            button->setEnabled(enabled);
    }
}

void MainWindow::onBusinessEnabledByUser(IBusiness *business)
{
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    // On unless the user stored false. A business without a baseband leaves MOD as it is.
    const bool autoMod = !global || global->value(QLatin1String(kAutoModKey), true).toBool();
    if (hasBaseband(business) && autoMod)
        setModQuietly(true);
}

void MainWindow::onBusinessDisabledByUser(IBusiness *business)
{
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    const bool autoMod = !global || global->value(QLatin1String(kAutoModKey), true).toBool();
    if (hasBaseband(business) && autoMod)
        setModQuietly(false);
}

// Holds a MOD state from a restored set-up until its business is selected. An empty name fits
// whichever business with a baseband is selected first; an invalid state clears the name too.
void MainWindow::setPendingRestoredModState(bool valid, bool modOn, const QString &business)
{
    m_pendingModValid = valid;
    m_pendingModOn = modOn;
    m_pendingModBusiness = valid ? business : QString();
}

void MainWindow::applyPendingRestoredModStateIfPossible()
{
    IBusiness *selected = BusinessManager::selectedEntryBusiness();
    if (!m_pendingModValid || !hasBaseband(selected))
        return;
    // The state belongs to another mode: it waits until that one is selected.
    if (!m_pendingModBusiness.isEmpty() && m_pendingModBusiness != selected->name())
        return;
    const bool on = m_pendingModOn;
    // Cleared before the value is written: the signals below may lead back to
    // updateSweepAndBusinessAvailability, which would otherwise apply the same state again.
    setPendingRestoredModState(false, false, QString());
    const QPointer<PropertySystem::IProperty> mod = windowProperty("Mod");
    if (!mod)
        return;
    if (mod->value().toBool() != on)
        mod->setValue(on);
    // Emitted even when the value did not change. Unlike setModQuietly, a restored state is
    // announced like a finished edit, together with its mapped group.
    emit mod->editingFinished();
    if (PropertySystem::ExternalPropertyMapping *mapping = mod->externalMapping())
        emit mapping->groupChanged();
}

void MainWindow::preset()
{
    // Deselecting the business and the three resets each raise change signals. Inside the
    // suspension these cause no session refresh of their own; a single one follows at the end,
    // once the defaults are complete.
    runWithoutPipelineUpdates([this] {
        if (IBusiness *selected = BusinessManager::selectedEntryBusiness();
            selected && BusinessManager::isEntryBusinessVisible(selected))
            BusinessManager::setEntryBusinessSelected(selected, false);
        BusinessManager::resetToDefault();
        if (CommonDeviceProfile *common = CommonDeviceProfile::instance())
            common->resetToDefault();
        if (m_sweepPanel)
            m_sweepPanel->resetToDefault();
    });
    updateSweepAndBusinessAvailability();
    // The instrument's preset is the first part of the request this act hands.
    TxSessionService *session = TxSessionService::instance();
    QString refusal;
    // Without a session or a current device the instrument's preset is skipped, and the defaults
    // set above still reach the refresh below. A refusal with a reason goes to the user through
    // tellError.
    if (session && DeviceManager::currentDevice()
        && !session->requestPreset([](IDevice *device, QString *error) { return device->preset(error); },
                                   [] { CommonDeviceProfile::applyGnssSettingsToCurrentDevice(); }, &refusal))
        tellError(refusal);
    refreshTxSession();
}

void MainWindow::extensionsInitialized()
{
    // Other running instances get time to claim their instruments first. A coarse timer
    // may fire up to 5% early; this delay is a minimum.
    if (otherInstanceCount() <= 0)
        completeExtensionsInitialization();
    else
        QTimer::singleShot(kStartupGateDelayMs, Qt::PreciseTimer, this, &MainWindow::evaluateStartupDeviceGate);
}

void MainWindow::evaluateStartupDeviceGate()
{
    // Counted again after the delay: if the other instances have ended meanwhile, the normal
    // automatic selection is allowed again.
    if (otherInstanceCount() <= 0) {
        DeviceManager::setStartupAutoSelectSuppressed(false, true);
    } else {
        // The USB device with the lowest UID that no other instance owns.
        const QSet<quint64> ownedElsewhere = Utils::InstanceStateRegistry::otherOwnedUsbKeys();
        IDevice *chosen = nullptr;
        quint64 chosenKey = 0;
        const QList<IDevice *> devices = DeviceManager::allDevices();
        // Key 0 means no USB identity and is passed over. With keys 0, 7, 3 and 5 and key 3 owned
        // by another instance, 7 is taken first and then replaced by 5. The lowest UID makes the
        // choice independent of the list's order.
        for (IDevice *device : devices) {
            const quint64 key = usbKey(device);
            if (key != 0 && !ownedElsewhere.contains(key) && (!chosen || key < chosenKey)) {
                chosen = device;
                chosenKey = key;
            }
        }
        if (chosen) {
            // The device is chosen before the suppression is lifted. If no free device is found,
            // neither happens: no instrument is selected here, and the window still opens below.
            DeviceManager::setCurrentDevice(chosen);
            DeviceManager::setStartupAutoSelectSuppressed(false, false);
        }
    }
    completeExtensionsInitialization();
}

void MainWindow::completeExtensionsInitialization()
{
    ExtensionSystem::PluginManager::markStartup(QStringLiteral("show"));
    show();
    ExtensionSystem::PluginManager::markStartup(QStringLiteral("shown"));

    QCommandLineParser parser;
    // Set on the command line when the program starts after an update; it makes the release notes
    // appear over the window that has just been shown.
    const QCommandLineOption updateCompleted(QStringLiteral("UpdateCompleted"),
                                             QStringLiteral("update completed reboot requested"));
    parser.addOption(updateCompleted);
    // Other options belong to the host or to Qt.
    parser.parse(QCoreApplication::arguments());
    if (!parser.isSet(updateCompleted))
        return;
    const QString notes = postUpdateReleaseNotes(applicationFolderPath("../releasenote.txt"));
    m_releaseNotesDialog = new ReleaseNotesDialog(this);
    m_releaseNotesDialog->setNotes(notes);
    m_releaseNotesDialog->show();
}

QString MainWindow::postUpdateReleaseNotes(const QString &path)
{
    QFile file(path);
    // An unreadable file still yields text, so the dialog confirms the update rather than opening
    // empty.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Failed to open post-update release notes:" << QDir::toNativeSeparators(path)
                   << file.errorString();
        return tr("Update completed successfully, but release notes could not be loaded.");
    }
    QTextStream stream(&file);
    // Set explicitly because Qt 5 text streams otherwise decode with the system's locale, which
    // would garble non-ASCII notes on some machines.
    stream.setCodec("UTF-8");
    return stream.readAll();
}

void MainWindow::showSweepPage()
{
    if (!m_sweepPanel) {
        qWarning() << "StepSweep panel is not available.";
        return;
    }
    m_businessTabs->setCurrentStandalonePage(m_sweepPanel);
    setWindowTitle(tr(kSweepPageTitle));
}

void MainWindow::showDeviceSettingPage()
{
    if (!m_deviceSettingPanel) {
        qWarning() << "DeviceSetting panel is not available.";
        return;
    }
    m_businessTabs->setCurrentStandalonePage(m_deviceSettingPanel);
    setWindowTitle(tr(kDeviceSettingPageTitle));
}

void MainWindow::showBrightnessSettingDialog()
{
    if (!brightnessDialog()->isVisible())
        m_brightnessDialog->show();
}

// Keeps the title and the two page highlights in step with the page shown. At most one highlight
// is on, and a business page switches both off.
void MainWindow::onCurrentWidgetBusinessChanged(IBusiness *business)
{
    if (business) {
        setPageHighlights(false, false);
        setWindowTitle(business->fullName());
        return;
    }
    // No business: a standalone page or nothing is shown.
    if (isCurrentPage(m_sweepPanel)) {
        setPageHighlights(true, false);
        setWindowTitle(tr(kSweepPageTitle));
    } else if (isCurrentPage(m_deviceSettingPanel)) {
        setPageHighlights(false, true);
        setWindowTitle(tr(kDeviceSettingPageTitle));
    } else {
        setPageHighlights(false, false);
    }
}

bool MainWindow::isCurrentPage(QWidget *page) const
{
    return m_businessTabs && m_businessTabs->isCurrentStandalonePage(page);
}

void MainWindow::setPageHighlights(bool sweepPage, bool deviceSettingPage)
{
    m_sweepPageHighlighted = sweepPage;
    m_deviceSettingPageHighlighted = deviceSettingPage;
    if (m_commonPanel) {
        m_commonPanel->setSweepPageHighlighted(sweepPage);
        m_commonPanel->setDeviceSettingsHighlighted(deviceSettingPage);
    }
}

void MainWindow::scheduleResponsiveUiUpdate()
{
    // Collects the requests of one turn of the event loop: a drag that resizes the window several
    // times before the timer fires leads to one layout pass.
    if (m_responsiveUpdatePending)
        return;
    m_responsiveUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a resize caused by the new layout can schedule another
        // pass instead of being swallowed.
        m_responsiveUpdatePending = false;
        updateResponsiveUi();
    });
}

void MainWindow::updateResponsiveUi()
{
    // Each part is laid out from the width it has; a missing piece skips its part.
    DeviceInfoWidget *info = deviceInfoWidget();
    if (m_statusBar && info) {
        // The current mode is passed along with the width, so the choice may depend on both. It is
        // measured on the status bar, because the info widget's own width follows from the mode.
        info->applyDisplayMode(responsiveDeviceInfoMode(info->displayMode(), m_statusBar->width()));
        m_statusBar->updateGeometry();
    }
    if (m_commonPanel) {
        const CommonPanelLayoutMode mode =
            responsiveCommonPanelMode(m_commonPanel->layoutMode(), m_commonPanel->width());
        m_commonPanel->applyLayoutMode(mode);
    }
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // The old state tells where the window came from. Going from maximized to minimized sets
        // the flag, so showEvent can maximize again; a change that does not end minimized clears
        // it.
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if (isMinimized()) {
            if (change->oldState() & Qt::WindowMaximized)
                m_restoreMaximizedOnShow = true;
        } else {
            m_restoreMaximizedOnShow = false;
        }
    }
    QMainWindow::changeEvent(event);
    // Told after the base class has handled the change, so the chrome acts on the state the window
    // is in now.
    if (event->type() == QEvent::WindowStateChange)
        m_chrome->handleWindowStateChange();
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Copied before the base handler and the chrome run, since a state change they cause would go
    // through changeEvent and clear the flag.
    const bool restoreMaximized = m_restoreMaximizedOnShow;
    QMainWindow::showEvent(event);
    m_chrome->handleShow();
    // Set once by initialize, so later shows, such as a return from minimized, do not move a
    // window the user has placed.
    if (m_fitOnShow) {
        m_fitOnShow = false;
        m_frameSettling.start();
        m_fitAfterShowPending = true;
        // Fitted once after the show however late a busy machine comes to it; only the
        // wait for a window manager's frame is bounded.
        QTimer::singleShot(0, this, [this] {
            m_fitAfterShowPending = false;
            fitIntoAvailableScreen();
            fitWhileTheFrameSettles();
        });
    }
    if (restoreMaximized) {
        // Deferred until this show has been dealt with, since showMaximized starts a state change
        // of its own. If the window is minimized again by then, the flag is kept for the next
        // show.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                return;
            m_restoreMaximizedOnShow = false;
            showMaximized();
        });
    }
    scheduleResponsiveUiUpdate();
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // Tab walks the window as it is seen, not in the order its parts were made.
    return Controls::focusNextByPosition(this, next) || QMainWindow::focusNextPrevChild(next);
}

void MainWindow::fitWhileTheFrameSettles()
{
    // A window manager frames the window a moment after it shows: until the frame is
    // known (or for a second), each move or resize brings the frame into the work area.
    if (!m_frameSettling.isValid())
        return;
    if (m_frameSettling.elapsed() > kFrameSettlingMs) {
        m_frameSettling.invalidate();
        return;
    }
    fitIntoAvailableScreen();
    // A frame that differs from the contents has arrived, and the fit above has already counted
    // it. A frameless window never shows a difference, so for it the time limit ends the waiting.
    // From then on moves by the user are left alone.
    if (frameGeometry() != geometry())
        m_frameSettling.invalidate();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    fitWhileTheFrameSettles();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // Each resize is fitted while the frame settles, then the layout modes are checked for the new
    // width.
    fitWhileTheFrameSettles();
    scheduleResponsiveUiUpdate();
    if (m_screenshotNotification && m_screenshotNotification->isVisible() && !m_screenshotNotification->isAnimating())
        m_screenshotNotification->move(screenshotNotificationPos());
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    // The check for null matters because Qt can deliver native messages while the constructor is
    // still running, before the chrome is made. Returning true keeps Qt from handling the message
    // as well.
    if (m_chrome && m_chrome->handleNativeEvent(message, result))
        return true;
    return QMainWindow::nativeEvent(eventType, message, result);
}

QPoint MainWindow::screenshotNotificationPos() const
{
    // 12 pixels in from the panel's left edge and 8 below its bottom: a panel 90 high gives y = 98
    // in its own coordinates, mapped to the window's. Without the panel, the title bar set as menu
    // bar takes its place.
    if (m_commonPanel)
        return m_commonPanel->mapTo(this, QPoint(12, m_commonPanel->height() + 8));
    QWidget *menu = menuWidget();
    return QPoint(12, menu ? menu->height() + 8 : 8);
}

QString MainWindow::captureWindowScreenshot()
{
    // Renders this window and its children, not what the screen shows, so separate windows such as
    // dialogs over it are not in the picture.
    const QPixmap pixmap = grab();
    if (pixmap.isNull()) {
        qWarning() << "Failed to capture main window screenshot.";
        return {};
    }
    const QString folder = applicationFolderPath("../images");
    if (!QDir().mkpath(folder)) {
        qWarning() << "Failed to create screenshot directory:" << folder;
        return {};
    }
    // Named by the second it was taken; one taken in the same second, here or by another
    // copy of the program, gets "_2", "_3"... The file is made only where none is yet, so
    // no screenshot overwrites another.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString path;
    QFile file;
    for (int n = 1;; ++n) {
        path = QDir(folder).filePath(stamp + (n > 1 ? QStringLiteral("_%1").arg(n) : QString()) + QStringLiteral(".png"));
        file.setFileName(path);
        // NewOnly makes testing for the file and creating it one step, so two copies cannot both
        // take a name. If "stamp.png" exists, "stamp_2.png" is tried next. A failure while no such
        // file exists has another cause, such as a read-only folder, and ends the loop rather than
        // counting on forever.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !file.exists())
            break;
    }
    if (!file.isOpen() || !pixmap.save(&file, "PNG")) {
        qWarning() << "Failed to save screenshot:" << path;
        // Removes the partly written picture, so a failed save leaves no broken file behind.
        if (file.isOpen())
            file.remove();
        return {};
    }
    file.close();
    qInfo() << "Screenshot saved to" << path;

    showNotification(tr("Screenshoot Saved"),
                     QDir::toNativeSeparators(QDir(QCoreApplication::applicationDirPath()).relativeFilePath(path)));
    return path;
}

void MainWindow::showNotification(const QString &title, const QString &text)
{
    // One popup is made and reused; a second screenshot replaces the text of the first.
    if (!m_screenshotNotification)
        m_screenshotNotification = new Controls::NotificationPopup(this);
    m_screenshotNotification->setTitle(title);
    m_screenshotNotification->setText(text);
    const QPoint topLeft = screenshotNotificationPos();
    // As wide as the window allows with a 16 pixel margin on the right, but not held below 360.
    // From x = 12, a window 1000 wide gives 1000 - 12 - 16 = 972, one 350 wide gives 360.
    m_screenshotNotification->setMaximumWidth(std::max(360, width() - topLeft.x() - 16));
    m_screenshotNotification->popup(topLeft);
}

// The result of one save, shared between the GUI thread and the session writer. It is held by
// shared_ptr, and the queued callbacks hold it too, so it outlives the window if they run late.
struct MainWindow::SessionSaves
{
    QMutex mutex;
    // Read and written under the mutex: the writer appends, the GUI thread copies it once the save
    // has ended.
    QStringList unsaved; // "file: reason"
    // Set by the last job of the save. As the writer works in order, the list is complete once
    // this is true.
    std::atomic<bool> ended{false};

    // From the session writer's thread.
    void notSaved(const QString &path, const QString &error)
    {
        QMutexLocker locker(&mutex);
        unsaved << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), error);
    }
};

void MainWindow::saveSessionState()
{
    // The state is taken here, in the close's order; its files are written by the session
    // writer, so a slow disk holds up neither the question nor the exit's Yes. The window's
    // destructor waits for them.
    const auto saves = std::make_shared<SessionSaves>();
    // Each save gets an object of its own. A close asked about and then confirmed saves twice, and
    // tellUnsavedThenEnd looks at the result of the later one.
    m_sessionSaves = saves;
    if (QSettings *settings = ExtensionSystem::PluginManager::settings()) {
        // saveState() and saveGeometry() are evaluated here, on the GUI thread; the queued write
        // works on the finished byte arrays and does not touch the window.
        queueSettingsWrite(settings,
                           {{QLatin1String(kStateKey), saveState()}, {QLatin1String(kGeometryKey), saveGeometry()}},
                           [saves, file = settings->fileName()](const QString &error) { saves->notSaved(file, error); });
    }
    const QString profile = defaultRuntimeProfilePath();
    m_settingsController->saveSettingsFileLater(profile, [saves, profile](const QString &error) {
        qWarning().noquote() << "Failed to save runtime profile on exit:" << error;
        saves->notSaved(profile, error);
    });
    if (m_profileCoordinator) {
        // A failure here is logged and noted under the device profile's own path, so the closing
        // box can name that file apart from the default profile.
        m_profileCoordinator->saveCurrentDeviceProfileLater([saves](const QString &path, const QString &error) {
            qWarning().noquote() << "Failed to save current device profile on exit:" << error;
            saves->notSaved(path, error);
        });
    }
    // In the writer's order: after the files above.
    queueSessionWrite([saves] { saves->ended = true; });
}

void MainWindow::requestShowRemoteMiniBar()
{
    if (!m_minibarController)
        return;
    QString error;
    if (!m_minibarController->requestShow(&error) && !error.isEmpty())
        qWarning().noquote() << "Unable to show minibar helper:" << error;
}

// Before the exit's files are queued and before the active business stops: what the user
// left on goes off first, and the files wait for it.
void MainWindow::switchOutputOffFirst()
{
    if (TxSessionService *session = TxSessionService::instance())
        DeviceManager::switchOutputOffAtExit(session->outputMayBeOn());
}

void MainWindow::finishExit()
{
    // The helper goes first, before the active business is stopped.
    if (m_minibarController)
        m_minibarController->shutdown();
    if (appFlag(kPendingRestartKey))
        writeAppTextFlag(kRebootKey, true);
    m_sequenceEditorController->terminateSequenceEditor();
    // Suspended before the active business is stopped, so its stopping does not set off another
    // refresh of the session.
    if (TxSessionService *session = TxSessionService::instance())
        session->setUpdatesSuspended(true);
    if (IBusiness *active = BusinessManager::activedBusiness())
        active->setActive(false);
    // Before the files are written: a copy started meanwhile is not kept from connecting.
    Utils::InstanceStateRegistry::leave();
    // Tells onApplicationAboutToQuit that this close is done, so the steps are not run a second
    // time when the application quits.
    m_exitFinished = true;
}

// What is shown with the paragraphs of text it does not hold yet: parts of one event told
// from several places (a loss by the stream and by the output) read once.
static QString joinedParagraphs(QString shown, const QString &text)
{
    // Paragraphs are split at blank lines and compared one by one. "A, B" shown plus "B, C" told
    // gives "A, B, C". A paragraph contained in a longer text already shown counts as shown.
    const QStringList parts = text.split(QStringLiteral("\n\n"));
    for (const QString &part : parts) {
        if (!part.isEmpty() && !shown.contains(part))
            shown += (shown.isEmpty() ? QString() : QStringLiteral("\n\n")) + part;
    }
    return shown;
}

QString MainWindow::exitQuestionText() const
{
    const QString question = tr("Whether to exit the application?");
    const TxSessionService *session = TxSessionService::instance();
    const OutputAccount account = DeviceManager::currentOutputAccount();
    QString warning;
    // The first case that fits gives the warning: a link lost with the output on, then an output
    // that is off, which needs none, then a refused off, a silent instrument, and an off not yet
    // confirmed. An output that is on with none of these troubles gives no warning, as the exit
    // can switch it off.
    if (session && session->lostWhileOn() && !DeviceManager::currentDeviceIsOpen()) {
        warning = tr("The connection to the instrument was lost while its RF output was on: it may still transmit, "
                     "and the program cannot switch it off.");
    } else if (!session || !session->outputMayBeOn()) {
    } else if (session->rfOffRefused()) {
        warning = tr("RF is on: the instrument refused to switch its output off, and may keep it on after you exit.");
    } else if (m_exitInstrumentSilent || (account.linked && account.rf == OutputAccount::Part::Unknown)) {
        // Not answered, or an off it did not confirm: the output may be on.
        warning = tr("The instrument is not answering: if you exit now, its RF output may stay on, since the program "
                     "cannot switch it off. Wait until it answers again to exit with the output off.");
    } else if (session->offUnanswered()) {
        warning = tr("RF is on: the instrument has not confirmed the output off yet, and may keep it on after you "
                     "exit.");
    }
    // Instruments a switch left open transmit too; the exit switches them off.
    QStringList leftOn;
    // Looked at separately from the current device, so this paragraph can stand alone or follow
    // the warning above. Several devices share one sentence, their labels joined by commas.
    for (const DeviceManager::LeftOpen &left : DeviceManager::devicesLeftOpen()) {
        if (left.output.rfMayBeOn())
            leftOn << left.label;
    }
    if (!leftOn.isEmpty()) {
        warning += (warning.isEmpty() ? QString() : QStringLiteral("\n\n"))
                   + tr("RF is also on at %1, left connected after a switch: exiting switches it off.")
                         .arg(leftOn.join(QStringLiteral(", ")));
    }
    // A refusal told while the question is open is part of it, not a box over it.
    for (const QString &told : m_exitTold)
        warning = joinedParagraphs(warning, told);
    // The question itself comes last, after the warnings, so it stands next to the buttons.
    return warning.isEmpty() ? question : warning + QStringLiteral("\n\n") + question;
}

// Sends a message to the one place where it can be seen now: the open exit question, the box after
// a confirmed exit, or an error box. An open error box takes further text instead of a second one
// opening over it. Empty text is accepted and shows nothing.
bool MainWindow::tellError(const QString &text)
{
    if (text.isEmpty())
        return true;
    if (m_exitQuestion) {
        // Kept in a list and not written into the box directly, because exitQuestionText builds
        // the whole text again on every refresh and would drop it.
        if (!m_exitTold.contains(text))
            m_exitTold << text;
        refreshExitQuestion();
        return true;
    }
    if (m_exitConfirmed) {
        qWarning().noquote() << "Told after the exit was confirmed:" << text;
        if (!m_exitTold.contains(text))
            m_exitTold << text;
        refreshAfterExitBox();
        return true;
    }
    // One loss tells several parts (the stream's end, the output's warning), coming apart
    // by a poll or so: what comes while the box is open joins it.
    if (m_errorBox) {
        const QString joined = joinedParagraphs(m_errorBox->text(), text);
        if (joined != m_errorBox->text())
            m_errorBox->setText(joined);
        return true;
    }
    auto *box = new Controls::MessageDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBox = box;
    box->showMessage(text, KV::Error, QMessageBox::Close, [this, box](QMessageBox::StandardButton) {
        // Clears the member only if it still refers to this box, since a newer one may have taken
        // its place. The box deletes itself on closing.
        if (m_errorBox == box)
            m_errorBox = nullptr;
    });
    return true;
}

// A box open reads its text anew, left alone where that is what it reads.
static void retell(Controls::MessageDialog *box, const QString &text)
{
    // The exit boxes are refreshed ten times a second; setting the text only when it differs
    // spares the dialog a new layout on each tick.
    if (box && box->text() != text)
        box->setText(text);
}

void MainWindow::refreshExitQuestion()
{
    if (m_exitQuestion)
        retell(m_exitQuestion, exitQuestionText());
}

void MainWindow::askExit()
{
    // A second close while the question is open asks nothing new.
    if (m_exitQuestion)
        return;
    auto *question = new Controls::MessageDialog(this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setTitle(tr("Confirm"));
    // Set before the question is shown, so a message arriving from now on goes into it through
    // tellError. Texts from an earlier question are cleared with it.
    m_exitQuestion = question;
    m_exitTold.clear();
    // The question shows at once; whether the instrument takes the exit's switch-off is
    // asked meanwhile, off the GUI thread. A call answered slowly is no hang.
    m_exitInstrumentSilent = !DeviceManager::currentDeviceResponding();
    m_exitCheckDone = true;
    const TxSessionService *session = TxSessionService::instance();
    if (session && session->outputMayBeOn()) {
        // Returns at once; the outcome comes through the callback, which updates the text. If no
        // check could be started, it counts as done, so exitQuestionChecked does not wait for an
        // answer that will not come.
        m_exitCheckDone = !DeviceManager::checkCurrentDeviceAnswers(question, kExitCheckMs, [this](bool answering) {
            m_exitInstrumentSilent = !answering;
            m_exitCheckDone = true;
            refreshExitQuestion();
        });
    }
    // The polls after the check are newer news.
    if (DeviceManager *manager = DeviceManager::instance()) {
        // The question is the context object, so the connection ends when the box is deleted. The
        // same holds for the timer below, which is its child.
        connect(manager, &DeviceManager::currentDeviceRespondingChanged, question, [this](bool responding) {
            m_exitInstrumentSilent = !responding;
            refreshExitQuestion();
        });
    }
    // The output's state and a refused off are told by no signal: looked at a few times a
    // second, without a call to the instrument.
    auto *refresh = new QTimer(question);
    refresh->setInterval(100);
    connect(refresh, &QTimer::timeout, this, &MainWindow::refreshExitQuestion);
    refresh->start();
    question->showMessage(exitQuestionText(), KV::Question, QMessageBox::Yes | QMessageBox::No,
                          [this](QMessageBox::StandardButton button) {
                              if (button != QMessageBox::Yes)
                                  return;
                              // Both flags must be set before close(): closeEvent runs inside that
                              // call, and they make it take the second path instead of asking
                              // again, and report a missed switch-off afterwards.
                              m_showExitDialog = false;
                              m_exitConfirmed = true;
                              // The question told them; the after-exit box tells what comes next.
                              m_exitTold.clear();
                              close();
                              writeAppTextFlag(kRebootKey, false);
                          });
}

// With the question still to be asked, the state is saved, the close is ignored and askExit opens
// the box; after No the program just goes on, its files written. With the question out of the way,
// the close goes through. Saving comes after the switch-off, as its files are queued behind it.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_showExitDialog)
        switchOutputOffFirst();
    saveSessionState();
    if (m_showExitDialog) {
        event->ignore();
        askExit();
        return;
    }
    // Runs while the window still exists, before the close is accepted.
    finishExit();
    event->accept();
    if (m_exitConfirmed) {
        tellExitOffMissed();
        return;
    }
    tellUnsavedThenEnd();
}

// A host that keeps running without windows (the minibar helper's window is not ours)
// ends when the user closes this one.
void MainWindow::endHost()
{
    // With that setting on, Qt ends the program itself after the last window has closed, so no
    // quit is needed here.
    if (!QGuiApplication::quitOnLastWindowClosed())
        QCoreApplication::quit();
}

// After the user's Yes: an off the instrument refused, or did not take within the gate, is
// told in a box before the program ends, which it does once the box is closed. Looked at
// without waiting for the instrument.
void MainWindow::tellExitOffMissed()
{
    auto *watch = new QTimer(this);
    // A short poll instead of a wait: the GUI thread stays free, and a switch-off that succeeds
    // quickly is noticed within about 20 ms.
    watch->setInterval(20);
    QElapsedTimer gate;
    gate.start();
    connect(watch, &QTimer::timeout, this, [this, watch, gate] {
        const DeviceManager::ExitOff off = DeviceManager::exitOffOutcome();
        // Pending is waited for until the gate runs out. After that, a switch-off still pending is
        // treated like a refused one and gets the box.
        if (off == DeviceManager::ExitOff::Pending && !gate.hasExpired(DeviceManager::ExitOffGateMs))
            return;
        watch->deleteLater();
        // Taken, or nothing to switch off: no box about the output, just the check of the saved
        // files.
        if (off == DeviceManager::ExitOff::Taken || off == DeviceManager::ExitOff::None) {
            tellUnsavedThenEnd();
            return;
        }
        auto *box = new Controls::MessageDialog(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_afterExitBox = box;
        // An off the instrument takes late, or a refusal told meanwhile, changes what it says.
        auto *refresh = new QTimer(box);
        refresh->setInterval(100);
        connect(refresh, &QTimer::timeout, this, &MainWindow::refreshAfterExitBox);
        refresh->start();
        box->showMessage(afterExitText(), KV::Warning, QMessageBox::Ok,
                         [this](QMessageBox::StandardButton) { tellUnsavedThenEnd(); });
    });
    watch->start();
}

// The window is gone; the files of its close are written off this thread (they wait for
// the exit's off). Looked at without waiting for the disk: once they have all ended, the
// files not written are named in one box, and the program ends when it is closed.
void MainWindow::tellUnsavedThenEnd()
{
    const std::shared_ptr<SessionSaves> saves = m_sessionSaves;
    // No save was begun, so there is nothing to wait for.
    if (!saves) {
        endHost();
        return;
    }
    auto *watch = new QTimer(this);
    watch->setInterval(20);
    connect(watch, &QTimer::timeout, this, [this, watch, saves] {
        if (!saves->ended)
            return;
        watch->deleteLater();
        QStringList unsaved;
        {
            // The list is copied under the lock and the lock released before the box is built.
            QMutexLocker locker(&saves->mutex);
            unsaved = saves->unsaved;
        }
        if (unsaved.isEmpty()) {
            endHost();
            return;
        }
        auto *box = new Controls::MessageDialog(this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->showMessage(tr("Some settings were not saved when the program ended:") + QLatin1Char('\n')
                             + unsaved.join(QLatin1Char('\n')),
                         KV::Warning, QMessageBox::Ok, [this](QMessageBox::StandardButton) { endHost(); });
    });
    watch->start();
}

QString MainWindow::afterExitText() const
{
    // Its answer to the off, read late on the link, is the account's word too.
    const OutputAccount account = DeviceManager::currentOutputAccount();
    // Two sources can bring the good news: the exit's own outcome, or the linked device's account
    // reporting off. Either is enough, so an off taken after the box opened still changes its
    // text.
    if (DeviceManager::exitOffOutcome() == DeviceManager::ExitOff::Taken
        || (account.linked && account.rf == OutputAccount::Part::Off))
        return tr("The instrument has now switched its RF output off.");
    QString text = tr("The instrument did not switch its RF output off: it may still transmit.");
    for (const QString &told : m_exitTold) {
        // Messages already contained in the text are left out, so a loss told from two places is
        // read once.
        if (!text.contains(told))
            text += QStringLiteral("\n\n") + told;
    }
    return text;
}

void MainWindow::refreshAfterExitBox()
{
    if (m_afterExitBox)
        retell(m_afterExitBox, afterExitText());
}

void MainWindow::onApplicationAboutToQuit()
{
    // Covers a quit that did not come through an accepted close. It takes the same order as
    // closeEvent, switch-off, save, finish, but without a question. After a normal close the flag
    // is set and just the wait below remains.
    if (!m_exitFinished) {
        switchOutputOffFirst();
        saveSessionState();
        finishExit();
    }
    // Before the plugins unload and anything waits for the disk.
    DeviceManager::waitForExitOff();
}

} // namespace Internal
} // namespace Core
