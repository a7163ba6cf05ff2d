/*
 * Joins the "Arb_" properties, the page and the remote editor to one ArbDataGenerator, which holds
 * the settings and makes the waveform. An edit from any of these goes to a generator setter, and
 * the generator's change signals bring the kept value back into the property and refresh the
 * keypad limits. The TX pipeline pulls its data through buildPlaybackExecutionContext, which
 * either hands over a finished payload, reports that one is loading or refuses. Each status or
 * mode change emits providerExecutionContextChanged, so a caller told "loading" knows when to ask
 * again. The generator must exist before the properties are bound, since binding reads its values
 * at once.
 */
#include "arbmodulationonly.h"

#include "arbpanel.h"
#include "../plugin/propertyregistration.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <business/propertymetadata.h>
#include <core/businesses/businessmanager.h>
#include <core/txpipeline/samplerateentry.h>
#include <core/txpipeline/txapplytypes.h>

#include <QJsonValue>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace Arb {
namespace {

// Indexed by the Field enum, so both must keep the same order and length; a name moved here alone
// would bind a property to the wrong setting.
constexpr const char *kArbPropertyNames[] = {"Arb_SampleRate", "Arb_FileName", "Arb_AutoScale", "Arb_IqScale",
                                          "Arb_SampleOffset", "Arb_SampleToUse", "Arb_Period", "Arb_SamplesInFile"};
// Fills the places in the limits table of setUpMetadata where a row gives no step or bound.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
constexpr double kLargest = std::numeric_limits<double>::max();

const char *modeName(ArbFileMode mode)
{
    switch (mode) {
    case ProgrammedArb: return "ProgrammedArb";
    case IqsWav: return "IqsWav";
    case OrdinaryWav: return "OrdinaryWav";
    default: return "None";
    }
}

// A JSON number as a count: at least `floor`, truncated toward zero, capped at the
// largest count.
qulonglong countOf(double value, double floor)
{
    // With a floor of 1, 0.4 and -3 both give 1; with a floor of 0, 12.7 gives 12 after the
    // truncation below. A NaN passes through this max unchanged, because its comparison with the
    // floor is false.
    const double x = std::max(value, floor);
    // The bound is 2 to the power 64, which a double holds exactly, while the largest count itself
    // would be rounded up to it. Values from there on must not reach the cast, whose result would
    // be undefined. The negated test also catches NaN, which therefore becomes the largest count.
    if (!(x < 18446744073709551616.0))
        return std::numeric_limits<qulonglong>::max();
    return qulonglong(x);
}

} // namespace

// The order matters: the generator comes first because the two set-up calls read it, then the
// property pointers, then the limits, and last the values and the connections.
ArbModulationOnly::ArbModulationOnly()
{
    m_generator = new ArbDataGenerator(this);
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    // A property that is not found leaves a null pointer, as does one destroyed later. Code here
    // that dereferences an entry tests it first, so a missing property costs its own binding and
    // not the whole mode.
    for (int field = 0; field < FieldCount; ++field)
        m_properties[field] = manager ? manager->getProperty(QLatin1String(kArbPropertyNames[field])).data() : nullptr;

    setUpMetadata();
    bindProperties();
    connect(m_generator, &ArbDataGenerator::statusChanged, this, &ArbModulationOnly::onArbGeneratorStatusChanged);
    // The page tells the user of a refused file, so it is made for that when it was not yet.
    connect(
            m_generator, &ArbDataGenerator::fileRejectedByDeviceCapacity, this,
            [this](qulonglong bytes, qulonglong capacity) {
                // Calls panel() and not m_panel, because m_panel is null until a page has been
                // made and the report would then be lost.
                if (ArbPanel *page = panel())
                    page->onFileRejectedByDeviceCapacity(bytes, capacity);
            },
            Qt::QueuedConnection);
    // Direct: the page's Load looks for the report as soon as the name is handed over.
    connect(m_generator, &ArbDataGenerator::fileUnreadable, this, [this](const QString &name, const QString &reason) {
        if (ArbPanel *page = panel())
            page->onFileUnreadable(name, reason);
    });
    connect(m_generator, &ArbDataGenerator::arbFileModeChanged, this, &ArbModulationOnly::onFileModeChanged);
}

// As a child object the generator would be deleted anyway, but only in the QObject destructor,
// after the members of this class are gone. Deleting it here ends its worker thread while the
// members that connected slots use still exist.
ArbModulationOnly::~ArbModulationOnly()
{
    delete m_generator;
    m_generator = nullptr;
}

// The cast relies on createControlPanel making an ArbPanel. Methods that merely update a page
// which may not exist use m_panel instead, so that they do not bring one into being.
ArbPanel *ArbModulationOnly::panel() const
{
    return static_cast<ArbPanel *>(controlPanel());
}

Core::Panel *ArbModulationOnly::createControlPanel()
{
    m_panel = new ArbPanel;
    m_panel->setBtnEnabledChecked(false);
    // The file mode may have been announced before there was a page. The lock is replayed only if
    // a mode change was seen; otherwise the page keeps its own initial state.
    if (m_iqsLockAnnounced)
        m_panel->setIqsLock(m_iqsLock);
    // The page is the receiver, so the connection ends with it and a page made later gets its own.
    connect(m_generator, &ArbDataGenerator::playbackParametersResetByDeviceCapacity, m_panel.data(),
            &ArbPanel::onPlaybackParametersReset, Qt::QueuedConnection);
    return m_panel;
}

void ArbModulationOnly::setUpMetadata()
{
    struct Limits
    {
        Field field;
        double step, minimum, maximum;
        int decimals;
        bool step125;
    };
    // AutoScale and FileName have no row, as they have no numeric range. A period starts at 1,
    // while an offset or a count of used samples may be 0.
    const Limits limits[] = {{SampleRate, 1000000, 0, kLargest, -1, false},
                             {IqScale, 1, 0.01, 100, 2, false},
                             {SampleOffset, kNone, 0, kNone, 0, true},
                             {SampleToUse, kNone, 0, kNone, 0, true},
                             {Period, kNone, 1, kLargest, 0, true},
                             {SamplesInFile, kNone, kNone, kNone, 0, false}};
    for (const Limits &limit : limits) {
        PropertySystem::IProperty *property = m_properties[limit.field].data();
        PropertySystem::PropertyMetadata *metadata = property ? property->metadata() : nullptr;
        if (!metadata) {
            qWarning("Playback: property %s is not registered", kArbPropertyNames[limit.field]);
            continue;
        }
        Vyrn::Properties::applyLimits(metadata, limit.step, limit.minimum, limit.maximum, limit.decimals);
        if (limit.step125)
            metadata->setProperty("stepStrategy", QStringLiteral("125"));
    }
    // One flag serves the three fields because their editable getters read the same value. This
    // sets the starting state; the signals connected in bindProperties keep it current.
    const bool editable = m_generator->sampleOffsetEditable();
    for (Field field : {SampleOffset, SampleToUse, Period}) {
        if (m_properties[field])
            m_properties[field]->setReadOnly(!editable);
    }
    if (m_properties[SamplesInFile])
        m_properties[SamplesInFile]->setReadOnly(true);
}

// Writes in one direction only, from generator to property. AutoScale goes out as 1 or 0, which
// the edit handler reads back as nonzero or zero.
void ArbModulationOnly::show(Field field)
{
    PropertySystem::IProperty *property = m_properties[field].data();
    if (!property || !m_generator)
        return;
    switch (field) {
    case SampleRate: property->setValue(m_generator->sampleRate()); break;
    case FileName: property->setValue(m_generator->fileName()); break;
    case AutoScale: property->setValue(m_generator->autoScale() ? 1 : 0); break;
    case IqScale: property->setValue(m_generator->iQScale()); break;
    case SampleOffset: property->setValue(m_generator->sampleOffset()); break;
    case SampleToUse: property->setValue(m_generator->samplesToUse()); break;
    case Period: property->setValue(m_generator->period()); break;
    case SamplesInFile: property->setValue(m_generator->samplesInFile()); break;
    case FieldCount: break;
    }
    // Done for whichever field was shown, because the limits of one field depend on others:
    // offset, period and file length all bear on how many samples can be used.
    updateEntryLimits();
}

// With 1000 samples in the file, an offset of 200 and a period of 500, the offset may go up to
// 999. 800 samples are left, so the count to use is limited to the smaller of 800 and 500, which
// is 500. NaN is passed on a side for which no limit is worked out here.
void ArbModulationOnly::updateEntryLimits()
{
    if (!m_generator)
        return;
    const auto limit = [this](Field field, double minimum, double maximum) {
        PropertySystem::IProperty *property = m_properties[field].data();
        if (property && property->metadata())
            property->metadata()->setEntryLimits(minimum, maximum);
    };
    // An offset at the end of the file would leave nothing to play.
    const quint64 inFile = m_generator->samplesInFile();
    const quint64 offset = m_generator->sampleOffset();
    // The counts are unsigned, so subtracting 1 from an empty file's 0 would wrap to a huge limit;
    // the limit is 0 instead.
    limit(SampleOffset, qQNaN(), inFile > 0 ? double(inFile - 1) : 0.0);
    // Guards against the same wrap when the offset lies at or past the end, for example when no
    // file is loaded; nothing is left then.
    const quint64 left = offset < inFile ? inFile - offset : 0;
    limit(SampleToUse, qQNaN(), double(std::min<quint64>(left, m_generator->period())));
    const Core::PlaybackCapabilities capabilities = m_generator->playbackCapabilities();
    // Capabilities not yet known can have a zero alignment, which must not be divided by. A
    // payload limit of 4096 bytes with an alignment of 4 gives a longest period of 1024. A result
    // of 0 sets no upper limit below.
    const quint64 memory = capabilities.alignmentBytes == 0 ? 0 : capabilities.maxPayloadBytes / capabilities.alignmentBytes;
    limit(Period, qQNaN(), memory > 0 ? double(memory) : qQNaN());
}

void ArbModulationOnly::bindProperties()
{
    using G = ArbDataGenerator;
    const std::pair<Field, void (G::*)()> shownBy[] = {
            {SampleRate, &G::sampleRateChanged},     {FileName, &G::fileNameChanged},
            {AutoScale, &G::autoScaleChanged},       {IqScale, &G::iQScaleChanged},
            {SampleOffset, &G::sampleOffsetChanged}, {SampleToUse, &G::samplesToUseChanged},
            {Period, &G::periodChanged},             {SamplesInFile, &G::samplesInFileChanged}};
    // Each property first takes the generator's present value, then follows its signal, so the two
    // agree before any change occurs.
    for (const auto &[field, signal] : shownBy) {
        show(field);
        // A lambda cannot capture a structured binding before C++20, hence the plain copy.
        const Field shown = field;
        connect(m_generator, signal, this, [this, shown] { show(shown); });
    }
    const std::pair<Field, void (G::*)()> editableBy[] = {{SampleOffset, &G::sampleOffsetEditableChanged},
                                                          {SampleToUse, &G::samplesToUseEditableChanged},
                                                          {Period, &G::periodEditableChanged}};
    for (const auto &[field, signal] : editableBy) {
        const Field target = field;
        connect(m_generator, signal, this, [this, target] {
            if (m_properties[target])
                m_properties[target]->setReadOnly(!m_generator->sampleOffsetEditable());
        });
    }

    // Edits go to the generator; the value it kept is shown at once (clamped, snapped
    // or refused).
    const auto onEdit = [this](Field field, auto apply) {
        PropertySystem::IProperty *property = m_properties[field].data();
        if (!property)
            return;
        // The inner lambda outlives this function, so it copies the field and the action. It looks
        // the property up again through the guarded pointer instead of keeping the raw one.
        connect(property, &PropertySystem::IProperty::editingFinished, this, [this, field, apply] {
            if (PropertySystem::IProperty *edited = m_properties[field].data())
                apply(edited->value());
        });
    };
    if (PropertySystem::IProperty *rate = m_properties[SampleRate].data()) {
        const QPointer<ArbDataGenerator> generator(m_generator);
        // The rates are fetched when asked for, so a change of device needs no new call here. The
        // guarded generator pointer matters because the property's metadata is not owned by this
        // object and may still hold the callback after the generator is deleted, when an empty
        // domain is returned.
        Core::limitToSampleRates(rate->metadata(), [generator] {
            return generator ? generator->playbackCapabilities().sampleRates : Core::SampleRateDomain();
        });
    }
    onEdit(SampleRate, [this](const QVariant &v) { m_generator->setArbSampleRate(v.toDouble()); show(SampleRate); });
    onEdit(AutoScale, [this](const QVariant &v) { m_generator->setAutoScale(v.toInt() != 0); });
    onEdit(IqScale, [this](const QVariant &v) { m_generator->setIQScale(v.toDouble()); show(IqScale); });
    // The offset decides how many samples remain, so the count to use is shown again along with
    // it.
    onEdit(SampleOffset, [this](const QVariant &v) {
        m_generator->setSampleOffset(v.toULongLong());
        show(SampleOffset);
        show(SampleToUse);
    });
    onEdit(SampleToUse, [this](const QVariant &v) { m_generator->setSamplesToUse(v.toULongLong()); show(SampleToUse); });
    // A period also bounds the count to use, so a shorter one may call for showing a smaller
    // count.
    onEdit(Period, [this](const QVariant &v) {
        m_generator->setPeriod(v.toULongLong());
        show(Period);
        show(SampleToUse);
    });
    if (PropertySystem::IProperty *fileName = m_properties[FileName].data()) {
        // Listens to valueChanged where the other fields wait for editingFinished, so a name set
        // by code counts as well. When the generator refuses a file it keeps the previous one, and
        // show puts that name back into the property.
        connect(fileName, &PropertySystem::IProperty::valueChanged, this, [this](const QVariant &value) {
            m_generator->setFileName(value.toString());
            show(FileName);
        });
    }
}

// An IQS file locks both scaling fields, and any other mode unlocks them. The lock is also
// remembered for a page created afterwards. The context signal is needed because both the
// execution context and the sweep capability depend on the mode.
void ArbModulationOnly::onFileModeChanged(ArbFileMode mode)
{
    qWarning("[ArbMode] mode=%s", modeName(mode));
    const bool iqs = mode == IqsWav;
    for (Field field : {AutoScale, IqScale}) {
        if (m_properties[field])
            m_properties[field]->setReadOnly(iqs);
    }
    m_iqsLockAnnounced = true;
    m_iqsLock = iqs;
    if (m_panel)
        m_panel->setIqsLock(iqs);
    emit providerExecutionContextChanged();
}

// Discarding comes before the page is told, so the page gets the status as it stands afterwards.
// The test for a payload that is not empty keeps a status signal raised by the discarding from
// starting another.
void ArbModulationOnly::onArbGeneratorStatusChanged()
{
    if (!m_generator)
        return;
    // A page not chosen holds no waveform, but for one made again for a request under way.
    if (isWavMode(m_generator->arbFileMode()) && m_generator->playbackPayload().wordCount() != 0
            && !m_madeForRequest && Core::BusinessManager::selectedEntryBusiness() != this)
        m_generator->discardPlaybackPayload();
    if (m_panel)
        m_panel->onDataStatusChanged(m_generator->status());
    emit providerExecutionContextChanged();
}

// Not translated, unlike fullName, so it stays the same in every interface language.
QString ArbModulationOnly::name() const
{
    return QStringLiteral("Playback");
}

QString ArbModulationOnly::fullName() const
{
    return tr("Playback");
}

Core::BasebandProviderKind ArbModulationOnly::providerKind() const
{
    return Core::BasebandProviderKind::Playback;
}

Core::BasebandProviderCapabilities ArbModulationOnly::providerCapabilities() const
{
    Core::BasebandProviderCapabilities capabilities;
    capabilities.supportsFixedCarrier = true;
    capabilities.requiresContinuousCarrier = false;
    // A programmed file rules out a sweeping carrier; without a generator the sweep is reported as
    // supported.
    capabilities.supportsSweepCarrier = !m_generator || m_generator->arbFileMode() != ProgrammedArb;
    return capabilities;
}

// True does not by itself mean there is something to play: the caller must also look at
// payloadReady, which is false while the waveform is being made. False means refused, with a
// reason in error except for a programmed file.
bool ArbModulationOnly::buildPlaybackExecutionContext(Core::TxProviderExecutionContext *context,
                                                      QString *error) const
{
    if (!context) {
        if (error)
            *error = tr("Null playback execution context");
        return false;
    }
    const ArbFileMode mode = m_generator ? m_generator->arbFileMode() : None;
    // Such a file is not executed through this path, so error is left as the caller passed it.
    if (mode == ProgrammedArb) {
        context->coreExecutable = false;
        return false;
    }
    if (mode == None) {
        context->coreExecutable = false;
        if (error)
            *error = tr("No file loaded");
        return false;
    }
    // One copy is both tested and handed over, so a build finishing on the worker in between
    // cannot exchange the payload that was tested.
    const Core::PlaybackPayload payload = m_generator->playbackPayload();
    const bool ready = payload.wordCount() != 0 && m_generator->status() == 1;
    const QString text = m_generator->errorText();
    context->providerKind = Core::BasebandProviderKind::Playback;
    context->providerDebugName = providerDebugName();
    context->coreExecutable = true;
    context->sampleRate = m_generator->sampleRate();
    context->payloadReady = ready;
    context->powerMetrics = ready ? m_generator->powerMetrics() : Core::TxPowerMetrics();
    context->statusText = text;
    if (ready) {
        context->payload = payload;
        // Clearing the flag ends the exemption, so the next status change may discard the waveform
        // if this page is not the chosen one. The member is mutable because this method is const.
        m_madeForRequest = false; // taken
        return true;
    }
    if (text.isEmpty()) {
        // No payload and no error text means that nothing has failed yet, so a build is asked for.
        // Queuing it lets this call return before the generator starts to change state, and the
        // status change that follows prompts the caller to ask again.
        QMetaObject::invokeMethod(m_generator, &ArbDataGenerator::preparePlaybackPayload, Qt::QueuedConnection);
        if (error)
            error->clear();
        return true; // loading
    }
    // The settings cannot be played (a rate the device refuses, a file it cannot take):
    // refused, so that nothing reaches the instrument for them.
    if (error)
        *error = text;
    return false;
}

// The settings go back to defaults even if no page was ever made; the page is only tidied when it
// exists.
void ArbModulationOnly::reset()
{
    m_generator->resetToDefaults();
    if (m_panel) {
        m_panel->setBtnEnabledChecked(false);
        m_panel->resetFileName();
    }
}

QMap<QString, QVariant> ArbModulationOnly::getProfile() const
{
    return m_generator->profileJson().toVariantMap();
}

void ArbModulationOnly::setProfile(const QMap<QString, QVariant> &profile)
{
    m_generator->applyProfileJson(QJsonObject::fromVariantMap(profile));
}

Core::ProfileSchema ArbModulationOnly::profileSchema() const
{
    // As a double this rounds up to 2 to the power 64. A profile value at that edge is therefore
    // still within the schema.
    const double largestCount = 18446744073709551615.0;
    return Core::ProfileSchema::of({Core::ProfileField::text(QStringLiteral("FileName")),
                                    Core::ProfileField::real(QStringLiteral("SampleRate")),
                                    Core::ProfileField::boolean(QStringLiteral("AutoScale")),
                                    Core::ProfileField::real(QStringLiteral("IQScale")),
                                    Core::ProfileField::real(QStringLiteral("SampleOffset"), 0, largestCount),
                                    Core::ProfileField::real(QStringLiteral("SamplesToUse"), 0, largestCount),
                                    Core::ProfileField::real(QStringLiteral("Period"), 0, largestCount)});
}

// JSON numbers are doubles, so the file length is exact up to 9007199254740992 samples. The lock
// uses the same condition as onFileModeChanged, which keeps the remote editor in step with the
// page.
QJsonObject ArbModulationOnly::remoteEditorState() const
{
    const bool wavName = m_generator->sampleOffsetEditable();
    return {{QStringLiteral("samplesInFile"), double(m_generator->samplesInFile())},
            {QStringLiteral("sampleOffsetEditable"), wavName},
            {QStringLiteral("samplesToUseEditable"), wavName},
            {QStringLiteral("periodEditable"), wavName},
            {QStringLiteral("autoScaleLocked"), m_generator->arbFileMode() == IqsWav}};
}

QHash<QString, std::pair<double, double>> ArbModulationOnly::remoteEntryLimits() const
{
    return {{QStringLiteral("SampleRate"), entryLimitsOf(m_properties[SampleRate])}};
}

QHash<QString, Core::IBusiness::EntryPieces> ArbModulationOnly::remoteEntryPieces() const
{
    return {{QStringLiteral("SampleRate"), entryPiecesOf(m_properties[SampleRate])}};
}

// True means that the edit reached the generator, not that the value was kept unchanged: the
// generator may clamp, snap or refuse it, and its signals then update the properties. Actions
// other than "set-field" are left to the base class.
bool ArbModulationOnly::applyRemoteEditorAction(const QString &action, const QJsonObject &payload, QString *error)
{
    if (action != QLatin1String("set-field"))
        return Core::IPlaybackBusiness::applyRemoteEditorAction(action, payload, error);
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    // A key that is not a string reads as empty and fails here too. A value that is present but
    // null gets past this test and is refused by the type checks below.
    const QString key = payload.value(QStringLiteral("key")).toString();
    if (key.isEmpty() || !payload.contains(QStringLiteral("value")))
        return fail(tr("The Playback edit is missing its key or value."));
    const QJsonValue value = payload.value(QStringLiteral("value"));
    if (value.isDouble() && beyondEntryLimits(key, value.toDouble(), error))
        return false;
    // Each branch checks the JSON type as well as the key, so a known key with the wrong type ends
    // in the same failure as an unknown key. AutoScale takes a boolean or a number; toInt gives 0
    // for a number that is not whole, so 0.5 turns it off. A period is raised to at least 1, while
    // offset and count may be 0.
    if (key == QLatin1String("FileName") && value.isString())
        m_generator->setFileName(value.toString());
    else if (key == QLatin1String("SampleRate") && value.isDouble())
        m_generator->setArbSampleRate(value.toDouble());
    else if (key == QLatin1String("AutoScale") && value.isBool())
        m_generator->setAutoScale(value.toBool());
    else if (key == QLatin1String("AutoScale") && value.isDouble())
        m_generator->setAutoScale(value.toInt() != 0);
    else if (key == QLatin1String("IQScale") && value.isDouble())
        m_generator->setIQScale(value.toDouble());
    else if (key == QLatin1String("SampleOffset") && value.isDouble())
        m_generator->setSampleOffset(countOf(value.toDouble(), 0));
    else if (key == QLatin1String("SamplesToUse") && value.isDouble())
        m_generator->setSamplesToUse(countOf(value.toDouble(), 0));
    else if (key == QLatin1String("Period") && value.isDouble())
        m_generator->setPeriod(countOf(value.toDouble(), 1));
    else
        return fail(tr("Unknown or invalid Playback field: %1").arg(key));
    if (error)
        error->clear();
    return true;
}

void ArbModulationOnly::applyDeviceCapabilities(const Core::CurrentDeviceCapabilitySnapshot &snapshot)
{
    Core::IPlaybackBusiness::applyDeviceCapabilities(snapshot);
    // An unusable snapshot replaces the capabilities with empty ones, so limits of a device that
    // is gone do not stay in force.
    m_generator->setPlaybackCapabilities(snapshot.usable() ? snapshot.capabilities.playback
                                                           : Core::PlaybackCapabilities());
}

void ArbModulationOnly::requestGenerateData()
{
    if (!m_generator)
        return;
    // For a request under way (a retry's, the page reading Off meanwhile): kept whatever page
    // is chosen until a request takes it.
    m_madeForRequest = true;
    m_generator->rematerializePlaybackPayload();
}

} // namespace Arb
