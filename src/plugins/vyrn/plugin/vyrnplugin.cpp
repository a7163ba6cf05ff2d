/*
 * Connects the plugin to the host application: it registers a USB scanner and a factory for
 * Ethernet devices, tries to reopen the last Ethernet connection, then creates the properties and
 * the output modes. The restore has two halves: restoreLastEthConnection() notes the device in
 * m_pendingRestoreDevice and asks the device manager to switch to it, and onDeviceSwitchFinished()
 * settles the outcome. Shutdown stops the scanner and unregisters six of the modes; the mode
 * objects themselves live until the destructor.
 */
#include "vyrnplugin.h"

#include "../arb/arbmodulationonly.h"
#include "../driver/fancydevice.h"
#include "../modulation/am/ammodulation.h"
#include "../modulation/awgn/awgnmodulation.h"
#include "../modulation/fm/fmmodulation.h"
#include "../modulation/pm/pmmodulation.h"
#include "../modulation/pulse/pulsemodulation.h"
#include "../modulation/ramp/rampmodulation.h"
#include "../multitone/multitonemodulation.h"
#include "../scanner/vyrndevicescanner.h"
#include "../streaming/streamingbussiness.h"
#include "propertyregistration.h"

#include <core/businesses/businessmanager.h>
#include <core/devicemanager/devicemanager.h>
#include <core/shell/mainwindow.h>
#include <utils/settings.h>
#include <utils/stringutils.h>

#include <QCoreApplication>
#include <QDebug>

#include <memory>

namespace Vyrn {

namespace {

constexpr int kRestoreTimeoutMs = 2000;

} // namespace

// The scanner is a QObject child of the plugin, so Qt deletes it in the base class destructor,
// after the modes are gone. It does not scan until initialize() starts it.
Plugin::Plugin()
    : m_scanner(new VYRNDeviceScanner(this))
{
}

Plugin::~Plugin()
{
    // Unregistered first, then freed: none outlives this library or the manager's list.
    m_businesses.clear();
}

bool Plugin::initialize(const QString &, QString *)
{
    Core::DeviceManager::registerScanner(m_scanner);
    Core::DeviceManager::registerManualEthDeviceFactory(this);
    // Runs before the scan thread starts, so nothing this scanner finds can become the current
    // device ahead of the restore's check for one.
    restoreLastEthConnection();
    m_scanner->start();

    Properties::registerApiVersion();
    // The output modes bind their properties by name, so each group exists before its mode.
    Properties::registerAm();
    // m_businesses owns the mode; m_am is a plain pointer kept for registering and unregistering
    // it. The null check keeps a repeated call from creating a second one.
    if (!m_am)
        m_am = m_businesses.adopt(new VYRN::AmModulation);
    Properties::registerFm();
    if (!m_fm)
        m_fm = m_businesses.adopt(new VYRN::FmModulation);
    Properties::registerPm();
    // Owned and unregistered like the others, so its generator thread ends with the plugin.
    if (!m_pm)
        m_pm = m_businesses.adopt(new VYRN::PmModulation);
    Properties::registerPulse();
    if (!m_pulse)
        m_pulse = m_businesses.adopt(new VYRN::PulseModulation);
    // Serves three modes created further down: multitone, Arb and streaming. It has to stay ahead
    // of all of them.
    Properties::registerMultitoneStreamingArb();
    Properties::registerRamp();
    if (!m_ramp)
        m_ramp = m_businesses.adopt(new VYRN::RampModulation);
    Properties::registerAwgn();
    if (!m_awgn)
        m_awgn = m_businesses.adopt(new VYRN::AwgnModulation);
    // Registration follows its own order, not that of creation: multitone comes between pulse and
    // ramp, although it is created after AWGN.
    Core::BusinessManager::registerBusiness(m_am);
    Core::BusinessManager::registerBusiness(m_fm);
    Core::BusinessManager::registerBusiness(m_pm);
    Core::BusinessManager::registerBusiness(m_pulse);
    if (!m_multitone)
        m_multitone = m_businesses.adopt(new VYRN::MultitoneModulation);
    Core::BusinessManager::registerBusiness(m_multitone);
    Core::BusinessManager::registerBusiness(m_ramp);
    Core::BusinessManager::registerBusiness(m_awgn);
    if (!m_arb)
        m_arb = m_businesses.adopt(new Arb::ArbModulationOnly);
    Core::BusinessManager::registerBusiness(m_arb);
    if (!m_streaming)
        m_streaming = m_businesses.adopt(new StreamingBussiness);
    Core::BusinessManager::registerBusiness(m_streaming);
    // A skipped or failed restore does not fail the plugin's start.
    return true;
}

bool Plugin::extensionsInitialized()
{
    // There may be no main window, in which case there is nothing to hide.
    if (Core::Internal::MainWindow *window = Core::Internal::MainWindow::instance())
        window->setOmxBatteryVisible(false);
    return true;
}

ExtensionSystem::IPlugin::ShutdownFlag Plugin::aboutToShutdown()
{
    Core::DeviceManager::unregisterManualEthDeviceFactory(this);
    // Stopped while still registered. Called from another thread, stop() waits up to 3000 ms for
    // the scan thread, so a scan in progress can finish before the scanner is taken out of the
    // manager.
    m_scanner->stop();
    Core::DeviceManager::unregisterScanner(m_scanner);
    unregisterBusinesses();
    return SynchronousShutdown;
}

void Plugin::unregisterBusinesses()
{
    // Multitone, Playback and streaming stay registered through shutdown; the destructor
    // takes them back.
    m_businesses.unregister(m_am);
    m_businesses.unregister(m_fm);
    m_businesses.unregister(m_pm);
    m_businesses.unregister(m_pulse);
    m_businesses.unregister(m_ramp);
    m_businesses.unregister(m_awgn);
}

Core::IDevice *Plugin::createManualEthDevice(const QString &ip, quint16 port, int timeoutMs, QString *error)
{
    auto device = std::make_unique<FancyDevice>();
    if (!device->configureManualEthTarget(ip, port, timeoutMs)) {
        if (error)
            *error = tr("Invalid ETH target %1:%2.").arg(ip).arg(port);
        return nullptr;
    }
    // Ownership passes to the caller. On a refused target the unique_ptr frees the device instead,
    // and the caller gets null, plus a message if it passed an error pointer.
    return device.release();
}

void Plugin::restoreLastEthConnection()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // A property that was not set reads as false here and as 0 in the instance count below: a
    // missing policy prevents the restore, a missing count does not.
    if (!app || !app->property("Kestrava.RestoreLastDeviceConnection").toBool()) {
        qWarning() << "Plugin: skip last ETH restore because startup policy does not restore the last connection";
        return;
    }
    if (Core::DeviceManager::currentDevice()) {
        qWarning() << "Plugin: skip last ETH restore because a current device already exists";
        return;
    }
    // The count fixed as this process joined the other instances: counted now, two copies
    // started together would each see the other.
    if (app->property("Kestrava.OtherInstanceCount").toInt() > 0) {
        qWarning() << "Plugin: skip last ETH restore because another instance is active";
        return;
    }
    const Utils::Settings *settings = Utils::Settings::instance();
    // Returns without a log entry, as a last connection of another kind is an ordinary case. The
    // comparison ignores case, so "eth" counts too.
    if (!settings || settings->getDeviceInterface().compare(QLatin1String("ETH"), Qt::CaseInsensitive) != 0)
        return;
    const QString address = settings->getDeviceAddress();
    const quint16 port = settings->getDevicePort();
    // Any port: the connection that last succeeded may be an emulator or a forwarded port.
    if (!Utils::isIPv4Format(address) || !Utils::isTcpPort(port)) {
        qWarning().noquote() << QStringLiteral("Plugin: skip invalid last ETH endpoint %1:%2").arg(address).arg(port);
        return;
    }
    // Checked before the device is created, so this exit has nothing to free.
    if (!Core::DeviceManager::instance())
        return;
    QString error;
    Core::IDevice *device = createManualEthDevice(address, port, kRestoreTimeoutMs, &error);
    if (!device) {
        qWarning().noquote() << QStringLiteral("Plugin: failed to create last ETH device %1:%2; error=%3")
                                    .arg(address).arg(port).arg(error);
        return;
    }
    // Both the pending pointer and the connection must be in place before setCurrentDevice(), or a
    // switch that finishes at once would go unnoticed. UniqueConnection keeps a repeated call from
    // running the handler twice per switch.
    m_pendingRestoreDevice = device;
    connect(Core::DeviceManager::instance(), &Core::DeviceManager::deviceSwitchFinished, this,
            &Plugin::onDeviceSwitchFinished, Qt::UniqueConnection);
    qWarning().noquote() << QStringLiteral("Plugin: restoring last successful ETH connection %1:%2").arg(address).arg(port);
    Core::DeviceManager::setCurrentDevice(device);
}

void Plugin::onDeviceSwitchFinished(Core::IDevice *device, bool opened, const QString &errorMessage)
{
    // The signal reports every switch, not just the restore. The null test matters by itself: with
    // no restore pending, a switch reported with a null device would otherwise match the null
    // pointer.
    if (!m_pendingRestoreDevice || device != m_pendingRestoreDevice)
        return;
    if (opened) {
        qWarning() << "Plugin: restored last successful ETH connection";
    } else {
        qWarning().noquote() << QStringLiteral("Plugin: last ETH restore failed; error=%1").arg(errorMessage);
        // The manager may have dropped the device by now, so it is unregistered only if still
        // listed. Until that is known the pointer is compared, not dereferenced.
        if (Core::DeviceManager::allDevices().contains(device))
            Core::DeviceManager::unregisterDevice(device);
    }
    // Cleared after success as well as failure, so later switches to the same device are not taken
    // for a restore and no pointer to an unregistered device is kept.
    m_pendingRestoreDevice = nullptr;
}

} // namespace Vyrn
