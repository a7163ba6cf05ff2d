#pragma once

#include "multitonespectrumview.h"

#include <QPoint>

class QCustomPlot;
class QFrame;
class QLabel;

namespace VYRN {

// The spectrum of the synthesised multitone period on a dBFS level axis, with a
// "Waveform Details" box (rate, length, powers) that the user may drag over the plot.
// Follows the theme; the plot takes no user interaction.
class VYRN_EXPORT MultitoneSpectrumDialog : public MultitoneSpectrumView
{
    Q_OBJECT

public:
    explicit MultitoneSpectrumDialog(QWidget *parent = nullptr);

    void setResultSummary(const MultitoneModule::MultitoneSummary &summary) override;
    // Ignored when the lists are empty or differ in length: the previous trace stays.
    void setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum) override;

    QCustomPlot *plot() const { return m_plot; }
    QFrame *detailsBox() const { return m_box; }

    // The texts the box shows for a summary; "-" in every row without a usable one.
    static QStringList detailTexts(const MultitoneModule::MultitoneSummary &summary);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum Detail { SampleRate, SampleCount, Length, AveragePower, PeakPower, Papr, DetailCount };

    void buildDetailsBox();
    void setUpPlot();
    void applyPlotLook();
    void applyTheme();
    void refreshDetails();
    void placeDetailsBox();
    QPoint bounded(const QPoint &position) const;

    QLabel *m_reference = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_rbw = nullptr;
    QLabel *m_start = nullptr;
    QLabel *m_stop = nullptr;
    QCustomPlot *m_plot = nullptr;
    QWidget *m_overlay = nullptr;
    QFrame *m_box = nullptr;
    QLabel *m_values[DetailCount] = {};

    MultitoneModule::MultitoneSummary m_summary;
    QPoint m_boxPosition;
    bool m_movedByUser = false;
    bool m_dragging = false;
    QPoint m_dragOffset;
};

} // namespace VYRN
