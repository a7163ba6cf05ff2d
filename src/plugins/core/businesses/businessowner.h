#pragma once

#include "../core_global.h"

#include <QList>

namespace Core {

class IBusiness;

// The businesses one plugin creates, owned by it. The plugin registers them with the
// business manager in its own order; when the owner is cleared or destroyed every
// business still registered is unregistered first (stopping it when active) and then
// deleted, newest first. So no business outlives the library that holds its code; one
// whose thread is stuck on the instrument at exit is left, not deleted.
// GUI thread only.
class CORE_EXPORT BusinessOwner
{
public:
    BusinessOwner() = default;
    ~BusinessOwner();
    BusinessOwner(const BusinessOwner &) = delete;
    BusinessOwner &operator=(const BusinessOwner &) = delete;

    // Takes ownership; returns the business for the caller's use.
    template<typename T>
    T *adopt(T *business)
    {
        adoptBusiness(business);
        return business;
    }

    // Unregisters one business (only while registered) and keeps owning it; for the
    // businesses a plugin takes out of the manager at shutdown.
    void unregister(IBusiness *business);
    QList<IBusiness *> businesses() const { return m_businesses; }
    // Unregisters and deletes every business (but one left behind, see above).
    void clear();

private:
    void adoptBusiness(IBusiness *business);

    QList<IBusiness *> m_businesses;
};

} // namespace Core
