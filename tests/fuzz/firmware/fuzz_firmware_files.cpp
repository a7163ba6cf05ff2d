// What the updater finds in its firmware folder is outside input: the names it
// scans, and the image of the file it picks, judged before anything is written.
// The input gives, in this order:
//  - a selector: the component (its low bits), the device model and whether the
//    device identified itself;
//  - the folder: a count, then each name as a length and its bytes;
//  - the picked file: its size (u32, at most kMaxFile; sparse, zero-filled) and
//    patches of it (u32 offset, u8 length, bytes) up to a zero length;
//  - the rest: the instrument's answers during the update, answer after answer.
#include "../common/devicefuzzing.h"

#include <deviceapi/device.h>
#include <deviceapi/firmware.h>
#include <deviceapi/mcuupdate.h>
#include <discovery.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// An FPGA flash file holds its image at 0x4000A0; root images need 1.1 MB past their header.
constexpr uint32_t kMaxFile = 0x4000A0 + 0x20000;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

using FuzzSupport::ByteStream;

// The instrument's side of the update: each operation takes a flags byte (bit 0
// fails it, bit 1 answers "not ready"), replies take their bytes; an input that
// ran out fails everything.
class ScriptedBus final : public dorvik::abus
{
public:
    explicit ScriptedBus(ByteStream &input) : abus(0), input_(input) {}

    int32_t list_devices(device_info *, uint32_t, uint32_t *count) override { return *count = 0, 0; }
    int32_t open() override { return 0; }
    int32_t close() override { return 0; }
    int32_t set_timeout(int32_t ms) override { return current_timeout = ms, status(); }
    int32_t write_command(const uint8_t *, int32_t *) override { return status(); }
    int32_t transact(const uint8_t *, int32_t *, uint8_t *reply, int32_t *replyLength, uint32_t) override
    {
        return answer(reply, replyLength);
    }
    int32_t read_reply(uint8_t *buffer, int32_t *length) override { return answer(buffer, length); }
    int32_t write_stream(const uint8_t *, int32_t *) override { return status(); }
    int32_t read_stream(uint8_t *buffer, int32_t *length) override { return answer(buffer, length); }
    int32_t request10() override { return status(); }
    int32_t reset_stream() override { return status(); }
    int32_t write_identity(const uint8_t *, uint8_t) override { return status(); }
    int32_t request13() override { return status(); }
    int32_t request14() override { return status(); }
    // The bus controller's image is not judged here.
    int32_t write_bus_firmware(const uint8_t *, int32_t) override { return dorvik::kUsbTransferFailed; }
    int32_t read_bytes(uint8_t *, int32_t) override { return status(); }
    int32_t request17() override { return status(); }
    int32_t query_bus_info() override { return status(); }

private:
    int32_t status()
    {
        if (input_.empty())
            return dorvik::kUsbTransferFailed;
        const uint8_t flags = input_.byte();
        return flags & 1 ? dorvik::kUsbTransferFailed : flags & 2 ? dorvik::kUsbNotReady : 0;
    }
    int32_t answer(uint8_t *to, int32_t *length)
    {
        const int32_t result = status();
        const int32_t room = std::max(*length, 0);
        *length = result == dorvik::kUsbTransferFailed ? 0 : std::min<int32_t>(room, input_.byte() * 2);
        input_.fill(to, size_t(*length));
        return result;
    }

    ByteStream &input_;
};

const std::filesystem::path &folder()
{
    static const std::filesystem::path path = FuzzSupport::runFolder("fuzz_firmware_files") / "firmware";
    return path;
}

std::FILE *nowhere()
{
    static std::FILE *file = std::fopen("/dev/null", "w");
    return file;
}

// A file name as a folder can hold it.
std::string fileName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    return name.empty() || name == "." || name == ".." ? std::string("_") : name;
}

bool writeImage(const std::string &path, ByteStream &input)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0)
        return false;
    const uint32_t size = input.u32() % (kMaxFile + 1);
    bool ok = ::ftruncate(fd, off_t(size)) == 0;
    for (uint8_t length = input.byte(); ok && length != 0; length = input.byte()) {
        const uint32_t offset = input.u32() % (size + 1);
        const std::string bytes = input.bytes(std::min<uint32_t>(length, size - offset));
        ok = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
    }
    ::close(fd);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FuzzSupport::VirtualClock clock;
    dorvik::SetWaitClockForTesting(&clock);
    ByteStream input;
    input.reset(data, size);

    const uint8_t selector = input.byte();
    static const char *const components[] = {"fpga", "mcu_root", "mcu_node", "eio", "bus"};
    static const uint16_t models[] = {0, 122, 123, 132};
    const std::string component = components[(selector & 7) % 5];
    const uint16_t model = models[(selector >> 3) & 3];

    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    std::filesystem::create_directories(folder());
    const std::string folderText = folder().string() + "/";
    const int names = input.byte() % 9;
    for (int i = 0; i < names; ++i) {
        const std::string name = fileName(input.bytes(input.byte()));
        std::FILE *file = std::fopen((folderText + name).c_str(), "wb");
        if (file)
            std::fclose(file);
    }

    const updater::DiscoveryContext context{folderText, model, bool(selector & 0x20), updater::Console{stdin, nowhere()}};
    std::string path;
    if (!updater::FindFirmwareFiles(component, path, context))
        return 0;
    check(path.compare(0, folderText.size(), folderText) == 0);
    std::vector<uint32_t> version;
    check(updater::VersionOfFileName(path.substr(folderText.size()), version));
    updater::ParseFirmwareVersion(path);
    if (component == "bus" || !writeImage(path, input))
        return 0;

    device_object device;
    device.bus = std::make_unique<ScriptedBus>(input);
    if (component == "fpga")
        dorvik::UpdateFpgaFirmware(&device, path.c_str(), nowhere());
    else
        dorvik::UpdateMcuFirmwareVersioned(&device,
                                           component == "eio"        ? dorvik::kEioMcu
                                           : component == "mcu_node" ? dorvik::kNodeMcu
                                                                     : dorvik::kRootMcu,
                                           path.c_str(), selector >> 6, nowhere());
    return 0;
}
