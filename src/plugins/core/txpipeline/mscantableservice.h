#pragma once

#include "mscantypes.h"

#include <QObject>

namespace Core {
namespace Internal {

// The single owner of the list-sweep table: the draft the user edits, the selection
// submitted against the current device and the list the device last confirmed. Every
// change bumps a revision and is signalled. GUI thread only.
class CORE_EXPORT MScanTableService : public QObject
{
    Q_OBJECT

public:
    enum ColumnKind { Frequency = 0, Level = 1, Dwell = 2 };

    static constexpr int MaximumDraftPointCount = 100000;
    static constexpr int MaximumSubmittedPointCount = 32767;

    explicit MScanTableService(QObject *parent = nullptr);
    ~MScanTableService() override;

    // The last one constructed, or null.
    static MScanTableService *instance();

    MScanDraftSnapshot draft() const { return m_draft; }
    MScanSubmittedSnapshot submitted() const { return m_submitted; }
    MScanAppliedSnapshot applied() const { return m_applied; }
    MScanCompatibilitySnapshot compatibility() const { return m_compatibility; }
    MScanListMode listMode() const { return MScanListMode::ListMode0; }
    qint64 freeSpaceBytes() const;

    MScanResult replaceDraft(const MScanDraftSnapshot &draft);
    MScanResult replaceFrequencies(const QVector<double> &values);
    MScanResult replaceLevels(const QVector<double> &values);
    MScanResult replaceDwellTimes(const QVector<double> &values);

    MScanResult setRange(int start, int stop);
    MScanResult setStartIndex(int index);
    MScanResult setStopIndex(int index);
    MScanResult setLogicalIndex(int index);
    MScanResult setDwellMode(MScanDwellMode mode);
    MScanResult setGlobalDwell(double seconds);
    MScanResult setRMode(MScanRMode mode);
    MScanResult setListMode(MScanListMode mode);

    MScanResult selectFile(const QString &name);
    MScanResult deleteFile(const QString &name);
    void deleteAllFiles();
    void clearDraft();
    void resetLogicalIndex();
    void reset();

    // The check every value of a draft column passes.
    static MScanResult checkValue(double value, ColumnKind kind);
    // The draft's cells outside the current device's carrier ranges, by row then column,
    // each as submitting its row fails; none while the ranges are not known.
    QVector<MScanResult> cellsOutsideDevice() const;

    // Checks the selected rows against the current device and freezes them. A failure at a
    // row names its cell.
    MScanResult prepareSubmittedSnapshot();
    bool fillSubmittedCarrier(TxCarrierPlanContext *carrier) const;
    // The list the instrument took, as the session reads it from the output account;
    // nothing reads what the instrument holds from it.
    MScanResult recordApplied(const TxCarrierPlanContext &carrier, quint64 deviceUid, quint64 capabilityRevision);
    // The instrument left the list sweep: no list is applied any more.
    void clearApplied();

signals:
    void draftChanged(qulonglong revision);
    void submittedChanged(qulonglong submissionRevision);
    void compatibilityStateChanged();
    void appliedChanged();

private:
    static MScanResult validateColumn(const QVector<double> &values, ColumnKind kind, bool allowEmpty);
    static MScanResult validateDraftShape(const MScanDraftSnapshot &draft);
    // The carrier ranges of the current device, or the failure that they are not known.
    static MScanResult currentCarrier(TxCarrierCapabilities *carrier, quint64 *deviceUid,
                                      quint64 *capabilityRevision);
    int draftPointCapacity() const;
    // Bumps the revision and signals; the caller has stored the change.
    void commitDraftChange();
    MScanResult replaceColumn(QVector<double> MScanDraftSnapshot::*column, const QVector<double> &values,
                              ColumnKind kind);
    // Index inside the non-empty draft, or the failure with this text.
    MScanResult checkRowIndex(int index, const char *message) const;
    // Moves one end of the range to a row of the draft; the other end is not compared.
    MScanResult setRangeBound(int MScanDraftSnapshot::*bound, int index, const char *message);

    MScanDraftSnapshot m_draft;
    MScanSubmittedSnapshot m_submitted;
    MScanAppliedSnapshot m_applied;
    MScanCompatibilitySnapshot m_compatibility;
    quint64 m_submissionCounter = 0;
};

} // namespace Internal
} // namespace Core
