// A test program as the suite has them, for tst_exit_status: one case passes, and as
// FIXTURE_SKIPS, FIXTURE_REPORTS_AT_EXIT and FIXTURE_TRAP say, one is skipped, the
// process ends with the failing status a sanitizer report at exit gives, or the program
// holds one of the ways QtTest passes over a case without failing it.
#include "buildfolders.h"

#include <QtTest>

#include <cstdlib>

#define TRAP_NONE 0
#define TRAP_SKIP_IN_LIBRARY 1 // a QSKIP reached through a shared library
#define TRAP_PUBLIC_SLOT 2     // a test function under public slots
#define TRAP_NO_ROWS 3         // a data function that makes no rows, and no QFETCH
#define TRAP_BLACKLIST 4       // a BLACKLIST file beside the test names a failing case
#define TRAP_EXIT_MIDWAY 5     // a test function ends the program with status 0
#define TRAP_DROPS_RESULT 6    // main drops qExec's result of a failing case

#if FIXTURE_TRAP == TRAP_SKIP_IN_LIBRARY
void skipFromLibrary(); // exitstatus_skiplibrary
#endif

class tst_ExitStatusFixture : public QObject
{
    Q_OBJECT

#if FIXTURE_TRAP == TRAP_PUBLIC_SLOT
public slots:
    void neverRun() { QFAIL("a public slot is not run"); }
#endif

private slots:
    void initTestCase()
    {
        if (FIXTURE_REPORTS_AT_EXIT)
            std::atexit([] { std::_Exit(23); });
    }
    void passes() { QVERIFY(true); }
    void skipped()
    {
        if (FIXTURE_SKIPS)
            QSKIP("this case cannot run here");
#if FIXTURE_TRAP == TRAP_SKIP_IN_LIBRARY
        skipFromLibrary();
#endif
    }
#if FIXTURE_TRAP == TRAP_NO_ROWS
    void withoutRows_data() { QTest::addColumn<int>("value"); }
    void withoutRows() { QVERIFY(true); }
#endif
#if FIXTURE_TRAP == TRAP_BLACKLIST
    void blacklistedFailure() { QFAIL("fails, but is blacklisted"); }
#endif
#if FIXTURE_TRAP == TRAP_EXIT_MIDWAY
    void endsTheProgram() { std::exit(0); }
    void neverReached() { QVERIFY(true); }
#endif
#if FIXTURE_TRAP == TRAP_DROPS_RESULT
    void fails() { QFAIL("a failing case"); }
#endif
};

#if FIXTURE_TRAP == TRAP_BLACKLIST
// QtTest looks for BLACKLIST beside the test's main source file: the one of this fixture
// is in a folder of its own, so that it blacklists nothing else.
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    tst_ExitStatusFixture test;
    QTest::setMainSourcePath(qPrintable(TestSupport::sourcePath(QStringLiteral(FIXTURE_BLACKLIST_DIR "/fixture.cpp"))));
    return QTest::qExec(&test, argc, argv);
}
#elif FIXTURE_TRAP == TRAP_DROPS_RESULT
int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    tst_ExitStatusFixture test;
    QTest::qExec(&test, argc, argv);
    return 0;
}
#else
QTEST_GUILESS_MAIN(tst_ExitStatusFixture)
#endif
#include "exitstatusfixture.moc"
