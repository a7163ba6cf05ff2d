// The instrument's boot code as its firmware updates see it: the FPGA's
// 0xFF-filled records with single-byte answers, and the microcontrollers'
// sealed records answered with an acknowledge byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace emulator {

// How the boot code behaves; the defaults take every update.
struct BootScript
{
    int busyBeforeReady = 0;  // FPGA: not-ready answers before "ready"
    bool answersReady = true;
    int busyBeforeErased = 0; // busy answers before the erase is reported done
    bool erases = true;       // false: the erase never completes
    int refusedPacket = -1;   // data packet (counted from 0) that is refused
    bool acksFinish = true;   // MCU: false answers the finish record with a refusal
};

struct FpgaState
{
    bool begun = false;
    bool finished = false;
    int packets = 0;
    std::vector<uint8_t> image;       // payloads in arrival order
    std::vector<uint8_t> packetSizes; // of every packet
};

struct McuState
{
    bool started = false;
    bool erased = false;
    bool finished = false;
    int dataPackets = 0;
    std::vector<uint8_t> image; // accepted payloads: 192 bytes each for root and node, as sent for EIO
    std::vector<std::vector<uint8_t>> records;
};

class BootCode
{
public:
    static bool isFpgaRecord(const uint8_t *record, size_t size);
    static bool isMcuRecord(const uint8_t *record, size_t size);

    void fpgaRecord(const uint8_t *record);
    // The 128-byte answer to an MCU record.
    std::vector<uint8_t> mcuRecord(const uint8_t *record);
    // An answer of the boot code to a reply read, when it has one to give.
    bool read(std::vector<uint8_t> &reply);

    BootScript script;
    FpgaState fpga;
    std::map<uint8_t, McuState> mcu;

private:
    std::deque<uint8_t> fpgaAnswers_;
    int confirming_ = -1; // length of the packet awaiting its confirm record
    bool refuseConfirm_ = false;
    bool mcuErasing_ = false;
    int mcuEraseBusy_ = 0; // busy answers left; negative: never done
};

} // namespace emulator
