/*
 * Keeps a plugin's businesses in the order of adoption and tears them down from the newest, taking
 * each out of the manager before its memory goes.
 */
#include "businessowner.h"

#include "businessmanager.h"
#include "ibusiness.h"

#include <utils/leftbehind.h>

namespace Core {

BusinessOwner::~BusinessOwner()
{
    clear();
}

void BusinessOwner::adoptBusiness(IBusiness *business)
{
    // A second adoption is ignored, so clear() meets each business once.
    if (!business || m_businesses.contains(business))
        return;
    m_businesses.append(business);
}

void BusinessOwner::unregister(IBusiness *business)
{
    if (business && m_businesses.contains(business) && BusinessManager::isBusinessRegistered(business))
        BusinessManager::unregisterBusiness(business);
}

void BusinessOwner::clear()
{
    while (!m_businesses.isEmpty()) {
        IBusiness *business = m_businesses.takeLast();
        if (BusinessManager::isBusinessRegistered(business))
            BusinessManager::unregisterBusiness(business);
        // Asked after the unregistering, which has already stopped an active business.
        if (business->endThreadsBeforeDeletion())
            delete business;
        else
            Utils::leaveBehind(business); // its thread, still blocked on the instrument, comes back to it
    }
}

} // namespace Core
