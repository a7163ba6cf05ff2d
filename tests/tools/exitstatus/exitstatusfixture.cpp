// A test program as the suite has them, for tst_exit_status: one case passes, and as
// FIXTURE_SKIPS and FIXTURE_REPORTS_AT_EXIT say, one is skipped and the process ends
// with the failing status a sanitizer report at exit gives.
#include <QtTest>

#include <cstdlib>

class tst_ExitStatusFixture : public QObject
{
    Q_OBJECT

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
    }
};

QTEST_GUILESS_MAIN(tst_ExitStatusFixture)
#include "exitstatusfixture.moc"
