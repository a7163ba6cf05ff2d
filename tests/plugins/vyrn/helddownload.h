// A waveform download the emulated instrument holds up in its middle, for an edit made
// while it runs. While one lives, a payload above 2,000,000 bytes is extended (needs the
// process-wide claim), so a waveform of a few MB meets the same rule as one above
// 131,072,000 bytes and downloads in a moment.
#pragma once

#include "vyrnrig.h"

#include <core/txpipeline/playbackpayload.h>
#include <deviceapi/bytes.h>

#include <QTest>

namespace VyrnTest {

struct HeldDownload
{
    static constexpr quint64 kLargestOrdinaryBytes = 2000000;

    // Before the download starts: after some 1 MB of it the transfer pauses for two seconds.
    explicit HeldDownload(EmulatedInstrument &emulated) : instrument(emulated)
    {
        Core::PlaybackPayloadReservation::setLargestOrdinaryBytes(kLargestOrdinaryBytes);
        instrument.emu.core.injectFault({emulator::Fault::Delay, emulator::kOpWriteStream, 64, 10, 200});
    }
    ~HeldDownload()
    {
        instrument.emu.core.clearFaults();
        Core::PlaybackPayloadReservation::setLargestOrdinaryBytes(0);
    }
    HeldDownload(const HeldDownload &) = delete;
    HeldDownload &operator=(const HeldDownload &) = delete;

    // True once part of the waveform has gone and none of it is stored yet.
    bool inItsMiddle() const
    {
        return QTest::qWaitFor([this] { return instrument.emu.core.streamBytes() > (512u << 10); }, 60000)
               && instrument.emu.core.waveformSlots() == 0;
    }
    // The rate of the last play list the instrument was sent; 0 when none.
    double playedRate() const
    {
        const auto lists = Records(instrument.emu.core, kPlaylistCommand);
        return lists.empty() ? 0 : dorvik::LoadLe<double>(lists.back().data() + 24);
    }
    // The bytes of the last waveform stored.
    quint64 storedBytes() const
    {
        const size_t stored = instrument.emu.core.waveformSlots();
        return stored == 0 ? 0 : instrument.emu.core.waveform(uint16_t(stored - 1)).size();
    }

    EmulatedInstrument &instrument;
};

} // namespace VyrnTest
