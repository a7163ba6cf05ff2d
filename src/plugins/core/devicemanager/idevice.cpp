/*
 * Keeps a process-wide registry of live device objects, records which request last changed a
 * device's output, and gives default answers for optional device operations. A device enters the
 * registry when constructed and leaves it when destroyed; a drop mark in between hides it from
 * lookup. Configuration scopes form a chain per thread: each compares the output account read at
 * its start with the one read at its end and stamps the changed parts with its request number.
 * outputAccount() later joins those stamps to a fresh reading, with the tag mutex guarding the
 * stamps across threads.
 */
#include "idevice.h"

#include "devicemanager_p.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <utility>

namespace Core {
namespace {

// Devices are created on the scanner and GUI threads and deleted on the device I/O
// thread, so the registry takes a lock of its own.
struct DeviceRegistry
{
    QMutex mutex;
    QMap<Utils::Uuid, IDevice *> devices;
    // Objects the device manager dropped; each mark ends with the object's destructor,
    // before its memory can be reused for another device.
    QSet<const IDevice *> dropped;
};

// Built on first use, so a device created before any other use of the registry still finds it
// ready.
DeviceRegistry &deviceRegistry()
{
    static DeviceRegistry instance;
    return instance;
}

} // namespace

namespace Internal {

// Test and insert happen under one lock, so when two threads drop the same device just one gets
// true. The pointer serves only as a key and is not dereferenced here.
bool markDeviceDropped(const IDevice *device)
{
    DeviceRegistry &r = deviceRegistry();
    QMutexLocker locker(&r.mutex);
    if (r.dropped.contains(device))
        return false;
    r.dropped.insert(device);
    return true;
}

bool isDeviceDropped(const IDevice *device)
{
    DeviceRegistry &r = deviceRegistry();
    QMutexLocker locker(&r.mutex);
    return r.dropped.contains(device);
}

} // namespace Internal

bool IDevice::FeatureSpec::enabled() const { return true; }

IDevice::IDevice() : m_uuid(Utils::Uuid::createUuid())
{
    DeviceRegistry &r = deviceRegistry();
    QMutexLocker locker(&r.mutex);
    r.devices.insert(m_uuid, this);
}

// Both entries go under one lock, so a lookup sees the device either registered with its mark or
// not at all. Leaving the mark behind would hide a later device allocated at the same address.
IDevice::~IDevice()
{
    DeviceRegistry &r = deviceRegistry();
    QMutexLocker locker(&r.mutex);
    r.devices.remove(m_uuid);
    r.dropped.remove(this);
}

// Gives null both for an unknown uuid and for a device that is still registered but already
// dropped.
IDevice *IDevice::find(const Utils::Uuid &uuid)
{
    DeviceRegistry &r = deviceRegistry();
    QMutexLocker locker(&r.mutex);
    IDevice *device = r.devices.value(uuid, nullptr);
    return r.dropped.contains(device) ? nullptr : device;
}

IDevice *IDevice::find(const QString &uuid) { return find(Utils::Uuid(uuid)); }

// Only the message is set; the other capabilities stay as DeviceCapabilities constructs them.
DeviceCapabilities IDevice::capabilities() const
{
    DeviceCapabilities caps;
    caps.message = QString::fromLatin1(CapabilityMessages::Unavailable);
    return caps;
}

void IDevice::markConnectionLost() {}
bool IDevice::managedByScannerSnapshot() const { return true; }
// Falls back to a plain close: switchOutputOff() is not called on this path.
bool IDevice::closeSwitchingOutputOff(QString *error) { return close(error); }

bool IDevice::switchOutputOff() { return false; }
void IDevice::cancelIo() {}
void IDevice::switchOutputOffAside() {}
void IDevice::makeWayForOff(bool) {}
quint64 IDevice::offGeneration() const { return 0; }
void IDevice::configurationBegins() {}
void IDevice::configurationEnds() {}
void IDevice::setLateOutputOffAnswer(std::function<void(bool)>) {}
// The time limit is ignored here; the answer is whatever answering() gives at once.
bool IDevice::answersWithin(int) { return answering(); }
quint64 IDevice::ioTraffic() const { return 0; }
int IDevice::unansweredMs() const { return 0; }

bool IDevice::configureManualEthTarget(const QString &, quint16, int) { return false; }
bool IDevice::ethEndpoint(QString *, quint16 *) const { return false; }
int IDevice::deviceNumber() const { return 0; }
bool IDevice::closeForSwitch(QString *error) { return close(error); }
bool IDevice::answering() const { return true; }

namespace {
// One slot per thread, so a failure must be taken on the thread that noted it. A second note
// before the take replaces the first.
thread_local IDevice::CallFailure t_callFailure = IDevice::CallFailure::None;
thread_local std::function<bool()> t_streamGoesOn;
} // namespace

void IDevice::noteCallFailure(CallFailure failure) { t_callFailure = failure; }

// Reading also resets the slot to None, so one failure is not reported again for a later call.
IDevice::CallFailure IDevice::takeCallFailure() { return std::exchange(t_callFailure, CallFailure::None); }

void IDevice::setStreamGoesOn(std::function<bool()> goesOn) { t_streamGoesOn = std::move(goesOn); }

// A thread without a predicate counts as going on; setting an empty function restores that state.
bool IDevice::streamGoesOn() { return !t_streamGoesOn || t_streamGoesOn(); }

// Fills in the link state only. The change counters keep their initial values, so with this
// version a scope stamps its request only when the link comes up within it.
OutputAccount IDevice::readOutputAccount() const
{
    OutputAccount account;
    account.linked = isOpen();
    return account;
}

OutputAccount IDevice::outputAccount() const
{
    OutputAccount account = readOutputAccount();
    // Without a link the stored stamps are withheld, not erased.
    if (!account.linked)
        return account;
    std::lock_guard<std::mutex> lock(m_tagMutex);
    account.carrierRequest = m_carrierRequest;
    account.basebandRequest = m_basebandRequest;
    // The payload counts as resident only while the memory counter stands where the download left
    // it. If it was 5 then and is 6 now, something else was written and no payload is reported.
    // Zero means that none is recorded.
    if (m_downloadedPayload != 0 && account.memoryChanges == m_memoryAfterDownload)
        account.residentPayload = m_downloadedPayload;
    return account;
}

// m_memoryAfterDownload may keep its old value, since a payload of 0 already stops the comparison
// that uses it.
void IDevice::forgetOutputRequests()
{
    std::lock_guard<std::mutex> lock(m_tagMutex);
    m_carrierRequest = 0;
    m_basebandRequest = 0;
    m_downloadedPayload = 0;
}

bool IDevice::downloadPayload(quint64 payload, const short *iq, uint sampleCount, double sampleRate,
                              int waveformNumber, QString *error)
{
    {
        std::lock_guard<std::mutex> lock(m_tagMutex);
        // Cleared before the transfer, so a failed or still running download never leaves the old
        // payload reported as resident. The lock is released again so that outputAccount() need
        // not wait for the transfer.
        m_downloadedPayload = 0;
    }
    if (!downloadData(iq, sampleCount, sampleRate, waveformNumber, error))
        return false;
    const OutputAccount after = readOutputAccount();
    std::lock_guard<std::mutex> lock(m_tagMutex);
    // If the link is gone by now the download still returns true, but no payload is recorded.
    if (after.linked) {
        m_downloadedPayload = payload;
        m_memoryAfterDownload = after.memoryChanges;
    }
    return true;
}

namespace {
thread_local const IDevice::ConfigurationScope *t_innermostScope = nullptr;
}

// The account is read before configurationBegins(), so changes made by that hook also count as
// this request's. A null device is allowed: the scope then only takes its place in the chain.
IDevice::ConfigurationScope::ConfigurationScope(IDevice *device, quint64 request)
    : m_device(device), m_request(request), m_before(device ? device->readOutputAccount() : OutputAccount()),
      m_outer(t_innermostScope)
{
    // Looked up before this scope joins the chain, otherwise it would find itself. A nested scope
    // for the same device inherits the generation: if the outer one holds 3 and the device has
    // reached 4, the inner one still gets 3.
    const std::optional<quint64> outer = device ? device->configuringOffGeneration() : std::nullopt;
    m_offGeneration = outer ? *outer : device ? device->offGeneration() : 0;
    t_innermostScope = this;
    if (m_device)
        m_device->configurationBegins();
}

// Takes the generation from the caller instead of the outer scope or the device, for work whose
// generation was fixed earlier.
IDevice::ConfigurationScope::ConfigurationScope(IDevice *device, quint64 request, quint64 offGeneration)
    : m_device(device), m_request(request), m_before(device ? device->readOutputAccount() : OutputAccount()),
      m_outer(t_innermostScope), m_offGeneration(offGeneration)
{
    t_innermostScope = this;
    if (m_device)
        m_device->configurationBegins();
}

// Scopes must end on their own thread in reverse order of creation, because each puts its outer
// scope back as the innermost.
IDevice::ConfigurationScope::~ConfigurationScope()
{
    if (!m_device) {
        t_innermostScope = m_outer;
        return;
    }
    // Called while this scope is still innermost, so configuringRequest() still answers with its
    // request inside the hook.
    m_device->configurationEnds();
    t_innermostScope = m_outer;
    const OutputAccount after = m_device->readOutputAccount();
    std::lock_guard<std::mutex> lock(m_device->m_tagMutex);
    // A part that became another meanwhile is this request's; a new link starts afresh.
    const bool relinked = !m_before.linked && after.linked;
    // With request 42, a carrier counter going from 7 to 9 stamps the carrier 42; if it stays at 7
    // the earlier stamp remains. A nested scope stamps first, and the outer one then overwrites
    // the parts it also saw change.
    if (relinked || after.carrierChanges != m_before.carrierChanges)
        m_device->m_carrierRequest = after.linked ? m_request : 0;
    if (relinked || after.basebandChanges != m_before.basebandChanges)
        m_device->m_basebandRequest = after.linked ? m_request : 0;
}

// The nearest scope for this device wins, and scopes for other devices are skipped. Scopes on
// other threads are not seen, so the result there is 0.
quint64 IDevice::configuringRequest() const
{
    for (const ConfigurationScope *scope = t_innermostScope; scope; scope = scope->m_outer) {
        if (scope->m_device == this)
            return scope->m_request;
    }
    return 0;
}

// Returns an empty optional rather than 0 when no scope matches, since 0 is a generation
// offGeneration() can return.
std::optional<quint64> IDevice::configuringOffGeneration() const
{
    for (const ConfigurationScope *scope = t_innermostScope; scope; scope = scope->m_outer) {
        if (scope->m_device == this)
            return scope->m_offGeneration;
    }
    return std::nullopt;
}

void IDevice::getRealTimeStatus(DeviceRealTimeStatus &) {}
void IDevice::updateRealTimeStatus() {}
int IDevice::setGNSSConstellation(quint8) { return 255; }
// The query defaults return false and leave the output argument untouched, so callers must check
// the result before using the value.
bool IDevice::queryGnssSettings(GnssSettings *) { return false; }
bool IDevice::configureGnssSettings(const GnssSettings &) { return false; }
bool IDevice::queryReferenceClock(ReferenceClockState *) { return false; }
bool IDevice::configureSystemClockOut(bool) { return false; }
bool IDevice::queryFanMode(FanMode *) { return false; }
bool IDevice::configureFanMode(FanMode) { return false; }
bool IDevice::queryFanAutoThresholdCelsius(float *) { return false; }
bool IDevice::configureFanAutoThresholdCelsius(float) { return false; }
bool IDevice::queryLowPowerEnabled(bool *) { return false; }
bool IDevice::configureLowPowerEnabled(bool) { return false; }
bool IDevice::queryGpioState(quint16 *, int *) { return false; }
bool IDevice::configureGpioState(int, bool) { return false; }
QString IDevice::translateErrorCode(int, Level &) { return {}; }
QString IDevice::translateShortStrOfWarningCode(int) { return {}; }
IDevice::WarningCategory IDevice::warningCategory(int) const { return WarningCategory::General; }
bool IDevice::txLevelUnlevelActive() const { return false; }
bool IDevice::downloadDataRealTime(short *, uint, double) { return false; }

// The sweep defaults refuse without writing to the error string, so a caller cannot count on a
// message when false comes back.
bool IDevice::startPlaybackFrequencySweep(uint, uint, double, double, double, double, double, int, QString *)
{
    return false;
}

bool IDevice::startPlaybackLevelSweep(uint, uint, double, double, double, double, double, int, QString *)
{
    return false;
}

bool IDevice::startPlaybackListSweep(uint, uint, const QVector<TxMScanPoint> &, int, QString *) { return false; }

bool IDevice::startStreamingFrequencySweep(double, double, double, double, double, double, int, QString *)
{
    return false;
}

bool IDevice::startStreamingLevelSweep(double, double, double, double, double, double, int, QString *)
{
    return false;
}

bool IDevice::startStreamingListSweep(double, const QVector<TxMScanPoint> &, int, QString *) { return false; }
bool IDevice::previewCarrierPlan(TxCarrierPlanContext *, TxCommonSettings *, QString *) { return false; }
bool IDevice::triggerStop(QString *) { return false; }
bool IDevice::hasWarning() { return false; }
bool IDevice::hasError() { return false; }
QList<const IDevice::FeatureSpec *> IDevice::refClockSourceSpecs() { return {}; }
QList<const IDevice::FeatureSpec *> IDevice::loModeSpecs() { return {}; }
QList<const IDevice::FeatureSpec *> IDevice::rfPortSpecs() { return {}; }
QList<const IDevice::FeatureSpec *> IDevice::triggerSourceSpecs() { return {}; }
QList<const IDevice::FeatureSpec *> IDevice::sysClockOutSpecs() { return {}; }
QList<const IDevice::FeatureSpec *> IDevice::modeSpecs() { return {}; }

IDeviceScanner::IDeviceScanner(QObject *parent) : QObject(parent) {}

IManualEthDeviceFactory::~IManualEthDeviceFactory() = default;

} // namespace Core
