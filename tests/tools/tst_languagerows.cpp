// Every text the sources hand to the translation (tr(), QCoreApplication::translate(),
// the QT_TR_NOOP markers, and the project's helpers that pass a parameter on to those)
// has a Simplified Chinese row in the shipped translation table.

#include "buildfolders.h"

#include <algorithm>
#include <cctype>

#include <utils/translator.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

// One lexical unit of a source. A Word is an identifier or keyword, a Text is a whole string
// literal with its escapes already resolved, and a Mark is punctuation: a single character, or
// "::" and "->" as pairs. The line counts from 1 and, for joined literals, is that of the first
// one.
struct Token
{
    enum Kind { Word, Text, Mark };
    Kind kind;
    QString text;
    int line;
};

// Gives -1 for a character that is no hex digit, which readLiteral uses as the end condition of
// its digit loops.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes a string literal's body stands for, from just after its opening quote; pos
// ends past the closing quote.
QByteArray readLiteral(const QByteArray &s, int *pos, int *line)
{
    QByteArray out;
    int i = *pos;
    while (i < s.size() && s[i] != '"') {
        char c = s[i++];
        if (c == '\n')
            ++*line;
        // A backslash that is the last byte of the input has nothing to escape and is kept as it
        // is.
        if (c != '\\' || i >= s.size()) {
            out += c;
            continue;
        }
        c = s[i++];
        switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\n': ++*line; break; // a line continued
        // A \x escape takes as many hex digits as follow, as C++ does, and not just two. In
        // "\x57\141it" the second backslash ends it, so the value is 0x57, "W".
        case 'x': {
            int value = 0;
            while (i < s.size() && hexValue(s[i]) >= 0)
                value = value * 16 + hexValue(s[i++]);
            out += char(value);
            break;
        }
        case 'u':
        case 'U': {
            uint value = 0;
            for (int n = c == 'u' ? 4 : 8; n > 0 && i < s.size() && hexValue(s[i]) >= 0; --n)
                value = value * 16 + uint(hexValue(s[i++]));
            const char32_t point = value;
            out += QString::fromUcs4(&point, 1).toUtf8();
            break;
        }
        default:
            // An octal escape has one to three digits, the first already read into c. \141 gives
            // 1, then 1 * 8 + 4 = 12, then 12 * 8 + 1 = 97, which is "a".
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n)
                    value = value * 8 + (s[i++] - '0');
                out += char(value);
            } else {
                out += c; // \" \' \\ \?
            }
        }
    }
    *pos = i + 1;
    return out;
}

// C++ as words, marks and texts: comments, preprocessor lines and character literals
// dropped, adjacent string literals joined into one text, escapes resolved.
QVector<Token> tokenize(const QByteArray &s)
{
    QVector<Token> tokens;
    int line = 1;
    bool lineStart = true;
    // Joins a literal to the one before it when no token lies between them. Whitespace, comments
    // and preprocessor lines leave no token, so a text split over several lines with comments
    // between its parts still comes out whole, as the translation looks it up.
    auto addText = [&](const QByteArray &bytes, int at) {
        if (!tokens.isEmpty() && tokens.last().kind == Token::Text)
            tokens.last().text += QString::fromUtf8(bytes);
        else
            tokens.append({Token::Text, QString::fromUtf8(bytes), at});
    };
    int i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const char next = i + 1 < s.size() ? s[i + 1] : '\0';
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        // Stops at the newline without taking it, so that the newline branch above counts the line
        // and sets lineStart again.
        if (c == '/' && next == '/') {
            while (i < s.size() && s[i] != '\n')
                ++i;
            continue;
        }
        // The newlines inside the comment are counted here because the jump to stop passes over
        // them. A comment that never ends runs to the end of the input.
        if (c == '/' && next == '*') {
            const int end = s.indexOf("*/", i + 2);
            const int stop = end < 0 ? s.size() : end + 2;
            line += s.mid(i, stop - i).count('\n');
            i = stop;
            continue;
        }
        // A "#" starts a directive only when nothing but blanks or comments came before it on its
        // line. A backslash before the newline carries the directive on, so a macro of several
        // lines is dropped whole, with any tr() in its body.
        if (c == '#' && lineStart) {
            while (i < s.size() && s[i] != '\n') {
                if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\n') {
                    ++line;
                    ++i;
                }
                ++i;
            }
            continue;
        }
        lineStart = false;
        if (std::isalpha(uchar(c)) || c == '_') {
            int end = i;
            while (end < s.size() && (std::isalnum(uchar(s[end])) || s[end] == '_'))
                ++end;
            const QByteArray word = s.mid(i, end - i);
            const char after = end < s.size() ? s[end] : '\0';
            static const QSet<QByteArray> kPrefixes{"u8", "u", "U", "L"};
            static const QSet<QByteArray> kRawPrefixes{"R", "u8R", "uR", "UR", "LR"};
            // A raw literal ends at ")", its delimiter and a quote, so the closing sequence is
            // built from what stands between the opening quote and "(". For R"(Raw "text")" the
            // delimiter is empty and the end is )", which the inner quotes do not match. The body
            // skips readLiteral because escapes mean nothing in it.
            if (after == '"' && kRawPrefixes.contains(word)) {
                const int open = s.indexOf('(', end);
                const QByteArray close = ')' + s.mid(end + 1, open - end - 1) + '"';
                const int stop = s.indexOf(close, open);
                const int at = line;
                const QByteArray body = s.mid(open + 1, stop - open - 1);
                line += body.count('\n');
                addText(body, at);
                i = stop + close.size();
                continue;
            }
            // The prefix must not become a Word: it would stand between two adjacent literals and
            // keep addText from joining them, and a lone literal argument would be two tokens.
            if ((after == '"' || after == '\'') && kPrefixes.contains(word)) {
                i = end; // the literal follows
                continue;
            }
            tokens.append({Token::Word, QString::fromLatin1(word), line});
            i = end;
            continue;
        }
        // Numbers leave no token. The digit separator is taken along with them, or the quote in
        // 1'000 would be read as the start of a character literal.
        if (std::isdigit(uchar(c))) {
            while (i < s.size() && (std::isalnum(uchar(s[i])) || s[i] == '_' || s[i] == '.' || s[i] == '\''))
                ++i;
            continue;
        }
        if (c == '"') {
            const int at = line;
            i += 1;
            addText(readLiteral(s, &i, &line), at);
            continue;
        }
        // Skipped whole so that '"' does not open a string. A backslash takes the next character
        // with it, so '\'' does not end at its middle quote.
        if (c == '\'') {
            ++i;
            while (i < s.size() && s[i] != '\'')
                i += s[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        // Kept as pairs so that the ">" of "->" is not taken for the end of template arguments,
        // and so that a trailing return type can be told by one token.
        if ((c == ':' && next == ':') || (c == '-' && next == '>')) {
            tokens.append({Token::Mark, QString::fromLatin1(s.mid(i, 2)), line});
            i += 2;
            continue;
        }
        tokens.append({Token::Mark, QString(QLatin1Char(c)), line});
        ++i;
    }
    return tokens;
}

// An index outside the tokens is simply no match, so callers may look at i - 1 or k + 2 without
// checking the bounds first.
bool isMark(const QVector<Token> &t, int i, const char *mark)
{
    return i >= 0 && i < t.size() && t[i].kind == Token::Mark && t[i].text == QLatin1String(mark);
}

// Without a word given, any Word matches. Bounds are handled as in isMark.
bool isWord(const QVector<Token> &t, int i, const char *word = nullptr)
{
    return i >= 0 && i < t.size() && t[i].kind == Token::Word && (!word || t[i].text == QLatin1String(word));
}

// The index of the bracket that closes the one at i, or t.size().
int closing(const QVector<Token> &t, int i)
{
    // Expects an opening bracket at i. The three kinds share one depth, and Text tokens are passed
    // over, so a "(" within a string does not count. The t.size() returned for an unclosed bracket
    // ends the callers' loops at the last token.
    int depth = 0;
    for (int k = i; k < t.size(); ++k) {
        if (t[k].kind != Token::Mark)
            continue;
        const QString &m = t[k].text;
        if (m == "(" || m == "[" || m == "{")
            ++depth;
        else if ((m == ")" || m == "]" || m == "}") && --depth == 0)
            return k;
    }
    return t.size();
}

// The arguments of the call whose "(" is at open, as [first, last) token ranges.
QVector<QPair<int, int>> arguments(const QVector<Token> &t, int open, int close)
{
    QVector<QPair<int, int>> args;
    int start = open + 1;
    // A nested bracket is jumped over as a whole, so only the commas of this call separate its
    // arguments.
    for (int k = open + 1; k < close; ++k) {
        if (isMark(t, k, "(") || isMark(t, k, "[") || isMark(t, k, "{"))
            k = closing(t, k);
        else if (isMark(t, k, ",")) {
            // The range may be empty and still counts: in fail(1, "Handed on", &plain) the number
            // left no token, yet the text must remain argument 1 of 3.
            args.append({start, k});
            start = k + 1;
        }
    }
    // Keeps f() at no arguments instead of one empty one.
    if (close > open + 1)
        args.append({start, close});
    return args;
}

// The "(" of a call of the word at i, past template arguments ("make<Button>(").
int callOpen(const QVector<Token> &t, int i)
{
    // For makeButton<LabelButton>( the loop runs from "<" to ">" and the bracket after it is the
    // answer. A token that cannot belong to simple template arguments, such as a string or a "+",
    // means that the "<" was a comparison, and gives -1. So does a word with no "(" after it.
    int k = i + 1;
    if (isMark(t, k, "<")) {
        int depth = 0;
        for (; k < t.size(); ++k) {
            if (isMark(t, k, "<"))
                ++depth;
            else if (isMark(t, k, ">") && --depth == 0)
                break;
            else if (!isWord(t, k) && !isMark(t, k, "::") && !isMark(t, k, "*") && !isMark(t, k, ","))
                return -1;
        }
        ++k;
    }
    return isMark(t, k, "(") ? k : -1;
}

struct Source
{
    // The name shown in front of the line number in Found::where.
    QString name;
    QVector<Token> tokens;
    QHash<QString, QString> constants; // char NAME[] = "text" in this file
};

// One text handed to the translation, and the place of the call as "file:line", taken from the
// line of the function's word and not of the text itself.
struct Found
{
    QString text;
    QString where;
};

// An argument handed to the translation, of a function called with from minimum to
// maximum arguments: functions of one name and another arity are others.
struct Rule
{
    // The index counts from 0 and both limits are included. addButton(const char *name, const char
    // *caption, int row = 0) hands on its caption, which makes {1, 2, 3}; a call of another
    // addButton with four arguments is then left alone.
    int index;
    int minimum;
    int maximum;
    // Needed by rules.contains() in translatingFunctions, which keeps a known rule from being
    // added again and so lets its loop end.
    bool operator==(const Rule &other) const
    {
        return index == other.index && minimum == other.minimum && maximum == other.maximum;
    }
};

// Which arguments of which functions are handed to the translation, by name: tr and the
// like, and the project's functions and lambdas that hand a "const char *" parameter on
// to one of them.
using Translating = QHash<QString, QVector<Rule>>;

// The arguments of a call with count arguments that the rules translate.
QVector<int> translatedArguments(const QVector<Rule> &rules, int count)
{
    QVector<int> indexes;
    for (const Rule &rule : rules) {
        // The check of the index matters for a parameter with a default value: f(int a, const char
        // *b = nullptr) has index 1 but a minimum of 1, and a call with one argument has nothing
        // at that index.
        if (count >= rule.minimum && count <= rule.maximum && rule.index < count)
            indexes.append(rule.index);
    }
    return indexes;
}

// The arguments, as token ranges, that a call of the word at i hands to the translation;
// none when it is no call of a translating function.
QVector<QPair<int, int>> translatedRanges(const QVector<Token> &t, int i, const Translating &translating)
{
    // Functions are matched by the last word of their name alone, so QCoreApplication::translate(
    // and a member's translate( are treated alike. The ranges are a copy, independent of the
    // rules.
    QVector<QPair<int, int>> ranges;
    if (!isWord(t, i) || !translating.contains(t[i].text))
        return ranges;
    const int open = callOpen(t, i);
    if (open < 0)
        return ranges;
    const auto args = arguments(t, open, closing(t, open));
    for (int index : translatedArguments(translating.value(t[i].text), args.size()))
        ranges.append(args[index]);
    return ranges;
}

// Starts from Qt's own functions and markers and learns the project's helpers from their bodies: a
// function that passes its own parameter to a known one becomes known itself. In the test below,
// panelText hands source to translate, and addButton hands caption to panelText. A helper may be
// defined before the one it calls, or in another file, so all sources are scanned again until a
// pass adds no rule.
Translating translatingFunctions(const QVector<Source> &sources)
{
    // tr(text, disambiguation, n) has its text first; translate(context, text, disambiguation, n)
    // has it second, after a context that is not translated.
    const Rule first{0, 1, 3};
    const Rule second{1, 2, 4};
    Translating known{{"tr", {first}}, {"trUtf8", {first}}, {"QT_TR_NOOP", {first}}, {"QT_TR_NOOP_UTF8", {first}},
                      {"translate", {second}}, {"QT_TRANSLATE_NOOP", {second}}, {"QT_TRANSLATE_NOOP3", {second}},
                      {"QT_TRANSLATE_NOOP_UTF8", {second}}};
    for (bool grew = true; grew;) {
        grew = false;
        for (const Source &source : sources) {
            const QVector<Token> &t = source.tokens;
            for (int open = 0; open < t.size(); ++open) {
                if (!isMark(t, open, "("))
                    continue;
                // The name: a function's word, or the variable a lambda is assigned to.
                QString name;
                // An "if" or "while" before a block gets through here too, and drops out below
                // when its brackets declare no "const char *".
                if (isWord(t, open - 1))
                    name = t[open - 1].text;
                else if (isMark(t, open - 1, "]")) {
                    // Walks back over the capture list to its "[". The loop steps once more after
                    // finding it, so k ends on the token before, which must be "=" with the
                    // variable's name in front. A lambda that is passed on directly has no name to
                    // be called by and is skipped.
                    int k = open - 2;
                    for (int depth = 1; k >= 0 && depth > 0; --k) {
                        depth += isMark(t, k, "]") ? 1 : isMark(t, k, "[") ? -1 : 0;
                    }
                    if (isMark(t, k, "=") && isWord(t, k - 1))
                        name = t[k - 1].text;
                }
                if (name.isEmpty())
                    continue;
                const int close = closing(t, open);
                // Only a definition has a body to learn from. After the qualifiers and a trailing
                // return type a "{" must follow; a call or a mere declaration ends in something
                // else and is passed over.
                int body = close + 1;
                while (isWord(t, body, "const") || isWord(t, body, "noexcept") || isWord(t, body, "override")
                       || isWord(t, body, "mutable"))
                    ++body;
                if (isMark(t, body, "->")) {
                    while (body < t.size() && !isMark(t, body, "{") && !isMark(t, body, ";"))
                        ++body;
                }
                if (!isMark(t, body, "{"))
                    continue;
                // Its parameters "const char *NAME".
                QHash<QString, int> parameters;
                const auto params = arguments(t, open, close);
                // The number of arguments a call must give: the position of the last parameter
                // without a default. For addButton it goes to 1, then 2, and stays there because
                // row has a "=".
                int required = 0;
                for (int index = 0; index < params.size(); ++index) {
                    const auto [first, last] = params[index];
                    // Four tokens are the least such a parameter has; a default value after the
                    // name makes it longer. Parameters of other types are not followed.
                    if (last - first >= 4 && isWord(t, first, "const") && isWord(t, first + 1, "char")
                            && isMark(t, first + 2, "*") && isWord(t, first + 3))
                        parameters.insert(t[first + 3].text, index);
                    bool defaulted = false;
                    for (int k = first; k < last; ++k)
                        defaulted = defaulted || isMark(t, k, "=");
                    if (!defaulted)
                        required = index + 1;
                }
                if (parameters.isEmpty())
                    continue;
                const int end = closing(t, body);
                for (int k = body + 1; k < end; ++k) {
                    for (const auto &[at, past] : translatedRanges(t, k, known)) {
                        // Only the bare parameter name counts as handing it on, one token long. An
                        // expression around it is not followed.
                        if (past - at != 1 || !isWord(t, at) || !parameters.contains(t[at].text))
                            continue;
                        const Rule rule{parameters.value(t[at].text), required, int(params.size())};
                        // May add an entry to known during the loop, which is fine because
                        // translatedRanges returned its ranges by value.
                        QVector<Rule> &rules = known[name];
                        if (!rules.contains(rule)) {
                            rules.append(rule);
                            // Asks for another pass, since functions already scanned may call this
                            // one. A pass that adds nothing leaves grew false and ends the search.
                            grew = true;
                        }
                    }
                }
            }
        }
    }
    return known;
}

// The texts handed to the translation in the sources: literals in the translated
// arguments (either branch of a condition), and the file's char array constants named
// there.
QVector<Found> translatableTexts(const QVector<Source> &sources)
{
    const Translating translating = translatingFunctions(sources);
    QVector<Found> found;
    for (const Source &source : sources) {
        const QVector<Token> &t = source.tokens;
        for (int i = 0; i < t.size(); ++i) {
            for (const auto &[first, last] : translatedRanges(t, i, translating)) {
                const QString where = QStringLiteral("%1:%2").arg(source.name).arg(t[i].line);
                // Looks only in the constants of the same file, so equal names in two files do not
                // mix. In tr(kTitle) this yields "Box Title". Another word, such as a helper's
                // parameter, falls through and yields nothing.
                if (last - first == 1 && isWord(t, first) && source.constants.contains(t[first].text)) {
                    found.append({source.constants.value(t[first].text), where});
                    continue;
                }
                // Looks at the argument's outer level only, where ready ? "Ready" : "Not ready"
                // gives both texts. What stands in nested brackets belongs to another call, and is
                // found when the outer loop reaches that call if it translates.
                for (int k = first; k < last; ++k) {
                    if (isMark(t, k, "(") || isMark(t, k, "[") || isMark(t, k, "{"))
                        k = closing(t, k);
                    else if (t[k].kind == Token::Text)
                        found.append({t[k].text, where});
                }
            }
        }
    }
    return found;
}

Source parse(const QString &name, const QByteArray &content)
{
    Source source{name, tokenize(content), {}};
    const QVector<Token> &t = source.tokens;
    // char NAME[] = "text";  const char *NAME = "text";
    for (int i = 0; i + 3 < t.size(); ++i) {
        // From "char" on, an optional "*", "const" and "[]" are stepped over, so a "const" in
        // front of "char" makes no difference.
        if (!isWord(t, i, "char"))
            continue;
        int k = i + 1;
        if (isMark(t, k, "*"))
            ++k;
        if (isWord(t, k, "const"))
            ++k;
        if (!isWord(t, k))
            continue;
        const QString constant = t[k].text;
        ++k;
        if (isMark(t, k, "[") && isMark(t, k + 1, "]"))
            k += 2;
        // The value must be one Text right before the ";". An array of several strings or a marker
        // such as QT_TRANSLATE_NOOP after the "=" makes no constant; the marked text is found
        // through the marker itself.
        if (isMark(t, k, "=") && k + 1 < t.size() && t[k + 1].kind == Token::Text && isMark(t, k + 2, ";"))
            source.constants.insert(constant, t[k + 1].text);
    }
    return source;
}

// A text the program words: a letter besides its placeholders.
bool isWording(const QString &text)
{
    // "%1: %2" has no letter left and needs no row, while "%1 V" keeps its "V" and does.
    QString words = text;
    words.remove(QRegularExpression(QStringLiteral("%\\d+")));
    return std::any_of(words.cbegin(), words.cend(), [](QChar c) { return c.isLetter(); });
}

// Writes line breaks and tabs as escapes, so that each missing text stays on one line of the
// failure message.
QString shown(const QString &text)
{
    return QString(text).replace(QLatin1Char('\n'), QStringLiteral("\\n")).replace(QLatin1Char('\t'), QStringLiteral("\\t"));
}

} // namespace

// The first test checks the extraction on two small made-up sources, and the second applies it to
// the whole src folder. When both fail, start with the first, since the second relies on what it
// checks.
class tst_LanguageRows : public QObject
{
    Q_OBJECT

private slots:
    void extractsTheTextsTheSourcesTranslate();
    void everyTranslatedTextHasARow();
};

void tst_LanguageRows::extractsTheTextsTheSourcesTranslate()
{
    // Holds a helper that forms.cpp calls, to show that rules carry over from one file to another,
    // and a tr() in a macro that must not be found.
    const QByteArray header = R"cpp(
#pragma once
#define NOT_A_TEXT tr("in a macro")
template<class Button> Button *makeButton(QWidget *parent, const char *name, const char *caption)
{
    auto *button = new Button(parent);
    button->setText(QCoreApplication::translate("Panel", caption));
    return button;
}
)cpp";
    // Besides the texts to be found it holds some that must not be: those in comments, contexts,
    // object names, an unmarked option, a constant nobody hands on, and a tr() inside a literal.
    const QByteArray source = R"cpp(
#include "forms.h"
namespace {
const char kTitle[] = "Box Title";
constexpr char kMarked[] = QT_TRANSLATE_NOOP("Ctx", "Marked Title");
const char kUnused[] = "Not handed on";
QString panelText(const char *source)
{
    return QCoreApplication::translate("Panel", source);
}
QWidget *addButton(const char *name, const char *caption, int row = 0)
{
    return make(name, panelText(caption));
}
bool fail(int code, const char *why, QString *error)
{
    *error = panelText(why);
    return false;
}
}
void Form::build()
{
    setWindowTitle(tr(kTitle)); // tr("in a comment")
    /* tr("in a block
       comment") */
    label->setText(tr("The instrument refused %1; "
                      // between the parts
                      "it keeps %2."));
    label->setToolTip(tr("Say \"on\"\tthen\n\x57\141it \u00b0C"));
    item->text();
    const auto text = [](const char *message) { return QCoreApplication::translate("Form", message); };
    auto edit = makeButton<LabelButton>(this, "objectName", "Caption");
    panelText(ready ? "Ready" : "Not ready");
    text(QStringLiteral("not a literal argument").toUtf8());
    QString plain = QStringLiteral("tr(\"in a literal\")");
    fail(1, "Handed on", &plain);
    addButton("objectName", "Own Caption");
    Other::addButton(grid, "otherName", panelText("Other Caption"), 1);
    static const char *const kOptions[] = {QT_TR_NOOP("Option"), "Unmarked"};
    tr(R"(Raw "text")");
    tr(u8"Prefixed");
    QChar quote = '"';
    QString after = tr("After a quote character");
}
)cpp";
    const QVector<Found> found = translatableTexts({parse(QStringLiteral("forms.h"), header),
                                                     parse(QStringLiteral("forms.cpp"), source)});
    QStringList texts;
    for (const Found &entry : found)
        texts << entry.text;
    // Both lists are sorted because only the set of texts matters here, not their order. A text
    // found twice would still fail the comparison.
    texts.sort();
    // The degree sign and the "C" after it are separate literals because "C" is a hex digit too
    // and would be read as part of \xb0.
    QStringList expected{QStringLiteral("Box Title"),
                         QStringLiteral("Marked Title"),
                         QStringLiteral("The instrument refused %1; it keeps %2."),
                         QString::fromUtf8("Say \"on\"\tthen\nWait \xc2\xb0" "C"),
                         QStringLiteral("Caption"),
                         QStringLiteral("Ready"),
                         QStringLiteral("Not ready"),
                         QStringLiteral("Handed on"),
                         QStringLiteral("Own Caption"),
                         QStringLiteral("Other Caption"),
                         QStringLiteral("Option"),
                         QStringLiteral("Raw \"text\""),
                         QStringLiteral("Prefixed"),
                         QStringLiteral("After a quote character")};
    expected.sort();
    QCOMPARE(texts, expected);
    QCOMPARE(found.first().where, QStringLiteral("forms.cpp:5"));
}

// Reads every .cpp and .h file below src, then asks the built table for each text found and
// collects those without a translation, so that one run lists them all.
void tst_LanguageRows::everyTranslatedTextHasARow()
{
    QVector<Source> sources;
    const QDir root(TestSupport::sourcePath(QStringLiteral("src")));
    QDirIterator files(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        sources.append(parse(QStringLiteral("src/") + root.relativeFilePath(file.fileName()), file.readAll()));
    }
    // This floor and the one on found below keep the test from passing with nothing to check, as
    // it would with a wrong folder or an extraction that finds too little.
    QVERIFY(sources.size() > 100);
    const QVector<Found> found = translatableTexts(sources);
    QVERIFY(found.size() > 500);

    Utils::Translator translator;
    // Counts on entry 1 of languages() being Simplified Chinese; a change of that order has to be
    // followed here.
    const QString chinese = Utils::Translator::languages().value(1);
    QVERIFY(translator.loadFile(TestSupport::builtPath(QStringLiteral(KESTRAVA_SHIPPED_TABLE)), chinese));
    QStringList missing;
    QSet<QString> named;
    for (const Found &entry : found) {
        // An empty answer from translate() is taken as a missing row. A text used in many places
        // is reported once, with the first place it was found.
        if (!isWording(entry.text) || named.contains(entry.text)
                || !translator.translate(nullptr, entry.text.toUtf8().constData()).isEmpty())
            continue;
        named.insert(entry.text);
        // The two-argument arg() fills both places in one go, so a "%1" inside the text itself is
        // left as it is.
        missing << QStringLiteral("%1: \"%2\"").arg(entry.where, shown(entry.text));
    }
    // QFAIL, unlike QVERIFY2, prints a message of any length.
    if (!missing.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 translated texts have no Simplified Chinese row in "
                                        "src/shared/language/Language.tsv (add them with tools/language/addrows.py):\n")
                                 .arg(missing.size())
                         + missing.join(QLatin1Char('\n'))));
}

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(tst_LanguageRows)

#include "tst_languagerows.moc"
