/*
 * Shows the tones in a table with a check mark for each, and reports the checked set to the
 * business. The business answers through setCandidateTones, which touches just the marks if the
 * lattice is the same and rebuilds the rows otherwise. The flags m_updatingTable and
 * m_updatingSwitch separate changes made by code from those of the user, so an answer is not sent
 * back as a new request. A press is recorded by the event filter before the click handler uses it,
 * which lets one click switch several selected rows. Summary and spectrum are kept for a dialog
 * created on first use.
 */
#include "multitonepanel.h"

#include "multitonespectrumdialog.h"

#include <business/iproperty.h>
#include <business/propertymanager.h>
#include <controls/labelbutton.h>
#include <controls/switchbutton.h>
#include <controls/thememanager.h>
#include <utils/unitformat.h>

#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>
#include <numeric>

namespace VYRN {
namespace {

// The column that holds the check mark and, under Qt::UserRole, the lattice index of the row's
// tone. checkedToneIndices reads both from this cell.
constexpr int kCheckColumn = 2;

// Looks the property up on each call and keeps no pointer, so callers must handle null for a
// missing manager or property.
PropertySystem::IProperty *findProperty(const char *name)
{
    PropertySystem::PropertyManager *manager = PropertySystem::PropertyManager::instance();
    return manager ? manager->getProperty(QLatin1String(name)).data() : nullptr;
}

// Paints the check column as a themed check-box picture instead of the style's indicator.
class ResourceToneCheckStateDelegate : public QStyledItemDelegate
{
public:
    // The order of the icons is an index used in paint: checked and unchecked for the dark theme,
    // then the same pair for the light one.
    explicit ResourceToneCheckStateDelegate(QObject *parent)
        : QStyledItemDelegate(parent)
        , m_icons{QIcon(QStringLiteral(":/Controls/Image/checkbox_checked")),
                  QIcon(QStringLiteral(":/Controls/Image/checkbox_unchecked")),
                  QIcon(QStringLiteral(":/Controls/Image/checkbox_checked_light")),
                  QIcon(QStringLiteral(":/Controls/Image/checkbox_unchecked_light"))}
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        // With the indicator flag cleared, the style draws the background, the selection and the
        // text but no box of its own. The check state stays in the option and is read below.
        item.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        QStyle *style = item.widget ? item.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

        // The index is 0 or 1 for the mark plus 2 for the light theme, so an unchecked cell in the
        // light theme takes 1 + 2 = 3. A partly checked state would count as checked.
        int icon = item.checkState == Qt::Unchecked ? 1 : 0;
        if (Controls::ThemeManager::instance()->isLight())
            icon += 2;
        const QRect target = QStyle::alignedRect(item.direction, Qt::AlignCenter, QSize(24, 24), option.rect);
        // The clip keeps the 24-pixel picture inside a cell smaller than that, and save and
        // restore stop it from affecting the cells painted next.
        painter->save();
        painter->setClipRect(option.rect);
        m_icons[icon].paint(painter, target, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
        painter->restore();
    }

private:
    QIcon m_icons[4];
};

// The flags leave out ItemIsUserCheckable, so Qt never toggles a mark by itself. Toggling belongs
// to onToneTableCellClicked; with the flag set, a click would be handled twice and could cancel
// itself.
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

// The rows of the seed, count, table and bottom buttons follow the phase mode.
MultitonePanel::MultitonePanel(QWidget *parent)
    : GeneratedWaveformPanel(
              {"MultitonePanel", "Multitone_", "btnRecord", QSize(846, 640),
               {{"btnTonePhase", Button::Choice, QT_TRANSLATE_NOOP("MultitonePanel", "Tone Phase"),
                 "Multitone_TonePhase", 0, 1},
                {"btnSeed", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Phase Random Seed"), "Multitone_Seed",
                 1, 0},
                {"btnFreqSpacing", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Freq Spacing"),
                 "Multitone_FreqSpacing", 1, 1},
                {"btnCount", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Tone Count"), "Multitone_Count", 2, 0},
                {"btnNotchWidth", Button::Value, QT_TRANSLATE_NOOP("MultitonePanel", "Notch Width"),
                 "Multitone_NotchWidth", 3, 0}},
               /*spacerRow*/ -1, /*spacerHeight*/ 0, /*saveRow*/ 5},
              parent)
{
    // The cast relies on the base class laying the page out in a grid, as the row and column
    // numbers given to it above imply.
    auto *grid = static_cast<QGridLayout *>(layout());
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    const auto text = [](const char *source) { return QCoreApplication::translate("MultitonePanel", source); };

    m_discreteMode = new SwitchButton(this);
    m_discreteMode->setObjectName(QStringLiteral("btnDiscreteKeepToneMode"));
    m_discreteMode->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_discreteMode->setText(text("Discrete Tone Mode"));

    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("toneTable"));
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_table->setHorizontalHeaderLabels({text("Tone Num"), text("FrequencyOffset"), text("Enabled")});

    m_showWaveform = new QPushButton(text("Show Waveform"), this);
    m_showWaveform->setObjectName(QStringLiteral("btnShowWaveForm"));
    m_showWaveform->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(m_showWaveform, &QPushButton::clicked, this, &MultitonePanel::onShowWaveFormClicked);
    connect(m_table, &QTableWidget::cellClicked, this, &MultitonePanel::onToneTableCellClicked);
    connect(m_table, &QTableWidget::itemChanged, this, &MultitonePanel::onToneTableItemChanged);
    // The signal is passed on for changes by the user. Code that sets the switch raises
    // m_updatingSwitch first, otherwise each refresh from the business would come back as a
    // request for a new plan.
    connect(m_discreteMode, &SwitchButton::statusChanged, this, [this](bool on) {
        if (!m_updatingSwitch)
            emit discreteKeepToneModeChanged(on);
    });

    // Notch and discrete mode stay out of sight: the page always plays the checked tones.
    auto *notch = findChild<LabelButton *>(QStringLiteral("btnNotchWidth"));
    // Hiding alone would leave the widgets as items of the grid, so they are taken out of it too.
    // They remain children of the page: the switch still holds the state that discreteKeepToneMode
    // returns.
    for (QWidget *hidden : {static_cast<QWidget *>(m_discreteMode), static_cast<QWidget *>(notch)}) {
        hidden->hide();
        hidden->setEnabled(false);
        grid->removeWidget(hidden);
    }

    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setShowGrid(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // The number and check columns are as wide as their content, and the frequency column takes
    // what is left.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(kCheckColumn, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setMinimumSectionSize(45);
    m_table->verticalHeader()->setDefaultSectionSize(45);
    // The table is the delegate's parent and so deletes it; setItemDelegateForColumn doesn't take
    // ownership.
    m_table->setItemDelegateForColumn(kCheckColumn, new ResourceToneCheckStateDelegate(m_table));
    // Mouse events of an item view arrive at its viewport, so a filter on the table itself would
    // not see the presses.
    m_table->viewport()->installEventFilter(this);

    // The style sheet is built for the current theme, so it has to be set again on each theme
    // change, and once now for the first display.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &MultitonePanel::applyTableTheme);
    applyTableTheme();

    if (PropertySystem::IProperty *phase = findProperty("Multitone_TonePhase"))
        connect(phase, &PropertySystem::IProperty::valueChanged, this, &MultitonePanel::onPhaseModeChanged);
    // The first call sets the row positions. It also runs when the phase property is missing,
    // which then counts as not random.
    onPhaseModeChanged();

    // The initial state is set under the flag, so that building the page doesn't look like a
    // user's choice.
    m_updatingSwitch = true;
    m_discreteMode->setStatus(true);
    m_updatingSwitch = false;
    m_discreteMode->hide();
    notch->hide();
    notch->setEnabled(false);
    m_table->setEnabled(true);
    m_showWaveform->hide();
}

bool MultitonePanel::discreteKeepToneMode() const
{
    return m_discreteMode->status();
}

// Moves the widgets below the first row to suit the phase mode. With random phases the seed takes
// row 1, the count row 2, the table row 3 and the buttons row 4. Otherwise the seed is hidden, the
// count takes its place beside the spacing, and the table and buttons move up by one.
void MultitonePanel::onPhaseModeChanged()
{
    auto *seedButton = findChild<LabelButton *>(QStringLiteral("btnSeed"));
    bool random = false;
    if (findProperty("Multitone_Seed")) {
        PropertySystem::IProperty *phase = findProperty("Multitone_TonePhase");
        random = phase && phase->value().toInt() == MultitoneModule::Random;
    } else {
        // Without a seed property there is nothing to edit, so the page is laid out as for phases
        // that are not random, whatever the phase property says.
        seedButton->setEnabled(false);
    }

    auto *grid = static_cast<QGridLayout *>(layout());
    const int s = random ? 1 : 0;
    seedButton->setVisible(random);
    // The widget is removed before it is added again; otherwise the grid would keep its old entry
    // as well and still reserve the old cell.
    const auto place = [grid](QWidget *widget, int row, int column, int columnSpan = 1) {
        grid->removeWidget(widget);
        grid->addWidget(widget, row, column, 1, columnSpan);
    };
    place(findChild<LabelButton *>(QStringLiteral("btnCount")), s + 1, 0);
    place(m_table, s + 2, 0, 2);
    place(saveButton(), s + 3, 0);
    place(m_showWaveform, s + 3, 1);
    // The stretch belongs to the row and not to the widget. The table moves between rows 2 and 3,
    // so the old stretch is cleared first, or an abandoned row would go on taking part of the
    // height.
    for (int row : {2, 3, 4})
        grid->setRowStretch(row, 0);
    grid->setRowStretch(s + 2, 1);
}

void MultitonePanel::applyTableTheme()
{
    m_table->setStyleSheet(listTableStyleSheet(true));
}

// Takes the generator's list of tones, both after a new plan and as the answer to a click. An
// identical list returns at once, which ends the round trip of a click that changed nothing.
void MultitonePanel::setCandidateTones(const QVector<MultitoneModule::CandidateToneView> &tones)
{
    if (tones == m_tones)
        return;
    // A click changes one tone's state and the business answers with the same lattice:
    // only the rows whose mark differs are touched, which keeps a click cheap at any count.
    const bool sameLattice = tones.size() == m_tones.size() && m_rowOfTone.size() == tones.size()
                             && m_table->rowCount() == tones.size()
                             && std::equal(tones.cbegin(), tones.cend(), m_tones.cbegin(),
                                           [](const MultitoneModule::CandidateToneView &a,
                                              const MultitoneModule::CandidateToneView &b) {
                                               // The enabled state is deliberately not compared.
                                               // The frequencies must match exactly, since the
                                               // texts and the row order come from them and
                                               // updateCheckMarks renews neither.
                                               return a.latticeIndex == b.latticeIndex
                                                      && a.requestedFrequency == b.requestedFrequency
                                                      && a.displayFrequency == b.displayFrequency;
                                           });
    // Stored before either update runs, because both read m_tones and not the argument.
    m_tones = tones;
    if (sameLattice)
        updateCheckMarks();
    else
        rebuildTable();
}

// Brings the marks in line with m_tones and relies on m_rowOfTone from the last rebuild. After a
// click the marks usually match already, so the rows written are those where the generator decided
// otherwise.
void MultitonePanel::updateCheckMarks()
{
    m_pendingGroup.clear();
    // The table's signals are blocked, but its model's are not, so the view still repaints the
    // changed cells while itemChanged stays silent.
    const bool wasBlocked = m_table->blockSignals(true);
    m_updatingTable = true;
    for (int i = 0; i < m_tones.size(); ++i) {
        QTableWidgetItem *check = m_table->item(m_rowOfTone.at(i), kCheckColumn);
        const Qt::CheckState state = m_tones.at(i).enabled ? Qt::Checked : Qt::Unchecked;
        if (check && check->checkState() != state)
            check->setCheckState(state);
    }
    m_updatingTable = false;
    m_table->blockSignals(wasBlocked);
}

// Fills the table in ascending order of displayed frequency. order maps a row to its tone and
// m_rowOfTone is the reverse. For displayed frequencies 0, 2000000 and -1000000, order is {2, 0,
// 1} and m_rowOfTone is {1, 2, 0}.
void MultitonePanel::rebuildTable()
{
    QVector<int> order(m_tones.size());
    std::iota(order.begin(), order.end(), 0);
    // A stable sort keeps tones of equal frequency in the order given, so their rows don't change
    // places from one rebuild to the next.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return m_tones.at(a).displayFrequency < m_tones.at(b).displayFrequency;
    });
    m_rowOfTone.resize(m_tones.size());
    m_pendingGroup.clear();

    const bool wasBlocked = m_table->blockSignals(true);
    const bool updates = m_table->updatesEnabled();
    m_table->setUpdatesEnabled(false);
    m_updatingTable = true;
    // Done while the model can still signal, because the view has to hear about added and removed
    // rows; only the content is filled in silently.
    m_table->setRowCount(order.size());
    // Filled in one batch: the model tells the view once, not once per item, so the
    // view and its header do their work once instead of once per row.
    QAbstractItemModel *model = m_table->model();
    const bool modelBlocked = model->blockSignals(true);
    for (int row = 0; row < order.size(); ++row) {
        const MultitoneModule::CandidateToneView &tone = m_tones.at(order.at(row));
        m_rowOfTone[order.at(row)] = row;
        // The number shown is the position in the table, starting at 1. It is not the lattice
        // index, which is kept in the check cell.
        m_table->setItem(row, 0, cell(QString::number(row + 1)));
        m_table->setItem(row, 1, cell(Utils::normalizeFrequency(tone.displayFrequency)));
        QTableWidgetItem *check = cell(QString());
        check->setCheckState(tone.enabled ? Qt::Checked : Qt::Unchecked);
        check->setData(Qt::UserRole, tone.latticeIndex);
        m_table->setItem(row, kCheckColumn, check);
    }
    model->blockSignals(modelBlocked);
    // One signal over the whole filled range replaces the blocked ones. With no rows the last
    // index would be invalid, so it is left out.
    if (!order.isEmpty())
        emit model->dataChanged(model->index(0, 0), model->index(order.size() - 1, kCheckColumn));
    m_updatingTable = false;
    // The earlier states are put back instead of plain true and false, so a caller that had
    // already blocked updates or signals keeps them blocked.
    m_table->setUpdatesEnabled(updates);
    m_table->blockSignals(wasBlocked);
}

// Takes over the generator's mode without reporting it back. The switch and the notch button stay
// hidden and the table enabled in either mode, so a refresh can't bring the hidden controls into
// view.
void MultitonePanel::setDiscreteKeepToneMode(bool enabled)
{
    m_updatingSwitch = true;
    m_discreteMode->setStatus(enabled);
    m_updatingSwitch = false;
    m_discreteMode->hide();
    if (auto *notch = findChild<LabelButton *>(QStringLiteral("btnNotchWidth"))) {
        notch->hide();
        notch->setEnabled(false);
    }
    m_table->setEnabled(true);
}

// Kept even while no dialog exists, so one opened later can show the last result.
void MultitonePanel::setResultSummary(const MultitoneModule::MultitoneSummary &summary)
{
    m_summary = summary;
    if (m_dialog)
        m_dialog->setResultSummary(summary);
}

void MultitonePanel::setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum)
{
    // An empty or uneven pair of lists is dropped, so the previous spectrum stays and each
    // frequency kept has its level.
    if (spectrum.frequencies.isEmpty() || spectrum.levels.isEmpty()
        || spectrum.frequencies.size() != spectrum.levels.size())
        return;
    m_spectrum = spectrum;
    if (m_dialog)
        m_dialog->setSpectrum(spectrum);
}

// Saving is possible in any status but 0 and not just in status 1, the one the pipeline asks for:
// saveData can make the period again when the payload is no longer held.
void MultitonePanel::onDataStatusChanged(int status)
{
    saveButton()->setEnabled(status != 0);
}

// Watches presses without consuming them, so the table still handles its own selection and click.
// The rows noted here are used by onToneTableCellClicked when the press becomes a click.
bool MultitonePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A press on a check cell among several selected rows switches them all; the
        // selection is taken now, before the press narrows it.
        m_pendingGroup.clear();
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_table->indexAt(mouse->pos());
        if (mouse->button() == Qt::LeftButton && index.isValid() && index.column() == kCheckColumn
            && m_table->selectionModel()) {
            const QModelIndexList selected = m_table->selectionModel()->selectedRows();
            if (selected.size() > 1) {
                for (const QModelIndex &row : selected)
                    m_pendingGroup.append(row.row());
                // The group counts only if the pressed row belongs to it. With rows 2, 3 and 5
                // selected, a press on row 3 keeps all three, while a press on row 7 leaves the
                // group empty and switches row 7 alone.
                if (!m_pendingGroup.contains(index.row()))
                    m_pendingGroup.clear();
            }
        }
    }
    return GeneratedWaveformPanel::eventFilter(watched, event);
}

// Switches the clicked tone, or the whole group noted at the press, and reports the new set once.
// A click outside the check column just drops the group, so it can't be applied to a later click.
void MultitonePanel::onToneTableCellClicked(int row, int column)
{
    QTableWidgetItem *clicked = column == kCheckColumn && row >= 0 ? m_table->item(row, column) : nullptr;
    if (!clicked || m_updatingTable) {
        m_pendingGroup.clear();
        return;
    }
    // The clicked cell sets the new state for all targets; they are not flipped one by one. If row
    // 3 is unchecked and rows 2 and 5 are checked, a click on row 3 leaves all three checked.
    const Qt::CheckState state = clicked->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    const QList<int> targets = m_pendingGroup.isEmpty() ? QList<int>{row} : m_pendingGroup;
    m_pendingGroup.clear();
    bool changed = false;
    // While the flag is up, onToneTableItemChanged ignores each setCheckState. Otherwise a group
    // of 100 rows could start 100 plans instead of one.
    m_updatingTable = true;
    for (int target : targets) {
        // The rows were noted at the press and are checked against the table as it is now, in case
        // it has become shorter since.
        QTableWidgetItem *item = target >= 0 && target < m_table->rowCount() ? m_table->item(target, kCheckColumn)
                                                                              : nullptr;
        if (item && item->checkState() != state) {
            item->setCheckState(state);
            changed = true;
        }
    }
    m_updatingTable = false;
    // Sent after the flag is down and the loop is done, because the answer may rebuild the table
    // and delete the items used above.
    if (changed)
        emit enabledToneIndicesChanged(checkedToneIndices());
}

// Reports a mark that changes outside the guarded code paths. Changes in the other columns are
// ignored, as they don't affect the set of tones.
void MultitonePanel::onToneTableItemChanged(QTableWidgetItem *item)
{
    if (m_updatingTable || !item)
        return;
    if (item->column() == kCheckColumn)
        emit enabledToneIndicesChanged(checkedToneIndices());
}

// Lists the checked tones from top to bottom as decimal texts of their lattice indices, the form
// the profile's tone list requires. A checked first row whose lattice index is 7 gives "7", not
// "1".
QStringList MultitonePanel::checkedToneIndices() const
{
    QStringList indices;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *item = m_table->item(row, kCheckColumn);
        if (item && item->checkState() == Qt::Checked)
            indices.append(QString::number(item->data(Qt::UserRole).toInt()));
    }
    return indices;
}

// The dialog is created on first use and kept, so setResultSummary and setSpectrum can update it
// from then on. Results that came before it existed are handed over here from the stored copies.
void MultitonePanel::onShowWaveFormClicked()
{
    if (!m_dialog)
        m_dialog = MultitoneSpectrumView::create(this);
    if (!m_dialog) {
        // The user was told why; the button refuses from now on.
        m_showWaveform->setEnabled(false);
        return;
    }
    // A summary without samples or sample rate means no period has been reported so far, so the
    // dialog keeps its own initial display.
    if (m_summary.sampleCount != 0 && m_summary.sampleRate > 0)
        m_dialog->setResultSummary(m_summary);
    if (!m_spectrum.frequencies.isEmpty() && !m_spectrum.levels.isEmpty())
        m_dialog->setSpectrum(m_spectrum);
    // Raising and activating matter for a dialog that is already open behind another window, where
    // show alone would have no effect.
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

} // namespace VYRN
