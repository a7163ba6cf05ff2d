// How long the GUI thread stays busy on one user action, at the largest settings the
// program allows: the application with its plugins beside the instrument emulator, on
// the offscreen platform. A probe timer on the GUI thread fires every 10 ms and keeps
// how late it fired; each case prints the longest lateness while the action and what
// it sets off run, beside the same figure for an idle event loop measured in the same
// run (the machine's own noise). The goal is at most 100 ms for every case.
//   bench_guistall [rounds, default 3] [files in the WAV folder, default 10000]
#include "emulatedapplication.h"

#include <benchsupport.h>

#include <core/businesses/businessmanager.h>
#include <core/businesses/ibusiness.h>
#include <core/businesses/panel.h>
#include <core/shell/mainwindow.h>

#include <brisal/brisalpanel.h>
#include <business/iproperty.h>
#include <wavfixtures/wavfixtures.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <unistd.h>

using Core::Internal::MainWindow;

namespace {

constexpr int kProbeMs = 10;
constexpr double kGoalMs = 100;

// Fires every 10 ms on the GUI thread; the longest gap past 10 ms is the longest
// time the thread was busy with something else.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kProbeMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worstNs = std::max(m_worstNs, now - m_lastNs - qint64(kProbeMs) * 1000000);
            m_lastNs = now;
        });
        m_clock.start();
    }
    void start()
    {
        m_worstNs = 0;
        m_lastNs = m_clock.nsecsElapsed();
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return std::max<qint64>(m_worstNs, 0) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_worstNs = 0;
};

using TestSupport::property;
using TestSupport::settle;
using TestSupport::waitFor;

// A waiting time of the full bench; a fifth of it in the short mode.
int window(int ms)
{
    return Bench::size(ms, ms / 5);
}

// The longest stall while the action runs from the event loop and for windowMs after it.
double stallOf(StallProbe &probe, const std::function<void()> &action, int windowMs)
{
    probe.start();
    settle(50);
    QTimer::singleShot(0, action);
    settle(window(windowMs));
    return probe.stopMs();
}

Core::IBusiness *business(const char *name)
{
    for (Core::IBusiness *entry : Core::BusinessManager::registeredEntryBusinesses()) {
        if (entry->name() == QLatin1String(name))
            return entry;
    }
    return nullptr;
}

void showPage(Core::IBusiness *entry)
{
    if (entry && Core::BusinessManager::hasEntryHost())
        Core::BusinessManager::setCurrentEntryBusiness(entry);
}

// A click on a cell as the user makes it: press and release on the viewport.
void clickCell(QTableWidget *table, int row, int column)
{
    const QModelIndex index = table->model()->index(row, column);
    table->scrollTo(index);
    // As a user scrolls the page first: on a small screen the cell may lie outside the page's view.
    const QRect cell = table->visualRect(index);
    for (QWidget *up = table->parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->widget()) {
            const QPoint at = table->viewport()->mapTo(area->widget(), cell.center());
            area->ensureVisible(at.x(), at.y(), cell.width() / 2, cell.height() / 2);
            break;
        }
    }
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

// files small WAV files, a sub-folder, and a link to the whole disk.
bool makeWavFolder(const QString &folder, int files)
{
    QDir().mkpath(QDir(folder).filePath(QStringLiteral("sub")));
    const QByteArray wav = WavFixtures::plainIqWav(1000000, QVector<qint16>(64, 100));
    for (int k = 0; k < files; ++k) {
        QFile file(QDir(folder).filePath(QStringLiteral("tone_%1.wav").arg(k, 5, 10, QLatin1Char('0'))));
        if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
            return false;
    }
    return ::symlink("/", QFile::encodeName(QDir(folder).filePath(QStringLiteral("everything"))).constData()) == 0;
}

struct Case
{
    const char *name;
    double worstMs = 0;
};

int fail(const char *message)
{
    std::fprintf(stderr, "bench_guistall: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorvel"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrava"));
    const int rounds = argc > 1 ? std::atoi(argv[1]) : Bench::size(3, 1);
    const int files = argc > 2 ? std::atoi(argv[2]) : Bench::size(10000, 200);
    if (rounds < 1 || files < 1 || files > 100000) {
        std::fprintf(stderr, "usage: bench_guistall [rounds >= 1] [files 1..100000]\n");
        return 2;
    }

    QTemporaryDir temp;
    if (!temp.isValid())
        return fail("no temporary folder");
    const QString wavFolder = temp.filePath(QStringLiteral("BrisalData"));
    if (!makeWavFolder(wavFolder, files))
        return fail("cannot write the WAV folder");

    TestSupport::EmulatedApplication application;
    const QString problem = application.start(
            temp.path(), QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../bin/plugins")));
    if (!problem.isEmpty())
        return fail(qPrintable(problem));
    MainWindow::instance()->resize(1280, 800);
    settle(window(500));

    Core::IBusiness *multitone = business("Multitone");
    Core::IBusiness *am = business("AM");
    Core::IBusiness *brisal = business("Brisal");
    PropertySystem::IProperty *count = property("Multitone_Count");
    if (!multitone || !am || !brisal || !count)
        return fail("a page or property is missing");
    auto *toneTable = multitone->controlPanel()->findChild<QTableWidget *>(QStringLiteral("toneTable"));
    if (!toneTable)
        return fail("no tone table");

    StallProbe probe;
    Case idle{"idle event loop (baseline)"};
    Case countCase{"Multitone: Tone Count 1024 entered"};
    Case toggle{"Multitone: tick one tone at 1024 tones"};
    Case toAm{"page switch: Multitone (1024 tones) -> AM"};
    Case brisalOpen{"Brisal: page shown, 10,000-file folder with a link to /"};
    Case brisalSub{"Brisal: into a sub-folder and back to the big folder"};
    Case pages{"page switches: every page in turn (longest)"};
    QString worstPage;
    const auto keep = [](Case &c, double ms) { c.worstMs = std::max(c.worstMs, ms); };

    for (int round = 0; round < rounds; ++round) {
        keep(idle, stallOf(probe, [] {}, 1500));

        showPage(multitone);
        multitone->controlPanel()->triggerBtnEnabledChecked(true);
        settle(window(300));
        keep(countCase, stallOf(probe, [count, round] {
                 count->setValue(round % 2 ? 1023 : 1024);
                 emit count->editingFinished();
             }, 2500));
        count->setValue(1024);
        emit count->editingFinished();
        settle(window(1500));
        if (!waitFor([toneTable] { return toneTable->rowCount() >= 1000; }, 15000))
            return fail("the tone table did not reach 1024 tones");
        keep(toggle, stallOf(probe, [toneTable] { clickCell(toneTable, 500, 2); }, 2500));
        keep(toggle, stallOf(probe, [toneTable] { clickCell(toneTable, 500, 2); }, 2500));
        keep(toAm, stallOf(probe, [am] { showPage(am); }, 1500));
        showPage(multitone);
        settle(window(500));

        if (round == 0) {
            // The folder is chosen and shown as one action: the browser lists it at once.
            keep(brisalOpen, stallOf(probe, [brisal, wavFolder] {
                     static_cast<BrisalPanel *>(brisal->controlPanel())->setRootPath(wavFolder);
                     showPage(brisal);
                 }, 3000));
        } else {
            keep(brisalOpen, stallOf(probe, [brisal] { showPage(brisal); }, 1500));
        }
        auto *browser = static_cast<BrisalPanel *>(brisal->controlPanel());
        auto *list = browser->findChild<QTableWidget *>(QStringLiteral("tableWidget"));
        if (!list)
            return fail("no WAV list");
        // The folder is read in the background: each step starts on a finished list.
        const auto listed = [browser](const QString &folder) {
            return waitFor([browser, folder] { return browser->currentPath() == folder && !browser->isListing(); },
                           15000);
        };
        if (!listed(wavFolder))
            return fail("the WAV folder was not listed");
        keep(brisalSub, stallOf(probe, [list] {
                 for (int row = 0; row < list->rowCount(); ++row) {
                     if (list->item(row, 0) && list->item(row, 0)->text() == QLatin1String("sub"))
                         return clickCell(list, row, 0);
                 }
             }, 1000));
        if (!listed(QDir(wavFolder).filePath(QStringLiteral("sub"))))
            return fail("the sub-folder was not listed");
        keep(brisalSub, stallOf(probe, [list] { clickCell(list, 0, 0); }, 3000)); // ".."
        if (!listed(wavFolder))
            return fail("the WAV folder was not listed again");

        for (Core::IBusiness *entry : Core::BusinessManager::registeredEntryBusinesses()) {
            if (!entry->controlPanel())
                continue;
            const double ms = stallOf(probe, [entry] { showPage(entry); }, 700);
            if (ms > pages.worstMs)
                worstPage = entry->name().simplified();
            keep(pages, ms);
        }
        showPage(multitone);
        settle(window(500));
    }

    std::printf("GUI-thread stall, longest of %d rounds (probe every %d ms; goal <= %.0f ms)\n", rounds, kProbeMs,
                kGoalMs);
    std::printf("%-58s %10s %10s\n", "case", "stall ms", "x idle");
    bool allMet = true;
    for (const Case *c : {&idle, &countCase, &toggle, &toAm, &brisalOpen, &brisalSub, &pages}) {
        const double ratio = c->worstMs / std::max(idle.worstMs, 0.1);
        std::printf("%-58s %10.1f %10.1f%s\n", c->name, c->worstMs, ratio, c->worstMs > kGoalMs ? "  (over goal)" : "");
        allMet = allMet && c->worstMs <= kGoalMs;
    }
    std::printf("longest page switch: to %s\n", qPrintable(worstPage));
    std::printf("%s\n", allMet ? "every case within the goal" : "some cases over the goal");
    std::fflush(stdout);
    return 0;
}
