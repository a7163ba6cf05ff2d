/*
 * Keeps the calibration records sent to the emulated instrument and gives them back as whole
 * tables. Records are sorted by their first byte into a direction, headers or numbered slices, and
 * slices are joined only when a table is asked for. One mutex guards all of this together with the
 * countdown of busy polls.
 */
#include "calibration.h"

#include <deviceapi/bytes.h>
#include <deviceapi/command_record.h>

namespace emulator {
namespace {
constexpr size_t kSliceData = 238;

bool IsHeader(uint8_t id) { return id == 85 || id == 87 || id == 96; }
bool IsSlice(uint8_t id) { return id == 84 || id == 86 || id == 88 || id == 90 || id == 94 || id == 97; }
} // namespace

// The caller must pass a full record, as no length is checked. A header drops the slices of the
// next id, so 85 empties 86; tables 84, 90 and 94 have no header here and last until clear().
void CalibrationStore::accept(const uint8_t *record)
{
    const uint8_t id = record[0];
    std::lock_guard lock(mutex_);
    if (id == 19) {
        direction_ = record[8];
    } else if (IsHeader(id)) {
        headers_[id].assign(record, record + dorvik::kRecordSize);
        // A new header starts a new table.
        slices_.erase(uint8_t(id + 1));
    } else if (IsSlice(id)) {
        // A slice sent twice replaces the earlier one.
        slices_[id][dorvik::LoadLe<uint16_t>(record + 8)].assign(record + 10, record + 10 + kSliceData);
    }
}

void CalibrationStore::setBusyPolls(int polls)
{
    std::lock_guard lock(mutex_);
    busyPolls_ = polls;
}

// After setBusyPolls(2) the answers are false, false, then true.
bool CalibrationStore::takeReadyPoll()
{
    std::lock_guard lock(mutex_);
    if (busyPolls_ <= 0)
        return true;
    --busyPolls_;
    return false;
}

uint8_t CalibrationStore::direction() const
{
    std::lock_guard lock(mutex_);
    return direction_;
}

std::vector<uint8_t> CalibrationStore::header(uint8_t id) const
{
    std::lock_guard lock(mutex_);
    const auto found = headers_.find(id);
    return found == headers_.end() ? std::vector<uint8_t>{} : found->second;
}

std::vector<uint8_t> CalibrationStore::table(uint8_t id) const
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out;
    const auto found = slices_.find(id);
    if (found == slices_.end())
        return out;
    for (const auto &[index, data] : found->second) {
        // Zeros fill the place of a missing slice: with only 0 and 2 received, slice 2 still
        // starts at byte 476.
        out.resize(size_t(index) * kSliceData);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

size_t CalibrationStore::sliceCount(uint8_t id) const
{
    std::lock_guard lock(mutex_);
    const auto found = slices_.find(id);
    return found == slices_.end() ? 0 : found->second.size();
}

void CalibrationStore::clear()
{
    std::lock_guard lock(mutex_);
    direction_ = 0;
    busyPolls_ = 0;
    headers_.clear();
    slices_.clear();
}

} // namespace emulator
