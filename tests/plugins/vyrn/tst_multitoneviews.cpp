/*
 * Drives a multitone settings panel and a spectrum dialog the way a user and the business layer
 * would, then reads the outcome back from table cells, grid positions, label texts and plot axes.
 * Test functions build their own panel or dialog on the stack, so widget state ends with the
 * function. Properties, the theme and the file dialog answerer outlive it: the properties are
 * registered once before the first test, and the other two are reset after each one. The panel
 * tests feed tone records in and watch which indices come back by signal; the dialog tests feed in
 * a summary or spectrum and compare what is displayed.
 */
#include "kindpagetesting.h"

#include <vyrn/multitone/multitonepanel.h>
#include <vyrn/multitone/multitonespectrumdialog.h>
#include <vyrn/plugin/propertyregistration.h>

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/filedialogs.h>
#include <controls/qcustomplot.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/unitformat.h>

#include <QApplication>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace VYRN;
using MultitoneModule::CandidateToneView;
using MultitoneModule::MultitoneSpectrum;
using MultitoneModule::MultitoneSummary;

namespace {

// Hands out a bare pointer without ownership, so it is usable only as long as the manager keeps
// the property. Property registration in initTestCase has to come first.
PropertySystem::IProperty *named(const char *name)
{
    return PropertySystem::PropertyManager::instance()->getProperty(QLatin1String(name)).data();
}

// Tone k at k MHz with lattice index 100 + k, so row numbers and indices differ.
QVector<CandidateToneView> tonesChecked(int count, const QList<int> &checked)
{
    // Frequencies rise with k, so sorting keeps row k on record k. For example, tonesChecked(8,
    // {0}) makes record 3 as index 103 at 3 MHz, unchecked.
    QVector<CandidateToneView> tones;
    for (int k = 0; k < count; ++k)
        tones.append({100 + k, k * 1e6, k * 1e6, checked.contains(k)});
    return tones;
}

// Reads the marks from column 2 in ascending row order, so expected lists must be ascending too.
// Every row needs an item in that column, because item() returns null for an empty cell.
QList<int> checkedRows(const QTableWidget *table)
{
    QList<int> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (table->item(row, 2)->checkState() == Qt::Checked)
            rows.append(row);
    }
    return rows;
}

QString labelText(const QWidget *parent, const char *name)
{
    const auto *label = parent->findChild<QLabel *>(QLatin1String(name));
    // The placeholder text turns a missing label into a readable comparison failure instead of a
    // null dereference.
    return label ? label->text() : QStringLiteral("<none>");
}

// Picks the value labels by their "detailValue" property, which leaves out the title and any other
// label in the box. The result follows the order of the child objects, so the expected texts
// depend on the order in which the box creates its labels.
QStringList detailValues(const MultitoneSpectrumDialog &dialog)
{
    QStringList values;
    for (const QLabel *label : dialog.detailsBox()->findChildren<QLabel *>()) {
        if (label->property("detailValue").toBool())
            values.append(label->text());
    }
    return values;
}

// Delivers the event straight to the target without hit testing, so positions far outside the
// window work and the caller decides which widget receives it. The local position is computed from
// where the target is now, which matters once the box has moved between two events.
void sendMouse(QWidget *target, QEvent::Type type, const QPoint &globalPos, Qt::MouseButtons held)
{
    // Qt reports no causing button for a move. The held buttons describe the state after the
    // event, so a release is sent with NoButton there.
    QMouseEvent event(type, target->mapFromGlobal(globalPos), globalPos,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

class tst_MultitoneViews : public QObject
{
    Q_OBJECT

private slots:
    // Must run before a test looks up or changes a property by name; Qt Test calls it once, ahead
    // of the other slots.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules("*.debug=false");
        Vyrn::Properties::registerMultitoneStreamingArb();
    }
    // Runs after every test function and data row, even when a failed check returned early. The
    // answerer has to go because discreteModeAndSave installs a lambda that refers to its local
    // variables, which are gone by then.
    void cleanup()
    {
        Controls::ThemeManager::instance()->setTheme(Controls::ThemeManager::Dark);
        Controls::setFileDialogAnswerer({});
    }

    void tableListsTonesByDisplayFrequency()
    {
        MultitonePanel panel;
        QSignalSpy emitted(&panel, &MultitonePanel::enabledToneIndicesChanged);
        // The records arrive unsorted. Display frequencies of -0.5, 0.5 and 1.5 MHz put indices 0,
        // 1 and 2 on rows 0, 1 and 2, though their positions in the list are 1, 2 and 0.
        const QVector<CandidateToneView> tones{{2, 1e6, 1.5e6, true}, {0, -1e6, -0.5e6, true}, {1, 0, 0.5e6, false}};
        panel.setCandidateTones(tones);
        QTableWidget *table = panel.toneTable();
        QCOMPARE(table->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(table->item(row, 0)->text(), QString::number(row + 1));
            // The mark cell carries the tone's lattice index, not its position in the list; the
            // two differ here.
            QCOMPARE(table->item(row, 2)->data(Qt::UserRole).toInt(), row);
            // Without the checkable flag Qt's item delegate does not toggle the mark itself, so a
            // click is not applied twice.
            QVERIFY(!(table->item(row, 2)->flags() & (Qt::ItemIsUserCheckable | Qt::ItemIsEditable)));
        }
        QCOMPARE(table->item(0, 1)->text(), Utils::normalizeFrequency(-0.5e6));
        QCOMPARE(checkedRows(table), QList<int>({0, 2}));
        // Filling the table from the business must not emit, or the panel would echo the list back
        // as if the user had changed it.
        QCOMPARE(emitted.count(), 0);

        // The user's mark stays while the business sends the same list again...
        QMetaObject::invokeMethod(&panel, "onToneTableCellClicked", Q_ARG(int, 0), Q_ARG(int, 2));
        // The click cleared row 0, so only the tone with index 2 remains in the emitted list.
        QCOMPARE(emitted.count(), 1);
        QCOMPARE(emitted.last().first().toStringList(), QStringList({"2"}));
        panel.setCandidateTones(tones);
        QCOMPARE(checkedRows(table), QList<int>({2}));
        // ... and one moved frequency rebuilds the table from the records.
        QVector<CandidateToneView> moved = tones;
        // Moving index 0 from -0.5 to -0.25 MHz keeps the row order, so the changed frequency
        // alone has to trigger the rebuild. The rebuild also discards the user's click and checks
        // row 0 again.
        moved[1].displayFrequency = -0.25e6;
        panel.setCandidateTones(moved);
        QCOMPARE(checkedRows(table), QList<int>({0, 2}));
        QCOMPARE(table->item(0, 1)->text(), Utils::normalizeFrequency(-0.25e6));
        QCOMPARE(emitted.count(), 1);
    }

    // At the largest count a click must touch only the clicked tone's row: the business
    // answers with the same lattice and one mark changed, and only that cell changes.
    void largeTableUpdatesOnlyTheChangedRow()
    {
        MultitonePanel panel;
        QTableWidget *table = panel.toneTable();
        // Records in descending frequency: row r shows the record 1023 - r.
        QVector<CandidateToneView> tones;
        for (int k = 0; k < 1024; ++k)
            tones.append({k, (1023 - k) * 1e3, (1023 - k) * 1e3, true});
        // The spy is attached before the first fill so that it counts the signals of the fill
        // itself.
        QSignalSpy changed(table->model(), &QAbstractItemModel::dataChanged);
        panel.setCandidateTones(tones);
        QCOMPARE(table->rowCount(), 1024);
        QCOMPARE(changed.count(), 1); // one batch for the whole table
        QCOMPARE(table->item(0, 2)->data(Qt::UserRole).toInt(), 1023);

        QSignalSpy emitted(&panel, &MultitonePanel::enabledToneIndicesChanged);
        // Row 700 shows record 1023 - 700 = 323. Clearing it leaves 1023 of the 1024 indices in
        // the signal.
        QMetaObject::invokeMethod(&panel, "onToneTableCellClicked", Q_ARG(int, 700), Q_ARG(int, 2));
        QCOMPARE(emitted.count(), 1);
        QCOMPARE(emitted.first().first().toStringList().size(), 1023);
        QVERIFY(!emitted.first().first().toStringList().contains(QStringLiteral("323")));

        // The business answers: tone 323 off, and also tone 5 off from elsewhere.
        tones[323].enabled = false;
        tones[5].enabled = false;
        changed.clear();
        panel.setCandidateTones(tones);
        // Two records differ from the previous list, but the click already cleared the cell for
        // tone 323. Only tone 5 on row 1023 - 5 = 1018 still has to change, hence one signal.
        QCOMPARE(changed.count(), 1); // row 700 already shows the new state
        const QModelIndex cell = changed.first().first().toModelIndex();
        QCOMPARE(cell, table->model()->index(1018, 2));
        QCOMPARE(checkedRows(table).size(), 1022);
        QCOMPARE(table->item(700, 2)->checkState(), Qt::Unchecked);
        QCOMPARE(table->item(1018, 2)->checkState(), Qt::Unchecked);
        QCOMPARE(table->item(1018, 2)->data(Qt::UserRole).toInt(), 5);
        // The count still stands at the one click: applying the business's answer emits nothing.
        QCOMPARE(emitted.count(), 1);
    }

    // The rows spell out the click rule: a click in column 2 flips the clicked row, and the new
    // state goes to the whole selection if that row belongs to it, otherwise to that row alone.
    // Clicks in the other columns leave the marks unchanged.
    void checkClicks_data()
    {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<int>>("checkedAfter");
        QTest::addColumn<bool>("emits");
        // Before each click only row 0 is checked.
        QTest::newRow("unselected row") << QList<int>{} << 3 << 2 << QList<int>{0, 3} << true;
        QTest::newRow("one selected row") << QList<int>{3} << 3 << 2 << QList<int>{0, 3} << true;
        QTest::newRow("inside a selected group") << QList<int>{2, 5, 7} << 5 << 2 << QList<int>{0, 2, 5, 7} << true;
        QTest::newRow("outside a selected group") << QList<int>{2, 5, 7} << 3 << 2 << QList<int>{0, 3} << true;
        // Row 0 is checked and row 1 is not. Pressing row 0 clears it and row 1 takes the same
        // state, so nothing stays checked; flipping each row separately would have left row 1
        // checked.
        QTest::newRow("group takes the pressed state") << QList<int>{0, 1} << 0 << 2 << QList<int>{} << true;
        QTest::newRow("number column") << QList<int>{} << 3 << 0 << QList<int>{0} << false;
        QTest::newRow("frequency column") << QList<int>{2, 5} << 5 << 1 << QList<int>{0} << false;
    }
    // Uses a real mouse click, which passes through the view's own press and selection handling;
    // invoking the slot directly would skip that.
    void checkClicks()
    {
        QFETCH(QList<int>, selected);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QList<int>, checkedAfter);
        QFETCH(bool, emits);

        MultitonePanel panel;
        panel.setCandidateTones(tonesChecked(8, {0}));
        panel.resize(846, 900);
        panel.show();
        // The cell rectangle is only meaningful once the window is shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTableWidget *table = panel.toneTable();
        for (int r : selected)
            table->selectionModel()->select(table->model()->index(r, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QSignalSpy emitted(&panel, &MultitonePanel::enabledToneIndicesChanged);

        const QRect cell = table->visualRect(table->model()->index(row, column));
        // Guards the test itself: the cell must lie fully inside the viewport, or the click could
        // miss it. The panel height above has to leave room for the rows used.
        QVERIFY(table->viewport()->rect().contains(cell));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());

        QCOMPARE(checkedRows(table), checkedAfter);
        QCOMPARE(emitted.count(), emits ? 1 : 0);
        if (emits) {
            // The signal carries lattice indices as strings in row order, so checked rows 0 and 3
            // must arrive as "100" and "103".
            QStringList indices;
            for (int r : checkedAfter)
                indices.append(QString::number(100 + r));
            QCOMPARE(emitted.first().first().toStringList(), indices);
        }
    }

    void phaseModeMovesTheSeed()
    {
        PropertySystem::IProperty *phase = named("Multitone_TonePhase");
        // The starting mode is set before the panel exists, so the result does not depend on an
        // earlier value of this shared property.
        phase->setValue(0);
        MultitonePanel panel;
        // The panel is not shown here, so isVisible() would be false for its children.
        // isVisibleTo() tells whether a child would appear if the panel did.
        const auto visible = [&panel](const char *name) {
            return panel.findChild<QWidget *>(QLatin1String(name))->isVisibleTo(&panel);
        };
        // Notch width and discrete mode are never part of the page; neither is Show Waveform.
        QCOMPARE(KindTesting::gridCell(&panel, "btnNotchWidth"), QPoint(-1, -1));
        QCOMPARE(KindTesting::gridCell(&panel, "btnDiscreteKeepToneMode"), QPoint(-1, -1));
        QVERIFY(!visible("btnNotchWidth") && !visible("btnDiscreteKeepToneMode") && !visible("btnShowWaveForm"));

        // Starting from 0, this order enters mode 1 from both 0 and 2 and leaves it towards both.
        // It ends on 0, which also puts the shared property back.
        for (const int mode : {1, 2, 1, 0}) {
            phase->setValue(mode);
            const bool random = mode == 1;
            // The seed button takes up one grid row only in mode 1. The first coordinate of the
            // controls below shifts with it: the count button sits at 2 instead of 1, the table at
            // 3 instead of 2.
            const int s = random ? 1 : 0;
            QCOMPARE(visible("btnSeed"), random);
            QCOMPARE(KindTesting::gridCell(&panel, "btnCount"), QPoint(s + 1, 0));
            QCOMPARE(KindTesting::gridCell(&panel, "toneTable"), QPoint(s + 2, 0));
            QCOMPARE(KindTesting::gridCell(&panel, "btnRecord"), QPoint(s + 3, 0));
            // The hidden waveform button keeps its grid cell beside the record button and moves
            // along with it.
            QCOMPARE(KindTesting::gridCell(&panel, "btnShowWaveForm"), QPoint(s + 3, 1));
        }
    }

    void discreteModeAndSave()
    {
        MultitonePanel panel;
        QSignalSpy discrete(&panel, &MultitonePanel::discreteKeepToneModeChanged);
        QVERIFY(panel.discreteKeepToneMode());
        panel.setDiscreteKeepToneMode(false);
        QVERIFY(!panel.discreteKeepToneMode());
        // Setting the mode from code is silent; only the switch operated below reports a change.
        QCOMPARE(discrete.count(), 0);
        panel.findChild<SwitchButton *>(QStringLiteral("btnDiscreteKeepToneMode"))->trigger(true);
        QCOMPARE(discrete.count(), 1);

        QPushButton *save = panel.saveButton();
        QVERIFY(!save->isEnabled());
        panel.onDataStatusChanged(2);
        QVERIFY(save->isEnabled());
        panel.onDataStatusChanged(0);
        QVERIFY(!save->isEnabled());

        QSignalSpy requests(&panel, &Core::Panel::requestSaveData);
        QString suggested;
        QString answer;
        bool checkedWhileAsking = false;
        // Answers in place of a file dialog. The captures are by reference, so changing the answer
        // later affects the next click without installing the answerer again.
        Controls::setFileDialogAnswerer([&](const Controls::FileDialogRequest &request) {
            suggested = request.suggestedName;
            checkedWhileAsking = save->isChecked();
            return answer;
        });
        // Status 1 has to enable the button as well, because click() does nothing on a disabled
        // one.
        panel.onDataStatusChanged(1);
        save->click();
        QVERIFY(suggested.startsWith(QLatin1String("Multitone_")));
        // The button shows as checked while the dialog is asking and is unchecked again once the
        // save has been requested.
        QVERIFY(checkedWhileAsking);
        // No path has been chosen yet, so asking alone must not request a save.
        QCOMPARE(requests.count(), 0);
        answer = QStringLiteral("/tmp/tones.wav");
        save->click();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.first().first().toString(), answer);
        QVERIFY(!save->isChecked());
    }

    void newDialog()
    {
        MultitoneSpectrumDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Waveform Viewer"));
        QVERIFY(!dialog.isModal());
        QCOMPARE(labelText(&dialog, "referenceLabel"), QStringLiteral("10.00 dBFS"));
        QCOMPARE(labelText(&dialog, "titleLabel"), QStringLiteral("Spectrum"));
        QCOMPARE(labelText(&dialog, "rbwLabel"), QStringLiteral("RBW -"));
        QCOMPARE(labelText(&dialog, "startLabel"), QStringLiteral("Start: -"));
        QCOMPARE(labelText(&dialog, "stopLabel"), QStringLiteral("Stop: -"));
        QCOMPARE(detailValues(dialog), QVector<QString>(6, QStringLiteral("-")).toList());
        // An empty flag set means the user can neither drag nor zoom the plot with the mouse.
        QCOMPARE(dialog.plot()->interactions(), QCP::Interactions());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QWidget *overlay = dialog.detailsBox()->parentWidget();
        // The box starts in the top right corner, 12 pixels from both edges. With an overlay 800
        // wide and a box 200 wide, x would be 588. The overlay has its final width only after the
        // dialog is shown.
        QCOMPARE(dialog.detailsBox()->pos(), QPoint(overlay->width() - dialog.detailsBox()->width() - 12, 12));
    }

    // The expected texts are rate, sample count, duration and three levels derived from the crest
    // factor. A zero rate or a zero count blanks all six, even though the other values are given.
    void details_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("count");
        QTest::addColumn<double>("crest");
        QTest::addColumn<QStringList>("texts");
        const QStringList none = QVector<QString>(6, QStringLiteral("-")).toList();
        QTest::newRow("no rate") << 0.0 << quint64(30000) << 2.0 << none;
        QTest::newRow("no samples") << 61.44e6 << quint64(0) << 2.0 << none;
        // The duration is 614400 / 61.44e6 = 0.01 s. A crest factor of 2 is 20 * log10(2) = 6.02
        // dB, and the fourth text shows the same amount below the 0 dBFS in the fifth.
        QTest::newRow("crest 2") << 61.44e6 << quint64(614400) << 2.0
                                 << QStringList{"61.440000 MHz", "614400", Utils::normalizeTimeSpan(0.01, 2),
                                                "-6.02 dBFS", "0.00 dBFS", "6.02 dB"};
        // The logarithm of 1 is 0, and negating it can give a negative zero, which must not appear
        // as "-0.00".
        QTest::newRow("crest 1, no negative zero")
                << 195312.5 << quint64(16384) << 1.0
                << QStringList{"195.312500 kHz", "16384", Utils::normalizeTimeSpan(16384 / 195312.5, 2), "0.00 dBFS",
                               "0.00 dBFS", "0.00 dB"};
        // A crest factor of 0 has no finite logarithm, so it is displayed like 0 dB. The duration
        // is 100 / 2.5e9 = 4e-8 s.
        QTest::newRow("no crest factor") << 2.5e9 << quint64(100) << 0.0
                                         << QStringList{"2.500000 GHz", "100", Utils::normalizeTimeSpan(4e-8, 2),
                                                        "0.00 dBFS", "0.00 dBFS", "0.00 dB"};
    }
    void details()
    {
        QFETCH(double, rate);
        QFETCH(quint64, count);
        QFETCH(double, crest);
        QFETCH(QStringList, texts);
        MultitoneSpectrumDialog dialog;
        MultitoneSummary summary;
        summary.sampleRate = rate;
        summary.sampleCount = count;
        summary.crestFactor = crest;
        dialog.setResultSummary(summary);
        QCOMPARE(detailValues(dialog), texts);
    }

    void spectrumTrace()
    {
        MultitoneSpectrumDialog dialog;
        MultitoneSpectrum spectrum;
        spectrum.frequencies = {-2e6, -1e6, 0, 1e6, 2e6};
        spectrum.levels = {-150, -6, -160, -6, -150};
        spectrum.resolutionBandwidth = 7363.67;
        dialog.setSpectrum(spectrum);
        QCustomPlot *plot = dialog.plot();
        QCOMPARE(plot->graph(0)->dataCount(), 5);
        // The x range runs exactly from the first to the last frequency, with no margin.
        QCOMPARE(plot->xAxis->range().lower, -2e6);
        QCOMPARE(plot->xAxis->range().upper, 2e6);
        QCOMPARE(plot->yAxis->range().lower, -170.0);
        QCOMPARE(plot->yAxis->range().upper, 10.0);
        // The cast doubles as a check that the axis uses fixed tick positions: 11 ticks from edge
        // to edge make 10 divisions, here 0.4 MHz each.
        const auto divisions = plot->xAxis->ticker().dynamicCast<QCPAxisTickerText>();
        QVERIFY(divisions);
        QCOMPARE(divisions->ticks().size(), 11);
        QCOMPARE(divisions->ticks().firstKey(), -2e6);
        QCOMPARE(divisions->ticks().lastKey(), 2e6);
        QVERIFY(plot->yAxis->ticker().dynamicCast<QCPAxisTickerFixed>());
        // The y range from -170 to 10 spans 180 dB, so a step of 18 gives 10 divisions, as on the
        // x axis.
        QCOMPARE(plot->yAxis->ticker().dynamicCast<QCPAxisTickerFixed>()->tickStep(), 18.0);
        QCOMPARE(labelText(&dialog, "startLabel"), Utils::normalizeFrequency(-2e6));
        QCOMPARE(labelText(&dialog, "stopLabel"), Utils::normalizeFrequency(2e6));
        QCOMPARE(labelText(&dialog, "rbwLabel"), QStringLiteral("RBW ") + Utils::normalizeFrequency(7363.67));

        // A spectrum with fewer levels than frequencies leaves the trace as it was.
        MultitoneSpectrum broken = spectrum;
        broken.frequencies = {0, 1, 2, 3, 4, 5};
        broken.levels = {0, 0, 0};
        dialog.setSpectrum(broken);
        // Taking over the mismatched data would show here as another point count or as an upper
        // limit of 5.
        QCOMPARE(plot->graph(0)->dataCount(), 5);
        QCOMPARE(plot->xAxis->range().upper, 2e6);
    }

    void dragStaysInside()
    {
        MultitoneSpectrumDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QFrame *box = dialog.detailsBox();
        QWidget *overlay = box->parentWidget();
        auto *title = box->findChild<QLabel *>(QStringLiteral("waveformDetailsTitle"));
        const QPoint far = overlay->mapToGlobal(QPoint(5000, 5000));
        // The bottom right limit for the box position: the overlay size less the box size and the
        // 12 pixel inset.
        const QPoint corner(overlay->width() - box->width() - 12, overlay->height() - box->height() - 12);

        // The press goes to the title label but the moves go to the box, so a drag begun on the
        // child has to continue on its parent.
        sendMouse(title, QEvent::MouseButtonPress, title->mapToGlobal(QPoint(3, 3)), Qt::LeftButton);
        QCOMPARE(box->cursor().shape(), Qt::ClosedHandCursor);
        sendMouse(box, QEvent::MouseMove, far, Qt::LeftButton);
        QCOMPARE(box->pos(), corner);
        sendMouse(box, QEvent::MouseMove, overlay->mapToGlobal(QPoint(-300, -300)), Qt::LeftButton);
        QCOMPARE(box->pos(), QPoint(12, 12));
        sendMouse(box, QEvent::MouseMove, overlay->mapToGlobal(QPoint(200, 150)), Qt::LeftButton);
        sendMouse(box, QEvent::MouseButtonRelease, overlay->mapToGlobal(QPoint(200, 150)), Qt::NoButton);
        QCOMPARE(box->cursor().shape(), Qt::OpenHandCursor);
        const QPoint dropped = box->pos();
        // Confirms that the drop point lies clear of the top left limit; otherwise the checks
        // below could not tell a kept position from a clamped one.
        QVERIFY(dropped.x() > 12 && dropped.y() > 12);
        // A move without a drag does nothing.
        sendMouse(box, QEvent::MouseMove, far, Qt::NoButton);
        QCOMPARE(box->pos(), dropped);

        // The dragged place holds through resizes, bounded into the new size.
        dialog.resize(1200, 800);
        // Resizes may take effect later through the event loop, so these checks retry until the
        // layout has caught up.
        QTRY_COMPARE(box->pos(), dropped);
        dialog.resize(dropped.x() + box->width() / 2, 620);
        // The new width is too small for the box at its dropped x, so the right limit pulls it
        // back. For a box 240 wide in an overlay 300 wide, x becomes max(12, 300 - 240 - 12) = 48.
        QTRY_COMPARE(box->pos().x(), std::max(12, overlay->width() - box->width() - 12));
        // A box that does not fit between the insets sits at the top-left one.
        dialog.resize(box->width() / 2, box->height() / 2);
        // Waits for the overlay to really be too small before the position is judged. The 24 is
        // both insets together: at box width + 24 the right limit is exactly 12, and below that
        // the top left limit wins.
        QTRY_VERIFY(overlay->width() <= box->width() + 24 && overlay->height() < box->height());
        QTRY_COMPARE(box->pos(), QPoint(12, 12));
    }

    void themeSwitchRestyles()
    {
        MultitoneSpectrumDialog dialog;
        Controls::ThemeManager *theme = Controls::ThemeManager::instance();
        QCustomPlot *plot = dialog.plot();
        auto *reference = dialog.findChild<QLabel *>(QStringLiteral("referenceLabel"));
        // The dialog already exists when the theme changes, so this tests restyling rather than
        // construction. Light comes first because cleanup leaves Dark behind after earlier tests.
        for (const int mode : {int(Controls::ThemeManager::Light), int(Controls::ThemeManager::Dark)}) {
            theme->setTheme(mode);
            const bool dark = mode == Controls::ThemeManager::Dark;
            QCOMPARE(plot->graph(0)->pen().color(), dark ? QColor(Qt::yellow) : QColor("#F57C00"));
            // Renders the plot and samples a corner pixel, which shows the background as painted;
            // the next check reads only the configured brush.
            QCOMPARE(plot->toPixmap(200, 100).toImage().pixelColor(0, 0), theme->backgroundColor());
            QCOMPARE(plot->axisRect()->backgroundBrush().color(), theme->backgroundColor());
            for (QCPAxis *axis : {plot->xAxis, plot->yAxis}) {
                QCOMPARE(axis->basePen().color(), theme->textColor());
                QCOMPARE(axis->basePen().widthF(), 1.0);
                QCOMPARE(axis->tickLabelColor(), theme->textColor());
                QCOMPARE(axis->grid()->pen().color(), theme->borderColor());
                QCOMPARE(axis->grid()->pen().style(), Qt::DashLine);
            }
            // The x axis draws no tick marks or numbers of its own; the start and stop labels give
            // the ends of its range.
            QVERIFY(!plot->xAxis->ticks() && !plot->xAxis->tickLabels());
            QVERIFY(!plot->xAxis2->visible() && !plot->yAxis2->visible());
            QCOMPARE(plot->yAxis->tickLabelFont().family(), QStringLiteral("HarmonyOS Sans SC"));
            QVERIFY(reference->styleSheet().contains(dark ? "#aec4d0" : "#2c3a45"));
            QCOMPARE(reference->font().pointSize(), 10);
            QVERIFY(dialog.detailsBox()->styleSheet().contains(dark ? "#3C4A57" : "#CBD5DF"));
            QVERIFY(dialog.styleSheet().contains(theme->backgroundColor().name()));
        }
    }
};

// Creates the QApplication that widgets need and runs the slots. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(tst_MultitoneViews)
#include "tst_multitoneviews.moc"
