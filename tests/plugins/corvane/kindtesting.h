/*
 * Sets up what a kind test works with: running core services, the plugin's registered properties,
 * a signal object and a made-up capability snapshot. start() has to come before prop() is asked
 * for a plugin property, and stop() takes the same properties away so the next case can register
 * them again.
 */
#pragma once

// Fixtures shared by the tests of the generated modulation kinds.

#include <corvane/plugin/corvaneproperties.h>

#include "coreservicesfixture.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <core/txpipeline/txapplytypes.h>
#include <tallisk/tallisk.h>

#include <QStringList>
#include <QVector>

#include <memory>

namespace CorvaneTest {

constexpr int kWait = 20000;

inline qint32 makeSignalObject()
{
    return GenSignalObjCreatSelfEncode(7, 11, 13);
}

// Fills in only the playback limits, in a snapshot marked open and valid at revision 1.
inline Core::CurrentDeviceCapabilitySnapshot deviceWith(QVector<Core::ClosedSampleRateRange> ranges,
                                                        quint64 bytes = 131072000)
{
    Core::CurrentDeviceCapabilitySnapshot snapshot;
    snapshot.open = true;
    snapshot.capabilityRevision = 1;
    snapshot.capabilities.valid = true;
    snapshot.capabilities.playback.sampleRates.ranges = ranges;
    snapshot.capabilities.playback.maxPayloadBytes = bytes;
    return snapshot;
}

inline PropertySystem::IProperty *prop(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// The core services and the plugin's properties for one test case.
class KindFixture
{
public:
    void start()
    {
        m_core = std::make_unique<CoreTest::CoreServicesFixture>();
        m_properties = Corvane::registerProperties();
    }

    void stop()
    {
        // The properties go first, while the core services they were registered under still exist.
        // Pointers obtained from prop() dangle after this.
        for (const QString &name : qAsConst(m_properties))
            delete PropertySystem::PropertyManager::instance()->getProperty(name).data();
        m_core.reset();
    }

    const QStringList &properties() const { return m_properties; }

private:
    std::unique_ptr<CoreTest::CoreServicesFixture> m_core;
    QStringList m_properties;
};

} // namespace CorvaneTest
