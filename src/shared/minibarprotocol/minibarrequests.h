#pragma once

// The sweep and modulation change records the helper sends, the sweep section
// of Core's snapshot, their JSON forms and the revision counters that guard them.

#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QVector>

#include <utility>

namespace MinibarHelperProtocol {

// Sweep plan of the step sweep panel; 0 is no plan.
enum PlanId : int {
    InvalidPlan = 0,
    FScan = 1,
    LScan = 2,
    MScan = 3,
    Unsupported = 4,
};

PlanId planIdFromString(const QString &text);
// Empty for a value outside 1..4.
QString planIdToString(int planId);
// The plans the helper can request: fscan, lscan and mscan.
bool isRequestablePlan(int planId);

struct SweepSettings
{
    bool enabled = false;
    int selectedPlanId = FScan;
    double startHz = 1e9;
    double stopHz = 2e9;
    double stepHz = 1e7;
    double startDbm = -20.0;
    double stopDbm = -19.0;
    double stepDb = 1.0;
    double dwellSeconds = 0.001;

    // Numbers compare exactly, so a NaN is never equal.
    friend bool operator==(const SweepSettings &a, const SweepSettings &b);
    friend bool operator!=(const SweepSettings &a, const SweepSettings &b) { return !(a == b); }
};

struct SweepChangeRequest
{
    int expectedRevision = 0;
    SweepSettings settings;
};

struct SweepSnapshot
{
    bool available = false;
    int revision = 0;
    QVector<int> supportedPlanIds;
    SweepSettings settings;
    // The range an entry must keep, by the member key of its value ("startHz",
    // ...); NaN where a side has no limit, absent where the value has none.
    QHash<QString, std::pair<double, double>> entryLimits;
};

struct ModChangeRequest
{
    QString businessId;
    int expectedRevision = 0; // 0: not given
    bool hasEnabled = false;
    bool enabled = false;
    QString action; // empty: no action
    QJsonObject args;
    bool hasProfile = false;
    QJsonObject profile;
};

// Parsers return false without touching a null output and store an error text
// only when an error string is passed.
bool parseSweepChangeRequest(const QJsonObject &object, SweepSettings *out, QString *error);
QJsonObject sweepChangeRequestToJson(const SweepSettings &settings);
// The arguments of a sweep request as Core accepts them: a revision and plan 1 to 3.
bool isRequestableSweepRequest(const QJsonObject &args, SweepChangeRequest *out, QString *error);
QJsonObject sweepRequestArgsToJson(const SweepChangeRequest &request);
QJsonObject sweepSnapshotToJson(const SweepSnapshot &snapshot);
bool parseSweepSnapshot(const QJsonObject &sweep, SweepSnapshot *out, QString *error);

bool parseModChangeRequest(const QJsonObject &args, ModChangeRequest *out, QString *error);
QJsonObject modChangeRequestToJson(const ModChangeRequest &request);

// Revision of the step sweep settings, one per Core session.
class SweepRevisionTracker
{
public:
    int revision() const { return m_revision; }
    // The settings found at start; they do not advance the revision.
    void setBaseline(const SweepSettings &settings);
    // Advances the revision when the settings differ from the last ones seen.
    bool noteSettings(const SweepSettings &settings);
    // One accepted request is one change: the settings it passes through on its way are
    // not noted, and its end advances the revision once, to the settings it left.
    void beginRequest() { m_inRequest = true; }
    void endRequest(const SweepSettings &settings);

private:
    int m_revision = 1;
    bool m_known = false;
    bool m_inRequest = false;
    SweepSettings m_last;
};

// Revision of each business's editor state, by business id. A description is the
// object of the business's profile, editor kind and editor state.
class BusinessRevisionTracker
{
public:
    int revisionFor(const QString &businessId, const QJsonObject &description);

private:
    struct Entry
    {
        QByteArray description;
        int revision = 1;
    };
    QHash<QString, Entry> m_entries;
};

} // namespace MinibarHelperProtocol

Q_DECLARE_METATYPE(MinibarHelperProtocol::SweepChangeRequest)
Q_DECLARE_METATYPE(MinibarHelperProtocol::ModChangeRequest)
