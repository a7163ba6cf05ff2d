#pragma once

#include "controls_global.h"

#include <QObject>
#include <QPoint>
#include <QPointer>

class QWidget;

namespace Controls {

// Drags a widget (a window, or a child within its parent) by presses on the
// widgets it filters (install it as their event filter). A press and release
// without a drag is a tap: clicked.
// While disabled it moves nothing but still reports taps.
class CONTROLS_EXPORT WidgetMouseMoveTool : public QObject
{
    Q_OBJECT
public:
    explicit WidgetMouseMoveTool(QWidget *target, QObject *parent = nullptr);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void clicked();

private:
    QPointer<QWidget> m_target;
    bool m_enabled = true;
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QPoint m_startPos;
};

// Makes a frameless dialog draggable by its title bar (a Controls::Dialog's) or,
// for other dialogs, by any press on the dialog's own background. It asks the
// window system to move the window, which is the only way on Wayland, and moves
// the window itself where the system declines.
class CONTROLS_EXPORT WaylandDialogMoveTool : public QObject
{
    Q_OBJECT
public:
    explicit WaylandDialogMoveTool(QWidget *dialog);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_dialog;
    bool m_manual = false;
    QPoint m_offset;
};

} // namespace Controls
