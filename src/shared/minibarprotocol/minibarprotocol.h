#pragma once

// The line protocol that Core and the minibar helper speak over their local
// socket: framing, message types, JSON envelopes, field readers, the helper's
// command line and the shared vocabulary. Stateless; compiled into both sides.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace MinibarHelperProtocol {

namespace Detail {
template <std::size_t N>
constexpr QLatin1String latin1(const char (&text)[N])
{
    return QLatin1String(text, int(N - 1));
}
} // namespace Detail

enum class MessageType : int {
    Invalid = 0,
    Auth = 1,
    Ready = 2,
    ShowMinibar = 3,
    Visible = 4,
    RestoreRequest = 5,
    HideMinibar = 6,
    Hidden = 7,
    Shutdown = 8,
    Event = 9,
    Request = 10,
    Response = 11,
};

struct Message
{
    MessageType type = MessageType::Invalid;
    QString payload;

    friend bool operator==(const Message &a, const Message &b)
    {
        return a.type == b.type && a.payload == b.payload;
    }
    friend bool operator!=(const Message &a, const Message &b) { return !(a == b); }
};

enum class TakeResult : int {
    NeedMoreData = 0,
    MessageTaken = 1,
    Oversized = 2,
};

// Longest line body accepted, and longest buffer kept while no line end came.
inline constexpr int MaximumMessageSize = 0x1000000;
inline constexpr int ProtocolVersion = 1;

namespace Command {
inline constexpr QLatin1String StatusSnapshotQuery = Detail::latin1("STAT:SNAP?");
inline constexpr QLatin1String OutputState = Detail::latin1("OUTP:STAT");
inline constexpr QLatin1String CenterFrequency = Detail::latin1("SOUR:FREQ:CENT");
inline constexpr QLatin1String PowerLevel = Detail::latin1("SOUR:POW:LEV");
inline constexpr QLatin1String SweepConfig = Detail::latin1("SOUR:SWEEP:CONF");
inline constexpr QLatin1String ModConfig = Detail::latin1("SOUR:MOD:CONF");
} // namespace Command

inline constexpr QLatin1String StatusSnapshotEvent = Detail::latin1("STAT:SNAP");
inline constexpr QLatin1String StatusAccepted = Detail::latin1("accepted");

namespace ErrorCode {
inline constexpr QLatin1String NotOpen = Detail::latin1("NOT_OPEN");
inline constexpr QLatin1String InvalidArg = Detail::latin1("INVALID_ARG");
inline constexpr QLatin1String NotSupported = Detail::latin1("NOT_SUPPORTED");
inline constexpr QLatin1String InternalError = Detail::latin1("INTERNAL_ERROR");
inline constexpr QLatin1String Timeout = Detail::latin1("TIMEOUT");
inline constexpr QLatin1String TransportError = Detail::latin1("TRANSPORT_ERROR");
inline constexpr QLatin1String Conflict = Detail::latin1("CONFLICT");
} // namespace ErrorCode

// JSON member names of envelopes, snapshots and requests.
namespace Key {
// Envelopes
inline constexpr QLatin1String Version = Detail::latin1("v");
inline constexpr QLatin1String Id = Detail::latin1("id");
inline constexpr QLatin1String Cmd = Detail::latin1("cmd");
inline constexpr QLatin1String Args = Detail::latin1("args");
inline constexpr QLatin1String Ok = Detail::latin1("ok");
inline constexpr QLatin1String Status = Detail::latin1("status");
inline constexpr QLatin1String Payload = Detail::latin1("payload");
inline constexpr QLatin1String Error = Detail::latin1("error");
inline constexpr QLatin1String Code = Detail::latin1("code");
inline constexpr QLatin1String Message = Detail::latin1("message");
inline constexpr QLatin1String Seq = Detail::latin1("seq");
inline constexpr QLatin1String Event = Detail::latin1("event");
// Snapshot sections and members
inline constexpr QLatin1String Ui = Detail::latin1("ui");
inline constexpr QLatin1String Device = Detail::latin1("device");
inline constexpr QLatin1String Tx = Detail::latin1("tx");
inline constexpr QLatin1String Sweep = Detail::latin1("sweep");
inline constexpr QLatin1String Mod = Detail::latin1("mod");
inline constexpr QLatin1String Businesses = Detail::latin1("businesses");
inline constexpr QLatin1String EnabledBusinessId = Detail::latin1("enabledBusinessId");
inline constexpr QLatin1String MainVisible = Detail::latin1("mainVisible");
inline constexpr QLatin1String MinibarVisible = Detail::latin1("minibarVisible");
inline constexpr QLatin1String VibrationFeedbackEnabled = Detail::latin1("vibrationFeedbackEnabled");
inline constexpr QLatin1String Present = Detail::latin1("present");
inline constexpr QLatin1String Open = Detail::latin1("open");
// Whether the open device answers; readers that predate it take it as answering.
inline constexpr QLatin1String Responding = Detail::latin1("responding");
inline constexpr QLatin1String PhysicalInterface = Detail::latin1("interface");
inline constexpr QLatin1String Connection = Detail::latin1("connection");
inline constexpr QLatin1String Model = Detail::latin1("model");
inline constexpr QLatin1String Uid = Detail::latin1("uid");
inline constexpr QLatin1String Rf = Detail::latin1("rf");
inline constexpr QLatin1String RfText = Detail::latin1("rfText");
// What the main window's RF and MOD tiles read (a SwitchReading name); readers that predate
// them take "rf" and "mod"."enabled" as read.
inline constexpr QLatin1String RfReading = Detail::latin1("rfReading");
inline constexpr QLatin1String ModReading = Detail::latin1("modReading");
inline constexpr QLatin1String ApplyRevision = Detail::latin1("applyRevision");
inline constexpr QLatin1String ApplySucceeded = Detail::latin1("applySucceeded");
inline constexpr QLatin1String CenterHz = Detail::latin1("centerHz");
inline constexpr QLatin1String CenterText = Detail::latin1("centerText");
inline constexpr QLatin1String CenterUnit = Detail::latin1("centerUnit");
inline constexpr QLatin1String CenterStepHz = Detail::latin1("centerStepHz");
inline constexpr QLatin1String LevelDbm = Detail::latin1("levelDbm");
inline constexpr QLatin1String LevelText = Detail::latin1("levelText");
inline constexpr QLatin1String LevelUnit = Detail::latin1("levelUnit");
inline constexpr QLatin1String LevelStepDb = Detail::latin1("levelStepDb");
// The limits a keypad refuses values beyond; absent where there is none.
inline constexpr QLatin1String CenterMinHz = Detail::latin1("centerMinHz");
inline constexpr QLatin1String CenterMaxHz = Detail::latin1("centerMaxHz");
inline constexpr QLatin1String LevelMinDbm = Detail::latin1("levelMinDbm");
inline constexpr QLatin1String LevelMaxDbm = Detail::latin1("levelMaxDbm");
inline constexpr QLatin1String Name = Detail::latin1("name");
inline constexpr QLatin1String Text = Detail::latin1("text");
inline constexpr QLatin1String Revision = Detail::latin1("revision");
inline constexpr QLatin1String Profile = Detail::latin1("profile");
inline constexpr QLatin1String EditorKind = Detail::latin1("editorKind");
inline constexpr QLatin1String EditorState = Detail::latin1("editorState");
// Request arguments
inline constexpr QLatin1String Enabled = Detail::latin1("enabled");
inline constexpr QLatin1String Hz = Detail::latin1("hz");
inline constexpr QLatin1String Dbm = Detail::latin1("dbm");
inline constexpr QLatin1String BusinessId = Detail::latin1("businessId");
inline constexpr QLatin1String ExpectedRevision = Detail::latin1("expectedRevision");
inline constexpr QLatin1String Action = Detail::latin1("action");
// Sweep members
inline constexpr QLatin1String Available = Detail::latin1("available");
inline constexpr QLatin1String SelectedPlanId = Detail::latin1("selectedPlanId");
inline constexpr QLatin1String SupportedPlanIds = Detail::latin1("supportedPlanIds");
inline constexpr QLatin1String FrequencyPlan = Detail::latin1("frequencyPlan");
inline constexpr QLatin1String LevelPlan = Detail::latin1("levelPlan");
inline constexpr QLatin1String StartHz = Detail::latin1("startHz");
inline constexpr QLatin1String StopHz = Detail::latin1("stopHz");
inline constexpr QLatin1String StepHz = Detail::latin1("stepHz");
inline constexpr QLatin1String StartDbm = Detail::latin1("startDbm");
inline constexpr QLatin1String StopDbm = Detail::latin1("stopDbm");
inline constexpr QLatin1String StepDb = Detail::latin1("stepDb");
inline constexpr QLatin1String DwellSeconds = Detail::latin1("dwellSeconds");
inline constexpr QLatin1String EntryLimits = Detail::latin1("entryLimits");
inline constexpr QLatin1String Min = Detail::latin1("min");
inline constexpr QLatin1String Max = Detail::latin1("max");
// Beside min and max where a field takes several spans: [[low, high], ...], a single value
// low == high. A reader that does not know it keeps min and max.
inline constexpr QLatin1String Pieces = Detail::latin1("pieces");
// Arguments of the "set-field" editor action
inline constexpr QLatin1String FieldKey = Detail::latin1("key");
inline constexpr QLatin1String FieldValue = Detail::latin1("value");
} // namespace Key

// What a switch tile reads: what the instrument answered, not the wish. Stopped: the
// switch is on and nothing plays under it.
namespace SwitchReading {
inline constexpr QLatin1String Off = Detail::latin1("off");
inline constexpr QLatin1String On = Detail::latin1("on");
inline constexpr QLatin1String Stopped = Detail::latin1("stopped");
inline constexpr QLatin1String Pending = Detail::latin1("pending");
inline constexpr QLatin1String Unknown = Detail::latin1("unknown");
} // namespace SwitchReading

// Remote-editor action names.
namespace EditorAction {
inline constexpr QLatin1String SetField = Detail::latin1("set-field");
inline constexpr QLatin1String SetDefaultTrim = Detail::latin1("set-default-trim");
inline constexpr QLatin1String SetDiscreteMode = Detail::latin1("set-discrete-mode");
inline constexpr QLatin1String SetEnabledTones = Detail::latin1("set-enabled-tones");
inline constexpr QLatin1String SelectFile = Detail::latin1("select-file");
inline constexpr QLatin1String ClearFile = Detail::latin1("clear-file");
} // namespace EditorAction

// Option names of the helper's command line, each passed as "--" plus the name.
namespace LaunchOption {
inline constexpr QLatin1String HelperMarker = Detail::latin1("kestrava-minibar-helper");
inline constexpr QLatin1String Server = Detail::latin1("server");
inline constexpr QLatin1String Token = Detail::latin1("token");
inline constexpr QLatin1String HostPid = Detail::latin1("host-pid");
} // namespace LaunchOption

QString messageTypeToString(MessageType type);
MessageType messageTypeFromString(const QString &keyword);

// An empty result means the line cannot be sent: an invalid type, or a payload
// holding a line feed.
QByteArray encodeMessage(MessageType type, const QString &payload = QString());
Message decodeMessage(const QByteArray &line);
// Takes the first complete line off the buffer. Oversized clears the buffer.
TakeResult takeMessage(QByteArray &buffer, Message *out);

bool parseJsonObject(const QString &text, QJsonObject *out, QString *error);
QString toCompactJson(const QJsonObject &object);

// On failure the output is unchanged and the error is stored when one is passed.
bool readNumberField(const QJsonObject &object, const QString &key, double *out, QString *error);
bool readPositiveIntField(const QJsonObject &object, const QString &key, int *out, QString *error);

// x + 1, and 1 after the largest int: request ids, revisions and apply counts.
int nextCounterValue(int value);

QJsonObject makeRequest(int id, const QString &cmd, const QJsonObject &args);
QJsonObject makeResponse(int id, const QJsonObject &payload);
QJsonObject makeErrorResponse(int id, const QString &code, const QString &message);
QJsonObject makeEvent(const QString &event, int seq, const QJsonObject &payload);
QJsonObject snapshotFromEvent(const QJsonObject &event);

QString helperApplicationName();
QString helperExecutableName();

struct HelperLaunchOptions
{
    bool helperMarker = false;
    QString serverName;
    QString token;
    qint64 hostPid = 0;

    bool isValid() const;
};

// The arguments Core starts the helper with, program name excluded.
QStringList helperLaunchArguments(const QString &serverName, const QString &token, qint64 hostPid);
// Index 0 is the program and is skipped.
HelperLaunchOptions parseHelperLaunchOptions(const QStringList &arguments);

} // namespace MinibarHelperProtocol
