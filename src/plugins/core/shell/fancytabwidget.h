#pragma once

#include "../businesses/ibusinessentryhost.h"
#include "../core_global.h"

#include <utils/uuid.h>

#include <QHash>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QDockWidget;
class QLabel;
class QStackedLayout;
QT_END_NAMESPACE

namespace Core {

class IBusiness;
class Panel;

namespace Internal {

// One business page: the business's control panel under a title line. The page
// is selected while its panel's enable control is on.
class CORE_EXPORT TabWidget : public QWidget
{
    Q_OBJECT

public:
    explicit TabWidget(IBusiness *business, QWidget *parent = nullptr);

    IBusiness *business() const { return m_business; }
    bool isSelected() const { return m_selected; }
    bool selectionRequested() const { return m_selectionRequested; }
    // The business's panel, asked for and placed on the page at the first call.
    Panel *panel();
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;

public slots:
    // Asks the panel to switch on or off; a request from the program that the panel
    // refuses stays pending until the business offers a new waveform.
    void setSelected(bool selected);

signals:
    void selectedStateChanged(bool selected, bool userInitiated);

private:
    void applySelection(bool wanted, bool userInitiated);
    void retrySelection();

    IBusiness *m_business = nullptr;
    bool m_selected = false;
    bool m_selectionRequested = false;
    QLabel *m_titleLabel = nullptr;
    QWidget *m_titleWidget = nullptr;
    QWidget *m_contentWidget = nullptr;
    bool m_panelAsked = false;
    QPointer<Panel> m_panel;
};

// A list whose current entry changes only when the user picks one: never by dragging
// across it, and never by the list merely taking the keyboard focus.
class CORE_EXPORT CustomListWidget : public QListWidget
{
    Q_OBJECT

public:
    using QListWidget::QListWidget;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
};

// Paints the business tiles in the theme's list colours, text only.
class CORE_EXPORT ListviewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ListviewDelegate(QAbstractItemView *parent);

public slots:
    void onThemeChanged();
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The business list ("Modulation") and the stack of pages. The current business is
// the one whose page is shown; the selected business is the one whose output is on
// (at most one). The stack also holds standalone pages without a tile.
class CORE_EXPORT FancyTabWidget : public QWidget, public IBusinessEntryHost
{
    Q_OBJECT

public:
    explicit FancyTabWidget(QWidget *parent = nullptr);
    ~FancyTabWidget() override;

    // The most recently constructed widget.
    static FancyTabWidget *instance();

    virtual IBusiness *currentWidgetBusiness() const { return currentBusiness(); }

    // IBusinessEntryHost
    QObject *hostObject() override { return this; }
    void addBusiness(IBusiness *business) override;
    void reloadBusinesses(const QList<IBusiness *> &businesses) override;
    IBusiness *selectedBusiness() const override { return m_selectedBusiness; }
    IBusiness *currentBusiness() const override;
    void setBusinessSelected(IBusiness *business, bool selected) override;
    void setBusinessesVisible(const QList<IBusiness *> &businesses, bool visible) override;
    IBusiness *firstVisibleBusiness(const QStringList &names) const override;
    void setCurrentBusiness(IBusiness *business) override { setCurrentWidgetByBusiness(business); }

    // The dock that holds the list; the main window places it.
    QDockWidget *modulationWidget() const;
    QListWidget *listWidget() const;
    QList<IBusiness *> businesses() const { return m_entries; }

    bool isBusinessVisibleInList(IBusiness *business) const;
    void setBusinessVisibleInList(IBusiness *business, bool visible);
    void setBusinessesVisibleInList(const QList<IBusiness *> &businesses, bool visible);
    Q_INVOKABLE void setBusinessUiEnabled(Core::IBusiness *business, bool enabled);
    void setBusinessListEnabled(bool enabled);

    void setCurrentWidgetByBusiness(IBusiness *business);
    void setCurrentWidgetByItem(QListWidgetItem *item);
    void setCurrentWidgetToFirstVisibleBusiness();

    void addStandalonePage(QWidget *page, const QString &title);
    void setCurrentStandalonePage(QWidget *page);
    bool isCurrentStandalonePage(QWidget *page) const;

    QListWidgetItem *getItemByName(const QString &name) const;
    TabWidget *getWidgetByBusiness(IBusiness *business) const;
    TabWidget *getWidgetByItem(QListWidgetItem *item) const;
    QListWidgetItem *itemForBusiness(IBusiness *business) const;
    bool isBusinessUiEnabled(IBusiness *business) const;
    IBusiness *resolveVisibleBusinessOrFallback(IBusiness *business, const QStringList &names) const;

    // The list's width: 205 (two columns) when the pages keep room beside it and its
    // two columns show every tile (the wide list cannot scroll), else the compact width
    // (one column that scrolls), with a 24 px gap against flapping.
    int modulationListTargetWidth() const;
    int modulationListWidth() const { return m_listWidth; }
    void updateModulationListLayout();

    static constexpr int kWideListWidth = 205;
    static constexpr int kNarrowListWidth = 100;
    static constexpr int kNarrowListWithScrollBarWidth = 125;
    static constexpr int kTileSize = 100;
    // 100 when every tile fits the viewport's height, else 125 to leave room for the scroll bar.
    static int compactListWidth(int count, int gridHeight, int spacing, int viewportHeight);
    static int listTargetWidth(int currentListWidth, int widgetWidth, int compactWidth);
    // Whether two columns of tiles fit the viewport's height; true while it is not laid out.
    static bool wideListShowsAll(int count, int gridHeight, int spacing, int viewportHeight);

signals:
    void businessEnabledByUser(Core::IBusiness *business);
    void businessDisabledByUser(Core::IBusiness *business);
    void currentSelectedBusinessChanged(Core::IBusiness *business);
    void currentWidgetBusinessChanged(Core::IBusiness *business);

protected:
    void resizeEvent(QResizeEvent *event) override;
    // The list's viewport resizes: its height alone decides whether the wide list shows all.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onCurrentItemChanged(QListWidgetItem *current, QListWidgetItem *previous);
    void onBusinessSelectedStateChanged(bool selected, bool userInitiated);
    void onListItemStateChanged(QListWidgetItem *item);

private:
    TabWidget *createPage(IBusiness *business);
    void forgetBusiness(IBusiness *business);
    void rebuildListWidget();
    void appendBusinessItem(IBusiness *business);
    bool showsStandalonePage() const;
    void showNoPage();

    QPointer<QDockWidget> m_dock;
    QPointer<CustomListWidget> m_list;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_noPage = nullptr; // shown when no page is
    QHash<Utils::Uuid, IBusiness *> m_businessById;
    QList<IBusiness *> m_entries;
    QMap<QListWidgetItem *, IBusiness *> m_itemToBusiness;
    QMap<IBusiness *, QListWidgetItem *> m_businessToItem;
    QMap<IBusiness *, TabWidget *> m_businessToPage;
    QMap<TabWidget *, QListWidgetItem *> m_pageToItem;
    QObject *m_selectedPage = nullptr;
    IBusiness *m_selectedBusiness = nullptr;
    QListWidgetItem *m_selectedItem = nullptr;
    QSet<IBusiness *> m_hidden;
    QList<QWidget *> m_standalonePages;
    QMap<QWidget *, QWidget *> m_standaloneContainers;
    int m_listWidth = 0;
};

} // namespace Internal
} // namespace Core
