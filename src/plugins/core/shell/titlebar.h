#pragma once

#include "../core_global.h"

#include <QPointer>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolButton;
QT_END_NAMESPACE

namespace Core {
namespace Internal {

// The main window's own title bar: the application icon, the menu bar, the
// output-mode widget and the window buttons. Keeps the menu bar usable when the
// window is narrow or screens change, and makes tapping menu titles on a touch
// screen open and close menus reliably.
class CORE_EXPORT TitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit TitleBar(QWidget *window);

    void setMenuBar(QMenuBar *bar);
    QMenuBar *menuBar() const;
    void setOutputModeWidget(QWidget *widget);
    QWidget *outputModeWidget() const;

    // The menu bar's overflow button, shown when its entries do not fit; null when
    // the bar has none.
    QToolButton *overflowButton() const;
    // How many times the menus were laid out again after screen changes.
    int relayoutCount() const { return m_relayoutCount; }

    static constexpr char kOverflowIconBright[] = ":/Core/Custom/menubar_overflow_bright.svg";
    static constexpr char kOverflowIconDark[] = ":/Core/Custom/menubar_overflow_dark.svg";

public slots:
    void adjustMainWindowStateChange();
    void onThemeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void loadIcons();
    void showAppIcon();
    void trackMenus();
    void refreshOverflowButton();
    void resetTouchState();
    void onMenuAboutToHide();
    void handleScreenChange();
    void relayout();
    bool popupBelongsTo(QWidget *popup, QWidget *owner) const;
    void closeMenuUnderPress(QMenu *menu, QWidget *popup);

    // The form.
    QHBoxLayout *m_mainLayout = nullptr;
    QLabel *m_iconLabel = nullptr;
    QHBoxLayout *m_menubarLayout = nullptr;
    QFrame *m_menuToolSeparator = nullptr;
    QHBoxLayout *m_outputModeLayout = nullptr;
    QHBoxLayout *m_buttonLayout = nullptr;
    QPushButton *m_btnMin = nullptr;
    QPushButton *m_btnMax = nullptr;
    QPushButton *m_btnClose = nullptr;

    QPointer<QMenuBar> m_menuBar;
    QPointer<QWidget> m_outputModeWidget;
    QWidget *m_window;
    bool m_relayoutPending = false;
    bool m_appIconPending = false;
    bool m_touchSuppression = false;
    QPointer<QMenu> m_suppressedMenu;
    QPointer<QMenu> m_lastHiddenMenu;
    quint64 m_generation = 0;
    int m_relayoutCount = 0;
};

} // namespace Internal
} // namespace Core
