/*
 * Gives every business its shared machinery: the active flag, the capability snapshot, the lazily
 * made panel and checked remote edits. A TX request is handed in on the GUI thread and kept with
 * its number and settings revision; beginDeviceConfiguration() puts both in a stamp, and the stamp
 * returns with the configuration's end. endDeviceConfiguration() first reports the status and then
 * sends the read-back, which is written to the common profile only if no setting was edited in
 * between. Many of the other methods are empty defaults for a subclass to override.
 */
#include "ibusiness.h"

#include "../devicemanager/commondeviceprofile.h"
#include "panel.h"
#include "../txpipeline/txapplytypes.h"

#include <business/iproperty.h>
#include <business/propertymetadata.h>
#include <controls/messagedialog.h>
#include <utils/guicontext.h>

#include <QHash>
#include <QPointer>
#include <QJsonValue>
#include <QtDebug>
#include <QtNumeric>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace Core {
namespace Internal {

class IBusinessPrivate
{
public:
    explicit IBusinessPrivate(IBusiness *q) : q(q) {}

    IBusiness *const q;
    const Utils::Uuid uuid = Utils::Uuid::createUuid();
    // Read by the device operator from a business's worker thread.
    std::atomic<bool> active{false};
    // The bridged request handed last and its number: set on the GUI thread, read by a worker.
    mutable std::mutex handedMutex;
    // 0 until a request is handed; the device operator refuses to configure under it.
    quint64 handedNumber = 0;
    // Shared and const, so a reader copies the pointer under the lock and reads the request after
    // releasing it.
    std::shared_ptr<const TxApplyRequest> handedRequest;
    quint64 handedSettings = 0; // the settings revision when it was handed
    // Lets the first snapshot through even when it equals the default one.
    bool capabilitiesReceived = false;
    CurrentDeviceCapabilitySnapshot deviceCapabilities;
    // Kept apart from the pointer, so a business without a panel, or whose panel was deleted, is
    // not asked to make one again.
    bool panelMade = false;
    QPointer<Panel> panel;
};

} // namespace Internal

namespace {

// The stamp of the configuration whose end is being sent on this thread, if any.
thread_local const DeviceConfigurationStamp *t_endingStamp = nullptr;

// Businesses alive in the process, by uuid. GUI thread only.
QHash<Utils::Uuid, IBusiness *> &businessRegistry()
{
    static QHash<Utils::Uuid, IBusiness *> businesses;
    return businesses;
}

} // namespace

IBusiness::IBusiness()
    : deviceOperator(this)
    , d(std::make_unique<Internal::IBusinessPrivate>(this))
{
    businessRegistry().insert(d->uuid, this);
    qRegisterMetaType<Core::ApplyStatus>("Core::ApplyStatus");

    using Internal::CommonDeviceProfile;
    CommonDeviceProfile *common = CommonDeviceProfile::instance();
    if (!common)
        return;
    // Taken where the end is sent, so the stamp travels with it; written on the profile's
    // thread, where the user's edits are made.
    connect(
        this, &IBusiness::deviceConfigurationEnd, this,
        [this, common](const IDevice::Profile &profile, const QString &error) {
            // The slot runs directly on the sending thread, the one place where the thread-local
            // stamp can be read; its values are copied for the call below.
            const bool stamped = t_endingStamp != nullptr;
            const quint64 read = stamped ? t_endingStamp->settings : 0;
            // Read now, because the call below may run after this business is gone and so captures
            // nothing of it.
            const QString who = name();
            QMetaObject::invokeMethod(common, [common, profile, error, stamped, read, who] {
                if (error.isEmpty()) {
                    // Say the stamp was taken at settings revision 7. If the revision is still 7,
                    // the read-back is written to the profile; once an edit has changed it,
                    // writing would undo that edit, so the read-back is logged and dropped. An end
                    // without a stamp is written regardless.
                    if (!stamped || read == CommonDeviceProfile::settingsRevision())
                        CommonDeviceProfile::setProfile(profile);
                    else
                        qWarning().noquote() << QStringLiteral("%1: read-back of settings edited since, not shown")
                                                    .arg(who);
                }
                // Sent in every case, also for a failure or a dropped read-back.
                emit common->deviceConfigurationDone(error);
            });
        },
        Qt::DirectConnection);
    connect(this, &IBusiness::errorOccored, common, [](const QString &text) {
        QWidget *window = Utils::GUIContext::instance()->getMainWindow();
        if (!text.isEmpty() && window)
            showError(window, text);
    });
}

void showError(QWidget *window, const QString &text)
{
    // The shell's window tells it its own way (into the exit question, one box at a time;
    // this layer does not know it by name).
    bool told = false;
    // Looked up by signature, since not every window has this method; without it, or when it
    // returns false, the dialog below is used.
    if (window->metaObject()->indexOfMethod("tellError(QString)") >= 0)
        QMetaObject::invokeMethod(window, "tellError", Qt::DirectConnection, Q_RETURN_ARG(bool, told),
                                  Q_ARG(QString, text));
    if (told)
        return;
    auto *dialog = new Controls::MessageDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->showMessage(text, KV::Error, QMessageBox::Close, {});
}

IBusiness::~IBusiness()
{
    businessRegistry().remove(d->uuid);
    // A page that took the panel owns it.
    if (d->panel && !d->panel->parent())
        delete d->panel.data();
}

// True lets BusinessOwner::clear() delete the business. False has it left behind instead, for a
// thread that could not be ended.
bool IBusiness::endThreadsBeforeDeletion()
{
    return true;
}

QString IBusiness::fullName() const
{
    return name();
}

QIcon IBusiness::icon() const
{
    return QIcon();
}

IBusiness::ActivationPrerequisite IBusiness::activationPrerequisite() const
{
    return OpenDevice;
}

BasebandProviderKind IBusiness::providerKind() const
{
    return BasebandProviderKind::None;
}

QString IBusiness::providerDebugName() const
{
    return providerKind() != BasebandProviderKind::None ? name() : QString();
}

BasebandProviderCapabilities IBusiness::providerCapabilities() const
{
    return BasebandProviderCapabilities();
}

bool IBusiness::buildPlaybackExecutionContext(TxProviderExecutionContext *, QString *error) const
{
    if (error)
        error->clear();
    return false;
}

void IBusiness::setBridgedApplyRequest(const TxApplyRequest &) {}

void IBusiness::handBridgedApplyRequest(quint64 number, const TxApplyRequest &request)
{
    {
        // All three change under one lock, so a worker does not pair one request with the number
        // or revision of another.
        std::lock_guard<std::mutex> lock(d->handedMutex);
        d->handedNumber = number;
        d->handedRequest = std::make_shared<const TxApplyRequest>(request);
        // The settings the request carries are those of now: a read-back of it is written
        // to the window only while no edit came after.
        d->handedSettings = Internal::CommonDeviceProfile::settingsRevision();
    }
    // Called outside the lock, because an override may ask for handedRequestNumber(), and one
    // thread cannot take this mutex twice.
    setBridgedApplyRequest(request);
}

quint64 IBusiness::handedRequestNumber() const
{
    std::lock_guard<std::mutex> lock(d->handedMutex);
    return d->handedNumber;
}

void IBusiness::bridgedApplyRefused(const QString &error, OutputLeft)
{
    qWarning().noquote() << QStringLiteral("%1: the instrument refused the configuration: %2").arg(name(), error);
}

// Takes number, request and revision as one set. With nothing handed the number is 0, the request
// is a default one and the revision is the present one.
DeviceConfigurationStamp IBusiness::beginDeviceConfiguration(TxApplyRequest *request) const
{
    // A failure noted before this configuration is not its own.
    IDevice::takeCallFailure();
    DeviceConfigurationStamp stamp;
    std::shared_ptr<const TxApplyRequest> handed;
    {
        std::lock_guard<std::mutex> lock(d->handedMutex);
        stamp.request = d->handedNumber;
        handed = d->handedRequest;
        // What goes to the device is the request, read as it was handed.
        stamp.settings = handed ? d->handedSettings : Internal::CommonDeviceProfile::settingsRevision();
    }
    if (request)
        *request = handed ? *handed : TxApplyRequest();
    return stamp;
}

void IBusiness::reportDeviceConfiguration(const DeviceConfigurationStamp &stamp, ApplyStatus status,
                                          const QString &error)
{
    emit bridgedApplyEnded(stamp.request, status, error);
}

// The status is reported before the read-back is sent. The stamp is not an argument of
// deviceConfigurationEnd, so it is laid out in a thread-local for the directly connected slot.
void IBusiness::endDeviceConfiguration(const DeviceConfigurationStamp &stamp, const IDevice::Profile &readBack,
                                       const QString &error, ApplyStatus status)
{
    reportDeviceConfiguration(stamp, status, error);
    // An end sent from inside another end's slots must give the outer stamp back afterwards. The
    // pointer is set only for the length of the emit.
    const DeviceConfigurationStamp *outer = t_endingStamp;
    t_endingStamp = &stamp;
    emit deviceConfigurationEnd(readBack, error);
    t_endingStamp = outer;
}

void IBusiness::showTakenRequest(const TxApplyRequest &) {}

bool IBusiness::reportsBridgedApply() const
{
    return false;
}

Panel *IBusiness::controlPanel() const
{
    if (!d->panelMade) {
        // Set before the panel is made, so a call from within createControlPanel() returns null
        // instead of making a second panel.
        d->panelMade = true;
        d->panel = const_cast<IBusiness *>(this)->createControlPanel();
        if (d->panel)
            emit const_cast<IBusiness *>(this)->controlPanelCreated(d->panel.data());
    }
    return d->panel.data();
}

Panel *IBusiness::existingControlPanel() const
{
    return d->panel.data();
}

Panel *IBusiness::createControlPanel()
{
    return nullptr;
}

void IBusiness::changeTheme(const QString &) {}

void IBusiness::reset() {}

bool IBusiness::singleTriggerEnabled() const
{
    return true;
}

QMap<QString, QVariant> IBusiness::getProfile() const
{
    return {};
}

void IBusiness::setProfile(const QMap<QString, QVariant> &) {}

// Derived from the name: "CW" gives "cw", and "List Sweep" would give "list-sweep". Changing a
// name therefore changes this key too.
QString IBusiness::remoteEditorKind() const
{
    return name().simplified().toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QJsonObject IBusiness::remoteEditorState() const
{
    return {};
}

QHash<QString, std::pair<double, double>> IBusiness::remoteEntryLimits() const
{
    return {};
}

QHash<QString, IBusiness::EntryPieces> IBusiness::remoteEntryPieces() const
{
    return {};
}

QHash<QString, const PropertySystem::IProperty *> IBusiness::remoteFittedFields() const
{
    return {};
}

IBusiness::EntryPieces IBusiness::entryPiecesOf(const PropertySystem::IProperty *property)
{
    const PropertySystem::PropertyMetadata *metadata = property ? property->metadata() : nullptr;
    return metadata && metadata->entryPieces() ? metadata->entryPieces()() : EntryPieces();
}

std::pair<double, double> IBusiness::entryLimitsOf(const PropertySystem::IProperty *property)
{
    const PropertySystem::PropertyMetadata *metadata = property ? property->metadata() : nullptr;
    if (!metadata)
        return {qQNaN(), qQNaN()};
    // A limit that is not finite is no limit.
    const auto finite = [](const PropertySystem::MinimalOptional<double> &limit) {
        // NaN stands for no limit on that side, and beyondEntryLimits() ignores it.
        return limit.hasValue() && std::isfinite(limit.value()) ? limit.value() : qQNaN();
    };
    return {finite(metadata->entryMinimum()), finite(metadata->entryMaximum())};
}

// True means refused, with the reason in error. A value must pass all the rules its key has: the
// range, at least one piece, and the fitted field's own check.
bool IBusiness::beyondEntryLimits(const QString &key, double value, QString *error) const
{
    const QHash<QString, std::pair<double, double>> limits = remoteEntryLimits();
    const auto range = limits.constFind(key);
    const EntryPieces pieces = remoteEntryPieces().value(key);
    const PropertySystem::IProperty *fitted = remoteFittedFields().value(key);
    const PropertySystem::PropertyMetadata *fit = fitted ? fitted->metadata() : nullptr;
    // A key with no rule at all accepts any number.
    if (range == limits.constEnd() && pieces.isEmpty() && !fit)
        return false;
    // A limit the keypad took in another unit may be missed by a rounding error.
    const auto beyond = [value](double limit, double side) {
        // side is 1 for an upper limit and -1 for a lower one. The tolerance grows with the limit:
        // at 6e9 it is 0.006, so 6000000000.005 passes and 6000000000.01 does not; for limits up
        // to 1 in size it stays at 1e-12.
        return std::isfinite(limit) && side * (value - limit) > 1e-12 * std::max(1.0, std::abs(limit));
    };
    const auto within = [&beyond](double low, double high) { return !beyond(low, -1) && !beyond(high, 1); };
    const bool inRange = range == limits.constEnd() || within(range->first, range->second);
    // With pieces 1 to 2 and 5 to 6, a value of 3 is refused even if the range runs from 1 to 6.
    const bool inPiece = pieces.isEmpty() || std::any_of(pieces.cbegin(), pieces.cend(), [&within](const auto &piece) {
                             return within(piece.first, piece.second);
                         });
    // NaN needs its own test: comparisons with it are false, so within() would let it through.
    if (!std::isnan(value) && inRange && inPiece && (!fit || fit->fitTakes(value)))
        return false;
    const QString refusal = tr("%1 is out of range: %2").arg(key, QString::number(value, 'g', 12));
    qWarning().noquote() << QStringLiteral("%1: remote edit refused: %2").arg(name(), refusal);
    if (error)
        *error = refusal;
    return true;
}

// Changes one field of the profile. Nothing is written until the action, the key, the schema and
// the entry limits have all agreed.
bool IBusiness::applyRemoteEditorAction(const QString &action, const QJsonObject &payload, QString *error)
{
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (action != QLatin1String("set-field"))
        return fail(tr("Unsupported remote editor action: %1").arg(action));
    const QJsonValue key = payload.value(QLatin1String("key"));
    if (!key.isString() || key.toString().isEmpty() || !payload.contains(QLatin1String("value")))
        return fail(tr("The remote field edit is missing its key or value."));
    QMap<QString, QVariant> profile = getProfile();
    const auto field = profile.find(key.toString());
    // A key the current profile lacks is refused, so a remote edit cannot add fields.
    if (field == profile.end())
        return fail(tr("Unknown remote profile field: %1").arg(key.toString()));
    // Only the edited value is judged: the rest is the business's own state.
    QMap<QString, QVariant> checked;
    QString refusal;
    if (!profileSchema().check({{key.toString(), payload.value(QLatin1String("value")).toVariant()}}, &checked,
                               &refusal)) {
        qWarning().noquote() << QStringLiteral("%1: remote edit refused: %2").arg(name(), refusal);
        return fail(refusal);
    }
    const QVariant value = checked.value(key.toString());
    bool number = false;
    const double asNumber = value.toDouble(&number);
    if (number && beyondEntryLimits(key.toString(), asNumber, error))
        return false;
    *field = value;
    // The whole profile goes back, the other fields as getProfile() gave them.
    setProfile(profile);
    if (error)
        error->clear();
    return true;
}

ProfileSchema IBusiness::profileSchema() const
{
    return ProfileSchema();
}

// All or nothing: a refused profile does not reach setProfile(), and an accepted one goes there in
// its checked form.
bool IBusiness::applyProfile(const QMap<QString, QVariant> &profile, QString *error)
{
    QMap<QString, QVariant> checked;
    QString refusal;
    if (!profileSchema().check(profile, &checked, &refusal)) {
        qWarning().noquote() << QStringLiteral("%1: profile refused: %2").arg(name(), refusal);
        if (error)
            *error = refusal;
        return false;
    }
    setProfile(checked);
    if (error)
        error->clear();
    return true;
}

void IBusiness::onDeviceProfileChanged() {}

void IBusiness::setActive(bool active)
{
    if (d->active == active)
        return;
    // The flag comes first, so the device operator refuses configurations and downloads as soon as
    // a stop begins, those from stopBusiness() included; on a start it already accepts them in
    // startBusiness().
    d->active = active;
    // Ahead of the start: the manager stops the previously active business in this signal, so the
    // two do not overlap.
    emit activedStateChanged(active);
    if (active)
        startBusiness();
    else
        stopBusiness();
}

bool IBusiness::isActive() const
{
    return d->active;
}

Utils::Uuid IBusiness::uuid() const
{
    return d->uuid;
}

IBusiness *IBusiness::find(const Utils::Uuid &uuid)
{
    return businessRegistry().value(uuid);
}

void IBusiness::setDeviceCapabilities(const CurrentDeviceCapabilitySnapshot &snapshot)
{
    if (d->capabilitiesReceived && d->deviceCapabilities == snapshot)
        return;
    d->capabilitiesReceived = true;
    d->deviceCapabilities = snapshot;
    // Stored above first, so deviceCapabilities() already gives the new snapshot inside the
    // override.
    applyDeviceCapabilities(d->deviceCapabilities);
}

const CurrentDeviceCapabilitySnapshot &IBusiness::deviceCapabilities() const
{
    return d->deviceCapabilities;
}

void IBusiness::applyDeviceCapabilities(const CurrentDeviceCapabilitySnapshot &) {}

void IBusiness::startBusiness() {}

void IBusiness::stopBusiness() {}

// Writes only the common fields; others, such as mode, keep what the caller put there. On false
// the profile is left as it was.
bool IBusiness::getCurrentProfile(IDevice::Profile *profile)
{
    using Internal::CommonDeviceProfile;
    if (!profile || !CommonDeviceProfile::instance())
        return false;
    profile->center = CommonDeviceProfile::center();
    profile->level = CommonDeviceProfile::level();
    profile->triggerCount = CommonDeviceProfile::triggerCount();
    profile->triggerSource = CommonDeviceProfile::triggerSource();
    profile->triggerOutSource = CommonDeviceProfile::triggerOutSource();
    profile->triggerOutAction = CommonDeviceProfile::triggerOutAction();
    profile->triggerOutEdge = CommonDeviceProfile::triggerOutEdge();
    profile->triggerOutState = CommonDeviceProfile::triggerOutState();
    profile->refClockFrequency = CommonDeviceProfile::refClockFrequency();
    profile->refClockSource = CommonDeviceProfile::refClockSource();
    profile->rfPort = CommonDeviceProfile::rfPort();
    profile->loMode = CommonDeviceProfile::loMode();
    profile->systemClockOut = CommonDeviceProfile::systemClockOut();
    return true;
}

} // namespace Core
