// The output account against the emulator's own model of the output: call sequences
// with refused, unanswered and cut records, each step judged by one invariant.
#include "emulatorfixture.h"
#include "usbfixture.h"

#include <deviceapi/bytes.h>

#include <QTest>

#include <functional>
#include <optional>

using namespace dorvik;
using emulator::Fault;
using emulator::OutputState;

namespace {

// What a step works on. The pointers are borrowed from the fixture opened in followsTheInstrument,
// which must outlive the rig.
struct Rig
{
    channel_handle *channel;
    device_handle *handle;
    emulator::InstrumentCore *core;
};

// One call, with the fault the emulator takes on before it.
struct Step
{
    QString what;
    std::function<int(Rig &)> call;
    // Compared with what `call` returns, which may also be -1 or -2 from the waits and checks
    // inside Trigger and OffAside.
    int expected = 0; // the call's status
    // Taken from the row when the step runs, so a fault can stay pending and strike in a later
    // step.
    std::optional<Fault> fault;
    std::vector<int> only; // when not empty: the only records the call may send
};
using Steps = std::vector<Step>;

// The plain form of a step: no fault, status 0 and any record allowed. The wrappers below take
// such a step and change what they need.
Step Call(const QString &what, std::function<int(Rig &)> call)
{
    Step step;
    step.what = what;
    step.call = std::move(call);
    return step;
}

// Builds a fault that strikes only command writes of record `id`, after letting `skip` of them
// pass. The status 67 is filled in for FailStatus alone.
Fault OnRecord(Fault::Kind kind, int id, int skip = 0)
{
    Fault f{kind, emulator::kOpWriteCommand, skip, 1, kind == Fault::FailStatus ? 67 : 0};
    f.record = id;
    return f;
}

// Wraps a step so that the instrument turns down one of its records. With `skip` at 1 the first
// matching record lands and the second is refused, which is how a list breaks off part-way.
Step Refused(int id, Step step, int skip = 0)
{
    step.fault = OnRecord(Fault::FailStatus, id, skip);
    step.expected = DORVIK_BUS_REFUSED;
    return step;
}

Step Unanswered(int id, Step step)
{
    // The record is dropped, so the call runs into its time-out.
    step.fault = OnRecord(Fault::Drop, id);
    step.expected = DORVIK_BUS_NO_ANSWER;
    return step;
}

Step Cut(int id, Step step)
{
    // Loses the link itself, after which Judge expects an unlinked account for the rest of the
    // row.
    step.fault = OnRecord(Fault::Cut, id);
    step.expected = DORVIK_BUS_DISCONNECTED;
    return step;
}

// For a step that fails without a fault of its own, through one left pending or a link already
// gone. Around Refused, Unanswered or Cut it would replace the status they set.
Step Expect(int status, Step step)
{
    step.expected = status;
    return step;
}

Step Ffm(double frequency)
{
    // Captured by value, as the step runs long after this function has returned. The level is
    // fixed, so equal frequencies mean an equal carrier.
    return Call(QString("ffm %1").arg(frequency), [=](Rig &r) { return tx_config_ffm(r.channel, frequency, -10.0f); });
}

// The full output configuration, free to send other records besides the switches; Switch is the
// narrow counterpart.
Step Output(uint8_t rf, uint8_t modulation)
{
    return Call(QString("output %1 %2").arg(rf).arg(modulation),
            [=](Rig &r) { return tx_config_output(r.channel, rf, modulation); });
}

Step Switch(uint8_t rf, uint8_t modulation)
{
    Step step = Call(QString("switch %1 %2").arg(rf).arg(modulation),
                     [=](Rig &r) { return tx_switch_output(r.channel, rf, modulation); });
    // A switch may send nothing but the switch record, so it cannot stop or reconfigure the
    // channel on the way.
    step.only = {78};
    return step;
}

Step Start()
{
    return Call("start", [](Rig &r) { return channel_start(r.channel); });
}

Step Port(uint16_t port)
{
    // On a running channel the port call first sends a stop, which the row "port refused after the
    // stop" relies on.
    return Call(QString("port %1").arg(port), [=](Rig &r) { return channel_config_port(r.channel, port); });
}

Step Fscan(double start)
{
    // Only the start varies, with the stop always 100 MHz above it, so two steps with the same
    // start describe the same sweep and must not move the carrier counter.
    return Call(QString("fscan %1").arg(start),
            [=](Rig &r) { return tx_config_fscan(r.channel, start, start + 1e8, 1e7, -10.0f, 0.01f); });
}

Step Lscan(float start)
{
    // Ten dB or so of rise is fixed relative to `start`; as with Fscan, the same start means the
    // same carrier.
    return Call(QString("lscan %1").arg(start),
            [=](Rig &r) { return tx_config_lscan(r.channel, 1e9, start, start + 10.0f, 1.0f, 0.01f); });
}

// A list of 20 points: three records.
Step List(double first)
{
    return Call(QString("list from %1").arg(first), [=](Rig &r) {
                std::vector<double> frequencies(20);
                // Points 1 MHz apart: from 1e9, the last of the 20 is at 1.019e9.
                for (size_t i = 0; i < frequencies.size(); ++i)
                    frequencies[i] = first + 1e6 * double(i);
                const std::vector<float> levels(20, -10.0f), dwells(20, 0.01f);
                return tx_config_mscan(r.channel, frequencies.data(), levels.data(), dwells.data(), 20);
            });
}

Step Stream(double rate)
{
    return Call(QString("stream at %1").arg(rate), [=](Rig &r) {
                stream_config config{};
                config.mode = STREAM_SAMPLE_RATE;
                config.sample_rate = rate;
                const trigger_settings trigger{};
                return tx_config_stream(r.channel, 0, &config, &trigger);
            });
}

// Each slot played `plays` times at 1 MHz; where `counted`, on a bus trigger counted once.
int ConfigurePlaylist(Rig &r, std::vector<uint16_t> waveforms, int32_t plays, bool counted)
{
    // One count and one rate for each slot. The config keeps bare pointers into these vectors and
    // the by-value `waveforms`, all of which live until the function returns.
    std::vector<int32_t> counts(waveforms.size(), plays);
    std::vector<double> rates(waveforms.size(), 1e6);
    stream_config config{};
    config.mode = STREAM_PLAYBACK_LIST;
    config.entry_count = uint16_t(waveforms.size());
    config.waveforms = waveforms.data();
    config.play_counts = counts.data();
    config.sample_rates = rates.data();
    trigger_settings trigger{};
    trigger.count = counted ? 1 : 0;
    // Leaves with the failure, or with success where no count is wanted; only a counted list goes
    // on to the trigger call.
    if (const int status = tx_config_stream(r.channel, 0, &config, &trigger); status || !counted)
        return status;
    // Comes second because it has no argument for the count, which was given in the settings of
    // the stream call above.
    return channel_config_trigger(r.channel, 0, 1);
}

// Each slot played once at 1 MHz.
Step Playlist(std::vector<uint16_t> waveforms)
{
    return Call(QString("play list of %1").arg(waveforms.size()),
                [=](Rig &r) { return ConfigurePlaylist(r, waveforms, 1, false); });
}

// Counts on the channel's trigger: the trigger record (bus source) with the count.
Step Counted(int64_t count)
{
    // The plain mode plays no waveform; the stream call serves here to hand over the count. A
    // count of 1 makes a sweep finite, -1 endless.
    return Call(QString("trigger count %1").arg(count), [=](Rig &r) {
                stream_config config{};
                config.mode = STREAM_PLAIN;
                trigger_settings trigger{};
                trigger.count = count;
                if (const int status = tx_config_stream(r.channel, 0, &config, &trigger))
                    return status;
                return channel_config_trigger(r.channel, 0, 1);
            });
}

// Each slot played count times at 1 MHz, on a bus trigger counted once.
Step PlayCounted(std::vector<uint16_t> waveforms, int32_t count)
{
    return Call(QString("play list of %1, each %2 times").arg(waveforms.size()).arg(count),
                [=](Rig &r) { return ConfigurePlaylist(r, waveforms, count, true); });
}

// The bus trigger; a finite output is waited for until it played out. The account tells
// from the records taken alone whether it is finite.
Step Trigger(bool finite)
{
    // Any result but 0 fails the step: -1 when the output did not end in time, -2 when the account
    // disagrees about it being finite.
    return Call(finite ? "trigger, played out" : "trigger, runs on", [=](Rig &r) {
                if (const int status = channel_bus_trigger(r.channel, 0))
                    return status;
                // Watches the emulator and not the account, since no answer tells the host that an
                // output has ended.
                if (finite && !QTest::qWaitFor([&] { return r.core->outputState().ended; }, kSetupTimeoutMs))
                    return -1;
                tx_output_account account{};
                if (const int status = tx_query_output_account(r.channel, &account))
                    return status;
                // Compared in both directions, so an endless output reported as finite fails just
                // as the reverse does.
                return (account.finite != 0) == finite ? 0 : -2;
            });
}

Step Download()
{
    return Call("download", [](Rig &r) {
                const std::vector<int16_t> samples(2000, 1000);
                uint16_t number = 0;
                return tx_download_waveform(r.handle, samples.data(), 1000, &number);
            });
}

Step Clear()
{
    return Call("clear", [](Rig &r) { return tx_clear_waveform(r.handle); });
}

// The off on a connection of its own, awaited until the instrument has carried it out.
Step OffAside()
{
    return Call("off aside", [](Rig &r) {
                // The write's own result does not prove the off was carried out, so the emulator's
                // switch is awaited before that result is passed on.
                const int written = device_switch_off_aside(r.handle);
                const bool landed = QTest::qWaitFor([&] { return !r.core->outputState().rf; }, kSetupTimeoutMs);
                return landed ? written : -1;
            });
}

uint8_t Part(bool on) { return on ? TX_PART_ON : TX_PART_OFF; }

// Maps the emulator's carrier to the account's constants. No case gives the unknown value, as the
// instrument's own state is always known; only the account may be unsure.
uint8_t CarrierKind(OutputState::Carrier carrier)
{
    switch (carrier) {
    case OutputState::Carrier::Fixed: return TX_CARRIER_FIXED;
    case OutputState::Carrier::FrequencySweep: return TX_CARRIER_FREQUENCY_SWEEP;
    case OutputState::Carrier::LevelSweep: return TX_CARRIER_LEVEL_SWEEP;
    case OutputState::Carrier::List: return TX_CARRIER_LIST_SWEEP;
    default: return TX_CARRIER_NONE;
    }
}

// The same mapping for the baseband, again without an unknown value.
uint8_t BasebandKind(OutputState::Baseband baseband)
{
    switch (baseband) {
    case OutputState::Baseband::Plain: return TX_BASEBAND_PLAIN;
    case OutputState::Baseband::Stream: return TX_BASEBAND_STREAM;
    case OutputState::Baseband::Playlist: return TX_BASEBAND_PLAYLIST;
    default: return TX_BASEBAND_NONE;
    }
}

struct Parts
{
    // A pointer to member lets Judge read one part from both the earlier and the later account.
    uint8_t tx_output_account::*part;
    // Kept with each part because switches, carrier and baseband each have their own constant for
    // unknown.
    uint8_t unknown;
};

// The parts of the account a record sets.
std::vector<Parts> PartsOf(int id)
{
    // Records outside these cases, such as 56 (clear) or 62 (port), set no part, so Judge's
    // closing loop has nothing to check for them.
    switch (id) {
    case 17: case 18: return {{&tx_output_account::running, TX_PART_UNKNOWN}};
    case 78:
        return {{&tx_output_account::rf, TX_PART_UNKNOWN}, {&tx_output_account::modulation, TX_PART_UNKNOWN}};
    case 74: case 75: case 76: case 77: return {{&tx_output_account::carrier, TX_CARRIER_UNKNOWN}};
    case 50: case 79: case 80: return {{&tx_output_account::baseband, TX_BASEBAND_UNKNOWN}};
    default: return {};
    }
}

// A counter moves exactly when what the instrument holds became another, while the part
// is known before and after; a part that becomes unknown moves it.
QString CounterFault(const char *name, bool knownBefore, bool knownAfter, uint32_t before, uint32_t after,
                     bool same)
{
    // One comparison catches both faults: moved (true) with the same content (true), and stayed
    // (false) with changed content (false). Going from 3 to 4 on an unchanged carrier is reported.
    if (knownBefore && knownAfter && (after != before) == same)
        return QString("%1 %2 while the instrument's %3").arg(name, after != before ? "moved" : "stayed",
                                                               same ? "stayed" : "changed");
    // A part going from unknown to known is not judged, since nobody can tell whether the content
    // changed meanwhile.
    if (knownBefore && !knownAfter && after == before)
        return QString("%1 stayed as the part became unknown").arg(name);
    return {};
}

// What is wrong with the account after a step; empty when nothing is.
QString Judge(const tx_output_account &before, const tx_output_account &after, const OutputState &held,
              const OutputState &heldBefore, int status, const std::vector<std::vector<uint8_t>> &sent,
              bool lost)
{
    const tx_output_account &a = after;
    // The account must learn of a loss exactly when a call has reported it, not earlier.
    if (a.linked != (lost ? 0 : 1))
        return QString("linked %1").arg(a.linked);
    // Without a link only two things are left to check: whether the output may still be on, and
    // that no part claims to be known.
    if (!a.linked) {
        if (held.rf && !a.rf_at_loss)
            return QString("the link went with the switch on, rf_at_loss 0");
        const bool nothingKnown = a.rf == TX_PART_UNKNOWN && a.modulation == TX_PART_UNKNOWN
                                  && a.running == TX_PART_UNKNOWN && a.carrier == TX_CARRIER_UNKNOWN
                                  && a.baseband == TX_BASEBAND_UNKNOWN;
        return nothingKnown ? QString() : QString("a part known without a link");
    }
    // Known parts are what the instrument holds; a finite output that played out still
    // runs in the account, as no answer told its end.
    const std::pair<uint8_t, bool> switches[] = {{a.rf, held.rf}, {a.modulation, held.modulation},
                                                 {a.running, held.running || (held.ended && a.finite)}};
    // An unknown part is allowed here, as it claims nothing; a known one must match the
    // instrument.
    for (const auto &s : switches)
        if (s.first != TX_PART_UNKNOWN && s.first != Part(s.second))
            return "a switch or the running channel differs";
    // Frequency and level are compared for a fixed carrier only, a sweep or list by its kind. Both
    // sides hold the same sent values, so they must be equal exactly.
    if (a.carrier != TX_CARRIER_UNKNOWN
        && (a.carrier != CarrierKind(held.carrier)
            || (a.carrier == TX_CARRIER_FIXED && (a.frequency != held.frequency || a.level != held.level))))
        return QString("carrier %1 at %2 Hz").arg(a.carrier).arg(a.frequency);
    if (a.baseband != TX_BASEBAND_UNKNOWN
        && (a.baseband != BasebandKind(held.baseband)
            || (a.baseband == TX_BASEBAND_STREAM && a.sample_rate != held.streamRate)))
        return QString("baseband %1 at %2").arg(a.baseband).arg(a.sample_rate);
    // The instrument's states before and after the step decide whether the carrier really changed,
    // whatever records were sent.
    QString wrong = CounterFault("carrier_changes", before.carrier != TX_CARRIER_UNKNOWN,
                                 a.carrier != TX_CARRIER_UNKNOWN, before.carrier_changes, a.carrier_changes,
                                 held.sameCarrier(heldBefore));
    if (wrong.isEmpty())
        wrong = CounterFault("baseband_changes", before.baseband != TX_BASEBAND_UNKNOWN,
                             a.baseband != TX_BASEBAND_UNKNOWN, before.baseband_changes, a.baseband_changes,
                             held.sameBaseband(heldBefore));
    // A step that sent nothing has no last record to look at, and back() needs a non-empty list.
    if (!wrong.isEmpty() || sent.empty())
        return wrong;

    // A failing call ends at the record that failed: unanswered, its parts are unknown;
    // refused, they stay, but for a list refused part-way.
    const std::vector<uint8_t> &last = sent.back();
    // A nonzero position in record 77 (16 bits at byte 12) or 50 (byte 11) marks one after the
    // list's first. By then the instrument holds a piece of the new list, so the account may claim
    // neither the old nor the new.
    const bool partWay = (last[0] == 77 && LoadLe<uint16_t>(last.data() + 12) > 0) || (last[0] == 50 && last[11] > 0);
    // Matters for unanswered and refused calls only; with status 0 none of the three checks
    // applies.
    for (const Parts &p : PartsOf(last[0])) {
        if (status == DORVIK_BUS_NO_ANSWER && a.*p.part != p.unknown)
            return QString("record %1 unanswered, its part reads %2").arg(last[0]).arg(a.*p.part);
        if (status == DORVIK_BUS_REFUSED && partWay && a.*p.part != p.unknown)
            return QString("list refused part-way, the carrier or baseband reads %1").arg(a.*p.part);
        if (status == DORVIK_BUS_REFUSED && !partWay && a.*p.part != before.*p.part)
            return QString("record %1 refused, its part went %2 -> %3").arg(last[0]).arg(before.*p.part).arg(a.*p.part);
    }
    return {};
}

// The emulator's waveform memory: each slot's samples, empty where none.
std::vector<std::vector<uint8_t>> Memory(const emulator::InstrumentCore &core)
{
    std::vector<std::vector<uint8_t>> memory;
    // Reads all 32 slots, so a plain comparison of two results shows any change in content.
    for (uint16_t slot = 0; slot < 32; ++slot)
        memory.push_back(core.waveform(slot));
    // The slot count goes in as the length of one more entry, so a change in the count alone also
    // makes two snapshots differ.
    memory.push_back(std::vector<uint8_t>(core.waveformSlots()));
    return memory;
}

// memory_changes moves whenever the waveform memory became another, and a refused clear
// leaves it; empty when that holds.
QString MemoryFault(const tx_output_account &before, const tx_output_account &after, bool memoryChanged,
                    int status, const std::vector<std::vector<uint8_t>> &sent)
{
    // Checked in one direction: the counter may move without a change, as after an unanswered
    // clear whose outcome is open. Only a refused clear must leave it alone.
    const bool moved = after.memory_changes != before.memory_changes;
    if (memoryChanged && !moved)
        return QString("memory_changes stayed while the waveform memory changed");
    if (moved && status == DORVIK_BUS_REFUSED && !sent.empty() && sent.back()[0] == 56)
        return QString("memory_changes moved on a refused clear");
    return {};
}

std::vector<std::vector<uint8_t>> SentSince(const emulator::InstrumentCore &core, size_t from)
{
    // Works on a copy of the emulator's log; the min keeps the erase in range should the log be
    // shorter than `from`.
    auto all = core.commands();
    all.erase(all.begin(), all.begin() + std::min(from, all.size()));
    return all;
}

} // namespace

// Lets a list of steps be a test data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Steps)

class tst_OutputAccount : public QObject
{
    Q_OBJECT
private slots:
    void followsTheInstrument_data();
    void followsTheInstrument();
    void refusedCarrierStaysInTheMirrorOnly();
    void aLateAnswerIsTheInstrumentsWord_data();
    void aLateAnswerIsTheInstrumentsWord();
    void openLeavesTheOutputOff();
};

void tst_OutputAccount::followsTheInstrument_data()
{
    QTest::addColumn<bool>("usb");
    QTest::addColumn<Steps>("steps");
    // The common start: a fixed 1 GHz carrier, RF on, modulation off, channel running.
    const Steps cw = {Ffm(1e9), Output(1, 0), Start()};

    // Takes `head` by value, so each row extends its own copy of the shared beginning.
    auto after = [](Steps head, std::initializer_list<Step> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    QTest::newRow("output on refused") << false << Steps{Ffm(1e9), Refused(78, Output(1, 0)), Output(1, 0), Start()};
    QTest::newRow("output on unanswered") << false << Steps{Ffm(1e9), Unanswered(78, Output(1, 0)), Output(1, 0)};
    // The fault waits for an RF 0 record: the modulation off goes by, the off is refused.
    Step offRefused = Refused(78, Switch(1, 0));
    // The record must hold 0 at offset 42 for the fault to strike, so the step it is attached to
    // passes it by.
    offRefused.fault->matchOffset = 42;
    offRefused.fault->matchValue = 0;
    // This step succeeds with the fault still pending; the next one, Switch(0, 0), meets it and
    // carries the refusal as its expected status.
    offRefused.expected = 0;
    QTest::newRow("output off refused, RF 1 taken")
        << false << after(cw, {offRefused, Expect(DORVIK_BUS_REFUSED, Switch(0, 0)), Switch(0, 0)});
    QTest::newRow("output off unanswered") << false << after(cw, {Unanswered(78, Switch(0, 0)), Switch(0, 0)});
    QTest::newRow("port refused after the stop") << false << after(cw, {Refused(62, Port(1)), Start()});
    // Ffm on a running channel sends the stop, record 17, first. Its lost answer leaves `running`
    // unknown until a later step settles it.
    QTest::newRow("stop unanswered") << false << after(cw, {Unanswered(17, Ffm(2e9)), Ffm(2e9), Start()});
    // After the refusal the account still holds 1 GHz, so setting 1 GHz again, twice, must not
    // move the counter.
    QTest::newRow("carrier refused, the same one again")
        << false << after(cw, {Refused(74, Ffm(2e9)), Start(), Ffm(1e9), Ffm(1e9)});
    // The second Ffm makes the carrier known again; the third repeats it and must leave the
    // counter alone.
    QTest::newRow("carrier unanswered") << false << after(cw, {Unanswered(74, Ffm(2e9)), Ffm(2e9), Ffm(2e9)});
    QTest::newRow("sweeps") << false
                            << Steps{Fscan(1e9), Fscan(1e9), Lscan(-20), Refused(76, Lscan(-30)),
                                     Unanswered(75, Fscan(1e9)), Fscan(1e9), Lscan(-20)};
    // Skipping one record lets the start of the new list in, so the carrier becomes unknown. The
    // row after this refuses the first record and the old list stays.
    QTest::newRow("list refused part-way")
        << false << Steps{List(1e9), Refused(77, List(2e9), 1), List(2e9), List(2e9), Ffm(1e9)};
    QTest::newRow("list refused at its first record") << false << Steps{List(1e9), Refused(77, List(2e9)), List(1e9)};
    QTest::newRow("stream rate") << false
                                 << Steps{Stream(1e6), Refused(80, Stream(2e6)), Stream(1e6),
                                          Unanswered(80, Stream(2e6)), Stream(2e6), Stream(2e6)};
    // Two downloads fill the slots 0 and 1 that the play list names, and modulation is on so that
    // it is played.
    const Steps played = {Ffm(1e9), Download(), Download(), Playlist({0, 1}), Output(1, 1), Start()};
    QTest::newRow("play list refused, the same one again")
        << false << after(played, {Refused(50, Playlist({1, 0})), Playlist({0, 1}), Start()});
    // Twelve entries do not fit one record, which gives the fault below a second record to refuse.
    const std::vector<uint16_t> twelve(12, 1);
    QTest::newRow("play list refused part-way")
        << false << after(played, {Refused(50, Playlist(twelve), 1), Playlist(twelve), Playlist({0, 1})});
    // What the memory holds changes by downloads and clears only, and is unknown after a loss.
    QTest::newRow("waveform memory")
        << false
        << Steps{Download(), Refused(56, Clear()), Download(), Clear(), Unanswered(56, Clear()), Download(),
                 Cut(56, Clear())};
    QTest::newRow("clear, then downloads into the playing slots")
        << false << after(played, {Clear(), Download(), Download(), Playlist({0, 1}), Start()});
    // Finite outputs end by themselves: the account knows them from their records, and a
    // stop or another start clears it.
    QTest::newRow("a single sweep that ended")
        << false << Steps{Fscan(1e9), Counted(1), Output(1, 0), Start(), Trigger(true), Ffm(2e9), Start()};
    QTest::newRow("an endless sweep runs on")
        << false << Steps{Fscan(1e9), Counted(-1), Output(1, 0), Start(), Trigger(false)};
    const Steps downloaded = {Ffm(1e9), Download()};
    // The switch after the end must leave the channel as it is, and the new start begins the
    // playback afresh.
    QTest::newRow("a 3-repeat playback that ended")
        << false << after(downloaded, {PlayCounted({0}, 3), Output(1, 1), Start(), Trigger(true), Switch(1, 0),
                                       Start(), Ffm(2e9)});
    // The second play list replaces the one counted 3 times, so the account has to go by the
    // endless counts of -1.
    QTest::newRow("a play list not all counted runs on")
        << false << after(downloaded, {Download(), PlayCounted({0, 1}, 3), PlayCounted({0, 1}, -1), Output(1, 1),
                                       Start(), Trigger(false)});
    // Two rules meet here: `only` admits no record but 78, and Judge compares the running channel
    // after each switch.
    QTest::newRow("switching the output never stops the channel")
        << false << after(played, {Switch(1, 0), Switch(0, 0), Switch(1, 1)});
    // The instrument serves one client: the off's own connection replaces the link.
    QTest::newRow("off aside") << false << after(cw, {OffAside(), Expect(DORVIK_BUS_DISCONNECTED, Output(1, 0))});
    QTest::newRow("link cut")
        << false << after(cw, {Cut(74, Ffm(2e9)), Expect(DORVIK_BUS_DISCONNECTED, Output(0, 0))});
    QTest::newRow("USB: output off refused") << true << after(cw, {Refused(78, Switch(0, 0)), Switch(0, 0)});
}

void tst_OutputAccount::followsTheInstrument()
{
    QFETCH(bool, usb);
    QFETCH(Steps, steps);
    // Only one of the two fixtures is made, and both pointers live to the end of the test because
    // `rig` points into the one in use.
    std::unique_ptr<OpenDevice> overEth;
    std::unique_ptr<UsbOpenDevice> overUsb;
    Rig rig{};
    if (usb) {
        overUsb = std::make_unique<UsbOpenDevice>();
        QCOMPARE(overUsb->open(), 0);
        rig = {&overUsb->channels[0], &overUsb->handle, &overUsb->usb.core};
    } else {
        overEth = std::make_unique<OpenDevice>();
        QCOMPARE(overEth->open(), 0);
        rig = {&overEth->channels[0], &overEth->handle, &overEth->emu.core};
    }

    // Once set it stays set, as no row opens the link again.
    bool lost = false;
    for (const Step &step : steps) {
        tx_output_account before{};
        // All snapshots are taken before the fault and the call, so the differences found below
        // belong to this step alone.
        QCOMPARE(tx_query_output_account(rig.channel, &before), 0);
        const OutputState heldBefore = rig.core->outputState();
        const auto memoryBefore = Memory(*rig.core);
        const size_t sentBefore = rig.core->commands().size();
        if (step.fault)
            rig.core->injectFault(*step.fault);

        const int status = step.call(rig);
        QVERIFY2(status == step.expected, qPrintable(QString("%1: %2").arg(step.what).arg(status)));
        lost = lost || status == DORVIK_BUS_DISCONNECTED;
        const auto sent = SentSince(*rig.core, sentBefore);
        for (const auto &record : sent)
            QVERIFY2(step.only.empty() || std::count(step.only.begin(), step.only.end(), record[0]),
                     qPrintable(QString("%1 sent %2").arg(step.what).arg(record[0])));

        tx_output_account after{};
        // The query must succeed even after the link is lost, as it answers from the host's
        // account.
        QCOMPARE(tx_query_output_account(rig.channel, &after), 0);
        QString wrong = Judge(before, after, rig.core->outputState(), heldBefore, status, sent, lost);
        // The memory is looked at only when the parts are right, so the message names the first
        // fault found.
        if (wrong.isEmpty())
            wrong = MemoryFault(before, after, Memory(*rig.core) != memoryBefore, status, sent);
        QVERIFY2(wrong.isEmpty(), qPrintable(step.what + ": " + wrong));
    }
    // A fault that never struck would let its row pass without having tested anything.
    QCOMPARE(rig.core->faultsPending(), size_t(0));
}

void tst_OutputAccount::refusedCarrierStaysInTheMirrorOnly()
{
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    QCOMPARE(tx_config_ffm(&d.channels[0], 1e9, -10.0f), 0);
    d.emu.core.injectFault(OnRecord(Fault::FailStatus, 74));
    // Refused by the instrument, but taken into the host's own settings before that.
    QCOMPARE(tx_config_ffm(&d.channels[0], 2e9, -20.0f), int(DORVIK_BUS_REFUSED));

    double frequency = 0;
    float level = 0;
    // tx_query_ffm returns what was last asked for, 2 GHz, while the account below keeps the 1 GHz
    // at -10 that the instrument still has.
    QCOMPARE(tx_query_ffm(&d.channels[0], &frequency, &level), 0);
    QCOMPARE(frequency, 2e9);
    tx_output_account account{};
    QCOMPARE(tx_query_output_account(&d.channels[0], &account), 0);
    QCOMPARE(account.carrier, uint8_t(TX_CARRIER_FIXED));
    QCOMPARE(account.frequency, 1e9);
    QCOMPARE(account.level, -10.0);
}

// An off answered past the time-out, taken or refused: unknown until the link reads its
// answer, which the next call does first; then the account holds what the instrument did.
void tst_OutputAccount::aLateAnswerIsTheInstrumentsWord_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("refused late") << true;
    QTest::newRow("taken late") << false;
}

void tst_OutputAccount::aLateAnswerIsTheInstrumentsWord()
{
    QFETCH(bool, refused);
    OpenDevice d;
    QCOMPARE(d.openClean(), 0);
    channel_handle *channel = &d.channels[0];
    QCOMPARE(tx_config_ffm(channel, 1e9, -10.0f), 0);
    QCOMPARE(tx_config_output(channel, 1, 0), 0);
    QCOMPARE(channel_start(channel), 0);
    Fault late = OnRecord(refused ? Fault::FailStatus : Fault::Delay, 78);
    // FailStatus already uses `value` for its status, so its delay goes into `lateMs`; a Delay
    // fault carries the milliseconds in `value`.
    if (refused)
        late.lateMs = 800; // past the bus's 500 ms
    else
        late.value = 800;
    d.emu.core.injectFault(late);
    QCOMPARE(tx_switch_output(channel, 0, 0), int(DORVIK_BUS_NO_ANSWER));
    tx_output_account account{};
    // Asking for the account does not read the link, so the part is still unknown here.
    QCOMPARE(tx_query_output_account(channel, &account), 0);
    QCOMPARE(account.rf, uint8_t(TX_PART_UNKNOWN));

    // This call picks up the late answer before sending its own records, and must still succeed.
    QCOMPARE(tx_config_ffm(channel, 2e9, -10.0f), 0);
    QCOMPARE(tx_query_output_account(channel, &account), 0);
    // A refused off leaves RF on, a taken one turns it off; the account has to agree either way.
    QCOMPARE(d.emu.core.outputState().rf, refused);
    QCOMPARE(account.rf, uint8_t(refused ? TX_PART_ON : TX_PART_OFF));
    // Off in both rows, since it was off before and the switch asked for off.
    QCOMPARE(account.modulation, uint8_t(TX_PART_OFF));
    QCOMPARE(account.frequency, 2e9);
}

void tst_OutputAccount::openLeavesTheOutputOff()
{
    OpenDevice d;
    QCOMPARE(d.open(), 0);
    tx_output_account account{};
    QCOMPARE(tx_query_output_account(&d.channels[0], &account), 0);
    QCOMPARE(account.linked, uint8_t(1));
    QCOMPARE(account.rf, uint8_t(TX_PART_OFF));
    QCOMPARE(account.modulation, uint8_t(TX_PART_OFF));
    QCOMPARE(account.running, uint8_t(TX_PART_OFF));
    // The open's channel reset sets the channel's own defaults, which the host does not know.
    QCOMPARE(account.carrier, uint8_t(TX_CARRIER_UNKNOWN));
    // The baseband, unlike the carrier, is known after opening.
    QCOMPARE(account.baseband, uint8_t(TX_BASEBAND_PLAIN));
    // A copy of the first channel's handle with an index past the end: the query must refuse it by
    // its range.
    channel_handle beyond = d.channels[0];
    beyond.index = 1;
    QCOMPARE(tx_query_output_account(&beyond, &account), int(DORVIK_PARAM_OUT_OF_RANGE));
}

// Runs without a GUI application, so no display is needed, while the event loop used by the
// qWaitFor calls is there.
QTEST_GUILESS_MAIN(tst_OutputAccount)
#include "tst_outputaccount.moc"
