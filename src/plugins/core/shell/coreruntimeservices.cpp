#include "coreruntimeservices.h"

#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"

namespace Core {
namespace Internal {

namespace {
CoreRuntimeServices *s_instance = nullptr;
} // namespace

CoreRuntimeServices::CoreRuntimeServices(QObject *parent)
    : QObject(parent)
{
    s_instance = this;
}

CoreRuntimeServices::~CoreRuntimeServices()
{
    if (s_instance == this)
        s_instance = nullptr;
}

CoreRuntimeServices *CoreRuntimeServices::instance()
{
    return s_instance;
}

void CoreRuntimeServices::initialize()
{
    if (m_initialized)
        return;
    // The services below look the properties up by name while they are constructed.
    registerProperties();
    if (!CommonDeviceProfile::instance())
        new CommonDeviceProfile(this);
    if (!DeviceManager::instance())
        new DeviceManager(this);
    m_initialized = true;
}

void CoreRuntimeServices::start()
{
    m_started = true;
}

} // namespace Internal
} // namespace Core
