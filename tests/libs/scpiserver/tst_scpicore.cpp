/*
 * Exercises an SCPI command parser from its lexer up to whole message execution, using Qt Test
 * tables and direct checks. The low-level tests hand byte ranges straight to the lexing,
 * unit-parsing and pattern-matching functions and check how many bytes were consumed as well as
 * what was recognised. The execution tests go through a harness built from a command table: a
 * message is parsed, handlers run and write results, and the collected output, the executed
 * headers and the queued errors are then compared. Handlers report failure by returning 0, with or
 * without queuing their own error, and several expectations depend on that difference. Output and
 * error queue live in the harness, so tests build a new one or clear it before checking something
 * unrelated.
 */
#include "scpiharness.h"

#include <QTest>

#include <cmath>
#include <limits>

// Lets the token type be a column in the test tables and be read back with QFETCH. It has to stay
// at global scope, ahead of the first use in a data method.
Q_DECLARE_METATYPE(scpi_token_type)

namespace {

using Reader = int (*)(scpi_lexer *, scpi_token *);

// Keeps the return value, the token and the final lexer position together, so that a test can
// check that all three agree. posAfter points into the caller's text, which must therefore outlive
// the result.
struct LexResult {
    int read;
    scpi_token token;
    const char *posAfter;
};

// Runs one reader over the whole of text. Start and current position are the same pointer at
// first, so posAfter minus text.constData() is the distance the reader moved. The size is passed
// explicitly, so bytes after a line feed or a quote are still in range for the reader.
LexResult lex(Reader reader, const QByteArray &text)
{
    scpi_lexer state{text.constData(), text.constData(), int32_t(text.size())};
    LexResult result{};
    result.read = reader(&state, &result.token);
    result.posAfter = state.pos;
    return result;
}

// Copies the token's bytes by pointer and length, since a token is a slice and has no terminator
// of its own.
QByteArray tokenText(const scpi_token &token)
{
    return QByteArray(token.ptr, token.len);
}

// Records the call and then answers 1e9, which appears as 1000000000 in the expected output
// because its exponent is below the 15-digit limit where formatting turns to exponent notation.
int queryFrequency(scpi_core_context *context)
{
    ScpiHarness::record(context);
    scpi_core_result_double(context, 1e9);
    return 1;
}

// Answers a negative integer. The cast fixes the argument type, as the same function name also
// takes other integer widths, such as the uint64_t in results().
int queryPower(scpi_core_context *context)
{
    ScpiHarness::record(context);
    scpi_core_result_integer(context, int32_t(-10));
    return 1;
}

// Produces two results in one handler call, so the expected output PAIR? gives is joined by a
// comma, whereas results of separate queries are joined by a semicolon. It doesn't record the
// call.
int queryTwoValues(scpi_core_context *context)
{
    scpi_core_result_integer(context, int32_t(1));
    scpi_core_result_text(context, "a");
    return 1;
}

// Fails without saying why. The execute() rows expect the core to queue -200 on its behalf.
int failWithoutError(scpi_core_context *)
{
    return 0;
}

// Fails after queuing -109 itself. The "own error only" row expects that code alone: neither -200
// for the failure nor -108 for the unread parameter may be added.
int failWithOwnError(scpi_core_context *context)
{
    scpi_core_error_push(context, -109);
    return 0;
}

// Reads nothing, so any parameter is left over.
int ignoreParameters(scpi_core_context *)
{
    return 1;
}

// Builds the command table shared by the execution tests. Set and query forms are separate
// entries, because a pattern with a question mark doesn't match a header without one, or the
// reverse. The two A:B entries differ only in the last component, which is what the relative path
// tests need.
ScpiHarness makeHarness()
{
    return ScpiHarness({
        {"SOURce:FREQuency", &ScpiHarness::record, 0},
        {"SOURce:FREQuency?", &queryFrequency, 1},
        {"SOURce:POWer", &ScpiHarness::record, 2},
        {"SOURce:POWer?", &queryPower, 3},
        {"PAIR?", &queryTwoValues, 4},
        {"FAIL?", &failWithoutError, 5},
        {"MISSing?", &failWithOwnError, 6},
        {"NOPArams", &ignoreParameters, 7},
        {"*RST", &ScpiHarness::record, 8},
        {"A:B:C", &ScpiHarness::record, 9},
        {"A:B:D", &ScpiHarness::record, 10},
    });
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data, so a renamed test must have its data slot renamed with it.
class TestScpiCore : public QObject
{
    Q_OBJECT

private slots:
    void programHeader_data();
    void programHeader();
    void dataItem_data();
    void dataItem();
    void messageUnit();
    void matchPattern_data();
    void matchPattern();
    void numericSuffixSlots();
    void execute_data();
    void execute();
    void relativeHeaderPaths();
    void errorQueueOverflow();
    void errorCodesAndTexts();
    void formatDouble_data();
    void formatDouble();
    void results();
};

// Lists headers with the type and length the lexer should give. Invalid headers still have a
// length, covering the part read before the error: "A:1" yields 2 because reading stops at the
// digit. Text that can't begin a header, such as "1FREQ", yields None and 0 instead.
void TestScpiCore::programHeader_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<scpi_token_type>("type");
    QTest::addColumn<int>("length");

    QTest::newRow("compound") << QByteArray("SOUR:FREQ 1") << scpi_token_type::CompoundCommandHeader << 9;
    QTest::newRow("leading colon") << QByteArray(":SOUR:FREQ?") << scpi_token_type::CompoundQueryHeader << 11;
    QTest::newRow("trailing colon") << QByteArray("FREQ:") << scpi_token_type::InvalidCompoundHeader << 5;
    QTest::newRow("lone colon") << QByteArray(":") << scpi_token_type::InvalidCompoundHeader << 1;
    QTest::newRow("colon digit") << QByteArray("A:1") << scpi_token_type::InvalidCompoundHeader << 2;
    QTest::newRow("common query") << QByteArray("*IDN?;") << scpi_token_type::CommonQueryHeader << 5;
    QTest::newRow("common") << QByteArray("*RST") << scpi_token_type::CommonCommandHeader << 4;
    QTest::newRow("lone asterisk") << QByteArray("*") << scpi_token_type::InvalidCommonHeader << 1;
    QTest::newRow("asterisk digit") << QByteArray("*1") << scpi_token_type::InvalidCommonHeader << 1;
    QTest::newRow("digit") << QByteArray("1FREQ") << scpi_token_type::None << 0;
}

void TestScpiCore::programHeader()
{
    QFETCH(QByteArray, text);
    QFETCH(scpi_token_type, type);
    QFETCH(int, length);

    const LexResult result = lex(&scpi_lex_program_header, text);
    QCOMPARE(result.token.type, type);
    QCOMPARE(result.token.len, length);
    // The return value equals the token length here, as a header token, unlike a data item, has no
    // prefix or trailing space left out of it.
    QCOMPARE(result.read, length);
}

// Separates the token's text from the bytes read, since they often differ. "#HFF" reads 4 bytes
// but its token is only "FF", and "MAX_1 " reads 6 because the space after the item is consumed
// without joining the token. Rows with type None expect nothing to be read.
void TestScpiCore::dataItem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<scpi_token_type>("type");
    QTest::addColumn<QByteArray>("tokenText");
    QTest::addColumn<int>("read");

    QTest::newRow("hex") << QByteArray("#HFF") << scpi_token_type::HexNum << QByteArray("FF") << 4;
    QTest::newRow("octal lower") << QByteArray("#q17") << scpi_token_type::OctNum << QByteArray("17") << 4;
    // Reading stops at the first digit outside the base: "#B10" is taken and the 2 is left for
    // whatever reads next.
    QTest::newRow("binary") << QByteArray("#B102") << scpi_token_type::BinNum << QByteArray("10") << 4;
    QTest::newRow("hex without digits") << QByteArray("#H") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("hex bad digit") << QByteArray("#HZ") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("octal bad digit") << QByteArray("#Q8") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("mnemonic") << QByteArray("MAX_1 ") << scpi_token_type::ProgramMnemonic << QByteArray("MAX_1") << 6;
    QTest::newRow("decimal exponent spaced") << QByteArray("1.5 E 3") << scpi_token_type::DecimalNumeric
                                             << QByteArray("1.5 E 3") << 7;
    // An E with no digits after it can't be an exponent, so it is kept as a unit suffix and the
    // item is still accepted.
    QTest::newRow("dangling exponent is suffix") << QByteArray("1.5e") << scpi_token_type::DecimalNumericWithSuffix
                                                 << QByteArray("1.5e") << 4;
    QTest::newRow("suffix after space") << QByteArray("10 MHZ ,") << scpi_token_type::DecimalNumericWithSuffix
                                        << QByteArray("10 MHZ") << 7;
    QTest::newRow("electronvolt is not an exponent") << QByteArray("5 EV") << scpi_token_type::DecimalNumericWithSuffix
                                                    << QByteArray("5 EV") << 4;
    QTest::newRow("compound suffix") << QByteArray("3 M/S2") << scpi_token_type::DecimalNumericWithSuffix
                                     << QByteArray("3 M/S2") << 6;
    QTest::newRow("point fraction") << QByteArray("+.5") << scpi_token_type::DecimalNumeric << QByteArray("+.5") << 3;
    QTest::newRow("lone point") << QByteArray(".") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("lone sign") << QByteArray("-") << scpi_token_type::None << QByteArray() << 0;
    // The first digit after # says how many length digits follow: in "#15ABCDE" one digit gives
    // the length 5, so 3 prefix bytes and 5 data bytes make 8 read.
    QTest::newRow("block") << QByteArray("#15ABCDE") << scpi_token_type::ArbitraryBlock << QByteArray("ABCDE") << 8;
    // The length alone decides where a block ends. Line feeds and semicolons inside it are data,
    // though elsewhere they end a unit.
    QTest::newRow("block with line feeds") << QByteArray("#13\n;\n") << scpi_token_type::ArbitraryBlock
                                           << QByteArray("\n;\n") << 6;
    QTest::newRow("indefinite block") << QByteArray("#0ABC\n") << scpi_token_type::None << QByteArray() << 0;
    // The 2 asks for two length digits, but "1A" holds only one, so the item is refused.
    QTest::newRow("short length field") << QByteArray("#21A") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("block past end") << QByteArray("#15ABC") << scpi_token_type::None << QByteArray() << 0;
    // The token keeps its outer quotes and the doubled inner quote; nothing is unescaped at this
    // level.
    QTest::newRow("single quoted") << QByteArray("'it''s'") << scpi_token_type::SingleQuoteString
                                   << QByteArray("'it''s'") << 7;
    QTest::newRow("double quoted with single") << QByteArray("\"a'b\"") << scpi_token_type::DoubleQuoteString
                                               << QByteArray("\"a'b\"") << 5;
    QTest::newRow("eight-bit string") << QByteArray("\"\xC3\"") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("unterminated string") << QByteArray("'abc") << scpi_token_type::None << QByteArray() << 0;
    QTest::newRow("expression") << QByteArray("(1:3)") << scpi_token_type::Expression << QByteArray("(1:3)") << 5;
    QTest::newRow("expression with semicolon") << QByteArray("(1;3)") << scpi_token_type::None << QByteArray() << 0;
}

void TestScpiCore::dataItem()
{
    QFETCH(QByteArray, text);
    QFETCH(scpi_token_type, type);
    QFETCH(QByteArray, tokenText);
    QFETCH(int, read);

    const LexResult result = lex(&scpi_core_next_data, text);
    QCOMPARE(result.token.type, type);
    // The leading :: is needed because QFETCH has declared a local variable named tokenText that
    // hides the helper function.
    QCOMPARE(::tokenText(result.token), tokenText);
    QCOMPARE(result.read, read);
    // For a None row this demands that the position is back at the start, so that a caller can try
    // another reader on the same bytes.
    QCOMPARE(result.posAfter, text.constData() + read);
}

void TestScpiCore::messageUnit()
{
    scpi_message_unit unit;

    // Two items without a comma: the second makes the unit invalid and the next starts after it.
    const char twoItems[] = "FREQ 1 2;*RST";
    // The 8 bytes consumed are "FREQ 1 2", which leaves the semicolon as the next byte to parse.
    QCOMPARE(scpi_core_parse_message_unit(&unit, twoItems, 13), 8);
    QCOMPARE(unit.header.type, scpi_token_type::InvalidUnit);
    QCOMPARE(unit.header.len, 1);

    // A list ending in a comma is malformed but the unit is well terminated.
    const char trailingComma[] = "FREQ 1,\n";
    QCOMPARE(scpi_core_parse_message_unit(&unit, trailingComma, 8), 8);
    QCOMPARE(unit.header.type, scpi_token_type::CompoundCommandHeader);
    // The count -1 marks a malformed list and is distinct from 0, which the *OPC? case below
    // expects for no parameters. The header stays valid, in line with the execute() row where a
    // trailing comma still runs the command.
    QCOMPARE(unit.numberOfParameters, -1);
    QCOMPARE(unit.data.type, scpi_token_type::None);
    QCOMPARE(unit.termination, scpi_termination::NewLine);

    const char list[] = " SOUR:LIST 1 , 'a,b' ,#12xy ;X";
    // The length 29 ends just after the semicolon, so the X is out of range. The comma inside the
    // quotes doesn't split an item, giving 3 parameters, and the data slice keeps inner spaces but
    // drops the one before the semicolon.
    QCOMPARE(scpi_core_parse_message_unit(&unit, list, 29), 29);
    QCOMPARE(tokenText(unit.header), QByteArray("SOUR:LIST"));
    QCOMPARE(unit.numberOfParameters, 3);
    QCOMPARE(tokenText(unit.data), QByteArray("1 , 'a,b' ,#12xy"));
    QCOMPARE(unit.termination, scpi_termination::Semicolon);

    const char crlf[] = "*OPC?\r\n";
    // The carriage return and line feed are consumed together, 5 + 2 = 7 bytes, so no empty unit
    // remains between them.
    QCOMPARE(scpi_core_parse_message_unit(&unit, crlf, 7), 7);
    QCOMPARE(unit.header.type, scpi_token_type::CommonQueryHeader);
    QCOMPARE(unit.numberOfParameters, 0);
}

// In a pattern the capitals form the short name and the whole word the long one. Only these two
// are accepted, in either case, so FREQU between them fails. A # allows an optional number after
// either form.
void TestScpiCore::matchPattern_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("matches");

    QTest::newRow("short") << QByteArray("FREQuency") << QByteArray("FREQ") << true;
    QTest::newRow("long lower") << QByteArray("FREQuency") << QByteArray("frequency") << true;
    QTest::newRow("leading colon") << QByteArray("FREQuency") << QByteArray(":FREQ") << true;
    QTest::newRow("between forms") << QByteArray("FREQuency") << QByteArray("FREQU") << false;
    QTest::newRow("query against set") << QByteArray("FREQuency") << QByteArray("FREQ?") << false;
    QTest::newRow("set against query") << QByteArray("FREQuency?") << QByteArray("FREQ") << false;
    QTest::newRow("suffix short") << QByteArray("CHANnel#:DATA?") << QByteArray("CHAN3:DATA?") << true;
    QTest::newRow("suffix long lower") << QByteArray("CHANnel#:DATA?") << QByteArray("channel12:data?") << true;
    QTest::newRow("suffix omitted") << QByteArray("CHANnel#:DATA?") << QByteArray("CHAN:DATA?") << true;
    QTest::newRow("suffix too short") << QByteArray("CHANnel#:DATA?") << QByteArray("CHA:DATA?") << false;
    QTest::newRow("suffix letter") << QByteArray("CHANnel#:DATA?") << QByteArray("CHANX:DATA?") << false;
    QTest::newRow("suffix set form") << QByteArray("CHANnel#:DATA?") << QByteArray("CHAN:DATA") << false;
    // A sign is refused when no number array is passed, as in this test. numericSuffixSlots()
    // passes an array and there CHAN-2 matches, so the two calls differ in what they accept and
    // not only in what they return.
    QTest::newRow("suffix sign at dispatch") << QByteArray("CHANnel#") << QByteArray("CHAN-1") << false;
    QTest::newRow("extra component") << QByteArray("SOURce:FREQuency") << QByteArray("SOUR:FREQ:CW") << false;
    QTest::newRow("missing component") << QByteArray("SOURce:FREQuency") << QByteArray("SOUR") << false;
    QTest::newRow("common lower") << QByteArray("*OPC?") << QByteArray("*opc?") << true;
    QTest::newRow("common set form") << QByteArray("*OPC?") << QByteArray("*OPC") << false;
    QTest::newRow("colon before common") << QByteArray("*OPC?") << QByteArray(":*OPC?") << false;
    QTest::newRow("invalid header") << QByteArray("FREQuency") << QByteArray("FREQ:") << false;
}

void TestScpiCore::matchPattern()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, header);
    QFETCH(bool, matches);
    QCOMPARE(scpi_core_match_pattern(pattern.constData(), header.constData(), size_t(header.size())), matches);
}

// Checks the numbers taken from # positions. The last two arguments are the number of slots that
// may be written and the value stored for an omitted suffix.
void TestScpiCore::numericSuffixSlots()
{
    const char *pattern = "SLOT#:CHANnel#:DATA#";
    int32_t numbers[2] = {0, 0};
    const QByteArray header("slot4:CHAN-2:DATA7");
    // The pattern has three # positions but only two slots: the 7 after DATA must match without
    // being stored, as a third write would run past the array.
    QVERIFY(scpi_core_match_pattern(pattern, header.constData(), size_t(header.size()), numbers, 2, 1));
    QCOMPARE(numbers[0], 4);
    QCOMPARE(numbers[1], -2);

    const QByteArray defaults("SLOT:CHANNEL:DATA");
    QVERIFY(scpi_core_match_pattern(pattern, defaults.constData(), size_t(defaults.size()), numbers, 2, 9));
    QCOMPARE(numbers[0], 9);
    QCOMPARE(numbers[1], 9);

    // 99999999999 doesn't fit in 32 bits and is expected to be held at 2147483647 rather than
    // wrap. With one slot allowed, CHAN1 is matched but its number is not stored.
    const QByteArray huge("SLOT99999999999:CHAN1:DATA");
    QVERIFY(scpi_core_match_pattern(pattern, huge.constData(), size_t(huge.size()), numbers, 1, 1));
    QCOMPARE(numbers[0], std::numeric_limits<int32_t>::max());
}

// Each row gives a message, the exact bytes sent back, the queued errors in order and the overall
// result. One failing unit makes the result false, but later units in the message still run.
void TestScpiCore::execute_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<bool>("ok");

    QTest::newRow("only a line feed") << QByteArray("\n") << QByteArray() << QList<int>() << true;
    QTest::newRow("empty units") << QByteArray(";;*RST;;\n") << QByteArray() << QList<int>() << true;
    QTest::newRow("two queries") << QByteArray(":SOUR:FREQ?;:SOUR:POW?\n") << QByteArray("1000000000;-10\r\n")
                                 << QList<int>() << true;
    // POW? takes the SOUR: path from the query before it. The message has no line feed, yet it is
    // executed and the reply ends with a line terminator all the same.
    QTest::newRow("relative query") << QByteArray("SOUR:FREQ?;POW?") << QByteArray("1000000000;-10\r\n")
                                    << QList<int>() << true;
    // The failed query wrote nothing, so no semicolon comes before -10.
    QTest::newRow("first query fails") << QByteArray("FAIL?;SOUR:POW?\n") << QByteArray("-10\r\n")
                                       << QList<int>{-200} << false;
    // Here the semicolon is expected although the second query then yields nothing: the separator
    // is out before the handler fails, and the line is still terminated.
    QTest::newRow("second query fails") << QByteArray("SOUR:POW?;:FAIL?\n") << QByteArray("-10;\r\n")
                                        << QList<int>{-200} << false;
    QTest::newRow("results of one query") << QByteArray("PAIR?\n") << QByteArray("1,\"a\"\r\n") << QList<int>()
                                          << true;
    QTest::newRow("undefined then query") << QByteArray("FOO?;SOUR:POW?\n") << QByteArray("-10\r\n")
                                          << QList<int>{-113} << false;
    QTest::newRow("items without comma") << QByteArray("SOUR:FREQ 1 2\n") << QByteArray() << QList<int>{-101}
                                         << false;
    QTest::newRow("trailing comma runs") << QByteArray("SOUR:FREQ 1,\n") << QByteArray() << QList<int>() << true;
    QTest::newRow("parameter left over") << QByteArray("NOPA 5\n") << QByteArray() << QList<int>{-108} << false;
    QTest::newRow("own error only") << QByteArray("MISS? 5\n") << QByteArray() << QList<int>{-109} << false;
    // A message without results must send no line terminator either, or a client would see an
    // empty reply to a set command.
    QTest::newRow("set command no terminator") << QByteArray("SOUR:FREQ 5\n") << QByteArray() << QList<int>()
                                               << true;
    QTest::newRow("invalid header") << QByteArray("SOUR:\n") << QByteArray() << QList<int>{-113} << false;
}

void TestScpiCore::execute()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, output);
    QFETCH(QList<int>, errors);
    QFETCH(bool, ok);

    // A new harness for each row keeps output and errors of one message from reaching the next.
    ScpiHarness harness = makeHarness();
    QCOMPARE(harness.parse(message.toStdString()), ok);
    QCOMPARE(QByteArray::fromStdString(harness.output), output);
    // Taking the errors also empties the queue. The copy into a QList is needed only to match the
    // type of the table column.
    const std::vector<int> queued = harness.takeErrors();
    QCOMPARE(QList<int>(queued.begin(), queued.end()), errors);
}

// Checks how a header without a leading colon is completed from the path of the unit before it.
// After SOUR:FREQ the path is SOUR:, so POW is executed and recorded as SOUR:POW, while a leading
// colon starts again from the root.
void TestScpiCore::relativeHeaderPaths()
{
    ScpiHarness harness = makeHarness();
    // A common command gives no path, so the last FREQ stays alone and is undefined.
    QVERIFY(!harness.parse("SOUR:FREQ 1;POW 2;:SOUR:FREQ 3;*RST;FREQ 4\n"));
    const std::vector<std::string> expected{"SOUR:FREQ", "SOUR:POW", ":SOUR:FREQ", "*RST"};
    QCOMPARE(harness.executed, expected);
    QCOMPARE(harness.parameters[1], std::string("2"));
    QCOMPARE(harness.takeErrors(), std::vector<int>{-113});

    // Joined paths stack up over bytes that overlap the previous joined header.
    ScpiHarness chain = makeHarness();
    QVERIFY(chain.parse("A:B:C;D;C;D\n"));
    const std::vector<std::string> chained{"A:B:C", "A:B:D", "A:B:C", "A:B:D"};
    QCOMPARE(chain.executed, chained);

    // An undefined relative header between two others keeps the earlier path,
    // although its joined text overwrote the earlier header's bytes.
    ScpiHarness undefined = makeHarness();
    // Q, X:Y and :Z are each undefined and give the three -113 errors. The path A:B: survives them
    // all, even the :Z that names the root, so the final D still runs as A:B:D.
    QVERIFY(!undefined.parse("A:B:C;Q;D;X:Y;C;:Z;D\n"));
    const std::vector<std::string> kept{"A:B:C", "A:B:D", "A:B:C", "A:B:D"};
    QCOMPARE(undefined.executed, kept);
    QCOMPARE(undefined.takeErrors(), std::vector<int>({-113, -113, -113}));
}

// Fills the queue past its 10 entries. The eleventh push replaces the newest entry, -10, with
// -350, so the oldest errors are kept and the reader learns that some were lost.
void TestScpiCore::errorQueueOverflow()
{
    ScpiHarness harness({});
    for (int code = 1; code <= 11; ++code)
        scpi_core_error_push(&harness.m_context, -code);
    QCOMPARE(harness.m_context.errors.count, int16_t(10));
    // A further push into the full queue changes nothing: -12 is dropped and there is still just
    // one -350 at the end.
    scpi_core_error_push(&harness.m_context, -12);
    const std::vector<int> expected{-1, -2, -3, -4, -5, -6, -7, -8, -9, -350};
    QCOMPARE(harness.takeErrors(), expected);

    // Popping an empty queue is allowed and gives code 0 with no text, so callers can pop until
    // they see 0.
    const scpi_error empty = scpi_core_error_pop(&harness.m_context);
    QCOMPARE(empty.code, int16_t(0));
    QVERIFY(empty.info.empty());

    // The ring keeps working after wrapping around.
    for (int round = 0; round < 3; ++round) {
        scpi_core_error_push(&harness.m_context, -100 - round);
        QCOMPARE(scpi_core_error_pop(&harness.m_context).code, int16_t(-100 - round));
    }

    scpi_core_error_push(&harness.m_context, -1);
    scpi_core_error_clear(&harness.m_context);
    QCOMPARE(scpi_core_error_pop(&harness.m_context).code, int16_t(0));
}

// Covers the limits of what a queued error stores. Codes are kept in 16 bits, so 40000 comes back
// as 40000 - 65536 = -25536.
void TestScpiCore::errorCodesAndTexts()
{
    ScpiHarness harness({});
    scpi_core_error_push(&harness.m_context, 40000);
    scpi_core_error_push(&harness.m_context, 5, "hello", 5);
    // The given length is 7, but the stored text ends at the embedded zero byte, leaving "FOO".
    scpi_core_error_push(&harness.m_context, -113, "FOO\0BAR", 7);
    QCOMPARE(scpi_core_error_pop(&harness.m_context).code, int16_t(40000 - 65536));
    const scpi_error withInfo = scpi_core_error_pop(&harness.m_context);
    QCOMPARE(withInfo.code, int16_t(5));
    QCOMPARE(withInfo.info, std::string("hello"));
    QCOMPARE(scpi_core_error_pop(&harness.m_context).info, std::string("FOO"));

    // Codes without a text of their own get a fallback string instead of a null pointer, even
    // though such a code can be queued.
    QCOMPARE(scpi_core_error_text(5), "Unknown error");
    QCOMPARE(scpi_core_error_text(0), "No error");
    QCOMPARE(scpi_core_error_text(-350), "Queue overflow");
    QCOMPARE(scpi_core_error_text(-440), "Query UNTERMINATED after indefinite response");
    QCOMPARE(scpi_core_error_text(-800), "Operation complete");
}

// The rows sit on both sides of the switch to exponent notation. With 15 digits, 123456789012345
// stays plain but 1e15 needs a sixteenth and becomes 1e+15; at the small end 0.0001 stays plain
// and 0.000012 becomes 1.2e-05. Trailing zeros are dropped, and negative zero loses its sign.
void TestScpiCore::formatDouble_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("precision");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("zero") << 0.0 << 15 << QByteArray("0");
    QTest::newRow("negative zero") << -0.0 << 15 << QByteArray("0");
    QTest::newRow("1e15") << 1e15 << 15 << QByteArray("1e+15");
    QTest::newRow("15 digits") << 123456789012345.0 << 15 << QByteArray("123456789012345");
    QTest::newRow("0.00012") << 0.00012 << 15 << QByteArray("0.00012");
    QTest::newRow("0.0001") << 0.0001 << 15 << QByteArray("0.0001");
    QTest::newRow("0.000012") << 0.000012 << 15 << QByteArray("1.2e-05");
    QTest::newRow("2.5") << 2.5 << 15 << QByteArray("2.5");
    QTest::newRow("0.1") << 0.1 << 15 << QByteArray("0.1");
    QTest::newRow("100") << 100.0 << 15 << QByteArray("100");
    QTest::newRow("negative") << -1.5e-300 << 15 << QByteArray("-1.5e-300");
    QTest::newRow("rounds up") << 9.9999999999999999 << 15 << QByteArray("10");
    QTest::newRow("nan") << std::nan("") << 15 << QByteArray("nan");
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 15 << QByteArray("-inf");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 15 << QByteArray("inf");
    // A float widened to double carries its rounding error, about 0.10000000149, which 15 digits
    // would show. Six digits hide it.
    QTest::newRow("float 0.1") << double(0.1f) << 6 << QByteArray("0.1");
    QTest::newRow("float pi") << double(3.14159265f) << 6 << QByteArray("3.14159");
}

void TestScpiCore::formatDouble()
{
    QFETCH(double, value);
    QFETCH(int, precision);
    QFETCH(QByteArray, text);
    char buffer[32];
    const size_t len = scpi_core_format_double(value, precision, buffer, sizeof buffer);
    // The text is built from the returned length, so the check doesn't depend on a terminating
    // zero in the buffer.
    QCOMPARE(QByteArray(buffer, int(len)), text);
}

// Writes one result of each kind in a row, so the commas between them are checked along with their
// format. Quotes inside text are doubled, and a float argument is printed as 0.1 without the
// digits that widening adds.
void TestScpiCore::results()
{
    ScpiHarness harness({});
    scpi_core_context *context = &harness.m_context;
    scpi_core_result_text(context, "say \"hi\"");
    scpi_core_result_integer(context, uint64_t(18446744073709551615ull));
    scpi_core_result_bool(context, true);
    scpi_core_result_double(context, 0.1f);
    // An empty block still has a full prefix: one length digit, whose value is 0, hence #10.
    scpi_core_result_block(context, "", 0);
    scpi_core_result_raw(context, "RAW", 3);
    QCOMPARE(harness.output, std::string("\"say \"\"hi\"\"\",18446744073709551615,1,0.1,#10RAW"));
    // Six calls were made but only five count: raw output is appended with no comma before it and
    // leaves the counter alone.
    QCOMPARE(context->outputCount, 5);

    harness.output.clear();
    // The counter is reset together with the text, so the next block is checked as a first result
    // with no comma in front.
    context->outputCount = 0;
    const std::string block(1000, 'x');
    scpi_core_result_block(context, block.data(), block.size());
    // The length 1000 has four digits, so the prefix is #4 followed by 1000.
    QCOMPARE(harness.output, "#41000" + block);
}

// Runs the tests without creating an application object, as nothing here needs an event loop. The
// moc include that follows is required because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestScpiCore)
#include "tst_scpicore.moc"
