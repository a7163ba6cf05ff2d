#include "device.h"
#include "waits.h"

namespace dorvik {
namespace {
constexpr auto kClearSettle = std::chrono::milliseconds(5);
} // namespace
} // namespace dorvik

using namespace dorvik;

extern "C" int tx_clear_waveform(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    device_object *device = *handle;
    channel_handle channel{};
    channel.device = handle;
    if (const int stopped = channel_stop(&channel))
        return stopped;
    for (ChannelState &state : device->channels)
        state.playlistCount = 0;
    command_record clear(56);
    const int status = DeviceSendCommand(device, clear);
    Waits().busyWait(kClearSettle);
    return status;
}
