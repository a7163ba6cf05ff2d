#pragma once

#include "../core_global.h"
#include "../txpipeline/devicecapabilities.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

namespace Core {

class IBusiness;

namespace Internal {
class BusinessManagerPrivate;
class IBusinessEntryHost;
} // namespace Internal

// The registry of businesses. Keeps at most one active, pushes every capability
// snapshot into every business, starts and stops the active one as the current device
// opens and closes, and hands the user-selectable ("entry") businesses to the entry
// host. Only the first instance is the manager; every operation is static and does
// nothing (or returns null) without it. GUI thread only.
class CORE_EXPORT BusinessManager : public QObject
{
    Q_OBJECT

public:
    explicit BusinessManager(QObject *parent = nullptr);
    ~BusinessManager() override;

    static BusinessManager *instance();

    static IBusiness *activedBusiness();
    static IBusiness *muteBusiness();
    static IBusiness *continuesWaveBusiness();

    // Registered businesses are not owned: their plugins delete them.
    static void registerBusiness(IBusiness *business);
    static void unregisterBusiness(IBusiness *business);
    static bool isBusinessRegistered(IBusiness *business);
    static IBusiness *getBusinessByName(const QString &name);
    static QList<IBusiness *> registeredEntryBusinesses();
    // Selects the business later, on the manager's thread.
    static void requestSelectBusiness(const QString &name);
    static void resetToDefault();
    // Each business with settings: its name to its profile.
    static QJsonObject toJson();

    static void attachBusinessEntryHost(Internal::IBusinessEntryHost *host);
    // Null detaches whatever host is attached.
    static void detachBusinessEntryHost(Internal::IBusinessEntryHost *host);
    static bool hasEntryHost();
    // The attached host's object (the business list widget), or null.
    static QObject *entryHostObject();
    static IBusiness *currentEntryBusiness();
    static IBusiness *selectedEntryBusiness();
    static void setCurrentEntryBusiness(IBusiness *business);
    static void setEntryBusinessSelected(IBusiness *business, bool selected);
    static void setEntryBusinessesVisible(const QList<IBusiness *> &businesses, bool visible);
    static IBusiness *firstVisibleEntryBusiness(const QStringList &names);
    static bool isEntryBusinessVisible(IBusiness *business);

signals:
    void deviceCapabilitiesAboutToChange(const Core::CurrentDeviceCapabilitySnapshot &snapshot);
    void deviceCapabilitiesReconciled(const Core::CurrentDeviceCapabilitySnapshot &snapshot);
    void deviceCapabilitiesReady(const Core::CurrentDeviceCapabilitySnapshot &snapshot);
    void currentActivedBusinessChanged(Core::IBusiness *current, Core::IBusiness *prev);
    void selectBusinessRequested(const QString &businessName);
    void entryHostChanged(bool available);
    void entryBusinessesChanged();

private:
    friend class Internal::BusinessManagerPrivate;
    Internal::BusinessManagerPrivate *d = nullptr;
};

} // namespace Core
