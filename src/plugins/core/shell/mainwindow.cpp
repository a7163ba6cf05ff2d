#include "mainwindow.h"

#include <extensionsystem/pluginmanager.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

namespace Core {
namespace Internal {

namespace {

MainWindow *s_instance = nullptr;

const char kGeometryKey[] = "Geometry";
const char kStateKey[] = "State";

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setCentralWidget(new QWidget(this));
    s_instance = this;
}

MainWindow::~MainWindow()
{
    if (s_instance == this)
        s_instance = nullptr;
}

MainWindow *MainWindow::instance()
{
    return s_instance;
}

bool MainWindow::initialize(const QString &, QString *)
{
    QSettings *settings = ExtensionSystem::PluginManager::settings();
    if (settings && settings->contains(QLatin1String(kGeometryKey)))
        restoreGeometry(settings->value(QLatin1String(kGeometryKey)).toByteArray());
    else
        resize(1280, 800);
    if (settings && settings->contains(QLatin1String(kStateKey)))
        restoreState(settings->value(QLatin1String(kStateKey)).toByteArray());
    return true;
}

void MainWindow::setOmxBatteryVisible(bool)
{
    // Nothing to show until the status bar carries the device widget.
}

void MainWindow::beginPipelineUpdateSuspension()
{
    ++m_suspensionDepth;
    m_suspended = true;
}

void MainWindow::endPipelineUpdateSuspension(bool)
{
    if (m_suspensionDepth <= 0)
        return;
    if (--m_suspensionDepth == 0)
        m_suspended = false;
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
    const int otherInstances = qApp->property("Kestrava.OtherInstanceCount").toInt();
    if (otherInstances <= 0)
        completeExtensionsInitialization();
    else
        QTimer::singleShot(kStartupGateDelayMs, this, &MainWindow::completeExtensionsInitialization);
}

void MainWindow::completeExtensionsInitialization()
{
    show();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (QSettings *settings = ExtensionSystem::PluginManager::settings()) {
        settings->setValue(QLatin1String(kStateKey), saveState());
        settings->setValue(QLatin1String(kGeometryKey), saveGeometry());
    }
    event->accept();
}

} // namespace Internal
} // namespace Core
