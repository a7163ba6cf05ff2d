/*
 * Checks how minibar requests and snapshots are read and written as JSON, how revision numbers
 * detect stale requests, and how a request is dispatched. The parser tests take valid JSON, change
 * one member through withMember and compare the exact error text. The dispatch tests send whole
 * envelopes through dispatchRequest to a RecordingHandler, which stands in for the application and
 * logs each action, reply and snapshot. The order of that log is the result under test, so these
 * rows also fix which check comes first when a request has several faults.
 */
#include <minibarprotocol/minibardispatch.h>
#include <minibarprotocol/minibarprotocol.h>
#include <minibarprotocol/minibarrequests.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>

#include <limits>

using namespace MinibarHelperProtocol;

namespace {

// Text that does not parse, or holds something other than an object, silently becomes an empty
// object. A typo in a table row therefore shows up as an unexpected error text from the parser
// under test.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Sets a member, or removes it for an undefined value; "a.b" reaches into object a.
QJsonObject withMember(QJsonObject object, const QString &path, const QJsonValue &value)
{
    // For "frequencyPlan.startHz" the part before the dot names the outer object, and the rest is
    // handled by a recursive call on that object.
    const int dot = path.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString outer = path.left(dot);
        // value() returns a copy, so the changed inner object has to be written back. If the outer
        // member is missing or not an object, an empty object takes its place.
        object.insert(outer, withMember(object.value(outer).toObject(), path.mid(dot + 1), value));
    } else if (value.isUndefined()) {
        object.remove(path);
    } else {
        object.insert(path, value);
    }
    return object;
}

// Builds arguments that the parser accepts by default: a requestable plan and revision 5, the one
// RecordingHandler reports as current. Another revision makes the request stale, and an unknown
// plan name makes it invalid.
QJsonObject sweepArgs(const char *plan = "fscan", int expectedRevision = 5)
{
    SweepChangeRequest request;
    request.expectedRevision = expectedRevision;
    request.settings.selectedPlanId = planIdFromString(plan);
    return sweepRequestArgsToJson(request);
}

// Records what the dispatcher asks of Core, one line per call.
class RecordingHandler : public RequestHandler
{
public:
    // Actions, replies and snapshots all append here in the order they happen. Most queries leave
    // no trace, modRevision being the exception.
    QStringList log;
    // "no-device", "no-rf", "no-center", "no-level", "no-panel", "unsupported-plan",
    // "refuse-action", "refuse-action-silently"
    QStringList conditions;

    void sendSuccess(int id) override { log << QString("success %1").arg(id); }
    void sendError(int id, const QString &code, const QString &message) override
    {
        log << QString("error %1 %2 %3").arg(id).arg(code, message);
    }
    void publishSnapshot() override { log << "snapshot"; }
    // Each condition word switches off one capability, so a handler without conditions has
    // everything available.
    bool hasOpenCurrentDevice() const override { return !conditions.contains("no-device"); }
    bool hasRfProperty() const override { return !conditions.contains("no-rf"); }
    bool hasCenterProperty() const override { return !conditions.contains("no-center"); }
    bool hasLevelProperty() const override { return !conditions.contains("no-level"); }
    // Ignores case and outer blanks but returns the known spelling: "DBUV" gives "dBuV". An empty
    // result means that the unit is unknown.
    QString levelUnitText(const QString &unit) const override
    {
        const QStringList units{"dBm", "dBuV", "mV"};
        for (const QString &known : units) {
            if (unit.trimmed().compare(known, Qt::CaseInsensitive) == 0)
                return known;
        }
        return QString();
    }
    void applyRf(bool enabled) override { log << QString("rf %1").arg(enabled); }
    // QString formats a double with six significant digits by default, so 2.4e9 is logged as
    // "2.4e+09", the form the table expects.
    void applyCenter(double hz) override { log << QString("center %1").arg(hz); }
    // Without a unit the entry ends in a blank, as in "level -10 ", and the expected entries have
    // to contain it.
    void applyLevel(double dbm, const QString &unit) override { log << QString("level %1 %2").arg(dbm).arg(unit); }
    bool hasSweepPanel() const override { return !conditions.contains("no-panel"); }
    // Matches the default of sweepArgs. Changing one without the other turns the accepted sweep
    // rows into conflicts.
    int sweepRevision() const override { return 5; }
    int configuredSweepPlan() const override { return conditions.contains("unsupported-plan") ? Unsupported : FScan; }
    void applySweep(const SweepSettings &settings) override
    {
        log << QString("sweep %1 %2").arg(planIdToString(settings.selectedPlanId)).arg(settings.enabled);
    }
    bool hasModTarget(const QString &businessId) const override
    {
        return businessId == "biz";
    }
    // Logs the query itself, so that a row can show whether the dispatcher asked for the revision
    // at all. The current revision is 3 for every business.
    int modRevision(const QString &) override
    {
        log << "describe";
        return 3;
    }
    // Refuses in two ways, with a reason in actionError or without one, because the dispatcher has
    // to answer both. The call is logged even when it is refused.
    bool applyMod(const ModChangeRequest &request, QString *actionError) override
    {
        log << QString("mod %1 %2").arg(request.businessId, request.action);
        if (conditions.contains("refuse-action"))
            *actionError = "No such file.";
        return !conditions.contains("refuse-action") && !conditions.contains("refuse-action-silently");
    }
};

} // namespace

class tst_MinibarRequests : public QObject
{
    Q_OBJECT
private slots:
    void planIds();
    void sweepRequestErrors_data();
    void sweepRequestErrors();
    void sweepSnapshotRoundTrip();
    void sweepSnapshotReading_data();
    void sweepSnapshotReading();
    void settingsEquality();
    void modRequestParsing_data();
    void modRequestParsing();
    void modRequestRoundTrip();
    void parsersIgnoreNullOutput();
    void sweepRevision();
    void businessRevision();
    void dispatch_data();
    void dispatch();
};

// Plan names are case-sensitive. The loop relies on the ids from FScan to Unsupported being
// consecutive, while 0 and 5 lie outside and have no name.
void tst_MinibarRequests::planIds()
{
    QCOMPARE(planIdFromString("fscan"), FScan);
    QCOMPARE(planIdFromString("lscan"), LScan);
    QCOMPARE(planIdFromString("mscan"), MScan);
    QCOMPARE(planIdFromString("unsupported"), Unsupported);
    QCOMPARE(planIdFromString("FSCAN"), InvalidPlan);
    QCOMPARE(planIdFromString(""), InvalidPlan);
    for (int id = FScan; id <= Unsupported; ++id)
        QCOMPARE(planIdFromString(planIdToString(id)), PlanId(id));
    QVERIFY(planIdToString(0).isEmpty());
    QVERIFY(planIdToString(5).isEmpty());
}

// Each row changes one member of otherwise valid arguments, so the error can only come from that
// member. An empty error means that the request is accepted.
void tst_MinibarRequests::sweepRequestErrors_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    const QJsonValue missing(QJsonValue::Undefined);
    // sweepArgs leaves the sweep disabled. Switching it on here lets the test see that the value
    // really came from the JSON.
    QTest::newRow("valid") << "enabled" << QJsonValue(true) << QString();
    QTest::newRow("revision missing") << "expectedRevision" << missing << "Expected numeric field 'expectedRevision'.";
    QTest::newRow("revision zero") << "expectedRevision" << QJsonValue(0) << "Field 'expectedRevision' must be a positive integer.";
    QTest::newRow("enabled as number") << "enabled" << QJsonValue(1) << "Expected boolean field 'enabled'.";
    QTest::newRow("plan not text") << "selectedPlanId" << QJsonValue(1) << "Expected string field 'selectedPlanId'.";
    // An id that is no plan at all and the known id "unsupported" are refused with different
    // texts.
    QTest::newRow("plan unknown") << "selectedPlanId" << QJsonValue("sweep") << "Unsupported Sweep plan id.";
    QTest::newRow("plan unsupported") << "selectedPlanId" << QJsonValue("unsupported") << "Unsupported Sweep plan cannot be requested.";
    QTest::newRow("no frequency plan") << "frequencyPlan" << missing << "Sweep request requires frequencyPlan and levelPlan objects.";
    QTest::newRow("level plan array") << "levelPlan" << QJsonValue(QJsonArray()) << "Sweep request requires frequencyPlan and levelPlan objects.";
    QTest::newRow("start text") << "frequencyPlan.startHz" << QJsonValue("1e9") << "Expected numeric field 'startHz'.";
    QTest::newRow("step db missing") << "levelPlan.stepDb" << missing << "Expected numeric field 'stepDb'.";
    // The dwell time sits at the top level of the arguments, beside the two plan objects.
    QTest::newRow("dwell in plan only") << "dwellSeconds" << missing << "Expected numeric field 'dwellSeconds'.";
    QTest::newRow("stop infinite") << "levelPlan.stopDbm" << QJsonValue(std::numeric_limits<double>::infinity()) << "Field 'stopDbm' must be finite.";
}

void tst_MinibarRequests::sweepRequestErrors()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    const QJsonObject args = withMember(sweepArgs(), member, value);
    SweepChangeRequest request;
    // No valid request can carry -1, so finding it afterwards proves that a failed parse wrote
    // nothing to the output.
    request.expectedRevision = -1;
    QString message;
    QCOMPARE(isRequestableSweepRequest(args, &request, &message), error.isEmpty());
    QCOMPARE(message, error);
    if (error.isEmpty()) {
        QCOMPARE(request.expectedRevision, 5);
        QVERIFY(request.settings.enabled);
    } else {
        QCOMPARE(request.expectedRevision, -1);
    }
}

// The values differ from one another, so two members swapped while writing or reading would be
// noticed.
void tst_MinibarRequests::sweepSnapshotRoundTrip()
{
    SweepSnapshot snapshot;
    snapshot.available = true;
    snapshot.revision = 17;
    snapshot.supportedPlanIds = {LScan, FScan, MScan};
    // The initialisers are positional and depend on the member order of SweepSettings. For
    // example, -10.25 has to land in stopDbm, which is checked below.
    snapshot.settings = {true, LScan, 1.5e9, 2.5e9, 2.5e6, -30.0, -10.25, 0.5, 0.02};
    const QJsonObject json = sweepSnapshotToJson(snapshot);
    QCOMPARE(json.value("selectedPlanId").toString(), QStringLiteral("lscan"));
    QCOMPARE(json.value("levelPlan").toObject().value("stopDbm").toDouble(), -10.25);

    // Through text too, as the snapshot travels.
    QJsonObject received;
    QVERIFY(parseJsonObject(toCompactJson(json), &received, nullptr));
    SweepSnapshot parsed;
    QString error;
    QVERIFY2(parseSweepSnapshot(received, &parsed, &error), qPrintable(error));
    QCOMPARE(parsed.available, snapshot.available);
    QCOMPARE(parsed.revision, snapshot.revision);
    QCOMPARE(parsed.supportedPlanIds, snapshot.supportedPlanIds);
    QVERIFY(parsed.settings == snapshot.settings);

    // Only the plans the helper can request are listed.
    snapshot.supportedPlanIds = {Unsupported, FScan, InvalidPlan};
    QCOMPARE(sweepSnapshotToJson(snapshot).value("supportedPlanIds").toArray(), QJsonArray{"fscan"});
}

// All rows start from a snapshot that is unavailable and has an unsupported plan selected, which
// is a legal combination, and then replace one member.
void tst_MinibarRequests::sweepSnapshotReading_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVector<int>>("planIds");

    SweepSnapshot base;
    base.available = false;
    base.revision = 2;
    base.supportedPlanIds = {FScan};
    base.settings.selectedPlanId = Unsupported;
    const QJsonObject unavailable = sweepSnapshotToJson(base);
    const QString unsupportedPlan = "Sweep snapshot does not support its selected plan.";

    QTest::addColumn<QJsonObject>("sweep");
    // The row writes the value that is already there, so it shows that the base snapshot is
    // accepted. With available set to true, the next row fails on the same plan.
    QTest::newRow("unavailable, plan unsupported") << "available" << QJsonValue(false) << QString() << QVector<int>{FScan} << unavailable;
    QTest::newRow("available, plan unsupported") << "available" << QJsonValue(true) << unsupportedPlan << QVector<int>() << unavailable;
    // The list keeps the first "fscan", drops the repeated one and skips the unknown "x", leaving
    // a single plan.
    QTest::newRow("duplicates and unknown ids skipped")
            << "supportedPlanIds" << QJsonValue(QJsonArray{"fscan", "fscan", "x"}) << QString() << QVector<int>{FScan} << unavailable;
    // Both ids are skipped, which leaves no plan to offer. That is an error even though the sweep
    // is unavailable.
    QTest::newRow("only unknown ids") << "supportedPlanIds" << QJsonValue(QJsonArray{"x", "unsupported"}) << unsupportedPlan << QVector<int>() << unavailable;
    // Being unavailable excuses a selected plan that is unsupported, but not a requestable one
    // that is missing from the list.
    QTest::newRow("selected plan not listed") << "selectedPlanId" << QJsonValue("lscan") << unsupportedPlan << QVector<int>() << unavailable;
    // Unknown text is skipped, but an entry of another type fails the whole snapshot.
    QTest::newRow("id not text") << "supportedPlanIds" << QJsonValue(QJsonArray{"fscan", 2}) << "Sweep plan ids must be strings." << QVector<int>() << unavailable;
    QTest::newRow("ids not an array") << "supportedPlanIds" << QJsonValue("fscan") << "Expected array field 'supportedPlanIds'." << QVector<int>() << unavailable;
    QTest::newRow("available missing") << "available" << QJsonValue(QJsonValue::Undefined) << "Expected boolean field 'available'." << QVector<int>() << unavailable;
    QTest::newRow("revision zero") << "revision" << QJsonValue(0) << "Field 'revision' must be a positive integer." << QVector<int>() << unavailable;
    // The text speaks of a request because the settings in a snapshot are held to the same rule as
    // those in a request.
    QTest::newRow("settings checked") << "frequencyPlan" << QJsonValue(1) << "Sweep request requires frequencyPlan and levelPlan objects." << QVector<int>() << unavailable;
}

void tst_MinibarRequests::sweepSnapshotReading()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    QFETCH(QVector<int>, planIds);
    QFETCH(QJsonObject, sweep);
    SweepSnapshot snapshot;
    snapshot.revision = -1;
    QString message;
    QCOMPARE(parseSweepSnapshot(withMember(sweep, member, value), &snapshot, &message), error.isEmpty());
    QCOMPARE(message, error);
    if (error.isEmpty())
        QCOMPARE(snapshot.supportedPlanIds, planIds);
    else
        QCOMPARE(snapshot.revision, -1);
}

// Any difference in a value counts, with no tolerance, and the plan is compared along with the
// numbers.
void tst_MinibarRequests::settingsEquality()
{
    const SweepSettings defaults;
    QVERIFY(defaults == SweepSettings());
    SweepSettings other;
    other.dwellSeconds = 0.002;
    QVERIFY(defaults != other);
    other = defaults;
    other.selectedPlanId = LScan;
    QVERIFY(defaults != other);
    other = defaults;
    // NaN compares unequal to everything, itself included, so settings that contain it differ even
    // from themselves.
    other.stepDb = std::numeric_limits<double>::quiet_NaN();
    QVERIFY(other != other);
}

// A change intent is one of enabled, action or profile. The revision is optional for enabled and
// profile but required with an action, which needs an args object as well.
void tst_MinibarRequests::modRequestParsing_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("enabled only") << json(R"({"businessId":" biz ","enabled":false})") << QString();
    QTest::newRow("action") << json(R"({"businessId":"biz","action":" set-field ","args":{"key":"k","value":1},"expectedRevision":2})") << QString();
    QTest::newRow("profile without revision") << json(R"({"businessId":"biz","profile":{}})") << QString();
    QTest::newRow("only business id") << json(R"({"businessId":"biz"})") << "MOD request does not contain a change intent.";
    QTest::newRow("blank business id") << json(R"({"businessId":"  ","enabled":true})") << "MOD request requires businessId.";
    QTest::newRow("business id number") << json(R"({"businessId":7,"enabled":true})") << "MOD request requires businessId.";
    QTest::newRow("enabled as number") << json(R"({"businessId":"biz","enabled":1})") << "Expected boolean field 'enabled'.";
    QTest::newRow("revision zero") << json(R"({"businessId":"biz","enabled":true,"expectedRevision":0})") << "MOD expectedRevision must be a positive integer.";
    QTest::newRow("revision fraction") << json(R"({"businessId":"biz","enabled":true,"expectedRevision":1.5})") << "MOD expectedRevision must be a positive integer.";
    // 4294967296 is 2 to the power of 32 and would become 0 if it were cut to 32 bits. The range
    // has to be checked on the number as received.
    QTest::newRow("revision beyond int") << json(R"({"businessId":"biz","enabled":true,"expectedRevision":4294967296})") << "MOD expectedRevision must be a positive integer.";
    QTest::newRow("blank action") << json(R"({"businessId":"biz","action":" ","args":{},"expectedRevision":1})") << "MOD action must be a non-empty string.";
    // A null action is still a present member, so the complaint is about the action and not about
    // a missing intent.
    QTest::newRow("action not text") << json(R"({"businessId":"biz","action":null,"args":{},"expectedRevision":1})") << "MOD action must be a non-empty string.";
    QTest::newRow("action without args") << json(R"({"businessId":"biz","action":"clear-file","expectedRevision":1})") << "MOD action requires an args object.";
    QTest::newRow("action without revision") << json(R"({"businessId":"biz","action":"clear-file","args":{}})") << "MOD action requires expectedRevision.";
    QTest::newRow("profile array") << json(R"({"businessId":"biz","profile":[]})") << "MOD profile must be an object.";
    // A revision only guards a change and does not describe one, so it cannot stand alone.
    QTest::newRow("revision is no intent") << json(R"({"businessId":"biz","expectedRevision":4})") << "MOD request does not contain a change intent.";
}

// Derives the expected fields from the same JSON instead of separate columns, so new accepted rows
// need no further data.
void tst_MinibarRequests::modRequestParsing()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, error);
    ModChangeRequest request;
    // Stays in place if the parser gives up, which shows that a refused request leaves the output
    // as it was.
    request.businessId = "untouched";
    QString message;
    QCOMPARE(parseModChangeRequest(args, &request, &message), error.isEmpty());
    QCOMPARE(message, error);
    if (!error.isEmpty()) {
        QCOMPARE(request.businessId, QStringLiteral("untouched"));
        return;
    }
    QCOMPARE(request.businessId, QStringLiteral("biz"));
    QCOMPARE(request.hasEnabled, args.contains("enabled"));
    // A missing action reads as an empty string on both sides, and " set-field " must arrive as
    // "set-field".
    QCOMPARE(request.action, args.value("action").toString().trimmed());
    QCOMPARE(request.args, args.value("args").toObject());
    QCOMPARE(request.hasProfile, args.contains("profile"));
    // toInt() gives 0 for a missing member, so a request without a revision has to hold 0. No
    // accepted revision can be 0, which keeps the two apart.
    QCOMPARE(request.expectedRevision, args.value("expectedRevision").toInt());
}

// Sets every kind of intent at once, then compares the JSON written from the parsed request with
// the JSON it was parsed from.
void tst_MinibarRequests::modRequestRoundTrip()
{
    ModChangeRequest request;
    request.businessId = "biz";
    request.hasEnabled = true;
    request.enabled = true;
    request.expectedRevision = 8;
    request.action = "select-file";
    request.args = QJsonObject{{"path", "/data/a.wav"}};
    request.hasProfile = true;
    request.profile = QJsonObject{{"IQScale", 0.5}};
    const QJsonObject json = modChangeRequestToJson(request);
    ModChangeRequest parsed;
    QVERIFY(parseModChangeRequest(json, &parsed, nullptr));
    QCOMPARE(modChangeRequestToJson(parsed), json);
    QCOMPARE(parsed.enabled, true);
    QCOMPARE(parsed.profile, request.profile);

    // Members not given stay out.
    ModChangeRequest enableOnly;
    enableOnly.businessId = "biz";
    enableOnly.hasEnabled = true;
    // hasEnabled decides whether the member is written, not its value, so "enabled" appears as
    // false. The unset revision, action and profile are left out.
    QCOMPARE(modChangeRequestToJson(enableOnly), (QJsonObject{{"businessId", "biz"}, {"enabled", false}}));
}

// A null output makes each reader return false although its input is well formed.
void tst_MinibarRequests::parsersIgnoreNullOutput()
{
    QString error;
    QVERIFY(!parseSweepChangeRequest(sweepArgs(), nullptr, &error));
    QVERIFY(!isRequestableSweepRequest(sweepArgs(), nullptr, &error));
    QVERIFY(!parseSweepSnapshot(sweepSnapshotToJson({true, 1, {FScan}, {}}), nullptr, &error));
    QVERIFY(!parseModChangeRequest(json(R"({"businessId":"biz","enabled":true})"), nullptr, &error));
    // The error text stays empty, since it describes bad input and a missing output is the
    // caller's doing.
    QVERIFY(error.isEmpty());
}

// The tracker compares each report with the last settings it knows. Setting the baseline stores
// them without counting, and a differing report raises the revision by one and returns true.
void tst_MinibarRequests::sweepRevision()
{
    SweepSettings settings;
    SweepRevisionTracker tracker;
    QCOMPARE(tracker.revision(), 1);
    tracker.setBaseline(settings);
    QVERIFY(!tracker.noteSettings(settings));
    QCOMPARE(tracker.revision(), 1);
    settings.enabled = true;
    QVERIFY(tracker.noteSettings(settings));
    QVERIFY(!tracker.noteSettings(settings));
    QCOMPARE(tracker.revision(), 2);

    // A request that switches the sweep off, edits it and switches it on is one change;
    // so is one that changes nothing.
    tracker.beginRequest();
    // Between beginRequest and endRequest, reports do not count. Otherwise switching off, editing
    // and switching on again would raise the revision several times for a single request.
    settings.enabled = false;
    QVERIFY(!tracker.noteSettings(settings));
    settings.startHz = 2e9;
    settings.enabled = true;
    QVERIFY(!tracker.noteSettings(settings));
    // Closing the request raises the revision once, from 2 to 3, and takes these settings as
    // known. The same settings reported again are therefore no change.
    tracker.endRequest(settings);
    QCOMPARE(tracker.revision(), 3);
    QVERIFY(!tracker.noteSettings(settings));
    tracker.beginRequest();
    tracker.endRequest(settings);
    // Even an empty request moves the revision from 3 to 4, so anything still based on 3 is stale
    // afterwards.
    QCOMPARE(tracker.revision(), 4);

    // Without a baseline the first report counts as a change.
    SweepRevisionTracker unseeded;
    QVERIFY(unseeded.noteSettings(SweepSettings()));
    QCOMPARE(unseeded.revision(), 2);
}

// Every business id has its own counter and its own last state. Only that last state is compared,
// with no memory of older ones.
void tst_MinibarRequests::businessRevision()
{
    BusinessRevisionTracker tracker;
    const QJsonObject state{{"profile", QJsonObject{{"Rate", 1}}}, {"editorKind", "form"}, {"editorState", QJsonObject()}};
    QCOMPARE(tracker.revisionFor("a", state), 1);
    QCOMPARE(tracker.revisionFor("a", state), 1);
    // The first state seen for an id gets revision 1, whatever other ids have already reached.
    QCOMPARE(tracker.revisionFor("b", state), 1);
    QJsonObject changed = state;
    changed.insert("editorKind", "digital");
    // A difference in one member of the state is enough to raise the number.
    QCOMPARE(tracker.revisionFor("a", changed), 2);
    QCOMPARE(tracker.revisionFor("a", state), 3); // going back is a change too
    QCOMPARE(tracker.revisionFor("b", state), 1);
}

// The log column lists the handler's entries in the order they must appear, with "success" and
// "error" as the replies. An empty log means that the request is dropped without an answer.
void tst_MinibarRequests::dispatch_data()
{
    QTest::addColumn<QJsonObject>("request");
    QTest::addColumn<QStringList>("conditions");
    QTest::addColumn<QStringList>("log");

    // All requests carry id 7, which has to come back in every reply.
    const auto request = [](const QString &cmd, const QJsonObject &args = QJsonObject()) {
        return makeRequest(7, cmd, args);
    };
    const QStringList none;
    const QString notOpen = "error 7 NOT_OPEN No open current device is available.";

    // Requests without a valid id are dropped.
    for (const QJsonValue &id : {QJsonValue(0), QJsonValue(-1), QJsonValue(2.5), QJsonValue("3"),
                                 QJsonValue(QJsonValue::Undefined), QJsonValue(2147483648.0)}) {
        // The id's JSON text becomes part of the row name, for example "id [2.5]". The undefined
        // id removes the member from the request, and an array shows it as null.
        QTest::addRow("id %s", QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).constData())
                << withMember(request("STAT:SNAP?"), "id", id) << none << QStringList();
    }

    const QString badVersion = "error 7 NOT_SUPPORTED Unsupported minibar helper protocol version.";
    QTest::newRow("no version") << withMember(request("OUTP:STAT"), "v", QJsonValue::Undefined) << none << QStringList{badVersion};
    // The version is checked before the device and applies even to the plain snapshot query.
    QTest::newRow("version 2") << withMember(request("STAT:SNAP?"), "v", 2) << QStringList{"no-device"} << QStringList{badVersion};
    QTest::newRow("version as text") << withMember(request("STAT:SNAP?"), "v", "1") << none << QStringList{badVersion};

    // Asking for a snapshot works without a device. The success reply goes out before the snapshot
    // itself.
    QTest::newRow("snapshot without device") << request("STAT:SNAP?") << QStringList{"no-device"} << QStringList{"success 7", "snapshot"};
    // The device is checked before the command is recognised, so an unknown command gets NOT_OPEN
    // here and NOT_SUPPORTED in the next row. The refusal is followed by a snapshot that shows the
    // current state.
    QTest::newRow("unknown command, no device") << request("SYST:ERR?") << QStringList{"no-device"} << QStringList{notOpen, "snapshot"};
    QTest::newRow("unknown command") << request("SYST:ERR?") << none << QStringList{"error 7 NOT_SUPPORTED Unsupported minibar helper command."};
    QTest::newRow("command case matters") << request("outp:stat", {{"enabled", true}}) << none << QStringList{"error 7 NOT_SUPPORTED Unsupported minibar helper command."};
    QTest::newRow("rf without device") << request("OUTP:STAT", {{"enabled", true}}) << QStringList{"no-device"} << QStringList{notOpen, "snapshot"};

    QTest::newRow("rf on") << request("OUTP:STAT", {{"enabled", true}}) << none << QStringList{"rf 1", "success 7"};
    QTest::newRow("rf as number") << request("OUTP:STAT", {{"enabled", 1}}) << none << QStringList{"error 7 INVALID_ARG RF state request is missing a boolean enabled argument."};
    // A missing property is reported as an internal error, and nothing is applied.
    QTest::newRow("rf property missing") << request("OUTP:STAT", {{"enabled", false}}) << QStringList{"no-rf"} << QStringList{"error 7 INTERNAL_ERROR RF property is unavailable."};

    const QString badNumber = "error 7 INVALID_ARG Numeric minibar request has an invalid value.";
    QTest::newRow("center") << request("SOUR:FREQ:CENT", {{"hz", 2.4e9}}) << none << QStringList{"center 2.4e+09", "success 7"};
    QTest::newRow("center as text") << request("SOUR:FREQ:CENT", {{"hz", "2.4e9"}}) << none << QStringList{badNumber};
    // Each numeric command reads its own member, so "dbm" does not serve as a centre frequency.
    QTest::newRow("center under level's name") << request("SOUR:FREQ:CENT", {{"dbm", 1}}) << none << QStringList{badNumber};
    QTest::newRow("center property missing") << request("SOUR:FREQ:CENT", {{"hz", 1}}) << QStringList{"no-center"} << QStringList{"error 7 INTERNAL_ERROR Numeric property is unavailable."};
    // Without a levelUnit member the handler receives an empty unit, which leaves the display unit
    // as it is.
    QTest::newRow("level, unit kept") << request("SOUR:POW:LEV", {{"dbm", -10}}) << none << QStringList{"level -10 ", "success 7"};
    QTest::newRow("level, unit in other case") << request("SOUR:POW:LEV", {{"dbm", -10}, {"levelUnit", "DBUV"}}) << none << QStringList{"level -10 dBuV", "success 7"};
    const QString badUnit = "error 7 INVALID_ARG Level display unit is invalid.";
    // A unit that is present but empty or null is an error, unlike one that is absent.
    QTest::newRow("level, empty unit") << request("SOUR:POW:LEV", {{"dbm", -10}, {"levelUnit", ""}}) << none << QStringList{badUnit};
    QTest::newRow("level, null unit") << request("SOUR:POW:LEV", {{"dbm", -10}, {"levelUnit", QJsonValue()}}) << none << QStringList{badUnit};
    QTest::newRow("level, unknown unit") << request("SOUR:POW:LEV", {{"dbm", -10}, {"levelUnit", "W"}}) << none << QStringList{badUnit};
    // Both the property and the unit are bad here, and the reply names the property because it is
    // checked first.
    QTest::newRow("level property before unit") << request("SOUR:POW:LEV", {{"dbm", -10}, {"levelUnit", "W"}}) << QStringList{"no-level"} << QStringList{"error 7 INTERNAL_ERROR Numeric property is unavailable."};

    // Sweep configuration is exempt from the device check, so it goes through with no device open.
    // The trailing 0 is the disabled state from sweepArgs.
    QTest::newRow("sweep without device") << request("SOUR:SWEEP:CONF", sweepArgs()) << QStringList{"no-device"} << QStringList{"sweep fscan 0", "success 7"};
    QTest::newRow("sweep plan unknown") << request("SOUR:SWEEP:CONF", sweepArgs("list")) << none << QStringList{"error 7 INVALID_ARG Invalid Sweep configuration: Unsupported Sweep plan id."};
    QTest::newRow("sweep plan unsupported") << request("SOUR:SWEEP:CONF", sweepArgs("unsupported")) << none << QStringList{"error 7 INVALID_ARG Invalid Sweep configuration: Unsupported Sweep plan cannot be requested."};
    // Revision 4 is stale as well, but the missing panel is reported first and no snapshot
    // follows.
    QTest::newRow("sweep panel missing") << request("SOUR:SWEEP:CONF", sweepArgs("fscan", 4)) << QStringList{"no-panel"} << QStringList{"error 7 INTERNAL_ERROR The main Sweep authoring panel is unavailable."};
    // The handler is at revision 5. The snapshot sent after the conflict gives the helper the
    // state it needs for another attempt.
    QTest::newRow("sweep stale") << request("SOUR:SWEEP:CONF", sweepArgs("fscan", 4)) << none << QStringList{"error 7 CONFLICT Sweep state changed; wait for the latest snapshot and retry.", "snapshot"};
    // The request itself is valid and current. It is refused because the plan already configured
    // in the panel is one that the helper cannot handle.
    QTest::newRow("sweep while panel has another plan") << request("SOUR:SWEEP:CONF", sweepArgs()) << QStringList{"unsupported-plan"} << QStringList{"error 7 NOT_SUPPORTED The configured Sweep plan is not supported by the helper.", "snapshot"};
    const QString badSteps = "error 7 INVALID_ARG Sweep step and dwell values must be greater than zero.";
    // Which values must be positive depends on the plan: fscan needs its frequency step and dwell
    // time, lscan its level step. The rows further down show that lscan accepts a zero frequency
    // step and mscan a zero dwell time.
    QTest::newRow("fscan without step") << request("SOUR:SWEEP:CONF", withMember(sweepArgs("fscan"), "frequencyPlan.stepHz", 0)) << none << QStringList{badSteps};
    QTest::newRow("fscan without dwell") << request("SOUR:SWEEP:CONF", withMember(sweepArgs("fscan"), "dwellSeconds", 0)) << none << QStringList{badSteps};
    QTest::newRow("lscan without step") << request("SOUR:SWEEP:CONF", withMember(sweepArgs("lscan"), "levelPlan.stepDb", -1)) << none << QStringList{badSteps};
    QTest::newRow("lscan ignores frequency step") << request("SOUR:SWEEP:CONF", withMember(sweepArgs("lscan"), "frequencyPlan.stepHz", 0)) << none << QStringList{"sweep lscan 0", "success 7"};
    QTest::newRow("mscan without dwell") << request("SOUR:SWEEP:CONF", withMember(sweepArgs("mscan"), "dwellSeconds", 0)) << none << QStringList{"sweep mscan 0", "success 7"};

    const auto mod = [&](const char *args) { return request("SOUR:MOD:CONF", json(args)); };
    QTest::newRow("mod without device") << mod(R"({"businessId":"biz","enabled":true})") << QStringList{"no-device"} << QStringList{notOpen, "snapshot"};
    QTest::newRow("mod without intent") << mod(R"({"businessId":"biz"})") << none << QStringList{"error 7 INVALID_ARG Invalid MOD configuration: MOD request does not contain a change intent."};
    QTest::newRow("mod unknown business") << mod(R"({"businessId":"other","enabled":true})") << none << QStringList{"error 7 INVALID_ARG The requested modulation provider is unavailable.", "snapshot"};
    // Revision 9 is far from the current 3, yet the change goes through. The missing "describe"
    // shows that the revision was not even queried.
    QTest::newRow("mod enable not conflict-checked") << mod(R"({"businessId":"biz","enabled":true,"expectedRevision":9})") << none << QStringList{"mod biz ", "success 7"};
    QTest::newRow("mod profile without revision") << mod(R"({"businessId":"biz","profile":{}})") << none << QStringList{"mod biz ", "success 7"};
    // A profile is compared only if it names a revision, and then the query comes before the
    // change is applied.
    QTest::newRow("mod profile current") << mod(R"({"businessId":"biz","profile":{},"expectedRevision":3})") << none << QStringList{"describe", "mod biz ", "success 7"};
    QTest::newRow("mod profile stale") << mod(R"({"businessId":"biz","profile":{},"expectedRevision":2})") << none << QStringList{"describe", "error 7 CONFLICT MOD state changed; wait for the latest snapshot and retry.", "snapshot"};
    // Revision 4 is ahead of the current 3 and still conflicts, because the numbers must be equal
    // and not merely recent enough.
    QTest::newRow("mod action stale") << mod(R"({"businessId":"biz","action":"clear-file","args":{},"expectedRevision":4})") << none << QStringList{"describe", "error 7 CONFLICT MOD state changed; wait for the latest snapshot and retry.", "snapshot"};
    // The handler's own reason becomes the error text, and the snapshot shows the state after the
    // attempt.
    QTest::newRow("mod action refused") << mod(R"({"businessId":"biz","action":"select-file","args":{},"expectedRevision":3})") << QStringList{"refuse-action"} << QStringList{"describe", "mod biz select-file", "error 7 INVALID_ARG No such file.", "snapshot"};
    // A refusal without a reason gets a general text, so the error message is never empty.
    QTest::newRow("mod action refused silently") << mod(R"({"businessId":"biz","action":"select-file","args":{},"expectedRevision":3})") << QStringList{"refuse-action-silently"} << QStringList{"describe", "mod biz select-file", "error 7 INVALID_ARG The MOD editor action was rejected.", "snapshot"};
    QTest::newRow("mod action") << mod(R"({"businessId":"biz","action":"clear-file","args":{},"expectedRevision":3})") << none << QStringList{"describe", "mod biz clear-file", "success 7"};
}

// Each row gets a new handler, so no log entries carry over from one row to the next.
void tst_MinibarRequests::dispatch()
{
    QFETCH(QJsonObject, request);
    QFETCH(QStringList, conditions);
    QFETCH(QStringList, log);
    RecordingHandler handler;
    handler.conditions = conditions;
    // The expectation has to be set before the call. It also works as a check, because Qt Test
    // fails the row if the warning does not appear.
    if (log.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, "Ignoring minibar helper request without a valid id");
    dispatchRequest(request, handler);
    // Comparing the complete list also catches additional calls, such as a second reply or an
    // unwanted snapshot.
    QCOMPARE(handler.log, log);
}

// A core application is enough, since the handler replaces everything that would need a window.
QTEST_GUILESS_MAIN(tst_MinibarRequests)
#include "tst_minibarrequests.moc"
