/*
 * Turns a click into a choice from a drop-down that is built anew each time it opens. The click
 * runs showPopup, which fills a list from m_enums; a click on a row reaches pick, which stores the
 * index, updates the value line and closes the popup before it emits. m_current is an index into
 * m_enums, or -1 for no choice, and must be reset whenever the list is replaced. Changes to the
 * entries, view mode or title don't touch a drop-down that is already open.
 */
#include "enumtextbutton.h"

#include "popupwidget.h"
#include "thememanager.h"

#include <QListWidget>

EnumTextButton::EnumTextButton(QWidget *parent)
    : LabelButton(parent)
{
    connect(this, &QAbstractButton::clicked, this, &EnumTextButton::showPopup);
}

EnumTextButton::~EnumTextButton()
{
    // The QPointer is null once a closed popup has deleted itself, so this only deletes one that
    // still exists.
    delete m_popup;
}

void EnumTextButton::setEnums(const QList<EnumSpec> &enums)
{
    const bool hadCurrent = m_current >= 0;
    // Read before m_enums is replaced, because m_current indexes the old list. With values 10, 20,
    // 30 and 20 current, a new list 20, 40 moves m_current from 1 to 0.
    const int currentValue = hadCurrent ? m_enums.at(m_current).value : 0;
    m_enums = enums;
    // setCurrentEnum leaves m_current alone when it finds nothing, so without this reset an old
    // index could point past the end of a shorter list.
    m_current = -1;
    if (!hadCurrent || !setCurrentEnum(currentValue))
        setLabelText(QString());
}

bool EnumTextButton::setCurrentEnum(int value)
{
    for (int i = 0; i < m_enums.size(); ++i) {
        // When several entries share a value, the first one becomes current.
        if (m_enums.at(i).value == value) {
            m_current = i;
            setLabelText(m_enums.at(i).text);
            return true;
        }
    }
    return false;
}

EnumTextButton::EnumSpec EnumTextButton::currentEnumSpec() const
{
    return m_current >= 0 ? m_enums.at(m_current) : EnumSpec();
}

void EnumTextButton::setItemEnabled(int index, bool enabled)
{
    if (index >= 0 && index < m_enums.size())
        m_enums[index].enabled = enabled;
}

bool EnumTextButton::isItemEnabled(int index) const
{
    return index >= 0 && index < m_enums.size() && m_enums.at(index).enabled;
}

void EnumTextButton::setViewMode(QListView::ViewMode mode)
{
    m_viewMode = mode;
}

void EnumTextButton::setTitleText(const QString &title)
{
    m_title = title;
}

void EnumTextButton::showPopup()
{
    if (m_enums.isEmpty() || !isEnabled())
        return;
    // A popup from an earlier click may still exist; deleting it keeps at most one per button.
    delete m_popup;
    m_popup = new PopupWidget(this);
    m_popup->setAttribute(Qt::WA_DeleteOnClose);
    m_popup->setTitle(m_title);
    m_popup->setContentWidget(buildList());
    if (isCheckable())
        setChecked(true);
    connect(m_popup, &PopupWidget::aboutToHide, this, [this] {
        if (isCheckable())
            setChecked(false);
    });
    m_popup->popup(this);
}

// QAbstractButton calls this on a click to toggle a checkable button. Left empty, it leaves the
// checked state to showPopup and the aboutToHide handler.
void EnumTextButton::nextCheckState()
{
    // Checked only while the drop-down is open.
}

void EnumTextButton::pick(int index)
{
    // This also rejects an index out of range, for instance when the entries were shortened while
    // the list was open, so the at() calls below stay in bounds.
    if (!isItemEnabled(index))
        return;
    m_current = index;
    setLabelText(m_enums.at(index).text);
    if (m_popup)
        m_popup->close();
    // Emitted last, so receivers already see the new index and text. Picking the entry that is
    // already current emits as well.
    emit currentItemEdited(m_enums.at(index).value);
}

QListWidget *EnumTextButton::buildList()
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    auto *list = new QListWidget;
    list->setObjectName(QStringLiteral("enumList"));
    list->setViewMode(m_viewMode);
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setUniformItemSizes(true);
    const bool grid = m_viewMode == QListView::IconMode;
    if (grid) {
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        list->setFlow(QListView::LeftToRight);
        list->setWrapping(true);
        list->setGridSize(QSize(112, 48));
        list->setSpacing(0);
    }
    // All eight colours go into one arg() call, in the order of %1 to %8. name() yields #RRGGBB,
    // so any alpha in a theme colour is dropped.
    list->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"
                       "QListWidget::item { color: %1; background-color: %2; border-radius: 5px; margin: 2px;"
                       " padding: 8px 12px; min-height: 24px; }"
                       "QListWidget::item:hover { color: %3; background-color: %4; }"
                       "QListWidget::item:selected { color: %5; background-color: %6; }"
                       "QListWidget::item:disabled { color: %7; background-color: %8; }")
            .arg(theme->listItemDefaultTextColor().name(), theme->buttonColor().name(),
                 theme->listItemHoverTextColor().name(), theme->listItemHoverColor().name(),
                 theme->listItemEnabledTextColor().name(), theme->listItemEnabledColor().name(),
                 theme->listItemDisabledTextColor().name(), theme->listItemDisabledColor().name()));

    for (int i = 0; i < m_enums.size(); ++i) {
        auto *item = new QListWidgetItem(m_enums.at(i).text, list);
        item->setData(Qt::UserRole, m_enums.at(i).value);
        if (grid) {
            item->setTextAlignment(Qt::AlignCenter);
            item->setSizeHint(QSize(108, 44));
        }
        if (!m_enums.at(i).enabled)
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    }
    // Only highlights the row: picking hangs on itemClicked, so no signal goes out here.
    if (m_current >= 0)
        list->setCurrentRow(m_current);

    // Size the list to its entries: a few columns for the grid, one for the list.
    const int rows = grid ? (m_enums.size() + 3) / 4 : m_enums.size();
    // Six entries in the grid give (6 + 3) / 4 = 2 rows and 4 columns, hence a minimum width of
    // 452 and a height of 102.
    const int columns = grid ? qMin(4, m_enums.size()) : 1;
    const int rowHeight = grid ? 48 : qMax(list->sizeHintForRow(0), 40);
    list->setMinimumWidth(grid ? columns * 112 + 4 : qMax(width(), list->sizeHintForColumn(0) + 24));
    // More than eight rows scroll: ten list entries at 40 pixels each get 8 * 40 + 6 = 326.
    list->setFixedHeight(qMin(rows, 8) * rowHeight + 6);

    // Rows are added in the order of m_enums, so a row number is also the entry's index.
    connect(list, &QListWidget::itemClicked, this, [this, list](QListWidgetItem *item) { pick(list->row(item)); });
    return list;
}
