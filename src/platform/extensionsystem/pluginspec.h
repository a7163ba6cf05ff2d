#pragma once

#include "extensionsystem_global.h"

#include <QString>
#include <QStringList>

namespace ExtensionSystem {

class IPlugin;

// What the plugin manager knows of one plugin library.
struct PluginSpec
{
    enum State { Invalid, Read, Resolved, Loaded, Initialized, Running, Stopped };

    QString filePath;
    QString name;
    QString version;
    QString category;
    QString description;
    QStringList dependencies;
    State state = Invalid;
    QString errorString; // empty unless the plugin failed
    IPlugin *plugin = nullptr;

    bool hasError() const { return !errorString.isEmpty(); }
};

} // namespace ExtensionSystem
