/*
 * Reads and writes on/off values in the global settings, either as plain booleans or as the words
 * "True" and "False".
 */
#include "appflags.h"

#include <extensionsystem/pluginmanager.h>

#include <QSettings>

namespace Core {
namespace Internal {

namespace {

QString textOf(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

bool appFlag(const char *key, bool defaultValue)
{
    QSettings *settings = ExtensionSystem::PluginManager::globalSettings();
    return settings ? settings->value(QLatin1String(key), defaultValue).toBool() : defaultValue;
}

bool appTextFlag(const char *key)
{
    QSettings *settings = ExtensionSystem::PluginManager::globalSettings();
    if (!settings)
        return false;
    // Text other than "true" in some casing reads as false, "1" included.
    return settings->value(QLatin1String(key), textOf(false)).toString().compare(textOf(true), Qt::CaseInsensitive)
        == 0;
}

void writeAppTextFlag(const char *key, bool value)
{
    QSettings *settings = ExtensionSystem::PluginManager::globalSettings();
    if (!settings)
        return;
    // A missing key reads as "False" here, so writing false to it stores nothing, while writing
    // true creates the key.
    const QString current = settings->value(QLatin1String(key), textOf(false)).toString();
    if (current.compare(textOf(value), Qt::CaseInsensitive) == 0)
        return;
    settings->setValue(QLatin1String(key), textOf(value));
    settings->sync();
}

} // namespace Internal
} // namespace Core
