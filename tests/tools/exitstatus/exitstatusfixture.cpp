// A test program as the suite has them, for tst_exit_status, built once for all of its
// fixtures: EXITSTATUS_FIXTURE (set by each fixture's registration) says which. In each
// one case passes; "skip" skips one, "skip_then_report" also ends the process with the
// failing status a sanitizer report at exit gives, "crash" aborts, and the others hold one
// of the ways QtTest passes over a case without failing it.
#include "buildfolders.h"

#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>

void skipFromLibrary(); // exitstatus_skiplibrary

namespace {

const char *fixtureName()
{
    const char *name = std::getenv("EXITSTATUS_FIXTURE");
    return name ? name : "pass";
}

bool isFixture(const char *name)
{
    return std::strcmp(fixtureName(), name) == 0;
}

} // namespace

class tst_ExitStatusFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (isFixture("skip_then_report"))
            std::atexit([] { std::_Exit(23); });
    }
    void passes() { QVERIFY(true); }
    void skipped()
    {
        if (isFixture("skip") || isFixture("skip_then_report"))
            QSKIP("this case cannot run here");
        if (isFixture("skip_in_library")) // a QSKIP reached through a shared library
            skipFromLibrary();
    }
};

// A test function under public slots.
class tst_PublicSlotFixture : public tst_ExitStatusFixture
{
    Q_OBJECT

public slots:
    void neverRun() { QFAIL("a public slot is not run"); }
};

// A data function that makes no rows, and no QFETCH.
class tst_NoRowsFixture : public tst_ExitStatusFixture
{
    Q_OBJECT

private slots:
    void withoutRows_data() { QTest::addColumn<int>("value"); }
    void withoutRows() { QVERIFY(true); }
};

// A BLACKLIST file beside the test names a failing case.
class tst_BlacklistFixture : public tst_ExitStatusFixture
{
    Q_OBJECT

private slots:
    void blacklistedFailure() { QFAIL("fails, but is blacklisted"); }
};

// A test function ends the program with status 0.
class tst_ExitMidwayFixture : public tst_ExitStatusFixture
{
    Q_OBJECT

private slots:
    void endsTheProgram() { std::exit(0); }
    void neverReached() { QVERIFY(true); }
};

// A test function crashes the program: the configuration folder's owner never goes.
class tst_CrashFixture : public tst_ExitStatusFixture
{
    Q_OBJECT

private slots:
    void crashes() { std::abort(); }
};

// main drops qExec's result of a failing case.
class tst_DropsResultFixture : public tst_ExitStatusFixture
{
    Q_OBJECT

private slots:
    void fails() { QFAIL("a failing case"); }
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (isFixture("blacklist")) {
        // QtTest looks for BLACKLIST beside the test's main source file: the one of this
        // fixture is in a folder of its own, so that it blacklists nothing else.
        tst_BlacklistFixture test;
        QTest::setMainSourcePath(qPrintable(TestSupport::sourcePath(QStringLiteral(FIXTURE_BLACKLIST_DIR "/fixture.cpp"))));
        return QTest::qExec(&test, argc, argv);
    }
    if (isFixture("drops_result")) {
        tst_DropsResultFixture test;
        QTest::qExec(&test, argc, argv);
        return 0;
    }
    application.setAttribute(Qt::AA_Use96Dpi, true);
    std::unique_ptr<QObject> test;
    if (isFixture("public_slot"))
        test = std::make_unique<tst_PublicSlotFixture>();
    else if (isFixture("no_rows"))
        test = std::make_unique<tst_NoRowsFixture>();
    else if (isFixture("exit_midway"))
        test = std::make_unique<tst_ExitMidwayFixture>();
    else if (isFixture("crash"))
        test = std::make_unique<tst_CrashFixture>();
    else
        test = std::make_unique<tst_ExitStatusFixture>();
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(test.get(), argc, argv);
}
#include "exitstatusfixture.moc"
