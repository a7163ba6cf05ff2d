#pragma once

#include "../core_global.h"
#include "../txpipeline/devicefeatureids.h"
#include "idevice.h"

#include <utils/id.h>

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QVector>

#include <atomic>

namespace PropertySystem {
class ExternalPropertyMapping;
class IProperty;
} // namespace PropertySystem

namespace Core {
namespace Internal {

struct FeatureIdFamily;

// The number a choice property holds for an id: 0 for the invalid id.
inline unsigned int idValue(Utils::Id id)
{
    return unsigned(id.uniqueIdentifier());
}

// The common device settings as the panels' properties see them; each field
// is named after the global property it mirrors.
class CORE_EXPORT CommonPanelProfile
{
    Q_GADGET
    Q_PROPERTY(double Center MEMBER Center)
    Q_PROPERTY(double Level MEMBER Level)
    Q_PROPERTY(int TriggerCount MEMBER TriggerCount)
    Q_PROPERTY(unsigned int TriggerSource MEMBER TriggerSource)
    Q_PROPERTY(unsigned int TriggerAction MEMBER TriggerAction)
    Q_PROPERTY(unsigned int TriggerEdge MEMBER TriggerEdge)
    Q_PROPERTY(unsigned int TriggerOutSource MEMBER TriggerOutSource)
    Q_PROPERTY(unsigned int TriggerOutAction MEMBER TriggerOutAction)
    Q_PROPERTY(unsigned int TriggerOutEdge MEMBER TriggerOutEdge)
    Q_PROPERTY(bool TriggerOutState MEMBER TriggerOutState)
    Q_PROPERTY(unsigned int RefClockSource MEMBER RefClockSource)
    Q_PROPERTY(double RefClockFrequency MEMBER RefClockFrequency)
    Q_PROPERTY(unsigned int RfPort MEMBER RfPort)
    Q_PROPERTY(unsigned int LoMode MEMBER LoMode)

public:
    double Center = 1e9;
    double Level = -20;
    int TriggerCount = -1;
    unsigned int TriggerSource = idValue(FeatureIds::TriggerSourceBus);
    unsigned int TriggerAction = idValue(FeatureIds::TriggerInActionSweep);
    unsigned int TriggerEdge = idValue(FeatureIds::TriggerInEdgeRising);
    unsigned int TriggerOutSource = idValue(FeatureIds::TriggerOutSourceChannel);
    unsigned int TriggerOutAction = idValue(FeatureIds::TriggerOutActionSweep);
    unsigned int TriggerOutEdge = idValue(FeatureIds::TriggerOutEdgeRising);
    bool TriggerOutState = false;
    unsigned int RefClockSource = idValue(FeatureIds::ReferenceClockSourceInternal);
    double RefClockFrequency = 1e7;
    unsigned int RfPort = idValue(FeatureIds::RfPortStandard);
    unsigned int LoMode = idValue(FeatureIds::LoModeAuto);
};

// One choice a device offers for a feature. Copied out of the device's spec,
// so it stays valid after the device is gone.
struct FeatureOption
{
    Utils::Id id;
    QString text;
    bool enabled = true;
};
using FeatureOptions = QVector<FeatureOption>;

// The device settings shared by every output mode: carrier, trigger in and
// out, reference and system clock, RF port, LO mode and GNSS. Mirrored into
// the global properties the panels bind to; read from any thread through the
// static getters. Setters, handlers and signals run on the GUI thread, and no
// lock is held while a property is set or a signal is emitted.
class CORE_EXPORT CommonDeviceProfile : public QObject
{
    Q_OBJECT

public:
    using SpecList = QList<const IDevice::FeatureSpec *>;

    // The global properties must exist first.
    explicit CommonDeviceProfile(QObject *parent = nullptr);
    ~CommonDeviceProfile() override;

    // The first profile constructed, or null.
    static CommonDeviceProfile *instance();

    static double center();
    static double level();
    static int triggerCount();
    static Utils::Id triggerSource();
    static Utils::Id triggerAction();
    static Utils::Id triggerEdge();
    static Utils::Id triggerOutSource();
    static Utils::Id triggerOutAction();
    static Utils::Id triggerOutEdge();
    static Utils::Id refClockSource();
    static Utils::Id rfPort();
    static Utils::Id loMode();
    static bool triggerOutState();
    static bool systemClockOut();
    // The frequency the device runs its reference at: the stored one for an
    // external reference, 100 MHz for the internal one.
    static double refClockFrequency();

    static FeatureOptions refClkSrcList();
    static FeatureOptions rfPortList();
    static FeatureOptions tgSrcList();
    static FeatureOptions sysClkOutList();

    static GnssSettings gnssSettings();
    static void setGnssSettings(const GnssSettings &settings);
    // Sends the stored GNSS settings to the open current device on the I/O thread; false
    // when nothing could be queued. gnssSettingsApplied follows when the device took them.
    static bool applyGnssSettingsToCurrentDevice();

    // Publishes what the open device offers and moves every choice it does not
    // offer to one it does. The specs are copied.
    static void setFeatureSpec(const SpecList &refClockSourceSpecs, const SpecList &rfPortSpecs,
                               const SpecList &triggerSourceSpecs, const SpecList &sysClockOutSpecs,
                               const SpecList &loModeSpecs);
    // A device's choices, copied while the caller holds its lease; set later without one.
    struct FeatureOptionSet
    {
        FeatureOptions refClockSources, rfPorts, triggerSources, sysClockOuts, loModes;
    };
    static FeatureOptionSet featureOptionsOf(IDevice *device);
    static void setFeatureOptions(const FeatureOptionSet &options);
    // The settings as the device applied them.
    static void setProfile(const IDevice::Profile &profile);
    // Counts the changes of the settings made by anything but a device's read-back; read
    // before the settings, it tells whether a read-back is still of the latest ones.
    static quint64 settingsRevision();
    static void setReferenceClock(const IDevice::ReferenceClockState &state);
    // The carrier back to what the instrument kept after refusing another: no edit, so
    // nothing is sent again; a read-back of the refused carrier still under way is not shown.
    static void restoreCarrier(double center, double level);
    // False for an invalid source or action, or a source the device does not offer enabled.
    static bool setTriggerConfiguration(int count, const Utils::Id &source, const Utils::Id &action);
    static void storeSystemClockOut(bool on);
    // Turns the "RF" and "Mod" switches off (their values only).
    static void switchOutputOff();
    // While held, "RF" and "Mod" take only off: a write of on, whoever makes it, leaves
    // them off.
    static void holdOutputOff(bool held);

    void resetToDefault();
    QJsonObject saveSettings() const;
    void restoreSettings(const QJsonObject &settings);
    // False, with the key and what it should hold, when a known key of saved settings
    // has a value of the wrong type. Unknown keys pass.
    static bool checkSettings(const QJsonObject &settings, QString *error);

signals:
    void profileChanged();
    // Emitted by whoever finished a device configuration; empty on success.
    void deviceConfigurationDone(const QString &errorStr = QString());
    void gnssSettingsApplied();

private:
    struct State
    {
        Utils::Id triggerSource = FeatureIds::TriggerSourceBus;
        Utils::Id triggerAction = FeatureIds::TriggerInActionSweep;
        Utils::Id triggerEdge = FeatureIds::TriggerInEdgeRising;
        Utils::Id triggerOutSource = FeatureIds::TriggerOutSourceChannel;
        Utils::Id triggerOutAction = FeatureIds::TriggerOutActionSweep;
        Utils::Id triggerOutEdge = FeatureIds::TriggerOutEdgeRising;
        Utils::Id refClockSource = FeatureIds::ReferenceClockSourceInternal;
        double refClockFrequency = 1e7; // kept while the internal reference is in use
        Utils::Id loMode = FeatureIds::LoModeAuto;
        Utils::Id rfPort = FeatureIds::RfPortStandard;
        bool systemClockOut = false;
        bool triggerOutState = false;
        FeatureOptions refClockSources;
        FeatureOptions loModes;
        FeatureOptions rfPorts;
        FeatureOptions triggerSources;
        FeatureOptions sysClockOuts;
        CommonPanelProfile panel;
        GnssSettings gnss;

        // The choices, the trigger-out state and the reference frequency (made
        // valid) into the panel gadget.
        void storeInPanel();
    };

    template <typename R, typename Read>
    static R read(R fallback, Read readState);

    // The member follows the choice property: the device's own option with that
    // number first, then the family's.
    void followChoice(const char *property, Utils::Id State::*member, const FeatureIdFamily &family,
                      FeatureOptions State::*listed = nullptr);
    void followFlag(const char *property, bool State::*member);
    void onRefClockFrequencyChanged(const QVariant &value);
    void onGroupChanged();

    void applyFeatureOptions(const FeatureOptions &refClockSources, const FeatureOptions &rfPorts,
                             const FeatureOptions &triggerSources, const FeatureOptions &sysClockOuts,
                             const FeatureOptions &loModes);
    void applyProfile(const IDevice::Profile &profile);
    void applyCarrier(double center, double level);
    void applyReferenceClock(const IDevice::ReferenceClockState &state);
    bool applyTriggerConfiguration(int count, Utils::Id source, Utils::Id action);
    double effectiveRefClockFrequency() const;
    void applyRefClockUiPolicy();
    // Gadget values into the properties, then what the properties kept (after
    // clamping) back into the gadget, so the two never disagree.
    void publishPanel();
    // Everything a change of the gadget and members needs afterwards.
    void publishState();

    mutable QMutex m_mutex; // guards m_state
    State m_state;
    PropertySystem::ExternalPropertyMapping *m_mapping;

    // Raised after the values changed and before profileChanged.
    void announceChange();

    static std::atomic<CommonDeviceProfile *> s_instance;
    static std::atomic<quint64> s_revision;
};

} // namespace Internal
} // namespace Core
