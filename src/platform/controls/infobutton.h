#pragma once

#include "abstractbutton.h"

class QBoxLayout;
class QLabel;

// A button tile with a caption (the child label "textLabel").
class CONTROLS_EXPORT InfoButton : public AbstractButton
{
    Q_OBJECT
public:
    explicit InfoButton(QWidget *parent = nullptr);

    // Sets the caption; text() returns it.
    void setText(const QString &text);
    void setTextAlignment(Qt::Alignment alignment);
    Qt::Alignment textAlignment() const;
    QLabel *textLabel() const { return m_textLabel; }

protected:
    void applyTheme() override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    QBoxLayout *boxLayout() const { return m_layout; }
    // Colours a label for the theme and the button's state; rules of an
    // application style sheet take precedence.
    void colorLabel(QLabel *label, bool secondary) const;

private:
    QBoxLayout *m_layout;
    QLabel *m_textLabel;
};
