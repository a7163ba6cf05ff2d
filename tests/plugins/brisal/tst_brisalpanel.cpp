/*
 * Drives the Brisal panel and its business together against a real folder tree: browsing, loading,
 * saved profiles and remote edits. A test builds a Rig, which writes the files, points the data
 * folder at them and only then creates the panel. Loading, listing and reading the WAV figures end
 * later than the call that starts them, so a test acts, waits with settle(), listed() or
 * scanned(), and then compares. The WAV info cache file and the theme outlive a single test, so
 * the test that switches the theme puts it back.
 */
#include "brisalfixtures.h"
#include "brisalrig.h"
#include "signalwait.h"

#include <brisal/brisalpanel.h>

#include <business/propertymetadata.h>
#include <controls/labelbutton.h>
#include <controls/messagedialog.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/unitformat.h>

#include <QFutureWatcherBase>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <limits>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace BrisalTest;
using namespace Brisal::PropertyNames;

namespace {

// data/ {Old.wav/ (a folder), sub/ {deep.wav}, a.wav, Tone.WAV, x.bin}; outside/ beside
// it, and data2/ whose name begins with the data folder's.
struct BrowserTree
{
    // A failed QVERIFY returns from the function it stands in and no further. In this constructor
    // and the helpers below it marks the test as failed, but the caller still runs on.
    BrowserTree()
    {
        QVERIFY(top.isValid());
        // mkpath() also creates missing parents, so data/ itself comes into being with
        // data/Old.wav. That folder's WAV suffix checks that folders are told from files by what
        // they are, not by name.
        for (const char *folder : {"data/Old.wav", "data/sub", "outside", "data2"})
            QDir(top.path()).mkpath(QLatin1String(folder));
        // At the rate of 1000 that write() gives the files, 1000 samples last 1 s and the 300 of
        // deep.wav last 0.3 s; later tests expect these figures. Another WAV directly in data/
        // would change the row lists they compare.
        write("data/a.wav", 1000);
        write("data/Tone.WAV", 200);
        write("data/sub/deep.wav", 300);
        write("outside/secret.wav", 100);
        write("data2/near.wav", 100);
        QVERIFY(WavFixtures::writeFile(path("data/x.bin"), QByteArray("not listed")));
    }
    void write(const char *name, int samples)
    {
        QVERIFY(WavFixtures::writeFile(path(name), WavFixtures::plainIqWav(1000, ramp(samples))));
    }
    // data/many/ with f0000.wav and on, count short files.
    void writeMany(int count) const
    {
        // The bytes are built once and written under all the names, since the tests care about the
        // number of files and not their content.
        const QByteArray wav = WavFixtures::plainIqWav(1000, ramp(4));
        QVERIFY(QDir().mkpath(path("data/many")));
        // The number is padded to four digits, f0007 for 7, so that sorting by name gives the same
        // order as counting, up to 10000 files.
        for (int k = 0; k < count; ++k)
            QVERIFY(WavFixtures::writeFile(path(QStringLiteral("data/many/f%1.wav").arg(k, 4, 10, QLatin1Char('0'))),
                                           wav));
    }
    // absoluteFilePath() joins without resolving "..", so a path such as
    // data/../outside/secret.wav reaches the code under test as written. Cleaning it here would
    // defeat those rows.
    QString path(const QString &name) const { return QDir(top.path()).absoluteFilePath(name); }
    QString data() const { return path(QStringLiteral("data")); }

    // Deletes the whole tree from disk when the BrowserTree goes.
    QTemporaryDir top;
};

// Reads column 0 from top to bottom. Every row needs an item there, because item() returns null
// for a cell that was not set.
QStringList rowTexts(const QTableWidget *table)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, 0)->text();
    return texts;
}

// Gives the first row with exactly this text, or -1. WAV files are shown without their suffix, so
// a.wav is looked up as "a".
int rowNamed(const QTableWidget *table, const QString &text)
{
    return rowTexts(table).indexOf(text);
}

// Dialogs are answered at once; their texts are kept.
struct DialogCapture
{
    // The answerer is one static hook and the lambda holds this object's address. Use one capture
    // at a time: the destructor of either of two would clear the hook for both.
    DialogCapture()
    {
        Controls::MessageDialog::setAnswerer([this](const Controls::MessageDialog &dialog) {
            texts << dialog.text();
            return QMessageBox::Close;
        });
    }
    // Without this the hook would go on pointing at a destroyed object, and the next dialog would
    // write into it.
    ~DialogCapture() { Controls::MessageDialog::setAnswerer({}); }
    QStringList texts;
};

} // namespace

// The slots are independent of one another: each makes its own tree, business and panel and can be
// run alone.
class tst_BrisalPanel : public QObject
{
    Q_OBJECT

private:
    // Holds a tree, a business and the panel made by that business. After construction the data
    // folder has been listed, or the wait for it has run out.
    struct Rig
    {
        // prepare: changes to the tree before the panel first lists it.
        explicit Rig(const std::function<void(const BrowserTree &)> &prepare = {})
        {
            if (prepare)
                prepare(tree);
            // The data folder and the device are in place before controlPanel() is called, so the
            // panel's first listing is already that of the test tree.
            propertyNamed(DataFolder)->setValue(tree.data());
            business.business->setFilePath(tree.data());
            business.business->setDeviceCapabilities(playableDevice());
            // The cast is unchecked and relies on this business making a BrisalPanel. The rig
            // deletes the panel itself.
            panel = static_cast<BrisalPanel *>(business.business->controlPanel());
            panel->resize(1000, 700);
            listed();
        }
        // A destructor's body runs before the members are destroyed, so the panel is gone while
        // the business it works with still exists.
        ~Rig() { delete panel; }
        QTableWidget *table() const { return panel->table(); }
        // Emits the table's signal without any mouse event, so the table does not change its
        // selection by itself: what is selected afterwards was selected by the panel's handler. A
        // name that is not listed fails the test.
        void click(const QString &text)
        {
            const int row = rowNamed(table(), text);
            QVERIFY2(row >= 0, qPrintable(text));
            emit table()->cellClicked(row, 0);
        }
        // The folder asked for last is read and all its rows are in.
        bool listed()
        {
            // qWaitFor() keeps the event loop running, which lets results from other threads
            // arrive. It returns false if the listing is still going on after 10 s.
            return QTest::qWaitFor([this] { return !panel->isListing(); }, 10000);
        }
        // A load has ended and the browser has listed what the business asked of it.
        bool settle() { return business.settle() && listed(); }
        // Waits for the scanner that supplies the samples and duration column. The rows can be
        // complete before these figures are.
        bool scanned()
        {
            return QTest::qWaitFor([this] { return !panel->scanner()->isScanning(); }, 5000);
        }

        // Declared ahead of the business, so the files are made before it and removed after it.
        BrowserTree tree;
        BusinessRig business;
        BrisalPanel *panel = nullptr;
    };

    // Belongs to the test object and not to a Rig, so the cache file stays in place from the first
    // test to the last.
    QTemporaryDir m_cacheFolder;

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("*.debug=false");
        // The path is set on the class, ahead of the first panel, so the panels of this run keep
        // their cache in the temporary folder.
        BrisalPanel::setWavInfoCacheFilePath(m_cacheFolder.filePath(QStringLiteral("cache.ini")));
    }

    void listingAndNavigation()
    {
        Rig rig;
        QTableWidget *table = rig.table();
        // Folders first (a folder keeps no WAV suffix), then WAV files by name; x.bin is not listed.
        QCOMPARE(rowTexts(table), (QStringList{"Old", "sub", "Tone", "a"}));
        // Capitals sort before small letters, which puts Tone ahead of a: rows 0 to 3 are Old,
        // sub, Tone and a. A folder has a dash for its figures at once, while a file's figures are
        // compared after the scan.
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("-"));
        QVERIFY(rig.scanned());
        QCOMPARE(table->item(3, 1)->text(), Brisal::sampleInfoText(1000, 1000));

        rig.click("sub");
        QCOMPARE(rig.panel->currentPath(), rig.tree.data()); // the folder opens a moment later
        // The row is selected at once although the folder has not opened yet, so the click shows
        // an effect straight away.
        QVERIFY(table->selectionModel()->isRowSelected(1, QModelIndex()));
        QTRY_COMPARE(rig.panel->currentPath(), rig.tree.path("data/sub"));
        QVERIFY(rig.listed());
        QCOMPARE(rowTexts(table), (QStringList{"..", "deep"}));
        // The first row holds a marker in place of a path. Code that reads PathRole has to tell
        // the two apart before using the value as a file.
        QCOMPARE(table->item(0, 0)->data(BrisalPanel::PathRole).toString(), BrisalPanel::BackToParent);

        rig.click("..");
        QTRY_COMPARE(rig.panel->currentPath(), rig.tree.data());
        QVERIFY(rig.listed());
        QCOMPARE(rowTexts(table).first(), QStringLiteral("Old")); // no way above the data folder

        // A tap on a WAV row only selects it.
        rig.click("Tone");
        QCOMPARE(rig.panel->selectedListItemPath(), rig.tree.path("data/Tone.WAV"));
        QVERIFY(rig.business.business->loadedFilePath().isEmpty());
    }

    // Links back into the folder and links to named pipes: each real folder is walked
    // once, and only regular files are listed and read, so nothing waits for ever.
    void loopingLinksAndPipesList()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs symbolic links and named pipes");
#else
        Rig rig([](const BrowserTree &tree) {
            const auto link = [&tree](const char *target, const char *name) {
                QVERIFY(::symlink(target, QFile::encodeName(tree.path(QLatin1String(name))).constData()) == 0);
            };
            // A link to "." resolves to the folder it lies in, so data/loop1 is data itself.
            // Followed without a check for folders already walked, it would lead to
            // data/loop1/loop1 and on.
            link(".", "data/loop1");
            link(".", "data/loop2");
            // Opening a named pipe for reading blocks until something opens it for writing, which
            // does not happen here. One WAV name is a link to a pipe and the other is a pipe
            // itself, so checking just one of the two cases would not do.
            QVERIFY(::mkfifo(QFile::encodeName(tree.path("data/pipe")).constData(), 0600) == 0);
            link("pipe", "data/piped.wav");
            QVERIFY(::mkfifo(QFile::encodeName(tree.path("data/fifo.wav")).constData(), 0600) == 0);
        });
        QCOMPARE(rowTexts(rig.table()), (QStringList{"Old", "loop1", "loop2", "sub", "Tone", "a"}));
        QVERIFY(rig.scanned());
        QTRY_COMPARE(rig.panel->scanner()->watchedDirectories().size(), 3); // data, Old.wav, sub
        // Called directly on the test's own thread: if the file type were not checked before
        // opening, the test would hang here and not fail.
        const WavFileInfo piped = Brisal::readWavFileInfo(rig.tree.path("data/piped.wav"));
        QVERIFY2(piped.error.contains("is not a regular file"), qPrintable(piped.error));

        // The path keeps the link's name and is not resolved to data. The folder therefore counts
        // as being below the data folder and gets a ".." row.
        rig.click("loop1");
        QTRY_COMPARE(rig.panel->currentPath(), rig.tree.path("data/loop1"));
        QVERIFY(rig.listed());
        QCOMPARE(rowTexts(rig.table()), (QStringList{"..", "Old", "loop1", "loop2", "sub", "Tone", "a"}));
        QVERIFY(rig.scanned());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000)); // no read left waiting
#endif
    }

    // A large folder with a link to the whole disk: the first rows show at once, the
    // rest follow batch by batch, a row restored by path is selected once it exists,
    // and only the data folder's own tree is watched.
    void largeFolderFillsInBatches()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs symbolic links");
#else
        // Two full batches and a remainder, so the last insert is a partial one. With the link the
        // folder has 8 entries beyond the two full batches.
        const int files = 2 * BrisalPanel::ListBatchRows + 7;
        Rig rig([files](const BrowserTree &tree) {
            tree.writeMany(files);
            // A walk that followed this link would go through the whole disk. The count of four
            // watched folders below shows that it is listed but not entered.
            QVERIFY(::symlink("/", QFile::encodeName(tree.path("data/many/all")).constData()) == 0);
        });
        QTRY_COMPARE(rig.panel->scanner()->watchedDirectories().size(), 4); // data, Old.wav, many, sub
        QVERIFY(rig.scanned());
        // The spy and the row counter are connected before the request, so that no insert and no
        // finish can be missed.
        QSignalSpy listed(rig.panel, &BrisalPanel::listingFinished);
        QList<int> rowsAfterEachInsert;
        QAbstractItemModel *model = rig.table()->model();
        // Rows are added at the end, so last + 1 is the number of rows after each insert. With
        // batches of 500 that makes 1, 501, 1001 and 1009.
        connect(model, &QAbstractItemModel::rowsInserted, model,
                [&rowsAfterEachInsert](const QModelIndex &, int, int last) { rowsAfterEachInsert << last + 1; });
        // The number is not padded here, which works because it has four digits: with batches of
        // 500 it is 1006. With a batch size below 497 this name would match no file.
        const QString last = rig.tree.path(QStringLiteral("data/many/f%1.wav").arg(files - 1));
        rig.panel->restoreListState(rig.tree.path("data/many"), last, -1);
        // The request returns while the listing is still going on. The wanted row lies in the last
        // batch, so it cannot be selected before that batch is in.
        QVERIFY(rig.panel->isListing());
        QVERIFY(TestSupport::waitForSignals(listed));
        // "..", then batch after batch: 1008 entries with the link.
        QCOMPARE(rowsAfterEachInsert, (QList<int>{1, 1 + BrisalPanel::ListBatchRows,
                                                  1 + 2 * BrisalPanel::ListBatchRows, 1 + 1 + files}));
        QCOMPARE(rig.table()->item(1, 0)->text(), QStringLiteral("all"));
        QCOMPARE(rig.panel->selectedListItemPath(), last);
        QTRY_VERIFY(!rig.panel->scanner()->isWalking());
        // The watch moves with the folder shown: once many is open, data and its other sub-folders
        // are no longer in the list.
        QCOMPARE(rig.panel->scanner()->watchedDirectories(), QStringList{rig.tree.path("data/many")});
        QTRY_COMPARE(rig.table()->item(2, 1)->text(), Brisal::sampleInfoText(4, 1000));
#endif
    }

    // A folder is read off the GUI thread and its rows replace those on screen only when
    // it has been read. Of two requests, the later one is shown whichever read ends
    // first, and what waits for the listing runs once, on the rows shown. A folder that
    // does not exist leaves the rows as they were.
    void laterListingSupersedesOneInFlight_data()
    {
        // Each request restores a row of its own folder.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("firstRow");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("secondRow");
        QTest::addColumn<QString>("shown");
        QTest::newRow("large, then small")
                << "data/many" << "data/many/f0000.wav" << "data/sub" << "data/sub/deep.wav" << "data/sub";
        // f0900 is row 901, counting the ".." row as 0. With batches of 500 it comes with the
        // second batch, so the selection has to wait beyond the first rows.
        QTest::newRow("small, then large")
                << "data/sub" << "data/sub/deep.wav" << "data/many" << "data/many/f0900.wav" << "data/many";
        // The later request supersedes the first even though it leads nowhere: sub is not shown
        // either, and the rows of data stay.
        QTest::newRow("then a missing folder")
                << "data/sub" << "data/sub/deep.wav" << "data/gone" << "" << "data";
    }
    void laterListingSupersedesOneInFlight()
    {
        QFETCH(QString, first);
        QFETCH(QString, firstRow);
        QFETCH(QString, second);
        QFETCH(QString, secondRow);
        QFETCH(QString, shown);
        Rig rig([](const BrowserTree &tree) { tree.writeMany(3 * BrisalPanel::ListBatchRows); });
        // Lists one folder with no other request under way and returns its rows, or an empty list
        // if the wait runs out. This gives the rows to compare with after the race.
        const auto listAlone = [&rig](const QString &folder) {
            rig.panel->restoreListState(rig.tree.path(folder), {}, -1);
            return rig.listed() ? rowTexts(rig.table()) : QStringList();
        };
        const QStringList expected = listAlone(shown);
        QVERIFY(!expected.isEmpty());
        // Listed last on purpose of the order: the panel must stand in data when the two requests
        // start, as the missing-folder row expects to stay there.
        const QStringList before = listAlone(QStringLiteral("data"));

        QSignalSpy listed(rig.panel, &BrisalPanel::listingFinished);
        const QString selected = secondRow.isEmpty() ? QString() : rig.tree.path(secondRow);
        rig.panel->restoreListState(rig.tree.path(first), rig.tree.path(firstRow), -1);
        // Issued without returning to the event loop, so the first request cannot have been
        // completed on screen before the second arrives.
        rig.panel->restoreListState(rig.tree.path(second), selected, -1);
        QVERIFY(rig.panel->isListing());
        QCOMPARE(rowTexts(rig.table()), before);
        QVERIFY(TestSupport::waitForSignals(listed));
        QVERIFY(!rig.panel->isListing());
        QCOMPARE(rowTexts(rig.table()), expected);
        QCOMPARE(rig.panel->selectedListItemPath(), selected);
        // Once every read has come back, nothing more has changed.
        QTRY_VERIFY(rig.panel->findChildren<QFutureWatcherBase *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
        QCOMPARE(rowTexts(rig.table()), expected);
        // Two requests were made but one finish is announced; the superseded one ends silently.
        QCOMPARE(listed.size(), 1);
    }

    void loadButton()
    {
        Rig rig;
        DialogCapture dialogs;
        auto *load = rig.panel->findChild<QPushButton *>(QStringLiteral("btnLoad"));
        // Nothing is selected yet. The message comes on a later turn of the event loop, so it is
        // waited for and not compared at once.
        load->click();
        QTRY_COMPARE(dialogs.texts, QStringList{"Please select WAV file from the list below."});
        QVERIFY(!load->isChecked());

        // A folder row does nothing and says nothing.
        rig.click("sub");
        load->click();
        QVERIFY(TestSupport::waitForTurn()); // where the panel's message would have come
        QCOMPARE(dialogs.texts.size(), 1);
        QVERIFY(rig.business.business->loadedFilePath().isEmpty());
        QTRY_COMPARE(rig.panel->currentPath(), rig.tree.path("data/sub"));
        QVERIFY(rig.listed());

        QSignalSpy enabledChanged(rig.panel, &Core::Panel::enabledChanged);
        rig.click("deep");
        load->click();
        // The loading path is set within the click itself, before the load has ended, and is empty
        // again once the business has settled.
        QCOMPARE(rig.panel->loadingFilePath(), rig.tree.path("data/sub/deep.wav"));
        QVERIFY(rig.business.settle());
        QCOMPARE(rig.business.business->loadedFilePath(), rig.tree.path("data/sub/deep.wav"));
        QVERIFY(rig.panel->loadingFilePath().isEmpty());
        QCOMPARE(rig.panel->loadedFilePath(), rig.tree.path("data/sub/deep.wav"));
        const int row = rowNamed(rig.table(), "deep");
        QVERIFY(rig.table()->item(row, 0)->data(BrisalPanel::CurrentFileRole).toBool());
        QVERIFY(rig.panel->findChild<SwitchButton *>(QStringLiteral("enabled"))->isEnabled());
        // Both halves show 0.3 s: the file has 300 samples at a rate of 1000, and a freshly loaded
        // file is its own period.
        QCOMPARE(rig.panel->findChild<LabelButton *>(QStringLiteral("btnPeriodLen"))->labelText(),
                 QStringLiteral("%1 / %1").arg(Utils::normalizeTimeSpan(0.3, 3)));

        // Back in the root the locate icon shows; using it lists the file's folder again.
        rig.click("..");
        QTRY_COMPARE(rig.panel->currentPath(), rig.tree.data());
        QVERIFY(rig.listed());
        rig.panel->show();
        QVERIFY(rig.panel->isLocateIconVisible());
        rig.panel->locateLoadedFile();
        QVERIFY(rig.listed());
        QCOMPARE(rig.panel->currentPath(), rig.tree.path("data/sub"));
        QCOMPARE(rig.panel->selectedListItemPath(), rig.tree.path("data/sub/deep.wav"));
        QVERIFY(!rig.panel->isLocateIconVisible());

        // Clearing the file name switches the output off and locks the file controls.
        rig.panel->triggerBtnEnabledChecked(true);
        // Drops whatever switching on has recorded, so the single signal counted below is the one
        // caused by clearing the name.
        enabledChanged.clear();
        // Goes through the property and not through a button, so the panel has to react to a
        // change made elsewhere.
        propertyNamed(FileName)->setValue(QString());
        QCOMPARE(enabledChanged.size(), 1);
        QCOMPARE(enabledChanged.first().first().toBool(), false);
        QVERIFY(!rig.panel->isBtnEnabledChecked());
        for (const char *name : {"enabled", "btnPeriod", "btnSampleOffset", "btnSamplesToUse"})
            QVERIFY2(!rig.panel->findChild<QWidget *>(QLatin1String(name))->isEnabled(), name);
    }

    void failedLoadShowsWhy()
    {
        Rig rig;
        DialogCapture dialogs;
        // More than the device holds.
        rig.business.business->setDeviceCapabilities(playableDevice(1000));
        QTRY_VERIFY(!rig.panel->scanner()->watchedDirectories().isEmpty()); // watched once walked
        // 1000 samples of 4 bytes are 4000 bytes, over the 1000 the device now has. The file is
        // written after the folder is watched, since an earlier change might not be reported.
        rig.tree.write("data/big.wav", 1000);
        QTRY_VERIFY(rowNamed(rig.table(), "big") >= 0); // the folder watch lists it
        rig.click("big");
        rig.panel->findChild<QPushButton *>(QStringLiteral("btnLoad"))->click();
        // settle() gives false when the load has ended in an error, which is the wanted outcome
        // here.
        QVERIFY(!rig.business.settle());
        QTRY_COMPARE(dialogs.texts.size(), 1);
        QCOMPARE(dialogs.texts.first(), rig.business.business->loadError());
        QVERIFY(rig.panel->loadingFilePath().isEmpty());

        // Not while the minibar drives the business.
        rig.panel->setProperty("kestravaRemoteMiniBarInteraction", true);
        // The same load fails again, as the device still has 1000 bytes, but with the property set
        // the dialog must stay away. One turn of the event loop is allowed for it before counting.
        rig.panel->findChild<QPushButton *>(QStringLiteral("btnLoad"))->click();
        QVERIFY(!rig.business.settle());
        QVERIFY(TestSupport::waitForTurn());
        QCOMPARE(dialogs.texts.size(), 1);
    }

    // The limit is the smaller of the period and what the file has left after the offset, and not
    // below 0. With 1000 samples and offset 200, a period of 500 gives 500 and a period of 1000
    // gives 800; offset 1200 gives 0 and pulls the value of 800 down with it.
    void samplesToUseLimit()
    {
        Rig rig;
        QVERIFY(rig.business.loadFile(rig.tree.path("data/a.wav")));
        PropertySystem::IProperty *samples = propertyNamed(SamplesToUse);
        // Asks the metadata anew on each call, because the maximum moves whenever the offset or
        // the period changes.
        const auto maximum = [samples] { return samples->metadata()->maxValue(); };
        propertyNamed(SampleOffset)->setValue(200.0);
        propertyNamed(Period)->setValue(500.0);
        QCOMPARE(maximum(), 500.0);
        propertyNamed(Period)->setValue(1000.0);
        QCOMPARE(maximum(), 800.0);
        samples->setValue(800.0);
        propertyNamed(SampleOffset)->setValue(1200.0);
        QCOMPARE(maximum(), 0.0);
        QCOMPARE(valueOf(SamplesToUse), 0.0);
    }

    // Checks both directions: the switch sets the property, and a change of the property moves the
    // switch. Either way the scale control is enabled just while auto scale is off.
    void autoScaleLocksIqScale()
    {
        Rig rig;
        auto *autoScale = rig.panel->findChild<SwitchButton *>(QStringLiteral("btnAutoScale"));
        auto *iqScale = rig.panel->findChild<QWidget *>(QStringLiteral("btnIQScale"));
        autoScale->trigger(true);
        QCOMPARE(valueOf(AutoScale), 1.0);
        QVERIFY(!iqScale->isEnabled());
        propertyNamed(AutoScale)->setValue(0); // a restore or the minibar
        QVERIFY(!autoScale->status());
        QVERIFY(iqScale->isEnabled());
    }

    void profileRoundTripRestoresTheFile()
    {
        QMap<QString, QVariant> saved;
        QString expectedFile;
        {
            Rig rig;
            QVERIFY(rig.business.loadFile(rig.tree.path("data/sub/deep.wav")));
            // Both values differ from the file's 300 samples. A restore that treated the file as
            // fresh would bring back a period of 300, and the comparison with 200 below would
            // fail.
            rig.business.business->setPeriod(200);
            rig.business.business->setSamplesToUse(150);
            QVERIFY(rig.business.settle());
            // Browses to the file's folder and selects it there, so that the saved browser state
            // differs from the one a reset leaves behind.
            rig.click("sub");
            QTRY_COMPARE(rig.panel->currentPath(), rig.tree.path("data/sub"));
            QVERIFY(rig.listed());
            rig.click("deep");
            saved = rig.business.business->getProfile();
            expectedFile = rig.tree.path("data/sub/deep.wav");
            QCOMPARE(saved.value("selectedFilePath").toString(), expectedFile);
            QCOMPARE(saved.value("currentPath").toString(), rig.tree.path("data/sub"));
            QCOMPARE(saved.value("selectedListItemPath").toString(), expectedFile);

            // The same tree, a fresh business: the stored map comes back through JSON as the
            // runtime profile keeps it.
            rig.business.business->reset();
            // Makes sure that the reset has really cleared the file and the browser; otherwise the
            // checks after the restore could pass on leftovers.
            QVERIFY(rig.business.business->loadedFilePath().isEmpty());
            QCOMPARE(rig.panel->currentPath(), rig.tree.data());
            const QMap<QString, QVariant> stored = QJsonObject::fromVariantMap(saved).toVariantMap();
            rig.business.business->setFilePath(rig.tree.data());
            rig.business.business->setProfile(stored);
            // Waits for the load first and then for the listing, since the restore brings back the
            // file as well as the folder and row shown.
            QVERIFY(rig.settle());
            QCOMPARE(rig.business.business->loadedFilePath(), expectedFile);
            QCOMPARE(rig.business.business->period(), quint64(200));
            QCOMPARE(rig.business.business->samplesToUse(), quint64(150));
            QVERIFY(rig.business.business->payload().wordCount() != 0);
            QCOMPARE(rig.panel->currentPath(), rig.tree.path("data/sub"));
            QCOMPARE(rig.panel->selectedListItemPath(), expectedFile);
        }
    }

    // A profile can name its file by a full path or by a folder and a file name, and the rows try
    // both ways out of the data folder.
    void profileFileOutsideTheDataFolderIsIgnored_data()
    {
        QTest::addColumn<QString>("selectedFilePath");
        QTest::addColumn<QString>("currentPath");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("absolute") << "outside/secret.wav" << "" << "";
        // As text this path begins with the data folder, and it leaves it only once the ".." is
        // resolved.
        QTest::newRow("dot-dot") << "data/../outside/secret.wav" << "" << "";
        QTest::newRow("name in an outside folder") << "" << "outside" << "secret.wav";
        QTest::newRow("name climbing out") << "" << "data" << "../outside/secret.wav";
        // The name data2 begins with data, so a comparison of bare prefixes without a separator
        // would take this file for one inside.
        QTest::newRow("sibling with the same prefix") << "data2/near.wav" << "" << "";
    }
    void profileFileOutsideTheDataFolderIsIgnored()
    {
        QFETCH(QString, selectedFilePath);
        QFETCH(QString, currentPath);
        QFETCH(QString, fileName);
        Rig rig;
        // Empty strings stay empty, because path() would turn one into the tree's top folder and
        // the row would then test something else.
        const auto inTree = [&rig](const QString &p) { return p.isEmpty() ? p : rig.tree.path(p); };
        // Starts from the business's own profile, so the paths are all that can be wrong with it.
        QMap<QString, QVariant> profile = rig.business.business->getProfile();
        profile["selectedFilePath"] = inTree(selectedFilePath);
        profile["currentPath"] = inTree(currentPath);
        profile["fileName"] = fileName;
        rig.business.business->setProfile(profile);
        QVERIFY(rig.settle());
        QVERIFY(rig.business.business->loadedFilePath().isEmpty());
        QVERIFY(rig.business.business->fileName().isEmpty());
        // Nor does the browser leave the data folder.
        QVERIFY(rig.panel->currentPath().startsWith(rig.tree.data()));
    }

    // Each row puts one bad entry into an otherwise valid profile. A wrong type counts as bad just
    // as a value out of range does, even where it could be converted, such as the text 12.
    void profileWithBadValuesChangesNothing_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("rate NaN") << "sampleRate" << QVariant(nan);
        QTest::newRow("rate infinite") << "sampleRate" << QVariant(inf);
        QTest::newRow("rate negative") << "sampleRate" << QVariant(-1.0);
        QTest::newRow("scale too large") << "iQScale" << QVariant(250.0);
        QTest::newRow("period negative") << "period" << QVariant(-5);
        QTest::newRow("offset as text") << "sampleOffset" << QVariant("12");
        // Counts go out as signed 64-bit numbers: none past them comes in.
        QTest::newRow("offset past 64 bits") << "sampleOffset" << QVariant(1.8e19);
        // 2^63 is one more than the largest signed 64-bit number. A double cannot hold that
        // largest number and rounds it up to 2^63, so a check made in doubles has to refuse
        // equality too.
        QTest::newRow("period at 2^63") << "period" << QVariant(9223372036854775808.0);
        QTest::newRow("auto scale as number") << "autoScale" << QVariant(1);
        QTest::newRow("file name as number") << "fileName" << QVariant(3);
        QTest::newRow("scroll below -1") << "listVerticalScrollValue" << QVariant(-7);
        QTest::newRow("unknown key") << "volume" << QVariant(1.0);
    }
    void profileWithBadValuesChangesNothing()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        Rig rig;
        QVERIFY(rig.business.loadFile(rig.tree.path("data/a.wav")));
        const QMap<QString, QVariant> before = rig.business.business->getProfile();
        QMap<QString, QVariant> profile = before;
        profile.insert(key, value);
        QString error;
        // One bad entry refuses the whole profile, and the error has to name the key at fault.
        QVERIFY(!rig.business.business->applyProfile(profile, &error));
        QVERIFY(error.contains(key));
        rig.business.business->setProfile(profile); // the unchecked door checks too
        QVERIFY(rig.business.settle());
        // Compares the complete profile, so a partial application of the other entries would show
        // up as well.
        QCOMPARE(rig.business.business->getProfile(), before);
        // The unchanged profile is still accepted, which proves that the refusal came from the
        // inserted entry.
        QVERIFY(rig.business.business->applyProfile(before, &error));
    }

    void remoteSelectFileStaysInsideTheDataFolder_data()
    {
        QTest::addColumn<QString>("path"); // relative to the tree; "@" marks a link made in data/
        QTest::addColumn<bool>("accepted");
        QTest::newRow("inside") << "data/a.wav" << true;
        // Contains ".." but ends up inside, so paths are judged after they are resolved and not
        // refused for the dots.
        QTest::newRow("sub-folder, upper-case suffix") << "data/sub/../Tone.WAV" << true;
        QTest::newRow("dot-dot out") << "data/../outside/secret.wav" << false;
        QTest::newRow("absolute outside") << "outside/secret.wav" << false;
        // The link itself lies in data/ while its target does not; what counts is where the file
        // really is.
        QTest::newRow("link out of the folder") << "@data/link.wav" << false;
        QTest::newRow("sibling with the same prefix") << "data2/near.wav" << false;
        QTest::newRow("missing file") << "data/gone.wav" << false;
        QTest::newRow("not a WAV") << "data/x.bin" << false;
        QTest::newRow("a folder") << "data/Old.wav" << false;
    }
    void remoteSelectFileStaysInsideTheDataFolder()
    {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        Rig rig;
        // The marker is cut off before the path is used, and the link has to exist before the
        // action is sent.
        if (path.startsWith('@')) {
            path = path.mid(1);
            QVERIFY(QFile::link(rig.tree.path("outside/secret.wav"), rig.tree.path(path)));
        }
        // Filled beforehand, so that a success which forgets to clear the error is noticed.
        QString error = QStringLiteral("stale");
        const bool done = rig.business.business->applyRemoteEditorAction(
                QStringLiteral("select-file"), QJsonObject{{"path", rig.tree.path(path)}}, &error);
        QCOMPARE(done, accepted);
        QVERIFY(rig.business.settle());
        if (accepted) {
            QVERIFY(error.isEmpty());
            // The business keeps the resolved path: data/sub/../Tone.WAV is loaded as
            // data/Tone.WAV.
            QCOMPARE(rig.business.business->loadedFilePath(), QFileInfo(rig.tree.path(path)).canonicalFilePath());
        } else {
            // The text is the same for all the refusals, also for a missing file, a folder or a
            // file that is not a WAV.
            QCOMPARE(error, QStringLiteral("The selected waveform file is outside the configured waveform directory."));
            QVERIFY(rig.business.business->loadedFilePath().isEmpty());
        }
    }

    void remoteEditor()
    {
        Rig rig;
        BrisalBusiness *business = rig.business.business.get();
        QJsonObject state = business->remoteEditorState();
        QCOMPARE(state.value("rootPath").toString(), rig.tree.data());
        QCOMPARE(state.value("samplesInFile").toDouble(), 0.0);
        QCOMPARE(state.value("iqsWavLoaded").toBool(), false);

        QString error;
        QVERIFY(business->applyRemoteEditorAction("clear-file", {}, &error)); // nothing loaded: fine
        QVERIFY(business->applyRemoteEditorAction("select-file", {{"path", rig.tree.path("data/a.wav")}}, &error));
        QVERIFY(rig.business.settle());
        state = business->remoteEditorState();
        QCOMPARE(state.value("loadedFilePath").toString(), rig.tree.path("data/a.wav"));
        QCOMPARE(state.value("samplesInFile").toDouble(), 1000.0);
        QCOMPARE(state.value("signalLength").toDouble(), 1.0);

        struct Edit { const char *key; QJsonValue value; bool ok; };
        // The edits run in order on one business, good ones first, so the refused ones have values
        // to spoil. Types are strict: neither the text 400 nor the number 1.0 for a switch is
        // converted.
        const Edit edits[] = {
            {"period", 400.0, true},
            {"autoScale", true, true},
            {"period", "400", false},
            {"autoScale", 1.0, false},
            {"samplesToUse", -1.0, false},
            {"sampleOffset", 1.8e19, false},
            {"iQScale", 0.0, false},
            {"volume", 1.0, false},
        };
        for (const Edit &edit : edits) {
            error = QStringLiteral("stale");
            QCOMPARE(business->applyRemoteEditorAction("set-field", {{"key", edit.key}, {"value", edit.value}}, &error),
                     edit.ok);
            // The error is empty exactly when the edit was accepted, whatever it held before.
            QCOMPARE(error.isEmpty(), edit.ok);
        }
        QVERIFY(business->applyRemoteEditorAction("set-field", {{"key", "period"}, {"value", "1"}}, &error) == false);
        QCOMPARE(error, QStringLiteral("Unknown or invalid Brisal field: period"));
        QVERIFY(rig.business.settle());
        // The period is still that of the first edit, so the refused text and the later bad fields
        // have left it alone.
        QCOMPARE(business->period(), quint64(400));
        QVERIFY(business->autoScale());

        QVERIFY(business->applyRemoteEditorAction("clear-file", {}, &error));
        QVERIFY(business->loadedFilePath().isEmpty());
        QVERIFY(business->fileName().isEmpty());
        QVERIFY(!business->applyRemoteEditorAction("rename-file", {}, &error));
        QCOMPARE(error, QStringLiteral("Unsupported remote editor action: rename-file"));
    }

    void columnLayoutAndTheme()
    {
        Rig rig;
        rig.panel->show();
        QTableWidget *table = rig.table();
        // The width taken by frame and scroll bar is added to the sizes below, so the limit is
        // tested on the viewport: at 449 pixels the second column is hidden, at 450 it is back.
        const int frame = table->width() - table->viewport()->width();
        table->setFixedWidth(449 + frame);
        QTRY_VERIFY(table->isColumnHidden(1));
        table->setFixedWidth(450 + frame);
        QTRY_VERIFY(!table->isColumnHidden(1));
        // Its title shows whole beside the locate icon ("Samples / Duration", not "Duratior").
        QVERIFY(table->columnWidth(1) >= BrisalPanel::FiguresColumnWidth);
        QFont titleFont = rig.panel->header()->font();
        titleFont.setPixelSize(18);
        titleFont.setWeight(QFont::Medium);
        // Measures the title in the font used on the machine running the test, since its width
        // differs from system to system.
        const int title = QFontMetrics(titleFont).horizontalAdvance(QStringLiteral("Samples / Duration"));
        QVERIFY2(title + 20 + 64 <= table->columnWidth(1), qPrintable(QString::number(table->columnWidth(1))));

        // The row count is taken before the switch, because a new theme should restyle the table
        // and leave its contents in place.
        const int rows = table->rowCount();
        const QString dark = table->styleSheet();
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Light);
        QVERIFY(table->styleSheet() != dark);
        QCOMPARE(rig.panel->header()->sectionTextColor, Controls::ThemeManager::instance()->textColor());
        QCOMPARE(table->rowCount(), rows);
        // The theme manager is one shared instance, so the theme is set back for the panels made
        // after this.
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
    }
};

// The panel is a widget, so a full GUI application is needed here.
QTEST_MAIN(tst_BrisalPanel)
#include "tst_brisalpanel.moc"
