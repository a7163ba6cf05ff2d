#pragma once

#include "controls_global.h"

#include <QEvent>
#include <QFrame>

class QLabel;
class QVBoxLayout;

// A drop-down panel under an anchor widget (a Qt::Popup window: a click outside
// closes it). Before it shows, it receives an event of prepareToShowEventType(),
// so application-wide filters learn of it before it takes the input.
class CONTROLS_EXPORT PopupWidget : public QFrame
{
    Q_OBJECT
public:
    explicit PopupWidget(QWidget *parent = nullptr);

    static QEvent::Type prepareToShowEventType();

    void setTitle(const QString &title);
    QString title() const;
    // Takes ownership of the content, replacing an earlier one.
    void setContentWidget(QWidget *content);
    QWidget *contentWidget() const { return m_content; }

    // Shows below the anchor (above when the screen has no room below), at least
    // as wide as the anchor.
    void popup(QWidget *anchor);

signals:
    void aboutToHide();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void applyTheme();

    QVBoxLayout *m_layout;
    QLabel *m_title;
    QWidget *m_content = nullptr;
};
