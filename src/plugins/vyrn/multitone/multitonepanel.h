#pragma once

#include "multitonespectrumview.h"
#include "multitonesynthesis.h"
#include "../modulation/generatedwaveformpanel.h"

#include <QPointer>

class QTableWidget;
class QTableWidgetItem;

namespace VYRN {

// The Multitone page: the enabled switch, the tone phase, seed, spacing and count
// buttons, the table of candidate tones with a check mark each, and Save IQ Data. A
// click on a check cell switches that tone, or every selected row when the press lands
// on one of several selected rows; the business hears the checked tones and re-plans.
// It keeps the last summary and spectrum for the spectrum dialog.
class VYRN_EXPORT MultitonePanel : public GeneratedWaveformPanel
{
    Q_OBJECT

public:
    explicit MultitonePanel(QWidget *parent = nullptr);

    // Rebuilds the table unless the list equals the one shown.
    void setCandidateTones(const QVector<MultitoneModule::CandidateToneView> &tones);
    void setDiscreteKeepToneMode(bool enabled);
    void setResultSummary(const MultitoneModule::MultitoneSummary &summary);
    // Ignored when the lists are empty or differ in length.
    void setSpectrum(const MultitoneModule::MultitoneSpectrum &spectrum);

    bool discreteKeepToneMode() const;
    QVector<MultitoneModule::CandidateToneView> candidateTones() const { return m_tones; }
    MultitoneModule::MultitoneSummary resultSummary() const { return m_summary; }
    MultitoneModule::MultitoneSpectrum spectrum() const { return m_spectrum; }
    QTableWidget *toneTable() const { return m_table; }
    // Null until first shown.
    MultitoneSpectrumView *spectrumDialog() const { return m_dialog.data(); }

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void discreteKeepToneModeChanged(bool enabled);
    void enabledToneIndicesChanged(const QStringList &enabledToneIndices);

public slots:
    // Save IQ Data is usable for any status but 0.
    void onDataStatusChanged(int status) override;

private slots:
    void onShowWaveFormClicked();
    void onToneTableCellClicked(int row, int column);
    void onToneTableItemChanged(QTableWidgetItem *item);

private:
    void rebuildTable();
    void updateCheckMarks();
    void applyTableTheme();
    void onPhaseModeChanged();
    QStringList checkedToneIndices() const;

    QTableWidget *m_table = nullptr;
    SwitchButton *m_discreteMode = nullptr;
    QPushButton *m_showWaveform = nullptr;
    QPointer<MultitoneSpectrumView> m_dialog;
    MultitoneModule::MultitoneSpectrum m_spectrum;
    MultitoneModule::MultitoneSummary m_summary;
    QVector<MultitoneModule::CandidateToneView> m_tones;
    QVector<int> m_rowOfTone; // table row of each record of m_tones
    QList<int> m_pendingGroup;
    bool m_updatingSwitch = false;
    bool m_updatingTable = false;
};

} // namespace VYRN
