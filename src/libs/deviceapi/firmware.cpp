#include "firmware.h"

#include "device.h"
#include "waits.h"

#include <cstring>
#include <vector>

namespace dorvik {
namespace {

constexpr long kFpgaFileOffset = 0x4000A0;
constexpr uint8_t kFpgaPacket = 254;
constexpr uint8_t kFpgaControl = 255;
constexpr uint8_t kFpgaBegin = 1;
constexpr uint8_t kFpgaFinish = 5;
constexpr uint8_t kFpgaReady = 1;
constexpr uint8_t kFpgaErased = 0x55;
constexpr int kReadyPolls = 20;
constexpr int kErasePolls = 300;
constexpr int kConfirmPolls = 10;

constexpr uint8_t kStepStart = 0x31;
constexpr uint8_t kStepErase = 0x34;
constexpr uint8_t kStepData = 0x35;
constexpr uint8_t kStepFinish = 0x33;
constexpr uint8_t kAck = 6;
constexpr int kEraseReads = 10;
constexpr uint32_t kPacketTimeoutMs = 2000;
constexpr size_t kEioHeader = 0x2800;
constexpr size_t kMcuHeader = 0x4000;
constexpr auto kBeforeErase = std::chrono::milliseconds(300);
constexpr auto kAfterFinish = std::chrono::seconds(3);

const char kBusError[] = "Bus Error!. Please restart the hardware and try again!...\n";

// "title  0.00%", then every step overwrites the last seven characters.
class Progress
{
public:
    Progress(std::FILE *out, const char *title, size_t count)
        : out_(out)
        , count_(count)
    {
        std::fprintf(out_, "%s%6.2f%%", title, 0.0);
        std::fflush(out_);
    }
    void step()
    {
        ++done_;
        std::fprintf(out_, "\b\b\b\b\b\b\b%6.2f%%", double(float(done_ * 100) / float(count_)));
        std::fflush(out_);
    }
    // Ends the display; returns status for the caller's convenience.
    int end(int status)
    {
        std::fputs("\n", out_);
        return status;
    }

private:
    std::FILE *out_;
    size_t count_;
    size_t done_ = 0;
};

int FpgaWrite(device_object *device, const uint8_t *record)
{
    int32_t length = int32_t(kRecordSize);
    return device->bus->write_command(record, &length) == 0 ? 0 : DORVIK_BUS_DISCONNECTED;
}

int FpgaSendPacket(device_object *device, uint8_t command, const uint8_t *payload, size_t length)
{
    uint8_t record[kRecordSize];
    std::memset(record, 0xFF, sizeof record);
    const size_t n = std::min<size_t>(length, kRecordSize - 2);
    record[0] = command;
    record[1] = uint8_t(n);
    std::memcpy(record + 2, payload, n);
    return FpgaWrite(device, record);
}

int FpgaControl(device_object *device, uint8_t code)
{
    return FpgaSendPacket(device, kFpgaControl, &code, 1);
}

enum class Poll { Seen, NotSeen, BusError };

// Reads single-byte answers until one equals wanted. Not-ready answers (-303)
// are part of waiting; any other failure is a bus error unless ignored.
Poll PollFor(device_object *device, uint8_t wanted, int tries, bool ignoreErrors)
{
    for (int i = 0; i < tries; ++i) {
        uint8_t byte = 0;
        int32_t length = 1;
        const int32_t status = device->bus->read_reply(&byte, &length);
        if (status == 0 && length >= 1 && byte == wanted)
            return Poll::Seen;
        if (status != 0 && status != kUsbNotReady && !ignoreErrors)
            return Poll::BusError;
    }
    return Poll::NotSeen;
}

struct McuReply
{
    int32_t status = 0;
    uint8_t bytes[kQueryReplySize] = {};
    bool acked() const { return bytes[0] == kAck; }
};

McuReply McuTransact(device_object *device, const command_record &record, uint32_t timeoutMs)
{
    McuReply reply;
    int32_t requestLength = int32_t(kRecordSize);
    int32_t replyLength = int32_t(kQueryReplySize);
    reply.status = device->bus->transact(record.bytes, &requestLength, reply.bytes, &replyLength, timeoutMs);
    return reply;
}

// Reads an image file from offset header to its end; false when it cannot be
// read or is shorter than its header.
bool ReadImage(const char *path, size_t header, std::vector<uint8_t> &image)
{
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = size >= 0 && size_t(size) >= header && std::fseek(file, long(header), SEEK_SET) == 0;
    if (ok) {
        image.resize(size_t(size) - header);
        ok = std::fread(image.data(), 1, image.size(), file) == image.size();
    }
    std::fclose(file);
    return ok;
}

} // namespace

command_record McuCommandRecord(uint8_t target, uint8_t step, uint8_t byte2, const uint8_t *payload, size_t length)
{
    command_record record(target);
    record.bytes[1] = step;
    record.bytes[2] = byte2;
    if (payload)
        std::memcpy(record.bytes + 4, payload, std::min(length, kRecordCrcOffset - 4));
    SealRecord(record);
    return record;
}

int UpdateFpgaFirmware(device_object *device, const char *path, std::FILE *out)
{
    std::fputs("Ready to update FPGA firmware, please wait...\n", out);
    std::FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return DORVIK_UPDATE_FILE_UNUSABLE;
    std::vector<uint8_t> image(kFpgaImageSize, 0);
    size_t size = kFpgaImageSize;
    if (std::strstr(path, ".rpd")) {
        size = std::fread(image.data(), 1, image.size(), file);
        // An image that does not fit the buffer would be cut short without notice.
        uint8_t extra;
        const bool tooLong = std::fread(&extra, 1, 1, file) == 1;
        std::fill(image.begin() + long(size), image.end(), 0xFF);
        if (tooLong) {
            std::fclose(file);
            return DORVIK_UPDATE_FILE_UNUSABLE;
        }
    } else if (std::fseek(file, kFpgaFileOffset, SEEK_SET) == 0) {
        std::fread(image.data(), 1, image.size(), file);
    }
    std::fclose(file);

    std::fprintf(out, "Image Size to Update is: %d Bytes...\n", int(size));
    std::fprintf(out, "Image Packets Count is: %d Packets...\n", int(kFpgaPacketCount));
    std::fputs("Begin RemoteUpdating...\n", out);
    auto busError = [out] {
        std::fputs(kBusError, out);
        return DORVIK_BUS_DISCONNECTED;
    };

    if (FpgaControl(device, kFpgaBegin) != 0 || PollFor(device, kFpgaReady, kReadyPolls, false) == Poll::BusError)
        return busError();
    std::fputs("Application 1 Hardware upgrade in progress...\n", out);
    std::fputs("Erase Flash, please wait...\n", out);
    // Writing over a flash that was not erased would leave a broken image behind.
    if (PollFor(device, kFpgaErased, kErasePolls, false) != Poll::Seen)
        return busError();
    std::fputs("Erase completed!\n", out);

    Progress progress(out, "Firmware Downloading...", kFpgaPacketCount);
    for (size_t k = 0; k < kFpgaPacketCount; ++k) {
        const size_t at = k * kFpgaPacketSize;
        const uint8_t length = uint8_t(std::min(kFpgaPacketSize, kFpgaImageSize - at));
        if (FpgaSendPacket(device, kFpgaPacket, image.data() + at, length) != 0 || FpgaControl(device, length) != 0)
            return progress.end(busError());
        // A packet the FPGA did not confirm is a hole in its image.
        if (PollFor(device, length, kConfirmPolls, true) != Poll::Seen)
            return progress.end(busError());
        progress.step();
    }
    if (FpgaControl(device, kFpgaFinish) != 0)
        return progress.end(DORVIK_BUS_DISCONNECTED);
    progress.end(0);
    std::fputs("FPGA firmware update completed!\n", out);
    return 0;
}

int UpdateMcuFirmware(device_object *device, uint8_t target, const char *path, std::FILE *out)
{
    std::fputs("Ready to update MCU firmware, please wait...\n", out);
    const bool eio = target == kEioMcu;
    std::vector<uint8_t> image;
    if (!ReadImage(path, eio ? kEioHeader : kMcuHeader, image))
        return DORVIK_UPDATE_FILE_UNUSABLE;

    const McuReply start = McuTransact(device, McuCommandRecord(target, eio ? 0 : kStepStart), eio ? 10000 : 4000);
    if (!start.acked())
        return DORVIK_UPDATE_NOT_STARTED;
    if (start.status != 0)
        return DORVIK_BUS_DISCONNECTED;
    if (eio)
        return UpdateEioFirmware(device, target, image.data(), image.size(), out);

    Waits().sleepFor(kBeforeErase);
    std::fputs("Erase flash, please wait...\n", out);
    McuReply erase = McuTransact(device, McuCommandRecord(target, kStepErase), 30000);
    for (int i = 0; i < kEraseReads && !erase.acked(); ++i) {
        int32_t length = int32_t(kQueryReplySize);
        device->bus->read_reply(erase.bytes, &length);
    }
    // Data written over a flash that was not erased would be reported as a good update.
    if (!erase.acked() || device->bus->set_timeout(int32_t(kPacketTimeoutMs)) != 0)
        return DORVIK_UPDATE_NOT_STARTED;
    std::fputs("Flash erase complete...\n", out);

    const size_t count = (image.size() + kMcuPacketSize - 1) / kMcuPacketSize;
    Progress progress(out, "Updating MCU Firmware...", count);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * kMcuPacketSize;
        const McuReply data = McuTransact(
            device, McuCommandRecord(target, kStepData, 0, image.data() + at, std::min(kMcuPacketSize, image.size() - at)),
            5000);
        if (data.status != 0)
            return progress.end(DORVIK_BUS_DISCONNECTED);
        if (!data.acked())
            return progress.end(DORVIK_UPDATE_PACKET_REFUSED);
        if (device->bus->set_timeout(int32_t(kPacketTimeoutMs)) != 0)
            return progress.end(DORVIK_BUS_DISCONNECTED);
        progress.step();
    }
    progress.end(0);

    const McuReply finish = McuTransact(device, McuCommandRecord(target, kStepFinish), kPacketTimeoutMs);
    if (!finish.acked())
        return DORVIK_UPDATE_NOT_FINISHED;
    if (finish.status != 0)
        return DORVIK_BUS_DISCONNECTED;
    Waits().sleepFor(kAfterFinish);
    return 0;
}

int UpdateEioFirmware(device_object *device, uint8_t target, const uint8_t *image, size_t length, std::FILE *out)
{
    if (!image || length == 0)
        return DORVIK_UPDATE_EIO_REFUSED;
    const size_t count = (length + kEioPacketSize - 1) / kEioPacketSize;
    Progress progress(out, "Updating EIO Firmware...", count);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * kEioPacketSize;
        const size_t n = std::min(kEioPacketSize, length - at);
        const bool last = k + 1 == count;
        const McuReply reply =
            McuTransact(device, McuCommandRecord(target, last ? 2 : 1, uint8_t(n), image + at, n), kPacketTimeoutMs);
        if (reply.status != 0)
            return progress.end(DORVIK_BUS_DISCONNECTED);
        if (!reply.acked())
            return progress.end(DORVIK_UPDATE_EIO_REFUSED);
        progress.step();
    }
    return progress.end(0);
}

} // namespace dorvik

using namespace dorvik;

namespace {

// Each update opens USB instrument 0 on a device object of its own.
template <typename Sequence>
int OnFirstUsbInstrument(Sequence &&sequence)
{
    device_object device;
    if (CreateBus(&device, interface_settings{}, 0) != 0)
        return DORVIK_BUS_OPEN_FAILED;
    return sequence(&device);
}

} // namespace

extern "C" {

int device_update_fpga_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateFpgaFirmware(d, path, stdout); });
}

int device_update_eiomcu_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateMcuFirmware(d, kEioMcu, path, stdout); });
}

int device_update_rootmcu_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateMcuFirmware(d, kRootMcu, path, stdout); });
}

int device_update_nodemcu_firmware(const char *path)
{
    return OnFirstUsbInstrument([path](device_object *d) { return UpdateMcuFirmware(d, kNodeMcu, path, stdout); });
}

} // extern "C"
