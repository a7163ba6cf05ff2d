/*
 * Turns sweep settings, sweep snapshots and modulation change requests into JSON and back, and
 * counts the revisions that a request names as the state it expects. Each parser fills a local
 * record and copies it to the output as its last step, so a failed parse leaves the caller's
 * record unchanged. Sweep requests and snapshots both hold the settings members at their top
 * level, which lets them share one settings parser and one settings writer. The revision trackers
 * work apart from the JSON forms of requests: they compare what they are given with what they last
 * stored.
 */
#include "minibarrequests.h"

#include "minibarprotocol.h"
#include "protocol_p.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace MinibarHelperProtocol {

namespace {

// Indexed by PlanId, so the order must follow the enum: planTexts[2] is the text of LScan. Slot 0
// just keeps the indexes aligned, as both lookups start at FScan.
constexpr QLatin1String planTexts[] = {
    QLatin1String(),
    Detail::latin1("fscan"),
    Detail::latin1("lscan"),
    Detail::latin1("mscan"),
    Detail::latin1("unsupported"),
};

// The constant false lets a parser store its error and leave in one return statement.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString expectedBoolean(QLatin1String key)
{
    return Detail::tr("Expected boolean field '%1'.").arg(key);
}

} // namespace

// The match is exact and case-sensitive: "fscan" gives 1, "FScan" gives InvalidPlan. The text
// "unsupported" is a known one and gives 4, so a caller that needs a plan it can request must also
// ask isRequestablePlan.
PlanId planIdFromString(const QString &text)
{
    for (int id = FScan; id <= Unsupported; ++id) {
        if (text == planTexts[id])
            return PlanId(id);
    }
    return InvalidPlan;
}

QString planIdToString(int planId)
{
    // The range is checked before indexing because the id is a plain int and could lie outside the
    // table.
    return planId >= FScan && planId <= Unsupported ? QString(planTexts[planId]) : QString();
}

bool isRequestablePlan(int planId)
{
    return planId == FScan || planId == LScan || planId == MScan;
}

bool operator==(const SweepSettings &a, const SweepSettings &b)
{
    // A field added to SweepSettings has to be compared here too, or
    // SweepRevisionTracker::noteSettings would miss its changes and keep the old revision.
    return a.enabled == b.enabled && a.selectedPlanId == b.selectedPlanId
            && a.startHz == b.startHz && a.stopHz == b.stopHz && a.stepHz == b.stepHz
            && a.startDbm == b.startDbm && a.stopDbm == b.stopDbm && a.stepDb == b.stepDb
            && a.dwellSeconds == b.dwellSeconds;
}

// Accepts the plan "unsupported", since a snapshot may have it selected; isRequestableSweepRequest
// refuses it afterwards for requests.
bool parseSweepChangeRequest(const QJsonObject &object, SweepSettings *out, QString *error)
{
    if (!out)
        return false;
    SweepSettings settings;
    const QJsonValue enabled = object.value(Key::Enabled);
    // The type is checked first because toBool turns a missing or wrongly typed value into false,
    // which would read as a request to switch off.
    if (!enabled.isBool())
        return fail(error, expectedBoolean(Key::Enabled));
    settings.enabled = enabled.toBool();

    const QJsonValue plan = object.value(Key::SelectedPlanId);
    if (!plan.isString())
        return fail(error, Detail::tr("Expected string field '%1'.").arg(Key::SelectedPlanId));
    settings.selectedPlanId = planIdFromString(plan.toString());
    if (settings.selectedPlanId == InvalidPlan)
        return fail(error, Detail::tr("Unsupported Sweep plan id."));

    const QJsonValue frequencyPlan = object.value(Key::FrequencyPlan);
    const QJsonValue levelPlan = object.value(Key::LevelPlan);
    // A missing member is an undefined value, so it fails isObject just as a wrong type does.
    if (!frequencyPlan.isObject() || !levelPlan.isObject())
        return fail(error, Detail::tr("Sweep request requires frequencyPlan and levelPlan objects."));

    const QJsonObject frequency = frequencyPlan.toObject();
    const QJsonObject level = levelPlan.toObject();
    // Each row ties a JSON member to the field it fills. The rows hold references to the two
    // nested objects, which therefore have to be named locals that outlive the loop. The row order
    // decides which of several bad numbers is reported.
    const struct
    {
        const QJsonObject &from;
        QLatin1String key;
        double *field;
    } numbers[] = {
        {frequency, Key::StartHz, &settings.startHz},
        {frequency, Key::StopHz, &settings.stopHz},
        {frequency, Key::StepHz, &settings.stepHz},
        {level, Key::StartDbm, &settings.startDbm},
        {level, Key::StopDbm, &settings.stopDbm},
        {level, Key::StepDb, &settings.stepDb},
        {object, Key::DwellSeconds, &settings.dwellSeconds},
    };
    for (const auto &number : numbers) {
        if (!readNumberField(number.from, number.key, number.field, error))
            return false;
    }
    *out = settings;
    return true;
}

QJsonObject sweepChangeRequestToJson(const SweepSettings &settings)
{
    // The nesting must match what parseSweepChangeRequest reads. A plan id outside 1 to 4 is
    // written as an empty text, which that parser refuses.
    return {
        {Key::Enabled, settings.enabled},
        {Key::SelectedPlanId, planIdToString(settings.selectedPlanId)},
        {Key::FrequencyPlan, QJsonObject{{Key::StartHz, settings.startHz},
                                         {Key::StopHz, settings.stopHz},
                                         {Key::StepHz, settings.stepHz}}},
        {Key::LevelPlan, QJsonObject{{Key::StartDbm, settings.startDbm},
                                     {Key::StopDbm, settings.stopDbm},
                                     {Key::StepDb, settings.stepDb}}},
        {Key::DwellSeconds, settings.dwellSeconds},
    };
}

bool isRequestableSweepRequest(const QJsonObject &args, SweepChangeRequest *out, QString *error)
{
    if (!out)
        return false;
    SweepChangeRequest request;
    // The revision comes first and the || stops at the first failure, so a request wrong in both
    // parts reports its revision.
    if (!readPositiveIntField(args, Key::ExpectedRevision, &request.expectedRevision, error)
            || !parseSweepChangeRequest(args, &request.settings, error))
        return false;
    if (!isRequestablePlan(request.settings.selectedPlanId))
        return fail(error, Detail::tr("Unsupported Sweep plan cannot be requested."));
    *out = request;
    return true;
}

QJsonObject sweepRequestArgsToJson(const SweepChangeRequest &request)
{
    QJsonObject args = sweepChangeRequestToJson(request.settings);
    // The revision goes beside the settings members, not around them, because the parser reads
    // both from the same object.
    args.insert(Key::ExpectedRevision, request.expectedRevision);
    return args;
}

QJsonObject sweepSnapshotToJson(const SweepSnapshot &snapshot)
{
    QJsonObject sweep = sweepChangeRequestToJson(snapshot.settings);
    sweep.insert(Key::Available, snapshot.available);
    sweep.insert(Key::Revision, snapshot.revision);
    QJsonArray planIds;
    for (int planId : snapshot.supportedPlanIds) {
        // Ids that cannot be requested are dropped: 1, 4, 3 is written as "fscan", "mscan".
        if (isRequestablePlan(planId))
            planIds.append(planIdToString(planId));
    }
    sweep.insert(Key::SupportedPlanIds, planIds);
    // JSON has no NaN: a side without a limit is left out.
    QJsonObject limits;
    for (auto it = snapshot.entryLimits.cbegin(); it != snapshot.entryLimits.cend(); ++it) {
        QJsonObject range;
        if (std::isfinite(it->first))
            range.insert(Key::Min, it->first);
        if (std::isfinite(it->second))
            range.insert(Key::Max, it->second);
        // A pair of two NaNs leaves the range empty and gets no member at all. With NaN and 5,
        // just the upper side is written, and parsing gives the NaN back for the lower one.
        if (!range.isEmpty())
            limits.insert(it.key(), range);
    }
    if (!limits.isEmpty())
        sweep.insert(Key::EntryLimits, limits);
    return sweep;
}

bool parseSweepSnapshot(const QJsonObject &sweep, SweepSnapshot *out, QString *error)
{
    if (!out)
        return false;
    SweepSnapshot snapshot;
    const QJsonValue available = sweep.value(Key::Available);
    if (!available.isBool())
        return fail(error, expectedBoolean(Key::Available));
    snapshot.available = available.toBool();
    if (!readPositiveIntField(sweep, Key::Revision, &snapshot.revision, error)
            || !parseSweepChangeRequest(sweep, &snapshot.settings, error))
        return false;

    const QJsonValue planIds = sweep.value(Key::SupportedPlanIds);
    // The plan list is required, unlike the entry limits below.
    if (!planIds.isArray())
        return fail(error, Detail::tr("Expected array field '%1'.").arg(Key::SupportedPlanIds));
    const QJsonArray planIdTexts = planIds.toArray();
    for (const QJsonValue &text : planIdTexts) {
        if (!text.isString())
            return fail(error, Detail::tr("Sweep plan ids must be strings."));
        const PlanId planId = planIdFromString(text.toString());
        // Unknown texts and "unsupported" are skipped without failing the snapshot, and a repeated
        // plan is kept once: "fscan", "fscan", "other" gives a list holding just 1.
        if (isRequestablePlan(planId) && !snapshot.supportedPlanIds.contains(planId))
            snapshot.supportedPlanIds.append(planId);
    }

    // A missing member converts to an empty object, so a snapshot without limits parses with an
    // empty hash, matching the writer, which omits the member then.
    const QJsonObject limits = sweep.value(Key::EntryLimits).toObject();
    for (auto it = limits.constBegin(); it != limits.constEnd(); ++it) {
        const QJsonObject range = it.value().toObject();
        // A side that is missing or not a number becomes NaN, meaning no limit, and is not an
        // error.
        const auto side = [&range](QLatin1String key) {
            const QJsonValue value = range.value(key);
            return value.isDouble() && std::isfinite(value.toDouble()) ? value.toDouble() : qQNaN();
        };
        snapshot.entryLimits.insert(it.key(), {side(Key::Min), side(Key::Max)});
    }

    const int selected = snapshot.settings.selectedPlanId;
    // The list cannot contain 4, so an "unsupported" selection passes just while the sweep is
    // unavailable. Selected 4 with supported plan 1 is accepted when available is false and
    // refused when it is true. An empty list is refused in both cases.
    const bool selectedExcused = !snapshot.available && selected == Unsupported;
    if (snapshot.supportedPlanIds.isEmpty()
            || (!selectedExcused && !snapshot.supportedPlanIds.contains(selected)))
        return fail(error, Detail::tr("Sweep snapshot does not support its selected plan."));
    *out = snapshot;
    return true;
}

bool parseModChangeRequest(const QJsonObject &args, ModChangeRequest *out, QString *error)
{
    if (!out)
        return false;
    ModChangeRequest request;
    const QJsonValue businessId = args.value(Key::BusinessId);
    // A value that is not a string converts to an empty one, so missing, wrongly typed and blank
    // ids all end in the same error.
    request.businessId = businessId.toString().trimmed();
    if (request.businessId.isEmpty())
        return fail(error, Detail::tr("MOD request requires businessId."));

    // Asking contains first separates an absent member from a wrong one. hasEnabled then keeps a
    // request to disable distinct from a request that says nothing about it.
    if (args.contains(Key::Enabled)) {
        const QJsonValue enabled = args.value(Key::Enabled);
        if (!enabled.isBool())
            return fail(error, expectedBoolean(Key::Enabled));
        request.hasEnabled = true;
        request.enabled = enabled.toBool();
    }

    if (args.contains(Key::ExpectedRevision)) {
        const std::optional<int> revision = Detail::wholeInt(args.value(Key::ExpectedRevision));
        // A value of 3.0 passes as 3, while 2.5 and 0 are refused. Refusing 0 keeps it free to
        // mean that no revision was given.
        if (!revision || *revision <= 0)
            return fail(error, Detail::tr("MOD expectedRevision must be a positive integer."));
        request.expectedRevision = *revision;
    }

    if (args.contains(Key::Action)) {
        request.action = args.value(Key::Action).toString().trimmed();
        if (request.action.isEmpty())
            return fail(error, Detail::tr("MOD action must be a non-empty string."));
        const QJsonValue actionArgs = args.value(Key::Args);
        if (!actionArgs.isObject())
            return fail(error, Detail::tr("MOD action requires an args object."));
        request.args = actionArgs.toObject();
        // This relies on the revision having been parsed above; moving the action block before it
        // would refuse every action.
        if (request.expectedRevision == 0)
            return fail(error, Detail::tr("MOD action requires expectedRevision."));
    }

    if (args.contains(Key::Profile)) {
        const QJsonValue profile = args.value(Key::Profile);
        if (!profile.isObject())
            return fail(error, Detail::tr("MOD profile must be an object."));
        request.hasProfile = true;
        request.profile = profile.toObject();
    }

    // A business id with just a revision changes nothing and is refused.
    if (!request.hasEnabled && request.action.isEmpty() && !request.hasProfile)
        return fail(error, Detail::tr("MOD request does not contain a change intent."));
    *out = request;
    return true;
}

QJsonObject modChangeRequestToJson(const ModChangeRequest &request)
{
    QJsonObject args{{Key::BusinessId, request.businessId}};
    if (request.hasEnabled)
        args.insert(Key::Enabled, request.enabled);
    if (request.expectedRevision > 0)
        args.insert(Key::ExpectedRevision, request.expectedRevision);
    // The args travel with the action alone, since the parser ignores them without one.
    if (!request.action.isEmpty()) {
        args.insert(Key::Action, request.action);
        args.insert(Key::Args, request.args);
    }
    if (request.hasProfile)
        args.insert(Key::Profile, request.profile);
    return args;
}

void SweepRevisionTracker::setBaseline(const SweepSettings &settings)
{
    m_last = settings;
    m_known = true;
}

bool SweepRevisionTracker::noteSettings(const SweepSettings &settings)
{
    // During a request even m_last stays as it is. Without a baseline, the first settings noted
    // count as a change.
    if (m_inRequest || (m_known && settings == m_last))
        return false;
    setBaseline(settings);
    m_revision = nextCounterValue(m_revision);
    return true;
}

// The revision advances even if the request left the settings as they were. Storing them as the
// new baseline keeps a following noteSettings with the same values from advancing it again.
void SweepRevisionTracker::endRequest(const SweepSettings &settings)
{
    m_inRequest = false;
    setBaseline(settings);
    m_revision = nextCounterValue(m_revision);
}

int BusinessRevisionTracker::revisionFor(const QString &businessId, const QJsonObject &description)
{
    // QJsonObject keeps its keys sorted, so the order in which members were inserted does not
    // affect the bytes; the order inside arrays does.
    const QByteArray bytes = QJsonDocument(description).toJson(QJsonDocument::Compact);
    const auto found = m_entries.find(businessId);
    if (found == m_entries.end()) {
        m_entries.insert(businessId, {bytes, 1});
        return 1;
    }
    // Just the latest description is kept, so going from one state to another and back advances
    // the revision twice.
    if (found->description != bytes) {
        found->description = bytes;
        found->revision = nextCounterValue(found->revision);
    }
    return found->revision;
}

} // namespace MinibarHelperProtocol
