/*
 * Keeps one shared set of device-wide settings (carrier, triggers, reference clock, RF port, LO
 * mode, GNSS) in step between the property panel, the current device and saved files. State,
 * guarded by m_mutex, holds each choice as an id and again as a number in the panel gadget that
 * the property mapping reads and writes. User edits arrive through property signals and update
 * State. Changes made by code go into State under the lock and are published to the properties
 * once it is released, because setting a property calls back into handlers that take the same
 * lock. The static functions reach the profile through s_instance.
 */
#include "commondeviceprofile.h"

#include "devicemanager.h"

#include <business/enumdisplayoption.h>
#include <business/externalpropertymapping.h>
#include <business/ithreadsafeexternalwrapper.h>
#include <business/numericproperty.h>
#include <business/propertymanager.h>

#include <QJsonValue>
#include <QMutexLocker>

#include <algorithm>
#include <iterator>
#include <limits>

using namespace PropertySystem;

namespace Core {
namespace Internal {

// Holds the first profile constructed until that one is destroyed; atomic, so the static getters
// can load it from other threads.
std::atomic<CommonDeviceProfile *> CommonDeviceProfile::s_instance {nullptr};
// Goes up with each announced change and each restored carrier, so comparing two readings tells
// whether settings were touched in between.
std::atomic<quint64> CommonDeviceProfile::s_revision {0};

// The ids one choice-valued setting can take; the first is its default.
struct FeatureIdFamily
{
    // Must not be empty: defaultId() takes the first entry without a check.
    QVector<Utils::Id> ids;

    Utils::Id defaultId() const { return ids.first(); }
    // Gives an invalid id when no member has the number and leaves the fallback to the caller,
    // unlike byText().
    Utils::Id byValue(unsigned int value) const
    {
        for (Utils::Id id : ids) {
            if (idValue(id) == value)
                return id;
        }
        return {};
    }
    // The default for text that names none of the family.
    Utils::Id byText(const QJsonValue &text) const
    {
        // A missing key reads as an undefined value, which is no string, so it ends at the default
        // as well.
        if (text.isString()) {
            const QString name = text.toString();
            for (Utils::Id id : ids) {
                if (id.toString() == name)
                    return id;
            }
        }
        return defaultId();
    }
    // Tests validity only, not membership: a valid id from outside the family passes through
    // unchanged, which is how an unfamiliar LO mode survives.
    Utils::Id orDefault(Utils::Id id) const { return id.isValid() ? id : defaultId(); }
};

namespace {
// Used wherever no positive external reference frequency is stored.
constexpr double kDefaultRefClockFrequency = 1e7;
} // namespace

// Copies the chosen ids into the numeric gadget, one way only. Call it with the mutex held, after
// the ids are settled and before publishing: otherwise the mapping would hand the old numbers to
// the properties, and their signals would turn the ids back. Center, Level and TriggerCount live
// in the gadget alone and need no copy.
void CommonDeviceProfile::State::storeInPanel()
{
    panel.TriggerSource = idValue(triggerSource);
    panel.TriggerAction = idValue(triggerAction);
    panel.TriggerEdge = idValue(triggerEdge);
    panel.TriggerOutSource = idValue(triggerOutSource);
    panel.TriggerOutAction = idValue(triggerOutAction);
    panel.TriggerOutEdge = idValue(triggerOutEdge);
    panel.TriggerOutState = triggerOutState;
    panel.RefClockSource = idValue(refClockSource);
    // Written as a negation so that NaN is replaced too, along with zero and negative values.
    if (!(refClockFrequency > 0))
        refClockFrequency = kDefaultRefClockFrequency;
    panel.RefClockFrequency = refClockFrequency;
    panel.RfPort = idValue(rfPort);
    panel.LoMode = idValue(loMode);
}

namespace {

// Reported while the internal reference is chosen, whatever external frequency is stored.
constexpr double kInternalRefClockFrequency = 1e8;

// Built on first use: the ids are made while the library loads.
struct Families
{
    // In every family the first id is the default, so reordering a list changes what a missing or
    // unknown setting falls back to; here that is the bus trigger.
    FeatureIdFamily triggerSource {{FeatureIds::TriggerSourceBus, FeatureIds::TriggerSourceExternal,
                                    FeatureIds::TriggerSourceXPps}};
    FeatureIdFamily triggerAction {{FeatureIds::TriggerInActionSweep, FeatureIds::TriggerInActionHop}};
    FeatureIdFamily triggerEdge {{FeatureIds::TriggerInEdgeRising, FeatureIds::TriggerInEdgeFalling}};
    FeatureIdFamily triggerOutSource {{FeatureIds::TriggerOutSourceChannel, FeatureIds::TriggerOutSourceEvent}};
    FeatureIdFamily triggerOutAction {{FeatureIds::TriggerOutActionSweep, FeatureIds::TriggerOutActionHop}};
    FeatureIdFamily triggerOutEdge {{FeatureIds::TriggerOutEdgeRising, FeatureIds::TriggerOutEdgeFalling}};
    FeatureIdFamily refClockSource {{FeatureIds::ReferenceClockSourceInternal,
                                     FeatureIds::ReferenceClockSourceExternal}};
    FeatureIdFamily rfPort {{FeatureIds::RfPortStandard, FeatureIds::RfPortHighPower}};
    FeatureIdFamily loMode {{FeatureIds::LoModeAuto, FeatureIds::LoModeHighSpeed, FeatureIds::LoModeLowSpur,
                             FeatureIds::LoModeLowPhaseNoise}};
};

// Gives the same object on every call, and it lives until the program ends. The property handlers
// rely on this: they keep references to its members.
const Families &families()
{
    static const Families instance;
    return instance;
}

// Gives 0, meaning no choice, when the variant does not convert to an unsigned number.
unsigned int toValue(const QVariant &value)
{
    return value.toUInt();
}

// A number from JSON as a choice value; 0 (no choice) when it is none.
unsigned int toValue(const QJsonValue &value)
{
    // Going through QVariant lets a number written as text count as well: "12" gives 12.
    const double number = value.toVariant().toDouble();
    // The range is tested before the cast because converting a double that does not fit is
    // undefined behaviour. NaN fails both comparisons and gives 0.
    if (!(number >= 0 && number <= double(std::numeric_limits<unsigned int>::max())))
        return 0;
    // A fraction is cut off, so 2.7 becomes 2.
    return unsigned(number);
}

// A device's own option first, then the family's; invalid when neither has the number.
Utils::Id idFromValue(unsigned int value, const FeatureOptions &listed, const FeatureIdFamily &family)
{
    // Disabled options match too: this only translates a number into an id, and whether the id may
    // be used is judged by the choose functions.
    for (const FeatureOption &option : listed) {
        if (idValue(option.id) == value)
            return option.id;
    }
    return family.byValue(value);
}

// Returns a pointer into the caller's list, good only while that list lives unchanged, or null
// when the id is not listed.
const FeatureOption *findOption(const FeatureOptions &options, Utils::Id id)
{
    const auto it = std::find_if(options.cbegin(), options.cend(),
                                 [id](const FeatureOption &option) { return option.id == id; });
    return it == options.cend() ? nullptr : &*it;
}

bool offersEnabled(const FeatureOptions &options, Utils::Id id)
{
    // An invalid id is refused up front, so it cannot match a listed option that has no valid id
    // either.
    return id.isValid() && std::any_of(options.cbegin(), options.cend(), [id](const FeatureOption &option) {
               return option.id == id && option.enabled;
           });
}

// The wanted choice (the first preferred one when none is wanted) if it is
// offered enabled, else the first preferred one offered enabled, else the
// first enabled option, else the first preferred one.
Utils::Id chooseOffered(const FeatureOptions &options, Utils::Id wanted, std::initializer_list<Utils::Id> preferred)
{
    // The preferred list must hold at least one id, as its first entry is read without a check.
    const Utils::Id fallback = *preferred.begin();
    if (offersEnabled(options, wanted.isValid() ? wanted : fallback))
        return wanted.isValid() ? wanted : fallback;
    // For example, nothing wanted, Bus disabled and External enabled: the test above tries Bus and
    // fails, then this loop skips Bus and returns External.
    for (Utils::Id id : preferred) {
        if (offersEnabled(options, id))
            return id;
    }
    // Reached when neither the wanted nor a preferred choice is enabled. With an empty list the
    // result is the first preferred id, even if another one was wanted.
    const auto it = std::find_if(options.cbegin(), options.cend(),
                                 [](const FeatureOption &option) { return option.enabled; });
    return it == options.cend() ? fallback : it->id;
}

Utils::Id chooseTriggerSource(const FeatureOptions &options, Utils::Id wanted)
{
    // XPPS is not preferred, so it is taken only when it was wanted or when Bus and External are
    // both unavailable and it is the first enabled option.
    return chooseOffered(options, wanted, {FeatureIds::TriggerSourceBus, FeatureIds::TriggerSourceExternal});
}

Utils::Id chooseRfPort(const FeatureOptions &options, Utils::Id wanted)
{
    // The high-power port is never picked ahead of an enabled standard port unless it was asked
    // for.
    return chooseOffered(options, wanted, {FeatureIds::RfPortStandard});
}

// The current mode when offered, else Auto when offered, else the first offered.
Utils::Id chooseLoMode(const FeatureOptions &options, Utils::Id current)
{
    // Enabled flags are ignored here, in line with applyFeatureOptions(), which shows every listed
    // LO mode as enabled.
    const Utils::Id wanted = families().loMode.orDefault(current);
    if (findOption(options, wanted))
        return wanted;
    if (findOption(options, FeatureIds::LoModeAuto))
        return FeatureIds::LoModeAuto;
    // With nothing listed the result is an invalid id, not the family's default.
    return options.isEmpty() ? Utils::Id() : options.first().id;
}

// What an option is called while no instrument lists it (none linked, or the link lost), in
// the instrument's words: a choice never reads as its bare number.
QString unlistedName(Utils::Id id)
{
    using namespace FeatureIds;
    // The texts are only marked for translation here; tr() below looks them up at each call, so a
    // name follows the language in use at that moment.
    const std::pair<Utils::Id, const char *> names[] = {
        {ReferenceClockSourceInternal, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "Internal CLK")},
        {ReferenceClockSourceExternal, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "External CLK")},
        {TriggerSourceBus, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "Bus")},
        {TriggerSourceExternal, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "External")},
        {TriggerSourceXPps, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "XPPS")},
        {LoModeAuto, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "Auto")},
        {LoModeHighSpeed, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "High Speed")},
        {LoModeLowSpur, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "Low Spur")},
        {LoModeLowPhaseNoise, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "Low PhaseNoise")},
        {RfPortStandard, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "RFPort")},
        {RfPortHighPower, QT_TRANSLATE_NOOP("Core::Internal::CommonDeviceProfile", "HPPort")},
    };
    for (const auto &[known, name] : names) {
        if (known == id)
            return CommonDeviceProfile::tr(name);
    }
    // An id missing from the table is shown by its own text.
    return id.toString();
}

// The options a choice shows: those the instrument lists, or, where it lists none, every
// one of the family by name, none to be chosen.
FeatureOptions shownOptions(const FeatureOptions &listed, const FeatureIdFamily &family)
{
    // A list from the instrument is taken as it is, with no family members added.
    if (!listed.isEmpty())
        return listed;
    FeatureOptions options;
    // The final false disables each entry. With no instrument, the reference clock thus shows
    // "Internal CLK" and "External CLK", both greyed out.
    for (Utils::Id id : family.ids)
        options.append({id, unlistedName(id), false});
    return options;
}

// Takes id, text and enabled state out of each spec, so the result holds no pointers to the
// device's spec objects. Null entries are skipped and the order is kept.
FeatureOptions copyOptions(const CommonDeviceProfile::SpecList &specs)
{
    FeatureOptions options;
    options.reserve(specs.size());
    for (const IDevice::FeatureSpec *spec : specs) {
        if (spec)
            options.append({spec->id(), spec->text(), spec->enabled()});
    }
    return options;
}

// Looked up anew on each call and possibly null, so callers test the result. QPointer also turns
// null by itself if the property object is deleted.
QPointer<IProperty> globalProperty(const char *name)
{
    return PropertyManager::instance()->getProperty(QLatin1String(name));
}

// With allEnabled set, the options' own disabled flags are overridden; otherwise each option keeps
// its flag.
void publishOptions(IProperty *property, const FeatureOptions &options, bool allEnabled)
{
    QVector<EnumDisplayOption> published;
    published.reserve(options.size());
    for (const FeatureOption &option : options)
        published.append({allEnabled || option.enabled, option.id.uniqueIdentifier(), option.text});
    setEnumDisplayOptions(property, published);
}

// The property follows a choice unless the choice is "none".
void selectChoice(IProperty *property, Utils::Id choice)
{
    // Setting only a differing value avoids a needless round of valueChanged handlers.
    const unsigned int value = idValue(choice);
    if (value != 0 && toValue(property->value()) != value)
        property->setValue(value);
}

// The gadget is guarded by the profile's mutex, the same one as the rest of its state.
class PanelWrapper : public IThreadSafeExternalWrapper<CommonPanelProfile>
{
public:
    // Keeps plain pointers to the panel and the mutex; both belong to the profile, which must
    // outlive this wrapper.
    PanelWrapper(CommonPanelProfile *panel, QMutex *stateMutex)
        : IThreadSafeExternalWrapper(panel)
        , m_stateMutex(stateMutex)
    {
    }

    void writeValues(const QMap<QString, QVariant> &values) override
    {
        // The lock spans the whole map, so no reader sees half of it applied. For the same reason
        // the mapping has to run while the profile's mutex is released.
        QMutexLocker locker(m_stateMutex);
        IThreadSafeExternalWrapper::writeValues(values);
    }

    QMap<QString, QVariant> readValues() override
    {
        // The values are gathered under the lock and returned as a map, which the caller can use
        // after the lock is gone.
        QMutexLocker locker(m_stateMutex);
        return IThreadSafeExternalWrapper::readValues();
    }

private:
    // Not owned.
    QMutex *m_stateMutex;
};

// Keys of the saved settings; "RF" and "Mod" are also the switches' property names.
const char kCenterKey[] = "Center";
// Saved files are matched by these exact strings: after a key is changed, an older file no longer
// supplies that setting.
const char kLevelKey[] = "Level";
const char kTriggerCountKey[] = "TriggerCount";
const char kTriggerSourceKey[] = "TriggerSource";
const char kTriggerActionKey[] = "TriggerAction";
const char kTriggerEdgeKey[] = "TriggerEdge";
const char kTriggerOutSourceKey[] = "TriggerOutSource";
const char kTriggerOutActionKey[] = "TriggerOutAction";
const char kTriggerOutEdgeKey[] = "TriggerOutEdge";
const char kTriggerOutStateKey[] = "TriggerOutState";
const char kRefClockSourceKey[] = "RefClockSource";
const char kRefClockFrequencyKey[] = "RefClockFrequency";
const char kRfPortKey[] = "RfPort";
const char kLoModeKey[] = "LoMode";
const char kRfKey[] = "RF";
const char kModKey[] = "Mod";
const char kGnssAntennaKey[] = "GnssAntenna";
const char kGnssXPpsEnabledKey[] = "GnssXPpsEnabled";
const char kGnssXPpsFrequencyKey[] = "GnssXPpsFrequencyHz";
const char kGnssPpsDelayKey[] = "GnssPpsDelay";

// The properties the panel gadget mirrors, each under its own name.
const char *const kMappedProperties[] = {
    "TriggerCount", "TriggerSource", "TriggerAction", "TriggerEdge", "TriggerOutSource",
    "TriggerOutAction", "TriggerOutEdge", "TriggerOutState", "Center", "Level",
    "RefClockSource", "RefClockFrequency", "RfPort", "LoMode",
};

} // namespace

// Wires the global properties to State. Properties that are not registered at this point are
// skipped by the handlers and are not looked for again, so they must exist before the profile is
// built.
CommonDeviceProfile::CommonDeviceProfile(QObject *parent)
    : QObject(parent)
    , m_mapping(new ExternalPropertyMapping(QStringLiteral("CommonProfileGroup"), this))
{
    CommonDeviceProfile *none = nullptr;
    // Only the first profile becomes the shared instance. The exchange fails for a later one,
    // which the static functions then never reach.
    s_instance.compare_exchange_strong(none, this);

    // The wrapper gets pointers into this object, which fixes the order of destruction below.
    m_mapping->setWrapper(new PanelWrapper(&m_state.panel, &m_mutex));
    for (const char *name : kMappedProperties)
        m_mapping->addProperty(QLatin1String(name), globalProperty(name));

    // Passing the device's list lets the handler resolve numbers of options that only the device
    // knows; the calls without a list resolve within the family alone.
    followChoice("TriggerSource", &State::triggerSource, families().triggerSource, &State::triggerSources);
    followChoice("TriggerAction", &State::triggerAction, families().triggerAction);
    followChoice("TriggerEdge", &State::triggerEdge, families().triggerEdge);
    followChoice("TriggerOutSource", &State::triggerOutSource, families().triggerOutSource);
    followChoice("TriggerOutAction", &State::triggerOutAction, families().triggerOutAction);
    followChoice("TriggerOutEdge", &State::triggerOutEdge, families().triggerOutEdge);
    followFlag("TriggerOutState", &State::triggerOutState);
    followChoice("RefClockSource", &State::refClockSource, families().refClockSource, &State::refClockSources);
    // Connected after followChoice() on the same property. Qt runs slots in the order of
    // connection, so the new source is already in State when the policy reads it.
    if (IProperty *refClockSource = globalProperty("RefClockSource"))
        connect(refClockSource, &IProperty::valueChanged, this, &CommonDeviceProfile::applyRefClockUiPolicy);
    if (IProperty *refClockFrequency = globalProperty("RefClockFrequency")) {
        connect(refClockFrequency, &IProperty::valueChanged, this,
                &CommonDeviceProfile::onRefClockFrequencyChanged);
    }
    followChoice("RfPort", &State::rfPort, families().rfPort, &State::rfPorts);
    // SystemClockOut is not among the mapped properties, so this handler is what carries its edits
    // into State.
    followFlag("SystemClockOut", &State::systemClockOut);
    // Any LO mode name is accepted (a restored one may be newer than this program).
    followChoice("LoMode", &State::loMode, families().loMode, &State::loModes);
    // Named before any instrument lists its options.
    const std::pair<const char *, const FeatureIdFamily &> listedByInstrument[] = {
        {"TriggerSource", families().triggerSource},
        {"RefClockSource", families().refClockSource},
        {"LoMode", families().loMode}};
    for (const auto &[name, family] : listedByInstrument) {
        // Options that are already published are kept; only a property without any gets the
        // disabled family names.
        IProperty *property = globalProperty(name);
        if (property && property->property("enumDisplayOptions").toList().isEmpty())
            publishOptions(property, shownOptions({}, family), false);
    }
    connect(m_mapping, &ExternalPropertyMapping::groupChanged, this, &CommonDeviceProfile::onGroupChanged);

    // Brings the frequency property's value, text and read-only state in line with the initial
    // State.
    applyRefClockUiPolicy();
}

CommonDeviceProfile::~CommonDeviceProfile()
{
    CommonDeviceProfile *self = this;
    // Clears the shared pointer only if it is this object, so destroying a second profile leaves
    // the first one reachable.
    s_instance.compare_exchange_strong(self, nullptr);
    // The mapping's wrapper points into m_state: let it go first.
    delete m_mapping;
}

// Null before a profile is constructed and again after it is destroyed.
CommonDeviceProfile *CommonDeviceProfile::instance()
{
    return s_instance.load();
}

// Runs readState on State under the lock and returns its result by value, so the caller keeps a
// copy and no lock. Without a profile the fallback is returned. readState must not call another
// getter, which would take the same mutex again.
template <typename R, typename Read>
R CommonDeviceProfile::read(R fallback, Read readState)
{
    CommonDeviceProfile *profile = instance();
    if (!profile)
        return fallback;
    QMutexLocker locker(&profile->m_mutex);
    return readState(profile->m_state);
}

double CommonDeviceProfile::center()
{
    return read(1e9, [](const State &s) { return s.panel.Center; });
}

double CommonDeviceProfile::level()
{
    // The fallback's type decides the return type of read(), so it has to match the member.
    // Written as the integer -20, it would make R an int and a level of -20.5 would come back as
    // -20.
    return read(-20.0, [](const State &s) { return s.panel.Level; });
}

int CommonDeviceProfile::triggerCount()
{
    return read(0, [](const State &s) { return s.panel.TriggerCount; });
}

Utils::Id CommonDeviceProfile::triggerSource()
{
    // An invalid id here means that no profile exists; callers should be ready for it.
    return read(Utils::Id(), [](const State &s) { return s.triggerSource; });
}

Utils::Id CommonDeviceProfile::triggerAction()
{
    return read(Utils::Id(), [](const State &s) { return s.triggerAction; });
}

Utils::Id CommonDeviceProfile::triggerEdge()
{
    return read(Utils::Id(), [](const State &s) { return s.triggerEdge; });
}

Utils::Id CommonDeviceProfile::triggerOutSource()
{
    return read(Utils::Id(), [](const State &s) { return s.triggerOutSource; });
}

Utils::Id CommonDeviceProfile::triggerOutAction()
{
    return read(Utils::Id(), [](const State &s) { return s.triggerOutAction; });
}

Utils::Id CommonDeviceProfile::triggerOutEdge()
{
    return read(Utils::Id(), [](const State &s) { return s.triggerOutEdge; });
}

Utils::Id CommonDeviceProfile::refClockSource()
{
    // May name a source the device does not list, since applyFeatureOptions() keeps the reference
    // as it is.
    return read(Utils::Id(), [](const State &s) { return s.refClockSource; });
}

Utils::Id CommonDeviceProfile::rfPort()
{
    return read(Utils::Id(), [](const State &s) { return s.rfPort; });
}

Utils::Id CommonDeviceProfile::loMode()
{
    // Can be invalid even with a profile, after a device that lists no LO modes.
    return read(Utils::Id(), [](const State &s) { return s.loMode; });
}

bool CommonDeviceProfile::triggerOutState()
{
    return read(false, [](const State &s) { return s.triggerOutState; });
}

bool CommonDeviceProfile::systemClockOut()
{
    return read(false, [](const State &s) { return s.systemClockOut; });
}

// Does not go through read(), because the helper takes the lock itself.
double CommonDeviceProfile::refClockFrequency()
{
    CommonDeviceProfile *profile = instance();
    return profile ? profile->effectiveRefClockFrequency() : kInternalRefClockFrequency;
}

// The frequency in force, not the stored one. With 1e7 stored, the internal source gives 1e8 and
// the external source gives 1e7.
double CommonDeviceProfile::effectiveRefClockFrequency() const
{
    QMutexLocker locker(&m_mutex);
    if (m_state.refClockSource != FeatureIds::ReferenceClockSourceExternal)
        return kInternalRefClockFrequency;
    return m_state.refClockFrequency > 0 ? m_state.refClockFrequency : kDefaultRefClockFrequency;
}

FeatureOptions CommonDeviceProfile::refClkSrcList()
{
    // Empty until a device's options have been applied, and again after an empty set.
    return read(FeatureOptions(), [](const State &s) { return s.refClockSources; });
}

FeatureOptions CommonDeviceProfile::rfPortList()
{
    return read(FeatureOptions(), [](const State &s) { return s.rfPorts; });
}

FeatureOptions CommonDeviceProfile::tgSrcList()
{
    return read(FeatureOptions(), [](const State &s) { return s.triggerSources; });
}

FeatureOptions CommonDeviceProfile::sysClkOutList()
{
    return read(FeatureOptions(), [](const State &s) { return s.sysClockOuts; });
}

GnssSettings CommonDeviceProfile::gnssSettings()
{
    return read(GnssSettings(), [](const State &s) { return s.gnss; });
}

// Only stores the settings for later; applyGnssSettingsToCurrentDevice() sends them. Without a
// profile they are dropped.
void CommonDeviceProfile::setGnssSettings(const GnssSettings &settings)
{
    if (CommonDeviceProfile *profile = instance()) {
        QMutexLocker locker(&profile->m_mutex);
        profile->m_state.gnss = settings;
    }
}

bool CommonDeviceProfile::applyGnssSettingsToCurrentDevice()
{
    CommonDeviceProfile *profile = instance();
    if (!profile)
        return false;
    // With no open device nothing is queued and no signal will follow.
    if (!DeviceManager::currentDeviceIsOpen())
        return false;
    // Copied here and captured by value, so later edits do not change what is sent. The device is
    // tested again inside the call, because it may have closed by the time that runs.
    const GnssSettings settings = gnssSettings();
    // Sent on the I/O thread; gnssSettingsApplied follows once the instrument took them.
    return DeviceManager::callCurrentDevice(
        profile,
        [settings](IDevice *device) { return device && device->isOpen() && device->configureGnssSettings(settings); },
        [profile](bool applied) {
            if (applied)
                emit profile->gnssSettingsApplied();
        });
}

// Makes one id in State follow a property that carries the choice as a number. The handler keeps a
// reference to family, so only objects that last as long as the connection may be passed. listed
// is null for settings whose options the device does not list.
void CommonDeviceProfile::followChoice(const char *property, Utils::Id State::*member, const FeatureIdFamily &family,
                                       FeatureOptions State::*listed)
{
    IProperty *source = globalProperty(property);
    if (!source)
        return;
    connect(source, &IProperty::valueChanged, this, [this, member, &family, listed](const QVariant &value) {
        QMutexLocker locker(&m_mutex);
        // The property echoing the held id back keeps it, whatever its name.
        const unsigned int number = toValue(value);
        // Without this comparison a restored LO mode that neither list knows would become invalid
        // as soon as its own number came back from the property. A different number that is found
        // nowhere does make the member invalid.
        if (number != idValue(m_state.*member))
            m_state.*member = idFromValue(number, listed ? m_state.*listed : FeatureOptions(), family);
    });
}

// Updates only the flag in State; a gadget copy, where there is one, is brought up to date by the
// mapping.
void CommonDeviceProfile::followFlag(const char *property, bool State::*member)
{
    if (IProperty *source = globalProperty(property)) {
        connect(source, &IProperty::valueChanged, this, [this, member](const QVariant &value) {
            QMutexLocker locker(&m_mutex);
            m_state.*member = value.toBool();
        });
    }
}

void CommonDeviceProfile::onRefClockFrequencyChanged(const QVariant &value)
{
    const double frequency = value.toDouble();
    // Zero, negative values, NaN and text that is no number are ignored, so the last usable
    // frequency stays.
    if (!(frequency > 0))
        return;
    QMutexLocker locker(&m_mutex);
    // Both copies change under one lock; if the gadget kept the old frequency, the next
    // publishPanel() would put it back into the property.
    m_state.refClockFrequency = frequency;
    m_state.panel.RefClockFrequency = frequency;
}

// Runs after the mapped properties changed. The gadget is filled first, so that listeners of
// profileChanged already read the new values through the getters.
void CommonDeviceProfile::onGroupChanged()
{
    m_mapping->writeToWrapper();
    announceChange();
}

void CommonDeviceProfile::announceChange()
{
    // Raised before the signal, so a slot that asks for settingsRevision() sees the new number.
    ++s_revision;
    emit profileChanged();
}

// Lets code that does not listen to profileChanged detect changes by keeping the last number and
// comparing.
quint64 CommonDeviceProfile::settingsRevision()
{
    return s_revision.load();
}

// Does the same as setFeatureOptions(), but starts from the device's spec objects, which must stay
// alive during the call. Does nothing without a profile.
void CommonDeviceProfile::setFeatureSpec(const SpecList &refClockSourceSpecs, const SpecList &rfPortSpecs,
                                         const SpecList &triggerSourceSpecs, const SpecList &sysClockOutSpecs,
                                         const SpecList &loModeSpecs)
{
    if (CommonDeviceProfile *profile = instance()) {
        profile->applyFeatureOptions(copyOptions(refClockSourceSpecs), copyOptions(rfPortSpecs),
                                     copyOptions(triggerSourceSpecs), copyOptions(sysClockOutSpecs),
                                     copyOptions(loModeSpecs));
    }
}

// Takes a snapshot of what a device offers without touching the profile or its lock, so reading
// the device and applying the result can be separate steps.
CommonDeviceProfile::FeatureOptionSet CommonDeviceProfile::featureOptionsOf(IDevice *device)
{
    // No device gives five empty lists; applied, they make the choices read-only.
    if (!device)
        return {};
    // Filled by position: the order must match the members of FeatureOptionSet.
    return {copyOptions(device->refClockSourceSpecs()), copyOptions(device->rfPortSpecs()),
            copyOptions(device->triggerSourceSpecs()), copyOptions(device->sysClockOutSpecs()),
            copyOptions(device->loModeSpecs())};
}

void CommonDeviceProfile::setFeatureOptions(const FeatureOptionSet &options)
{
    if (CommonDeviceProfile *profile = instance()) {
        profile->applyFeatureOptions(options.refClockSources, options.rfPorts, options.triggerSources,
                                     options.sysClockOuts, options.loModes);
    }
}

// Takes over what a device offers and fits the current choices to it. Lists and choices change
// together under one lock, then the properties are updated without it. An empty list means that
// nothing can be chosen, so its property becomes read-only.
void CommonDeviceProfile::applyFeatureOptions(const FeatureOptions &refClockSourceOptions,
                                              const FeatureOptions &rfPortOptions,
                                              const FeatureOptions &triggerSourceOptions,
                                              const FeatureOptions &sysClockOutOptions,
                                              const FeatureOptions &loModeOptions)
{
    // Carry the settled choices out of the locked block for selectChoice() below.
    Utils::Id triggerSource;
    Utils::Id refClockSource;
    Utils::Id rfPort;
    Utils::Id loMode;
    {
        QMutexLocker locker(&m_mutex);
        State &s = m_state;
        s.refClockSources = refClockSourceOptions;
        s.rfPorts = rfPortOptions;
        s.triggerSources = triggerSourceOptions;
        s.sysClockOuts = sysClockOutOptions;
        s.loModes = loModeOptions;

        // The held source stays if it is still offered enabled; otherwise the replacement is
        // stored at once, so getters never pair the new list with an old choice that was dropped.
        triggerSource = s.triggerSource = chooseTriggerSource(s.triggerSources, s.triggerSource);
        // A reference the device does not list is kept: the device decides what it accepts.
        refClockSource = s.refClockSource = families().refClockSource.orDefault(s.refClockSource);
        rfPort = s.rfPort = chooseRfPort(s.rfPorts, s.rfPort);
        loMode = s.loMode = chooseLoMode(s.loModes, s.loMode);
        // Comes after all four choices, so that the gadget's numbers agree with the ids.
        s.storeInPanel();
    }

    // The same order is used for each choice: options first, then the value, so that the value set
    // is one the property already lists.
    if (IProperty *property = globalProperty("TriggerSource")) {
        publishOptions(property, shownOptions(triggerSourceOptions, families().triggerSource), false);
        property->setReadOnly(triggerSourceOptions.isEmpty());
        selectChoice(property, triggerSource);
    }
    if (IProperty *property = globalProperty("RefClockSource")) {
        // Once the device lists any sources, all of them are shown as selectable, even those it
        // marks disabled, because the device has the last word on the reference.
        publishOptions(property, shownOptions(refClockSourceOptions, families().refClockSource),
                       !refClockSourceOptions.isEmpty());
        property->setReadOnly(refClockSourceOptions.isEmpty());
        selectChoice(property, refClockSource);
    }
    if (IProperty *property = globalProperty("RfPort")) {
        // Both ports are always shown; those the device lacks are disabled.
        FeatureOptions ports;
        for (Utils::Id id : families().rfPort.ids) {
            // For a device that lists only an enabled standard port, the result is that port as
            // listed plus a disabled "HPPort".
            const FeatureOption *listed = findOption(rfPortOptions, id);
            ports.append(listed ? *listed : FeatureOption {id, unlistedName(id), false});
        }
        publishOptions(property, ports, false);
        // Editable as soon as at least one of the two ports is offered enabled.
        property->setReadOnly(!offersEnabled(rfPortOptions, FeatureIds::RfPortStandard)
                              && !offersEnabled(rfPortOptions, FeatureIds::RfPortHighPower));
        selectChoice(property, rfPort);
    }
    // The clock output is an on/off switch without options to show, so the list only decides
    // whether it can be operated.
    if (IProperty *property = globalProperty("SystemClockOut"))
        property->setReadOnly(sysClockOutOptions.isEmpty());
    if (IProperty *property = globalProperty("LoMode")) {
        publishOptions(property, shownOptions(loModeOptions, families().loMode), !loModeOptions.isEmpty());
        property->setReadOnly(loModeOptions.isEmpty());
        selectChoice(property, loMode);
    }
    applyRefClockUiPolicy();
}

void CommonDeviceProfile::setProfile(const IDevice::Profile &profile)
{
    if (CommonDeviceProfile *common = instance())
        common->applyProfile(profile);
}

// Replaces the settings with those of a device profile. Trigger source and RF port are fitted to
// what the device offers; the other choices accept any valid id, and an invalid one becomes the
// family's default.
void CommonDeviceProfile::applyProfile(const IDevice::Profile &profile)
{
    {
        QMutexLocker locker(&m_mutex);
        State &s = m_state;
        const Families &f = families();
        s.panel.Center = profile.center;
        s.panel.Level = profile.level;
        s.panel.TriggerCount = profile.triggerCount;
        s.triggerSource = chooseTriggerSource(s.triggerSources, profile.triggerSource);
        s.triggerAction = f.triggerAction.orDefault(profile.triggerAction);
        s.triggerEdge = f.triggerEdge.orDefault(profile.triggerEdge);
        s.triggerOutSource = f.triggerOutSource.orDefault(profile.triggerOutSource);
        s.triggerOutAction = f.triggerOutAction.orDefault(profile.triggerOutAction);
        s.triggerOutEdge = f.triggerOutEdge.orDefault(profile.triggerOutEdge);
        s.refClockSource = f.refClockSource.orDefault(profile.refClockSource);
        s.loMode = f.loMode.orDefault(profile.loMode);
        s.triggerOutState = profile.triggerOutState;
        s.systemClockOut = profile.systemClockOut;
        // The frequency is taken only with the external source. A profile on the internal
        // reference with 1e8 therefore leaves a stored external 1e7 alone, ready for switching
        // back.
        if (s.refClockSource == FeatureIds::ReferenceClockSourceExternal && profile.refClockFrequency > 0)
            s.refClockFrequency = profile.refClockFrequency;
        s.rfPort = chooseRfPort(s.rfPorts, profile.rfPort);
        // Needed before publishState(), which sends the gadget's numbers to the properties.
        s.storeInPanel();
    }
    publishState();
}

void CommonDeviceProfile::restoreCarrier(double center, double level)
{
    if (CommonDeviceProfile *common = instance())
        common->applyCarrier(center, level);
}

// Changes centre and level alone; triggers, clock and ports stay as they are.
void CommonDeviceProfile::applyCarrier(double center, double level)
{
    {
        QMutexLocker locker(&m_mutex);
        m_state.panel.Center = center;
        m_state.panel.Level = level;
    }
    // The revision is raised directly rather than through announceChange(), so this function emits
    // no profileChanged of its own.
    ++s_revision;
    publishPanel();
}

void CommonDeviceProfile::setReferenceClock(const IDevice::ReferenceClockState &state)
{
    if (CommonDeviceProfile *profile = instance())
        profile->applyReferenceClock(state);
}

// Takes over the reference state a device reports, without checking the source against the listed
// ones.
void CommonDeviceProfile::applyReferenceClock(const IDevice::ReferenceClockState &state)
{
    {
        QMutexLocker locker(&m_mutex);
        State &s = m_state;
        // An invalid source means the report names none, so the held one stays.
        if (state.source.isValid())
            s.refClockSource = state.source;
        // Tested after the source was updated: a frequency that comes without a source counts only
        // if the held source is external.
        if (s.refClockSource == FeatureIds::ReferenceClockSourceExternal && state.frequency > 0)
            s.refClockFrequency = state.frequency;
        s.systemClockOut = state.systemClockOut;
        s.storeInPanel();
    }
    publishState();
}

// False when there is no profile or the request is refused; true means the configuration is in
// force, even if nothing had to change.
bool CommonDeviceProfile::setTriggerConfiguration(int count, const Utils::Id &source, const Utils::Id &action)
{
    CommonDeviceProfile *profile = instance();
    return profile && profile->applyTriggerConfiguration(count, source, action);
}

bool CommonDeviceProfile::applyTriggerConfiguration(int count, Utils::Id source, Utils::Id action)
{
    {
        QMutexLocker locker(&m_mutex);
        State &s = m_state;
        // Refused before anything is written, so a failed call leaves the settings untouched.
        // Nothing is replaced by a fallback here: a source the device does not offer enabled is an
        // error. An empty list of trigger sources refuses every source.
        if (!action.isValid() || !offersEnabled(s.triggerSources, source))
            return false;
        // Repeating the same configuration succeeds without publishing, so it raises neither the
        // revision nor a signal.
        if (count == s.panel.TriggerCount && source == s.triggerSource && action == s.triggerAction)
            return true;
        s.panel.TriggerCount = count;
        s.triggerSource = source;
        s.triggerAction = action;
        // Only these two numbers changed, so they are copied directly instead of through
        // storeInPanel().
        s.panel.TriggerSource = idValue(source);
        s.panel.TriggerAction = idValue(action);
    }
    // The properties are brought up to date before the change is announced, so listeners find both
    // sides in agreement.
    publishPanel();
    announceChange();
    return true;
}

// The property keeps the switch as the number 0 or 1 and is written only when it differs. Call
// without the mutex: the property's handler writes the flag back into State under the lock.
void CommonDeviceProfile::storeSystemClockOut(bool on)
{
    IProperty *property = globalProperty("SystemClockOut");
    if (property && property->value().toInt() != int(on))
        property->setValue(int(on));
}

// Shows the stored external frequency and lets it be edited only while the external source is
// chosen. Reads State under the lock and touches the property afterwards, as its handler locks
// again.
void CommonDeviceProfile::applyRefClockUiPolicy()
{
    IProperty *property = globalProperty("RefClockFrequency");
    if (!property)
        return;
    double stored;
    bool external;
    {
        QMutexLocker locker(&m_mutex);
        if (!(m_state.refClockFrequency > 0))
            m_state.refClockFrequency = kDefaultRefClockFrequency;
        // Repairs the gadget's copy along the way, so State, gadget and property end with the same
        // frequency.
        stored = m_state.panel.RefClockFrequency = m_state.refClockFrequency;
        external = m_state.refClockSource == FeatureIds::ReferenceClockSourceExternal;
    }
    // The comparison also ends the round trip: the handler for a new frequency stores it, and an
    // equal value is not set again.
    if (property->value().toDouble() != stored)
        property->setValue(stored);

    // The stored frequency is shown even while the internal reference runs.
    if (PropertyMetadata *metadata = property->metadata()) {
        const double shown = property->value().toDouble();
        // When no unit text can be made, the plain number is shown with the property's decimals,
        // or with none if unset: 1e7 then reads "10000000".
        const MinimalOptional<QString> unitText = unitDisplayText(shown, *metadata, property->currentUnit());
        metadata->setDisplayText(unitText ? unitText.value()
                                          : QString::number(shown, 'f', metadata->decimals().valueOr(0)));
    }
    property->setReadOnly(!external);
}

// Sends the gadget to the properties and then reads the properties back, so the gadget ends with
// the values they actually hold. The other way round, old property values would overwrite the new
// State. The mutex must be free, since the wrapper takes it for both steps.
void CommonDeviceProfile::publishPanel()
{
    m_mapping->readFromWrapper();
    m_mapping->writeToWrapper();
}

// Pushes the whole State out after a bulk change. The caller must have filled the gadget and
// released the mutex.
void CommonDeviceProfile::publishState()
{
    applyRefClockUiPolicy();
    publishPanel();
    bool systemClockOut;
    {
        QMutexLocker locker(&m_mutex);
        // Copied under the lock and used after it, because setting the property runs a handler
        // that takes the lock.
        systemClockOut = m_state.systemClockOut;
    }
    storeSystemClockOut(systemClockOut);
}

// Puts the user's settings back to the defaults of a fresh State, GNSS settings included.
void CommonDeviceProfile::resetToDefault()
{
    {
        QMutexLocker locker(&m_mutex);
        // What the device offers and what it reported of its clock output stay.
        State defaults;
        // Without these copies the choices would lose the connected device's options until it was
        // asked for them again.
        defaults.refClockSources = m_state.refClockSources;
        defaults.loModes = m_state.loModes;
        defaults.rfPorts = m_state.rfPorts;
        defaults.triggerSources = m_state.triggerSources;
        defaults.sysClockOuts = m_state.sysClockOuts;
        defaults.systemClockOut = m_state.systemClockOut;
        m_state = defaults;
    }
    publishState();
    // A reset switches the output and the modulation off.
    switchOutputOff();
}

// Sets the switches' properties directly, as RF and modulation have no copy in State.
void CommonDeviceProfile::switchOutputOff()
{
    for (const char *name : {kRfKey, kModKey}) {
        if (IProperty *property = globalProperty(name))
            property->setValue(0);
    }
}

// The switches' own limit does it, so every writer meets it: the strip, the minibar,
// a restored file, a mode that turns modulation on by itself.
void CommonDeviceProfile::holdOutputOff(bool held)
{
    for (const char *name : {kRfKey, kModKey}) {
        if (IProperty *property = globalProperty(name)) {
            // With a maximum of 0 the value 1 is out of range. Releasing the hold removes the
            // upper limit altogether; it does not bring back an earlier one, nor does it switch
            // anything on.
            if (PropertySystem::PropertyMetadata *metadata = property->metadata())
                metadata->setMaxValue(held ? 0.0 : std::numeric_limits<double>::infinity());
        }
    }
}

// Judges the types in a settings object before any of it is applied and changes nothing. Ranges
// and names are not examined, and keys outside the table are ignored. It stops at the first misfit
// in table order: "Level" given as text yields the message "Level" must be a number, with the key
// in quotes.
bool CommonDeviceProfile::checkSettings(const QJsonObject &settings, QString *error)
{
    enum Kind { Number, Flag, Switch, Choice };
    const std::pair<const char *, Kind> keys[] = {
        {kCenterKey, Number},           {kLevelKey, Number},
        {kTriggerCountKey, Number},     {kRefClockFrequencyKey, Number},
        {kGnssAntennaKey, Number},      {kGnssXPpsFrequencyKey, Number},
        {kGnssPpsDelayKey, Number},     {kTriggerOutStateKey, Flag},
        {kGnssXPpsEnabledKey, Flag},    {kRfKey, Switch},
        {kModKey, Switch},              {kTriggerSourceKey, Choice},
        {kTriggerActionKey, Choice},    {kTriggerEdgeKey, Choice},
        {kTriggerOutSourceKey, Choice}, {kTriggerOutActionKey, Choice},
        {kTriggerOutEdgeKey, Choice},   {kRefClockSourceKey, Choice},
        {kRfPortKey, Choice},           {kLoModeKey, Choice},
    };
    for (const auto &[key, kind] : keys) {
        const QJsonValue value = settings.value(QLatin1String(key));
        // A missing key is fine, as restoreSettings() has a fallback for each. A key that is
        // present with the value null is not undefined and is refused.
        if (value.isUndefined())
            continue;
        bool fits = false;
        QString expected;
        switch (kind) {
        case Number:
            fits = value.isDouble();
            expected = QStringLiteral("a number");
            break;
        case Flag:
            fits = value.isBool();
            expected = QStringLiteral("true or false");
            break;
        case Switch:
            // Numbers are accepted beside true and false, since restoring turns either into an
            // integer.
            fits = value.isBool() || value.isDouble();
            expected = QStringLiteral("true or false");
            break;
        case Choice:
            // Choices are saved by name; older files may carry the number.
            fits = value.isString() || value.isDouble();
            expected = QStringLiteral("a name");
            break;
        }
        if (!fits) {
            // The caller may pass null when only the verdict matters.
            if (error)
                *error = QStringLiteral("\"%1\" must be %2.").arg(QLatin1String(key), expected);
            return false;
        }
    }
    return true;
}

// Writes every setting under the key that restoreSettings() reads; a setting added to one has to
// be added to the other and to checkSettings().
QJsonObject CommonDeviceProfile::saveSettings() const
{
    QJsonObject settings;
    {
        QMutexLocker locker(&m_mutex);
        const State &s = m_state;
        settings.insert(QLatin1String(kCenterKey), s.panel.Center);
        settings.insert(QLatin1String(kLevelKey), s.panel.Level);
        settings.insert(QLatin1String(kTriggerCountKey), s.panel.TriggerCount);
        // Choices are written as text because an id's number holds only within one run.
        settings.insert(QLatin1String(kTriggerSourceKey), s.triggerSource.toString());
        settings.insert(QLatin1String(kTriggerActionKey), s.triggerAction.toString());
        settings.insert(QLatin1String(kTriggerEdgeKey), s.triggerEdge.toString());
        settings.insert(QLatin1String(kTriggerOutSourceKey), s.triggerOutSource.toString());
        settings.insert(QLatin1String(kTriggerOutActionKey), s.triggerOutAction.toString());
        settings.insert(QLatin1String(kTriggerOutEdgeKey), s.triggerOutEdge.toString());
        settings.insert(QLatin1String(kTriggerOutStateKey), s.triggerOutState);
        settings.insert(QLatin1String(kRefClockSourceKey), s.refClockSource.toString());
        // This is the stored external frequency, written even while the internal source is in use,
        // so it is not lost.
        settings.insert(QLatin1String(kRefClockFrequencyKey), s.refClockFrequency);
        settings.insert(QLatin1String(kRfPortKey), s.rfPort.toString());
        settings.insert(QLatin1String(kLoModeKey), s.loMode.toString());
        settings.insert(QLatin1String(kGnssAntennaKey), int(s.gnss.antenna));
        settings.insert(QLatin1String(kGnssXPpsEnabledKey), s.gnss.xppsEnabled);
        settings.insert(QLatin1String(kGnssXPpsFrequencyKey), s.gnss.xppsFrequencyHz);
        settings.insert(QLatin1String(kGnssPpsDelayKey), s.gnss.ppsDelay);
    }
    // The two switches live only in their properties, so they are read after the lock is released.
    // A property that does not exist is saved as off.
    for (const char *name : {kRfKey, kModKey}) {
        const IProperty *property = globalProperty(name);
        settings.insert(QLatin1String(name), property && property->value().toInt() != 0);
    }
    return settings;
}

// Applies a saved object in steps: State under the lock, then the properties, then the RF and
// modulation switches, then GNSS. Missing numbers keep their current value, whereas missing
// choices return to the family's default.
void CommonDeviceProfile::restoreSettings(const QJsonObject &settings)
{
    const auto value = [&settings](const char *key) { return settings.value(QLatin1String(key)); };
    {
        QMutexLocker locker(&m_mutex);
        State &s = m_state;
        const Families &f = families();
        CommonPanelProfile &panel = s.panel;
        // The argument is the fallback for a missing key or a wrong type, so the current centre
        // stays in both cases.
        panel.Center = value(kCenterKey).toDouble(panel.Center);
        panel.Level = value(kLevelKey).toDouble(panel.Level);
        // toInt() also falls back for a number with a fraction: 2.5 keeps the current count.
        panel.TriggerCount = value(kTriggerCountKey).toInt(panel.TriggerCount);
        s.triggerOutState = value(kTriggerOutStateKey).toBool(panel.TriggerOutState);
        const double refClockFrequency = value(kRefClockFrequencyKey).toDouble(s.refClockFrequency);
        // A zero or negative frequency in the file leaves the stored one in place.
        if (refClockFrequency > 0)
            s.refClockFrequency = refClockFrequency;

        // The saved name is turned into an id first and then fitted to the connected device. While
        // no sources are listed, the result is Bus, whatever was saved.
        s.triggerSource = chooseTriggerSource(s.triggerSources, f.triggerSource.byText(value(kTriggerSourceKey)));
        s.triggerAction = f.triggerAction.byText(value(kTriggerActionKey));
        s.triggerEdge = f.triggerEdge.byText(value(kTriggerEdgeKey));
        s.triggerOutSource = f.triggerOutSource.byText(value(kTriggerOutSourceKey));
        s.triggerOutAction = f.triggerOutAction.byText(value(kTriggerOutActionKey));
        s.triggerOutEdge = f.triggerOutEdge.byText(value(kTriggerOutEdgeKey));
        s.refClockSource = f.refClockSource.byText(value(kRefClockSourceKey));

        // Numbers are only meaningful within one run; saved settings carry texts.
        const QJsonValue rfPort = value(kRfPortKey);
        // byText() alone would turn a number into the default port, so a number is looked up
        // separately: first in the device's list, then in the family, then the default.
        Utils::Id rfPortId = f.rfPort.byText(rfPort);
        if (!rfPort.isUndefined() && !rfPort.isString())
            rfPortId = f.rfPort.orDefault(idFromValue(toValue(rfPort), s.rfPorts, f.rfPort));
        s.rfPort = chooseRfPort(s.rfPorts, rfPortId);

        // Any LO mode name is taken: the device decides which it supports.
        const QJsonValue loMode = value(kLoModeKey);
        // A name becomes an id even if the family does not know it. A number can only be matched
        // within the family, and one that fits nothing gives the default, Auto.
        if (loMode.isString())
            s.loMode = f.loMode.orDefault(Utils::Id(loMode.toString()));
        else if (loMode.isUndefined())
            s.loMode = f.loMode.defaultId();
        else
            s.loMode = f.loMode.orDefault(f.loMode.byValue(toValue(loMode)));

        // Must follow the last choice above, so that publishing does not send numbers from before
        // the restore.
        s.storeInPanel();
    }
    publishState();

    // A missing switch is turned off.
    for (const char *name : {kRfKey, kModKey}) {
        // True gives 1, while false or a missing key gives 0. This comes after publishState(), so
        // the carrier and port are already restored when the output is switched on.
        if (IProperty *property = globalProperty(name))
            property->setValue(value(name).toVariant().toInt());
    }

    // GNSS settings are restored as a group and only stored here; sending them to the device is a
    // separate call.
    const char *const gnssKeys[] = {kGnssAntennaKey, kGnssXPpsEnabledKey, kGnssXPpsFrequencyKey, kGnssPpsDelayKey};
    const bool anyGnss = std::any_of(std::begin(gnssKeys), std::end(gnssKeys),
                                     [&settings](const char *key) { return settings.contains(QLatin1String(key)); });
    // Taken again only now, because the property writes above run handlers that need the mutex.
    QMutexLocker locker(&m_mutex);
    // A file without a single GNSS key resets the group to its defaults.
    if (!anyGnss) {
        m_state.gnss = GnssSettings();
        return;
    }
    // With at least one key present, each missing one keeps its current value instead of the
    // default.
    GnssSettings &gnss = m_state.gnss;
    if (settings.contains(QLatin1String(kGnssAntennaKey)))
        gnss.antenna = quint8(value(kGnssAntennaKey).toInt(gnss.antenna));
    gnss.xppsEnabled = value(kGnssXPpsEnabledKey).toBool(gnss.xppsEnabled);
    gnss.xppsFrequencyHz = value(kGnssXPpsFrequencyKey).toDouble(gnss.xppsFrequencyHz);
    gnss.ppsDelay = value(kGnssPpsDelayKey).toDouble(gnss.ppsDelay);
}

} // namespace Internal
} // namespace Core
