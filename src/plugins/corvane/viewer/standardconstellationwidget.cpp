/*
 * Draws the ideal symbol set of one modulation type as dots in a square with two axis lines, under
 * a title. setModulationType() has rebuildIdealSet() fill either m_points or m_levels and set
 * m_mode to match; the repaint reads them back through geometry(). geometry() works out the whole
 * layout from the size, the title font and the stored set, so paintEvent() just draws what it
 * returns and no layout is kept between paints.
 */
#include "standardconstellationwidget.h"

#include "../profiles/digitalprofile.h"

#include <controls/thememanager.h>
#include <tallisk/idealconstellation.h>

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Analog {

namespace {

using namespace DigitalModule;

// The library's own table of the points it plays: what is drawn is what is played.
QVector<QPointF> idealPoints(int type)
{
    QVector<QPointF> points;
    for (const Tallisk::IdealPoint &p : Tallisk::idealConstellation(type))
        points.append(QPointF(p.i, p.q));
    return points;
}

// Dots shrink as the set grows so that neighbours stay apart. Each limit belongs to its own step:
// 64 marks get 2.7, 65 get 1.9.
double markRadiusFor(int count)
{
    if (count <= 4)
        return 4.5;
    if (count <= 16)
        return 3.8;
    if (count <= 64)
        return 2.7;
    if (count <= 256)
        return 1.9;
    return 1.25;
}

QPen outlinePen(const QColor &color)
{
    return QPen(QBrush(color), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

StandardConstellationWidget::StandardConstellationWidget(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("digitalStandardConstellation"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Colours are read from the theme while painting, so a repaint is enough here. With this as
    // the context object, the connection ends when the widget is destroyed.
    connect(Controls::ThemeManager::instance(), &Controls::ThemeManager::themeChanged, this,
            [this] { update(); });
}

void StandardConstellationWidget::setModulationType(int type)
{
    if (type == m_type)
        return;
    m_type = type;
    rebuildIdealSet();
    update();
}

// The FSK levels are asked for first: a type that has some is shown as Levels and m_points stays
// empty. Both lists and the mode are cleared beforehand, so nothing of the previous type remains.
void StandardConstellationWidget::rebuildIdealSet()
{
    m_points.clear();
    m_levels.clear();
    m_mode = None;
    const std::vector<double> levels = Tallisk::idealFskLevels(m_type);
    if (!levels.empty()) {
        for (double level : levels)
            m_levels.append(level);
        m_hasIdealSet = true;
        m_mode = Levels;
        return;
    }
    m_points = idealPoints(m_type);
    // Two ranges of enumerator values, so this depends on their order in the enum: a value between
    // ASK2 and ASK4 has no point set here.
    m_hasIdealSet = (m_type >= BPSK && m_type <= ASK2) || (m_type >= ASK4 && m_type <= APSK16);
    // A type in range whose table is empty keeps m_hasIdealSet true but stays at None, hence
    // geometry() tests both.
    if (m_hasIdealSet && !m_points.isEmpty())
        m_mode = Points;
}

QString StandardConstellationWidget::displayName(int type)
{
    switch (type) {
    case BPSK: return tr("BPSK");
    case DBPSK: return tr("DBPSK (Differential)");
    case QPSK: return tr("QPSK");
    case DQPSK: return tr("DQPSK (Differential)");
    case OQPSK: return tr("OQPSK (Offset)");
    case Pi4DQPSK: return tr("Pi/4 DQPSK (Differential)");
    case PSK8: return tr("8PSK");
    case D8PSK: return tr("D8PSK (Differential)");
    case PSK16: return tr("16PSK");
    case QAM16: return tr("16QAM");
    case QAM64: return tr("64QAM");
    case QAM256: return tr("256QAM");
    case QAM1024: return tr("1024QAM");
    case ASK2: return tr("2ASK");
    case FSK2: return tr("2FSK");
    case FSK4: return tr("4FSK");
    case FSK8: return tr("8FSK");
    case FSK16: return tr("16FSK");
    case ASK4: return tr("4ASK");
    case ASK8: return tr("8ASK");
    case APSK16: return tr("16APSK");
    default: return tr("Standard Constellation");
    }
}

QString StandardConstellationWidget::title() const
{
    return tr("ConstellationDiagram") + QStringLiteral(" - %1").arg(displayName(m_type));
}

QFont StandardConstellationWidget::titleFont() const
{
    QFont titled = font();
    // pointSizeF() is -1 for a font sized in pixels; the maximum then gives 9 points instead of an
    // invalid size.
    titled.setPointSizeF(std::max(titled.pointSizeF(), 9.0));
    titled.setWeight(75);
    return titled;
}

QColor StandardConstellationWidget::pointColor() const
{
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const QColor chosen = theme->isDark() ? theme->highlightColor() : theme->textColor();
    // Falls back to the text colour when a dark theme has no valid highlight colour.
    return chosen.isValid() ? chosen : theme->textColor();
}

// Fills the result in stages and returns early when space runs out: without drawsFrame nothing is
// painted, without drawsPlot just the frame and title are. For 180 x 180 the frame is 174 x 174;
// with a title 20 high the plot area is 154 x 128, so the square has a side of 128.
StandardConstellationWidget::Geometry StandardConstellationWidget::geometry(const QSize &size) const
{
    Geometry g;
    g.frame = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(3, 3, -3, -3);
    if (g.frame.width() <= 0 || g.frame.height() <= 0)
        return g;
    g.drawsFrame = true;
    g.titleArea = g.frame.adjusted(10, 8, -10, 0);
    const double titleHeight = QFontMetricsF(titleFont()).height();
    g.plotArea = g.frame.adjusted(10, titleHeight + 6 + 10, -10, -10);
    if (!(g.plotArea.width() > 24 && g.plotArea.height() > 24) || !m_hasIdealSet || m_mode == None)
        return g;
    g.drawsPlot = true;

    const double side = std::min(g.plotArea.width(), g.plotArea.height());
    g.square = QRectF(0, 0, side, side);
    // Centring splits the spare length of the longer side evenly.
    g.square.moveCenter(g.plotArea.center());

    // The outermost coordinate (at least 1) lies at 1/2.4 of the side from the centre.
    double extent = 1.0;
    // The largest single coordinate counts, not the distance from the centre, because the square
    // limits each axis separately: a point (3, -1) gives an extent of 3.
    if (m_mode == Points) {
        for (const QPointF &p : m_points)
            extent = std::max({extent, std::abs(p.x()), std::abs(p.y())});
    } else {
        for (const double v : m_levels)
            extent = std::max(extent, std::abs(v));
    }
    // With a side of 240 and an extent of 3 the scale is 33.3, which puts the outermost mark 100
    // from the centre, inside the half side of 120.
    g.scale = side / (extent * 1.2 * 2);

    const QPointF c = g.square.center();
    if (m_mode == Points) {
        // Widget y grows downwards, so the Q value is subtracted to put positive Q above the
        // centre.
        for (const QPointF &p : m_points)
            g.marks.append(QPointF(c.x() + g.scale * p.x(), c.y() - g.scale * p.y()));
    } else {
        for (const double v : m_levels)
            g.marks.append(QPointF(c.x() + g.scale * v, c.y()));
    }
    g.markRadius = markRadiusFor(g.marks.size());
    return g;
}

QSize StandardConstellationWidget::minimumSizeHint() const
{
    return QSize(180, 180);
}

void StandardConstellationWidget::paintEvent(QPaintEvent *)
{
    const Geometry g = geometry(size());
    if (!g.drawsFrame)
        return;
    const Controls::ThemeManager *theme = Controls::ThemeManager::instance();
    const QColor border = theme->borderColor();
    QColor grid = theme->textColor();
    grid.setAlpha(100);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outlinePen(border));
    painter.setBrush(theme->backgroundColor());
    painter.drawRoundedRect(g.frame, 8, 8);

    painter.setFont(titleFont());
    painter.setPen(theme->textColor());
    painter.drawText(g.titleArea, Qt::AlignLeft | Qt::AlignTop, title());
    if (!g.drawsPlot)
        return;

    painter.setPen(outlinePen(border));
    // Without this the square would be filled with the brush left from the frame.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(g.square, 6, 6);

    const QPointF c = g.square.center();
    painter.setPen(QPen(grid, 1.0));
    painter.drawLine(QPointF(g.square.left(), c.y()), QPointF(g.square.right(), c.y()));
    painter.drawLine(QPointF(c.x(), g.square.top()), QPointF(c.x(), g.square.bottom()));

    // An outline would make the dots larger than markRadius.
    painter.setPen(Qt::NoPen);
    painter.setBrush(pointColor());
    for (const QPointF &mark : g.marks)
        painter.drawEllipse(mark, g.markRadius, g.markRadius);
}

} // namespace Analog
