// A QtTest program's exit status: 1 when a case failed (QTest::qExec gives their number,
// which could read as kNotRunStatus) or when QtTest passed over something without
// failing it; kNotRunStatus when none failed but one was skipped, so the skipped case
// shows as not run instead of passing unseen; else 0. The linker sends the program's
// calls of QTest::qExec and of the data-table calls here (--wrap, see kestrava_add_test).
// A sanitizer report at exit still replaces the status with its own failing one.
//
// A program counts only when QtTest reached its totals: one that ends (exit(0), a return
// from main) before every qExec it began returned, or without one, fails; and the
// verdict of qExec stands at exit whatever main returned, so a main that drops it
// passes no failure.
//
// What QtTest passes over without a failure:
// - a slot that is not private is not run as a test function;
// - a BLACKLIST file beside the test turns a failure into BFAIL;
// - a data function that makes no rows runs its test function once with no data.
// Skips and blacklisted results are read from QtTest's own tally, so a QSKIP reached
// through a shared library counts as one in the program.
#include "notrun.h"

#include <QMetaMethod>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

class QTestData;

// QtTest's tally and the running function: exported, in its private interface.
class QTestLog
{
public:
    static int skipCount();
    static int blacklistCount();
};
class QTestResult
{
public:
    static const char *currentTestFunction();
};

extern "C" {
int __real__ZN5QTest5qExecEP7QObjectiPPc(QObject *testObject, int argc, char **argv);
void __real__ZN5QTest17addColumnInternalEiPKc(int id, const char *name);
QTestData &__real__ZN5QTest6newRowEPKc(const char *dataTag);
}

namespace {

// Functions whose data function made columns, and those that made a row. A data
// function runs on the test's own thread, before its function.
QSet<QByteArray> &withColumns()
{
    static QSet<QByteArray> functions;
    return functions;
}
QSet<QByteArray> &withRows()
{
    static QSet<QByteArray> functions;
    return functions;
}

QByteArray currentFunction()
{
    const char *name = QTestResult::currentTestFunction();
    return name ? QByteArray(name) : QByteArray("(no function)");
}

// Slots of the test object's own classes that QtTest would take for test functions but
// for their access: no parameters and nothing returned.
QStringList slotsNeverRun(const QObject *testObject)
{
    QStringList names;
    const QMetaObject *meta = testObject->metaObject();
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Slot && method.access() != QMetaMethod::Private
            && method.parameterCount() == 0 && method.returnType() == QMetaType::Void)
            names << QString::fromLatin1(method.name());
    }
    return names;
}

// How far the program's QtTest runs came, and their verdict so far.
struct Runs
{
    int begun = 0;
    int finished = 0;
    int verdict = 0;
    bool listing = false; // asked for its functions or for help, not for a run
};
Runs &runs()
{
    static Runs state;
    return state;
}

// Only a process that is the one started (not a child forked from it) judges.
const pid_t judgingProcess = ::getpid();
void judgeAtExit()
{
    if (::getpid() != judgingProcess)
        return;
    const Runs &state = runs();
    if (state.listing)
        return;
    if (state.begun == 0 || state.finished < state.begun) {
        std::fprintf(stderr, "FAIL: the program ended before QtTest reached its totals (%s)\n",
                     state.begun == 0 ? "no test ran" : "it left in the middle of a test function");
        std::fflush(nullptr);
        ::_exit(1);
    }
    if (state.verdict != 0) {
        std::fflush(nullptr);
        ::_exit(state.verdict);
    }
}
// Registered before any object of the program is made, so that it runs after every one
// of them has gone and after all else main and the tests left to run at exit: a verdict
// ends the process, and the temporary configuration folder's owner must not be skipped.
__attribute__((constructor(101))) void registerJudge()
{
    std::atexit(judgeAtExit);
}

} // namespace

extern "C" void __wrap__ZN5QTest17addColumnInternalEiPKc(int id, const char *name)
{
    withColumns().insert(currentFunction());
    __real__ZN5QTest17addColumnInternalEiPKc(id, name);
}

extern "C" QTestData &__wrap__ZN5QTest6newRowEPKc(const char *dataTag)
{
    withRows().insert(currentFunction());
    return __real__ZN5QTest6newRowEPKc(dataTag);
}

// As QtTest makes the tag of addRow: formatted, cut at 1023 characters.
extern "C" QTestData &__wrap__ZN5QTest6addRowEPKcz(const char *format, ...)
{
    char tag[1024] = {};
    if (format) {
        va_list arguments;
        va_start(arguments, format);
        qvsnprintf(tag, sizeof tag, format, arguments);
        va_end(arguments);
    }
    return __wrap__ZN5QTest6newRowEPKc(tag);
}

extern "C" int __wrap__ZN5QTest5qExecEP7QObjectiPPc(QObject *testObject, int argc, char **argv)
{
    const QStringList neverRun = slotsNeverRun(testObject);
    // Asked only for the list of its functions or for help, QtTest exits in qExec: no run.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-functions") == 0 || qstrcmp(argv[i], "-datatags") == 0 || qstrcmp(argv[i], "-help") == 0
            || qstrcmp(argv[i], "--help") == 0) {
            runs().listing = true;
            return __real__ZN5QTest5qExecEP7QObjectiPPc(testObject, argc, argv);
        }
    }
    ++runs().begun;
    const int failed = __real__ZN5QTest5qExecEP7QObjectiPPc(testObject, argc, argv);
    ++runs().finished;
    bool passedOver = false;
    if (!neverRun.isEmpty()) {
        std::fprintf(stderr, "FAIL: slots that are not private are not run as tests: %s\n",
                     qPrintable(neverRun.join(QStringLiteral(", "))));
        passedOver = true;
    }
    if (QTestLog::blacklistCount() > 0) {
        std::fprintf(stderr, "FAIL: %d results were blacklisted (a BLACKLIST file beside the test): "
                             "a blacklisted failure does not fail the run\n",
                     QTestLog::blacklistCount());
        passedOver = true;
    }
    QList<QByteArray> noRows = (withColumns() - withRows()).values();
    std::sort(noRows.begin(), noRows.end());
    for (const QByteArray &function : qAsConst(noRows)) {
        std::fprintf(stderr, "FAIL: %s_data made no rows: %s ran once with no data\n", function.constData(),
                     function.constData());
        passedOver = true;
    }
    int verdict = 0;
    if (failed != 0 || passedOver)
        verdict = 1;
    else if (QTestLog::skipCount() > 0)
        verdict = kNotRunStatus;
    // A failure of one run stays whatever a later one gives, and so does a skip.
    if (verdict == 1 || runs().verdict == 0)
        runs().verdict = verdict;
    return verdict;
}
