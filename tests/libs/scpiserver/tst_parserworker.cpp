/*
 * Checks ParserWorker from the outside: messages go in through enqueue(), handlers run on the
 * worker thread, and replies come back through callbacks that a mutex-guarded collector stores.
 * Most checks send one message, compare the exact reply bytes, then read the error queue empty
 * through *ERR?. One worker with a set of parameter-parsing commands serves the table-driven and
 * list tests. Tests that need other commands, a late registration or a queue limit build a worker
 * of their own. In both cases commands are registered before initialize().
 */
#include <scpiserver/parserworker.h>

#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace scpi;

namespace {

// Collects replies from the worker thread.
class Replies
{
public:
    // The returned callback captures this object, so the collector has to outlive any reply still
    // to be delivered to it.
    ParserWorker::ReplyCallback callback()
    {
        return [this](bool block, const QVariant &output) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_replies.append(output.toByteArray());
            // Both lists grow under one lock, so entry i of the flags belongs to entry i of the
            // replies.
            m_blockFlags.append(block);
            m_changed.notify_all();
        };
    }

    // Returns true once at least count replies have arrived in total, including those that came
    // before the call, and false after five seconds. The predicate also covers spurious wakeups.
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_replies.size() >= count; });
    }

    // Returns a copy made under the lock, so the caller can read it while the worker goes on
    // appending.
    QList<QByteArray> replies()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_replies;
    }

    QList<bool> blockFlags()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blockFlags;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QByteArray> m_replies;
    QList<bool> m_blockFlags;
};

// Turns the asynchronous worker into a blocking call for a single message. A timeout gives the
// text "<no reply>", which stays distinct from the empty array of a message that was handled but
// had nothing to send.
QByteArray ask(ParserWorker &worker, const std::string &message)
{
    Replies replies;
    worker.enqueue(message, replies.callback());
    if (!replies.waitFor(1))
        return "<no reply>";
    return replies.replies().constFirst();
}

// Reads every queued error code through the built-in query.
QList<int> drainErrors(ParserWorker &worker)
{
    QList<int> codes;
    // The error queue holds ten entries, as builtInQueries shows, so the eleventh read is the one
    // that finds code 0. The bound also ends the loop if errors keep coming.
    for (int guard = 0; guard < 11; ++guard) {
        const QByteArray reply = ask(worker, "*ERR?");
        // Skips the opening quote and stops before the comma: in "-113, Undefined header" with its
        // quotes the comma is at index 5, so four characters are taken and give -113.
        const int code = reply.mid(1, reply.indexOf(',') - 1).toInt();
        if (code == 0)
            break;
        codes.append(code);
    }
    return codes;
}

// Carries a parser result over to a handler result. An empty optional stays empty, so a failed
// parse sends no value.
template<typename T>
std::optional<QVariant> wrap(const std::optional<T> &value)
{
    if (!value)
        return std::nullopt;
    return QVariant::fromValue(*value);
}

QString joinList(const std::vector<double> &values)
{
    QStringList parts;
    // Fifteen significant digits hide binary rounding noise and keep 1 GHz as 1000000000, while
    // small values switch to exponent form, such as 2e-06.
    for (const double value : values)
        parts.append(QString::number(value, 'g', 15));
    return parts.join(QLatin1Char(' '));
}

// Derives from UserContext so that the CONText? handler can get back to the concrete type with
// dynamic_cast.
struct HostContext : UserContext {
    int value = 0;
};

// The handlers go in the third argument, which returns an optional QVariant; the second, left
// empty here, takes a handler returning bool, as in setOnlyCommand. Lower-case letters in a
// pattern may be left out of a message, so DOUB? reaches DOUBle?.
void registerParameterCommands(ParserWorker &worker)
{
    worker.registerCommand("INT32?", {}, [](const void *ctx) { return wrap(context::parseInt32(ctx)); });
    worker.registerCommand("UINT32?", {}, [](const void *ctx) { return wrap(context::parseUint32(ctx)); });
    worker.registerCommand("INT64?", {}, [](const void *ctx) -> std::optional<QVariant> {
        const auto value = context::parseInt64(ctx);
        if (!value)
            return std::nullopt;
        // Sent as a string, so the reply carries quotes, unlike that of INT32?.
        return QVariant(QString::number(*value));
    });
    worker.registerCommand("UINT64?", {}, [](const void *ctx) {
        // Fixes the type stored in the QVariant at qulonglong, whichever 64-bit type the parser
        // returns.
        return wrap(std::optional<qulonglong>(context::parseUint64(ctx)));
    });
    worker.registerCommand("BOOL?", {}, [](const void *ctx) { return wrap(context::parseBool(ctx)); });
    worker.registerCommand("DOUBle?", {}, [](const void *ctx) { return wrap(context::parseDouble(ctx)); });
    worker.registerCommand("FLOAT?", {}, [](const void *ctx) { return wrap(context::parseFloat(ctx)); });
    worker.registerCommand("UNITs?", {}, [](const void *ctx) { return wrap(context::parseUnits(ctx)); });
    worker.registerCommand("STRing?", {}, [](const void *ctx) -> std::optional<QVariant> {
        const auto value = context::parseString(ctx);
        if (!value)
            return std::nullopt;
        return QVariant(QString::fromStdString(*value));
    });
    worker.registerCommand("CHOice?", {}, [](const void *ctx) -> std::optional<QVariant> {
        // With false as the last argument a missing parameter is no error, so CHO? alone answers
        // "none" and leaves the queue empty. An unknown word also answers "none" but queues -224.
        const auto choice = context::parseChoiceEx(ctx, {"INTernal", "EXTernal", "BOTH"}, false);
        if (!choice)
            return QVariant(QStringLiteral("none"));
        return QVariant(QStringLiteral("%1 %2").arg(choice->first).arg(QString::fromStdString(choice->second)));
    });
    worker.registerCommand("LIST#?", {}, [](const void *ctx) -> std::optional<QVariant> {
        // The number in the header selects the unit for bare values: LIST3? 5 gives 5e-06, while
        // LIST2? 3 gives 3. The 0 is the default for a header without a number.
        const auto unit = context::ListNumberUnit(*context::commandNumber(ctx, 0));
        const auto values = context::parseListNumbers(ctx, unit);
        if (!values)
            return std::nullopt;
        return QVariant(joinList(*values));
    });
    worker.registerCommand("SLOT#:CHANnel#?", {}, [](const void *ctx) {
        // Yields the first number in the header, so SLOT3:CHAN4? gives 3, and 7 when there is
        // none.
        return wrap(context::commandNumber(ctx, 7));
    });
    worker.registerCommand("REPort", {}, [](const void *ctx) -> std::optional<QVariant> {
        context::reportError(ctx, -222, "out of range");
        return std::nullopt;
    });
    worker.registerCommand("CLEar", {}, [](const void *ctx) {
        context::clearError(ctx);
        // An optional that holds an invalid QVariant means the command succeeded with nothing to
        // send.
        return std::optional<QVariant>(QVariant());
    });
    worker.registerCommand("CONText?", {}, [](const void *ctx) -> std::optional<QVariant> {
        auto *host = dynamic_cast<HostContext *>(context::getUserContext(ctx));
        if (!host)
            return std::nullopt;
        return QVariant(host->value);
    });
}

} // namespace

// The tests on m_worker share its error queue, so one that provokes errors has to drain them
// before it ends, or the next one reads them as its own.
class TestParserWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void expandOptionalGroups_data();
    void expandOptionalGroups();
    void tooManyGroups();
    void parameters_data();
    void parameters();
    void binaryLists();
    void largeLists();
    void builtInQueries();
    void registrationRules();
    void setOnlyCommand();
    void replyKinds();
    void arrivalOrderAcrossClients();
    void floodIsBounded();

private:
    ParserWorker m_worker;
    HostContext m_host;
};

// Registration has to come before initialize(), since a command added later is not found;
// registrationRules checks this.
void TestParserWorker::initTestCase()
{
    registerParameterCommands(m_worker);
    m_host.value = 42;
    m_worker.setUserContext(&m_host);
    m_worker.initialize();
}

void TestParserWorker::expandOptionalGroups_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("variants");

    QTest::newRow("none") << "FREQuency?" << QStringList{"FREQuency?"};
    QTest::newRow("sense") << "[SENSe:]FREQuency" << QStringList{"FREQuency", "SENSe:FREQuency"};
    // The order of variants is part of the check. They count up in binary with the first group as
    // the lowest bit: neither, SCALar, VOLTage, both.
    QTest::newRow("two groups") << "MEASure[:SCALar][:VOLTage]?"
                                << QStringList{"MEASure?", "MEASure:SCALar?", "MEASure:VOLTage?",
                                               "MEASure:SCALar:VOLTage?"};
    // An empty group yields a single variant, not two identical ones.
    QTest::newRow("empty group") << "A[]B" << QStringList{"AB"};
}

void TestParserWorker::expandOptionalGroups()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, variants);
    QStringList actual;
    // The scpi:: prefix is required, because the test method of the same name hides the free
    // function here.
    for (const std::string &variant : scpi::expandOptionalGroups(pattern.toStdString()))
        actual.append(QString::fromStdString(variant));
    QCOMPARE(actual, variants);
}

// Each group doubles the number of variants, so 32 of them would need 2^32 strings. The expansion
// refuses with an empty result.
void TestParserWorker::tooManyGroups()
{
    std::string pattern;
    for (int i = 0; i < 32; ++i)
        pattern += "[A]";
    QVERIFY(scpi::expandOptionalGroups(pattern).empty());
}

// A row holds a message, its exact reply bytes and the error codes left afterwards, oldest first.
// An empty reply means that not even a line end is sent.
void TestParserWorker::parameters_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("errors");

    const QList<int> none;
    // Integer parsing stops at the first character that is not a digit, so 2.9 gives 2 and 1E3
    // gives 1 without an error.
    QTest::newRow("int leading digits") << QByteArray("INT32? 2.9") << QByteArray("2\r\n") << none;
    QTest::newRow("int exponent ignored") << QByteArray("INT32? 1E3") << QByteArray("1\r\n") << none;
    QTest::newRow("int negative") << QByteArray("INT32? -7") << QByteArray("-7\r\n") << none;
    QTest::newRow("int saturates") << QByteArray("INT32? 3000000000") << QByteArray("2147483647\r\n") << none;
    QTest::newRow("int saturates low") << QByteArray("INT32? -3000000000") << QByteArray("-2147483648\r\n") << none;
    QTest::newRow("int hex") << QByteArray("INT32? #HFF") << QByteArray("255\r\n") << none;
    // Hex input is read as a 32-bit pattern, so #HFFFFFFFF is -1. The wider #H1FFFFFFFF is first
    // capped to that same pattern and also ends up as -1.
    QTest::newRow("int hex bit pattern") << QByteArray("INT32? #HFFFFFFFF") << QByteArray("-1\r\n") << none;
    QTest::newRow("int hex saturates") << QByteArray("INT32? #H1FFFFFFFF") << QByteArray("-1\r\n") << none;
    QTest::newRow("int binary") << QByteArray("INT32? #b101") << QByteArray("5\r\n") << none;
    QTest::newRow("int without digits") << QByteArray("INT32? .5") << QByteArray("") << QList<int>{-200};
    QTest::newRow("int suffix") << QByteArray("INT32? 5 V") << QByteArray("") << QList<int>{-138};
    QTest::newRow("int string") << QByteArray("INT32? 'a'") << QByteArray("") << QList<int>{-104};
    QTest::newRow("int missing") << QByteArray("INT32?") << QByteArray("") << QList<int>{-109};
    // The handler reads only the first value and its reply stands; the unread 2 then queues -108.
    QTest::newRow("int too many") << QByteArray("INT32? 1,2") << QByteArray("1\r\n") << QList<int>{-108};
    QTest::newRow("int64 saturates") << QByteArray("INT64? 99999999999999999999") << QByteArray("\"9223372036854775807\"\r\n")
                                     << none;
    // A negative number wraps around instead of being refused: -1 becomes 2^32 - 1, and in the
    // 64-bit row -2 becomes 2^64 - 2.
    QTest::newRow("uint minus one") << QByteArray("UINT32? -1") << QByteArray("4294967295\r\n") << none;
    QTest::newRow("uint64 minus two") << QByteArray("UINT64? -2") << QByteArray("18446744073709551614\r\n") << none;
    QTest::newRow("bool on") << QByteArray("BOOL? on") << QByteArray("1\r\n") << none;
    QTest::newRow("bool two") << QByteArray("BOOL? 2") << QByteArray("1\r\n") << none;
    // A number counts as on by its integer part, so 0.5 is off although it is not zero.
    QTest::newRow("bool half") << QByteArray("BOOL? 0.5") << QByteArray("0\r\n") << none;
    QTest::newRow("bool off") << QByteArray("BOOL? OFF") << QByteArray("0\r\n") << none;
    QTest::newRow("bool yes") << QByteArray("BOOL? YES") << QByteArray("") << QList<int>{-224};
    QTest::newRow("double exponent") << QByteArray("DOUB? -1.5 E 3") << QByteArray("-1500\r\n") << none;
    QTest::newRow("double hex") << QByteArray("DOUB? #HFFFFFFFFFFFFFFFF") << QByteArray("1.84467440737096e+19\r\n")
                                << none;
    QTest::newRow("double suffix") << QByteArray("DOUB? 1.5 MHZ") << QByteArray("") << QList<int>{-138};
    // Capped at 32 bits like the integers: the result is 4294967295, shown with six digits.
    QTest::newRow("float hex saturates") << QByteArray("FLOAT? #H1FFFFFFFF") << QByteArray("4.29497e+09\r\n") << none;
    QTest::newRow("units mhz") << QByteArray("UNIT? 1.5 MHZ") << QByteArray("1500000\r\n") << none;
    QTest::newRow("units lower") << QByteArray("UNIT? 1.5 mhz") << QByteArray("1500000\r\n") << none;
    // The prefix M depends on the unit: milli before S and A, mega before HZ and OHM. Case plays
    // no part.
    QTest::newRow("units ms") << QByteArray("UNIT? 1.5 MS") << QByteArray("0.0015\r\n") << none;
    QTest::newRow("units milliampere") << QByteArray("UNIT? 2 MA") << QByteArray("0.002\r\n") << none;
    QTest::newRow("units megaohm") << QByteArray("UNIT? 2 MOHM") << QByteArray("2000000\r\n") << none;
    QTest::newRow("units minute") << QByteArray("UNIT? 2 MIN") << QByteArray("120\r\n") << none;
    QTest::newRow("units plain") << QByteArray("UNIT? 2.5") << QByteArray("2.5\r\n") << none;
    // MAX and MAXIMUM are told apart from unknown words: they end in -200, whereas FOO gives -224.
    QTest::newRow("units max") << QByteArray("UNIT? MAX") << QByteArray("") << QList<int>{-200};
    QTest::newRow("units maximum") << QByteArray("UNIT? maximum") << QByteArray("") << QList<int>{-200};
    QTest::newRow("units unknown word") << QByteArray("UNIT? FOO") << QByteArray("") << QList<int>{-224};
    QTest::newRow("units unknown suffix") << QByteArray("UNIT? 1 FOO") << QByteArray("") << QList<int>{-131};
    // A doubled quote inside a string stands for one, so the value is a"b" and the reply doubles
    // its quotes again. In the next row the apostrophe needs no doubling, as the reply uses double
    // quotes.
    QTest::newRow("string doubled quotes") << QByteArray("STR? \"a\"\"b\"\"\"") << QByteArray("\"a\"\"b\"\"\"\r\n")
                                           << none;
    QTest::newRow("string single") << QByteArray("STR? 'it''s'") << QByteArray("\"it's\"\r\n") << none;
    QTest::newRow("string bare word") << QByteArray("STR? word") << QByteArray("") << QList<int>{-104};
    // The reply starts with the zero-based position in the choice list. Only the full short or
    // long form matches, so EXTE fails below.
    QTest::newRow("choice short") << QByteArray("CHO? ext") << QByteArray("\"1 EXTernal\"\r\n") << none;
    QTest::newRow("choice long") << QByteArray("CHO? INTERNAL") << QByteArray("\"0 INTernal\"\r\n") << none;
    QTest::newRow("choice optional") << QByteArray("CHO?") << QByteArray("\"none\"\r\n") << none;
    // The handler still returns its text after the parser has queued an error, and the reply then
    // lacks the closing line end.
    QTest::newRow("choice unknown") << QByteArray("CHO? EXTE") << QByteArray("\"none\"") << QList<int>{-224};
    QTest::newRow("choice number") << QByteArray("CHO? 1") << QByteArray("\"none\"") << QList<int>{-104};
    QTest::newRow("missing comma") << QByteArray("LIST2? 1 MS 2") << QByteArray("") << QList<int>{-101};
    QTest::newRow("list time") << QByteArray("LIST2? 1 ms, 2 us, 3") << QByteArray("\"0.001 2e-06 3\"\r\n") << none;
    QTest::newRow("list microseconds") << QByteArray("LIST3? 5") << QByteArray("\"5e-06\"\r\n") << none;
    QTest::newRow("list frequency") << QByteArray("LIST0? 1 GHZ,2") << QByteArray("\"1000000000 2\"\r\n") << none;
    QTest::newRow("list bad unit") << QByteArray("LIST0? 1 s") << QByteArray("") << QList<int>{-131};
    QTest::newRow("list other unit kind") << QByteArray("LIST9? 1 HZ") << QByteArray("") << QList<int>{-131};
    QTest::newRow("list special") << QByteArray("LIST0? 1,MIN") << QByteArray("") << QList<int>{-222};
    // A string after a number ends the list quietly: the values read so far are returned and no
    // error is queued.
    QTest::newRow("list string ends") << QByteArray("LIST0? 1,'x'") << QByteArray("\"1\"\r\n") << none;
    QTest::newRow("list missing") << QByteArray("LIST0?") << QByteArray("") << QList<int>{-109};
    QTest::newRow("suffix default") << QByteArray("SLOT:CHAN?") << QByteArray("7\r\n") << none;
    QTest::newRow("suffix first") << QByteArray("SLOT3:CHAN4?") << QByteArray("3\r\n") << none;
    // Header numbers saturate at the largest 32-bit signed value instead of wrapping.
    QTest::newRow("suffix saturates") << QByteArray("SLOT99999999999:CHAN?") << QByteArray("2147483647\r\n") << none;
    QTest::newRow("report error") << QByteArray("REP") << QByteArray("") << QList<int>{-222};
    QTest::newRow("clear error") << QByteArray("REP;CLE") << QByteArray("") << none;
    QTest::newRow("user context") << QByteArray("CONT?") << QByteArray("42\r\n") << none;
}

void TestParserWorker::parameters()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, errors);
    QCOMPARE(ask(m_worker, message.toStdString()), reply);
    // Draining also empties the shared queue for the next row.
    QCOMPARE(drainErrors(m_worker), errors);
}

void TestParserWorker::binaryLists()
{
    // Shifting from the top byte down gives big-endian order on any host; 1.0 becomes 3F F0
    // followed by six zero bytes.
    const auto bigEndian = [](std::initializer_list<double> values) {
        QByteArray bytes;
        for (const double value : values) {
            quint64 bits;
            std::memcpy(&bits, &value, sizeof bits);
            for (int shift = 56; shift >= 0; shift -= 8)
                bytes.append(char((bits >> shift) & 0xFF));
        }
        return bytes;
    };
    const QByteArray two = bigEndian({1.0, 2.0});
    // In #216 the 2 says that two length digits follow, and 16 is the byte count, here two doubles
    // of eight bytes.
    QCOMPARE(ask(m_worker, ("LIST0? #216" + two).toStdString()), QByteArray("\"1 2\"\r\n"));
    // The header's unit applies to binary values too, so 1.0 turns into 1e-06.
    QCOMPARE(ask(m_worker, ("LIST3? #216" + two).toStdString()), QByteArray("\"1e-06 2e-06\"\r\n"));

    // Twelve bytes are one and a half doubles, so the whole block is refused with -161 and the
    // complete first value is not returned.
    QCOMPARE(ask(m_worker, ("LIST0? #212" + two.left(12)).toStdString()), QByteArray());
    QCOMPARE(drainErrors(m_worker), QList<int>{-161});
    // A block has to be the only parameter; a value after it gives -108 and no reply.
    QCOMPARE(ask(m_worker, ("LIST0? #216" + two + ",3").toStdString()), QByteArray());
    QCOMPARE(drainErrors(m_worker), QList<int>{-108});
    // Infinity can be encoded in a block but is refused as out of range.
    QCOMPARE(ask(m_worker, ("LIST0? #18" + bigEndian({qInf()})).toStdString()), QByteArray());
    QCOMPARE(drainErrors(m_worker), QList<int>{-222});
}

void TestParserWorker::largeLists()
{
    // Starts with one value and adds 99999 more, which makes exactly 100000, the largest list
    // accepted.
    std::string decimal = "LIST0? 1";
    for (int i = 1; i < 100000; ++i)
        decimal += ",1";
    QByteArray reply = ask(m_worker, decimal);
    QCOMPARE(reply.count('1'), 100000);
    QCOMPARE(drainErrors(m_worker), QList<int>());

    // One value over the limit rejects the whole list instead of cutting it short.
    QCOMPARE(ask(m_worker, decimal + ",1"), QByteArray());
    QCOMPARE(drainErrors(m_worker), QList<int>{-223});

    // 800008 bytes are 100001 doubles, one over the same limit in binary form.
    const std::string block = "LIST0? #6800008" + std::string(800008, '\0');
    QCOMPARE(ask(m_worker, block), QByteArray());
    QCOMPARE(drainErrors(m_worker), QList<int>{-223});
}

void TestParserWorker::builtInQueries()
{
    QCOMPARE(ask(m_worker, "*ERR?"), QByteArray("\"0, No error\"\r\n"));
    QCOMPARE(ask(m_worker, "FOO?"), QByteArray());
    QCOMPARE(ask(m_worker, "*ERR?"), QByteArray("\"-113, Undefined header\"\r\n"));
    // Reading an error removes it, so the second query finds the queue empty.
    QCOMPARE(ask(m_worker, "*ERR?"), QByteArray("\"0, No error\"\r\n"));
    QCOMPARE(ask(m_worker, "*OPC?\n"), QByteArray("\"1\"\r\n"));
    // Replies within one message are joined by semicolons and share a single line end.
    QCOMPARE(ask(m_worker, "INT32? 1;*OPC?;*opc?"), QByteArray("1;\"1\";\"1\"\r\n"));

    // Eleven errors leave nine, then the overflow entry.
    QCOMPARE(ask(m_worker, std::string("FOO;FOO;FOO;FOO;FOO;FOO;FOO;FOO;FOO;FOO;FOO")), QByteArray());
    QCOMPARE(drainErrors(m_worker), (QList<int>{-113, -113, -113, -113, -113, -113, -113, -113, -113, -350}));
}

void TestParserWorker::registrationRules()
{
    ParserWorker worker;
    // A command registered by the host takes precedence over the built-in query of the same name.
    worker.registerCommand("*ERR?", {}, [](const void *) { return std::optional<QVariant>(QVariant(5)); });
    worker.registerCommand("", {}, [](const void *) { return std::optional<QVariant>(QVariant(6)); });
    worker.initialize();
    worker.registerCommand("LATE?", {}, [](const void *) { return std::optional<QVariant>(QVariant(7)); });
    QCOMPARE(ask(worker, "*ERR?"), QByteArray("5\r\n"));
    QCOMPARE(ask(worker, "LATE?"), QByteArray());

    Replies replies;
    worker.enqueue(std::string(), replies.callback());
    // An empty message gets no callback, so there is nothing to wait for. Messages are handled in
    // order, so once this later query has been answered the empty one is known to have been passed
    // over.
    QCOMPARE(ask(worker, "*OPC?"), QByteArray("\"1\"\r\n"));
    QVERIFY(replies.replies().isEmpty());
}

void TestParserWorker::setOnlyCommand()
{
    ParserWorker worker;
    int calls = 0;
    // The counter goes up only if the parameter parsed, and its nonzero value then makes the
    // handler return true.
    worker.registerCommand("SETOnly", [&](const void *ctx) { return context::parseInt32(ctx).has_value() && ++calls; },
                           {});
    worker.initialize();
    QCOMPARE(ask(worker, "SETO 1"), QByteArray());
    QCOMPARE(calls, 1);
    // Even though the bool handler ran and returned true, a command without a third handler leaves
    // -200 in the queue.
    QCOMPARE(ask(worker, "*ERR?"), QByteArray("\"-200, Execution error\"\r\n"));
}

void TestParserWorker::replyKinds()
{
    ParserWorker worker;
    worker.registerCommand("BLOCk?", {}, [](const void *) { return std::optional<QVariant>(QByteArray("a\nb")); });
    worker.registerCommand("RAW?", {}, [](const void *) {
        // RawByteArray goes out as it is, without quotes or a block header, even with a comma
        // inside.
        return std::optional<QVariant>(QVariant::fromValue(RawByteArray("x,y", 3)));
    });
    worker.registerCommand("LIST?", {}, [](const void *) {
        return std::optional<QVariant>(QStringList{"a"});
    });
    worker.registerCommand("SET", {}, [](const void *) { return std::optional<QVariant>(QVariant()); });
    worker.registerCommand("NOTIFY", {}, [](const void *) { return std::optional<QVariant>(QVariant(3)); });
    worker.initialize();

    Replies replies;
    for (const char *message : {"BLOC?", "RAW?;RAW?", "LIST?", "SET", "NOTIFY", "BLOC?;RAW?"})
        worker.enqueue(message, replies.callback());
    QVERIFY(replies.waitFor(6));
    // #13 announces one length digit and three bytes. A query whose value has no text form still
    // sends its line end, SET sends nothing, and NOTIFY, without a question mark, sends its 3 with
    // no line end.
    QCOMPARE(replies.replies(),
             (QList<QByteArray>{"#13a\nb\r\n", "x,y;x,y\r\n", "\r\n", "", "3", "#13a\nb;x,y\r\n"}));
    // The flag is set only when a block is the entire reply; joined with another result it is
    // false.
    QCOMPARE(replies.blockFlags(), (QList<bool>{true, false, false, false, false, false}));
}

void TestParserWorker::arrivalOrderAcrossClients()
{
    ParserWorker worker;
    // Incremented in the handler on the worker thread, so the value records the order of
    // execution.
    std::atomic<int> counter{0};
    worker.registerCommand("NEXT?", {}, [&](const void *) { return std::optional<QVariant>(QVariant(++counter)); });
    worker.initialize();

    Replies first;
    Replies second;
    for (int i = 0; i < 50; ++i) {
        worker.enqueue("NEXT?", first.callback());
        worker.enqueue("NEXT?", second.callback());
    }
    QVERIFY(first.waitFor(50));
    QVERIFY(second.waitFor(50));
    for (int i = 0; i < 50; ++i) {
        // The clients take turns, so the first gets the odd numbers and the second the even ones:
        // 1 and 2 for i = 0, 99 and 100 for i = 49.
        QCOMPARE(first.replies().at(i), QByteArray::number(2 * i + 1) + "\r\n");
        QCOMPARE(second.replies().at(i), QByteArray::number(2 * i + 2) + "\r\n");
    }
}

void TestParserWorker::floodIsBounded()
{
    ParserWorker worker;
    // The limit counts characters, not messages: two *OPC? of five characters fill it, and the
    // third is refused.
    worker.setQueueLimit(10);
    Replies replies;
    // Not started yet, so everything waits in the queue.
    worker.enqueue("*OPC?", replies.callback());
    worker.enqueue("*OPC?", replies.callback());
    worker.enqueue("*OPC?", replies.callback());
    // The refused message is answered at once with an empty reply, before the worker runs, so it
    // comes first in the list. The two accepted ones follow after initialize().
    QVERIFY(replies.waitFor(1));
    QCOMPARE(replies.replies(), QList<QByteArray>{QByteArray()});
    QCOMPARE(replies.blockFlags(), QList<bool>{false});

    worker.initialize();
    QVERIFY(replies.waitFor(3));
    QCOMPARE(replies.replies().mid(1), (QList<QByteArray>{"\"1\"\r\n", "\"1\"\r\n"}));
    // The refusal is also recorded as an error, which can be read once the worker runs.
    QCOMPARE(ask(worker, "*ERR?"), QByteArray("\"-363, Input buffer overrun\"\r\n"));
}

// Needs no display, as it creates a QCoreApplication. The .moc include has to follow because the
// Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestParserWorker)
#include "tst_parserworker.moc"
