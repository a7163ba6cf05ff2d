/*
 * Turns typed messages into lines of text and back, and builds and reads the JSON objects they
 * carry. On the wire a message is a keyword, then a space and the payload if there is one, then a
 * line feed. encodeMessage writes that line; on the other side takeMessage cuts it from the
 * caller's receive buffer and passes it to decodeMessage. A JSON payload then goes through
 * parseJsonObject and the field readers. The last functions write and read the helper's command
 * line with the same option names, so the two must change together.
 */
#include "minibarprotocol.h"

#include "protocol_p.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <iterator>

namespace MinibarHelperProtocol {

namespace {

// Indexed by MessageType.
constexpr QLatin1String keywords[] = {
    QLatin1String(),
    Detail::latin1("AUTH"),
    Detail::latin1("READY"),
    Detail::latin1("SHOW_MINIBAR"),
    Detail::latin1("VISIBLE"),
    Detail::latin1("RESTORE_REQUEST"),
    Detail::latin1("HIDE_MINIBAR"),
    Detail::latin1("HIDDEN"),
    Detail::latin1("SHUTDOWN"),
    Detail::latin1("EVT"),
    Detail::latin1("REQ"),
    Detail::latin1("RSP"),
};
// Follows the table's length, so a new MessageType needs its keyword at the matching index and
// nothing else here.
constexpr int keywordCount = int(std::size(keywords));

QString optionText(QLatin1String name)
{
    return QLatin1String("--") + name;
}

} // namespace

QString messageTypeToString(MessageType type)
{
    // Invalid and numbers outside the table give an empty string, which encodeMessage takes as a
    // message that cannot be sent.
    const int index = int(type);
    return index > 0 && index < keywordCount ? QString(keywords[index]) : QString();
}

MessageType messageTypeFromString(const QString &keyword)
{
    // Starts at 1 because entry 0 is the empty placeholder for Invalid. The comparison is
    // case-sensitive, so "auth" is Invalid.
    for (int index = 1; index < keywordCount; ++index) {
        if (keyword == keywords[index])
            return MessageType(index);
    }
    return MessageType::Invalid;
}

QByteArray encodeMessage(MessageType type, const QString &payload)
{
    QString text = messageTypeToString(type);
    // A line feed would end the line early and smuggle in a message of its own.
    if (text.isEmpty() || payload.contains(QLatin1Char('\n')))
        return QByteArray();
    // Auth with payload "abc" becomes "AUTH abc" and a line feed; without a payload the space is
    // left out too.
    if (!payload.isEmpty())
        text += QLatin1Char(' ') + payload;
    text += QLatin1Char('\n');
    return text.toUtf8();
}

Message decodeMessage(const QByteArray &line)
{
    // Trimming also drops a carriage return before the line feed, but white space at either end of
    // a payload does not survive the trip.
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty())
        return {};
    const int space = text.indexOf(QLatin1Char(' '));
    if (space < 0)
        return {messageTypeFromString(text), QString()};
    // Only the first space separates, so a payload may contain further spaces. An unknown keyword
    // gives Invalid but keeps its payload.
    return {messageTypeFromString(text.left(space).trimmed()), text.mid(space + 1).trimmed()};
}

// Takes at most one message per call, so a caller drains a buffer holding several lines by calling
// until NeedMoreData comes back. An empty line still counts as taken and yields an Invalid
// message.
TakeResult takeMessage(QByteArray &buffer, Message *out)
{
    if (!out)
        return TakeResult::NeedMoreData;
    const int lineEnd = buffer.indexOf('\n');
    // With no line end yet, the whole buffer is measured; otherwise only the first line. A line of
    // exactly 16777216 bytes still passes. Clearing also drops any lines queued behind the
    // oversized one.
    if (lineEnd < 0 ? buffer.size() > MaximumMessageSize : lineEnd > MaximumMessageSize) {
        buffer.clear();
        return TakeResult::Oversized;
    }
    if (lineEnd < 0)
        return TakeResult::NeedMoreData;
    *out = decodeMessage(QByteArray::fromRawData(buffer.constData(), lineEnd));
    // Must come after decoding, which reads the buffer's bytes in place without a copy. The extra
    // 1 removes the line feed.
    buffer.remove(0, lineEnd + 1);
    return TakeResult::MessageTaken;
}

bool parseJsonObject(const QString &text, QJsonObject *out, QString *error)
{
    if (!out)
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    QString failure;
    if (parseError.error != QJsonParseError::NoError)
        failure = parseError.errorString();
    else if (!document.isObject())
        failure = Detail::tr("Expected a JSON object.");
    // Unlike the field readers, a failed parse empties the output, so no object from an earlier
    // call is mistaken for this one.
    if (!failure.isEmpty()) {
        *out = QJsonObject();
        if (error)
            *error = failure;
        return false;
    }
    *out = document.object();
    return true;
}

QString toCompactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Numbers sent as strings, such as "5", are refused, and so is a missing field. A null out also
// returns false, but without an error text.
bool readNumberField(const QJsonObject &object, const QString &key, double *out, QString *error)
{
    const QJsonValue value = object.value(key);
    QString failure;
    if (!value.isDouble())
        failure = Detail::tr("Expected numeric field '%1'.").arg(key);
    else if (!std::isfinite(value.toDouble()))
        failure = Detail::tr("Field '%1' must be finite.").arg(key);
    else if (out)
        *out = value.toDouble();
    if (!failure.isEmpty() && error)
        *error = failure;
    return failure.isEmpty() && out;
}

bool readPositiveIntField(const QJsonObject &object, const QString &key, int *out, QString *error)
{
    // Two tests give two messages: a field that is no number at all, and a number that is not a
    // positive int, such as 0 or -3.
    const QJsonValue value = object.value(key);
    const std::optional<int> number = Detail::wholeInt(value);
    QString failure;
    if (!value.isDouble())
        failure = Detail::tr("Expected numeric field '%1'.").arg(key);
    else if (!number || *number <= 0)
        failure = Detail::tr("Field '%1' must be a positive integer.").arg(key);
    else if (out)
        *out = *number;
    if (!failure.isEmpty() && error)
        *error = failure;
    return failure.isEmpty() && out;
}

int nextCounterValue(int value)
{
    // Wrapping avoids signed overflow: 2147483647 is followed by 1. It skips 0, which
    // readPositiveIntField would refuse as an id.
    return value == std::numeric_limits<int>::max() ? 1 : value + 1;
}

QJsonObject makeRequest(int id, const QString &cmd, const QJsonObject &args)
{
    return {{Key::Version, ProtocolVersion}, {Key::Id, id}, {Key::Cmd, cmd}, {Key::Args, args}};
}

QJsonObject makeResponse(int id, const QJsonObject &payload)
{
    QJsonObject response{{Key::Version, ProtocolVersion}, {Key::Id, id}, {Key::Ok, true},
                         {Key::Status, StatusAccepted}};
    // An empty payload is left out, so a reader sees no payload member rather than an empty
    // object.
    if (!payload.isEmpty())
        response.insert(Key::Payload, payload);
    return response;
}

QJsonObject makeErrorResponse(int id, const QString &code, const QString &message)
{
    return {{Key::Version, ProtocolVersion},
            {Key::Id, id},
            {Key::Ok, false},
            {Key::Error, QJsonObject{{Key::Code, code}, {Key::Message, message}}}};
}

QJsonObject makeEvent(const QString &event, int seq, const QJsonObject &payload)
{
    return {{Key::Version, ProtocolVersion}, {Key::Seq, seq}, {Key::Event, event}, {Key::Payload, payload}};
}

QJsonObject snapshotFromEvent(const QJsonObject &event)
{
    // Any other event gives an empty object, the same result as a snapshot event without a payload
    // object.
    if (event.value(Key::Event).toString() != StatusSnapshotEvent)
        return QJsonObject();
    return event.value(Key::Payload).toObject();
}

QString helperApplicationName()
{
    return QStringLiteral("KestravaMiniBar");
}

QString helperExecutableName()
{
    return helperApplicationName() + QLatin1String(".exe");
}

bool HelperLaunchOptions::isValid() const
{
    // Every option is required. The process id must be positive, which also catches text that is
    // no number, since that parses as 0.
    return helperMarker && !serverName.isEmpty() && !token.isEmpty() && hostPid > 0;
}

QStringList helperLaunchArguments(const QString &serverName, const QString &token, qint64 hostPid)
{
    // Each value is an argument of its own after its option, the form that
    // parseHelperLaunchOptions expects.
    return {optionText(LaunchOption::HelperMarker),
            optionText(LaunchOption::Server), serverName,
            optionText(LaunchOption::Token), token,
            optionText(LaunchOption::HostPid), QString::number(hostPid)};
}

HelperLaunchOptions parseHelperLaunchOptions(const QStringList &arguments)
{
    HelperLaunchOptions options;
    for (int index = 1; index < arguments.size(); ++index) {
        const QString argument = arguments.at(index).trimmed();
        // The marker takes no value, so it is handled before the check for a following argument
        // and also works in last place.
        if (argument == optionText(LaunchOption::HelperMarker)) {
            options.helperMarker = true;
            continue;
        }
        // An option in last place has no value, so it is ignored and its field keeps the default.
        if (index + 1 >= arguments.size())
            break;
        const QString &value = arguments.at(index + 1);
        if (argument == optionText(LaunchOption::Server))
            options.serverName = value.trimmed();
        else if (argument == optionText(LaunchOption::Token))
            options.token = value.trimmed();
        else if (argument == optionText(LaunchOption::HostPid))
            options.hostPid = value.toLongLong();
        else
            continue;
        // Skips the value just used, so that one looking like an option is not read as one. An
        // unknown argument skips only itself: in "--other --server x" the server name is still
        // found.
        ++index;
    }
    return options;
}

} // namespace MinibarHelperProtocol
