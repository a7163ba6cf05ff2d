/*
 * Holds a scan table in three stages: the draft being edited, the snapshot submitted from it and
 * the one recorded as applied. Edits are validated first, and only a real change raises the draft
 * revision and emits a signal. Submission checks the selected rows against the current device and
 * freezes them, and fillSubmittedCarrier() hands that copy on as a carrier plan. recordApplied()
 * later stores the plan that took effect, with the submission and draft revisions it carries, so
 * the three stages can be compared. List settings such as the logical index sit in a separate
 * compatibility state that leaves the draft revision alone.
 */
#include "mscantableservice.h"

#include "../devicemanager/devicemanager.h"
#include "../sweep/sweeptype.h"

#include <algorithm>
#include <cmath>

namespace Core {
namespace Internal {
namespace {

// The service constructed last; null before the first one exists and after that one is destroyed.
// It is a plain pointer without locking.
MScanTableService *s_mscanTableService = nullptr;

// One double each for frequency, level and dwell, so 24 bytes a row.
constexpr int BytesPerDraftRow = 3 * int(sizeof(double));

MScanResult invalid(const char *message)
{
    return MScanResult::failure(MScanError::InvalidValue, QString::fromLatin1(message));
}

MScanResult unsupported(const char *message)
{
    return MScanResult::failure(MScanError::Unsupported, QString::fromLatin1(message));
}

MScanResult notSubmittable(const char *message)
{
    return MScanResult::failure(MScanError::DraftNotSubmittable, QString::fromLatin1(message));
}

MScanResult badApplied(const char *message)
{
    return MScanResult::failure(MScanError::InvalidAppliedCarrier, QString::fromLatin1(message));
}

// An enum can be given any number by a cast, so modes are checked before they are stored.
bool isKnownDwellMode(MScanDwellMode mode)
{
    return mode == MScanDwellMode::Global || mode == MScanDwellMode::PerPoint;
}

bool isPositiveFinite(double value)
{
    return std::isfinite(value) && value > 0;
}

// Both ends belong to the range. NaN fails both comparisons and so counts as outside.
bool inside(double value, double minimum, double maximum)
{
    return value >= minimum && value <= maximum;
}

// Columns may differ in length while the draft is edited, and the longest one counts: lengths of
// 10, 8 and 0 give 10 rows.
int capacityOf(const MScanDraftSnapshot &d)
{
    return std::max({d.frequencies.size(), d.levels.size(), d.dwellTimes.size()});
}

// Whether the value of a column lies in the carrier's range for that column.
bool insideCarrier(double value, int column, const TxCarrierCapabilities &c)
{
    switch (column) {
    case MScanTableService::Frequency:
        return inside(value, c.frequencyMin, c.frequencyMax);
    case MScanTableService::Level:
        return inside(value, c.levelMin, c.levelMax);
    // Every column other than frequency and level is measured against the dwell range.
    default:
        return inside(value, c.dwellMin, c.dwellMax);
    }
}

// The row and column are attached to the result so that the caller can find the cell. Rows count
// from zero, in the message too.
MScanResult outsideCarrier(int row, int column)
{
    return MScanResult::failure(MScanError::InvalidValue,
                                QStringLiteral("MScan point %1 is outside current device capabilities").arg(row))
        .at(row, column);
}

} // namespace

MScanTableService::MScanTableService(QObject *parent)
    : QObject(parent)
{
    s_mscanTableService = this;
}

MScanTableService::~MScanTableService()
{
    // A service constructed later may have taken over the pointer, which must then survive this
    // one's destruction.
    if (s_mscanTableService == this)
        s_mscanTableService = nullptr;
}

MScanTableService *MScanTableService::instance()
{
    return s_mscanTableService;
}

int MScanTableService::draftPointCapacity() const
{
    return capacityOf(m_draft);
}

// Counts the rows still free, not real memory. The row count is widened before the multiplication
// so that the product is computed in 64 bits.
qint64 MScanTableService::freeSpaceBytes() const
{
    return qint64(std::max(0, MaximumDraftPointCount - draftPointCapacity())) * BytesPerDraftRow;
}

// Every edit of the draft ends here, except reset(), which raises the revision itself. The
// revision goes up before the signal, so a slot that reads the draft sees the number it was sent.
void MScanTableService::commitDraftChange()
{
    ++m_draft.revision;
    emit draftChanged(m_draft.revision);
}

// Stops at the first bad cell and reports its row and column. An empty column is accepted when a
// whole draft is replaced, but refused when a single column is.
MScanResult MScanTableService::validateColumn(const QVector<double> &values, ColumnKind kind, bool allowEmpty)
{
    if (values.isEmpty())
        return allowEmpty ? MScanResult::success() : unsupported("MScan columns must not be empty");
    if (values.size() > MaximumDraftPointCount)
        return MScanResult::failure(MScanError::TooManyPoints,
                                    QStringLiteral("MScan Draft supports at most %1 points").arg(MaximumDraftPointCount));
    for (int row = 0; row < values.size(); ++row) {
        const MScanResult checked = checkValue(values[row], kind);
        if (!checked)
            return checked.at(row, kind);
    }
    return MScanResult::success();
}

// Checks only what holds for any device: a level may be zero or negative as long as it is finite.
// The device's own limits come into play in cellsOutsideDevice() and at submission.
MScanResult MScanTableService::checkValue(double value, ColumnKind kind)
{
    if (!std::isfinite(value))
        return invalid("MScan columns require finite values");
    if (kind == Frequency && value <= 0)
        return invalid("MScan frequencies must be positive");
    if (kind == Dwell && value <= 0)
        return invalid("MScan dwell values must be positive");
    return MScanResult::success();
}

MScanResult MScanTableService::validateDraftShape(const MScanDraftSnapshot &d)
{
    if (!isPositiveFinite(d.globalDwell))
        return invalid("Global dwell must be a finite positive value");
    if (!isKnownDwellMode(d.dwellMode))
        return unsupported("Unsupported MScan dwell mode");
    if (d.rangeStart < 0 || d.rangeStop < d.rangeStart)
        return invalid("MScan range must satisfy 0 <= start <= stop");
    const int capacity = capacityOf(d);
    // The stop index is inclusive, so 10 rows allow at most 9. A draft without rows accepts only
    // the range 0 to 0, since the check above already keeps the start between 0 and the stop.
    if (capacity > 0 ? d.rangeStop >= capacity : d.rangeStop != 0)
        return invalid("MScan range exceeds the supplied Draft");
    return MScanResult::success();
}

MScanResult MScanTableService::replaceDraft(const MScanDraftSnapshot &draft)
{
    // Everything is checked on the incoming draft before m_draft is touched, so a refused draft
    // changes nothing.
    for (const auto &[column, kind] : {std::make_pair(&draft.frequencies, Frequency),
                                       std::make_pair(&draft.levels, Level),
                                       std::make_pair(&draft.dwellTimes, Dwell)}) {
        const MScanResult checked = validateColumn(*column, kind, true);
        if (!checked)
            return checked;
    }
    const MScanResult shape = validateDraftShape(draft);
    if (!shape)
        return shape;
    if (!draft.sameContent(m_draft)) {
        // The revision that came with the incoming draft is dropped; this service's own count goes
        // on, so an imported draft cannot set it back.
        const quint64 revision = m_draft.revision;
        m_draft = draft;
        m_draft.revision = revision;
        commitDraftChange();
    }
    return MScanResult::success();
}

// The pointer to member lets the three column setters share one path. Only the column's own values
// are checked: its length may differ from the others and the range is left as it is, because
// prepareSubmittedSnapshot() checks both again.
MScanResult MScanTableService::replaceColumn(QVector<double> MScanDraftSnapshot::*column,
                                             const QVector<double> &values, ColumnKind kind)
{
    const MScanResult checked = validateColumn(values, kind, false);
    if (checked && m_draft.*column != values) {
        m_draft.*column = values;
        commitDraftChange();
    }
    return checked;
}

MScanResult MScanTableService::replaceFrequencies(const QVector<double> &values)
{
    return replaceColumn(&MScanDraftSnapshot::frequencies, values, Frequency);
}

MScanResult MScanTableService::replaceLevels(const QVector<double> &values)
{
    return replaceColumn(&MScanDraftSnapshot::levels, values, Level);
}

MScanResult MScanTableService::replaceDwellTimes(const QVector<double> &values)
{
    return replaceColumn(&MScanDraftSnapshot::dwellTimes, values, Dwell);
}

// Moves both ends in a single change, so listeners get one signal and never see a half-moved
// range.
MScanResult MScanTableService::setRange(int start, int stop)
{
    if (start < 0 || stop < start)
        return invalid("MScan range must satisfy 0 <= start <= stop");
    const int capacity = draftPointCapacity();
    if (capacity > 0 ? stop >= capacity : (start != 0 || stop != 0))
        return invalid("MScan range exceeds the current Draft");
    if (start != m_draft.rangeStart || stop != m_draft.rangeStop) {
        m_draft.rangeStart = start;
        m_draft.rangeStop = stop;
        commitDraftChange();
    }
    return MScanResult::success();
}

MScanResult MScanTableService::checkRowIndex(int index, const char *message) const
{
    return index >= 0 && index < draftPointCapacity() ? MScanResult::success() : invalid(message);
}

// Checks the index against the rows but not against the other bound, so the ends can be moved one
// after the other. Going from 0..3 to 5..8 passes through 5..3; the order is enforced at
// submission.
MScanResult MScanTableService::setRangeBound(int MScanDraftSnapshot::*bound, int index, const char *message)
{
    const MScanResult checked = checkRowIndex(index, message);
    if (checked && index != m_draft.*bound) {
        m_draft.*bound = index;
        commitDraftChange();
    }
    return checked;
}

MScanResult MScanTableService::setStartIndex(int index)
{
    return setRangeBound(&MScanDraftSnapshot::rangeStart, index, "MScan start index is outside the current Draft");
}

MScanResult MScanTableService::setStopIndex(int index)
{
    return setRangeBound(&MScanDraftSnapshot::rangeStop, index, "MScan stop index is outside the current Draft");
}

// The logical index is no part of the draft, so moving it does not make an earlier submission look
// outdated.
MScanResult MScanTableService::setLogicalIndex(int index)
{
    const MScanResult checked = checkRowIndex(index, "Logical List index is outside the current Draft");
    if (checked && index != m_compatibility.logicalIndex) {
        m_compatibility.logicalIndex = index;
        emit compatibilityStateChanged();
    }
    return checked;
}

// Goes back to the start of the selected range, which need not be row 0.
void MScanTableService::resetLogicalIndex()
{
    if (m_compatibility.logicalIndex == m_draft.rangeStart)
        return;
    m_compatibility.logicalIndex = m_draft.rangeStart;
    emit compatibilityStateChanged();
}

MScanResult MScanTableService::setDwellMode(MScanDwellMode mode)
{
    if (!isKnownDwellMode(mode))
        return unsupported("Unsupported MScan dwell mode");
    if (mode != m_draft.dwellMode) {
        m_draft.dwellMode = mode;
        commitDraftChange();
    }
    return MScanResult::success();
}

// The value is kept in either dwell mode, but it reaches the submitted points only when the mode
// is not PerPoint.
MScanResult MScanTableService::setGlobalDwell(double seconds)
{
    if (!isPositiveFinite(seconds))
        return invalid("Global dwell must be a finite positive value");
    if (seconds != m_draft.globalDwell) {
        m_draft.globalDwell = seconds;
        commitDraftChange();
    }
    return MScanResult::success();
}

MScanResult MScanTableService::setRMode(MScanRMode mode)
{
    if (mode != MScanRMode::RMode0 && mode != MScanRMode::RMode1)
        return unsupported("Unsupported List runtime mode");
    if (mode != m_compatibility.rMode) {
        m_compatibility.rMode = mode;
        emit compatibilityStateChanged();
    }
    return MScanResult::success();
}

MScanResult MScanTableService::setListMode(MScanListMode mode)
{
    const int value = int(mode);
    return value >= 0 && value <= 2 ? MScanResult::success() : unsupported("Unsupported List execution mode");
}

MScanResult MScanTableService::selectFile(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return unsupported("List file name must not be empty");
    if (trimmed != m_compatibility.selectedFile) {
        m_compatibility.selectedFile = trimmed;
        emit compatibilityStateChanged();
    }
    return MScanResult::success();
}

// The name is trimmed just as in selectFile(), so both compare alike. A name that is not the
// selected one succeeds and changes nothing.
MScanResult MScanTableService::deleteFile(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return unsupported("List file name must not be empty");
    if (trimmed == m_compatibility.selectedFile) {
        m_compatibility.selectedFile.clear();
        emit compatibilityStateChanged();
    }
    return MScanResult::success();
}

void MScanTableService::deleteAllFiles()
{
    if (m_compatibility.selectedFile.isEmpty())
        return;
    m_compatibility.selectedFile.clear();
    emit compatibilityStateChanged();
}

// Removes the rows and the range but keeps the dwell mode and the global dwell, which reset() also
// puts back to their defaults.
void MScanTableService::clearDraft()
{
    if (draftPointCapacity() == 0 && m_draft.rangeStart == 0 && m_draft.rangeStop == 0)
        return;
    m_draft.frequencies.clear();
    m_draft.levels.clear();
    m_draft.dwellTimes.clear();
    m_draft.rangeStart = 0;
    m_draft.rangeStop = 0;
    commitDraftChange();
}

// Writes the three outputs only on success, so a caller must test the result before reading them.
MScanResult MScanTableService::currentCarrier(TxCarrierCapabilities *carrier, quint64 *deviceUid,
                                              quint64 *capabilityRevision)
{
    // One snapshot supplies the limits, the device and the revision, so the three belong together
    // even if the device changes afterwards.
    const CurrentDeviceCapabilitySnapshot snapshot = DeviceManager::currentDeviceCapabilities();
    const TxCarrierCapabilities &c = snapshot.capabilities.carrier;
    if (!snapshot.usable() || !c.available)
        return MScanResult::failure(MScanError::CarrierCapabilitiesUnavailable,
                                    QStringLiteral("TX carrier capabilities are not available"));
    // Limits that are not finite or not in order would make every later range check meaningless,
    // so they count as no capabilities at all.
    if (!isFiniteOrderedRange(c.frequencyMin, c.frequencyMax) || !isFiniteOrderedRange(c.levelMin, c.levelMax)
        || !isFiniteOrderedRange(c.dwellMin, c.dwellMax))
        return MScanResult::failure(MScanError::CarrierCapabilitiesUnavailable,
                                    QStringLiteral("TX carrier capability ranges are invalid"));
    *carrier = c;
    *deviceUid = snapshot.deviceUid;
    *capabilityRevision = snapshot.capabilityRevision;
    return MScanResult::success();
}

// Collects every offending cell, where submission stops at the first. The list is also empty when
// the device's limits are unknown, so an empty list alone does not prove that the draft fits.
QVector<MScanResult> MScanTableService::cellsOutsideDevice() const
{
    QVector<MScanResult> outside;
    TxCarrierCapabilities c;
    quint64 deviceUid = 0;
    quint64 capabilityRevision = 0;
    if (!currentCarrier(&c, &deviceUid, &capabilityRevision))
        return outside;
    const MScanDraftSnapshot &d = m_draft;
    const bool perPoint = d.dwellMode == MScanDwellMode::PerPoint;
    for (int row = 0; row < capacityOf(d); ++row) {
        // The array is indexed by column number, so its order must match the Frequency, Level and
        // Dwell enumerators.
        const QVector<double> *columns[] = {&d.frequencies, &d.levels, &d.dwellTimes};
        for (int column = Frequency; column <= Dwell; ++column) {
            // In global mode the one dwell value is tested for each row, so if it is out of range
            // every row is reported: three rows give three dwell entries.
            const bool globalDwell = column == Dwell && !perPoint;
            if (!globalDwell && row >= columns[column]->size())
                continue;
            const double value = globalDwell ? d.globalDwell : columns[column]->at(row);
            if (!insideCarrier(value, column, c))
                outside.append(outsideCarrier(row, column));
        }
    }
    return outside;
}

// Each check runs before m_submitted is written, so a refused submission leaves the previous one
// in place. Unlike cellsOutsideDevice(), this looks only at the selected rows.
MScanResult MScanTableService::prepareSubmittedSnapshot()
{
    const MScanDraftSnapshot &d = m_draft;
    // The dwell column must be filled even in global mode, where its values are not used.
    if (d.frequencies.isEmpty() || d.levels.isEmpty() || d.dwellTimes.isEmpty())
        return notSubmittable("MScan Draft requires three non-empty columns");
    const int rows = d.frequencies.size();
    if (d.levels.size() != rows || d.dwellTimes.size() != rows)
        return notSubmittable("MScan Draft columns must have equal lengths");
    if (d.rangeStart < 0 || d.rangeStop < d.rangeStart || d.rangeStop >= rows)
        return notSubmittable("MScan Draft range is invalid");
    // Both ends are included: 2..5 selects four rows.
    const int selected = d.rangeStop - d.rangeStart + 1;
    if (selected > MaximumSubmittedPointCount)
        return MScanResult::failure(
            MScanError::TooManyPoints,
            QStringLiteral("MScan can submit at most %1 selected points").arg(MaximumSubmittedPointCount));

    TxCarrierCapabilities c;
    quint64 deviceUid = 0;
    quint64 capabilityRevision = 0;
    const MScanResult known = currentCarrier(&c, &deviceUid, &capabilityRevision);
    if (!known)
        return known;
    // The device keeps fewer points than the table submits: refused here, where the user
    // submits, with the device's own words rather than failing later in the driver.
    if (c.maxListPoints > 0 && selected > c.maxListPoints)
        return MScanResult::failure(MScanError::TooManyPoints,
                                    QStringLiteral("MScan supports at most %1 points").arg(c.maxListPoints));

    QVector<TxMScanPoint> points;
    points.reserve(selected);
    for (int i = d.rangeStart; i <= d.rangeStop; ++i) {
        const TxMScanPoint p{d.frequencies[i], d.levels[i],
                             d.dwellMode == MScanDwellMode::PerPoint ? d.dwellTimes[i] : d.globalDwell};
        const double cells[] = {p.frequency, p.level, p.dwell};
        for (int column = Frequency; column <= Dwell; ++column) {
            if (!insideCarrier(cells[column], column, c))
                return outsideCarrier(i, column);
        }
        points.append(p);
    }

    // Submitting the same draft again for the same device and capability revision succeeds without
    // a new submission number or signal. A changed capability revision alone is enough to make a
    // new submission, even with equal points.
    if (m_submitted.valid && m_submitted.draftRevision == d.revision && m_submitted.deviceUid == deviceUid
        && m_submitted.capabilityRevision == capabilityRevision && m_submitted.points == points)
        return MScanResult::success();

    m_submitted.points = points;
    // The counter is not touched by reset(), so numbers are not handed out again after one.
    // Raising it before use keeps a real submission apart from 0, which stands for none.
    m_submitted.submissionRevision = ++m_submissionCounter;
    m_submitted.draftRevision = d.revision;
    m_submitted.deviceUid = deviceUid;
    m_submitted.capabilityRevision = capabilityRevision;
    m_submitted.valid = true;
    emit submittedChanged(m_submitted.submissionRevision);
    return MScanResult::success();
}

// Returns false and leaves the caller's context alone when nothing has been submitted. The plan is
// built in a fresh context, so no fields from an earlier plan survive in the caller's.
bool MScanTableService::fillSubmittedCarrier(TxCarrierPlanContext *carrier) const
{
    if (!carrier || !m_submitted.valid || m_submitted.points.isEmpty())
        return false;
    TxCarrierPlanContext filled;
    filled.kind = CarrierPlanKind::MScan;
    filled.points = m_submitted.points;
    filled.submissionRevision = m_submitted.submissionRevision;
    filled.draftRevision = m_submitted.draftRevision;
    *carrier = filled;
    return true;
}

// Takes the plan from the caller rather than from m_submitted, so what is recorded stays right
// even if a newer submission has been made meanwhile. The points are checked for basic validity
// only, not against device limits.
MScanResult MScanTableService::recordApplied(const TxCarrierPlanContext &carrier, quint64 deviceUid,
                                             quint64 capabilityRevision)
{
    // Zero marks a plan that did not come from a submission, so it cannot be traced back to a
    // draft.
    if (carrier.submissionRevision == 0 || carrier.draftRevision == 0)
        return badApplied("Applied MScan has no valid submission token");
    if (carrier.kind != CarrierPlanKind::MScan || carrier.points.isEmpty())
        return badApplied("Applied carrier is not a valid MScan");
    if (carrier.points.size() > MaximumSubmittedPointCount)
        return badApplied("Applied MScan exceeds the point limit");
    for (const TxMScanPoint &p : carrier.points) {
        if (!isPositiveFinite(p.frequency) || !std::isfinite(p.level) || !isPositiveFinite(p.dwell))
            return badApplied("Applied MScan contains an invalid point");
    }
    m_applied.points = carrier.points;
    m_applied.submissionRevision = carrier.submissionRevision;
    m_applied.draftRevision = carrier.draftRevision;
    m_applied.deviceUid = deviceUid;
    m_applied.capabilityRevision = capabilityRevision;
    m_applied.valid = true;
    // Sent for every accepted plan, even when it equals the one recorded before.
    emit appliedChanged();
    return MScanResult::success();
}

void MScanTableService::clearApplied()
{
    if (!m_applied.valid)
        return;
    m_applied = MScanAppliedSnapshot();
    emit appliedChanged();
}

void MScanTableService::reset()
{
    // What is about to change is noted first, because the old state is gone once the snapshots
    // below are replaced.
    const bool draftChanges = !m_draft.sameContent(MScanDraftSnapshot());
    const bool compatibilityChanges = m_compatibility.logicalIndex != 0
                                      || m_compatibility.rMode != MScanRMode::RMode0
                                      || !m_compatibility.selectedFile.isEmpty();
    const bool hadSubmitted = m_submitted.valid;
    const bool hadApplied = m_applied.valid;

    if (draftChanges) {
        // A default draft would bring its own revision, so the count is carried on instead: after
        // revision 7 the emptied draft is 8, and no listener mistakes it for an older one.
        const quint64 revision = m_draft.revision + 1;
        m_draft = MScanDraftSnapshot();
        m_draft.revision = revision;
    }
    m_compatibility = MScanCompatibilitySnapshot();
    m_submitted = MScanSubmittedSnapshot();
    m_applied = MScanAppliedSnapshot();

    // Signals go out only after all four parts are replaced, so a slot called by the first one
    // already finds the others reset. Parts that were at their defaults stay silent.
    if (draftChanges)
        emit draftChanged(m_draft.revision);
    // No submission remains, which is reported as revision 0.
    if (hadSubmitted)
        emit submittedChanged(0);
    if (compatibilityChanges)
        emit compatibilityStateChanged();
    if (hadApplied)
        emit appliedChanged();
}

} // namespace Internal
} // namespace Core
