#include "coreruntimeservices.h"

#include "../devicemanager/commondeviceprofile.h"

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
    m_initialized = true;
}

void CoreRuntimeServices::start()
{
    m_started = true;
}

} // namespace Internal
} // namespace Core
