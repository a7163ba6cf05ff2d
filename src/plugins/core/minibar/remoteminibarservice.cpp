/*
 * Keeps the minibar helper informed of the instrument's state and carries out the changes the
 * helper asks for. Signals from properties, businesses, the sweep panel, the device and the TX
 * session lead to scheduleSnapshot(), which gathers bursts, or to publishSnapshot(), which sends
 * at once; both end in buildSnapshot(). Requests take the other direction: handleRequest()
 * dispatches them onto this object, whose apply methods write to the same properties and panels
 * that the main window uses. Revision counters for sweep, businesses and applies travel with the
 * snapshots. The service also hides the minibar when the device stays closed and shows it again
 * once it reopens.
 */
#include "remoteminibarservice.h"

#include "minibarhelpercontroller.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../businesses/panel.h"
#include "../devicemanager/commondeviceprofile.h"
#include "../devicemanager/devicemanager.h"
#include "../shell/mainwindow.h"
#include "../sweep/stepsweeppanel.h"
#include "../txpipeline/iplaybackbusiness.h"
#include "../txpipeline/txpipelineruntime.h"
#include "../txpipeline/txsessionservice.h"

#include <business/externalpropertymapping.h>
#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <business/unitadapters.h>
#include <minibarprotocol/minibarprotocol.h>
#include <utils/hardwaresettings.h>
#include <utils/settings.h>
#include <utils/stringutils.h>
#include <utils/toucheventfilter.h>
#include <utils/uuid.h>

#include <QDebug>
#include <QJsonArray>
#include <QWidget>

#include <cmath>

namespace Core {
namespace Internal {

using namespace MinibarHelperProtocol;

namespace {

// Dynamic property that applyMod() holds true on a business's panel while a remote change is being
// applied.
const char kRemoteInteraction[] = "kestravaRemoteMiniBarInteraction";

QString simplifiedName(const IBusiness *business)
{
    return business->name().simplified();
}

// Recognised by name; simplified() makes stray spaces around or inside the name irrelevant.
bool isStreaming(const IBusiness *business)
{
    return simplifiedName(business) == QLatin1String("Streaming");
}

// A tile's reading as the snapshot names it.
QLatin1String readingName(const Core::SwitchReading &reading)
{
    namespace Named = MinibarHelperProtocol::SwitchReading;
    using State = Core::SwitchReading::State;
    // The stopped flag counts only together with On. There is no default branch, so a compiler can
    // warn when a state is added; the return after the switch covers values outside the enum.
    switch (reading.state) {
    case State::Off:
        return Named::Off;
    case State::On:
        return reading.stopped ? Named::Stopped : Named::On;
    case State::Pending:
        return Named::Pending;
    case State::Unknown:
        return Named::Unknown;
    }
    return Named::Unknown;
}

// What the window's RF and MOD tiles read, from the one source they read; without a TX
// session (nothing linked to the instrument) the switches as set.
std::pair<QLatin1String, QLatin1String> tileReadings(bool rfSet, bool modSet)
{
    // With a session the readings can differ from the switches as set, for example Pending or
    // Stopped; the fallback below knows only on and off.
    if (const TxSessionService *session = TxSessionService::instance())
        return {readingName(session->rfSwitch()), readingName(session->modSwitch())};
    namespace Named = MinibarHelperProtocol::SwitchReading;
    const auto plain = [](bool on) { return on ? Named::On : Named::Off; };
    return {plain(rfSet), plain(modSet)};
}

// Written as a 32-bit integer: the low bits of the counter.
int sequenceValue(qint64 sequence)
{
    // The value wraps instead of saturating: 2147483648 comes out as -2147483648 and 4294967297 as
    // 1, so a reader cannot rely on it growing forever.
    return int(quint32(quint64(sequence)));
}

} // namespace

// Wires up the sources of a snapshot. Managers, session and properties are looked up once, here,
// so they have to exist by now for their changes to be followed. The window comes as a QObject and
// is cast twice, to QWidget for its visibility and to MainWindow for its signal; a failed cast
// just leaves that part out.
RemoteMinibarService::RemoteMinibarService(QObject *mainWindow, MinibarHelperController *controller,
                                           Sweep::StepSweepPanel *sweepPanel, QObject *parent)
    : QObject(parent)
    , m_mainWindow(qobject_cast<QWidget *>(mainWindow))
    , m_controller(controller)
    , m_sweepPanel(sweepPanel)
{
    // Each start() restarts the interval, so a burst of changes gives one snapshot,
    // SnapshotDelayMs after the last of them.
    m_snapshotTimer.setSingleShot(true);
    m_snapshotTimer.setInterval(SnapshotDelayMs);
    m_deviceCloseTimer.setSingleShot(true);
    m_deviceCloseTimer.setInterval(DeviceCloseGraceMs);
    connect(&m_snapshotTimer, &QTimer::timeout, this, [this] {
        // Checked again, as the minibar may have been hidden since the timer was started.
        if (m_controller && m_controller->isMiniBarShown())
            publishSnapshot();
    });
    connect(&m_deviceCloseTimer, &QTimer::timeout, this, &RemoteMinibarService::onDeviceCloseGraceTimeout);

    if (controller) {
        // Sent without delay and before the minibar is shown, so the helper has values to draw
        // when it appears.
        connect(controller, &MinibarHelperController::helperReadyChanged, this, [this](bool ready) {
            if (ready)
                publishSnapshot();
        });
        connect(controller, &MinibarHelperController::miniBarVisibleChanged, this, [this](bool visible) {
            if (visible)
                publishSnapshot();
            else
                m_snapshotTimer.stop();
        });
        connect(controller, &MinibarHelperController::mainRestoredFromHelper, this, [this] {
            // The user went back to the main window from the minibar, so a device that opens later
            // must not bring the minibar up again, and a pending close has nothing left to hide.
            m_hiddenForDeviceClose = false;
            m_deviceCloseTimer.stop();
        });
        connect(controller, &MinibarHelperController::requestReceived, this, &RemoteMinibarService::handleRequest);
    }
    if (DeviceManager *devices = DeviceManager::instance()) {
        connect(devices, &DeviceManager::currentDeviceOpenStateChanged, this,
                &RemoteMinibarService::onCurrentDeviceOpenStateChanged);
        connect(devices, &DeviceManager::currentDeviceRespondingChanged, this, &RemoteMinibarService::scheduleSnapshot);
    }
    // The value, the display text and the step of these properties all appear in the snapshot's TX
    // section, so each is watched.
    for (const char *name : {"RF", "Mod", "Center", "Level"}) {
        const QPointer<PropertySystem::IProperty> p = property(QLatin1String(name));
        if (!p)
            continue;
        connect(p.data(), &PropertySystem::IProperty::valueChanged, this, &RemoteMinibarService::scheduleSnapshot);
        if (PropertySystem::PropertyMetadata *metadata = p->metadata()) {
            connect(metadata, &PropertySystem::PropertyMetadata::displayTextChanged, this,
                    &RemoteMinibarService::scheduleSnapshot);
            connect(metadata, &PropertySystem::PropertyMetadata::stepChanged, this,
                    &RemoteMinibarService::scheduleSnapshot);
        }
    }
    if (Utils::TouchEventFilter *touch = Utils::TouchEventFilter::instance())
        connect(touch, &Utils::TouchEventFilter::vibrationFeedbackEnabledChanged, this,
                &RemoteMinibarService::scheduleSnapshot);
    if (m_sweepPanel) {
        // The settings at start are the baseline that later panel changes are compared with.
        m_sweepRevision.setBaseline(currentSweepRequest());
        connect(m_sweepPanel.data(), &Sweep::StepSweepPanel::stateChanged, this,
                &RemoteMinibarService::onStepSweepStateChanged);
    }
    if (auto *window = qobject_cast<MainWindow *>(mainWindow))
        connect(window, &MainWindow::sweepAvailabilityChanged, this, &RemoteMinibarService::scheduleSnapshot);
    if (BusinessManager *businesses = BusinessManager::instance()) {
        // The connections are rebuilt before the snapshot is scheduled, so that new businesses are
        // followed from now on.
        connect(businesses, &BusinessManager::entryBusinessesChanged, this, [this] {
            rebuildBusinessConnections();
            scheduleSnapshot();
        });
        connect(businesses, &BusinessManager::entryHostChanged, this, &RemoteMinibarService::scheduleSnapshot);
        rebuildBusinessConnections();
    }
    if (CommonDeviceProfile *profile = CommonDeviceProfile::instance()) {
        connect(profile, &CommonDeviceProfile::profileChanged, this, &RemoteMinibarService::scheduleSnapshot);
        connect(profile, &CommonDeviceProfile::deviceConfigurationDone, this,
                &RemoteMinibarService::onDeviceConfigurationDone);
    }
    if (TxSessionService *session = TxSessionService::instance()) {
        connect(session, &TxSessionService::appliedStateChanged, this, &RemoteMinibarService::onAppliedStateChanged);
        connect(session, &TxSessionService::switchReadingsChanged, this, &RemoteMinibarService::scheduleSnapshot);
    }
}

// Cuts the stored connections while the members their slots use still exist; QObject's own
// destructor would do so only after those are gone.
RemoteMinibarService::~RemoteMinibarService()
{
    QObject::disconnect(m_selectedProviderConnection);
    for (const QMetaObject::Connection &connection : qAsConst(m_providerConnections))
        QObject::disconnect(connection);
    for (const QMetaObject::Connection &connection : qAsConst(m_panelConnections))
        QObject::disconnect(connection);
}

// Returns null without a manager. The result is a QPointer, which turns null if the property is
// destroyed, so callers test it before use.
QPointer<PropertySystem::IProperty> RemoteMinibarService::property(const QString &name)
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    return manager ? manager->getProperty(name) : QPointer<PropertySystem::IProperty>();
}

// A process that runs is not enough: the helper must have sent Ready, its token must have matched
// and the channel must still be there.
bool RemoteMinibarService::sessionOpen() const
{
    return m_controller && m_controller->isHelperReady() && m_controller->isAuthenticated()
           && m_controller->hasChannel();
}

// For changes that may come in bursts. It does nothing while the minibar is hidden, in contrast to
// publishSnapshot(), which needs only an open session.
void RemoteMinibarService::scheduleSnapshot()
{
    if (sessionOpen() && m_controller->isMiniBarShown())
        m_snapshotTimer.start();
}

void RemoteMinibarService::publishSnapshot()
{
    if (!sessionOpen())
        return;
    // Events and successful responses count on the same sequence, so the helper can order all the
    // snapshots it gets. The number is used up even if sending fails.
    ++m_snapshotSequence;
    const QJsonObject event =
        makeEvent(StatusSnapshotEvent, sequenceValue(m_snapshotSequence), buildSnapshot(m_snapshotSequence));
    if (!m_controller->sendEvent(event))
        qWarning() << "Failed to send minibar snapshot event";
}

void RemoteMinibarService::sendSuccessWith(int id, const QJsonObject &snapshot)
{
    if (!m_controller)
        return;
    if (!m_controller->sendResponse(makeResponse(id, snapshot)))
        qWarning() << "Failed to send minibar helper response for request" << id;
}

// The answer to a request carries a full new snapshot, so the helper sees what the change really
// led to and need not assume that its wish was met.
void RemoteMinibarService::sendSuccess(int id)
{
    ++m_snapshotSequence;
    sendSuccessWith(id, buildSnapshot(m_snapshotSequence));
}

void RemoteMinibarService::sendError(int id, const QString &code, const QString &message)
{
    if (!m_controller)
        return;
    if (!m_controller->sendResponse(makeErrorResponse(id, code, message)))
        qWarning() << "Failed to send minibar helper error response for request" << id;
}

// The dispatcher gets this object to act on: the methods below check targets, apply changes and
// send the answer.
void RemoteMinibarService::handleRequest(const QJsonObject &request)
{
    dispatchRequest(request, *this);
}

bool RemoteMinibarService::hasOpenCurrentDevice() const
{
    return DeviceManager::currentDeviceIsOpen();
}

bool RemoteMinibarService::hasRfProperty() const
{
    return !property(QStringLiteral("RF")).isNull();
}

bool RemoteMinibarService::hasCenterProperty() const
{
    return !property(QStringLiteral("Center")).isNull();
}

bool RemoteMinibarService::hasLevelProperty() const
{
    return !property(QStringLiteral("Level")).isNull();
}

QString RemoteMinibarService::levelUnitText(const QString &unit) const
{
    return normalizeLevelUnit(unit);
}

// Matches without regard to case or outer spaces and returns the adapter's own spelling, so " DBM
// " gives "dBm" if the adapter lists it so. An unknown unit gives an empty string.
QString RemoteMinibarService::normalizeLevelUnit(const QString &unit)
{
    const QString wanted = unit.trimmed();
    const Adapters::PowerUnitAdapter adapter;
    const QStringList units = adapter.availableUnits();
    for (const QString &candidate : units) {
        if (candidate.compare(wanted, Qt::CaseInsensitive) == 0)
            return candidate;
    }
    return QString();
}

// Writes only on a real change, then reports the end of editing and the change of the mapped
// group, the same order as in applyNumeric(). RF is compared as a number, so a stored 2 is
// rewritten as 1 when RF is switched on, although the snapshot already reads any nonzero value as
// on.
void RemoteMinibarService::applyRf(bool enabled)
{
    const QPointer<PropertySystem::IProperty> rf = property(QStringLiteral("RF"));
    if (rf && rf->value().toInt() != int(enabled)) {
        rf->setValue(int(enabled));
        emit rf->editingFinished();
        if (PropertySystem::ExternalPropertyMapping *mapping = rf->externalMapping())
            emit mapping->groupChanged();
    }
}

void RemoteMinibarService::applyCenter(double hz)
{
    applyNumeric(QStringLiteral("Center"), hz, QString());
}

// The value is in dBm whatever the unit is; the unit only selects how the level is displayed.
void RemoteMinibarService::applyLevel(double dbm, const QString &unit)
{
    applyNumeric(QStringLiteral("Level"), dbm, unit);
}

// Shared by Center and Level. An empty unit leaves the display unit alone, which is how
// applyCenter() calls it.
void RemoteMinibarService::applyNumeric(const QString &name, double value, const QString &unit)
{
    const QPointer<PropertySystem::IProperty> p = property(name);
    if (!p)
        return;
    const bool isLevel = name == QLatin1String("Level");
    // The unit is set before the value, so that whatever reacts to the new value already finds the
    // new unit.
    if (isLevel && !unit.isEmpty())
        p->setCurrentUnit(normalizeLevelUnit(unit));
    const double current = p->value().toDouble();
    // Relative comparison of c + 1 and v + 1, so both zero and large values work.
    const bool equal = std::abs(current - value) * 1e12 <= std::min(std::abs(current + 1), std::abs(value + 1));
    // At 1 GHz the tolerance is about 0.001 Hz: a difference of 0.0001 scales to 1e8, below 1e9,
    // and counts as equal, while 0.01 scales to 1e10 and is written. Around zero the added 1
    // leaves a tolerance of 1e-12.
    if (!equal) {
        p->setValue(value);
        emit p->editingFinished();
        if (PropertySystem::ExternalPropertyMapping *mapping = p->externalMapping())
            emit mapping->groupChanged();
    }
    // Done even if the value stayed the same, because a request may change nothing but the unit
    // and the text has to follow.
    if (isLevel && !unit.isEmpty()) {
        if (PropertySystem::PropertyMetadata *metadata = p->metadata()) {
            Adapters::PowerUnitAdapter adapter;
            // Without stated decimals the adapter keeps its own default.
            if (metadata->decimals().hasValue())
                adapter.setDecimals(metadata->decimals().value());
            metadata->setDisplayText(adapter.displayText(p->value().toDouble(), normalizeLevelUnit(unit)));
        }
    }
}

bool RemoteMinibarService::hasSweepPanel() const
{
    return !m_sweepPanel.isNull();
}

// Counts changes of the sweep settings; applySweep() and onStepSweepStateChanged() feed the
// tracker behind it.
int RemoteMinibarService::sweepRevision() const
{
    return m_sweepRevision.revision();
}

int RemoteMinibarService::configuredSweepPlan() const
{
    return currentSweepRequest().selectedPlanId;
}

// Goes through the panel's authoring state, so the window shows the same sweep as the minibar.
// Without a panel nothing happens; hasSweepPanel() tells the caller beforehand.
void RemoteMinibarService::applySweep(const SweepSettings &settings)
{
    if (!m_sweepPanel)
        return;
    StepSweepAnalogProfile profile;
    // Plan ids are one above the panel's sweep types: id 2 gives type 1, which
    // currentSweepRequest() reads back as LScan. Both places have to change together.
    profile.SweepType = settings.selectedPlanId - 1;
    profile.StartFreq = settings.startHz;
    profile.StopFreq = settings.stopHz;
    profile.FreqStep = settings.stepHz;
    profile.StartLevel = settings.startDbm;
    profile.StopLevel = settings.stopDbm;
    profile.LevelStep = settings.stepDb;
    profile.DwellTime_Analog = settings.dwellSeconds;
    // Panel signals raised while the profile is applied reach onStepSweepStateChanged() between
    // these two calls. The bracket marks them as part of one request, and endRequest() gets the
    // settings the panel ended up with, which may differ from those asked for.
    m_sweepRevision.beginRequest();
    m_sweepPanel->applyAuthoringState(profile, settings.enabled);
    m_sweepRevision.endRequest(currentSweepRequest());
    scheduleSnapshot();
}

// Reads the sweep back from the panel, which is the one source for snapshots and revisions.
// Without a panel or a profile the result is a default SweepSettings.
SweepSettings RemoteMinibarService::currentSweepRequest() const
{
    SweepSettings settings;
    if (!m_sweepPanel)
        return settings;
    const QSharedPointer<StepSweepAnalogProfile> profile = m_sweepPanel->getProfile();
    if (!profile)
        return settings;
    settings.enabled = m_sweepPanel->isBtnEnabledChecked();
    switch (profile->SweepType) {
    case 0:
        settings.selectedPlanId = FScan;
        break;
    case 1:
        settings.selectedPlanId = LScan;
        break;
    case 2:
        settings.selectedPlanId = MScan;
        break;
    // A sweep type the protocol has no plan for is reported as such and not passed off as one of
    // the three known plans.
    default:
        settings.selectedPlanId = Unsupported;
        break;
    }
    settings.startHz = profile->StartFreq;
    settings.stopHz = profile->StopFreq;
    settings.stepHz = profile->FreqStep;
    settings.startDbm = profile->StartLevel;
    settings.stopDbm = profile->StopLevel;
    settings.stepDb = profile->LevelStep;
    settings.dwellSeconds = profile->DwellTime_Analog;
    return settings;
}

// Looks through all registered entry businesses, visible or not, and returns null if no id
// matches; hasModTarget() adds the further conditions.
IBusiness *RemoteMinibarService::modTarget(const QString &businessId) const
{
    const QList<IBusiness *> businesses = BusinessManager::registeredEntryBusinesses();
    for (IBusiness *business : businesses) {
        if (business && business->uuid().toString() == businessId)
            return business;
    }
    return nullptr;
}

// The provider and visibility conditions are those of buildSnapshot(). Streaming and Playback pass
// here although the snapshot leaves them out of its list.
bool RemoteMinibarService::hasModTarget(const QString &businessId) const
{
    IBusiness *business = modTarget(businessId);
    return business && business->providerKind() != BasebandProviderKind::None
           && BusinessManager::isEntryBusinessVisible(business);
}

// Builds the whole item so that the revision rests on the same content as the one in the snapshot;
// a change made since the last snapshot is thereby noticed too. An unknown business gives 0.
int RemoteMinibarService::modRevision(const QString &businessId)
{
    IBusiness *business = modTarget(businessId);
    if (!business)
        return 0;
    return businessItem(business).value(Key::Revision).toInt();
}

// Applies the content first, then the switch, then data generation and the session, so that the
// session is refreshed with the new settings in place. False means an unknown business or a
// refused editor action; actionError is passed only to the action, so the first case leaves it
// untouched.
bool RemoteMinibarService::applyMod(const ModChangeRequest &request, QString *actionError)
{
    IBusiness *business = modTarget(request.businessId);
    if (!business)
        return false;
    const bool streaming = isStreaming(business);
    const QPointer<Panel> panel = business->controlPanel();
    // If the panel never had the property this is an invalid QVariant, and setting that later
    // removes the dynamic property again.
    const QVariant kept = panel ? panel->property(kRemoteInteraction) : QVariant();
    if (panel)
        panel->setProperty(kRemoteInteraction, true);
    // Put back whatever the panel held before, however the request ends.
    const auto restoreInteraction = [&panel, &kept] {
        // The panel is held by a QPointer because applying a request might destroy it.
        if (panel)
            panel->setProperty(kRemoteInteraction, kept);
    };

    // An editor action takes precedence: a profile in the same request is not applied. A refused
    // action stops here, before the switch or the session is touched.
    if (!request.action.isEmpty()) {
        if (!business->applyRemoteEditorAction(request.action, request.args, actionError)) {
            restoreInteraction();
            return false;
        }
    } else if (request.hasProfile) {
        // Streaming keeps its settings in properties, so its profile is spread over those instead
        // of going to setProfile().
        if (streaming)
            applyStreamingProfile(request.profile);
        else
            business->setProfile(request.profile.toVariantMap());
    }

    bool enabled = false;
    if (request.hasEnabled) {
        enabled = request.enabled;
        if (panel) {
            panel->setBtnEnabledChecked(enabled);
            // The panel may not accept the new position, so the state it really took is read back
            // and used from here on. Without a panel the requested state stands.
            enabled = panel->isBtnEnabledChecked();
        }
    }
    if (auto *playback = qobject_cast<IPlaybackBusiness *>(business)) {
        // Playback data depends on the profile, and switching on needs data to play; switching off
        // alone generates nothing.
        if (request.hasProfile || (request.hasEnabled && enabled))
            playback->requestGenerateData();
    }

    TxSessionService *session = TxSessionService::instance();
    if (request.hasEnabled) {
        applyModEnabled(business, enabled);
        // At most one business is followed as the selected provider, so the connection to the
        // previous one goes before a new one is made.
        if (m_selectedProviderConnection)
            QObject::disconnect(m_selectedProviderConnection);
        if (session) {
            // Switching off clears the selection in the session, and no new provider connection is
            // made.
            session->setSelectedBusiness(enabled ? business : nullptr);
            if (enabled) {
                const QPointer<IBusiness> guarded(business);
                m_selectedProviderConnection =
                    connect(business, &IBusiness::providerExecutionContextChanged, this, [this, guarded] {
                        TxSessionService *current = TxSessionService::instance();
                        // The selection can move elsewhere without this connection being cut, so
                        // the business is followed only while it is still the selected one.
                        if (current && guarded && current->selectedBusiness() == guarded)
                            current->followChange();
                        scheduleSnapshot();
                    });
            }
            session->requestRefresh();
        }
        scheduleSnapshot();
    } else {
        // A change to a business that is not selected does not affect the running output, so the
        // session is left alone.
        if (session && session->selectedBusiness() == business)
            session->requestRefresh();
        scheduleSnapshot();
    }
    restoreInteraction();
    return true;
}

// The business becomes the current one even when it is switched off, so the window turns to what
// the user touched last. Mod is written only if its state differs.
void RemoteMinibarService::applyModEnabled(IBusiness *business, bool enabled)
{
    BusinessManager::setCurrentEntryBusiness(business);
    BusinessManager::setEntryBusinessSelected(business, enabled);
    const QPointer<PropertySystem::IProperty> mod = property(QStringLiteral("Mod"));
    if (mod && mod->value().toBool() != enabled) {
        mod->setValue(enabled);
        emit mod->editingFinished();
        if (PropertySystem::ExternalPropertyMapping *mapping = mod->externalMapping())
            emit mapping->groupChanged();
    }
}

// Takes only the keys that are present and leaves the other properties as they are.
void RemoteMinibarService::applyStreamingProfile(const QJsonObject &profile)
{
    if (profile.contains(QLatin1String("FileList"))) {
        const QJsonValue value = profile.value(QLatin1String("FileList"));
        QStringList files;
        // Accepts a list or a single name. Blank entries are dropped: a list of "a.wav" and " "
        // gives one file, and a value of blanks only empties the file list.
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            for (const QJsonValue &entry : array) {
                const QString text = entry.toVariant().toString().trimmed();
                if (!text.isEmpty())
                    files.append(text);
            }
        } else {
            const QString text = value.toVariant().toString().trimmed();
            if (!text.isEmpty())
                files.append(text);
        }
        setPropertyValue(QStringLiteral("Streaming_FileList"), files);
    }
    // Only real JSON numbers are taken; a number sent as text is ignored.
    if (profile.value(QLatin1String("IQScale")).isDouble())
        setPropertyValue(QStringLiteral("Streaming_IQScale"), profile.value(QLatin1String("IQScale")).toDouble());
    if (profile.value(QLatin1String("SampleRate")).isDouble())
        setPropertyValue(QStringLiteral("Streaming_SampleRate"),
                         profile.value(QLatin1String("SampleRate")).toDouble());
}

// Reports the end of editing even when the value was already right, unlike applyRf() and
// applyNumeric(), so a repeated request still reaches whoever listens for it.
void RemoteMinibarService::setPropertyValue(const QString &name, const QVariant &value)
{
    if (name.isEmpty())
        return;
    const QPointer<PropertySystem::IProperty> p = property(name);
    if (!p)
        return;
    if (p->value() != value)
        p->setValue(value);
    emit p->editingFinished();
    if (PropertySystem::ExternalPropertyMapping *mapping = p->externalMapping())
        emit mapping->groupChanged();
}

// Counts an apply that did not come from the session's own pipelines, and every failed one. A
// successful one of a Core-managed pipeline returns early, because onAppliedStateChanged() counts
// it and it would otherwise appear twice.
void RemoteMinibarService::onDeviceConfigurationDone(const QString &error)
{
    if (error.isEmpty()) {
        TxSessionService *session = TxSessionService::instance();
        // The session reports an apply of its own pipelines itself.
        if (session && TxPipelineRuntime::isCoreManaged(session->appliedPipeline()))
            return;
    }
    // Revision and result are set together before publishing; the revision lets the helper tell a
    // second result from a repeat of the first.
    m_applyRevision = nextCounterValue(m_applyRevision);
    m_applySucceeded = error.isEmpty();
    publishSnapshot();
}

void RemoteMinibarService::onAppliedStateChanged()
{
    m_applyRevision = nextCounterValue(m_applyRevision);
    m_applySucceeded = true;
    publishSnapshot();
}

// Panel signals that leave the settings as the tracker knows them cause no snapshot.
void RemoteMinibarService::onStepSweepStateChanged()
{
    if (m_sweepRevision.noteSettings(currentSweepRequest()))
        scheduleSnapshot();
}

// A closed device does not hide the minibar at once: the timer gives it DeviceCloseGraceMs to come
// back, and a reopening within that time leaves the minibar where it is.
void RemoteMinibarService::onCurrentDeviceOpenStateChanged(bool open)
{
    publishSnapshot();
    if (open && hasOpenCurrentDevice()) {
        m_deviceCloseTimer.stop();
        // Minibar mode without a shown minibar means Hiding or Suspended. The flag ensures that
        // only a hide made for the closed device is undone, and requestShow() accepts both states.
        if (m_hiddenForDeviceClose && m_controller && m_controller->isInMiniBarMode()
            && !m_controller->isMiniBarShown())
            showMinibarForOpenDevice();
    } else if (m_controller && m_controller->isMiniBarShown()) {
        m_deviceCloseTimer.start();
    }
}

void RemoteMinibarService::onDeviceCloseGraceTimeout()
{
    publishSnapshot();
    // The device may be open by now without the timer having been stopped, so the manager is asked
    // again before anything is hidden.
    if (hasOpenCurrentDevice()) {
        if (m_hiddenForDeviceClose && m_controller && m_controller->isInMiniBarMode()
            && !m_controller->isMiniBarShown())
            showMinibarForOpenDevice();
        return;
    }
    if (m_controller && m_controller->isMiniBarShown()) {
        QString error;
        // A restore that Core asks for leaves the helper suspended, not ended, so it can return
        // quickly. The flag is set only if the hide was accepted.
        if (m_controller->requestRestore(&error))
            m_hiddenForDeviceClose = true;
        else
            qWarning().noquote() << "Failed to hide minibar helper after device close:" << error;
    }
}

// The snapshot goes out first, so the minibar does not appear with the values of the closed
// device. If the show is refused the flag stays set and the next opening tries again.
void RemoteMinibarService::showMinibarForOpenDevice()
{
    if (!m_controller)
        return;
    publishSnapshot();
    QString error;
    if (m_controller->requestShow(&error))
        m_hiddenForDeviceClose = false;
    else
        qWarning().noquote() << "Failed to show minibar helper for open device:" << error;
}

// Brings both connection maps in line with the registered businesses; running it again changes
// nothing for those already connected. Keys of businesses no longer registered are only compared,
// not dereferenced, since the objects may be gone.
void RemoteMinibarService::rebuildBusinessConnections()
{
    const QList<IBusiness *> businesses = BusinessManager::registeredEntryBusinesses();
    for (auto it = m_providerConnections.begin(); it != m_providerConnections.end();) {
        if (!businesses.contains(it.key())) {
            QObject::disconnect(it.value());
            // erase() returns the next entry, so the iterator is advanced only in the other
            // branch.
            it = m_providerConnections.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_panelConnections.begin(); it != m_panelConnections.end();) {
        if (!businesses.contains(it.key())) {
            QObject::disconnect(it.value());
            it = m_panelConnections.erase(it);
        } else {
            ++it;
        }
    }
    for (IBusiness *business : businesses) {
        if (!business)
            continue;
        if (!m_providerConnections.contains(business))
            m_providerConnections.insert(business, connect(business, &IBusiness::providerExecutionContextChanged,
                                                           this, &RemoteMinibarService::scheduleSnapshot));
        if (m_panelConnections.contains(business))
            continue;
        // A panel not made yet is heard from once it is made.
        if (Panel *panel = business->existingControlPanel()) {
            // Uses a panel that exists already and does not cause one to be made.
            m_panelConnections.insert(
                business, connect(panel, &Panel::enabledChanged, this, &RemoteMinibarService::scheduleSnapshot));
        } else {
            m_panelConnections.insert(business, connect(business, &IBusiness::controlPanelCreated, this,
                                                        [this, business](Panel *made) {
                                                            // Until the panel exists the map holds the
                                                            // connection to controlPanelCreated under the same
                                                            // key. It is taken out and cut here, then the
                                                            // connection to the new panel takes its place.
                                                            QObject::disconnect(m_panelConnections.take(business));
                                                            m_panelConnections.insert(
                                                                business, connect(made, &Panel::enabledChanged, this,
                                                                                  &RemoteMinibarService::scheduleSnapshot));
                                                        }));
        }
    }
}

// Prefers the text the window itself shows, then a number with the property's decimals or 3 if it
// states none, then the plain value. A missing property reads "--".
QString RemoteMinibarService::propertyDisplayText(PropertySystem::IProperty *p)
{
    if (!p)
        return QStringLiteral("--");
    PropertySystem::PropertyMetadata *metadata = p->metadata();
    if (metadata && metadata->displayText().hasValue())
        return metadata->displayText().value();
    bool isNumber = false;
    const double number = p->value().toDouble(&isNumber);
    if (isNumber) {
        const int decimals = metadata && metadata->decimals().hasValue() ? metadata->decimals().value() : 3;
        return Utils::toString(number, decimals, true);
    }
    return p->value().toString();
}

// A missing, zero, negative or non-finite step gives the fallback, so the helper always gets a
// step that moves the value.
double RemoteMinibarService::propertyStep(PropertySystem::IProperty *p, double fallback)
{
    if (!p || !p->metadata() || !p->metadata()->step().hasValue())
        return fallback;
    const double step = p->metadata()->step().value();
    return std::isfinite(step) && step > 0 ? step : fallback;
}

std::pair<double, double> RemoteMinibarService::entryLimits(PropertySystem::IProperty *p)
{
    return IBusiness::entryLimitsOf(p);
}

// Adds none, one or both keys to the section, so a reader has to take a missing key as no limit on
// that side.
void RemoteMinibarService::insertLimits(QJsonObject &section, PropertySystem::IProperty *p, QLatin1String minimumKey,
                                        QLatin1String maximumKey)
{
    // JSON has no NaN: a side without a limit is left out.
    const auto [minimum, maximum] = entryLimits(p);
    if (std::isfinite(minimum))
        section.insert(minimumKey, minimum);
    if (std::isfinite(maximum))
        section.insert(maximumKey, maximum);
}

// Describes one business for the snapshot and gives it a revision. The revision is taken over
// profile, editor kind and editor state, including the entry limits, but not over name and text,
// so a changed caption alone does not raise it.
QJsonObject RemoteMinibarService::businessItem(IBusiness *business)
{
    // The editors state the ranges the window's keypads state.
    QJsonObject editorState = business->remoteEditorState();
    const QHash<QString, std::pair<double, double>> limits = business->remoteEntryLimits();
    const QHash<QString, IBusiness::EntryPieces> pieces = business->remoteEntryPieces();
    if (!limits.isEmpty()) {
        QJsonObject entryLimits;
        // Limits of 0 and infinity give a range with only a minimum. The pieces are the separate
        // spans within a range; one with an open end is left out, and a key without pieces gets no
        // such list.
        for (auto it = limits.cbegin(); it != limits.cend(); ++it) {
            // JSON has no NaN: a side without a limit is left out.
            QJsonObject range;
            if (std::isfinite(it->first))
                range.insert(Key::Min, it->first);
            if (std::isfinite(it->second))
                range.insert(Key::Max, it->second);
            QJsonArray spans;
            for (const QPair<double, double> &piece : pieces.value(it.key())) {
                if (std::isfinite(piece.first) && std::isfinite(piece.second))
                    spans.append(QJsonArray{piece.first, piece.second});
            }
            if (!spans.isEmpty())
                range.insert(Key::Pieces, spans);
            entryLimits.insert(it.key(), range);
        }
        editorState.insert(Key::EntryLimits, entryLimits);
    }
    QJsonObject state{{Key::Profile, QJsonObject::fromVariantMap(business->getProfile())},
                      {Key::EditorKind, business->remoteEditorKind()},
                      {Key::EditorState, editorState}};
    const QString id = business->uuid().toString();
    // Called before id, name and text are added, so that only the editable content is compared.
    const int revision = m_businessRevisions.revisionFor(id, state);
    QJsonObject item = state;
    item.insert(Key::Id, id);
    item.insert(Key::Name, business->name());
    item.insert(Key::Text, business->fullName().simplified());
    item.insert(Key::Revision, revision);
    return item;
}

// Collects the device, TX, UI, sweep and modulation sections from their live sources at the time
// of the call. It changes no settings, but businessItem() may raise business revisions on the way.
QJsonObject RemoteMinibarService::buildSnapshot(qint64 sequence)
{
    QJsonObject snapshot;
    snapshot.insert(Key::Seq, sequenceValue(sequence));

    bool present = false;
    bool open = false;
    DeviceInfo info;
    {
        // Only for the device's own answers: what follows reads properties and businesses.
        const DeviceLease device = DeviceManager::leaseCurrentDevice();
        present = bool(device);
        // Open is read under the same lease as the device info, so both describe the same device.
        open = device && device->isOpen();
        if (device)
            info = device->deviceInfo();
    }
    QJsonObject deviceSection{{Key::Present, present}, {Key::Open, open}, {Key::Responding, open && DeviceManager::currentDeviceResponding()}};
    if (present) {
        deviceSection.insert(Key::PhysicalInterface, info.PhysicalInterface);
        deviceSection.insert(Key::Connection, info.ConnectionDisplay);
        // Model and uid travel as text: a JSON number is commonly read as a double, which cannot
        // hold every integer above 2^53.
        deviceSection.insert(Key::Model, QString::number(info.Model));
        deviceSection.insert(Key::Uid, QString::number(info.DeviceUID));
    } else {
        deviceSection.insert(Key::PhysicalInterface, QString());
        deviceSection.insert(Key::Connection, QString());
        deviceSection.insert(Key::Model, QStringLiteral("0"));
        deviceSection.insert(Key::Uid, QStringLiteral("0"));
    }
    snapshot.insert(Key::Device, deviceSection);

    const QPointer<PropertySystem::IProperty> rf = property(QStringLiteral("RF"));
    const QPointer<PropertySystem::IProperty> center = property(QStringLiteral("Center"));
    const QPointer<PropertySystem::IProperty> level = property(QStringLiteral("Level"));
    const bool rfOn = rf && rf->value().toInt() != 0;
    const QPointer<PropertySystem::IProperty> mod = property(QStringLiteral("Mod"));
    const bool modOn = mod && mod->value().toBool();
    const auto [rfReading, modReading] = tileReadings(rfOn, modOn);
    const CommonDeviceProfile *common = CommonDeviceProfile::instance();
    // The property comes first, then the common device profile, and with neither a fixed 1 GHz,
    // matched by -20 dBm for the level below.
    const double centerHz = center ? center->value().toDouble() : common ? CommonDeviceProfile::center() : 1e9;
    const double levelDbm = level ? level->value().toDouble() : common ? CommonDeviceProfile::level() : -20.0;
    // Rf is the switch as set, while the reading and its upper-case text tell what the tile shows;
    // the two can differ while a change is pending. The steps fall back to 1 MHz and 1 dB.
    QJsonObject tx{
        {Key::Rf, rfOn},
        {Key::RfText, QString(rfReading).toUpper()},
        {Key::RfReading, rfReading},
        {Key::ModReading, modReading},
        {Key::ApplyRevision, m_applyRevision},
        {Key::ApplySucceeded, m_applySucceeded},
        {Key::CenterHz, centerHz},
        {Key::LevelDbm, levelDbm},
        {Key::CenterText, propertyDisplayText(center)},
        {Key::LevelText, propertyDisplayText(level)},
        {Key::CenterUnit, center ? center->currentUnit() : QString()},
        {Key::LevelUnit, level ? level->currentUnit() : QString()},
        {Key::CenterStepHz, propertyStep(center, 1e6)},
        {Key::LevelStepDb, propertyStep(level, 1.0)},
                             };
    insertLimits(tx, center, Key::CenterMinHz, Key::CenterMaxHz);
    insertLimits(tx, level, Key::LevelMinDbm, Key::LevelMaxDbm);
    snapshot.insert(Key::Tx, tx);

    const Utils::Settings *settings = Utils::Settings::instance();
    // Settings or hardware settings may be absent; vibration feedback is then reported as off.
    const Utils::IHardwareSettings *hardware = settings ? settings->hardwareSettings() : nullptr;
    snapshot.insert(Key::Ui, QJsonObject{
                                 {Key::MainVisible, m_mainWindow && m_mainWindow->isVisible()},
                                 {Key::MinibarVisible, m_controller && m_controller->isMiniBarShown()},
                                 {Key::VibrationFeedbackEnabled, hardware && hardware->hasVibrationFeedback()
                                                                     && hardware->vibrationFeedbackEnabled()},
                             });

    SweepSnapshot sweep;
    sweep.settings = currentSweepRequest();
    // Needs both a panel and a plan the protocol lets the helper request.
    sweep.available = m_sweepPanel && isRequestablePlan(sweep.settings.selectedPlanId);
    sweep.revision = m_sweepRevision.revision();
    sweep.supportedPlanIds = {FScan, LScan, MScan};
    // Pairs each protocol key with the property that holds the limits of its entry field, so a new
    // sweep field needs a line here to have its range sent.
    const std::pair<QLatin1String, const char *> sweepFields[] = {
        {Key::StartHz, "StepSweep_StartFreq"},   {Key::StopHz, "StepSweep_StopFreq"},
        {Key::StepHz, "StepSweep_FreqStep"},     {Key::StartDbm, "StepSweep_StartLevel"},
        {Key::StopDbm, "StepSweep_StopLevel"},   {Key::StepDb, "StepSweep_LevelStep"},
        {Key::DwellSeconds, "StepSweep_DwellTimeAnalog"}};
    for (const auto &[key, name] : sweepFields)
        sweep.entryLimits.insert(key, entryLimits(property(QLatin1String(name))));
    snapshot.insert(Key::Sweep, sweepSnapshotToJson(sweep));

    QJsonArray items;
    QString enabledId;
    const QList<IBusiness *> businesses = BusinessManager::registeredEntryBusinesses();
    for (IBusiness *business : businesses) {
        // Businesses without a baseband provider, or hidden in the window, are not offered in the
        // minibar.
        if (!business || business->providerKind() == BasebandProviderKind::None
            || !BusinessManager::isEntryBusinessVisible(business))
            continue;
        const QString name = simplifiedName(business);
        if (name == QLatin1String("Streaming") || name == QLatin1String("Playback"))
            continue;
        const QJsonObject item = businessItem(business);
        items.append(item);
        // Only a panel that already exists is asked, so taking a snapshot does not create panels.
        // If several are switched on, the first in registration order is reported.
        const Panel *panel = business->existingControlPanel();
        if (enabledId.isEmpty() && panel && panel->isBtnEnabledChecked())
            enabledId = item.value(Key::Id).toString();
    }
    // Enabled comes from the Mod property and the business id from the panels, so modulation can
    // be on with an empty id, for example when the active business is Streaming, which is not
    // listed.
    snapshot.insert(Key::Mod, QJsonObject{{Key::Enabled, modOn},
                                          {Key::Businesses, items},
                                          {Key::EnabledBusinessId, enabledId}});
    return snapshot;
}

} // namespace Internal
} // namespace Core
