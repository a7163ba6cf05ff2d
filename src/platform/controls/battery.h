#pragma once

#include "controls_global.h"

#include <QColor>
#include <QWidget>

namespace Controls {

// A battery gauge: an outline in the border colour filled to the charge. With
// the low-power alert on, the fill turns to the warning colour at or below the
// warning level and to the error colour at or below the critical level.
class CONTROLS_EXPORT Battery : public QWidget
{
    Q_OBJECT
public:
    enum Level { Normal, Low, Critical };

    explicit Battery(QWidget *parent = nullptr);

    // Percent, kept within 0..100.
    void setValue(int percent);
    int value() const { return m_value; }

    void setLowPowerAlert(bool on, int warningPercent = 20, int criticalPercent = 10);
    bool lowPowerAlert() const { return m_alert; }
    Level level() const;

    void setBorderColor(const QColor &color);
    QColor borderColor() const { return m_border; }

    QSize sizeHint() const override { return {32, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_value = 0;
    bool m_alert = false;
    int m_warning = 20;
    int m_critical = 10;
    QColor m_border = Qt::white;
};

} // namespace Controls
