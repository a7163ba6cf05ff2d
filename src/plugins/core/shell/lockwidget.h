#pragma once

#include "../core_global.h"

#include <QPointer>
#include <QWidget>

QT_BEGIN_NAMESPACE
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QSequentialAnimationGroup;
QT_END_NAMESPACE

namespace Controls {
class WidgetMouseMoveTool;
}

// The lock icon floating over the right edge of the followed widget while the
// screen lock is on. While locked it is the touch filter's lock widget, which keeps
// input from every other widget; a tap on the icon unlocks, another tap locks again.
class CORE_EXPORT LockWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool Twinkle READ getTwinkle WRITE setTwinkle)

public:
    LockWidget(QWidget *parent, QWidget *followed);
    ~LockWidget() override;

    // Shows and locks, or hides and unlocks.
    void setLocked(bool on);
    bool isLocked() const { return m_locked; }
    QLabel *iconLabel() const { return m_label; }
    bool isBlinking() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // Applies the lock state (touch filter, icon, dragging, blink).
    void onClick();
    bool getTwinkle() const { return m_twinkle; }
    void setTwinkle(bool twinkle);

private:
    void reposition();
    void reloadIcons();

    QLabel *m_label = nullptr;
    QPointer<QWidget> m_followed;
    bool m_locked = false;
    Controls::WidgetMouseMoveTool *m_moveTool = nullptr;
    bool m_twinkle = false;
    QGraphicsOpacityEffect *m_opacity = nullptr;
    QPropertyAnimation *m_fadeOut = nullptr;
    QPropertyAnimation *m_fadeIn = nullptr;
    QSequentialAnimationGroup *m_blink = nullptr;
};
