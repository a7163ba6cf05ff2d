/*
 * Keeps the list of registered businesses and lets one of them be active at a time. The static
 * methods reach the single instance's private part through s_data and return early or null while
 * it is not set. A business reports its own activation through activedStateChanged; the private
 * part reacts by stopping the previous one and announcing the switch. Device signals start or stop
 * the active business and pass on capability snapshots. The user-selectable businesses are a
 * separate list, handed to an attached entry host whose lifetime is watched, since the manager
 * does not own it.
 */
#include "businessmanager.h"

#include "../devicemanager/devicemanager.h"
#include "builtinbusinesses.h"
#include "ibusiness.h"
#include "ibusinessentryhost.h"

#include <QDebug>
#include <QPointer>
#include <QVariantMap>
#include <QVector>

namespace Core {
namespace Internal {

IBusinessEntryHost::~IBusinessEntryHost() = default;

class BusinessManagerPrivate : public QObject
{
public:
    explicit BusinessManagerPrivate(BusinessManager *q) : QObject(q), q(q) {}

    // The host is a plain pointer and cannot tell when it dies; the QPointer on its object can, so
    // both are tested before the host is used.
    IBusinessEntryHost *attachedHost() const { return host && hostObject ? host : nullptr; }
    void clearHost();
    void reloadHost();

    void registerPrivately(IBusiness *business);
    // Drops a business that is destroyed while still registered.
    void forget(IBusiness *business);

    void onActivedStateChanged(IBusiness *business, bool active);
    void onOpenStateChanged(bool isOpen);
    void onCapabilitiesChanged(const CurrentDeviceCapabilitySnapshot &snapshot);
    void onSelectBusinessRequested(const QString &name);

    BusinessManager *const q;
    IBusiness *muteBusiness = nullptr; // owned
    IBusiness *continuesWaveBusiness = nullptr; // owned
    QVector<IBusiness *> registered; // in registration order
    QList<IBusiness *> entryBusinesses;
    IBusiness *active = nullptr;

    IBusinessEntryHost *host = nullptr;
    QPointer<QObject> hostObject;
    QMetaObject::Connection hostDestroyed;
};

void BusinessManagerPrivate::clearHost()
{
    // Without this, a replaced host destroyed later would clear its successor.
    disconnect(hostDestroyed);
    host = nullptr;
    hostObject = nullptr;
}

void BusinessManagerPrivate::reloadHost()
{
    if (IBusinessEntryHost *entryHost = attachedHost())
        entryHost->reloadBusinesses(entryBusinesses);
}

void BusinessManagerPrivate::registerPrivately(IBusiness *business)
{
    if (!business || registered.contains(business))
        return;
    registered.append(business);
    // A business that registers late gets the current snapshot at once instead of waiting for the
    // next change.
    business->setDeviceCapabilities(DeviceManager::currentDeviceCapabilities());
    // Direct, so the previous business is stopped inside setActive(), before the new one reaches
    // its startBusiness().
    connect(business, &IBusiness::activedStateChanged, this,
            [this, business](bool active) { onActivedStateChanged(business, active); }, Qt::DirectConnection);
    connect(business, &QObject::destroyed, this, [this, business] { forget(business); });
}

// Runs from the destroyed signal, when the business's own part is already gone: the pointer is
// compared and removed, not called through.
void BusinessManagerPrivate::forget(IBusiness *business)
{
    registered.removeAll(business);
    entryBusinesses.removeAll(business);
    if (active == business)
        active = nullptr;
    reloadHost();
    emit q->entryBusinessesChanged();
}

// With A active, B.setActive(true) comes here with B: A is stopped, one signal (B, A) goes out,
// and then B starts. Activating with nothing active sends (B, null), and switching off the active
// one sends (null, B).
void BusinessManagerPrivate::onActivedStateChanged(IBusiness *business, bool nowActive)
{
    if (!registered.contains(business))
        return;
    if (nowActive) {
        if (active == business)
            return;
        IBusiness *previous = active;
        // Set before the previous one is stopped, so that code run by the stop already finds the
        // new business as the active one.
        active = business;
        if (previous) {
            // Stopped quietly: the switch is announced once, below.
            const bool wasBlocked = previous->blockSignals(true);
            // The block also keeps back whatever the business itself emits while it stops.
            previous->setActive(false);
            previous->blockSignals(wasBlocked);
        }
        emit q->currentActivedBusinessChanged(business, previous);
    } else if (active == business) {
        active = nullptr;
        emit q->currentActivedBusinessChanged(nullptr, business);
    }
}

// There is no setActive() here: the active business is stopped on close and started again on the
// next open. An open device whose snapshot is not usable is treated like a closed one.
void BusinessManagerPrivate::onOpenStateChanged(bool isOpen)
{
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    if (active) {
        if (isOpen && snapshot.usable())
            active->startBusiness();
        else
            active->stopBusiness();
    }
    if (isOpen && snapshot.usable())
        emit q->deviceCapabilitiesReady(snapshot);
}

// The two signals bracket the update: by the second, each listed business that is still registered
// has been given the snapshot.
void BusinessManagerPrivate::onCapabilitiesChanged(const CurrentDeviceCapabilitySnapshot &snapshot)
{
    emit q->deviceCapabilitiesAboutToChange(snapshot);
    // A business may unregister another one while it takes the snapshot.
    const QVector<IBusiness *> businesses = registered;
    for (IBusiness *business : businesses) {
        if (registered.contains(business))
            business->setDeviceCapabilities(snapshot);
    }
    emit q->deviceCapabilitiesReconciled(snapshot);
}

// The request was queued, so both the host and the name are looked up only now; with the host gone
// meanwhile, the request is dropped.
void BusinessManagerPrivate::onSelectBusinessRequested(const QString &name)
{
    IBusinessEntryHost *entryHost = attachedHost();
    if (!entryHost)
        return;
    IBusiness *business = BusinessManager::getBusinessByName(name);
    if (!business) {
        qWarning().noquote() << "BusinessManager::selectBusinessRequested could not find business:" << name;
        return;
    }
    // The old business stops before the host is told of the new selection. If the requested one is
    // already active, it is left running.
    if (active && active != business)
        active->setActive(false);
    entryHost->setBusinessSelected(business, true);
}

} // namespace Internal

using Internal::BusinessManagerPrivate;
using Internal::IBusinessEntryHost;

namespace {
BusinessManager *s_businessManager = nullptr;
BusinessManagerPrivate *s_data = nullptr; // the instance's private part
} // namespace

BusinessManager::BusinessManager(QObject *parent)
    : QObject(parent)
{
    // A further instance stays without a private part, so its destructor returns at once and
    // leaves the first one in place.
    if (s_businessManager)
        return;
    s_businessManager = this;
    d = s_data = new BusinessManagerPrivate(this);

    d->muteBusiness = new MuteBusiness;
    d->continuesWaveBusiness = new ContinuesWaveBusiness;
    // Registered without the entry list, so the two can be found by name and activated but are not
    // handed to the host.
    d->registerPrivately(d->muteBusiness);
    d->registerPrivately(d->continuesWaveBusiness);

    // Queued, so requestSelectBusiness() returns before the active business is stopped.
    connect(this, &BusinessManager::selectBusinessRequested, d, &BusinessManagerPrivate::onSelectBusinessRequested,
            Qt::QueuedConnection);
    if (DeviceManager *devices = DeviceManager::instance()) {
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, d,
                &BusinessManagerPrivate::onOpenStateChanged);
        // Automatic: a snapshot emitted on another thread reaches the businesses on this one.
        connect(devices, &DeviceManager::currentDeviceCapabilitiesChanged, d,
                &BusinessManagerPrivate::onCapabilitiesChanged);
    }
}

BusinessManager::~BusinessManager()
{
    if (!d)
        return;
    // Dropped first, so the unregistering below has no host to reload.
    if (d->attachedHost()) {
        d->clearHost();
        emit entryHostChanged(false);
    }
    // Unregistering deactivates the active business, so it stops exactly once. The
    // plugins own their businesses; only the built-in two are ours to delete.
    const QVector<IBusiness *> businesses = d->registered;
    // This goes through s_data, which must stay set until the loop is done. The loop walks a copy
    // because each pass shortens the list.
    for (IBusiness *business : businesses)
        unregisterBusiness(business);
    // Already disconnected by the unregistering, so their deletion does not call forget().
    delete d->muteBusiness;
    delete d->continuesWaveBusiness;
    delete d;
    d = s_data = nullptr;
    s_businessManager = nullptr;
}

BusinessManager *BusinessManager::instance()
{
    return s_businessManager;
}

namespace {
// The manager's private part, or null without a manager.
BusinessManagerPrivate *data()
{
    return s_data;
}

IBusinessEntryHost *entryHost()
{
    BusinessManagerPrivate *d = data();
    return d ? d->attachedHost() : nullptr;
}
} // namespace

IBusiness *BusinessManager::activedBusiness()
{
    BusinessManagerPrivate *d = data();
    return d ? d->active : nullptr;
}

IBusiness *BusinessManager::muteBusiness()
{
    BusinessManagerPrivate *d = data();
    return d ? d->muteBusiness : nullptr;
}

IBusiness *BusinessManager::continuesWaveBusiness()
{
    BusinessManagerPrivate *d = data();
    return d ? d->continuesWaveBusiness : nullptr;
}

void BusinessManager::registerBusiness(IBusiness *business)
{
    BusinessManagerPrivate *d = data();
    if (!d || !business || d->registered.contains(business))
        return;
    d->registerPrivately(business);
    d->entryBusinesses.append(business);
    d->reloadHost();
    emit s_businessManager->entryBusinessesChanged();
}

void BusinessManager::unregisterBusiness(IBusiness *business)
{
    BusinessManagerPrivate *d = data();
    if (!d || !business || !d->registered.contains(business))
        return;
    // Must come before the disconnect: the manager's handler has to hear this to clear the active
    // pointer and announce the change.
    if (d->active == business)
        business->setActive(false);
    d->entryBusinesses.removeAll(business);
    // Cuts the destroyed connection too, so a later deletion is not handled here a second time.
    QObject::disconnect(business, nullptr, d, nullptr);
    d->registered.removeAll(business);
    d->reloadHost();
    emit s_businessManager->entryBusinessesChanged();
}

bool BusinessManager::isBusinessRegistered(IBusiness *business)
{
    BusinessManagerPrivate *d = data();
    return d && business && d->registered.contains(business);
}

// The first match in registration order wins when two businesses share a name.
IBusiness *BusinessManager::getBusinessByName(const QString &name)
{
    if (BusinessManagerPrivate *d = data()) {
        for (IBusiness *business : qAsConst(d->registered)) {
            if (business->name() == name)
                return business;
        }
    }
    return nullptr;
}

QList<IBusiness *> BusinessManager::registeredEntryBusinesses()
{
    BusinessManagerPrivate *d = data();
    return d ? d->entryBusinesses : QList<IBusiness *>();
}

void BusinessManager::requestSelectBusiness(const QString &name)
{
    if (s_businessManager)
        emit s_businessManager->selectBusinessRequested(name);
}

void BusinessManager::resetToDefault()
{
    BusinessManagerPrivate *d = data();
    if (!d)
        return;
    if (d->active)
        d->active->setActive(false);
    const QVector<IBusiness *> businesses = d->registered;
    for (IBusiness *business : businesses)
        business->reset();
}

// An empty profile is left out. Businesses with the same name share one key, and the later one's
// profile stays.
QJsonObject BusinessManager::toJson()
{
    QVariantMap profiles;
    if (BusinessManagerPrivate *d = data()) {
        for (IBusiness *business : qAsConst(d->registered)) {
            const QVariantMap profile = business->getProfile();
            if (!profile.isEmpty())
                profiles.insert(business->name(), profile);
        }
    }
    return QJsonObject::fromVariantMap(profiles);
}

void BusinessManager::attachBusinessEntryHost(IBusinessEntryHost *host)
{
    BusinessManagerPrivate *d = data();
    if (!d || !host)
        return;
    QObject *object = host->hostObject();
    // Attaching the same host with the same object again changes nothing, so no reload and no
    // signal follow.
    if (!object || (d->attachedHost() == host && d->hostObject == object))
        return;
    // A host still attached is replaced without an entryHostChanged(false); listeners get the one
    // signal below.
    d->clearHost();
    d->host = host;
    d->hostObject = object;
    d->hostDestroyed = connect(object, &QObject::destroyed, d, [d] {
        d->clearHost();
        emit d->q->entryHostChanged(false);
    });
    host->reloadBusinesses(d->entryBusinesses);
    emit s_businessManager->entryHostChanged(true);
}

void BusinessManager::detachBusinessEntryHost(IBusinessEntryHost *host)
{
    BusinessManagerPrivate *d = data();
    IBusinessEntryHost *attached = entryHost();
    // A host that was replaced earlier cannot detach its successor.
    if (!attached || (host && host != attached))
        return;
    d->clearHost();
    emit s_businessManager->entryHostChanged(false);
}

bool BusinessManager::hasEntryHost()
{
    return entryHost();
}

QObject *BusinessManager::entryHostObject()
{
    IBusinessEntryHost *host = entryHost();
    return host ? host->hostObject() : nullptr;
}

IBusiness *BusinessManager::currentEntryBusiness()
{
    IBusinessEntryHost *host = entryHost();
    return host ? host->currentBusiness() : nullptr;
}

IBusiness *BusinessManager::selectedEntryBusiness()
{
    IBusinessEntryHost *host = entryHost();
    return host ? host->selectedBusiness() : nullptr;
}

void BusinessManager::setCurrentEntryBusiness(IBusiness *business)
{
    if (IBusinessEntryHost *host = entryHost())
        host->setCurrentBusiness(business);
}

void BusinessManager::setEntryBusinessSelected(IBusiness *business, bool selected)
{
    if (IBusinessEntryHost *host = entryHost())
        host->setBusinessSelected(business, selected);
}

void BusinessManager::setEntryBusinessesVisible(const QList<IBusiness *> &businesses, bool visible)
{
    if (IBusinessEntryHost *host = entryHost()) {
        host->setBusinessesVisible(businesses, visible);
        emit s_businessManager->entryBusinessesChanged();
    }
}

IBusiness *BusinessManager::firstVisibleEntryBusiness(const QStringList &names)
{
    IBusinessEntryHost *host = entryHost();
    return host ? host->firstVisibleBusiness(names) : nullptr;
}

bool BusinessManager::isEntryBusinessVisible(IBusiness *business)
{
    IBusinessEntryHost *host = entryHost();
    // The host is asked with this single name and its answer compared by pointer, so a visible
    // business of the same name does not count for this one.
    return host && business && host->firstVisibleBusiness({business->name()}) == business;
}

} // namespace Core
