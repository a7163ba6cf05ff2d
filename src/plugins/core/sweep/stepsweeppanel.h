#pragma once

#include "../businesses/panel.h"
#include "../txpipeline/txapplytypes.h"
#include "stepsweepanalogprofile.h"

#include <business/iproperty.h>

#include <QMap>
#include <QPointer>
#include <QSharedPointer>

#include <array>

class EnumTextButton;
class LabelButton;
class SwitchButton;
class QStackedWidget;
class QLabel;
class QTableWidget;
class QTableWidgetItem;
class QPushButton;

namespace Core {
struct MScanDraftSnapshot;
struct MScanResult;
}

namespace Sweep {

// The step-sweep page. Its state lives in the "StepSweep_" global properties and, for
// list sweeps, in the list-sweep table service, whose draft the page's table edits; it
// turns them into the TX carrier plan and takes back what the device makes of it.
class CORE_EXPORT StepSweepPanel : public Core::Panel
{
    Q_OBJECT

public:
    explicit StepSweepPanel(QWidget *parent = nullptr);
    ~StepSweepPanel() override;

    // From "StepSweep_SweepType": LScan, MScan, else FScan (also when it is missing).
    Core::CarrierPlanKind carrierPlanKind() const;
    // Resets the context and fills it for the current sweep type.
    bool fillCarrierPlanContext(Core::TxCarrierPlanContext *carrier) const;
    // Read from the properties; never null.
    QSharedPointer<StepSweepAnalogProfile> getProfile() const;

    // False only when the open device's carrier is known and offers no list sweeps.
    bool supportsListMode() const;

    // The set-up as saved in runtime profiles. Restoring starts from the defaults: a
    // missing key, or one holding no usable value, gets its default.
    QVariantMap analogProfileMap() const;
    QVariantMap listModeProfileMap() const;
    static QVariantMap defaultAnalogProfileMap();
    static QVariantMap defaultListModeProfileMap();
    void restoreAnalogProfile(const QVariantMap &profile);
    void restoreListModeProfile(const QVariantMap &profile);
    void resetToDefault();

    // The Enabled switch; every change of it emits enabledChanged and stateChanged.
    bool isBtnEnabledChecked() const override;
    void setBtnEnabledChecked(bool checked) override;

    // Shows a plan chosen elsewhere: Fixed switches the sweep off, a swept plan sets the
    // sweep type and switches it on.
    void reflectCarrierPlan(Core::CarrierPlanKind kind);
    // Takes back the plan a device applied after a sweep configuration.
    void applyCarrierPlanWriteback(const Core::TxCarrierPlanContext &carrier);
    // A complete sweep set-up asked for from outside the page (the minibar).
    void applyAuthoringState(const StepSweepAnalogProfile &profile, bool enabled);

    // The list the table service would not submit: its words (naming the first bad row,
    // counted from 1, where there is one) go out with listProblemTold, and the row is shown.
    void tellListRefusal(const Core::MScanResult &refusal);

signals:
    // Observers should read the state again.
    void stateChanged();
    // A problem of the list the user is to be told of at once (a box), in words.
    void listProblemTold(const QString &text);

public slots:
    // Writes the profile to the properties as a programmatic change.
    void onProfileChanged(const StepSweepAnalogProfile &profile);

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void emitArgsChangedIfEnabled();
    void onSweepTypeChanged();
    void handleSweepParamsEdited();
    void handleCurrentDeviceOpenStateChanged(bool isOpen);

private:
    void buildForm();
    void ensureListPage();
    void initUI_Analog();
    void applySweepType(int sweepType);
    int sweepType() const;
    bool previewCurrentCarrier(bool *normalized);
    void applyPreviewWriteback(const Core::TxCarrierPlanContext &carrier, const Core::TxCommonSettings &settings);
    void applyMScanPointWriteback(const QVector<Core::TxMScanPoint> &points);
    void mergeCarrierIntoProfile(const Core::TxCarrierPlanContext &carrier);
    void updateListModeAvailability();
    // The open device's ranges as the limits of the keypads.
    void updateEntryLimits();
    bool listModeUnavailable() const;

    // The list table.
    void showDraft();
    void onListItemChanged(QTableWidgetItem *item);
    void addListPoint();
    void removeListPoint();
    int listPointLimit() const;
    // Hands an edited draft to the table service; true when it took a change.
    bool commitDraft(const Core::MScanDraftSnapshot &draft);
    // Marks the cells outside the open device's ranges, each with its why, and shows the
    // newest problem under the table.
    void markListCells();
    // A refused cell edit: told under the table, its cell made current.
    void noteRefusedCell(const QString &text, int row, int column);
    QString refusalText(const Core::MScanResult &refusal) const;

    SwitchButton *m_enabled = nullptr;
    EnumTextButton *m_modeButton = nullptr;
    QStackedWidget *m_pages = nullptr;
    LabelButton *m_dwellFreqPage = nullptr;
    LabelButton *m_dwellLevelPage = nullptr;
    QWidget *m_listPage = nullptr;
    QTableWidget *m_listTable = nullptr;
    QPushButton *m_addPoint = nullptr;
    QPushButton *m_removePoint = nullptr;
    QLabel *m_listNotice = nullptr;
    // The last refused cell edit, until an edit is taken.
    QString m_refusedEdit;
    std::array<QPointer<PropertySystem::IProperty>, 8> m_properties;
    bool m_writebackGuard = false;
    bool m_showingDraft = false;
};

} // namespace Sweep
