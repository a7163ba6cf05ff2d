#pragma once

#include "../vyrn_global.h"

#include <core/businesses/businessowner.h>
#include <core/devicemanager/idevice.h>
#include <extensionsystem/iplugin.h>

class StreamingBussiness;

namespace Arb {
class ArbModulationOnly;
}

namespace VYRN {
class AmModulation;
class AwgnModulation;
class FmModulation;
class PmModulation;
class PulseModulation;
class RampModulation;
class MultitoneModulation;
}

namespace Vyrn {

// The device plugin's entry: wires the scanner, the manual Ethernet factory and the
// plugin's properties into Core, and reopens the last Ethernet instrument at start.
class VYRN_EXPORT Plugin : public ExtensionSystem::IPlugin, public Core::IManualEthDeviceFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quorvel.kestrava" FILE "VYRN.json")

public:
    Plugin();
    ~Plugin() override;

    bool initialize(const QString &arguments, QString *errorString) override;
    bool extensionsInitialized() override;
    ShutdownFlag aboutToShutdown() override;

    Core::IDevice *createManualEthDevice(const QString &ip, quint16 port, int timeoutMs, QString *error) override;

    // The device whose start-up restore is under way, else null.
    Core::IDevice *pendingRestoreDevice() const { return m_pendingRestoreDevice; }

private:
    void restoreLastEthConnection();
    void onDeviceSwitchFinished(Core::IDevice *device, bool opened, const QString &errorMessage);
    void unregisterBusinesses();

    Core::IDeviceScanner *m_scanner = nullptr;
    Core::IDevice *m_pendingRestoreDevice = nullptr;
    // Every business this plugin creates; destroying the owner unregisters those still
    // registered and frees them all, so none outlives this library.
    Core::BusinessOwner m_businesses;
    VYRN::AmModulation *m_am = nullptr;
    VYRN::FmModulation *m_fm = nullptr;
    VYRN::PmModulation *m_pm = nullptr;
    VYRN::PulseModulation *m_pulse = nullptr;
    VYRN::RampModulation *m_ramp = nullptr;
    VYRN::MultitoneModulation *m_multitone = nullptr;
    VYRN::AwgnModulation *m_awgn = nullptr;
    Arb::ArbModulationOnly *m_arb = nullptr;
    StreamingBussiness *m_streaming = nullptr;
};

} // namespace Vyrn
