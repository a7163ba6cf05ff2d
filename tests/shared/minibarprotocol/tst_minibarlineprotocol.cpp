/*
 * Pins the text protocol between a minibar helper process and its host: line framing, the JSON
 * envelopes carried in the lines, counters and launch arguments. Most tests are table-driven: a
 * slot ending in _data fills rows, and the slot with the same name without that ending runs once
 * for each row, fetching the columns by name. Keywords, wire bytes and error texts are compared
 * with literals, so a change of wording or framing fails here even if both directions still agree.
 * The slots share no state, since each builds its own buffers and objects.
 */
#include <minibarprotocol/minibarprotocol.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QTest>

#include <cmath>
#include <limits>

using namespace MinibarHelperProtocol;

// addColumn and QFETCH find a column's type through Qt's meta-type system. These declarations make
// the two enums known to it and must stand before their first use as a column type.
Q_DECLARE_METATYPE(MessageType)
Q_DECLARE_METATYPE(TakeResult)

class tst_MinibarLineProtocol : public QObject
{
    Q_OBJECT
private slots:
    void keywordsRoundTrip();
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void takeSplitsLinesAndKeepsTheRest();
    void takeWithoutOutputLeavesBuffer();
    void sizeLimit_data();
    void sizeLimit();
    void parseJsonObject_data();
    void parseJsonObject();
    void compactJsonRoundTrips();
    void readNumberField_data();
    void readNumberField();
    void readPositiveIntField_data();
    void readPositiveIntField();
    void countersWrapToOne();
    void envelopes();
    void snapshotFromEvent_data();
    void snapshotFromEvent();
    void launchOptions_data();
    void launchOptions();
    void launchArgumentsRoundTrip();
};

// Walks the raw enum numbers instead of naming each type, so it relies on the valid types being
// numbered 1 to 11 without gaps. A twelfth type would need a higher bound here, and the checks
// that use 12 as an out-of-range value, here and in encode_data, would need another number.
void tst_MinibarLineProtocol::keywordsRoundTrip()
{
    for (int value = 1; value <= 11; ++value) {
        const QString keyword = messageTypeToString(MessageType(value));
        QVERIFY(!keyword.isEmpty());
        QCOMPARE(messageTypeFromString(keyword), MessageType(value));
    }
    QVERIFY(messageTypeToString(MessageType::Invalid).isEmpty());
    QVERIFY(messageTypeToString(MessageType(12)).isEmpty());
    // The loop would pass with any consistent spelling, so two keywords are also fixed as
    // literals, one in each direction.
    QCOMPARE(messageTypeToString(MessageType::ShowMinibar), QStringLiteral("SHOW_MINIBAR"));
    QCOMPARE(messageTypeFromString(QStringLiteral("EVT")), MessageType::Event);
}

// An empty expected line stands for a refused message. An accepted one ends with exactly one line
// feed.
void tst_MinibarLineProtocol::encode_data()
{
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QByteArray>("line");
    // Without a payload the separating blank is dropped too, so the line is just the keyword and
    // the line feed.
    QTest::newRow("no payload, no blank") << MessageType::Ready << QString() << QByteArray("READY\n");
    QTest::newRow("payload after one blank") << MessageType::ShowMinibar << "100,20" << QByteArray("SHOW_MINIBAR 100,20\n");
    // One character becomes two bytes here: U+00E9 is C3 A9 in UTF-8.
    QTest::newRow("utf-8") << MessageType::Auth << QStringLiteral("t\u00e9") << QByteArray("AUTH t\xc3\xa9\n");
    QTest::newRow("invalid type") << MessageType::Invalid << "x" << QByteArray();
    QTest::newRow("out of range") << MessageType(12) << QString() << QByteArray();
    // A line feed ends a message, so this payload would reach the reader as two messages, "AUTH
    // tok" and "READY". Encoding refuses it and yields nothing.
    QTest::newRow("line feed in payload") << MessageType::Auth << "tok\nREADY" << QByteArray();
}

void tst_MinibarLineProtocol::encode()
{
    QFETCH(MessageType, type);
    QFETCH(QString, payload);
    QFETCH(QByteArray, line);
    QCOMPARE(encodeMessage(type, payload), line);
}

// The lines come without their line feed, because decodeMessage works on a single line that has
// already been cut out of the buffer.
void tst_MinibarLineProtocol::decode_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<MessageType>("type");
    QTest::addColumn<QString>("payload");
    QTest::newRow("bare keyword") << QByteArray("READY") << MessageType::Ready << QString();
    // The trailing carriage return goes away with the blanks, so a peer that ends its lines with
    // CR LF is understood as well.
    QTest::newRow("blank and CR") << QByteArray("READY \r") << MessageType::Ready << QString();
    QTest::newRow("padded keyword and payload") << QByteArray("  RSP   {}  ") << MessageType::Response << "{}";
    QTest::newRow("only the first blank splits") << QByteArray("AUTH one two") << MessageType::Auth << "one two";
    QTest::newRow("lower case") << QByteArray("ready") << MessageType::Invalid << QString();
    QTest::newRow("blanks only") << QByteArray("   ") << MessageType::Invalid << QString();
    QTest::newRow("empty") << QByteArray() << MessageType::Invalid << QString();
    // An unknown keyword makes the type Invalid, but the text after the blank is still handed
    // over.
    QTest::newRow("unknown keeps payload") << QByteArray("HELLO there") << MessageType::Invalid << "there";
    // Only a blank separates, so the whole of "AUTH\ttoken" counts as the keyword. It matches no
    // type and leaves no payload.
    QTest::newRow("tab is no separator") << QByteArray("AUTH\ttoken") << MessageType::Invalid << QString();
    // The byte FF cannot occur in UTF-8. It turns into the replacement character U+FFFD, and the
    // message keeps its type.
    QTest::newRow("broken utf-8") << QByteArray("AUTH \xff") << MessageType::Auth << QStringLiteral("\ufffd");
}

void tst_MinibarLineProtocol::decode()
{
    QFETCH(QByteArray, line);
    QFETCH(MessageType, type);
    QFETCH(QString, payload);
    const Message message = decodeMessage(line);
    QCOMPARE(message.type, type);
    QCOMPARE(message.payload, payload);
}

// Plays a reader's loop: takeMessage cuts one line off the front of the buffer per call until it
// answers NeedMoreData, then new bytes are appended to whatever is left.
void tst_MinibarLineProtocol::takeSplitsLinesAndKeepsTheRest()
{
    QByteArray buffer("READY\r\nSHOW_MINIBAR 1,2\nVIS");
    Message message;
    QCOMPARE(takeMessage(buffer, &message), TakeResult::MessageTaken);
    QCOMPARE(message, (Message{MessageType::Ready, QString()}));
    QCOMPARE(takeMessage(buffer, &message), TakeResult::MessageTaken);
    QCOMPARE(message, (Message{MessageType::ShowMinibar, QStringLiteral("1,2")}));
    // "VIS" has no line feed yet, so it must stay in the buffer untouched for the next bytes to
    // complete it.
    QCOMPARE(takeMessage(buffer, &message), TakeResult::NeedMoreData);
    QCOMPARE(buffer, QByteArray("VIS"));

    // These bytes finish "VISIBLE", add an empty line and start a request that again lacks its
    // line feed.
    buffer += "IBLE\n\nREQ {}";
    QCOMPARE(takeMessage(buffer, &message), TakeResult::MessageTaken);
    QCOMPARE(message.type, MessageType::Visible);
    // An empty line is a message of its own, and an invalid one.
    QCOMPARE(takeMessage(buffer, &message), TakeResult::MessageTaken);
    // The same Message is reused throughout, so this also shows that the earlier Visible is
    // overwritten with default values.
    QCOMPARE(message, Message());
    QCOMPARE(takeMessage(buffer, &message), TakeResult::NeedMoreData);
    QCOMPARE(buffer, QByteArray("REQ {}"));
}

// With nowhere to put the message, a complete line must not be consumed, or it would be lost.
void tst_MinibarLineProtocol::takeWithoutOutputLeavesBuffer()
{
    QByteArray buffer("READY\n");
    QCOMPARE(takeMessage(buffer, nullptr), TakeResult::NeedMoreData);
    QCOMPARE(buffer, QByteArray("READY\n"));
}

// bodySize counts the bytes before the line feed, keyword included. The limit applies to that body
// alone, so a line of exactly MaximumMessageSize bytes still passes although its line feed makes
// it one byte longer.
void tst_MinibarLineProtocol::sizeLimit_data()
{
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("lineEnd");
    QTest::addColumn<TakeResult>("result");
    QTest::newRow("full buffer waits") << MaximumMessageSize << false << TakeResult::NeedMoreData;
    QTest::newRow("one byte more") << MaximumMessageSize + 1 << false << TakeResult::Oversized;
    QTest::newRow("longest line") << MaximumMessageSize << true << TakeResult::MessageTaken;
    QTest::newRow("line one byte too long") << MaximumMessageSize + 1 << true << TakeResult::Oversized;
}

void tst_MinibarLineProtocol::sizeLimit()
{
    QFETCH(int, bodySize);
    QFETCH(bool, lineEnd);
    QFETCH(TakeResult, result);
    const QByteArray prefix("AUTH ");
    // The prefix is part of the body: five bytes of "AUTH " and bodySize - 5 times 'x' give
    // exactly bodySize bytes.
    QByteArray buffer = prefix + QByteArray(bodySize - prefix.size(), 'x');
    // The extra "READY" takes the whole buffer past the limit even in the row that must succeed,
    // which shows that the first line is measured and not the buffer.
    if (lineEnd)
        buffer += "\nREADY";
    const QByteArray before = buffer;

    Message message;
    QCOMPARE(takeMessage(buffer, &message), result);
    switch (result) {
    case TakeResult::NeedMoreData:
        QCOMPARE(buffer, before);
        break;
    // An oversized message empties the whole buffer. In the row with a line end, the "READY"
    // behind the long line is discarded with it.
    case TakeResult::Oversized:
        QVERIFY(buffer.isEmpty());
        break;
    case TakeResult::MessageTaken:
        QCOMPARE(message.type, MessageType::Auth);
        QCOMPARE(message.payload.size(), bodySize - prefix.size());
        QCOMPARE(buffer, QByteArray("READY"));
        break;
    }
}

// For a failing row, an empty error means that some text is expected but its wording is left to
// Qt's JSON parser.
void tst_MinibarLineProtocol::parseJsonObject_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::newRow("object") << R"({"a":1})" << true << QString();
    QTest::newRow("array") << "[1,2]" << false << "Expected a JSON object.";
    QTest::newRow("malformed") << R"({"a":)" << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
}

void tst_MinibarLineProtocol::parseJsonObject()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    // The stale member shows whether a failed parse clears the output object and whether a
    // successful one replaces it.
    QJsonObject object{{"stale", true}};
    QString message;
    // The qualified name is needed because inside the class the plain name finds the test slot
    // itself.
    QCOMPARE(MinibarHelperProtocol::parseJsonObject(text, &object, &message), ok);
    if (ok) {
        QCOMPARE(object, (QJsonObject{{"a", 1}}));
        return;
    }
    QVERIFY(object.isEmpty());
    if (error.isEmpty())
        QVERIFY(!message.isEmpty()); // the parser's own text
    else
        QCOMPARE(message, error);
    QVERIFY(!MinibarHelperProtocol::parseJsonObject(text, nullptr, &message));
}

// A payload must fit into one line, so the line feed inside the sample string has to leave as an
// escape sequence and come back as a real line feed.
void tst_MinibarLineProtocol::compactJsonRoundTrips()
{
    const QJsonObject object{{"text", "a b\nc"}, {"list", QJsonArray{1, 2.5, "x"}}, {"nested", QJsonObject{{"ok", true}}}};
    const QString compact = toCompactJson(object);
    QVERIFY(!compact.contains(QLatin1Char('\n')));
    QVERIFY(!compact.contains(QLatin1String(": ")));
    QJsonObject parsed;
    QVERIFY(MinibarHelperProtocol::parseJsonObject(compact, &parsed, nullptr));
    QCOMPARE(parsed, object);
}

void tst_MinibarLineProtocol::readNumberField_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("number") << QJsonValue(-2.5) << QString();
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "Expected numeric field 'f'.";
    QTest::newRow("text") << QJsonValue("1") << "Expected numeric field 'f'.";
    QTest::newRow("bool") << QJsonValue(true) << "Expected numeric field 'f'.";
    // JSON text cannot express infinity, but a QJsonValue built in memory can hold it, so the
    // reader has to check for it.
    QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity()) << "Field 'f' must be finite.";
}

void tst_MinibarLineProtocol::readNumberField()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    QJsonObject object;
    if (!value.isUndefined())
        object.insert("f", value);
    // The reader must leave the output alone on failure, and 42 would give away a stray write. No
    // row has it as its value.
    double out = 42.0;
    QString message;
    QCOMPARE(MinibarHelperProtocol::readNumberField(object, "f", &out, &message), error.isEmpty());
    QCOMPARE(message, error);
    QCOMPARE(out, error.isEmpty() ? value.toDouble() : 42.0);
}

// Text, null and other non-numbers get the general numeric message. The second message is for
// numbers that are not whole or lie outside 1 to 2147483647.
void tst_MinibarLineProtocol::readPositiveIntField_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("error");
    const QString notPositive = "Field 'n' must be a positive integer.";
    QTest::newRow("seven") << QJsonValue(7) << QString();
    QTest::newRow("largest int") << QJsonValue(2147483647.0) << QString();
    QTest::newRow("zero") << QJsonValue(0) << notPositive;
    QTest::newRow("negative") << QJsonValue(-3) << notPositive;
    QTest::newRow("fraction") << QJsonValue(2.5) << notPositive;
    QTest::newRow("beyond int") << QJsonValue(2147483648.0) << notPositive;
    QTest::newRow("huge") << QJsonValue(1e300) << notPositive;
    QTest::newRow("text seven") << QJsonValue("7") << "Expected numeric field 'n'.";
    // A default QJsonValue is null, so the field exists but is not a number. It gets the same
    // message as text.
    QTest::newRow("null") << QJsonValue() << "Expected numeric field 'n'.";
}

void tst_MinibarLineProtocol::readPositiveIntField()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    const QJsonObject object{{"n", value}};
    int out = -1;
    QString message;
    QCOMPARE(MinibarHelperProtocol::readPositiveIntField(object, "n", &out, &message), error.isEmpty());
    QCOMPARE(message, error);
    // The conversion to int runs for accepted rows only. 1e300 does not fit an int, and casting it
    // would be undefined behaviour.
    QCOMPARE(out, error.isEmpty() ? int(value.toDouble()) : -1);
    // Without an error string the reader still refuses quietly.
    QCOMPARE(MinibarHelperProtocol::readPositiveIntField(object, "n", &out, nullptr), error.isEmpty());
}

// Counter values start at 1 and return to 1 after the largest int, so the result stays positive
// and the addition never overflows.
void tst_MinibarLineProtocol::countersWrapToOne()
{
    QCOMPARE(nextCounterValue(0), 1);
    QCOMPARE(nextCounterValue(41), 42);
    QCOMPARE(nextCounterValue(std::numeric_limits<int>::max()), 1);
}

// Whole objects are compared, so an additional member fails as surely as a missing one.
void tst_MinibarLineProtocol::envelopes()
{
    const QJsonObject args{{"enabled", true}};
    QCOMPARE(makeRequest(3, "OUTP:STAT", args),
             (QJsonObject{{"v", 1}, {"id", 3}, {"cmd", "OUTP:STAT"}, {"args", args}}));
    // An empty payload is left out of the response altogether, while the next check shows that a
    // filled one is included.
    QCOMPARE(makeResponse(4, QJsonObject()),
             (QJsonObject{{"v", 1}, {"id", 4}, {"ok", true}, {"status", "accepted"}}));
    QCOMPARE(makeResponse(4, args).value("payload").toObject(), args);
    QCOMPARE(makeErrorResponse(5, "CONFLICT", "stale"),
             (QJsonObject{{"v", 1}, {"id", 5}, {"ok", false},
                          {"error", QJsonObject{{"code", "CONFLICT"}, {"message", "stale"}}}}));
    QCOMPARE(makeEvent("STAT:SNAP", 9, args),
             (QJsonObject{{"v", 1}, {"seq", 9}, {"event", "STAT:SNAP"}, {"payload", args}}));
}

// An empty object is the answer for an event that carries no usable snapshot.
void tst_MinibarLineProtocol::snapshotFromEvent_data()
{
    QTest::addColumn<QJsonObject>("event");
    QTest::addColumn<QJsonObject>("snapshot");
    const QJsonObject snapshot{{"seq", 2}};
    QTest::newRow("snapshot event") << makeEvent("STAT:SNAP", 2, snapshot) << snapshot;
    QTest::newRow("other event") << makeEvent("STAT:OTHER", 2, snapshot) << QJsonObject();
    // Written by hand because the payload here is an array, whereas the other rows pass an object
    // to makeEvent.
    QTest::newRow("payload not an object")
            << QJsonObject{{"event", "STAT:SNAP"}, {"payload", QJsonArray{1}}} << QJsonObject();
}

void tst_MinibarLineProtocol::snapshotFromEvent()
{
    QFETCH(QJsonObject, event);
    QFETCH(QJsonObject, snapshot);
    QCOMPARE(MinibarHelperProtocol::snapshotFromEvent(event), snapshot);
}

// The parser reports what it could read even from a bad command line, so the rows that fail still
// expect the remaining values. Validity needs the marker, a server, a token and a positive pid
// together.
void tst_MinibarLineProtocol::launchOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<bool>("valid");
    const QString program = "KestravaMiniBar.exe";
    QTest::newRow("complete")
            << QStringList{program, "--kestrava-minibar-helper", "--server", "srv", "--token", "tok", "--host-pid", "42"}
            << true << "srv" << "tok" << qint64(42) << true;
    QTest::newRow("trimmed, any order, extras ignored")
            << QStringList{program, " --token ", " tok ", "--verbose", "--host-pid", "7", "--server", " srv ", " --kestrava-minibar-helper"}
            << true << "srv" << "tok" << qint64(7) << true;
    // The option has no value after it. The token stays empty, and the options before it are still
    // read.
    QTest::newRow("token option last")
            << QStringList{program, "--kestrava-minibar-helper", "--server", "srv", "--host-pid", "42", "--token"}
            << true << "srv" << QString() << qint64(42) << false;
    QTest::newRow("pid not a number")
            << QStringList{program, "--kestrava-minibar-helper", "--server", "srv", "--token", "tok", "--host-pid", "4x"}
            << true << "srv" << "tok" << qint64(0) << false;
    // The number itself is readable, so -5 is stored. It is isValid that turns it down, unlike
    // "4x", which leaves 0.
    QTest::newRow("negative pid")
            << QStringList{program, "--kestrava-minibar-helper", "--server", "srv", "--token", "tok", "--host-pid", "-5"}
            << true << "srv" << "tok" << qint64(-5) << false;
    QTest::newRow("no marker")
            << QStringList{program, "--server", "srv", "--token", "tok", "--host-pid", "42"}
            << false << "srv" << "tok" << qint64(42) << false;
    QTest::newRow("blank token")
            << QStringList{program, "--kestrava-minibar-helper", "--server", "srv", "--token", "  ", "--host-pid", "42"}
            << true << "srv" << QString() << qint64(42) << false;
    // The first argument is taken as the program name and skipped, so a marker in that place does
    // not count.
    QTest::newRow("program only is skipped") << QStringList{"--kestrava-minibar-helper"}
                                             << false << QString() << QString() << qint64(0) << false;
}

void tst_MinibarLineProtocol::launchOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, marker);
    QFETCH(QString, server);
    QFETCH(QString, token);
    QFETCH(qint64, pid);
    QFETCH(bool, valid);
    const HelperLaunchOptions options = parseHelperLaunchOptions(arguments);
    QCOMPARE(options.helperMarker, marker);
    QCOMPARE(options.serverName, server);
    QCOMPARE(options.token, token);
    QCOMPARE(options.hostPid, pid);
    QCOMPARE(options.isValid(), valid);
}

void tst_MinibarLineProtocol::launchArgumentsRoundTrip()
{
    const QStringList arguments = helperLaunchArguments("kestrava-minibar-helper-12-abc", "tok", 12);
    // Seven are the marker plus three pairs of option and value.
    QCOMPARE(arguments.size(), 7);
    QCOMPARE(arguments.first(), QStringLiteral("--kestrava-minibar-helper"));
    // helperLaunchArguments leaves out the program, but the parser skips its first entry. Without
    // the executable name in front, the marker would be lost.
    const HelperLaunchOptions options = parseHelperLaunchOptions(QStringList{helperExecutableName()} + arguments);
    QVERIFY(options.isValid());
    QCOMPARE(options.serverName, QStringLiteral("kestrava-minibar-helper-12-abc"));
    QCOMPARE(options.token, QStringLiteral("tok"));
    QCOMPARE(options.hostPid, qint64(12));
    QCOMPARE(helperExecutableName(), QStringLiteral("KestravaMiniBar.exe"));
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(tst_MinibarLineProtocol)
#include "tst_minibarlineprotocol.moc"
