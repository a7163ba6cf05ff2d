// Transport-free model of the instrument: what its link carries and what it
// answers, with a log of everything received and faults that tests inject.
#pragma once

#include "calibration.h"
#include "firmware.h"
#include "modelrecord.h"

#include <deviceapi/dorvik.h>
#include <deviceapi/wavepackets.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace emulator {

// Call numbers of the link; a front end maps its own framing onto them.
enum Op : uint32_t {
    kOpHandshake = 0, // logged only: the connection's handshake record
    kOpListDevices = 1,
    kOpOpen = 2,
    kOpClose = 3,
    kOpSetTimeout = 4,
    kOpWriteCommand = 5,
    kOpTransact = 6,
    kOpReadReply = 7,
    kOpWriteStream = 8,
    kOpRequest10 = 10,
    kOpResetStream = 11,
    kOpWriteIdentity = 12,
    kOpRequest13 = 13,
    kOpRequest14 = 14,
    kOpReadBytes = 16,
    kOpRequest17 = 17,
    kOpQueryBusInfo = 18,
    kOpRunCommand = 19,
};

// Statuses the instrument answers besides 0.
enum Status : int32_t {
    kStatusBadCrc = 0x43,      // a record's CRC did not match
    kStatusNothingToRead = 0x44, // a reply read with no table request pending
    kStatusBadPacket = 0x45,     // a waveform packet whose framing does not add up
};

struct Fault
{
    enum Kind {
        Delay,          // answer value ms late
        Drop,           // carry the call out, never answer
        Cut,            // close the connection instead of answering
        CorruptCrc,     // the record arrives with one bit flipped
        WrongLength,    // answer a length beyond what the caller offered
        FailStatus,     // answer status value without carrying the call out
        NonFinalBlocks, // send value non-final blocks before the answer
        Split,          // send the answer in two parts value ms apart
        NotReady,       // USB: the answer is the single byte 0xF0; a transact's request
                        // also reports a USB status when value is not 0
        Short,          // USB: the transfer moves only value bytes
        ResetFails,     // USB: the stream pipe reset after the call fails
    };
    Kind kind = Delay;
    uint32_t opcode = 0; // 0 matches every call
    int skip = 0;        // matching calls let through before the fault hits
    int times = 1;       // calls it hits; negative for every one
    int value = 0;
    int record = -1;     // only write commands of this record id; -1 any call
    // Only write commands whose byte at matchOffset is matchValue; -1 any call. Picks
    // records by content: the output record with RF 0, not the one with RF 1.
    int matchOffset = -1;
    int matchValue = 0;
    int lateMs = 0; // any kind that answers: the answer this many ms late (a refusal held)
};

// One channel's output as the records the instrument carried out left it.
struct OutputState
{
    enum class Carrier { None, Fixed, FrequencySweep, LevelSweep, List };
    enum class Baseband { None, Plain, Stream, Playlist };
    struct Sweep
    {
        double start = 0, stop = 0, step = 0;
        double other = 0; // the level of a frequency sweep, the frequency of a level sweep
        float dwell = 0;
    };
    struct ListPoint
    {
        double frequency = 0, level = 0;
        float dwell = 0;
    };
    struct PlayEntry
    {
        uint16_t slot = 0;
        int32_t count = 0;
        double rate = 0;
        uint32_t download = 0; // the completed download the slot holds, numbered as they end; 0 none
    };

    bool rf = false;
    bool modulation = false;
    bool running = false; // started (18), not stopped (17) since, and not ended by itself
    // Started, and what it ran ended by itself: a counted sweep its sweeps, or a play list
    // whose entries are all counted its plays. Kept until the next stop (17) or start (18).
    bool ended = false;
    Carrier carrier = Carrier::None;
    double frequency = 0; // Fixed
    double level = 0;
    Sweep sweep;                 // FrequencySweep, LevelSweep
    std::vector<ListPoint> list; // List: its points, complete
    Baseband baseband = Baseband::None;
    double streamRate = 0;
    std::vector<PlayEntry> playlist;
    bool playlistLoaded = false; // every slot the play list names holds a completed download

    // The same carrier, or the same baseband playing the same downloads.
    bool sameCarrier(const OutputState &other) const;
    bool sameBaseband(const OutputState &other) const;
};

// What a waveform packet's framing says.
struct PacketHeader
{
    bool valid = false; // the framing adds up
    bool first = false; // the first packet of a transfer, with its playback words
    uint16_t slot = 0;  // of the first packet
    size_t expected = 0; // sample bytes of the transfer, in the first packet
    size_t headerBytes = 0;
    size_t payloadBytes = 0;
};
PacketHeader ReadPacketHeader(const uint8_t *packet, size_t size);

struct LogEntry
{
    uint32_t opcode = 0;
    std::vector<uint8_t> data; // stream writes keep only their size
    size_t size = 0;
    bool crcValid = true;
    bool refused = false; // answered with a failure status, not carried out
    uint64_t seq = 0;     // the call's place in the order the instrument took calls, from 1
};

struct OpenInfo
{
    uint32_t speedCode = 3;
    uint32_t linkRate = 1000;
    uint32_t busFirmware = 0x010203;
    std::array<int32_t, 3> timeouts = {1000, 2000, 2000};
    std::array<uint8_t, 256> identity{};
    uint16_t release = 0x0100;
};

class InstrumentCore
{
public:
    InstrumentCore();

    // Link operations, called by the front ends.
    void handshake(const uint8_t *record, size_t size);
    // The link fields, for the open call and the bus-information query.
    OpenInfo busInfo(uint32_t opcode);
    // The same fields without a call: what a USB host reads from the descriptors.
    OpenInfo openInfo() const;
    int32_t writeCommand(const uint8_t *record, size_t size);
    int32_t transact(const uint8_t *request, size_t size, uint32_t capacity, std::vector<uint8_t> &reply);
    int32_t readReply(uint32_t capacity, std::vector<uint8_t> &reply);
    int32_t writeStream(const uint8_t *bytes, size_t size);
    int32_t writeIdentity(const uint8_t *bytes, size_t size);
    int32_t runCommand(const uint8_t *request, size_t size, std::vector<uint8_t> &reply);
    int32_t setTimeout(int32_t ms);
    std::vector<device_info> listDevices() const;
    std::vector<uint8_t> readBytes(uint32_t count) const;
    int32_t request(uint32_t opcode); // calls without arguments or data
    // A call that arrived but was answered with a failure instead of being carried out.
    void logRefused(uint32_t opcode, const uint8_t *bytes, size_t size);

    // Set-up.
    void setQueryReply(uint8_t id, std::vector<uint8_t> reply);
    void setTable(uint8_t id, uint16_t parameter, std::vector<uint8_t> data);
    void setOpenInfo(const OpenInfo &info);
    // The answer to every run command. Until one is set the instrument answers
    // the kernel-information keys: a power source other than its network port
    // and its type as "Model".
    void setRunCommandReply(std::vector<uint8_t> reply);
    // Level-limit tables of both paths: one grid entry, and per temperature point
    // (hundredths of a degree) an upper and a lower value for every grid point.
    void setLevelTables(int64_t start, int64_t stop, int64_t step, const std::vector<int16_t> &temperatures,
                        const std::vector<int16_t> &upper, const std::vector<int16_t> &lower);
    // The identity that query 137 reports.
    void setIdentity(uint16_t deviceType, uint64_t uid, uint32_t uid2);
    // The root MCU firmware that query 137 reports (major << 16 | minor << 8 | patch).
    // Above 2.0.32 command 100 keeps the model record in the hardware identity
    // (table 8), else in the legacy page (table 7); see modelrecord.h.
    void setRootFirmware(uint32_t packed);
    // The stored model record, in both places firmware may keep it, for the
    // type query 137 reports now. Valid from the start.
    void setModelRecord(ModelRecordState state);
    void setTemperature(double degrees);

    // Faults: the first active one that matches a call hits it.
    void injectFault(const Fault &fault);
    void clearFaults();
    // Faults injected and not used up.
    size_t faultsPending() const;
    // command: the bytes of a write command, else null.
    std::optional<Fault> takeFault(uint32_t opcode, const uint8_t *command = nullptr, size_t size = 0);

    // Calibration tables received, and busy answers to the ready polls.
    CalibrationStore &calibration() { return calibration_; }

    // What arrived: the latest calls up to the log limit, older ones are dropped.
    std::vector<LogEntry> log() const;
    std::vector<std::vector<uint8_t>> commands() const; // command records received, in order
    std::vector<std::vector<uint8_t>> takenCommands() const; // those carried out
    size_t streamBytes() const;

    // Waveform memory as downloads filled it, slot by slot: the samples of each
    // completed download, as sent. Command 56 empties it.
    std::vector<uint8_t> waveform(uint16_t slot) const;
    size_t waveformSlots() const;
    // Whether the channel's output runs: started (command 18), not stopped since (17), and
    // not ended by itself (see runTime).
    bool channelRunning(uint16_t channel = 0) const;
    // What the channel outputs, from the records carried out; a list or play list only
    // once its last record is. Record 56 empties the slots the play list names.
    OutputState outputState(uint16_t channel = 0) const;
    // Off: completed downloads take a slot but keep no samples, so that
    // benchmarks measure the link and not the emulator's memory.
    void setKeepDownloads(bool keep);
    // Samples of stream packets, kept only while capturing, and each block (a transfer:
    // its first packet says how many bytes it holds) as far as it came.
    void setCaptureStream(bool capture);
    std::vector<uint8_t> capturedStream() const;
    struct StreamBlock
    {
        size_t expected = 0;
        size_t received = 0;
    };
    std::vector<StreamBlock> capturedStreamBlocks() const;
    uint64_t streamedSampleBytes() const;
    // Paced: stream samples are taken at the stream's sample rate (record 80), as a real
    // instrument's buffer of bufferBytes drains; a stream packet is answered once the buffer
    // has room for it. Off (the default): at the link's speed.
    static constexpr size_t kPacedBufferBytes = size_t(512) << 10;
    void setPacedStream(bool paced, size_t bufferBytes = kPacedBufferBytes);
    // How long the answer to the stream packet just taken waits for room; 0 when not paced.
    std::chrono::milliseconds streamAnswerDelay() const;
    size_t badPackets() const;
    void clearLog();
    // Write commands of record `id` refused since the log was last cleared, however many
    // calls the log has let go of since.
    uint64_t refusedCount(uint8_t id) const;
    // The seq the next call logged will have.
    uint64_t nextLogSeq() const;
    // The log keeps at most this many calls and data bytes (always the newest call).
    static constexpr size_t kDefaultLogEntries = 65536;
    static constexpr size_t kDefaultLogBytes = size_t(64) << 20;
    void setLogLimit(size_t entries, size_t bytes);

    // Firmware updates: how the boot code answers, and what it received.
    void setBootScript(const BootScript &script);
    FpgaState fpgaState() const;
    McuState mcuState(uint8_t target) const;
    // The last bus firmware image written over the network, as it arrived.
    std::vector<uint8_t> busFirmwareImage() const;
    static constexpr size_t kMaxIdentityRecord = 255;

private:
    struct TableRequest
    {
        uint8_t id;
        uint16_t parameter;
        uint16_t block;
    };

    struct Transfer
    {
        bool download = false;
        uint16_t slot = 0;
        size_t expected = 0; // sample bytes of a download
        size_t received = 0;
    };

    // A list (77) or play list (50) arriving record by record.
    struct Pending
    {
        std::vector<uint8_t> bytes;
        int next = -1; // the record index expected; -1 none underway
    };
    using Clock = std::chrono::steady_clock;
    struct Output
    {
        OutputState state;
        Pending list;
        Pending playlist;
        // The trigger record (73): the bus trigger (25) starts what runs; its count of
        // sweeps, none (endless) below 1 or before any record.
        bool busTriggered = false;
        int32_t triggerCount = 0;
        std::optional<Clock::time_point> endsAt; // from the bus trigger of a finite output
    };

    void record(uint32_t opcode, const uint8_t *bytes, size_t size, bool crcValid = true);
    // What runs for a while and ends by itself, from its trigger: a sweep counted by the
    // trigger record runs that many times over its points' dwells; a play list whose
    // entries are all counted plays each its count of its samples at its rate. The
    // earlier of the two ends it; anything else runs until stopped.
    std::optional<Clock::duration> runTime(uint16_t channel) const;
    // Whether the channel's time ran out now; settleRuns makes it so in the state.
    bool runOut(size_t channel) const;
    void settleRuns();
    void apply(const uint8_t *record);
    void applyOutput(const uint8_t *record);
    bool takePart(Pending &pending, int records, int index, const uint8_t *bytes, size_t size);
    bool takePacket(const uint8_t *packet, size_t size);

    mutable std::mutex mutex_;
    BootCode bootCode_;
    OpenInfo openInfo_;
    std::map<uint8_t, std::vector<uint8_t>> queryReplies_;
    std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> tables_;
    std::optional<TableRequest> pendingTable_; // set by command 91
    std::optional<std::vector<uint8_t>> runCommandReply_;
    std::vector<uint8_t> busFirmwareImage_;
    int32_t timeout_ = 1000;
    std::vector<Fault> faults_;
    void trimLog();

    std::deque<LogEntry> log_;
    uint64_t loggedCalls_ = 0; // numbers the entries: their order survives trimming and clearing
    size_t logBytes_ = 0;
    size_t logEntryLimit_ = kDefaultLogEntries;
    size_t logByteLimit_ = kDefaultLogBytes;
    size_t streamBytes_ = 0;
    bool downloadArmed_ = false; // command 57 announces a download
    Transfer transfer_;
    std::vector<uint8_t> partial_; // the download being received
    std::map<uint16_t, std::vector<uint8_t>> slots_;
    std::map<uint16_t, uint32_t> downloads_; // slot -> the completed download it holds
    std::map<uint16_t, size_t> slotSamples_; // slot -> sample pairs of its completed download
    uint32_t downloadsCompleted_ = 0;
    std::array<bool, 16> running_{};
    std::array<Output, 16> outputs_{};
    bool keepDownloads_ = true;
    bool captureStream_ = false;
    std::vector<uint8_t> capturedStream_;
    std::vector<StreamBlock> capturedStreamBlocks_;
    uint64_t streamedSampleBytes_ = 0;
    bool paced_ = false;
    size_t pacedBuffer_ = kPacedBufferBytes;
    double pacedLevel_ = 0; // bytes in the buffer at pacedAt_
    Clock::time_point pacedAt_{};
    Clock::time_point streamAnswerAt_{};
    // The paced buffer takes a stream packet's samples.
    void pace(size_t payload);
    std::map<uint8_t, uint64_t> refusedCounts_;
    size_t badPackets_ = 0;
    CalibrationStore calibration_;
};

} // namespace emulator
