#pragma once

#include "extensionsystem_global.h"
#include "pluginspec.h"

#include <QObject>
#include <QStringList>

#include <memory>

QT_BEGIN_NAMESPACE
class QSettings;
QT_END_NAMESPACE

namespace ExtensionSystem {

class PluginManagerPrivate;

class EXTENSIONSYSTEM_EXPORT PluginManager : public QObject
{
    Q_OBJECT
public:
    PluginManager();
    ~PluginManager() override;

    static PluginManager *instance();

    // The framework's per-user settings and the application-wide ones. The manager
    // takes ownership; both are null until the host sets them.
    static QSettings *settings();
    static QSettings *globalSettings();
    static void setSettings(QSettings *settings);
    static void setGlobalSettings(QSettings *settings);
    // A step on the way to the first window, for the start-up bench: with the logging
    // rule "kestrava.startup.debug=true" a line "startup <ms> <cpu ms> <step>": the
    // milliseconds read on the monotonic clock the bench times the start with, and the
    // calling thread's processor time so far. Off by default.
    static void markStartup(const QString &step);

    void setPluginPaths(const QStringList &paths);
    QStringList pluginPaths() const;
    void setArguments(const QString &arguments);

    // Reads, orders, loads and initialises every plugin found in the plugin paths.
    // Plugins that fail are reported in their spec and on the log; the rest run.
    void loadPlugins();
    // aboutToShutdown() in reverse order, then deletes the plugins and unloads them.
    void shutdown();

    QList<PluginSpec> plugins() const;
    // Whether any plugin failed to read, resolve, load or initialise.
    bool hasErrors() const;
    QStringList errors() const;

signals:
    void initializationDone();

private:
    std::unique_ptr<PluginManagerPrivate> d;
};

} // namespace ExtensionSystem
