#pragma once

#include "../corvane_global.h"

#include <QColor>
#include <QMargins>
#include <QWidget>

class QCustomPlot;
QT_BEGIN_NAMESPACE
class QLabel;
QT_END_NAMESPACE

namespace Analog {

// A spectrum-analyser frame around a plot: reference level, an optional centre text
// and the RBW above it, start and stop frequencies below. The owner fills the plot.
class CORVANE_EXPORT SpectrumPlotPane : public QWidget
{
public:
    explicit SpectrumPlotPane(QWidget *parent = nullptr);

    QCustomPlot *plot() const { return m_plot; }

    // The centre label shows only while its text is not empty.
    void setHeaderTexts(const QString &left, const QString &centre, const QString &right);
    void setHeaderRightText(const QString &text);
    void setFooterTexts(const QString &start, const QString &stop);
    // Restyles the five read-outs for the current theme.
    void refreshLabelStyles();

    QLabel *leftHeaderLabel() const { return m_left; }
    QLabel *centreHeaderLabel() const { return m_centre; }
    QLabel *rightHeaderLabel() const { return m_right; }
    QLabel *startLabel() const { return m_start; }
    QLabel *stopLabel() const { return m_stop; }

private:
    QLabel *m_left;
    QLabel *m_centre;
    QLabel *m_right;
    QCustomPlot *m_plot;
    QLabel *m_start;
    QLabel *m_stop;
};

// Read-out colour of the current theme.
CORVANE_EXPORT QColor spectrumLabelColor();
// The read-out font and colour at pointSize; nothing for a null label.
CORVANE_EXPORT void styleSpectrumLabel(QLabel *label, int pointSize);
// The shared plot look of the viewer's plots; nothing for a null plot.
CORVANE_EXPORT void applySpectrumPlotTheme(QCustomPlot *plot, bool bottomTickLabels, const QMargins &minimumMargins);

} // namespace Analog
