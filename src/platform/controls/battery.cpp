/*
 * Draws a battery gauge from a stored charge and two alert thresholds. The setters store their
 * input and ask for a repaint; paintEvent() then takes the outline from the widget's own colour
 * and the fill from level() and the theme. No theme colour is kept, so a theme change needs a
 * repaint alone.
 */
#include "battery.h"

#include "thememanager.h"

#include <QPainter>

namespace Controls {

Battery::Battery(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Battery"));
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
}

void Battery::setValue(int percent)
{
    // Clamping first means that 120 after 100 counts as no change.
    percent = qBound(0, percent, 100);
    if (percent == m_value)
        return;
    m_value = percent;
    update();
}

void Battery::setLowPowerAlert(bool on, int warningPercent, int criticalPercent)
{
    m_alert = on;
    m_warning = warningPercent;
    m_critical = criticalPercent;
    update();
}

Battery::Level Battery::level() const
{
    if (!m_alert)
        return Normal;
    // Critical is tested first because such a charge is normally below the warning level too: by
    // default 10 is Critical, 11 to 20 Low and 21 Normal.
    if (m_value <= m_critical)
        return Critical;
    return m_value <= m_warning ? Low : Normal;
}

void Battery::setBorderColor(const QColor &color)
{
    m_border = color;
    update();
}

void Battery::paintEvent(QPaintEvent *)
{
    const ThemeManager *theme = ThemeManager::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal tip = qMax(2.0, width() * 0.08);
    const QRectF body(1, 1, width() - tip - 2, height() - 2);
    painter.setPen(QPen(m_border, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_border);
    painter.drawRoundedRect(QRectF(body.right() + 0.5, body.center().y() - body.height() / 4, tip - 0.5,
                                   body.height() / 2), 1, 1);
    const QColor fill = level() == Critical ? theme->errorColor()
                        : level() == Low    ? theme->warningColor()
                                            : theme->onColor();
    const QRectF inner = body.adjusted(2.5, 2.5, -2.5, -2.5);
    painter.setBrush(fill);
    // At the hinted size of 32 by 16 the inner width is 22.44, so a charge of 50 fills 11.22 of
    // it.
    painter.drawRoundedRect(QRectF(inner.topLeft(), QSizeF(inner.width() * m_value / 100.0, inner.height())), 1, 1);
}

} // namespace Controls
