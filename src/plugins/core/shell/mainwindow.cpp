#include "mainwindow.h"

#include "../actionmanager/actioncontainer.h"
#include "../actionmanager/actionmanager.h"
#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/deviceruntimeprofilecoordinator.h"
#include "../devicemanager/runtimeprofile.h"
#include "../sweep/stepsweeppanel.h"
#include "../txpipeline/txsessionservice.h"
#include "appflags.h"
#include "mainwindowchromewin.h"
#include "mainwindowsettingscontroller.h"
#include "releasenotesdialog.h"
#include "responsivelayout.h"
#include "titlebar.h"

#include <controls/messagedialog.h>
#include <controls/notificationpopup.h>
#include <controls/thememanager.h>
#include <extensionsystem/pluginmanager.h>
#include <utils/autobrightness.h>
#include <utils/fileutils.h>
#include <utils/guicontext.h>
#include <utils/hardwaresettings.h>
#include <utils/instancestateregistry.h>
#include <utils/settings.h>

#include <QCloseEvent>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace Core {
namespace Internal {

namespace {

MainWindow *s_instance = nullptr;

const char kGeometryKey[] = "Geometry";
const char kStateKey[] = "State";
const char kThemeKey[] = "APP/Theme";
const char kAutoBrightnessKey[] = "APP/AutoBrightnessTimeoutSec";
const char kSweepPageTitle[] = "Frequency Level Sweep";
const char kDeviceSettingPageTitle[] = "General Settings";

constexpr int kDefaultAutoBrightnessTimeoutMs = 20 * 60 * 1000;

int otherInstanceCount()
{
    return QCoreApplication::instance()->property("Kestrava.OtherInstanceCount").toInt();
}

// The 64-bit UID of a USB device, 0 for any other.
quint64 usbKey(IDevice *device)
{
    const DeviceInfo info = device->deviceInfo();
    const bool usb = info.PhysicalInterface.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0
        || device->managedByScannerSnapshot();
    return usb ? info.DeviceUID : 0;
}

QString applicationFolderPath(const char *relative)
{
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(relative)));
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // The theme comes first: everything built below reads it.
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    const QString theme = global ? global->value(QLatin1String(kThemeKey), QStringLiteral("Light")).toString()
                                 : QStringLiteral("Light");
    Controls::ThemeManager::instance()->setTheme(theme.compare(QLatin1String("Dark"), Qt::CaseInsensitive) == 0
                                                     ? Controls::ThemeManager::Dark
                                                     : Controls::ThemeManager::Light);

    m_titleBar = new TitleBar(this);
    layout()->setMenuBar(m_titleBar);

    Qt::WindowFlags flags = windowFlags() | Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint;
    if (MainWindowChromeWin::isFrameless())
        flags |= Qt::FramelessWindowHint;
    setWindowFlags(flags);

    Utils::GUIContext::instance()->setMainWindow(this);

    m_chrome = new MainWindowChromeWin(this, m_titleBar, this);
    m_chrome->install();

    m_settingsController = new MainWindowSettingsController(this, this);

    s_instance = this;

    registerDefaultContainers();
    registerDefaultActions();

    auto *central = new QWidget;
    auto *grid = new QGridLayout(central);
    grid->setContentsMargins(0, 5, 0, 0);
    grid->setSpacing(0);
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);

    // Shown as a page once the business list hosts the standalone pages; until then
    // it serves the TX session's carrier plan from the central widget, hidden.
    m_sweepPanel = new Sweep::StepSweepPanel(central);
    m_sweepPanel->hide();
    m_sweepPanel->resetToDefault();

    if (TxSessionService *session = TxSessionService::instance()) {
        session->setCarrierPlanContextProvider(this, [this](TxCarrierPlanContext *carrier) {
            return m_sweepPanel && m_sweepPanel->fillCarrierPlanContext(carrier);
        });
    }

    m_profileCoordinator = new DeviceRuntimeProfileCoordinator(this, m_settingsController, this);

    setCentralWidget(central);

    createAutoBrightness();

    m_statusBar = new QStatusBar;
    m_statusBar->setSizeGripEnabled(false);
    m_statusBar->setFixedHeight(27);
    setStatusBar(m_statusBar);

    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, m_titleBar,
            &TitleBar::onThemeChanged);
    if (ExtensionSystem::PluginManager *manager = ExtensionSystem::PluginManager::instance())
        connect(manager, &ExtensionSystem::PluginManager::initializationDone, this, &MainWindow::onInitializationDone);
    // A quit asked by the system skips the close event; the state is saved all the same.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::onApplicationAboutToQuit);
}

MainWindow::~MainWindow()
{
    if (TxSessionService *session = TxSessionService::instance()) {
        session->clearCarrierPlanContextProvider(this);
        session->setSelectedBusiness(nullptr);
    }
    if (s_instance == this)
        s_instance = nullptr;
}

MainWindow *MainWindow::instance()
{
    return s_instance;
}

Sweep::StepSweepPanel *MainWindow::sweepPanel() const
{
    return m_sweepPanel;
}

void MainWindow::registerDefaultContainers()
{
    ActionContainer *menuBar = ActionManager::createMenuBar(Utils::Id("Kestrava.MenuBar"));
    if (!menuBar)
        return;
    menuBar->setEmptyMenuPolicy(ActionContainer::AlwaysShow);
    if (QMenuBar *bar = menuBar->menuBar()) {
        m_titleBar->setMenuBar(bar);
        bar->setAutoFillBackground(true);
    }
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
    for (const char *group : {"Kestrava.MenuBar.System.Group.Language", "Kestrava.MenuBar.System.Group.Theme",
                              "Kestrava.MenuBar.System.Group.Device", "Kestrava.MenuBar.Help.Group.About"})
        system->appendGroup(Utils::Id(group));
}

void MainWindow::registerDefaultActions()
{
    // The commands, the output-mode widget and the tool buttons are added here.
}

void MainWindow::createAutoBrightness()
{
    Utils::Settings *settings = Utils::Settings::instance();
    Utils::IHardwareSettings *hardware = settings ? settings->hardwareSettings() : nullptr;
    if (!hardware || !hardware->hasBrightnessControl())
        return;
    m_autoBrightness = new Utils::AutoBrightness(this);
    QSettings *global = ExtensionSystem::PluginManager::globalSettings();
    const QVariant seconds = global ? global->value(QLatin1String(kAutoBrightnessKey), 1200) : QVariant(1200);
    m_autoBrightness->setTimeout(autoBrightnessTimeoutMs(seconds));
}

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

bool MainWindow::autoBrightnessEnabled() const
{
    return m_autoBrightness && m_autoBrightness->isEnabled();
}

bool MainWindow::initialize(const QString &, QString *)
{
    ActionManager::setContext(Context(kGlobalContext));
    QSettings *settings = ExtensionSystem::PluginManager::settings();
    if (settings && settings->contains(QLatin1String(kGeometryKey)))
        restoreGeometry(settings->value(QLatin1String(kGeometryKey)).toByteArray());
    else
        resize(1280, 800);
    if (settings && settings->contains(QLatin1String(kStateKey)))
        restoreState(settings->value(QLatin1String(kStateKey)).toByteArray());
    scheduleResponsiveUiUpdate();
    return true;
}

void MainWindow::onInitializationDone()
{
    scheduleResponsiveUiUpdate();
}

void MainWindow::setOmxBatteryVisible(bool)
{
    // Nothing to show until the status bar carries the device widget.
}

void MainWindow::hideDeviceMenu()
{
    ActionContainer *device = ActionManager::actionContainer(Utils::Id("Kestrava.Menu.Device"));
    if (device && device->menu())
        device->menu()->menuAction()->setVisible(false);
}

void MainWindow::beginPipelineUpdateSuspension()
{
    const bool first = m_suspensionDepth++ == 0;
    m_suspended = true;
    if (first && TxSessionService::instance())
        TxSessionService::instance()->setUpdatesSuspended(true);
}

void MainWindow::endPipelineUpdateSuspension(bool refresh)
{
    if (m_suspensionDepth <= 0 || --m_suspensionDepth > 0)
        return;
    m_suspended = false;
    if (TxSessionService::instance())
        TxSessionService::instance()->setUpdatesSuspended(false);
    if (refresh)
        refreshTxSession();
}

void MainWindow::syncTxSessionState()
{
    if (TxSessionService *session = TxSessionService::instance())
        session->setSelectedBusiness(BusinessManager::selectedEntryBusiness());
}

void MainWindow::refreshTxSession()
{
    // A suspension begun meanwhile refreshes when it ends.
    TxSessionService *session = TxSessionService::instance();
    if (m_suspended || !session)
        return;
    syncTxSessionState();
    session->requestRefresh();
}

void MainWindow::runWithoutPipelineUpdates(const std::function<void()> &change)
{
    beginPipelineUpdateSuspension();
    if (change)
        change();
    endPipelineUpdateSuspension(false);
}

void MainWindow::extensionsInitialized()
{
    // Other running instances get time to claim their instruments first.
    if (otherInstanceCount() <= 0)
        completeExtensionsInitialization();
    else
        QTimer::singleShot(kStartupGateDelayMs, this, &MainWindow::evaluateStartupDeviceGate);
}

void MainWindow::evaluateStartupDeviceGate()
{
    if (otherInstanceCount() <= 0) {
        DeviceManager::setStartupAutoSelectSuppressed(false, true);
    } else {
        // The USB device with the lowest UID that no other instance owns.
        const QSet<quint64> ownedElsewhere = Utils::InstanceStateRegistry::otherOwnedUsbKeys();
        IDevice *chosen = nullptr;
        quint64 chosenKey = 0;
        const QList<IDevice *> devices = DeviceManager::allDevices();
        for (IDevice *device : devices) {
            const quint64 key = usbKey(device);
            if (key != 0 && !ownedElsewhere.contains(key) && (!chosen || key < chosenKey)) {
                chosen = device;
                chosenKey = key;
            }
        }
        if (chosen) {
            DeviceManager::setCurrentDevice(chosen);
            DeviceManager::setStartupAutoSelectSuppressed(false, false);
        }
    }
    completeExtensionsInitialization();
}

void MainWindow::completeExtensionsInitialization()
{
    show();

    QCommandLineParser parser;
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
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Failed to open post-update release notes:" << QDir::toNativeSeparators(path)
                   << file.errorString();
        return tr("Update completed successfully, but release notes could not be loaded.");
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    return stream.readAll();
}

void MainWindow::showSweepPage()
{
    if (!m_sweepPanel) {
        qWarning() << "StepSweep panel is not available.";
        return;
    }
    setWindowTitle(QString::fromLatin1(kSweepPageTitle));
}

void MainWindow::showDeviceSettingPage()
{
    if (!m_deviceSettingPanel) {
        qWarning() << "DeviceSetting panel is not available.";
        return;
    }
    setWindowTitle(QString::fromLatin1(kDeviceSettingPageTitle));
}

void MainWindow::onCurrentWidgetBusinessChanged(IBusiness *business)
{
    // A standalone page keeps its own title; the business list tells which is shown.
    if (business)
        setWindowTitle(business->fullName());
}

void MainWindow::scheduleResponsiveUiUpdate()
{
    if (m_responsiveUpdatePending)
        return;
    m_responsiveUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        m_responsiveUpdatePending = false;
        updateResponsiveUi();
    });
}

void MainWindow::updateResponsiveUi()
{
    // Laid out from the status bar's width (responsiveDeviceInfoMode, applied to the
    // device information widget) and the common panel's own width
    // (responsiveCommonPanelMode); both pieces are needed.
    if (!m_commonPanel || !m_statusBar || !m_deviceController)
        return;
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        if (isMinimized()) {
            if (change->oldState() & Qt::WindowMaximized)
                m_restoreMaximizedOnShow = true;
        } else {
            m_restoreMaximizedOnShow = false;
        }
    }
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        m_chrome->handleWindowStateChange();
}

void MainWindow::showEvent(QShowEvent *event)
{
    const bool restoreMaximized = m_restoreMaximizedOnShow;
    QMainWindow::showEvent(event);
    m_chrome->handleShow();
    if (restoreMaximized) {
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                return;
            m_restoreMaximizedOnShow = false;
            showMaximized();
        });
    }
    scheduleResponsiveUiUpdate();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    scheduleResponsiveUiUpdate();
    if (m_screenshotNotification && m_screenshotNotification->isVisible() && !m_screenshotNotification->isAnimating())
        m_screenshotNotification->move(screenshotNotificationPos());
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    if (m_chrome && m_chrome->handleNativeEvent(message, result))
        return true;
    return QMainWindow::nativeEvent(eventType, message, result);
}

QPoint MainWindow::screenshotNotificationPos() const
{
    QWidget *menu = menuWidget();
    return QPoint(12, menu ? menu->height() + 8 : 8);
}

QString MainWindow::captureWindowScreenshot()
{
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
    const QString path = QDir(folder).filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".png"));
    if (!pixmap.save(path)) {
        qWarning() << "Failed to save screenshot:" << path;
        return {};
    }
    qInfo() << "Screenshot saved to" << path;

    if (!m_screenshotNotification)
        m_screenshotNotification = new Controls::NotificationPopup(this);
    m_screenshotNotification->setTitle(tr("Screenshoot Saved"));
    m_screenshotNotification->setText(
        QDir::toNativeSeparators(QDir(QCoreApplication::applicationDirPath()).relativeFilePath(path)));
    const QPoint topLeft = screenshotNotificationPos();
    m_screenshotNotification->setMaximumWidth(std::max(360, width() - topLeft.x() - 16));
    m_screenshotNotification->popup(topLeft);
    return path;
}

void MainWindow::saveSessionState()
{
    if (QSettings *settings = ExtensionSystem::PluginManager::settings()) {
        settings->setValue(QLatin1String(kStateKey), saveState());
        settings->setValue(QLatin1String(kGeometryKey), saveGeometry());
    }
    QString error;
    if (!m_settingsController->saveSettingsFile(defaultRuntimeProfilePath(), &error) && !error.isEmpty())
        qWarning().noquote() << "Failed to save runtime profile on exit:" << error;
    error.clear();
    if (m_profileCoordinator && !m_profileCoordinator->saveCurrentDeviceProfile(&error) && !error.isEmpty())
        qWarning().noquote() << "Failed to save current device profile on exit:" << error;
}

void MainWindow::finishExit()
{
    if (appFlag(kPendingRestartKey))
        writeAppTextFlag(kRebootKey, true);
    if (TxSessionService *session = TxSessionService::instance())
        session->setUpdatesSuspended(true);
    if (IBusiness *active = BusinessManager::activedBusiness())
        active->setActive(false);
    m_exitFinished = true;
}

void MainWindow::askExit()
{
    // A second close while the question is open asks nothing new.
    if (m_exitQuestion)
        return;
    auto *question = new Controls::MessageDialog(this);
    question->setAttribute(Qt::WA_DeleteOnClose);
    question->setTitle(tr("Confirm"));
    m_exitQuestion = question;
    question->showMessage(tr("Whether to exit the application?"), KV::Question, QMessageBox::Yes | QMessageBox::No,
                          [this](QMessageBox::StandardButton button) {
                              if (button != QMessageBox::Yes)
                                  return;
                              m_showExitDialog = false;
                              close();
                              writeAppTextFlag(kRebootKey, false);
                          });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveSessionState();
    if (m_showExitDialog) {
        event->ignore();
        askExit();
        return;
    }
    finishExit();
    event->accept();
}

void MainWindow::onApplicationAboutToQuit()
{
    if (m_exitFinished)
        return;
    saveSessionState();
    finishExit();
}

} // namespace Internal
} // namespace Core
