/*
 * Tests how WAV headers are read, cached and kept up to date. readWavFileInfo() turns one file
 * into a WavFileInfo; WavHeaderScanner does this in the background for a list, puts each result
 * into the WavInfoCache it was given and reports it with fileInfoRead. The cache goes to and from
 * an INI file, and lookup() returns an entry only while the size and time on disk still match. The
 * scanner also walks a folder tree and watches it for changes. Its results arrive through the
 * event loop, so the tests wait on signal spies set up before the work starts.
 */
#include "brisalfixtures.h"
#include "signalwait.h"

#include <brisal/wavinfocache.h>
#include <utils/unitformat.h>

#include <QDateTime>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Brisal;
using BrisalTest::FixtureFolder;

namespace {

QStringList paths(const FixtureFolder &folder, const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out << folder.path(name);
    return out;
}

// Reads the given files through the background scan and waits until it is idle.
void scanAll(WavHeaderScanner *scanner, const QStringList &files)
{
    // The spy is set up before scan(), so the end of even a very short scan is caught.
    QSignalSpy finished(scanner, &WavHeaderScanner::scanFinished);
    scanner->scan(files);
    QVERIFY(scanner->isScanning());
    QVERIFY(TestSupport::waitForSignals(finished));
    QVERIFY(!scanner->isScanning());
}

// Writes one entry by hand in the cache's own layout, position 0 giving the group
// WavInfoCache/file_0, so that a test chooses the stored values itself. Keys missing from the map
// keep whatever the group already held.
void writeGroup(QSettings *settings, int position, const QMap<QString, QVariant> &keys)
{
    settings->beginGroup(QStringLiteral("WavInfoCache/file_%1").arg(position));
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        settings->setValue(it.key(), it.value());
    settings->endGroup();
}

} // namespace

class tst_WavInfoCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.debug=false"); }

    void readsEveryKind_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<double>("rate");
        // Only the start of the message, matched as a prefix; empty where the read must succeed.
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << "plain.wav" << quint64(1500) << 1e6 << QString();
        QTest::newRow("iqs: the blocks' samples") << "iqs.wav" << quint64(32) << 2e6 << QString();
        QTest::newRow("programmed: the data's samples") << "programmed.wav" << quint64(32) << 5e5 << QString();
        QTest::newRow("no channels") << "zero_channels.wav" << quint64(0) << 0.0 << "WAV header has no channels";
        QTest::newRow("8 bits") << "eight_bit.wav" << quint64(0) << 0.0 << "Not an I/Q WAV file";
        QTest::newRow("not riff") << "not_riff.wav" << quint64(0) << 0.0 << "Not a RIFF/WAVE file";
        QTest::newRow("missing") << "missing.wav" << quint64(0) << 0.0 << "Cannot open WAV file";
    }

    void readsEveryKind()
    {
        QFETCH(QString, name);
        QFETCH(quint64, samples);
        QFETCH(double, rate);
        QFETCH(QString, error);
        FixtureFolder folder;
        const WavFileInfo info = readWavFileInfo(folder.path(name));
        QCOMPARE(info.path, folder.path(name));
        QCOMPARE(info.sampleCount, samples);
        QCOMPARE(info.sampleRate, rate);
        QVERIFY2(error.isEmpty() ? info.error.isEmpty() : info.error.startsWith(error), qPrintable(info.error));
        // -1 marks a file that is not there; one whose header is refused still reports its real
        // size.
        QCOMPARE(info.fileSize, name == "missing.wav" ? qint64(-1) : QFileInfo(info.path).size());
    }

    // The count is shown in rounded thousands: 1500 gives 2k, 1499 gives 1k and 499 gives 0k. The
    // time is samples divided by rate, 1500 / 1000.0 = 1.5 s, and a rate of zero or less shows a
    // dash instead.
    void sampleText_data()
    {
        QTest::addColumn<quint64>("samples");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.5 s") << quint64(1500) << 1000.0 << "2k / " + Utils::normalizeTimeSpan(1.5, 3);
        QTest::newRow("rounds down") << quint64(1499) << 1000.0 << "1k / " + Utils::normalizeTimeSpan(1.499, 3);
        QTest::newRow("no rate") << quint64(499) << 0.0 << "0k / -";
        QTest::newRow("negative rate") << quint64(2000) << -1.0 << "2k / -";
        QTest::newRow("no samples") << quint64(0) << 1e6 << "0k / " + Utils::normalizeTimeSpan(0, 3);
    }

    void sampleText()
    {
        QFETCH(quint64, samples);
        QFETCH(double, rate);
        QFETCH(QString, text);
        QCOMPARE(sampleInfoText(samples, rate), text);
    }

    void scanReadsInRowOrderIntoTheCache()
    {
        FixtureFolder folder;
        WavInfoCache cache(folder.path("cache.ini"));
        WavHeaderScanner scanner(&cache);
        QSignalSpy read(&scanner, &WavHeaderScanner::fileInfoRead);
        // Neither in path order nor all readable: sorted, iqs.wav would come first, so the signals
        // below prove that the given order is kept and that a refused file does not stop the scan.
        const QStringList files = paths(folder, {"plain.wav", "zero_channels.wav", "iqs.wav"});
        scanAll(&scanner, files);

        QCOMPARE(read.count(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(read.at(i).at(0).value<WavFileInfo>().path, files.at(i));
        QCOMPARE(cache.entries().size(), 3);
        WavFileInfo info;
        QVERIFY(cache.lookup(files.at(0), &info));
        QCOMPARE(info.sampleCount, quint64(1500));
        // An unreadable file is cached too, with zeros, and its reason is not kept.
        QVERIFY(cache.lookup(files.at(1), &info));
        // The same struct held 1500 from the lookup before, so the zero shows that it was
        // overwritten.
        QCOMPARE(info.sampleCount, quint64(0));
        QVERIFY(info.error.isEmpty());
        QVERIFY(scanner.pendingPaths().isEmpty());
    }

    // stop() drops the files still queued but lets the read already begun finish, and its result
    // is cached and reported as usual. Both calls run before the event loop turns, so plain.wav is
    // the one in flight and iqs.wav is still waiting.
    void leavingAFolderLetsTheReadInFlightLand()
    {
        FixtureFolder folder;
        WavInfoCache cache(folder.path("cache.ini"));
        WavHeaderScanner scanner(&cache);
        QSignalSpy read(&scanner, &WavHeaderScanner::fileInfoRead);
        scanner.scan(paths(folder, {"plain.wav", "iqs.wav"}));
        scanner.stop(); // another folder is listed; it has nothing to read
        QVERIFY(TestSupport::waitForSignals(read));
        // Past the scanner's next step, and any read it began has landed.
        QVERIFY(TestSupport::waitForTurn(10));
        QTRY_VERIFY(scanner.findChildren<QFutureWatcherBase *>().isEmpty());
        QCOMPARE(read.count(), 1);
        QVERIFY(cache.lookup(folder.path("plain.wav")));
        QVERIFY(!cache.lookup(folder.path("iqs.wav")));
        QVERIFY(!scanner.isScanning());
    }

    void cacheIsReusedAcrossRunsWhileFilesAreUnchanged()
    {
        FixtureFolder folder;
        const QStringList files = paths(folder, {"plain.wav", "iqs.wav", "programmed.wav"});
        {
            // The first cache and scanner end with this scope, so what the second cache knows can
            // only have come from the saved file.
            WavInfoCache cache(folder.path("config/cache.ini"));
            WavHeaderScanner scanner(&cache);
            scanAll(&scanner, files);
            cache.save(); // creates the missing folder
        }
        WavInfoCache cache(folder.path("config/cache.ini"));
        cache.load();
        QCOMPARE(cache.entries().keys(), QStringList({files.at(1), files.at(0), files.at(2)})); // path order
        WavFileInfo info;
        QVERIFY(cache.lookup(files.at(1), &info));
        QCOMPARE(info.sampleCount, quint64(32));
        QCOMPARE(info.sampleRate, 2e6);
        QVERIFY(cache.lookup(files.at(0)) && cache.lookup(files.at(2)));
    }

    void changedFileIsReadAgain_data()
    {
        QTest::addColumn<bool>("resize");
        QTest::newRow("size") << true;
        QTest::newRow("time") << false;
    }

    void changedFileIsReadAgain()
    {
        QFETCH(bool, resize);
        FixtureFolder folder;
        const QString file = folder.path("plain.wav");
        WavInfoCache cache(folder.path("cache.ini"));
        cache.insert(readWavFileInfo(file));
        cache.save();

        if (resize) {
            // 700 samples in place of 1500 change the file's size, so the change shows even if the
            // new time stamp equals the old one.
            QVERIFY(WavFixtures::writeFile(file, WavFixtures::plainIqWav(1000000, BrisalTest::ramp(700))));
        } else {
            QFile touched(file);
            // ReadWrite leaves the contents in place, where WriteOnly alone would empty the file
            // and change its size too.
            QVERIFY(touched.open(QIODevice::ReadWrite));
            // An hour back, not forward: an earlier time than the stored one counts as a change
            // too, not just a newer one.
            QVERIFY(touched.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        WavInfoCache reloaded(folder.path("cache.ini"));
        reloaded.load();
        QVERIFY(!reloaded.lookup(file));
        // The cache that made the entry refuses it too: the comparison with the disk is made at
        // lookup(), not just at load().
        QVERIFY(!cache.lookup(file));

        WavHeaderScanner scanner(&reloaded);
        scanAll(&scanner, {file});
        WavFileInfo info;
        QVERIFY(reloaded.lookup(file, &info));
        QCOMPARE(info.sampleCount, quint64(resize ? 700 : 1500));
    }

    void damagedEntriesAreNotTrusted_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("count not a number") << "sampleCount" << QVariant("many");
        QTest::newRow("count beyond the file") << "sampleCount" << QVariant(1000000000ull);
        QTest::newRow("rate not a number") << "sampleRate" << QVariant("fast");
        QTest::newRow("rate not finite") << "sampleRate" << QVariant("inf");
        QTest::newRow("no size") << "fileSize" << QVariant();
        QTest::newRow("no time") << "lastModified" << QVariant();
    }

    void damagedEntriesAreNotTrusted()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        FixtureFolder folder;
        const QString file = folder.path("plain.wav");
        const WavFileInfo good = readWavFileInfo(file);
        QMap<QString, QVariant> keys{{"path", file},
                                     {"sampleCount", 1500},
                                     {"sampleRate", 1e6},
                                     {"fileSize", good.fileSize},
                                     {"lastModified", good.modifiedMs}};
        {
            // The scope ends the QSettings, whose destructor writes the pending values to disk
            // before the cache reads them.
            QSettings settings(folder.path("cache.ini"), QSettings::IniFormat);
            writeGroup(&settings, 0, keys);
        }
        WavInfoCache intact(folder.path("cache.ini"));
        intact.load();
        // The control: the hand-written entry is accepted as it stands, so a refusal further down
        // comes from the one key changed.
        QVERIFY(intact.lookup(file));

        if (value.isValid())
            keys[key] = value;
        else
            keys.remove(key);
        // Starting from a new file matters for the removed keys, as writing the group again would
        // leave the old value in place.
        QFile::remove(folder.path("cache.ini"));
        {
            QSettings settings(folder.path("cache.ini"), QSettings::IniFormat);
            writeGroup(&settings, 0, keys);
        }
        WavInfoCache damaged(folder.path("cache.ini"));
        damaged.load();
        QVERIFY(!damaged.lookup(file));
    }

    void saveOverwritesGroupsAndKeepsTheRest()
    {
        FixtureFolder folder;
        const QString ini = folder.path("cache.ini");
        const QStringList files = paths(folder, {"a.wav", "b.wav", "c.wav"});
        {
            QSettings settings(ini, QSettings::IniFormat);
            writeGroup(&settings, 0, {{"path", files.at(2)}, {"sampleCount", 3}, {"sampleRate", 3.0}});
            writeGroup(&settings, 1, {{"path", files.at(0)}, {"sampleCount", 1}, {"sampleRate", 1.0}});
            writeGroup(&settings, 2, {{"path", files.at(1)}, {"sampleCount", 2}, {"sampleRate", 2.0}});
            writeGroup(&settings, 3, {{"path", files.at(0)}, {"sampleCount", 10}, {"sampleRate", 10.0}});
            writeGroup(&settings, 4, {{"path", ""}, {"sampleCount", 4}, {"sampleRate", 4.0}});
        }
        WavInfoCache cache(ini);
        cache.load();
        QCOMPARE(cache.entries().size(), 3);
        QCOMPARE(cache.entries().value(files.at(0)).sampleCount, quint64(10)); // read last wins
        cache.save();

        // Three entries are saved in path order as groups 0 to 2, so file_2 changes from b.wav
        // with 2 to c.wav with 3. Groups 3 and 4 lie past the end of the list and keep their old
        // contents.
        QSettings settings(ini, QSettings::IniFormat);
        QCOMPARE(settings.value("WavInfoCache/file_0/path").toString(), files.at(0));
        QCOMPARE(settings.value("WavInfoCache/file_2/path").toString(), files.at(2));
        QCOMPARE(settings.value("WavInfoCache/file_2/sampleCount").toULongLong(), 3ull);
        QCOMPARE(settings.value("WavInfoCache/file_3/sampleCount").toULongLong(), 10ull);
        QCOMPARE(settings.value("WavInfoCache/file_4/path").toString(), QString());
        QCOMPARE(settings.value("WavInfoCache/file_4/sampleCount").toULongLong(), 4ull);
    }

    // An empty cache writes nothing at all, so the missing folder is not created, unlike the save
    // of a filled cache above.
    void emptyCacheLeavesTheFileAlone()
    {
        FixtureFolder folder;
        WavInfoCache cache(folder.path("none/cache.ini"));
        cache.load(); // missing: nothing, no message
        cache.save();
        QVERIFY(!QFileInfo::exists(folder.path("none")));
    }

    void watchesTheWholeTree()
    {
        FixtureFolder folder;
        QVERIFY(QDir(folder.dir.path()).mkpath("b/deep"));
        QVERIFY(QDir(folder.dir.path()).mkpath("a"));
        QCOMPARE(WavHeaderScanner::collectDirectories(folder.dir.path()),
                 QStringList({folder.dir.path(), folder.path("a"), folder.path("b"), folder.path("b/deep")}));

        // The walk runs elsewhere and its folders arrive by signal; the later tree wins.
        WavInfoCache cache(folder.path("cache.ini"));
        WavHeaderScanner scanner(&cache);
        QSignalSpy watched(&scanner, &WavHeaderScanner::treeWatched);
        scanner.watchTree(folder.path("b"));
        scanner.watchTree(folder.dir.path());
        QVERIFY(TestSupport::waitForSignals(watched));
        QTRY_VERIFY(!scanner.isWalking());
        QCOMPARE(watched.count(), 1); // the first walk was overtaken and delivers nothing
        QCOMPARE(watched.first().first().toStringList().size(), 4);
        QCOMPARE(scanner.watchedDirectories().size(), 4);
        QSignalSpy changed(&scanner, &WavHeaderScanner::treeChanged);
        // The new file is in the deepest folder, which a watch on the root alone would not notice.
        folder.add("b/deep/new.wav", WavFixtures::plainIqWav(1000, BrisalTest::ramp(4)));
        QVERIFY(TestSupport::waitForSignals(changed));
        scanner.watchTree(folder.path("missing"));
        // A missing folder still reports, with nothing left to watch. The spy kept the first
        // signal, so this waits for a second in total.
        QVERIFY(TestSupport::waitForSignals(watched, 2));
        QVERIFY(scanner.watchedDirectories().isEmpty());
    }

    // Links out of the root, to a folder beside it or to the whole disk, are not
    // walked; links inside it lead to folders taken once.
    void walkStaysInsideTheRoot()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs symbolic links");
#else
        QTemporaryDir top;
        const QDir dir(top.path());
        for (const char *name : {"root/a", "root/b/deep", "outside/x", "root2"})
            QVERIFY(dir.mkpath(QLatin1String(name)));
        // The target is stored as written and resolved from the folder holding the link:
        // ../outside in root leads to the folder beside root, and ../.. in root/b to the parent of
        // root.
        const auto link = [&dir](const char *target, const char *name) {
            QVERIFY(::symlink(target, QFile::encodeName(dir.filePath(QLatin1String(name))).constData()) == 0);
        };
        link("/", "root/all");
        link("../outside", "root/out");
        link("../root2", "root/near"); // a name that begins with the root's is still outside
        link("b", "root/back");
        link("../..", "root/b/up");
        const QString root = dir.filePath("root");
        const QStringList inside{root, dir.filePath("root/a"), dir.filePath("root/b"), dir.filePath("root/b/deep")};
        QCOMPARE(WavHeaderScanner::collectDirectories(root), inside);
        // The second argument is the boundary the walk may not cross; naming the folder itself
        // gives the same result as leaving it out.
        QCOMPARE(WavHeaderScanner::collectDirectories(root, root), inside);
        // A folder on screen reached through a link out of the root: itself only.
        QCOMPARE(WavHeaderScanner::collectDirectories(dir.filePath("root/all"), root),
                 QStringList{dir.filePath("root/all")});
        QCOMPARE(WavHeaderScanner::collectDirectories(dir.filePath("root/out"), root),
                 QStringList{dir.filePath("root/out")});

        WavInfoCache cache(dir.filePath("cache.ini"));
        WavHeaderScanner scanner(&cache);
        QSignalSpy watched(&scanner, &WavHeaderScanner::treeWatched);
        scanner.watchTree(root, root);
        QVERIFY(TestSupport::waitForSignals(watched));
        QCOMPARE(watched.first().first().toStringList(), inside);
#endif
    }

    void walkIsBounded()
    {
        QTemporaryDir top;
        const QDir dir(top.path());
        const int folders = WavHeaderScanner::MaxWatchedFolders + 20;
        // Up to two leaves share a parent: k = 2 makes f001/g0 and k = 3 makes f001/g1. The leaves
        // alone, MaxWatchedFolders + 19 of them, exceed the limit.
        for (int k = 1; k < folders; ++k)
            QVERIFY(dir.mkpath(QStringLiteral("f%1/g").arg(k / 2, 3, 10, QLatin1Char('0')) + QString::number(k % 2)));
        QCOMPARE(WavHeaderScanner::collectDirectories(top.path(), QString(), 7).size(), 7);

        WavInfoCache cache(dir.filePath("cache.ini"));
        WavHeaderScanner scanner(&cache);
        QSignalSpy watched(&scanner, &WavHeaderScanner::treeWatched);
        scanner.watchTree(top.path());
        QVERIFY(TestSupport::waitForSignals(watched));
        // watchTree() is given no limit here, so the class's own applies: the walk stops there and
        // still delivers what it found.
        QCOMPARE(watched.first().first().toStringList().size(), WavHeaderScanner::MaxWatchedFolders);
        QCOMPARE(scanner.watchedDirectories().size(), WavHeaderScanner::MaxWatchedFolders);
    }
};

// The tests need an event loop for the signals but no window system, so a core application is
// enough.
QTEST_GUILESS_MAIN(tst_WavInfoCache)
#include "tst_wavinfocache.moc"
