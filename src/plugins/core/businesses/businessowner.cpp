#include "businessowner.h"

#include "businessmanager.h"
#include "ibusiness.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace Core {

namespace {

// A thread still blocked on the instrument at exit comes back to the business later:
// it stays, and nothing it signals then reaches anyone.
void leaveBehind(IBusiness *business)
{
    QObject::disconnect(business, nullptr, nullptr, nullptr);
#ifdef __SANITIZE_ADDRESS__
    // Kept on purpose for as long as the process lives.
    __lsan_ignore_object(business);
#endif
}

} // namespace

BusinessOwner::~BusinessOwner()
{
    clear();
}

void BusinessOwner::adoptBusiness(IBusiness *business)
{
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
        if (business->endThreadsBeforeDeletion())
            delete business;
        else
            leaveBehind(business);
    }
}

} // namespace Core
