/*
 * Gives plots and their read-out labels one look taken from the current theme. applyPlotTheme()
 * sets up background, margins and legend, then runs both visible axes through a shared axis helper
 * and adjusts what differs between them. Nothing here listens for theme changes: colours are read
 * at the time of each call. setPlotSpanDivisions() is independent of the theme and replaces an
 * axis's range and ticker.
 */
#include "plottheme.h"

#include "qcustomplot.h"
#include "thememanager.h"

#include <QLabel>

namespace Controls {
namespace {

QPen themePen(const QColor &color, Qt::PenStyle style)
{
    return QPen(QBrush(color), 1.0, style, Qt::SquareCap, Qt::BevelJoin);
}

// Also clears the axis label, so a caller that wants one must set it after each applyPlotTheme().
// Sub-ticks and sub-grid are off, which leaves grid lines at the main ticks only.
void styleAxis(QCPAxis *axis, const QPen &axisPen, const QPen &gridPen, const QColor &text)
{
    axis->setBasePen(axisPen);
    axis->setTickPen(axisPen);
    axis->setSubTickPen(axisPen);
    axis->setTickLabelColor(text);
    axis->setLabelColor(text);
    axis->grid()->setVisible(true);
    axis->grid()->setPen(gridPen);
    axis->grid()->setZeroLinePen(gridPen);
    axis->grid()->setSubGridVisible(false);
    axis->setSubTicks(false);
    axis->setLabel(QString());
}

} // namespace

QString plotReadoutFontFamily()
{
    return QStringLiteral("HarmonyOS Sans SC");
}

QColor plotReadoutColor()
{
    return ThemeManager::instance()->isDark() ? QColor(QStringLiteral("#AEC4D0")) : QColor(QStringLiteral("#2C3A45"));
}

void stylePlotReadoutLabel(QLabel *label, int pointSize)
{
    if (!label)
        return;
    label->setFont(QFont(plotReadoutFontFamily(), pointSize));
    // The first arg() fills both strings at once and leaves %3 for the number: a pointSize of 10
    // ends as "font-size: 10pt".
    label->setStyleSheet(QStringLiteral("QLabel { background: transparent; color: %1; font-family: \"%2\"; "
                                        "font-size: %3pt; }")
                                 .arg(plotReadoutColor().name(), plotReadoutFontFamily())
                                 .arg(pointSize));
}

void applyPlotTheme(QCustomPlot *plot, bool bottomTickLabels, const QMargins &minimumMargins)
{
    if (!plot)
        return;
    const ThemeManager *theme = ThemeManager::instance();
    const QColor background = theme->backgroundColor();
    const QColor text = theme->textColor();

    plot->setBackground(QBrush(background));
    plot->plotLayout()->setMargins(QMargins());
    plot->plotLayout()->setRowSpacing(0);
    if (QCPAxisRect *rect = plot->axisRect()) {
        rect->setBackground(QBrush(background));
        // The top side is not automatic, so its margin stays as the caller set it. The minimum
        // margins count only for the three automatic sides.
        rect->setAutoMargins(QCP::msLeft | QCP::msRight | QCP::msBottom);
        rect->setMinimumMargins(minimumMargins);
    }
    plot->legend->setVisible(false);
    // An empty set switches off dragging, zooming and selecting; interactions a caller has enabled
    // are lost with each call.
    plot->setInteractions(QCP::Interactions());
    plot->setNoAntialiasingOnDrag(true);

    const QPen axisPen = themePen(text, Qt::SolidLine);
    const QPen gridPen = themePen(theme->borderColor(), Qt::DashLine);
    styleAxis(plot->xAxis, axisPen, gridPen, text);
    // Must follow styleAxis() only in meaning, not in order: the helper leaves the visibility of
    // tick labels alone.
    plot->xAxis->setTickLabels(bottomTickLabels);
    styleAxis(plot->yAxis, axisPen, gridPen, text);
    plot->yAxis->setTickLabelFont(QFont(plotReadoutFontFamily(), 10));
    plot->yAxis->setTickLabels(true);
    plot->xAxis2->setVisible(false);
    plot->yAxis2->setVisible(false);
}

// A null axis or fewer than one division leaves the axis as it was.
void setPlotSpanDivisions(QCPAxis *axis, double first, double last, int divisions)
{
    if (!axis || divisions < 1)
        return;
    axis->setRange(first, last);
    // A new ticker on each call, so ticks of an earlier span do not linger.
    QSharedPointer<QCPAxisTickerText> ticks(new QCPAxisTickerText);
    // For 0 to 100 in 10 parts the loop places 0, 10 .. 90. The end is added apart from the given
    // value, so rounding in the division cannot push it off the range's edge.
    for (int i = 0; i < divisions; ++i)
        ticks->addTick(first + (last - first) / divisions * i, QString());
    ticks->addTick(last, QString());
    axis->setTicker(ticks);
}

} // namespace Controls
