/*
 * Gives the plugin base class its defaulted constructor and destructor, out of line.
 */
#include "iplugin.h"

namespace ExtensionSystem {

IPlugin::IPlugin() = default;
IPlugin::~IPlugin() = default;

} // namespace ExtensionSystem
