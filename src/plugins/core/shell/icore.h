#pragma once

#include "../core_global.h"

#include <utils/id.h>

#include <QList>
#include <QObject>

QT_BEGIN_NAMESPACE
class QDockWidget;
class QWidget;
QT_END_NAMESPACE

namespace Core {

// Static access to the main window for plugins. The dock operations act on the
// main window and do nothing while there is none.
class CORE_EXPORT ICore : public QObject
{
    Q_OBJECT

public:
    explicit ICore(QObject *parent = nullptr);
    ~ICore() override;

    // The last constructed ICore, or null.
    static ICore *instance();

    static void addDockWidget(Qt::DockWidgetArea area, QDockWidget *dock);
    static void addDockWidget(Qt::DockWidgetArea area, QDockWidget *dock, Qt::Orientation orientation);
    static void removeDockWidget(QDockWidget *dock);
    static Qt::DockWidgetArea dockWidgetArea(QDockWidget *dock);
    static bool restoreDockWidget(QDockWidget *dock);
    static void resizeDocks(const QList<QDockWidget *> &docks, const QList<int> &sizes, Qt::Orientation orientation);
    static void splitDockWidget(QDockWidget *first, QDockWidget *second, Qt::Orientation orientation);
    static void tabifyDockWidget(QDockWidget *first, QDockWidget *second);
    static QList<QDockWidget *> tabifiedDockWidgets(QDockWidget *dock);

    // The parent for dialogs: the main window.
    static QWidget *dialogParent();

    // Messages to the user are not shown through this facade.
    static void error(const QString &text, Utils::Id id = {});
    static void error(const QString &title, const QString &text, Utils::Id id = {});
    static void warning(const QString &text, Utils::Id id = {});
    static void warning(const QString &title, const QString &text, Utils::Id id = {});
    static void info(const QString &text, Utils::Id id = {});
    static void info(const QString &title, const QString &text, Utils::Id id = {});
};

} // namespace Core
