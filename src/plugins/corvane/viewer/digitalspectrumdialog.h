#pragma once

#include "digitalspectrumview.h"

#include <QVector>

class QCustomPlot;
QT_BEGIN_NAMESPACE
class QTabWidget;
class QToolButton;
QT_END_NAMESPACE

namespace Analog {

class SpectrumPlotPane;

// The "Waveform Viewer" of the digital modulation: the leading I and Q samples against
// time (each trace switched by its legend button), the averaged spectrum, and the
// panel's ideal constellation. Non-modal; closing only hides it. Follows the theme.
class CORVANE_EXPORT DigitalSpectrumDialog : public DigitalSpectrumView
{
    Q_OBJECT

public:
    explicit DigitalSpectrumDialog(QWidget *parent = nullptr);

    // Ignored unless both lists are non-empty and of one length.
    void setSpectrumData(const DigitalModule::DigitalSpectrumResult &result) override;
    // Interleaved I, Q words; at most pairLimit pairs when that is at least 1. No pair
    // or a rate of 0 or less empties the traces.
    void setIqData(const QVector<short> &words, int pairLimit, double sampleRate) override;
    // Moves the widget onto the constellation page (once) and shows it.
    void attachConstellationWidget(QWidget *widget) override;

    QTabWidget *tabWidget() const { return m_tabs; }
    QWidget *constellationHost() const { return m_constellationHost; }
    QToolButton *iToggle() const { return m_iToggle; }
    QToolButton *qToggle() const { return m_qToggle; }
    SpectrumPlotPane *spectrumPane() const { return m_pane; }
    QCustomPlot *iqPlot() const { return m_iqPlot; }
    QCustomPlot *spectrumPlot() const { return m_spectrumPlot; }
    const QVector<double> &times() const { return m_time; }
    const QVector<double> &iValues() const { return m_i; }
    const QVector<double> &qValues() const { return m_q; }

    // Trace colours of the current theme.
    static QColor iColor();
    static QColor qColor();
    static QColor spectrumColor();

private:
    QWidget *legendItem(const QString &text, const QString &toolTip, QToolButton **toggle);
    void setUpIqPlot();
    void setUpSpectrumPlot();
    void refreshIq();
    void refreshTheme();

    QTabWidget *m_tabs = nullptr;
    QWidget *m_constellationHost = nullptr;
    QToolButton *m_iToggle = nullptr;
    QToolButton *m_qToggle = nullptr;
    SpectrumPlotPane *m_pane = nullptr;
    QCustomPlot *m_iqPlot = nullptr;
    QCustomPlot *m_spectrumPlot = nullptr;
    QVector<double> m_time;
    QVector<double> m_i;
    QVector<double> m_q;
};

} // namespace Analog
