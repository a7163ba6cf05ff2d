/*
 * Finds plugin libraries, orders them by dependency and takes them from metadata through to
 * unloading. loadPlugins() runs four steps in a fixed order: readSpecs() fills entries,
 * resolveDependencies() checks the names, orderQueue() builds the queue, and loadAndInitialize()
 * walks it forwards and then backwards. A failure is recorded in the plugin's spec and spreads to
 * its dependents through failedDependency(), while unrelated plugins carry on. shutdown() walks
 * the same queue backwards, and the destructor calls it too. The instance pointer and both
 * settings objects are static, so they belong to no single manager.
 */
#include "pluginmanager.h"

#include "iplugin.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <ctime>
#include <functional>
#include <vector>

namespace ExtensionSystem {

namespace {

// The warning threshold keeps debug output off until a logging rule enables it.
Q_LOGGING_CATEGORY(startupLog, "kestrava.startup", QtWarningMsg)

PluginManager *s_instance = nullptr;
std::unique_ptr<QSettings> s_settings;
std::unique_ptr<QSettings> s_globalSettings;

// How long shutdown waits for a plugin that shuts down asynchronously.
constexpr int kAsynchronousShutdownTimeoutMs = 30000;

// Move-only because of the loader; plugins() therefore hands out copies of the spec alone.
struct Entry
{
    PluginSpec spec;
    std::unique_ptr<QPluginLoader> loader;
};

// Falls back to the file name, since a library whose metadata was unreadable or nameless can still
// be reported.
QString describe(const PluginSpec &spec)
{
    return spec.name.isEmpty() ? QFileInfo(spec.filePath).fileName()
                               : QStringLiteral("\"%1\"").arg(spec.name);
}

} // namespace

class PluginManagerPrivate
{
public:
    QStringList pluginPaths;
    QString arguments;
    std::vector<Entry> entries;
    // Indices stay valid because entries grows only in readSpecs(), before the queue is built.
    // Failed plugins may be queued too, so each walk checks error or state.
    std::vector<int> queue; // indices into entries, dependencies first
    bool shutDown = false;

    // Keeps the first cause and logs it once; later causes are dropped. The state is left at the
    // last stage reached, so callers must test hasError() as well. The cause must not be empty,
    // because an empty errorString means no failure.
    void fail(Entry &entry, const QString &cause)
    {
        if (entry.spec.hasError())
            return;
        entry.spec.errorString = cause;
        qWarning().noquote() << QStringLiteral("Plugin %1 (%2): %3")
                                    .arg(describe(entry.spec), entry.spec.filePath, cause);
    }

    // Skips Invalid entries, so a rejected library can neither satisfy a dependency nor hide a
    // good one of the same name. Returns -1 when nothing matches.
    int indexOf(const QString &name) const
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].spec.name == name && entries[i].spec.state != PluginSpec::Invalid)
                return int(i);
        }
        return -1;
    }

    void readSpecs();
    void resolveDependencies();
    void orderQueue();
    // The first dependency of this entry that has failed, or an empty string.
    QString failedDependency(const Entry &entry) const;
    void loadAndInitialize(PluginManager *q);
};

// Path order, then file name order, decides which of two plugins with the same name is kept.
void PluginManagerPrivate::readSpecs()
{
    for (const QString &path : qAsConst(pluginPaths)) {
        const QFileInfoList files = QDir(path).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            Entry entry;
            entry.spec.filePath = file.absoluteFilePath();
            entry.loader = std::make_unique<QPluginLoader>(entry.spec.filePath);
            // unload() at shutdown never unmaps the code: a thread left behind on the
            // instrument at exit may still be running it.
            entry.loader->setLoadHints(entry.loader->loadHints() | QLibrary::PreventUnloadHint);
            // Metadata is read without running any of the library's code, so a foreign library can
            // be turned away before it is loaded.
            const QJsonObject meta = entry.loader->metaData();
            if (meta.isEmpty()) {
                entries.push_back(std::move(entry));
                fail(entries.back(), QStringLiteral("not a plugin library: %1").arg(entries.back().loader->errorString()));
                continue;
            }
            const QJsonObject data = meta.value(QLatin1String("MetaData")).toObject();
            PluginSpec &spec = entry.spec;
            spec.name = data.value(QLatin1String("Name")).toString();
            spec.version = data.value(QLatin1String("Version")).toString();
            spec.category = data.value(QLatin1String("Category")).toString();
            spec.description = data.value(QLatin1String("Description")).toString();
            const QJsonArray deps = data.value(QLatin1String("Dependencies")).toArray();
            // A dependency may be a plain string or an object: "Core" and {"Name": "Core"} both
            // give Core.
            for (const QJsonValue &dep : deps)
                spec.dependencies.append(dep.isObject() ? dep.toObject().value(QLatin1String("Name")).toString()
                                                        : dep.toString());
            const QString iid = meta.value(QLatin1String("IID")).toString();
            entries.push_back(std::move(entry));
            // This reference holds only until the next push_back, which may move the entries.
            Entry &added = entries.back();
            if (iid != QLatin1String(KESTRAVA_PLUGIN_IID)) {
                fail(added, QStringLiteral("interface id \"%1\" is not \"%2\"").arg(iid, QLatin1String(KESTRAVA_PLUGIN_IID)));
            } else if (added.spec.name.isEmpty()) {
                // The new entry is still Invalid here, so indexOf() cannot find the entry itself,
                // only an earlier one. With two plugins named Core, the first stays Read and the
                // second fails.
                fail(added, QStringLiteral("metadata has no \"Name\""));
            } else if (indexOf(added.spec.name) >= 0) {
                fail(added, QStringLiteral("another plugin named \"%1\" was found first at %2")
                                .arg(added.spec.name, entries[size_t(indexOf(added.spec.name))].spec.filePath));
            } else {
                added.spec.state = PluginSpec::Read;
            }
        }
    }
}

void PluginManagerPrivate::resolveDependencies()
{
    // Only checks that each name exists. A dependency that itself fails here keeps the state Read
    // and is still found, so the result does not depend on the order of entries; its dependents
    // fail later, in loadAndInitialize().
    for (Entry &entry : entries) {
        if (entry.spec.state != PluginSpec::Read)
            continue;
        for (const QString &dep : qAsConst(entry.spec.dependencies)) {
            if (indexOf(dep) < 0) {
                fail(entry, QStringLiteral("missing dependency \"%1\"").arg(dep));
                break;
            }
        }
        if (!entry.spec.hasError())
            entry.spec.state = PluginSpec::Resolved;
    }
}

void PluginManagerPrivate::orderQueue()
{
    enum Mark { Unvisited, Visiting, Done };
    std::vector<Mark> marks(entries.size(), Unvisited);
    // Names on the current chain of visits, used to spell out a cycle.
    QStringList path;

    // Depth-first: a plugin enters the queue after everything it depends on.
    std::function<void(int)> visit = [&](int i) {
        if (marks[size_t(i)] == Done)
            return;
        Entry &entry = entries[size_t(i)];
        // Meeting an entry that is still being visited closes a cycle. With A needing B, B needing
        // C and C needing B, the path is A, B, C and start is 1: the text is "B -> C -> B", and B
        // and C fail. A is not in the cycle and fails later through its dependency.
        if (marks[size_t(i)] == Visiting) {
            const int start = path.indexOf(entry.spec.name);
            const QString cycle = (path.mid(start) << entry.spec.name).join(QLatin1String(" -> "));
            for (const QString &member : path.mid(start))
                fail(entries[size_t(indexOf(member))], QStringLiteral("dependency cycle: %1").arg(cycle));
            return;
        }
        marks[size_t(i)] = Visiting;
        path.append(entry.spec.name);
        for (const QString &dep : qAsConst(entry.spec.dependencies)) {
            const int d = indexOf(dep);
            // A plugin with a missing dependency can be reached through one that needs it, so the
            // lookup may give -1 here.
            if (d >= 0)
                visit(d);
        }
        path.removeLast();
        marks[size_t(i)] = Done;
        queue.push_back(i);
    };

    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].spec.state == PluginSpec::Resolved)
            visit(int(i));
    }
}

// Looks at direct dependencies only. That is enough because the queue puts dependencies first: a
// failed one has already passed its error on by the time its dependents are checked.
QString PluginManagerPrivate::failedDependency(const Entry &entry) const
{
    for (const QString &dep : entry.spec.dependencies) {
        const int d = indexOf(dep);
        if (d < 0 || entries[size_t(d)].spec.hasError())
            return dep;
    }
    return QString();
}

void PluginManagerPrivate::loadAndInitialize(PluginManager *q)
{
    // All libraries are loaded before any plugin is initialised, so an initialize() call runs with
    // every loadable plugin already created.
    for (int i : queue) {
        Entry &entry = entries[size_t(i)];
        if (entry.spec.hasError())
            continue;
        const QString dep = failedDependency(entry);
        if (!dep.isEmpty()) {
            fail(entry, QStringLiteral("not loaded because its dependency \"%1\" failed").arg(dep));
            continue;
        }
        QObject *object = entry.loader->instance();
        auto *plugin = qobject_cast<IPlugin *>(object);
        if (!plugin) {
            fail(entry, object ? QStringLiteral("the plugin object is not an ExtensionSystem::IPlugin")
                               : QStringLiteral("cannot load: %1").arg(entry.loader->errorString()));
            continue;
        }
        entry.spec.plugin = plugin;
        entry.spec.state = PluginSpec::Loaded;
        PluginManager::markStartup(QStringLiteral("loaded ") + entry.spec.name);
    }

    for (int i : queue) {
        Entry &entry = entries[size_t(i)];
        if (entry.spec.state != PluginSpec::Loaded || entry.spec.hasError())
            continue;
        // Checked again because a dependency that loaded may since have failed in initialize().
        const QString dep = failedDependency(entry);
        if (!dep.isEmpty()) {
            fail(entry, QStringLiteral("not initialised because its dependency \"%1\" failed").arg(dep));
            continue;
        }
        QString error;
        if (!entry.spec.plugin->initialize(arguments, &error)) {
            // The plugin object is kept although it failed; it stays Loaded, gets no
            // aboutToShutdown() and is deleted in shutdown().
            fail(entry, QStringLiteral("initialization failed: %1")
                            .arg(error.isEmpty() ? QStringLiteral("(no reason given)") : error));
            continue;
        }
        entry.spec.state = PluginSpec::Initialized;
        PluginManager::markStartup(QStringLiteral("initialized ") + entry.spec.name);
    }

    // Reverse order: dependents get this call before the plugins they depend on.
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        Entry &entry = entries[size_t(*it)];
        if (entry.spec.state != PluginSpec::Initialized)
            continue;
        entry.spec.plugin->extensionsInitialized();
        entry.spec.state = PluginSpec::Running;
    }
    PluginManager::markStartup(QStringLiteral("extensions initialized"));

    // Delayed initialisation runs from the event loop, after whatever the plugins queued.
    QTimer::singleShot(0, q, [this, q] {
        if (shutDown)
            return;
        for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
            Entry &entry = entries[size_t(*it)];
            if (entry.spec.state == PluginSpec::Running)
                entry.spec.plugin->delayedInitialize();
        }
        emit q->initializationDone();
    });
}

PluginManager::PluginManager() : d(std::make_unique<PluginManagerPrivate>())
{
    s_instance = this;
}

PluginManager::~PluginManager()
{
    // Runs while instance() still returns this manager, so plugins can reach it as they stop.
    shutdown();
    if (s_instance == this)
        s_instance = nullptr;
}

void PluginManager::markStartup(const QString &step)
{
    // Returns before reading the clocks, so a disabled trace costs little.
    if (!startupLog().isDebugEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    // Seconds and nanoseconds to milliseconds: 2 s and 500000000 ns give 2500.
    const auto ms = [](const timespec &t) { return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6; };
    qCDebug(startupLog).noquote()
        << QStringLiteral("startup %1 %2 %3").arg(ms(now), 0, 'f', 2).arg(ms(cpu), 0, 'f', 2).arg(step);
}

PluginManager *PluginManager::instance()
{
    return s_instance;
}

QSettings *PluginManager::settings()
{
    return s_settings.get();
}

QSettings *PluginManager::globalSettings()
{
    return s_globalSettings.get();
}

void PluginManager::setSettings(QSettings *settings)
{
    // Deletes the previous object, so pointers obtained earlier from settings() become invalid.
    s_settings.reset(settings);
}

void PluginManager::setGlobalSettings(QSettings *settings)
{
    s_globalSettings.reset(settings);
}

void PluginManager::setPluginPaths(const QStringList &paths)
{
    d->pluginPaths = paths;
}

QStringList PluginManager::pluginPaths() const
{
    return d->pluginPaths;
}

void PluginManager::setArguments(const QString &arguments)
{
    d->arguments = arguments;
}

// Call once, after setPluginPaths() and setArguments(); the steps append to entries and queue
// without clearing them, and each relies on the states the one before has set.
void PluginManager::loadPlugins()
{
    d->readSpecs();
    d->resolveDependencies();
    d->orderQueue();
    d->loadAndInitialize(this);
}

void PluginManager::shutdown()
{
    if (d->shutDown)
        return;
    // Set before any plugin is told, since the event loop below can run a nested shutdown() call
    // or the pending delayed initialisation; both then return at once.
    d->shutDown = true;

    for (auto it = d->queue.rbegin(); it != d->queue.rend(); ++it) {
        Entry &entry = d->entries[size_t(*it)];
        if (entry.spec.state != PluginSpec::Running)
            continue;
        QPointer<IPlugin> plugin = entry.spec.plugin;
        QEventLoop loop;
        bool finished = false;
        // Connected before aboutToShutdown(), because a plugin may emit the signal during that
        // call. Quitting a loop that is not yet running has no effect, so finished records it and
        // the wait is skipped.
        QObject::connect(plugin, &IPlugin::asynchronousShutdownFinished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        if (plugin->aboutToShutdown() == IPlugin::AsynchronousShutdown && !finished) {
            QTimer::singleShot(kAsynchronousShutdownTimeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
            if (!finished)
                qWarning().noquote() << QStringLiteral("Plugin \"%1\" did not finish its shutdown in time").arg(entry.spec.name);
        }
        entry.spec.state = PluginSpec::Stopped;
    }

    // A second pass, so no plugin is deleted until all running ones have been told to stop. It
    // goes by the object and not the state, which also covers plugins that loaded but failed to
    // initialise.
    for (auto it = d->queue.rbegin(); it != d->queue.rend(); ++it) {
        Entry &entry = d->entries[size_t(*it)];
        if (!entry.spec.plugin)
            continue;
        // The object goes before its library is unloaded, since its destructor is code in that
        // library.
        delete entry.spec.plugin;
        entry.spec.plugin = nullptr;
        entry.loader->unload();
    }
}

// Returns a snapshot in discovery order, failed plugins included; the plugin pointers in it go
// stale at shutdown().
QList<PluginSpec> PluginManager::plugins() const
{
    QList<PluginSpec> result;
    for (const Entry &entry : d->entries)
        result.append(entry.spec);
    return result;
}

bool PluginManager::hasErrors() const
{
    for (const Entry &entry : d->entries) {
        if (entry.spec.hasError())
            return true;
    }
    return false;
}

QStringList PluginManager::errors() const
{
    QStringList result;
    for (const Entry &entry : d->entries) {
        if (entry.spec.hasError())
            result.append(QStringLiteral("Plugin %1: %2").arg(describe(entry.spec), entry.spec.errorString));
    }
    return result;
}

} // namespace ExtensionSystem
