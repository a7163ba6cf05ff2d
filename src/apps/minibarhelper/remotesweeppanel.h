#pragma once

#include <minibarprotocol/minibarrequests.h>

#include <QWidget>

class EnumTextButton;
class LabelButton;
class QAbstractButton;
class QLabel;
class QStackedWidget;
class QWidget;
class SwitchButton;

// The sweep popup's content: shows Core's step sweep from the snapshot's "sweep"
// section and turns every edit into a change request carrying the snapshot's
// revision. Edits stay on screen while a request is in flight, are re-based on a
// fresh snapshot after a conflict and dropped when Core refuses them.
class RemoteSweepPanel : public QWidget
{
    Q_OBJECT
public:
    enum NumericField {
        Invalid = 0,
        FrequencyStart = 1,
        FrequencyStop = 2,
        FrequencyStep = 3,
        LevelStart = 4,
        LevelStop = 5,
        LevelStep = 6,
        Dwell = 7,
    };
    Q_ENUM(NumericField)

    explicit RemoteSweepPanel(bool lightTheme, QWidget *parent = nullptr);

    void applySweepSnapshot(const MinibarHelperProtocol::SweepSnapshot &snapshot);
    void clearSweepSnapshot();
    void setBusy(bool busy);
    // The outcome of the request this panel asked for; `snapshot` is the sweep
    // section that came with the answer, if any.
    void onRequestResolved(bool accepted, const MinibarHelperProtocol::SweepSnapshot *snapshot,
                           const QString &errorCode);
    void commitNumericValue(NumericField field, double value);
    void setNumericEditActive(NumericField field, bool active);

    bool hasSnapshot() const { return m_hasSnapshot; }
    bool isBusy() const { return m_busy; }
    bool isRequestInFlight() const { return m_requestInFlight; }
    bool isResyncPending() const { return m_resyncPending; }
    MinibarHelperProtocol::SweepSettings effectiveSettings() const;

    // What the keypad needs to edit a field.
    QString fieldTitle(NumericField field) const;
    // The read-out of a field: its value as the main window shows it.
    QString fieldText(NumericField field) const;
    QString fieldUnitAdapterType(NumericField field) const;
    double fieldValue(NumericField field) const;
    double fieldStep(NumericField field) const;
    QString fieldUnit(NumericField field) const;
    QString fieldStepStrategy(NumericField field) const;
    int fieldDecimals(NumericField field) const;
    // The range an entry must keep, as the main window publishes it; the value's
    // own floor where it publishes none. NaN for a side without a limit.
    std::pair<double, double> fieldLimits(NumericField field) const;

    // The value button of a field on the page of the effective plan (dwell has one per page).
    LabelButton *valueButton(NumericField field) const;

signals:
    void changeRequested(MinibarHelperProtocol::SweepChangeRequest request);
    void numericEditRequested(RemoteSweepPanel::NumericField field, QAbstractButton *anchor);
    void displayStateChanged();

private:
    enum DirtyBit : unsigned {
        EnabledBit = 0x1,
        PlanBit = 0x2,
        FrequencyStartBit = 0x4,
        FrequencyStopBit = 0x8,
        FrequencyStepBit = 0x10,
        LevelStartBit = 0x20,
        LevelStopBit = 0x40,
        LevelStepBit = 0x80,
        DwellBit = 0x100,
    };

    LabelButton *makeValueButton(const QString &objectName, const QString &title, NumericField field);
    QString styleSheetText() const;
    bool interactive() const;

    void onEnabledToggled(bool enabled);
    void onSweepTypeEdited(int entry);
    void onValueButtonClicked(NumericField field, QAbstractButton *button);

    void stageEdit(const MinibarHelperProtocol::SweepSettings &settings, unsigned bits);
    void sendEditsIfDirty();
    void dropEdits();
    void refresh(bool force);
    void showPlan(int plan, bool force);
    void updateEnabledStates();
    void emitDisplayStateIfChanged();

    bool m_lightTheme;
    bool m_hasSnapshot = false;
    bool m_busy = false;
    MinibarHelperProtocol::SweepSnapshot m_snapshot;
    int m_shownModeIndex = -1;
    bool m_fscanEntryEnabled = true;
    bool m_lscanEntryEnabled = true;
    bool m_requestInFlight = false;
    bool m_resyncPending = false;
    unsigned m_sweepDirtyFields = 0;
    unsigned m_sweepInFlightEdits = 0;
    MinibarHelperProtocol::SweepSettings m_editedSettings;
    bool m_lastShownValid = false;
    MinibarHelperProtocol::SweepSettings m_lastShownSettings;

    SwitchButton *m_enabled = nullptr;
    EnumTextButton *m_mode = nullptr;
    QWidget *m_container = nullptr;
    QStackedWidget *m_stack = nullptr;
    LabelButton *m_startFreq = nullptr;
    LabelButton *m_stopFreq = nullptr;
    LabelButton *m_stepFreq = nullptr;
    LabelButton *m_dwellFreq = nullptr;
    LabelButton *m_startLevel = nullptr;
    LabelButton *m_stopLevel = nullptr;
    LabelButton *m_stepLevel = nullptr;
    LabelButton *m_dwellLevel = nullptr;
    QLabel *m_unsupportedLabel = nullptr;
    QLabel *m_listModeLabel = nullptr;
};
