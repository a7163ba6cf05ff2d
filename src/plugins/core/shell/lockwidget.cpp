/*
 * Shows a lock icon at the right edge of a followed widget and registers itself with the touch
 * event filter while locked. A tap or setLocked changes m_locked, and onClick then applies that
 * state to the filter, the icon, the move tool and the blinking. Resizes of the followed widget
 * lead to reposition, theme changes to reloadIcons.
 */
#include "lockwidget.h"

#include <controls/movetools.h>
#include <controls/thememanager.h>
#include <utils/toucheventfilter.h>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kSize = 70;

// Shared by every overlay; empty until the first theme change loads them.
QPixmap &unlockedIcon()
{
    // Created at first use, because a QPixmap needs the GUI application to exist; a global one
    // would be constructed too early.
    static QPixmap pixmap;
    return pixmap;
}

QPixmap &lockedIcon()
{
    static QPixmap pixmap;
    return pixmap;
}

} // namespace

LockWidget::LockWidget(QWidget *parent, QWidget *followed)
    : QWidget(parent)
    , m_followed(followed)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("LockWidget"));
    resize(kSize, kSize);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setMaximumSize(kSize, kSize);
    m_label->setScaledContents(true);
    layout->addWidget(m_label);
    setWindowTitle(tr("Form"));

    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("LockWidget { background-color: transparent; }"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AcceptTouchEvents);
    m_label->setStyleSheet(QStringLiteral("QLabel { background-color: transparent; }"));
    m_label->setAttribute(Qt::WA_AcceptTouchEvents);

    m_moveTool = new Controls::WidgetMouseMoveTool(this, this);
    // The label fills the overlay and receives the presses, so the tool has to watch it too.
    m_label->installEventFilter(m_moveTool);
    // The state is flipped first, as onClick just applies it. Unlike setLocked(false), unlocking
    // by tap does not hide the overlay.
    connect(m_moveTool, &Controls::WidgetMouseMoveTool::clicked, this, [this] {
        m_locked = !m_locked;
        onClick();
    });

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Lets eventFilter see when the followed widget is resized.
    if (m_followed)
        m_followed->installEventFilter(this);
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this, &LockWidget::reloadIcons);

    m_opacity = new QGraphicsOpacityEffect(m_label);
    m_label->setGraphicsEffect(m_opacity);
    m_fadeOut = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fadeOut->setDuration(100);
    m_fadeOut->setStartValue(1.0);
    m_fadeOut->setEndValue(0.5);
    m_fadeIn = new QPropertyAnimation(m_opacity, "opacity", this);
    m_fadeIn->setDuration(100);
    m_fadeIn->setStartValue(0.5);
    m_fadeIn->setEndValue(1.0);
    m_blink = new QSequentialAnimationGroup(this);
    m_blink->addAnimation(m_fadeOut);
    m_blink->addAnimation(m_fadeIn);
    // One round fades to half and back in 200 ms, so four rounds take 800 ms and end at full
    // opacity.
    m_blink->setLoopCount(4);

    hide();
    m_locked = false;
    // Must stay after the label, move tool and blink group are created, since onClick uses all
    // three.
    onClick();
}

LockWidget::~LockWidget()
{
    Utils::TouchEventFilter *filter = Utils::TouchEventFilter::instance();
    // Without this the filter would keep a pointer to a destroyed widget. Another overlay's
    // registration is left alone.
    if (filter->lockWidget() == this)
        filter->setLockWidget(nullptr);
}

// Shows and locks, or hides and unlocks. The position is refreshed on locking because eventFilter
// reacts to resizes, not to moves of the followed widget.
void LockWidget::setLocked(bool on)
{
    setVisible(on);
    m_locked = on;
    if (on) {
        reposition();
        raise();
    }
    onClick();
}

bool LockWidget::isBlinking() const
{
    return m_blink->state() == QAbstractAnimation::Running;
}

// Applies m_locked without changing it, so callers set the flag first.
void LockWidget::onClick()
{
    Utils::TouchEventFilter::instance()->setLockWidget(m_locked ? this : nullptr);
    m_label->setPixmap(m_locked ? lockedIcon() : unlockedIcon());
    // Locked, the icon stays where it is: a tap only unlocks.
    m_moveTool->setEnabled(!m_locked);
    // Unlocking ends a blink that is still running.
    if (!m_locked && isBlinking())
        m_blink->stop();
}

void LockWidget::setTwinkle(bool twinkle)
{
    m_twinkle = twinkle;
    if (!isBlinking())
        m_blink->start();
}

bool LockWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Runs once control is back in the event loop. With this as the context, the call is dropped
    // if the overlay is destroyed first. The event itself is not consumed.
    if (watched == m_followed && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, &LockWidget::reposition);
    return QWidget::eventFilter(watched, event);
}

void LockWidget::reposition()
{
    if (!m_followed)
        return;
    // The followed widget's rectangle in the coordinates this overlay moves in.
    QRect area = m_followed->geometry();
    // With a shared parent the geometry already fits. Otherwise the corner goes through global
    // coordinates; a followed widget without a parent is already in them, and an overlay without a
    // parent moves in them.
    if (QWidget *followedParent = m_followed->parentWidget(); followedParent != parentWidget()) {
        const QPoint global = followedParent ? followedParent->mapToGlobal(area.topLeft()) : area.topLeft();
        area.moveTopLeft(parentWidget() ? parentWidget()->mapFromGlobal(global) : global);
    }
    // Right-aligned and vertically centred. For an area of 800 x 600 at the origin, right() is 799
    // and the centre is at 299, so the 70-pixel overlay goes to (729, 264).
    move(area.right() - width(), area.center().y() - height() / 2);
}

// Reloads the shared pixmaps, then sets this label again, because a label keeps its own copy.
// Other overlays refresh through their own connection to themeChanged.
void LockWidget::reloadIcons()
{
    Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    unlockedIcon() = QPixmap(theme->getIconPath(Controls::ThemeManager::UnlockedIcon));
    lockedIcon() = QPixmap(theme->getIconPath(Controls::ThemeManager::LockedIcon));
    m_label->setPixmap(m_locked ? lockedIcon() : unlockedIcon());
}
