#pragma once

#include "../corvane_global.h"

#include <QPointF>
#include <QRectF>
#include <QVector>
#include <QWidget>

namespace Analog {

// The ideal symbol alphabet of the digital modulation type chosen on the panel: the
// reference points in the I/Q plane, or an FSK alphabet's levels on the I axis.
// Drawn from the type alone; colours follow the theme at the next paint.
class CORVANE_EXPORT StandardConstellationWidget : public QWidget
{
    Q_OBJECT

public:
    enum DisplayMode { None = 0, Points = 1, Levels = 2 };

    // Where the parts of a paint go for a widget size and title font. The marks are
    // the centres of the circles, in widget coordinates.
    struct Geometry
    {
        bool drawsFrame = false;
        bool drawsPlot = false;
        QRectF frame;
        QRectF titleArea;
        QRectF plotArea;
        QRectF square;
        double scale = 0;
        QVector<QPointF> marks;
        double markRadius = 0;
    };

    explicit StandardConstellationWidget(QWidget *parent = nullptr);

    int modulationType() const { return m_type; }
    // Rebuilds the ideal set and repaints; the same type again does nothing.
    void setModulationType(int type);

    bool hasIdealSet() const { return m_hasIdealSet; }
    DisplayMode displayMode() const { return m_mode; }
    const QVector<QPointF> &points() const { return m_points; }
    const QVector<double> &levels() const { return m_levels; }

    // The translated name of a modulation type, "Standard Constellation" for none.
    static QString displayName(int type);
    QString title() const;
    QFont titleFont() const;
    QColor pointColor() const;
    Geometry geometry(const QSize &size) const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildIdealSet();

    int m_type = 0;
    bool m_hasIdealSet = false;
    DisplayMode m_mode = None;
    QVector<QPointF> m_points;
    QVector<double> m_levels;
};

} // namespace Analog
