/*
 * Lets the user pick a business from a list of tiles in a dock and shows its page in a stack
 * beside the list. Two states run side by side: the current entry decides which page is shown,
 * while the selected business is the one whose panel control is on. A page drives that control and
 * reports the outcome; the tab widget then switches the previous page off, marks the entries and
 * announces the change. Changes to the entries or their visibility rebuild the list, so list items
 * are short-lived, whereas a page stays until its business is destroyed. Standalone pages share
 * the stack but have no entry.
 */
#include "fancytabwidget.h"

#include "../businesses/businessmanager.h"
#include "../businesses/ibusiness.h"
#include "../businesses/panel.h"

#include <controls/thememanager.h>

#include <QApplication>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

namespace Core {
namespace Internal {

namespace {

// Points to the widget constructed last. The destructor clears it only while it still points to
// the object going away, so a newer widget stays reachable.
FancyTabWidget *s_fancyTabWidget = nullptr;

constexpr int kSelectedRole = Qt::UserRole; // true while the entry's business is selected
constexpr int kUuidRole = Qt::UserRole + 2;

// Removes the margins and spacing a style would add, and hands the same layout back so that the
// call can wrap its creation.
QBoxLayout *bareLayout(QBoxLayout *layout)
{
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// The title line above a page: a "titleLabel" the theme style sheets dress.
QWidget *makeTitleLine(const QString &title, QLabel **label = nullptr)
{
    // Created without a parent: it belongs to the caller until a layout installed on a widget
    // takes it in.
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("titleWidget"));
    auto *layout = bareLayout(new QHBoxLayout(line));
    auto *text = new QLabel(title, line);
    text->setObjectName(QStringLiteral("titleLabel"));
    layout->addWidget(text);
    if (label)
        *label = text;
    return line;
}

// Sets an entry's data with the list's signals blocked or not, as asked.
void setItemData(QListWidget *list, QListWidgetItem *item, int role, const QVariant &value, bool quietly)
{
    // No entry is an ordinary case here: a business that is hidden in the list has a page but no
    // item.
    if (!item)
        return;
    // Blocking silences the list's own itemChanged, and with it onListItemStateChanged(); the
    // model still tells the view, so the tile is repainted. The earlier state is put back instead
    // of a plain false, so a caller that had already blocked the list keeps it blocked.
    const bool wasBlocked = quietly && list ? list->blockSignals(true) : false;
    item->setData(role, value);
    if (quietly && list)
        list->blockSignals(wasBlocked);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TabWidget

TabWidget::TabWidget(IBusiness *business, QWidget *parent)
    : QWidget(parent)
    , m_business(business)
{
    auto *layout = bareLayout(new QVBoxLayout(this));
    m_titleWidget = makeTitleLine(business ? business->fullName() : QString(), &m_titleLabel);
    m_contentWidget = new QWidget;
    bareLayout(new QHBoxLayout(m_contentWidget));
    // Stretch 0 against 1: the title line keeps its own height and the content takes the rest. The
    // content stays empty until panel() fills it.
    layout->addWidget(m_titleWidget, 0);
    layout->addWidget(m_contentWidget, 1);

    if (business) {
        // A changed execution context may let the panel accept what it refused before, so an open
        // request is tried again.
        connect(business, &IBusiness::providerExecutionContextChanged, this, &TabWidget::retrySelection);
        // A panel made for someone else (a request, the minibar) lives on its page.
        connect(business, &IBusiness::controlPanelCreated, this, [this] { panel(); });
    }
}

// Asks the business for its panel once, on first need, and remembers the answer even when it is
// null; later calls return the stored pointer.
Panel *TabWidget::panel()
{
    if (m_panelAsked)
        return m_panel.data();
    // Set before the request: if controlPanel() emits controlPanelCreated while it runs, the
    // handler comes back into this method and must return at the check above instead of asking a
    // second time.
    m_panelAsked = true;
    m_panel = m_business ? m_business->controlPanel() : nullptr;
    if (m_panel) {
        m_contentWidget->layout()->addWidget(m_panel);
        // Only a change of the panel's own control counts as the user's.
        connect(m_panel.data(), &Panel::enabledChanged, this, [this](bool on) { applySelection(on, true); });
    }
    return m_panel.data();
}

// A page takes its panel in when it is really shown, when it is selected, or when its
// business makes the panel for someone else: a page the user never opens costs the
// window nothing, nor does the page that is current while the hidden window is built.
void TabWidget::setVisible(bool visible)
{
    // The panel goes into the layout before the page turns visible, so the page does not first
    // appear empty.
    if (visible && window()->isVisible())
        panel();
    QWidget::setVisible(visible);
}

void TabWidget::showEvent(QShowEvent *event)
{
    // The window's first show, the page made current while it was hidden: the panel is
    // laid out at once, up to the window, so the window appears with it in place and
    // with the minimum size it sets.
    if (!m_panelAsked && panel()) {
        // Qt shows a widget added to a visible parent's layout only later, through a queued call,
        // and layouts leave hidden widgets out of their sizes. Showing it here makes the panel
        // count in the layouts activated next.
        m_panel->show();
        // Works from the content outwards and ends after the window itself. Each outer minimum
        // size is built from the inner ones, so the inner layouts have to be brought up to date
        // first.
        for (QWidget *level = m_contentWidget; level; level = level->isWindow() ? nullptr : level->parentWidget()) {
            if (QLayout *layout = level->layout())
                layout->activate();
        }
    }
    QWidget::showEvent(event);
}

// The programmatic way in: the change is reported as not made by the user, and a refusal by the
// panel leaves the request open.
void TabWidget::setSelected(bool selected)
{
    applySelection(selected, false);
}

// Sets the panel's control, then goes by what the control shows afterwards, not by what was asked.
// Asked for true by the program while the panel stays off, it leaves m_selected false, emits
// nothing and keeps the request for retrySelection().
void TabWidget::applySelection(bool wanted, bool userInitiated)
{
    // Without a panel there is no control to switch, so the request is dropped and not remembered
    // either.
    if (!panel())
        return;
    // Recorded before the outcome is known, so a refused request survives; a later call with false
    // withdraws it.
    m_selectionRequested = wanted;
    if (m_panel->isBtnEnabledChecked() != wanted)
        m_panel->setBtnEnabledChecked(wanted);
    const bool outcome = m_panel->isBtnEnabledChecked();
    // The panel refused (its waveform may be missing): the request waits for a retry.
    if (wanted && !outcome && !userInitiated)
        return;
    if (outcome != m_selected) {
        // Stored before the signal, because the receiver calls setSelected() on this same page
        // again. That nested call finds the outcome equal to m_selected and emits nothing, which
        // ends the recursion.
        m_selected = outcome;
        emit selectedStateChanged(outcome, userInitiated);
    }
}

void TabWidget::retrySelection()
{
    // Acts only on a request that is still open. It tests m_panel and does not call panel(), so a
    // context change alone never causes a panel to be made.
    if (m_selectionRequested && !m_selected && m_panel && !m_panel->isBtnEnabledChecked())
        setSelected(true);
}

// ---------------------------------------------------------------------------------------
// CustomListWidget

void CustomListWidget::mouseMoveEvent(QMouseEvent *event)
{
    // The base class is left out on purpose of its drag handling: moving with the button held must
    // not select the entries passed on the way.
    event->ignore();
}

void CustomListWidget::focusInEvent(QFocusEvent *event)
{
    if (currentItem()) {
        QListWidget::focusInEvent(event);
        return;
    }
    // A view without a current entry makes its first one current when it takes the
    // focus (a popup or the window closing, the window coming back). With a standalone
    // page shown that would switch pages behind the user's back: the focus stays, the
    // entry does not.
    QItemSelectionModel *selection = selectionModel();
    // With the selection model silent the list does not learn of the entry the base class makes
    // current, so onCurrentItemChanged() does not switch the page.
    const bool wasBlocked = selection && selection->blockSignals(true);
    QListWidget::focusInEvent(event);
    if (selection) {
        // Takes the current index away again and leaves the selection flags as they are. This has
        // to happen before the signals are released, or the cleared entry would reach
        // onCurrentItemChanged(), which shows the empty page.
        selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        selection->blockSignals(wasBlocked);
    }
}

// ---------------------------------------------------------------------------------------
// ListviewDelegate

ListviewDelegate::ListviewDelegate(QAbstractItemView *parent)
    : QStyledItemDelegate(parent)
{
    // The view is both parent and target: onThemeChanged() finds it again through parent().
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            &ListviewDelegate::onThemeChanged);
}

void ListviewDelegate::onThemeChanged()
{
    // The colours are read from the theme on each paint and not stored, so a repaint is enough to
    // take over a new theme.
    if (auto *view = qobject_cast<QAbstractItemView *>(parent())) {
        view->viewport()->update();
        view->update();
    }
}

// Draws the whole tile itself: fill, wrapped text and focus ring. The icon an entry carries is not
// drawn.
void ListviewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();

    QColor fill = theme->listItemDefaultColor();
    QColor text = theme->listItemDefaultTextColor();
    // The first match wins. A disabled tile looks disabled even when its business is selected, and
    // the selected business keeps its colour when it is also the current or hovered entry.
    // State_Selected is the view's own selection and says nothing about the panel's control.
    if (!(opt.state & QStyle::State_Enabled)) {
        fill = theme->listItemDisabledColor();
        text = theme->listItemDisabledTextColor();
    } else if (index.data(kSelectedRole).toBool()) {
        fill = theme->listItemEnabledColor();
        text = theme->listItemEnabledTextColor();
    } else if (opt.state & QStyle::State_Selected) {
        fill = theme->listItemSelectedColor();
        text = theme->listItemSelectedTextColor();
    } else if (opt.state & QStyle::State_MouseOver) {
        fill = theme->listItemHoverColor();
        text = theme->listItemHoverTextColor();
    }

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // The gap between tiles comes from here, not from the list's spacing. A cell of 100 by 100 is
    // filled 94 by 94: 3 pixels free on the left and right, 6 at the bottom, so neighbours stand 6
    // apart both ways.
    const QRect rect = opt.rect.adjusted(3, 0, -3, -6);
    painter->fillRect(rect, fill);

    QTextOption textOption(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    // Breaks between words where it can, and inside a word only when that word is too wide for the
    // tile.
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textOption.setTextDirection(opt.direction);
    painter->setFont(opt.font);
    painter->setPen(text);
    painter->drawText(QRectF(rect), opt.text, textOption);
    if ((opt.state & QStyle::State_HasFocus) && (opt.state & QStyle::State_Enabled)) {
        // The keyboard's place in the list, drawn as the buttons draw theirs.
        QPen ring(theme->highlightColor(), 2.0);
        ring.setStyle(Qt::DashLine);
        painter->setPen(ring);
        painter->setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the line, so an inset of 1.5 puts the ring between 0.5
        // and 2.5 pixels inside the fill, clear of its edge.
        painter->drawRect(QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5));
    }
    painter->restore();
}

QSize ListviewDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A lower limit only: a tile may come out taller than kTileSize but not shorter.
    size.setHeight(std::max(size.height(), FancyTabWidget::kTileSize));
    return size;
}

// ---------------------------------------------------------------------------------------
// FancyTabWidget

FancyTabWidget::FancyTabWidget(QWidget *parent)
    : QWidget(parent)
{
    s_fancyTabWidget = this;

    // Made without a parent, because the dock is placed elsewhere through modulationWidget().
    // Whether it has a parent at the end tells the destructor who must delete it.
    m_dock = new QDockWidget;
    m_list = new CustomListWidget;
    m_stack = new QStackedLayout;

    m_list->setViewMode(QListView::IconMode);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setDragDropMode(QAbstractItemView::NoDragDrop);
    m_list->setDragEnabled(false);
    m_list->setMovement(QListView::Static);
    m_list->setUniformItemSizes(true);
    m_list->setIconSize(QSize(40, 40));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setWordWrap(true);
    m_list->setMouseTracking(true); // hover colours

    m_dock->setWindowTitle(tr("Modulation"));
    // An empty widget in place of the title bar hides the dock's own one; with the features off as
    // well, the user cannot close, move or float the dock.
    m_dock->setTitleBarWidget(new QWidget(m_dock));
    m_dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_dock->setWidget(m_list);

    // The stack joins this widget's layout before it gets a page: a page added to a
    // stack without a parent widget is shown as a window of its own.
    auto *layout = bareLayout(new QHBoxLayout(this));
    layout->addLayout(m_stack, 1);
    // Shown while no page is: the stack cannot show nothing.
    m_noPage = new QWidget;
    // As the first widget added it becomes the stack's current one, so pages added later do not
    // change what is shown.
    m_stack->addWidget(m_noPage);

    connect(m_list.data(), &QListWidget::currentItemChanged, this, &FancyTabWidget::onCurrentItemChanged);
    connect(m_list.data(), &QListWidget::itemChanged, this, &FancyTabWidget::onListItemStateChanged);
    m_list->setItemDelegate(new ListviewDelegate(m_list));
    // The viewport can change size while this widget does not, for instance when a scroll bar
    // appears, and the width calculation depends on its height.
    m_list->viewport()->installEventFilter(this);
    updateModulationListLayout();
}

FancyTabWidget::~FancyTabWidget()
{
    // The list sits in the dock and may outlive this widget, or be gone already. Its signals must
    // stop now, before the members the slots use are destroyed.
    if (m_list)
        m_list->disconnect(this);
    BusinessManager::detachBusinessEntryHost(this);
    // Placed by the main window it goes with the window's widgets; alone it is ours.
    if (m_dock && !m_dock->parent())
        delete m_dock.data();
    if (s_fancyTabWidget == this)
        s_fancyTabWidget = nullptr;
}

FancyTabWidget *FancyTabWidget::instance()
{
    return s_fancyTabWidget;
}

QDockWidget *FancyTabWidget::modulationWidget() const
{
    return m_dock;
}

QListWidget *FancyTabWidget::listWidget() const
{
    return m_list;
}

TabWidget *FancyTabWidget::createPage(IBusiness *business)
{
    // The page has no parent yet; adding it to the stack gives it one.
    auto *page = new TabWidget(business);
    m_stack->addWidget(page);
    m_businessToPage.insert(business, page);
    // The slot runs inside the page's emit, so the previous page is already off when setSelected()
    // returns to its caller.
    connect(page, &TabWidget::selectedStateChanged, this, &FancyTabWidget::onBusinessSelectedStateChanged,
            Qt::DirectConnection);
    // A destroyed business takes its page along, so a later business at the same
    // address never finds a stale page.
    connect(business, &QObject::destroyed, this, [this, business] { forgetBusiness(business); });
    return page;
}

// Runs from destroyed(), when only the QObject part of the business is left. The pointer serves as
// a key here and must not be dereferenced.
void FancyTabWidget::forgetBusiness(IBusiness *business)
{
    TabWidget *page = m_businessToPage.take(business);
    // Searched by value, because the uuid can no longer be asked of the business.
    for (auto it = m_businessById.begin(); it != m_businessById.end();) {
        if (it.value() == business)
            it = m_businessById.erase(it);
        else
            ++it;
    }
    const bool wasEntry = m_entries.removeAll(business) > 0;
    m_hidden.remove(business);
    const bool wasSelected = m_selectedBusiness == business;
    // Cleared before the rebuild, which would otherwise treat the business as a selection that
    // left the list and announce the loss as well.
    if (wasSelected) {
        m_selectedBusiness = nullptr;
        m_selectedPage = nullptr;
    }
    if (page) {
        m_pageToItem.remove(page);
        // Moves to the empty page first: a stack that loses its current widget picks another one
        // itself, and that would be a page nobody chose. The rebuild below then makes the first
        // visible entry current.
        if (m_stack->currentWidget() == page)
            showNoPage();
        m_stack->removeWidget(page);
        // Deferred, since the business can be destroyed from within a call that is still running
        // through the page.
        page->deleteLater();
    }
    if (wasEntry)
        rebuildListWidget();
    if (wasSelected)
        emit currentSelectedBusinessChanged(nullptr);
}

void FancyTabWidget::addBusiness(IBusiness *business)
{
    // The uuid identifies a business: a second one with the same uuid is ignored.
    if (!business || m_businessById.contains(business->uuid()))
        return;
    m_businessById.insert(business->uuid(), business);
    m_entries.append(business);
    // A page can be there already, left over from a time before reloadBusinesses() dropped the
    // business; it is used again with its state.
    if (!m_businessToPage.contains(business))
        createPage(business);
    rebuildListWidget();
}

// Replaces the set of entries and their order with the given list. The new containers are filled
// aside and put in place together, so the list is rebuilt once, from a complete state.
void FancyTabWidget::reloadBusinesses(const QList<IBusiness *> &businesses)
{
    QHash<Utils::Uuid, IBusiness *> byId;
    QList<IBusiness *> entries;
    QSet<IBusiness *> hidden;
    for (IBusiness *business : businesses) {
        if (!business)
            continue;
        entries.append(business);
        byId.insert(business->uuid(), business);
        // Only businesses in the new list keep their hidden mark. One that drops out and returns
        // with a later reload is visible again.
        if (m_hidden.contains(business))
            hidden.insert(business);
        if (!m_businessToPage.contains(business))
            createPage(business);
    }
    // Pages of businesses no longer listed stay: they come back as they were.
    m_businessById = byId;
    m_entries = entries;
    m_hidden = hidden;
    rebuildListWidget();
}

IBusiness *FancyTabWidget::currentBusiness() const
{
    auto *page = qobject_cast<TabWidget *>(m_stack->currentWidget());
    // The empty page and wrapped standalone pages fail the cast. The map check also refuses a
    // TabWidget that is not the registered page of its business.
    return page && m_businessToPage.value(page->business()) == page ? page->business() : nullptr;
}

void FancyTabWidget::setBusinessSelected(IBusiness *business, bool selected)
{
    // A hidden business cannot be switched on, but it can still be switched off.
    if (!business || (selected && !isBusinessVisibleInList(business)))
        return;
    if (TabWidget *page = m_businessToPage.value(business))
        page->setSelected(selected);
}

void FancyTabWidget::setBusinessesVisible(const QList<IBusiness *> &businesses, bool visible)
{
    setBusinessesVisibleInList(businesses, visible);
}

// The order of the names comes before the order of the list. With entries A, B and C and A hidden,
// the names C, B give C, while an empty list of names gives B. Null means that no entry is
// visible.
IBusiness *FancyTabWidget::firstVisibleBusiness(const QStringList &names) const
{
    for (const QString &name : names) {
        for (IBusiness *business : m_entries) {
            if (business->name() == name && isBusinessVisibleInList(business))
                return business;
        }
    }
    for (IBusiness *business : m_entries) {
        if (isBusinessVisibleInList(business))
            return business;
    }
    return nullptr;
}

bool FancyTabWidget::isBusinessVisibleInList(IBusiness *business) const
{
    return business && m_entries.contains(business) && !m_hidden.contains(business);
}

void FancyTabWidget::setBusinessVisibleInList(IBusiness *business, bool visible)
{
    if (!business)
        return;
    // Worked out before the set is changed, so hiding a business that is already hidden causes no
    // rebuild. The business need not be an entry yet: the mark then applies once it is added.
    const bool changed = visible ? m_hidden.remove(business) : !m_hidden.contains(business);
    if (!visible)
        m_hidden.insert(business);
    if (changed)
        rebuildListWidget();
}

void FancyTabWidget::setBusinessesVisibleInList(const QList<IBusiness *> &businesses, bool visible)
{
    // Collects the changes of the whole batch, so that the list is rebuilt once at most and not
    // for each business.
    bool changed = false;
    for (IBusiness *business : businesses) {
        if (!business)
            continue;
        if (visible) {
            changed |= m_hidden.remove(business);
        } else if (!m_hidden.contains(business)) {
            m_hidden.insert(business);
            changed = true;
        }
    }
    if (changed)
        rebuildListWidget();
}

void FancyTabWidget::setBusinessUiEnabled(IBusiness *business, bool enabled)
{
    if (!business)
        return;
    // Entry and page are handled apart, because a hidden business has a page but no entry.
    if (QListWidgetItem *item = m_businessToItem.value(business)) {
        const bool itemEnabled = item->flags() & Qt::ItemIsEnabled;
        if (itemEnabled != enabled)
            item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled : item->flags() & ~Qt::ItemIsEnabled);
    }
    if (TabWidget *page = m_businessToPage.value(business)) {
        if (page->isEnabled() != enabled)
            page->setEnabled(enabled);
    }
}

void FancyTabWidget::setBusinessListEnabled(bool enabled)
{
    if (!m_list || m_list->isEnabled() == enabled)
        return;
    m_list->setEnabled(enabled);
    m_list->update();
    m_list->viewport()->update();
}

bool FancyTabWidget::showsStandalonePage() const
{
    // Compares with the containers and not with the pages, since a page with a title is in the
    // stack only inside its container.
    QWidget *shown = m_stack->currentWidget();
    return shown && std::find(m_standaloneContainers.cbegin(), m_standaloneContainers.cend(), shown)
                        != m_standaloneContainers.cend();
}

void FancyTabWidget::showNoPage()
{
    m_stack->setCurrentWidget(m_noPage);
}

void FancyTabWidget::appendBusinessItem(IBusiness *business)
{
    // The business name itself is the translation key, looked up in this class's context.
    auto *item = new QListWidgetItem(business->icon(), tr(business->name().toUtf8().constData()));
    // Set before the item joins the list, so this first value is not reported as a change.
    item->setData(kSelectedRole, false);
    item->setData(kUuidRole, business->uuid().toString());
    item->setSizeHint(QSize(kTileSize, kTileSize));
    m_list->addItem(item);
    m_itemToBusiness.insert(item, business);
    m_businessToItem.insert(business, item);
    if (TabWidget *page = m_businessToPage.value(business))
        m_pageToItem.insert(page, item);
}

// Recreates the items from m_entries and m_hidden, then restores the current page and the
// selection mark. The current page falls back to the first visible entry: with A, B and C shown
// and B current, hiding B makes A current.
void FancyTabWidget::rebuildListWidget()
{
    if (!m_list)
        return;
    // Read before anything is cleared: the answers depend on the stack and on members that are
    // replaced below.
    const bool standalone = showsStandalonePage();
    IBusiness *current = standalone ? nullptr : currentBusiness();
    IBusiness *selected = m_selectedBusiness;
    TabWidget *selectedPage = qobject_cast<TabWidget *>(m_selectedPage);

    // Clearing the list and setting its current item would otherwise run onCurrentItemChanged()
    // and flip the pages halfway through. The stack is set by hand here instead, and the result is
    // announced once at the end.
    const bool wasBlocked = m_list->blockSignals(true);
    m_list->clear();
    m_itemToBusiness.clear();
    m_businessToItem.clear();
    m_pageToItem.clear();

    for (IBusiness *business : qAsConst(m_entries)) {
        if (isBusinessVisibleInList(business))
            appendBusinessItem(business);
    }

    if (!current || !isBusinessVisibleInList(current))
        current = firstVisibleBusiness({});

    if (standalone) {
        m_list->setCurrentItem(nullptr);
    } else if (current) {
        if (TabWidget *page = m_businessToPage.value(current))
            m_stack->setCurrentWidget(page);
        m_list->setCurrentItem(m_businessToItem.value(current));
    } else {
        showNoPage();
        m_list->setCurrentItem(nullptr);
    }

    // The item pointer refers to an item that clear() has deleted, so it must not be used again;
    // all three members are filled afresh from the new items.
    m_selectedPage = nullptr;
    m_selectedBusiness = nullptr;
    m_selectedItem = nullptr;
    TabWidget *page = selected ? m_businessToPage.value(selected) : nullptr;
    bool selectionDropped = false;
    if (selected && isBusinessVisibleInList(selected) && page) {
        m_selectedBusiness = selected;
        m_selectedPage = page;
        if (QListWidgetItem *item = m_businessToItem.value(selected)) {
            // Restores the mark only. The panel's control was not touched by the rebuild and needs
            // no switching.
            item->setData(kSelectedRole, true);
            m_selectedItem = item;
            m_pageToItem.insert(page, item);
        }
    } else if (selected) {
        // A business that leaves the list must not keep its output on: its control goes
        // off and the change is told, so the TX session drops it at once.
        if (selectedPage && selectedPage == page) {
            // Blocked so that onBusinessSelectedStateChanged() does not react to the control going
            // off; the loss is announced once, below.
            const bool pageBlocked = selectedPage->blockSignals(true);
            selectedPage->setSelected(false);
            selectedPage->blockSignals(pageBlocked);
        }
        selectionDropped = true;
    }

    // Sent on each rebuild, even when the current business is the same as before. The maps, the
    // stack and the selection are settled by now, so a receiver can query them.
    emit currentWidgetBusinessChanged(standalone ? nullptr : current);
    if (selectionDropped)
        emit currentSelectedBusinessChanged(nullptr);

    updateModulationListLayout();
    m_list->blockSignals(wasBlocked);
}

void FancyTabWidget::onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *)
{
    // No current entry means no business page, so the empty page takes its place.
    if (!current) {
        showNoPage();
        emit currentWidgetBusinessChanged(nullptr);
        return;
    }
    IBusiness *business = m_itemToBusiness.value(current);
    if (TabWidget *page = m_businessToPage.value(business)) {
        m_stack->setCurrentWidget(page);
        emit currentWidgetBusinessChanged(business);
    }
}

void FancyTabWidget::setCurrentWidgetByBusiness(IBusiness *business)
{
    // A hidden or missing business falls back to the first visible one; with no visible entry
    // nothing changes.
    if (!business || !isBusinessVisibleInList(business))
        business = firstVisibleBusiness({});
    if (!business)
        return;
    if (QListWidgetItem *item = m_businessToItem.value(business)) {
        m_list->setCurrentItem(item);
    } else {
        const bool wasBlocked = m_list->blockSignals(true);
        m_list->setCurrentItem(nullptr);
        m_list->blockSignals(wasBlocked);
        m_selectedItem = nullptr;
    }
    // The list emits nothing when the entry was current already, so page and signal are handled
    // here too. When the entry did change, onCurrentItemChanged() has done the same, and a
    // receiver can hear the same business twice.
    if (TabWidget *page = m_businessToPage.value(business)) {
        m_stack->setCurrentWidget(page);
        emit currentWidgetBusinessChanged(business);
    }
}

void FancyTabWidget::setCurrentWidgetByItem(QListWidgetItem *item)
{
    if (!item)
        return;
    m_list->setCurrentItem(item);
    IBusiness *business = m_itemToBusiness.value(item);
    if (TabWidget *page = m_businessToPage.value(business)) {
        m_stack->setCurrentWidget(page);
        emit currentWidgetBusinessChanged(business);
    }
}

void FancyTabWidget::setCurrentWidgetToFirstVisibleBusiness()
{
    if (IBusiness *business = firstVisibleBusiness({}))
        setCurrentWidgetByBusiness(business);
}

void FancyTabWidget::addStandalonePage(QWidget *page, const QString &title)
{
    if (!page || m_standalonePages.contains(page))
        return;
    m_standalonePages.append(page);
    // Without a title the page is its own container; with one, the container holds the title line
    // and the page below it. The map lets callers go on naming the page they passed in.
    QWidget *container = page;
    if (!title.isEmpty()) {
        container = new QWidget;
        auto *layout = bareLayout(new QVBoxLayout(container));
        layout->addWidget(makeTitleLine(title), 0);
        layout->addWidget(page, 1);
    }
    m_standaloneContainers.insert(page, container);
    m_stack->addWidget(container);
}

void FancyTabWidget::setCurrentStandalonePage(QWidget *page)
{
    if (!page || !m_standaloneContainers.contains(page))
        return;
    // Clearing the current entry would otherwise run onCurrentItemChanged(), which shows the empty
    // page and sends the signal a first time. The selected business is left alone: its control
    // stays on while the standalone page is shown.
    const bool wasBlocked = m_list->blockSignals(true);
    m_list->setCurrentItem(nullptr);
    m_list->blockSignals(wasBlocked);
    m_stack->setCurrentWidget(m_standaloneContainers.value(page));
    emit currentWidgetBusinessChanged(nullptr);
}

bool FancyTabWidget::isCurrentStandalonePage(QWidget *page) const
{
    if (!page)
        return false;
    // A page that was never registered is compared as itself.
    return m_stack->currentWidget() == m_standaloneContainers.value(page, page);
}

QListWidgetItem *FancyTabWidget::getItemByName(const QString &name) const
{
    for (IBusiness *business : m_entries) {
        // The first business with this name decides: if it is hidden it has no item, and the
        // result is null.
        if (business->name() == name)
            return m_businessToItem.value(business);
    }
    return nullptr;
}

TabWidget *FancyTabWidget::getWidgetByBusiness(IBusiness *business) const
{
    return m_businessToPage.value(business);
}

TabWidget *FancyTabWidget::getWidgetByItem(QListWidgetItem *item) const
{
    return m_businessToPage.value(m_itemToBusiness.value(item));
}

QListWidgetItem *FancyTabWidget::itemForBusiness(IBusiness *business) const
{
    return m_businessToItem.value(business);
}

bool FancyTabWidget::isBusinessUiEnabled(IBusiness *business) const
{
    QListWidgetItem *item = m_businessToItem.value(business);
    return item && (item->flags() & Qt::ItemIsEnabled);
}

IBusiness *FancyTabWidget::resolveVisibleBusinessOrFallback(IBusiness *business, const QStringList &names) const
{
    return business && isBusinessVisibleInList(business) ? business : firstVisibleBusiness(names);
}

// Keeps one business selected at a time. Going from A to B, the entry of A is unmarked quietly,
// the control of A goes off with its signals blocked, B is marked, and a single
// currentSelectedBusinessChanged(B) follows.
void FancyTabWidget::onBusinessSelectedStateChanged(bool selected, bool userInitiated)
{
    auto *page = qobject_cast<TabWidget *>(sender());
    if (!page)
        return;
    IBusiness *business = page->business();
    if (selected) {
        if (m_selectedPage == page)
            return;
        auto *previous = qobject_cast<TabWidget *>(m_selectedPage);
        m_selectedPage = page;
        if (previous) {
            // Quiet because m_selectedItem still points to this entry: onListItemStateChanged()
            // would take the change for a lost selection and announce null in the middle of the
            // switch.
            setItemData(m_list, m_selectedItem, kSelectedRole, false, true);
            // The old page's control goes off without a second selection change.
            const bool wasBlocked = previous->blockSignals(true);
            previous->setSelected(false);
            previous->blockSignals(wasBlocked);
        }
        page->setSelected(true);
        QListWidgetItem *item = m_businessToItem.value(business);
        // The entry is marked before m_selectedItem points to it. In the other order, the
        // itemChanged sent here would make onListItemStateChanged() clear the new selection again.
        setItemData(m_list, item, kSelectedRole, true, false);
        m_selectedBusiness = business;
        m_selectedItem = item;
        if (userInitiated)
            emit businessEnabledByUser(business);
        emit currentSelectedBusinessChanged(business);
    } else {
        // A page that is not the selected one may go off without any effect on the selection.
        if (m_selectedPage != page)
            return;
        m_selectedPage = nullptr;
        m_selectedBusiness = nullptr;
        setItemData(m_list, m_selectedItem, kSelectedRole, false, false);
        m_selectedItem = nullptr;
        if (userInitiated)
            emit businessDisabledByUser(business);
        emit currentSelectedBusinessChanged(nullptr);
    }
}

void FancyTabWidget::onListItemStateChanged(QListWidgetItem *item)
{
    if (!item)
        return;
    // Entries carry no check state of their own: every reported change of the
    // selected entry reads as unchecked here.
    switch (item->checkState()) {
    case Qt::Checked: {
        QListWidgetItem *previous = m_selectedItem;
        m_selectedItem = item;
        if (TabWidget *page = getWidgetByItem(item))
            m_stack->setCurrentWidget(page);
        if (previous && previous != item)
            previous->setCheckState(Qt::Unchecked);
        emit currentSelectedBusinessChanged(m_itemToBusiness.value(item));
        break;
    }
    case Qt::Unchecked:
        if (item == m_selectedItem) {
            m_selectedItem = nullptr;
            emit currentSelectedBusinessChanged(nullptr);
        }
        break;
    default:
        break;
    }
}

int FancyTabWidget::compactListWidth(int count, int gridHeight, int spacing, int viewportHeight)
{
    // Without a height, as before the first layout, the fit cannot be judged, so room for the
    // scroll bar is kept.
    if (viewportHeight <= 0)
        return kNarrowListWithScrollBarWidth;
    if (count <= 0)
        return kNarrowListWidth;
    // One column with a gap between neighbours. Five tiles of 100 with a spacing of 4 need 5 * 100
    // + 4 * 4 = 516: a viewport of 516 gets the narrow width, one of 515 the width with a scroll
    // bar. The larger of the two heights is taken because a list without a grid size reports a
    // negative one.
    const int needed = count * std::max(gridHeight, kTileSize) + spacing * std::max(count - 1, 0);
    return needed <= viewportHeight ? kNarrowListWidth : kNarrowListWithScrollBarWidth;
}

// Works from the sum of both widths, which stays the same when list and pages only trade space, so
// changing the list's width does not by itself change the figure compared.
int FancyTabWidget::listTargetWidth(int currentListWidth, int widgetWidth, int compactWidth)
{
    // The width the pages would have beside a wide list.
    const int pagesBesideWideList = widgetWidth + currentListWidth - kWideListWidth;
    // Two thresholds keep the list from flipping back and forth near the limit. A narrow list
    // turns wide at 749, a wide one stays so down to 725; at 730 each keeps the form it has.
    const int threshold = currentListWidth >= kWideListWidth ? 725 : 749;
    return pagesBesideWideList >= threshold ? kWideListWidth : compactWidth;
}

bool FancyTabWidget::wideListShowsAll(int count, int gridHeight, int spacing, int viewportHeight)
{
    // With nothing to measure or nothing to show, the height raises no objection and the width
    // alone decides.
    if (viewportHeight <= 0 || count <= 0)
        return true;
    // Two tiles to a row, rounded up: five entries take 3 rows, which at 100 each and a spacing of
    // 4 need 3 * 100 + 2 * 4 = 308.
    const int rows = (count + 1) / 2;
    return rows * std::max(gridHeight, kTileSize) + spacing * (rows - 1) <= viewportHeight;
}

int FancyTabWidget::modulationListTargetWidth() const
{
    int compact = kNarrowListWithScrollBarWidth;
    bool wideShowsAll = true;
    if (m_list && m_list->viewport()) {
        const int count = m_list->count();
        const int gridHeight = m_list->gridSize().height();
        const int viewportHeight = m_list->viewport()->height();
        compact = compactListWidth(count, gridHeight, m_list->spacing(), viewportHeight);
        wideShowsAll = wideListShowsAll(count, gridHeight, m_list->spacing(), viewportHeight);
    }
    // The wide list has no scroll bar, so it is considered only when its rows all fit; otherwise
    // the single column is used however wide the window is.
    return wideShowsAll ? listTargetWidth(m_listWidth, width(), compact) : compact;
}

void FancyTabWidget::updateModulationListLayout()
{
    if (!m_list || !m_dock)
        return;
    const int target = modulationListTargetWidth();
    if (target != m_listWidth) {
        // Stored before the widths are set, since resizing the viewport can lead back here through
        // eventFilter(). The nested call then compares with the new width and not with the old
        // one.
        m_listWidth = target;
        m_dock->setFixedWidth(target);
        m_list->setFixedWidth(target);
    }
    // Below the wide width the tiles form one column that can scroll; at the wide width they run
    // left to right and wrap into rows.
    if (m_listWidth < kWideListWidth) {
        m_list->setResizeMode(QListView::Fixed);
        m_list->setFlow(QListView::TopToBottom);
        m_list->setWrapping(false);
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    } else {
        m_list->setResizeMode(QListView::Adjust);
        m_list->setFlow(QListView::LeftToRight);
        m_list->setWrapping(true);
        m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    m_list->setGridSize(QSize(kTileSize, kTileSize));
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setSizeHint(QSize(kTileSize, kTileSize));
    m_list->doItemsLayout();
    m_list->updateGeometry();
    m_list->viewport()->update();
}

void FancyTabWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateModulationListLayout();
}

bool FancyTabWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches the resize: the event is passed on and still reaches the viewport.
    if (event->type() == QEvent::Resize && m_list && watched == m_list->viewport())
        updateModulationListLayout();
    return QWidget::eventFilter(watched, event);
}

} // namespace Internal
} // namespace Core
