#include "coreruntimeservices.h"

#include "../actionmanager/actionmanager.h"
#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "../devicemanager/deviceruntimebridge.h"
#include "../txpipeline/mscantableservice.h"
#include "../txpipeline/txsessionservice.h"

namespace Core {
namespace Internal {

namespace {
CoreRuntimeServices *s_runtimeServices = nullptr;
} // namespace

CoreRuntimeServices::CoreRuntimeServices(QObject *parent)
    : QObject(parent)
{
    s_runtimeServices = this;
}

CoreRuntimeServices::~CoreRuntimeServices()
{
    if (s_runtimeServices == this)
        s_runtimeServices = nullptr;
}

CoreRuntimeServices *CoreRuntimeServices::instance()
{
    return s_runtimeServices;
}

void CoreRuntimeServices::initialize()
{
    if (m_initialized)
        return;
    // The services below look the properties up by name while they are constructed.
    registerProperties();
    if (!ActionManager::instance())
        new ActionManager(this);
    if (!CommonDeviceProfile::instance())
        new CommonDeviceProfile(this);
    if (!DeviceManager::instance())
        new DeviceManager(this);
    // Follows the device manager's open state and capabilities from construction on.
    if (!BusinessManager::instance())
        new BusinessManager(this);
    if (!MScanTableService::instance())
        new MScanTableService(this);
    // Connects at construction to whichever of the services above exist.
    if (!TxSessionService::instance())
        new TxSessionService(this);
    if (!DeviceRuntimeBridge::instance())
        (new DeviceRuntimeBridge(this))->initialize();
    m_initialized = true;
}

void CoreRuntimeServices::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!BusinessManager::activedBusiness()) {
        if (TxSessionService *session = TxSessionService::instance())
            session->startMuted();
    }
}

} // namespace Internal
} // namespace Core
