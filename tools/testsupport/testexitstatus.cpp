// A QtTest program's exit status: 1 when a case failed (QTest::qExec gives their number,
// which could read as kNotRunStatus), kNotRunStatus when none failed but one was
// skipped, so the skipped case shows as not run instead of passing unseen, else 0. The linker sends the
// program's calls of QTest::qExec and QTest::qSkip here (--wrap, see kestrava_add_test).
// A sanitizer report at exit still replaces the status with its own failing one.
#include "notrun.h"

#include <QObject>

#include <atomic>

extern "C" {
int __real__ZN5QTest5qExecEP7QObjectiPPc(QObject *testObject, int argc, char **argv);
void __real__ZN5QTest5qSkipEPKcS1_i(const char *message, const char *file, int line);
}

namespace {
std::atomic<int> skipped{0};
}

extern "C" void __wrap__ZN5QTest5qSkipEPKcS1_i(const char *message, const char *file, int line)
{
    ++skipped;
    __real__ZN5QTest5qSkipEPKcS1_i(message, file, line);
}

extern "C" int __wrap__ZN5QTest5qExecEP7QObjectiPPc(QObject *testObject, int argc, char **argv)
{
    const int failed = __real__ZN5QTest5qExecEP7QObjectiPPc(testObject, argc, argv);
    if (failed != 0)
        return 1;
    return skipped > 0 ? kNotRunStatus : 0;
}
