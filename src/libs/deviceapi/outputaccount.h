// The output account: what each TX channel's output is, made only from the instrument's
// answers to the records that set it. The channel mirror (ChannelState) keeps what the
// library was asked; this keeps what the instrument took.
#pragma once

#include "command_record.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace dorvik {

class DORVIK_INTERNAL OutputAccount
{
public:
    static constexpr int kChannels = 16;

    // The answer to a record: 0 taken, DORVIK_BUS_REFUSED, DORVIK_BUS_NO_ANSWER or
    // DORVIK_BUS_DISCONNECTED. The record as it went out, after clamping.
    // owed: not answered in time, its answer may still come (answeredLate tells it).
    void answered(const command_record &record, int answer, bool owed = false);
    // The answer the last record owed came late; none: it will not come. Records answered
    // in between did not go out (the link waited on that answer first).
    void answeredLate(std::optional<int> answer);
    // The answer to packet index of a download into slot.
    void downloadPacket(uint16_t slot, uint32_t index, int answer);
    // Any call's answer: only a lost link counts.
    void callAnswered(int answer);
    void linkLost();
    // An output record written without awaiting its answer.
    void outputUnanswered(uint16_t channel);

    tx_output_account read(uint16_t channel) const;

private:
    // A part's content: the kind, and the bytes of the records that set it (with, for a
    // play list, the download each slot it names held when taken), so that a record
    // repeating the output compares equal.
    struct Part
    {
        uint8_t kind = 0;
        std::vector<uint8_t> content;
        std::vector<std::pair<uint16_t, uint32_t>> played; // each slot named, and the download it held
        bool operator==(const Part &other) const
        {
            return kind == other.kind && content == other.content && played == other.played;
        }
    };
    // A list (77) or play list (50) arriving record by record.
    struct Pending
    {
        std::vector<uint8_t> content;
        int next = -1; // the record index expected; -1: none underway
    };
    struct Channel
    {
        uint8_t rf = TX_PART_UNKNOWN;
        uint8_t modulation = TX_PART_UNKNOWN;
        uint8_t running = TX_PART_UNKNOWN;
        bool finite = false;
        bool rfAtLoss = false; // the switch on or not known off when the link went
        std::optional<int32_t> triggerCount = 0; // record 73's count taken; none: not known
        Part carrier{TX_CARRIER_NONE, {}, {}};
        Part baseband{TX_BASEBAND_NONE, {}, {}};
        uint32_t carrierChanges = 0;
        uint32_t basebandChanges = 0;
        Pending list;
        Pending playlist;
    };

    enum class Progress { Underway, Complete, Garbled };

    void loseLink();
    void apply(const command_record &record, int answer);
    void setCarrier(Channel &channel, Part part);
    void setBaseband(Channel &channel, Part part);
    void refreshPlaylists();
    // The play lists that name the slot play what is not known.
    void playsUnknown(uint16_t slot);
    // One taken record of a list or play list.
    // Whether what the channel would start now ends by itself.
    static bool endsByItself(const Channel &channel);
    static Progress append(Pending &pending, int records, int index, const uint8_t *bytes, size_t size);
    Channel *single(const command_record &record);
    template <typename Apply> void forListed(const command_record &record, Apply apply);

    // The record whose answer is owed, and the channels as they were before it.
    struct Owed
    {
        command_record record;
        std::array<Channel, kChannels> before;
    };
    std::optional<Owed> owed_;
    mutable std::mutex mutex_; // device_switch_off_aside and readers on other threads
    bool linked_ = true;
    std::array<Channel, kChannels> channels_;
    std::map<uint16_t, uint32_t> downloads_; // slot -> the download it holds
    uint32_t lastDownload_ = 0;
    uint32_t memoryChanges_ = 0; // the waveform memory's content became another or unknown
};

} // namespace dorvik
