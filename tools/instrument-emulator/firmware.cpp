/*
 * Plays the boot code's side of a firmware update. Records for the FPGA go through fpgaRecord,
 * which queues single-byte answers for read to hand out one at a time. Records for a
 * microcontroller get their answer at once from mcuRecord, but an erase can leave a busy state
 * that read then counts down. BootScript sets where an update stalls or is refused.
 */
#include "firmware.h"

#include <deviceapi/command_record.h>

#include <algorithm>

namespace emulator {

namespace {
constexpr uint8_t kNotReady = 0xF0;
constexpr uint8_t kAck = 6;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kBusy = 0;
constexpr uint8_t kEio = 251;
constexpr size_t kMcuPayload = 192;
} // namespace

bool BootCode::isFpgaRecord(const uint8_t *record, size_t size)
{
    return size == dorvik::kRecordSize && record[0] >= 254;
}

bool BootCode::isMcuRecord(const uint8_t *record, size_t size)
{
    return size == dorvik::kRecordSize && record[0] >= 251 && record[0] <= 253;
}

void BootCode::fpgaRecord(const uint8_t *r)
{
    const uint8_t length = r[1];
    if (r[0] == 254) {
        if (!fpga.begun || fpga.finished)
            return;
        fpga.image.insert(fpga.image.end(), r + 2, r + 2 + std::min<size_t>(length, 254));
        fpga.packetSizes.push_back(length);
        // Compared before the count goes up, so refusedPacket counts from 0 and -1 matches no
        // packet.
        refuseConfirm_ = fpga.packets == script.refusedPacket;
        ++fpga.packets;
        confirming_ = length;
        return;
    }
    const uint8_t code = length >= 1 ? r[2] : 0;
    // A waiting confirm is looked at first: a packet of 1 or 5 bytes is confirmed with that same
    // number, which would otherwise read as begin or finish.
    if (confirming_ >= 0) {
        fpgaAnswers_.push_back(!refuseConfirm_ && code == confirming_ ? code : 0);
        confirming_ = -1;
    } else if (code == 1) {
        fpga = FpgaState{};
        fpga.begun = true;
        // With busyBeforeReady 2 and busyBeforeErased 1 the queue becomes F0 F0 01 F0 55.
        fpgaAnswers_.assign(size_t(script.busyBeforeReady), kNotReady);
        if (script.answersReady)
            fpgaAnswers_.push_back(1);
        fpgaAnswers_.insert(fpgaAnswers_.end(), size_t(script.busyBeforeErased), kNotReady);
        if (script.erases)
            fpgaAnswers_.push_back(0x55);
    } else if (code == 5 && fpga.begun) {
        fpga.finished = true;
    }
}

std::vector<uint8_t> BootCode::mcuRecord(const uint8_t *r)
{
    std::vector<uint8_t> reply(dorvik::kQueryReplySize, 0);
    McuState &m = mcu[r[0]];
    m.records.emplace_back(r, r + dorvik::kRecordSize);
    if (!dorvik::RecordCrcValid(r)) {
        reply[0] = kNak;
        return reply;
    }
    const uint8_t step = r[1];
    const bool eio = r[0] == kEio;
    reply[0] = kAck;
    if ((eio && step == 0) || (!eio && step == 0x31)) {
        m = McuState{true, false, false, 0, {}, {m.records.back()}};
    } else if (!eio && step == 0x34) {
        mcuErasing_ = true;
        mcuEraseBusy_ = script.erases ? script.busyBeforeErased : -1;
        if (mcuEraseBusy_ != 0) {
            reply[0] = kBusy;
        } else {
            m.erased = true;
            mcuErasing_ = false;
        }
    } else if ((eio && (step == 1 || step == 2)) || (!eio && step == 0x35)) {
        // A refused packet is counted too, so its repeat has the next number and is accepted.
        if (m.dataPackets++ == script.refusedPacket) {
            reply[0] = kNak;
            return reply;
        }
        const size_t n = eio ? std::min<size_t>(r[2], 248) : kMcuPayload;
        m.image.insert(m.image.end(), r + 4, r + 4 + n);
        m.finished = m.finished || (eio && step == 2);
    } else if (!eio && step == 0x33) {
        if (!script.acksFinish) {
            reply[0] = kNak;
            return reply;
        }
        m.finished = true;
    } else {
        reply[0] = kNak;
    }
    return reply;
}

bool BootCode::read(std::vector<uint8_t> &reply)
{
    // An unfinished FPGA update comes before an MCU erase, and an empty queue reads as not ready.
    if (fpga.begun && !fpga.finished) {
        reply.assign(1, fpgaAnswers_.empty() ? kNotReady : fpgaAnswers_.front());
        if (!fpgaAnswers_.empty())
            fpgaAnswers_.pop_front();
        return true;
    }
    if (!mcuErasing_)
        return false;
    reply.assign(dorvik::kQueryReplySize, 0);
    // With busyBeforeErased 2 the erase record's own reply and the first read are busy; the second
    // read acknowledges. A negative count stays busy.
    if (mcuEraseBusy_ > 0)
        --mcuEraseBusy_;
    if (mcuEraseBusy_ == 0) {
        reply[0] = kAck;
        mcuErasing_ = false;
        for (auto &[target, m] : mcu)
            if (m.started && !m.erased)
                m.erased = true;
    }
    return true;
}

} // namespace emulator
