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
    QString labelText() const;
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

private:
    void placeBadge();

    QLabel *m_valueLabel;
    QLabel *m_badge;
};
