/*
 * Forwards static dock calls to the main window, which is looked up anew on each call, so no
 * pointer outlives the window here. Without a window the calls do nothing or return a neutral
 * value. They do not need an ICore object; constructing one merely registers it for instance().
 */
#include "icore.h"

#include "mainwindow.h"

namespace Core {

namespace {
// Does not own the object; the constructor sets it and the destructor clears it.
ICore *s_core = nullptr;
} // namespace

using Internal::MainWindow;

ICore::ICore(QObject *parent)
    : QObject(parent)
{
    s_core = this;
}

ICore::~ICore()
{
    // An older object must not clear a newer one's registration. If A and then B are constructed,
    // destroying A keeps B; destroying B leaves null and does not bring A back.
    if (s_core == this)
        s_core = nullptr;
}

ICore *ICore::instance()
{
    return s_core;
}

void ICore::addDockWidget(Qt::DockWidgetArea area, QDockWidget *dock)
{
    if (MainWindow *window = MainWindow::instance())
        window->addDockWidget(area, dock);
}

void ICore::addDockWidget(Qt::DockWidgetArea area, QDockWidget *dock, Qt::Orientation orientation)
{
    if (MainWindow *window = MainWindow::instance())
        window->addDockWidget(area, dock, orientation);
}

void ICore::removeDockWidget(QDockWidget *dock)
{
    if (MainWindow *window = MainWindow::instance())
        window->removeDockWidget(dock);
}

Qt::DockWidgetArea ICore::dockWidgetArea(QDockWidget *dock)
{
    MainWindow *window = MainWindow::instance();
    // Qt also returns NoDockWidgetArea for a dock that is not in the window, so a caller cannot
    // tell the two cases apart.
    return window ? window->dockWidgetArea(dock) : Qt::NoDockWidgetArea;
}

bool ICore::restoreDockWidget(QDockWidget *dock)
{
    MainWindow *window = MainWindow::instance();
    // False both without a window and when the window restores nothing.
    return window && window->restoreDockWidget(dock);
}

void ICore::resizeDocks(const QList<QDockWidget *> &docks, const QList<int> &sizes, Qt::Orientation orientation)
{
    // Docks and sizes pair up by index.
    if (MainWindow *window = MainWindow::instance())
        window->resizeDocks(docks, sizes, orientation);
}

void ICore::splitDockWidget(QDockWidget *first, QDockWidget *second, Qt::Orientation orientation)
{
    if (MainWindow *window = MainWindow::instance())
        window->splitDockWidget(first, second, orientation);
}

void ICore::tabifyDockWidget(QDockWidget *first, QDockWidget *second)
{
    if (MainWindow *window = MainWindow::instance())
        window->tabifyDockWidget(first, second);
}

QList<QDockWidget *> ICore::tabifiedDockWidgets(QDockWidget *dock)
{
    MainWindow *window = MainWindow::instance();
    return window ? window->tabifiedDockWidgets(dock) : QList<QDockWidget *>();
}

QWidget *ICore::dialogParent()
{
    // Null while there is no main window, which leaves a dialog without a parent.
    return MainWindow::instance();
}

// These six drop their arguments and report nothing back, so a caller cannot rely on them to reach
// the user.
void ICore::error(const QString &, Utils::Id) {}
void ICore::error(const QString &, const QString &, Utils::Id) {}
void ICore::warning(const QString &, Utils::Id) {}
void ICore::warning(const QString &, const QString &, Utils::Id) {}
void ICore::info(const QString &, Utils::Id) {}
void ICore::info(const QString &, const QString &, Utils::Id) {}

} // namespace Core
