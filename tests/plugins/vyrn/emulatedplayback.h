// An emulated instrument opened through Core, on which the TX session plays a
// playback business from the instrument's memory.
#pragma once

#include "coreservicesfixture.h"
#include "vyrnrig.h"

#include <core/businesses/ibusiness.h>
#include <core/txpipeline/txsessionservice.h>
#include <wavfixtures/wavfixtures.h>

#include <QTest>

#include <cstring>

namespace VyrnTest {

struct EmulatedPlayback
{
    // The instrument becomes the current device; true once the session muted it and
    // the business sees usable capabilities. The Core services must be started.
    bool open(const Core::IBusiness *business)
    {
        session = Core::Internal::TxSessionService::instance();
        return session && openEmulated(instrument)
               && QTest::qWaitFor([this] {
                      return session->hasAppliedRequest() && session->appliedPipeline() == Core::TxPipelineKind::Mute;
                  })
               && business->deviceCapabilities().usable();
    }
    // Output on at 1 GHz with the business selected; true once fixed playback is applied.
    bool playSelected(Core::IBusiness *business)
    {
        instrument.emu.core.clearLog();
        session->setSelectedBusiness(business);
        CoreTest::userSets("Center", 1e9);
        CoreTest::userSets("RF", 1);
        CoreTest::userSets("Mod", 1);
        return QTest::qWaitFor(
                [this] {
                    return session->hasAppliedRequest()
                           && session->appliedPipeline() == Core::TxPipelineKind::FixedPlayback;
                },
                10000);
    }
    // The instrument's waveform memory holds exactly these words.
    bool holds(const QVector<qint16> &words) const
    {
        const QByteArray sent = WavFixtures::littleEndianWords(words);
        if (instrument.emu.core.waveformSlots() != 1)
            return false;
        const std::vector<uint8_t> stored = instrument.emu.core.waveform(0);
        return int(stored.size()) == sent.size() && std::memcmp(stored.data(), sent.constData(), stored.size()) == 0;
    }

    EmulatedInstrument instrument;
    Core::Internal::TxSessionService *session = nullptr;
};

} // namespace VyrnTest
