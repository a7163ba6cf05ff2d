#pragma once

#include "../corvane_global.h"

#include <core/businesses/businessowner.h>
#include <extensionsystem/iplugin.h>

#include <QList>

// The digital modulation plugin's entry: feeds the device identity holder from Core's
// device signals and registers the Digital_*, Dsss_* and Ofdm_* properties. The
// modulation businesses it adopts are freed with it, unregistered first.
class CORVANE_EXPORT CorvanePlugin : public ExtensionSystem::IPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quorvel.kestrava" FILE "Corvane.json")

public:
    CorvanePlugin();
    ~CorvanePlugin() override;

    bool initialize(const QString &arguments, QString *errorString) override;
    bool extensionsInitialized() override;
    ShutdownFlag aboutToShutdown() override;

    QList<Core::IBusiness *> businesses() const { return m_businesses.businesses(); }

private:
    void connectDeviceIdentity();
    // Adopts the business and registers it with Core, in creation order.
    void registerBusiness(Core::IBusiness *business);

    Core::BusinessOwner m_businesses;
};
