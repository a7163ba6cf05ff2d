#pragma once

#include "controls_global.h"

#include <QPointer>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QTimer;

namespace Controls {

// A short notice over its parent window: a title and a text that fade in, stay
// for a while and fade out.
class CONTROLS_EXPORT NotificationPopup : public QWidget
{
    Q_OBJECT
public:
    explicit NotificationPopup(QWidget *parent);

    void setTitle(const QString &title);
    QString title() const;
    void setText(const QString &text);
    QString text() const;

    // How long the notice stays before it fades out (3000 ms).
    void setDisplayDuration(int milliseconds);
    int displayDuration() const;

    // Shows the notice with its top-left corner at a point of the parent; a
    // notice already showing starts over.
    void popup(const QPoint &topLeft);
    // True while fading in or out.
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void fade(bool in);
    void applyTheme();

    QLabel *m_title;
    QLabel *m_text;
    QGraphicsOpacityEffect *m_opacity;
    QPropertyAnimation *m_animation;
    QTimer *m_stay;
};

} // namespace Controls
