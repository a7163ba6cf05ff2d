#pragma once

#include "infobutton.h"

// A button tile with a caption and a value line below it (the child label
// "valueLabel"), and an optional badge in its top-right corner ("topBadgeLabel").
class CONTROLS_EXPORT LabelButton : public InfoButton
{
    Q_OBJECT
public:
    explicit LabelButton(QWidget *parent = nullptr);

    void setLabelText(const QString &text);
    // The whole text, also while the value line shows it shortened.
    QString labelText() const;
    // With a mode other than Qt::ElideNone a long value is shortened with an ellipsis
    // to the width the button has, and no longer widens the button.
    void setLabelElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode labelElideMode() const { return m_elideMode; }
    void setLabelAlignment(Qt::Alignment alignment);
    Qt::Alignment labelAlignment() const;
    QLabel *valueLabel() const { return m_valueLabel; }

    void setTopBadgeText(const QString &text);
    QString topBadgeText() const;
    void setTopBadgeVisible(bool visible);
    bool isTopBadgeVisible() const;
    QLabel *topBadgeLabel() const { return m_badge; }

protected:
    void applyTheme() override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeBadge();
    void showLabelText();

    QString m_labelText;
    Qt::TextElideMode m_elideMode = Qt::ElideNone;

    QLabel *m_valueLabel;
    QLabel *m_badge;
};
