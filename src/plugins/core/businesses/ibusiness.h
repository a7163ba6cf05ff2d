#pragma once

#include "../core_global.h"
#include "../devicemanager/idevice.h"
#include "../txpipeline/applytracker.h"
#include "../txpipeline/devicecapabilities.h"
#include "../txpipeline/txpipelinekinds.h"
#include "deviceoperator.h"
#include "profileschema.h"

#include <utils/uuid.h>

#include <QIcon>
#include <QJsonObject>
#include <QMap>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QVariant>
#include <QVector>

#include <memory>
#include <utility>

namespace PropertySystem {
class IProperty;
}

namespace Core {

class Panel;
struct TxApplyRequest;
struct TxProviderExecutionContext;

// What one configuration of the device read, named again by its end: the number of the
// bridged request handed to the business last (0 for none) and the revision of the common
// settings (CommonDeviceProfile::settingsRevision()).
struct DeviceConfigurationStamp
{
    quint64 request = 0;
    quint64 settings = 0;
};

namespace Internal {
class BusinessManagerPrivate;
class IBusinessPrivate;
} // namespace Internal

// An output mode of the generator ("business"): it owns the mode's settings and panel
// and either hands the TX pipeline what it needs or configures the device itself.
// Lives on the GUI thread; at most one is active, chosen by the business manager.
class CORE_EXPORT IBusiness : public QObject
{
    Q_OBJECT

public:
    enum ActivationPrerequisite { NoPrerequisite = 0, OpenDevice = 1 };
    Q_ENUM(ActivationPrerequisite)

    IBusiness();
    ~IBusiness() override;

    // Short and untranslated; unique among the registered businesses.
    virtual QString name() const = 0;
    virtual QString fullName() const;
    virtual QIcon icon() const;
    virtual ActivationPrerequisite activationPrerequisite() const;
    virtual BasebandProviderKind providerKind() const;
    virtual QString providerDebugName() const;
    virtual BasebandProviderCapabilities providerCapabilities() const;
    // Fills the context with the waveform and rate to play; false with a reason otherwise.
    virtual bool buildPlaybackExecutionContext(TxProviderExecutionContext *context, QString *error) const;
    virtual void setBridgedApplyRequest(const TxApplyRequest &request);
    // The session's door for a bridged request: the number is kept with the request in one
    // snapshot before the business hears of it, so a configuration names what it read.
    void handBridgedApplyRequest(quint64 number, const TxApplyRequest &request);
    // The number of the request handed last (0: none). Callable from any thread.
    quint64 handedRequestNumber() const;
    // What the output is once a business whose request was refused stops: RF off; RF on with
    // the carrier alone (it was on before); or the RF switch on with nothing playing.
    enum class OutputLeft { Off, CarrierOn, SwitchOnStopped };
    // The instrument answers but refused the bridged request again; the base logs it.
    virtual void bridgedApplyRefused(const QString &error, OutputLeft left);
    // A request of this page's taken after the window had gone back to what the instrument
    // held (its retry): the page shows that request's settings again. The base has none.
    virtual void showTakenRequest(const TxApplyRequest &request);
    // Whether the business tells, by bridgedApplyEnded, how each request handed to it went;
    // the session then hands it requests by number and records one as applied only once
    // it succeeded.
    virtual bool reportsBridgedApply() const;
    // The mode's panel, made by createControlPanel() on the first call: a page nobody
    // opens costs the start nothing. Null for a mode without a panel.
    virtual Panel *controlPanel() const;
    // The panel when it has been made, else null, for readers that must not make it (a
    // panel not made yet shows its switch off).
    Panel *existingControlPanel() const;
    virtual void changeTheme(const QString &theme);
    virtual void reset();
    virtual bool singleTriggerEnabled() const;
    virtual QMap<QString, QVariant> getProfile() const;
    virtual void setProfile(const QMap<QString, QVariant> &profile);
    virtual QString remoteEditorKind() const;
    virtual QJsonObject remoteEditorState() const;
    // The range an entry of a numeric profile field must keep, as its keypad in the window
    // states it (profile units; a side that is not finite is none). The minibar's editors
    // state the same range, and a remote edit beyond it is refused.
    virtual QHash<QString, std::pair<double, double>> remoteEntryLimits() const;
    // Where a field takes not one span but several (rates with a gap): its spans and single
    // values (low == high), lowest first, in profile units, as its keypad states them. The
    // minibar's editors state the same, and a remote edit between them is refused.
    using EntryPieces = QVector<QPair<double, double>>;
    virtual QHash<QString, EntryPieces> remoteEntryPieces() const;
    // The pieces the property's keypad states; none where it states one range.
    static EntryPieces entryPiecesOf(const PropertySystem::IProperty *property);
    // The limits an entry of the property must keep (its keypad's); NaN for a side without one.
    static std::pair<double, double> entryLimitsOf(const PropertySystem::IProperty *property);
    // Fields whose keypad in the window refuses an entry its owner would play as another
    // (PropertyMetadata::setEntryFit): a remote edit of one is fitted the same way.
    virtual QHash<QString, const PropertySystem::IProperty *> remoteFittedFields() const;
    // True, with the refusal in error, when a remote edit of the field lies beyond its
    // entry limits or between its entry pieces, or its fit would move it (or is not a
    // number where it has some).
    bool beyondEntryLimits(const QString &key, double value, QString *error) const;
    // The generic "set-field" edit of one profile entry, checked as applyProfile() does
    // and refused beyond remoteEntryLimits().
    virtual bool applyRemoteEditorAction(const QString &action, const QJsonObject &payload, QString *error);
    // Applies the current device settings to the device.
    virtual void onDeviceProfileChanged();
    // What setProfile() may be handed. A business with settings declares every field;
    // the default is undeclared, which still refuses numbers that are not finite.
    virtual ProfileSchema profileSchema() const;
    // Asked by the owner before it deletes the business: ends the threads of its own that
    // call the device. False when one stays in a device call nothing cuts short; the
    // business is then left as it is, never deleted, for that thread comes back to it.
    virtual bool endThreadsBeforeDeletion();

    // The door for profiles from outside (stored profiles, remote edits): checks every
    // value against profileSchema() and hands only checked values to setProfile(). On
    // refusal `error` says why and the business is left as it was.
    bool applyProfile(const QMap<QString, QVariant> &profile, QString *error);

    // The signal comes before start/stopBusiness, so the manager can stop the business
    // that was active before this one starts.
    void setActive(bool active);
    void active() { setActive(true); }
    void terminate() { setActive(false); }
    bool isActive() const;

    Utils::Uuid uuid() const;
    static IBusiness *find(const Utils::Uuid &uuid);

    // The first snapshot is always applied, later ones only when they differ.
    void setDeviceCapabilities(const CurrentDeviceCapabilitySnapshot &snapshot);
    const CurrentDeviceCapabilitySnapshot &deviceCapabilities() const;

    bool providerSupportsFixedCarrier() const { return providerCapabilities().supportsFixedCarrier; }
    bool providerSupportsSweepCarrier() const { return providerCapabilities().supportsSweepCarrier; }

signals:
    void activedStateChanged(bool actived);
    void deviceConfigurationEnd(const Core::IDevice::Profile &deviceProfile, const QString &errorStr = QString());
    // How each configuration of the business's own went, for the session's apply tracker:
    // the request it read, by its number, and how the library said it went. Sent by
    // endDeviceConfiguration() just before deviceConfigurationEnd, and by
    // reportDeviceConfiguration() alone.
    void bridgedApplyEnded(quint64 request, Core::ApplyStatus status, const QString &errorStr);
    void selectedStateChanged(bool selected);
    void providerExecutionContextChanged();
    void errorOccored(const QString &errorStr);
    // The panel was just made (the first controlPanel() call).
    void controlPanelCreated(Core::Panel *panel);

protected:
    // Makes the panel with no parent (the page adopts it; one never adopted goes with the
    // business) and wired to the business, showing its current state.
    virtual Panel *createControlPanel();
    virtual void applyDeviceCapabilities(const CurrentDeviceCapabilitySnapshot &snapshot);
    virtual void startBusiness();
    virtual void stopBusiness();
    // The common device settings into `profile`; its mode, sample rate, trigger action
    // and edge and resident-waveform flag keep what the caller set.
    virtual bool getCurrentProfile(IDevice::Profile *profile);
    // A business that configures the device itself takes the stamp before it reads the
    // common settings, with the bridged request handed last (into `request`) in the same
    // snapshot, and ends each configuration with it and the library's status: the session
    // then records only the request that configuration read, and a read-back is written to
    // the common settings only when no edit came after the read. Every configuration ends
    // so, its own reconfigurations included. Callable from the business's own thread.
    DeviceConfigurationStamp beginDeviceConfiguration(TxApplyRequest *request = nullptr) const;
    void endDeviceConfiguration(const DeviceConfigurationStamp &stamp, const IDevice::Profile &readBack,
                                const QString &error, ApplyStatus status);
    // The end for the apply tracker only, for a business whose failures tell the window
    // nothing themselves (no deviceConfigurationEnd).
    void reportDeviceConfiguration(const DeviceConfigurationStamp &stamp, ApplyStatus status, const QString &error);

    DeviceOperator deviceOperator;

private:
    // Starts and stops the active business when the device opens or closes.
    friend class Internal::BusinessManagerPrivate;

    std::unique_ptr<Internal::IBusinessPrivate> d;
};

// An error for the user over `window`: in the exit question's text while it is open, else
// in a box of its own.
CORE_EXPORT void showError(QWidget *window, const QString &text);

} // namespace Core

Q_DECLARE_METATYPE(Core::DeviceConfigurationStamp)
