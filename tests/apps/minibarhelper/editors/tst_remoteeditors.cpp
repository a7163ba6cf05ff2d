/*
 * Checks the digital, multitone and Brisal editor panels on their own, with hand-written JSON in
 * place of Core. A test applies a profile and an editor state, reads the child widgets by object
 * name, then plays the user and reads what the panel emits through actionEdited or enabledEdited.
 * Applying a state must emit nothing, because an echo would come back to Core as an edit. The
 * Brisal tests share a small tree of WAV files that initTestCase writes once and the tests only
 * read, apart from two odd files added beside it at the end.
 */
#include <remotebrisalpanel.h>
#include <remotedigitalpanel.h>
#include <remotemultitonepanel.h>

#include <controls/enumtextbutton.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <utils/stringutils.h>
#include <utils/unitformat.h>
#include <wavfixtures/wavfixtures.h>

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

class tst_RemoteEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void digitalRendersState();
    void digitalSendsActions();
    void digitalCommitsNumbers_data();
    void digitalCommitsNumbers();

    void multitoneListsTonesByFrequency();
    void multitoneKeepsTableForSameTones();
    void multitoneTogglesTones();
    void multitoneFieldsFollowRandomMode();

    void brisalOpensRootAndFolders();
    void brisalRootComparedLoosely();
    void brisalSelectsFiles();
    void brisalControlsFollowLoadState();
    void brisalSizesAndLocating();

private:
    QTemporaryDir m_dir;
    // The browsing root, in canonical form; the path checks compare it as text with what the panel
    // reports.
    QString m_root;
};

namespace {

// Text that fails to parse gives an empty object without an error, so a typo in a literal shows up
// only as failing comparisons.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// The 5 among the filter types is deliberate: an option that is no string has to be dropped. The
// byte estimate has a fraction because JSON numbers arrive as doubles. There is no
// defaultTrimDownload here, which tests the default.
const QJsonObject DigitalState = object(R"({
    "filterAlphaEditable": true, "fskDeviationEditable": false,
    "trimmedDownloadRequired": true, "fullWaveformEstimatedBytes": 3221225472.7,
    "filterTypeOptions": ["Rectangular", "RaisedCosine", 5, "Gaussian"],
    "modulationTypeOptions": ["BPSK", "QAM64"],
    "oversampleOptions": [2, 4, 8]})");

// The seed of 41.6 is there to be shown rounded, as 42.
const QJsonObject DigitalProfile = object(R"({
    "SymbolRate": 1000000, "FilterAlpha": 0.35, "PN": 9, "FilterLength": 16, "SequenceSeed": 41.6,
    "FSKDeviation": 5000, "FilterType": "Gaussian", "ModulationType": "QAM64", "Oversample": 4})");

// A negative display frequency leaves the key out, so the panel has to fall back on the requested
// frequency.
QJsonObject tone(int index, double requested, bool enabled, double display = -1)
{
    QJsonObject t{{"latticeIndex", index}, {"requestedFrequency", requested}, {"enabled", enabled}};
    if (display >= 0)
        t.insert("displayFrequency", display);
    return t;
}

// The two maxima are the limits that the numeric fields must report: 64 for Count and 5e6 for
// FreqSpacing.
QJsonObject multitoneState(const QJsonArray &tones, bool random = true)
{
    return {{"randomMode", random}, {"discreteKeepToneMode", false}, {"countMaximum", 64},
            {"freqSpacingMaximum", 5e6}, {"candidateTones", tones}};
}

// An action carries its name as argument 0 and its parameters as argument 1; here "value" is the
// list of enabled lattice indices. The spy must have recorded at least one action, since last()
// needs an element.
QJsonArray enabledTones(const QSignalSpy &spy)
{
    return spy.last().at(1).toJsonObject().value("value").toArray();
}

} // namespace

void tst_RemoteEditors::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The temporary path may run through a symbolic link; resolving it first keeps the text
    // comparisons with the panel's paths valid.
    m_root = QDir(m_dir.path()).canonicalPath() + QStringLiteral("/Data");
    QDir().mkpath(m_root + "/sub/deeper");
    // A sibling whose path starts with the same text as the root. A plain prefix test would take
    // "/Data2" for a folder inside "/Data".
    QDir().mkpath(m_dir.path() + "/Data2");
    const QByteArray wav = WavFixtures::plainIqWav(1000, QVector<qint16>(3000, 7));
    QVERIFY(WavFixtures::writeFile(m_root + "/tone.wav", wav));
    // The upper-case extension checks that WAV files are recognised whatever the case.
    QVERIFY(WavFixtures::writeFile(m_root + "/LOUD.WAV", wav));
    QVERIFY(WavFixtures::writeFile(m_root + "/notes.txt", "not audio"));
    // Has the right extension but only the first four bytes of a header, so it is listed while its
    // size stays unknown.
    QVERIFY(WavFixtures::writeFile(m_root + "/broken.wav", "RIFF"));
    QVERIFY(WavFixtures::writeFile(m_root + "/sub/inner.wav", wav));
    QVERIFY(WavFixtures::writeFile(m_dir.path() + "/Data2/outside.wav", wav));
}

// --- Digital -----------------------------------------------------------------

void tst_RemoteEditors::digitalRendersState()
{
    RemoteDigitalPanel panel;
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    QSignalSpy enabled(&panel, &RemoteModEditor::enabledEdited);
    panel.applyEditorState(DigitalProfile, DigitalState, true);
    // Filling the widgets from a state must not look like a user's edit.
    QVERIFY(actions.isEmpty() && enabled.isEmpty());
    QVERIFY(panel.isEnabledChecked());

    const auto text = [&panel](const char *name) { return panel.findChild<LabelButton *>(name)->labelText(); };
    QCOMPARE(text("symbolRate"), Utils::normalizeFrequency(1e6));
    QCOMPARE(text("filterAlpha"), Utils::toString(0.35, 2, true));
    QCOMPARE(text("pn"), QStringLiteral("9"));
    // The profile's 41.6, rounded to the nearest whole number.
    QCOMPARE(text("sequenceSeed"), QStringLiteral("42"));
    QCOMPARE(text("filterType"), QStringLiteral("Gaussian"));
    // The label differs from the value in the profile, "QAM64"; digitalSendsActions checks that
    // the profile's spelling is what gets sent.
    QCOMPARE(text("modulationType"), QStringLiteral("64QAM"));
    QCOMPARE(text("oversample"), QStringLiteral("4"));
    auto *filterType = panel.findChild<EnumTextButton *>("filterType");
    QCOMPARE(filterType->enums().size(), 3); // only the string options
    QCOMPARE(filterType->enums().at(1).text, QStringLiteral("Raised Cosine"));
    QCOMPARE(panel.findChild<EnumTextButton *>("modulationType")->enums().at(0).text, QStringLiteral("BPSK"));
    QVERIFY(panel.findChild<LabelButton *>("filterAlpha")->isEnabled());
    QVERIFY(!panel.findChild<LabelButton *>("fskDeviation")->isEnabled());
    auto *trim = panel.findChild<QCheckBox *>("defaultTrimDownload");
    QVERIFY(trim->isChecked()); // missing counts as on
    QCOMPARE(trim->toolTip(), QStringLiteral("The full waveform is approximately %1 and will be trimmed for download.")
                                  .arg(Utils::humanReadableSize(3221225472.0)));

    // A filter type that is no option shows itself and selects nothing.
    QJsonObject odd = DigitalProfile;
    odd.insert("FilterType", "Kaiser");
    // This state also lacks trimmedDownloadRequired, so the tooltip of the first state has to be
    // cleared rather than left standing.
    panel.applyEditorState(odd, QJsonObject{{"defaultTrimDownload", false}, {"filterTypeOptions", QJsonArray{"Gaussian"}}},
                           false);
    QCOMPARE(text("filterType"), QStringLiteral("Kaiser"));
    QCOMPARE(filterType->currentIndex(), -1);
    QVERIFY(!trim->isChecked());
    QVERIFY(trim->toolTip().isEmpty());
    // The second state turned both the enable switch and the trim box off, still without an
    // action.
    QVERIFY(actions.isEmpty() && enabled.isEmpty());
}

void tst_RemoteEditors::digitalSendsActions()
{
    RemoteDigitalPanel panel;
    panel.applyEditorState(DigitalProfile, DigitalState, false);
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);

    // The signal is emitted directly in place of a choice from the popup. Index 2 of [2, 4, 8] is
    // 8, and the value is sent, not the index.
    emit panel.findChild<EnumTextButton *>("oversample")->currentItemEdited(2);
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"key", "Oversample"}, {"value", 8}}));
    // Index 2 counts within the filtered list. In the raw list it would be the number 5; with that
    // dropped, it is "Gaussian".
    emit panel.findChild<EnumTextButton *>("filterType")->currentItemEdited(2);
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"key", "FilterType"}, {"value", "Gaussian"}}));
    emit panel.findChild<EnumTextButton *>("modulationType")->currentItemEdited(1);
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"key", "ModulationType"}, {"value", "QAM64"}}));
    // There are two modulation types, so index 2 is past the end; it must be ignored, and the
    // count stays at 3.
    emit panel.findChild<EnumTextButton *>("modulationType")->currentItemEdited(2); // outside the list
    QCOMPARE(actions.count(), 3);

    // The box starts checked because the state says nothing about it, so unchecking is a real
    // change and gets sent. This action has a name of its own and no "key".
    panel.findChild<QCheckBox *>("defaultTrimDownload")->setChecked(false);
    QCOMPARE(actions.last().at(0).toString(), QStringLiteral("set-default-trim"));
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"value", false}}));

    QSignalSpy enabled(&panel, &RemoteModEditor::enabledEdited);
    panel.findChild<SwitchButton *>("enabled")->trigger(true);
    QCOMPARE(enabled.count(), 1);
    QVERIFY(panel.isEnabledChecked());
}

void tst_RemoteEditors::digitalCommitsNumbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("fskEditable");
    QTest::addColumn<double>("value");
    // A default-built QJsonValue is null, which serves as the mark for rows where the panel must
    // refuse the value.
    QTest::addColumn<QJsonValue>("sent"); // null: nothing sent

    QTest::newRow("pn rounds") << "PN" << false << 7.5 << QJsonValue(8.0);
    // Rounding half up would give -2 here, so the row fixes the direction for negative halves.
    QTest::newRow("seed halves away from zero") << "SequenceSeed" << false << -2.5 << QJsonValue(-3.0);
    QTest::newRow("symbol rate unrounded") << "SymbolRate" << false << 1234.5 << QJsonValue(1234.5);
    QTest::newRow("fsk deviation locked") << "FSKDeviation" << false << 100.0 << QJsonValue();
    QTest::newRow("fsk deviation open") << "FSKDeviation" << true << 100.0 << QJsonValue(100.0);
    // Oversample is chosen from a list, so it is not a numeric field even though its value is a
    // number.
    QTest::newRow("unknown key") << "Oversample" << true << 8.0 << QJsonValue();
}

void tst_RemoteEditors::digitalCommitsNumbers()
{
    QFETCH(QString, key);
    QFETCH(bool, fskEditable);
    QFETCH(double, value);
    QFETCH(QJsonValue, sent);
    RemoteDigitalPanel panel;
    QJsonObject state = DigitalState;
    // Replaces the flag in a copy; the shared constant stays as it is for the other rows.
    state.insert("fskDeviationEditable", fskEditable);
    panel.applyEditorState(DigitalProfile, state, false);
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    panel.commitNumericValue(key, value);
    if (sent.isNull()) {
        RemoteNumericFieldSpec spec;
        // A key that the panel refuses to commit must also have no field spec, so a number pad
        // would not be offered for it.
        QVERIFY(!panel.numericFieldSpec(key, &spec));
        QVERIFY(actions.isEmpty());
        return;
    }
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.at(0).at(1).toJsonObject(), (QJsonObject{{"key", key}, {"value", sent}}));
}

// --- Multitone ---------------------------------------------------------------

void tst_RemoteEditors::multitoneListsTonesByFrequency()
{
    RemoteMultitonePanel panel;
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    // The tones come unsorted and with a string among them, which must be skipped. Sorting uses
    // the display frequency where there is one: tone 3 counts as 1e6 instead of 9e6, so the order
    // is 3, 5, 7.
    panel.applyEditorState({{"PhaseMode", 2}, {"Seed", 12.4}, {"Count", 3}, {"FreqSpacing", 1e6}},
                           multitoneState({tone(7, 3e6, true), tone(3, 9e6, false, 1e6), "junk", tone(5, 2e6, true)}),
                           true);
    QVERIFY(actions.isEmpty());
    QTableWidget *table = panel.toneTable();
    QCOMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(0, 1)->text(), Utils::normalizeFrequency(1e6)); // its display frequency
    // Rows move with the sorting, so the lattice index stored in the third column is what
    // identifies a tone.
    QCOMPARE(table->item(0, 2)->data(Qt::UserRole).toInt(), 3);
    QCOMPARE(table->item(1, 2)->data(Qt::UserRole).toInt(), 5);
    QCOMPARE(table->item(2, 2)->data(Qt::UserRole).toInt(), 7);
    // The first column numbers the rows from 1, so row 2 shows "3".
    QCOMPARE(table->item(2, 0)->text(), QStringLiteral("3"));
    QCOMPARE(table->item(0, 2)->checkState(), Qt::Unchecked);
    QCOMPARE(panel.findChild<LabelButton *>("btnTonePhase")->labelText(), QStringLiteral("Parabolic"));
    QCOMPARE(panel.findChild<LabelButton *>("btnSeed")->labelText(), QStringLiteral("12"));

    // Unlike the digital lists, the phase mode is sent as its number.
    emit panel.findChild<EnumTextButton *>("btnTonePhase")->currentItemEdited(2);
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"key", "PhaseMode"}, {"value", 2}}));
}

void tst_RemoteEditors::multitoneKeepsTableForSameTones()
{
    RemoteMultitonePanel panel;
    const QJsonArray tones{tone(1, 1e6, true), tone(2, 2e6, true), tone(3, 3e6, false)};
    panel.applyEditorState({}, multitoneState(tones), false);
    QTableWidget *table = panel.toneTable();
    // Keeping the item's address lets the test tell an untouched table from one refilled with
    // equal text.
    QTableWidgetItem *first = table->item(0, 0);
    table->selectRow(1);
    // Count and the enabled flag change but the tones do not. Refilling here would cost the user
    // the selected row whenever a snapshot arrives.
    panel.applyEditorState({{"Count", 3}}, multitoneState(tones), true);
    QCOMPARE(table->item(0, 0), first); // not refilled
    QCOMPARE(table->currentRow(), 1);

    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    // Only the enabled flag of tone 3 differs, and that is enough for the table to be updated.
    panel.applyEditorState({}, multitoneState({tone(1, 1e6, true), tone(2, 2e6, true), tone(3, 3e6, true)}), false);
    QCOMPARE(table->item(2, 2)->checkState(), Qt::Checked);
    QVERIFY(actions.isEmpty()); // a refill sends nothing
}

void tst_RemoteEditors::multitoneTogglesTones()
{
    RemoteMultitonePanel panel;
    panel.resize(600, 500);
    // The panel has to be on screen, so that the cell rectangles used for the mouse presses are
    // real.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.applyEditorState({}, multitoneState({tone(10, 1e6, true), tone(11, 2e6, false), tone(12, 3e6, true),
                                               tone(13, 4e6, false)}),
                           false);
    QTableWidget *table = panel.toneTable();
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    // Sends a real press to the viewport and then emits the click by hand, as no release follows.
    // The panel thus sees the press, with what it does to the selection, before the click.
    const auto pressCell = [table](int row, int column) {
        const QRect cell = table->visualRect(table->model()->index(row, column));
        QTest::mousePress(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        emit table->cellClicked(row, column);
    };

    // One row alone: the clicked row flips.
    pressCell(1, 2);
    // Tones 10 and 12 were on and 11 is switched on. The action carries the whole set of enabled
    // tones, not the difference.
    QCOMPARE(actions.count(), 1);
    QCOMPARE(enabledTones(actions), (QJsonArray{10, 11, 12}));

    // Several selected rows follow the clicked row's new state together, in one request.
    table->clearSelection();
    // Selects rows 0, 2 and 3 through the model, leaving out row 1.
    for (int row : {0, 2, 3})
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Tone 13 in row 3 was off, so the selected rows all go on: 10 and 12 already are, 13 joins
    // them. Tone 11 stays on from the step before, although no new state has been applied since.
    pressCell(3, 2);
    QCOMPARE(actions.count(), 2);
    QCOMPARE(enabledTones(actions), (QJsonArray{10, 11, 12, 13}));

    // A row outside the selection flips alone; other columns do nothing.
    pressCell(1, 2);
    QCOMPARE(enabledTones(actions), (QJsonArray{10, 12, 13}));
    pressCell(1, 1);
    // Still three: the press in the frequency column sent nothing.
    QCOMPARE(actions.count(), 3);
    QCOMPARE(actions.last().at(0).toString(), QStringLiteral("set-enabled-tones"));
}

void tst_RemoteEditors::multitoneFieldsFollowRandomMode()
{
    RemoteMultitonePanel panel;
    panel.applyEditorState({{"Seed", 5}, {"Count", 4}}, multitoneState({}, false), false);
    RemoteNumericFieldSpec spec;
    QVERIFY(panel.findChild<LabelButton *>("btnSeed")->isHidden());
    // A hidden field must not be editable by its key either.
    QVERIFY(!panel.numericFieldSpec("Seed", &spec));
    auto *grid = static_cast<QGridLayout *>(panel.layout());
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    // With the seed hidden, the count button has to sit in row 1 of the grid. The cast above
    // relies on the panel's layout being a QGridLayout.
    grid->getItemPosition(grid->indexOf(panel.findChild<LabelButton *>("btnCount")), &row, &column, &rowSpan, &columnSpan);
    QCOMPARE(row, 1);

    QVERIFY(panel.numericFieldSpec("Count", &spec));
    QCOMPARE(spec.minimum, 2.0);
    // Taken from countMaximum in the state, not fixed in the panel.
    QCOMPARE(spec.maximum, 64.0);
    QVERIFY(panel.numericFieldSpec("FreqSpacing", &spec));
    QCOMPARE(spec.maximum, 5e6);
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    // Count is a whole number, so 3.5 goes out as 4, while the spacing keeps its fraction. The
    // seed is hidden and its value is dropped, which leaves two actions.
    panel.commitNumericValue("Count", 3.5);
    panel.commitNumericValue("FreqSpacing", 1500.5);
    panel.commitNumericValue("Seed", 3);
    QCOMPARE(actions.count(), 2);
    QCOMPARE(actions.at(0).at(1).toJsonObject(), (QJsonObject{{"key", "Count"}, {"value", 4.0}}));
    QCOMPARE(actions.at(1).at(1).toJsonObject(), (QJsonObject{{"key", "FreqSpacing"}, {"value", 1500.5}}));

    // Back in random mode the same panel has to show the seed again and accept it.
    panel.applyEditorState({{"Seed", 5}}, multitoneState({}, true), false);
    QVERIFY(!panel.findChild<LabelButton *>("btnSeed")->isHidden());
    QVERIFY(panel.numericFieldSpec("Seed", &spec));
}

// --- Brisal ------------------------------------------------------------------

namespace {

QStringList rowNames(QTableWidget *table)
{
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names << table->item(row, 0)->text();
    return names;
}

// Gives -1 when no row has the name. The tests pass the result straight on to item(), which
// returns null for such a row, so the name must be in the current listing.
int rowOf(QTableWidget *table, const QString &name)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 0)->text() == name)
            return row;
    }
    return -1;
}

} // namespace

void tst_RemoteEditors::brisalOpensRootAndFolders()
{
    RemoteBrisalPanel panel;
    // Data2 exists but lies beside the root, so the panel has to fall back on the root itself.
    panel.applyEditorState({{"currentPath", m_dir.path() + "/Data2"}}, {{"rootPath", m_root}}, false);
    QCOMPARE(panel.currentPath(), m_root); // a folder outside the root is not opened
    // Folders come first, then the WAV files without their extension. Capitals sort before small
    // letters, hence "LOUD" ahead of "broken"; notes.txt is left out, and the root has no ".."
    // row.
    QCOMPARE(rowNames(panel.fileTable()), (QStringList{"sub", "LOUD", "broken", "tone"}));

    RemoteBrisalPanel restored;
    restored.applyEditorState({{"currentPath", m_root + "/sub"}}, {{"rootPath", m_root}}, false);
    QCOMPARE(restored.currentPath(), m_root + "/sub");
    QCOMPARE(rowNames(restored.fileTable()), (QStringList{"..", "deeper", "inner"}));

    // Later states with the same root keep the folder the user went to.
    emit restored.fileTable()->cellClicked(0, 0);
    QCOMPARE(restored.currentPath(), m_root);
    // The profile still names "sub", but currentPath counts only when the root is first opened;
    // otherwise the next snapshot would throw the user back.
    restored.applyEditorState({{"currentPath", m_root + "/sub"}}, {{"rootPath", m_root}}, false);
    QCOMPARE(restored.currentPath(), m_root);
}

void tst_RemoteEditors::brisalRootComparedLoosely()
{
    RemoteBrisalPanel panel;
    panel.applyEditorState({}, {{"rootPath", m_root}}, false);
    emit panel.fileTable()->cellClicked(rowOf(panel.fileTable(), "sub"), 0);
    QCOMPARE(panel.currentPath(), m_root + "/sub");
    // A trailing slash does not make a different root, so the open folder is kept.
    panel.applyEditorState({}, {{"rootPath", m_root + "/"}}, false);
    QCOMPARE(panel.currentPath(), m_root + "/sub");
    // Now the root really changes, to the folder that is already open. The path stays equal, so
    // the missing ".." row is what shows that the listing was rebuilt.
    panel.applyEditorState({}, {{"rootPath", m_root + "/sub"}}, false);
    QCOMPARE(panel.currentPath(), m_root + "/sub");
    QCOMPARE(rowNames(panel.fileTable()).first(), QStringLiteral("deeper")); // the root has no ".." row
}

void tst_RemoteEditors::brisalSelectsFiles()
{
    RemoteBrisalPanel panel;
    panel.applyEditorState({}, {{"rootPath", m_root}, {"loadedFilePath", m_root + "/tone.wav"}}, false);
    QTableWidget *table = panel.fileTable();
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    auto *load = panel.findChild<QPushButton *>("btnLoad");

    // With a folder as the current row the load button has nothing to send, and the click must not
    // leave it checked.
    table->setCurrentCell(rowOf(table, "sub"), 0);
    load->click();
    QVERIFY(actions.isEmpty());
    QVERIFY(!load->isChecked());

    table->setCurrentCell(rowOf(table, "LOUD"), 0);
    load->click();
    QCOMPARE(actions.count(), 1);
    QCOMPARE(actions.last().at(0).toString(), QStringLiteral("select-file"));
    // The row shows "LOUD", but the action carries the path on disk with its extension as written.
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"path", m_root + "/LOUD.WAV"}}));

    emit table->cellDoubleClicked(rowOf(table, "tone"), 1);
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"path", m_root + "/tone.wav"}}));
    // A double-click on a folder sends nothing. The signal alone does not open it either, as the
    // rows looked up next are still those of the root.
    emit table->cellDoubleClicked(rowOf(table, "sub"), 0);
    QCOMPARE(actions.count(), 2);
    // The mark follows loadedFilePath from the state. LOUD was requested above but does not get
    // it, because no new state has named it as loaded.
    QCOMPARE(table->item(rowOf(table, "tone"), 0)->data(Qt::UserRole + 1).toBool(), true);
    QCOMPARE(table->item(rowOf(table, "LOUD"), 0)->data(Qt::UserRole + 1).toBool(), false);
}

void tst_RemoteEditors::brisalControlsFollowLoadState()
{
    RemoteBrisalPanel panel;
    QSignalSpy actions(&panel, &RemoteModEditor::actionEdited);
    QSignalSpy enabled(&panel, &RemoteModEditor::enabledEdited);
    // The enabled argument is true, yet during a load the switch must be off and locked, without
    // emitting an edit.
    panel.applyEditorState({{"autoScale", true}}, {{"rootPath", m_root}, {"loadInProgress", true}}, true);
    QVERIFY(actions.isEmpty() && enabled.isEmpty());
    auto *enable = panel.findChild<SwitchButton *>("enabled");
    QVERIFY(!enable->isEnabled());
    QVERIFY(!enable->status());
    // Auto scale does not depend on a loaded file, unlike the numeric fields below.
    QVERIFY(panel.findChild<SwitchButton *>("btnAutoScale")->isEnabled());
    for (const char *name : {"btnIQScale", "btnSampleRate", "btnPeriod", "btnSamplesToUse", "btnSampleOffset"})
        QVERIFY2(!panel.findChild<LabelButton *>(name)->isEnabled(), name);
    RemoteNumericFieldSpec spec;
    QVERIFY(!panel.numericFieldSpec("sampleRate", &spec));
    auto *load = panel.findChild<QPushButton *>("btnLoad");
    QCOMPARE(load->text(), QStringLiteral("Loading..."));
    QVERIFY(!load->isEnabled());

    // Chosen so that the limit on samplesToUse comes from the file and not from the period: 1500
    // samples less an offset of 500 leave 1000, below the period of 3000.
    const QJsonObject profile{{"autoScale", false}, {"iQScale", 80}, {"sampleRate", 1e6}, {"period", 3000},
                              {"samplesToUse", 1000}, {"sampleOffset", 500}};
    QJsonObject state{{"rootPath", m_root}, {"loadedFilePath", m_root + "/tone.wav"}, {"loadError", "bad header"},
                      {"samplesInFile", 1500}, {"iqsWavLoaded", false}, {"periodLength", 0.003}, {"signalLength", 0.001}};
    panel.applyEditorState(profile, state, true);
    QVERIFY(enable->isEnabled() && enable->status());
    // The error outranks the loaded file on the button, and its text moves to the tooltip; the
    // other controls work again.
    QCOMPARE(load->text(), QStringLiteral("Load Failed"));
    QCOMPARE(load->toolTip(), QStringLiteral("bad header"));
    QCOMPARE(panel.findChild<LabelButton *>("btnIQScale")->labelText(), QStringLiteral("80 %"));
    QCOMPARE(panel.findChild<LabelButton *>("btnPeriodLen")->labelText(),
             QStringLiteral("%1 / %2").arg(Utils::normalizeTimeSpan(0.003, 3), Utils::normalizeTimeSpan(0.001, 3)));
    QVERIFY(panel.numericFieldSpec("iQScale", &spec));
    QVERIFY(panel.numericFieldSpec("samplesToUse", &spec));
    QCOMPARE(spec.maximum, 1000.0); // min(period, samples in file - offset)
    QVERIFY(panel.numericFieldSpec("sampleOffset", &spec));
    // The offset may reach the number of samples in the file.
    QCOMPARE(spec.maximum, 1500.0);

    // An offset counts samples, so 1234.5 is rounded to 1235; a sample rate may keep its fraction.
    panel.commitNumericValue("sampleOffset", 1234.5);
    panel.commitNumericValue("sampleRate", 1234.5);
    QCOMPARE(actions.at(0).at(1).toJsonObject(), (QJsonObject{{"key", "sampleOffset"}, {"value", 1235.0}}));
    QCOMPARE(actions.at(1).at(1).toJsonObject(), (QJsonObject{{"key", "sampleRate"}, {"value", 1234.5}}));
    panel.findChild<SwitchButton *>("btnAutoScale")->trigger(true);
    QCOMPARE(actions.last().at(1).toJsonObject(), (QJsonObject{{"key", "autoScale"}, {"value", true}}));

    // This flag alone must lock the IQ scale, as the profile is unchanged and auto scale is still
    // off in it.
    state.insert("iqsWavLoaded", true);
    panel.applyEditorState(profile, state, true);
    QVERIFY(!panel.numericFieldSpec("iQScale", &spec));
    QVERIFY(!panel.findChild<LabelButton *>("btnIQScale")->isEnabled());
}

void tst_RemoteEditors::brisalSizesAndLocating()
{
    RemoteBrisalPanel panel;
    panel.resize(900, 600);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.applyEditorState({}, {{"rootPath", m_root}, {"loadedFilePath", m_root + "/sub/inner.wav"}}, false);
    QTableWidget *table = panel.fileTable();
    // Sizes are not read while listing; a dash stands in the column until they are filled.
    QCOMPARE(table->item(rowOf(table, "tone"), 1)->text(), QStringLiteral("-"));
    panel.fillAllSizeTexts();
    // 1500 samples are shown in whole thousands, rounded up to "2k", and last 1.5 s at 1000 Hz.
    QCOMPARE(table->item(rowOf(table, "tone"), 1)->text(),
             QStringLiteral("2k / %1").arg(Utils::normalizeTimeSpan(1.5, 3)));
    QCOMPARE(table->item(rowOf(table, "broken"), 1)->text(), QStringLiteral("-"));
    QCOMPARE(table->item(rowOf(table, "sub"), 1)->text(), QStringLiteral("-"));

    // The loaded file lies in another folder: locating opens it and selects the file.
    QVERIFY(panel.loadedFileNeedsLocating());
    // Double-clicking the header of the name column is how the user asks for the loaded file.
    emit panel.headerView()->sectionDoubleClicked(0);
    QCOMPARE(panel.currentPath(), m_root + "/sub");
    QCOMPARE(table->currentRow(), rowOf(table, "inner"));
    QVERIFY(!panel.loadedFileNeedsLocating());

    // A narrow table hides the size column.
    QVERIFY(!table->isColumnHidden(1));
    panel.resize(500, 600);
    // The column follows the new width only once the resize has been processed, so the check has
    // to wait.
    QTRY_VERIFY(table->isColumnHidden(1));

    // Sizes of a header with no whole bytes per sample are unknown, not a division by zero.
    const QString narrow = m_dir.filePath("narrow.wav");
    // Four bits per value make 4 / 8 = 0 whole bytes in integer arithmetic, which would be the
    // divisor.
    QVERIFY(WavFixtures::writeFile(narrow, WavFixtures::WavBuilder().format(2, 1000, 4).data({1, 2}).bytes()));
    QCOMPARE(RemoteBrisalPanel::sampleCountText(narrow), QStringLiteral("-"));
    const QString rateless = m_dir.filePath("rateless.wav");
    // Here the sample rate is zero, so the length in time cannot be worked out.
    QVERIFY(WavFixtures::writeFile(rateless, WavFixtures::WavBuilder().format(2, 0, 16).data({1, 2}).bytes()));
    const QString text = RemoteBrisalPanel::sampleCountText(rateless);
    // Two texts are accepted: the panel may still give the sample count, rounded to 0k, or treat
    // the whole header as unusable.
    QVERIFY2(text == QStringLiteral("0k / -") || text == QStringLiteral("-"), qPrintable(text));
}

QTEST_MAIN(tst_RemoteEditors)
#include "tst_remoteeditors.moc"
