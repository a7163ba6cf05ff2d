/*
 * Builds a window's caption row and filters the events of the menu bar placed in it. Mouse and
 * touch events on the bar pass through eventFilter(), which swallows those that would reopen a
 * menu the same tap has just closed. That decision rests on m_lastHiddenMenu, m_suppressedMenu and
 * m_touchSuppression, which zero-delay timers clear once the event loop has turned, with
 * m_generation telling an outdated timer from a current one. Screen changes are gathered into one
 * deferred relayout of the bar and its menus, and theme or window state changes reload the icons.
 */
#include "titlebar.h"

#include <controls/deferredicon.h>
#include <controls/thememanager.h>

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QChildEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTouchEvent>

namespace Core {
namespace Internal {

namespace {

// QMenuBar creates this button itself and offers no accessor for it, so it is found by its object
// name.
const char kOverflowButtonName[] = "qt_menubar_ext_button";
const QSize kAppIconSize(28, 28);

// Minimum and maximum are equal, which fixes the button at 36 by 36 px. Without a focus policy, a
// click leaves the keyboard focus where it was.
QPushButton *windowButton(const char *name, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    button->setMinimumSize(36, 36);
    button->setMaximumSize(36, 36);
    button->setStyleSheet(QString());
    button->setText(QString());
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(16, 16));
    return button;
}

// The dark theme uses the bare name and the light one a suffix: "window_close" gives
// window_close.svg when dark and window_close_light.svg when light.
QString windowButtonIcon(const char *name)
{
    const bool dark = Controls::ThemeManager::instance()->isDark();
    return QStringLiteral(":/Core/Custom/%1%2.svg").arg(QLatin1String(name), dark ? QString() : QStringLiteral("_light"));
}

} // namespace

TitleBar::TitleBar(QWidget *window)
    : QWidget(window)
    , m_window(window)
{
    // Must come first: the calls and connections below use the label and buttons it creates.
    buildForm();
    // A QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    loadIcons();
    adjustMainWindowStateChange();

    connect(m_btnClose, &QPushButton::clicked, this, [this] {
        if (m_window)
            m_window->close();
    });
    connect(m_btnMax, &QPushButton::clicked, this, [this] {
        if (!m_window)
            return;
        if (m_window->isMaximized())
            m_window->showNormal();
        else
            m_window->showMaximized();
    });
    connect(m_btnMin, &QPushButton::clicked, this, [this] {
        if (m_window)
            m_window->showMinimized();
    });

    // One change of screens can raise several of these signals; handleScreenChange() merges them
    // into a single relayout.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app) {
        connect(app, &QGuiApplication::screenAdded, this, &TitleBar::handleScreenChange);
        connect(app, &QGuiApplication::screenRemoved, this, &TitleBar::handleScreenChange);
        connect(app, &QGuiApplication::primaryScreenChanged, this, &TitleBar::handleScreenChange);
    }
}

void TitleBar::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TitleBar"));
    resize(1451, 100);
    setWindowTitle(QCoreApplication::translate("TitleBar", "Form"));

    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_mainLayout->setSpacing(5);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setText(QString());
    // Lets eventFilter() see the label's first paint, which is when the icon gets loaded.
    m_iconLabel->installEventFilter(this);
    m_mainLayout->addWidget(m_iconLabel);

    m_menubarLayout = new QHBoxLayout;
    m_menubarLayout->setObjectName(QStringLiteral("menubarLayout"));
    m_menubarLayout->setSpacing(10);
    m_menuToolSeparator = new QFrame(this);
    m_menuToolSeparator->setObjectName(QStringLiteral("menuToolSeparator"));
    m_menuToolSeparator->setFrameShape(QFrame::NoFrame);
    m_menuToolSeparator->setMinimumSize(2, 22);
    m_menuToolSeparator->setMaximumSize(2, 22);
    // The separator starts at index 0; setMenuBar() later inserts the bar there and so pushes the
    // separator behind it.
    m_menubarLayout->addWidget(m_menuToolSeparator, 0, Qt::AlignVCenter);
    m_outputModeLayout = new QHBoxLayout;
    m_outputModeLayout->setObjectName(QStringLiteral("outputModeLayout"));
    m_outputModeLayout->setSpacing(0);
    m_outputModeLayout->setContentsMargins(0, 0, 0, 0);
    m_menubarLayout->addLayout(m_outputModeLayout);
    m_mainLayout->addLayout(m_menubarLayout);

    m_buttonLayout = new QHBoxLayout;
    m_buttonLayout->setObjectName(QStringLiteral("horizontalLayout"));
    m_buttonLayout->setSpacing(1);
    m_buttonLayout->addItem(new QSpacerItem(369, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_btnMin = windowButton("btnMin", this);
    m_btnMax = windowButton("btnMax", this);
    m_btnClose = windowButton("btnClose", this);
    m_buttonLayout->addWidget(m_btnMin);
    m_buttonLayout->addWidget(m_btnMax);
    m_buttonLayout->addWidget(m_btnClose);
    m_mainLayout->addLayout(m_buttonLayout);
    // Index 2 is the button layout, after the icon label and the menu layout. It takes the spare
    // width, and its expanding spacer keeps the buttons at the right edge.
    m_mainLayout->setStretch(2, 1);
}

void TitleBar::loadIcons()
{
    // The application icon is drawn when the label is first painted, after the window
    // has mapped; its room is kept meanwhile, so the first layout is the final one.
    m_iconLabel->setMinimumSize(kAppIconSize);
    // Set again on a theme change too, so the next paint asks the theme manager for the icon path
    // anew.
    m_appIconPending = true;
    m_iconLabel->update();
    // Presses on the icon reach the title bar, which counts as caption.
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_btnMin->setIcon(Controls::deferredIcon(windowButtonIcon("window_minimize")));
    m_btnClose->setIcon(Controls::deferredIcon(windowButtonIcon("window_close")));
    const bool maximized = m_window && (m_window->isMaximized() || m_window->isFullScreen());
    m_btnMax->setIcon(Controls::deferredIcon(windowButtonIcon(maximized ? "window_restore" : "window_maximize")));
}

// Called from the filter before the label handles its paint event, so that same paint already
// draws the pixmap. The flag is cleared first because setPixmap() asks for another paint, which
// must not load the icon again.
void TitleBar::showAppIcon()
{
    m_appIconPending = false;
    const QString appIcon = Controls::ThemeManager::instance()->getIconPath(Controls::ThemeManager::AppIcon);
    m_iconLabel->setPixmap(QIcon(appIcon).pixmap(kAppIconSize));
}

void TitleBar::adjustMainWindowStateChange()
{
    const bool maximized = m_window && (m_window->isMaximized() || m_window->isFullScreen());
    m_btnMax->setProperty("windowMaximized", maximized);
    m_btnMax->setIcon(Controls::deferredIcon(windowButtonIcon(maximized ? "window_restore" : "window_maximize")));
    // A style sheet rule that depends on a dynamic property is evaluated again only when the
    // widget is repolished, so setting windowMaximized alone would not change the look.
    m_btnMax->style()->unpolish(m_btnMax);
    m_btnMax->style()->polish(m_btnMax);
    m_btnMax->update();
}

void TitleBar::onThemeChanged()
{
    loadIcons();
    m_iconLabel->update();
    refreshOverflowButton();
}

// Null empties the slot. A replaced widget is detached but not deleted, and with no parent left to
// delete it, its disposal falls to other code. The QPointer turns null if the widget is destroyed
// elsewhere, so no stale pointer is detached here.
void TitleBar::setOutputModeWidget(QWidget *widget)
{
    if (widget == m_outputModeWidget)
        return;
    if (QWidget *old = m_outputModeWidget) {
        m_outputModeLayout->removeWidget(old);
        old->setParent(nullptr);
    }
    m_outputModeWidget = widget;
    if (!widget)
        return;
    widget->setParent(this);
    widget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    m_outputModeLayout->addWidget(widget);
}

QMenuBar *TitleBar::menuBar() const
{
    return m_menuBar;
}

QWidget *TitleBar::outputModeWidget() const
{
    return m_outputModeWidget;
}

// Raising the generation also makes a timer still pending from onMenuAboutToHide() do nothing when
// it fires.
void TitleBar::resetTouchState()
{
    m_touchSuppression = false;
    m_suppressedMenu = nullptr;
    m_lastHiddenMenu = nullptr;
    ++m_generation;
}

// The former bar loses its filter and its place in the layout but keeps its parent and is not
// deleted. The touch state is reset before the new bar is stored, since it refers to menus of the
// old one.
void TitleBar::setMenuBar(QMenuBar *bar)
{
    if (bar == m_menuBar)
        return;
    if (QMenuBar *old = m_menuBar) {
        old->removeEventFilter(this);
        m_menubarLayout->removeWidget(old);
    }
    resetTouchState();
    m_menuBar = bar;
    if (!bar)
        return;
    bar->setObjectName(QStringLiteral("titleMenuBar"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this the bar would get no touch events, and the touch branches of eventFilter()
    // would not run.
    bar->setAttribute(Qt::WA_AcceptTouchEvents);
    bar->installEventFilter(this);
    m_menubarLayout->insertWidget(0, bar);
    trackMenus();
    refreshOverflowButton();
    // Menus added right after this call are covered too.
    QTimer::singleShot(0, this, [this] {
        trackMenus();
        refreshOverflowButton();
    });
}

// Can be repeated freely: the unique connection keeps a menu that is already tracked from being
// connected twice. Such a connection needs a member function as its slot, not a lambda.
void TitleBar::trackMenus()
{
    if (!m_menuBar)
        return;
    const QList<QAction *> actions = m_menuBar->actions();
    for (QAction *action : actions) {
        if (QMenu *menu = action->menu())
            connect(menu, &QMenu::aboutToHide, this, &TitleBar::onMenuAboutToHide, Qt::UniqueConnection);
    }
}

void TitleBar::onMenuAboutToHide()
{
    auto *menu = qobject_cast<QMenu *>(sender());
    if (!menu)
        return;
    m_lastHiddenMenu = menu;
    // The timer clears the record only if nothing newer has happened. If one menu hides at
    // generation 5 and another at 6, the first timer finds 6 instead of 5 and leaves the second
    // menu's record alone.
    const quint64 generation = ++m_generation;
    // Known only until the event loop has turned once.
    QTimer::singleShot(0, this, [this, generation] {
        if (m_generation == generation)
            m_lastHiddenMenu = nullptr;
    });
}

QToolButton *TitleBar::overflowButton() const
{
    if (!m_menuBar)
        return nullptr;
    const QList<QToolButton *> buttons = m_menuBar->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        if (button->objectName() == QLatin1String(kOverflowButtonName))
            return button;
    }
    return nullptr;
}

// Does nothing while the bar has no such button, so it can be called after each event that may
// have created or changed it.
void TitleBar::refreshOverflowButton()
{
    QToolButton *button = overflowButton();
    if (!button)
        return;
    button->setAttribute(Qt::WA_Hover);
    button->setAutoRaise(false);
    const bool darkTheme = Controls::ThemeManager::instance()->currentTheme() == 0;
    button->setIcon(Controls::deferredIcon(QLatin1String(darkTheme ? kOverflowIconBright : kOverflowIconDark)));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->updateGeometry();
    m_menuBar->updateGeometry();
    m_menuBar->update();
}

// Walks up the parent chain and counts the owner itself, so an open submenu parented to a menu
// belongs to that menu and to the bar above it. A null popup gives false.
bool TitleBar::popupBelongsTo(QWidget *popup, QWidget *owner) const
{
    for (QWidget *w = popup; w; w = w->parentWidget()) {
        if (w == owner)
            return true;
    }
    return false;
}

void TitleBar::handleScreenChange()
{
    // An open menu of this bar is closed first, as it was placed for the previous screen
    // arrangement. Popups of other widgets are left open.
    QWidget *popup = QApplication::activePopupWidget();
    if (popup && m_menuBar && popupBelongsTo(popup, m_menuBar))
        popup->close();
    if (m_relayoutPending)
        return;
    m_relayoutPending = true;
    QTimer::singleShot(0, this, &TitleBar::relayout);
}

namespace {

// Goes depth first, so the submenus are sized before the menu that holds them.
void relayoutMenu(QMenu *menu)
{
    menu->ensurePolished();
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        if (QMenu *sub = action->menu())
            relayoutMenu(sub);
    }
    menu->updateGeometry();
    menu->adjustSize();
    menu->update();
}

} // namespace

void TitleBar::relayout()
{
    // Cleared before the early return; otherwise a missing bar would leave it set and block later
    // relayouts.
    m_relayoutPending = false;
    if (!m_menuBar)
        return;
    ++m_relayoutCount;
    m_menuBar->ensurePolished();
    const QList<QAction *> actions = m_menuBar->actions();
    for (QAction *action : actions) {
        if (QMenu *menu = action->menu())
            relayoutMenu(menu);
    }
    m_menuBar->updateGeometry();
    // Discards the cached size hints, so the next layout pass measures the bar afresh.
    m_menubarLayout->invalidate();
    layout()->invalidate();
    refreshOverflowButton();
    m_menuBar->update();
    updateGeometry();
    update();
}

// Qt can replay the press that closed a popup to the widget below it, which here would open the
// menu again. The attribute is set on both widgets because the active popup may be a submenu of
// the menu being hidden.
void TitleBar::closeMenuUnderPress(QMenu *menu, QWidget *popup)
{
    popup->setAttribute(Qt::WA_NoMouseReplay);
    menu->setAttribute(Qt::WA_NoMouseReplay);
    menu->hide();
}

// Returning true swallows the event before the bar sees it; cases that break fall through to the
// bar's normal handling.
bool TitleBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_iconLabel && event->type() == QEvent::Paint && m_appIconPending)
        showAppIcon();
    if (watched != m_menuBar || !m_menuBar)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        QAction *action = m_menuBar->actionAt(mouse->pos());
        QMenu *menu = action ? action->menu() : nullptr;
        // During a suppressed touch, a mouse press made from it on the same title would open the
        // menu again. Other titles still respond.
        if (m_touchSuppression && menu && m_suppressedMenu && menu == m_suppressedMenu)
            return true;
        QWidget *popup = QApplication::activePopupWidget();
        // A press on the title of the open menu closes it and does not reopen it.
        if (menu && popup && popupBelongsTo(popup, menu)) {
            closeMenuUnderPress(menu, popup);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_touchSuppression)
            break;
        QAction *action = m_menuBar->actionAt(mouse->pos());
        if (action && action->menu() == m_suppressedMenu.data())
            return true;
        break;
    }
    case QEvent::ChildAdded: {
        auto *child = static_cast<QChildEvent *>(event)->child();
        if (qobject_cast<QToolButton *>(child) && child->objectName() == QLatin1String(kOverflowButtonName))
            refreshOverflowButton();
        break;
    }
    // After these events the button may have appeared or moved, so its icon and style are applied
    // again.
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        refreshOverflowButton();
        break;
    case QEvent::ActionAdded: {
        QAction *action = static_cast<QActionEvent *>(event)->action();
        if (QMenu *menu = action ? action->menu() : nullptr)
            connect(menu, &QMenu::aboutToHide, this, &TitleBar::onMenuAboutToHide, Qt::UniqueConnection);
        break;
    }
    case QEvent::TouchBegin: {
        auto *touch = static_cast<QTouchEvent *>(event);
        if (touch->touchPoints().isEmpty())
            break;
        // The touch point is taken in screen coordinates and mapped to the bar, as actionAt()
        // expects.
        const QPoint pos = m_menuBar->mapFromGlobal(touch->touchPoints().first().screenPos().toPoint());
        QAction *action = m_menuBar->actionAt(pos);
        QMenu *menu = action ? action->menu() : nullptr;
        // Two cases lead to suppression: the menu was already hidden in this turn of the event
        // loop, or it is still open and is closed here. A tap on the title of a closed menu meets
        // neither and leaves through the break below, so it opens the menu normally.
        if (menu && m_lastHiddenMenu && menu == m_lastHiddenMenu) {
            // This touch closed the menu a moment ago: it must not open it again.
            m_lastHiddenMenu = nullptr;
            ++m_generation;
        } else {
            QWidget *popup = QApplication::activePopupWidget();
            if (!menu || !popup || !popupBelongsTo(popup, menu))
                break;
            closeMenuUnderPress(menu, popup);
        }
        m_touchSuppression = true;
        m_suppressedMenu = menu;
        // Accepting the begin event keeps the rest of this touch sequence coming to the bar, where
        // its end lifts the suppression.
        event->accept();
        return true;
    }
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        if (!m_touchSuppression)
            break;
        event->accept();
        if (event->type() != QEvent::TouchUpdate) {
            // Lifted one event loop turn late, so mouse events delivered directly after the touch
            // ends are still swallowed.
            QTimer::singleShot(0, this, [this] {
                m_touchSuppression = false;
                m_suppressedMenu = nullptr;
            });
        }
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Internal
} // namespace Core
