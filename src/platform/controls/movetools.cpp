/*
 * Turns left-button presses on filtered widgets into moves of a widget or window. The first tool
 * notes the pointer and the target's position at the press, then places the target at that start
 * plus the pointer's travel, or emits clicked if the travel stayed short. The second asks the
 * platform window for a system move and follows the pointer itself only when that fails. Both
 * consume the events they use and pass the rest on.
 */
#include "movetools.h"

#include "dialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace Controls {

// Without a parent the target owns the tool, so the tool is deleted along with it.
WidgetMouseMoveTool::WidgetMouseMoveTool(QWidget *target, QObject *parent)
    : QObject(parent ? parent : target)
    , m_target(target)
{
}

bool WidgetMouseMoveTool::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !m_target)
            break;
        m_pressed = true;
        m_dragging = false;
        // Global, since the filtered widget may travel with the target and its local coordinates
        // would shift under the pointer.
        m_pressGlobal = mouse->globalPos();
        m_startPos = m_target->pos();
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_pressed || !m_target)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint delta = mouse->globalPos() - m_pressGlobal;
        // Once the distance is reached the press stays a drag, even if the pointer returns. With a
        // start distance of 10, a delta of (6, -4) counts 10 and starts it. This is tracked while
        // disabled too, so a long pull never ends as a tap.
        if (!m_dragging && delta.manhattanLength() >= QApplication::startDragDistance())
            m_dragging = true;
        if (m_dragging && m_enabled)
            m_target->move(m_startPos + delta);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_pressed || mouse->button() != Qt::LeftButton)
            break;
        m_pressed = false;
        if (!m_dragging)
            emit clicked();
        m_dragging = false;
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

WaylandDialogMoveTool::WaylandDialogMoveTool(QWidget *dialog)
    : QObject(dialog)
    , m_dialog(dialog)
{
    if (!dialog)
        return;
    if (auto *controlsDialog = qobject_cast<Dialog *>(dialog))
        controlsDialog->titleBar()->installEventFilter(this);
    else
        dialog->installEventFilter(this);
}

bool WaylandDialogMoveTool::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_dialog)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton)
            break;
        QWindow *window = m_dialog->window()->windowHandle();
        // Manual moving takes over when there is no platform window yet or it refuses the system
        // move.
        m_manual = !(window && window->startSystemMove());
        // The pointer's place within the window: a press at (310, 220) on a window at (300, 200)
        // gives (10, 20), which each manual move subtracts again.
        m_offset = mouse->globalPos() - m_dialog->window()->pos();
        return true;
    }
    case QEvent::MouseMove:
        if (m_manual && (static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton)) {
            m_dialog->window()->move(static_cast<QMouseEvent *>(event)->globalPos() - m_offset);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_manual = false;
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Controls
