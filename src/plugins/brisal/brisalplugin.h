#pragma once

#include "brisal_global.h"

#include <core/businesses/businessowner.h>
#include <extensionsystem/iplugin.h>

#include <QList>

// The WAV playback plugin's entry: registers the Brisal_* properties and the one
// BrisalBusiness with its data folder.
class BRISAL_EXPORT BrisalPlugin : public ExtensionSystem::IPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quorvel.kestrava" FILE "Brisal.json")

public:
    BrisalPlugin();
    // Frees the businesses it created, unregistering each first, so none outlives the library.
    ~BrisalPlugin() override;

    bool initialize(const QString &arguments, QString *errorString) override;
    bool extensionsInitialized() override;
    ShutdownFlag aboutToShutdown() override;

    QList<Core::IBusiness *> businesses() const { return m_businesses.businesses(); }

private:
    Core::BusinessOwner m_businesses;
};
