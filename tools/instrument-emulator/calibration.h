// What the instrument keeps of the calibration records it receives: the
// sliced tables reassembled by slice number, and the headers as sent.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace emulator {

class CalibrationStore
{
public:
    // Takes a calibration record (direction, table slices and headers); other
    // records are ignored.
    void accept(const uint8_t *record);
    // False for the next polls of the ready flag, then true again.
    void setBusyPolls(int polls);
    bool takeReadyPoll();

    uint8_t direction() const;
    // The last header record of a command (85, 87 or 96), empty when none came.
    std::vector<uint8_t> header(uint8_t id) const;
    // Slices of a data command joined in slice order, each 238 bytes.
    std::vector<uint8_t> table(uint8_t id) const;
    size_t sliceCount(uint8_t id) const;
    void clear();

private:
    mutable std::mutex mutex_;
    uint8_t direction_ = 0;
    int busyPolls_ = 0;
    std::map<uint8_t, std::vector<uint8_t>> headers_;
    std::map<uint8_t, std::map<uint16_t, std::vector<uint8_t>>> slices_;
};

} // namespace emulator
