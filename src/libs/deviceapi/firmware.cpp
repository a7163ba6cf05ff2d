/*
 * Writes firmware images into an instrument's FPGA and MCUs over its bus. The updates that take a
 * file load and judge the image first, so a refused file sends nothing; they then start the target
 * and send packets, each confirmed before the next. The FPGA path writes plain records and polls
 * for single-byte answers, while the MCU path sends sealed records and looks for the
 * acknowledgement in the transaction's reply. The EIO MCU branches off after the common start and
 * gets no separate erase or finish. A failed packet ends the update; it is not sent again.
 */
#include "firmware.h"

#include "device.h"
#include "waits.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace dorvik {
namespace {

constexpr long kFpgaFileOffset = 0x4000A0;
constexpr uint8_t kFpgaPacket = 254;
constexpr uint8_t kFpgaControl = 255;
// Begin and finish travel as the one payload byte of a control record; the ready and erased values
// below are answer bytes polled for after the begin.
constexpr uint8_t kFpgaBegin = 1;
constexpr uint8_t kFpgaFinish = 5;
constexpr uint8_t kFpgaReady = 1;
constexpr uint8_t kFpgaErased = 0x55;
// These limits count reads, not time, so how long a wait lasts depends on how long each bus read
// takes.
constexpr int kReadyPolls = 20;
constexpr int kErasePolls = 300;
constexpr int kConfirmPolls = 10;

constexpr uint32_t kPacketTimeoutMs = 2000;
constexpr auto kBeforeErase = std::chrono::milliseconds(300);
constexpr auto kAfterFinish = std::chrono::seconds(3);

const char kBusError[] = "Bus Error!. Please restart the hardware and try again!...\n";
// Has no full stop or newline because UpdateFailed adds both; kBusError is printed directly and
// carries its own.
const char kMcuBusError[] = "bus error, please restart the hardware and try again";

// Sends a full record whatever its payload, and folds every bus failure into one status, so
// callers need only test for non-zero.
int FpgaWrite(device_object *device, const uint8_t *record)
{
    int32_t length = int32_t(kRecordSize);
    return device->bus->write_command(record, &length) == 0 ? 0 : DORVIK_BUS_DISCONNECTED;
}

int FpgaSendPacket(device_object *device, uint8_t command, const uint8_t *payload, size_t length)
{
    uint8_t record[kRecordSize];
    std::memset(record, 0xFF, sizeof record);
    // Two bytes go to the command and the length, so a longer payload is cut to what is left.
    // Bytes after a short payload stay 0xFF, and the length byte tells how many count.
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
        // The length is both capacity and result, so it is set afresh for each read, as is the
        // byte, which keeps an earlier answer from being matched again.
        int32_t length = 1;
        const int32_t status = device->bus->read_reply(&byte, &length);
        if (status == 0 && length >= 1 && byte == wanted)
            return Poll::Seen;
        if (status != 0 && status != kUsbNotReady && !ignoreErrors)
            return Poll::BusError;
    }
    return Poll::NotSeen;
}

// An image that holds nothing but erased (0xFF) or zero bytes.
bool Blank(const uint8_t *data, size_t size)
{
    // The two tests are separate, so a mix of 0xFF and zero bytes is not blank. An empty range
    // counts as blank, since all_of holds for no elements.
    return std::all_of(data, data + size, [](uint8_t b) { return b == 0xFF; })
           || std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
}

// An image file opened and measured, so that it is judged before anything
// reaches the instrument.
class ImageFile
{
public:
    // A null path counts as a file that did not open. When seeking or measuring fails, size()
    // stays negative while opened() is true, so callers check both.
    explicit ImageFile(const char *path)
        : file_(path ? std::fopen(path, "rb") : nullptr)
    {
        if (file_ && std::fseek(file_, 0, SEEK_END) == 0)
            size_ = std::ftell(file_);
    }
    ~ImageFile()
    {
        if (file_)
            std::fclose(file_);
    }
    ImageFile(const ImageFile &) = delete;
    ImageFile &operator=(const ImageFile &) = delete;

    bool opened() const { return file_ != nullptr; }
    // The file's length; negative when it cannot be measured.
    long size() const { return size_; }
    bool read(long offset, uint8_t *to, size_t length)
    {
        // Seeks from the start each time, because measuring left the position at the end. A short
        // read fails as a whole, though some bytes may already be in the buffer. The file must be
        // open.
        return std::fseek(file_, offset, SEEK_SET) == 0 && std::fread(to, 1, length, file_) == length;
    }

private:
    std::FILE *file_;
    long size_ = -1;
};

bool IsRawFpgaImage(const char *path)
{
    return std::strstr(path, ".rpd") != nullptr;
}

} // namespace

// Returns the bus status and the reply bytes together without judging them, since callers weigh
// the acknowledgement and the status in different orders.
McuReply McuTransact(device_object *device, const command_record &record, uint32_t timeoutMs)
{
    McuReply reply;
    int32_t requestLength = int32_t(kRecordSize);
    int32_t replyLength = int32_t(kQueryReplySize);
    reply.status = device->bus->transact(record.bytes, &requestLength, reply.bytes, &replyLength, timeoutMs);
    return reply;
}

// Prints the reason, a printf format without its own full stop, and hands the status back so that
// a caller can report and return in one statement.
int UpdateFailed(std::FILE *out, int status, const char *reason, ...)
{
    std::fputs("Firmware update failed: ", out);
    va_list args;
    va_start(args, reason);
    std::vfprintf(out, reason, args);
    va_end(args);
    std::fputs(".\n", out);
    std::fflush(out);
    return status;
}

// The percentage is always seven characters wide up to 100%, as in "  0.00%" and "100.00%", which
// is what lets step() overwrite it with seven backspaces. The count must not be zero, because
// step() divides by it.
UpdateProgress::UpdateProgress(std::FILE *out, const char *title, size_t count)
    : out_(out)
    , count_(count)
{
    std::fprintf(out_, "%s%6.2f%%", title, 0.0);
    std::fflush(out_);
}

void UpdateProgress::step()
{
    ++done_;
    // With 8 packets, the first step gives 100 / 8 and prints " 12.50%".
    std::fprintf(out_, "\b\b\b\b\b\b\b%6.2f%%", double(float(done_ * 100) / float(count_)));
    std::fflush(out_);
}

// Ends the progress line and passes the status through. Used as an argument to UpdateFailed, it
// runs before that function's body, so the failure text starts on a new line.
int UpdateProgress::end(int status)
{
    std::fputs("\n", out_);
    return status;
}

// Loads what follows the first skip bytes of the file. The caller chooses the status for an empty
// or header-only file through tooShort; other refusals have fixed statuses. On success the image
// holds at least one byte, so the packet counts derived from it are never zero.
int ReadMcuImage(uint8_t target, const char *path, size_t skip, int tooShort, std::vector<uint8_t> &image,
                 std::FILE *out)
{
    ImageFile file(path);
    if (!file.opened())
        return UpdateFailed(out, DORVIK_UPDATE_FILE_UNUSABLE, "the image file cannot be opened");
    const long header = long(skip);
    // The name is examined only after the open succeeded, which rules out a null path reaching
    // strstr.
    if (IsRawFpgaImage(path))
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "a raw FPGA image (.rpd) cannot update an MCU");
    if (file.size() < 0)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image file cannot be read");
    if (file.size() == 0)
        return UpdateFailed(out, tooShort, "the image file is empty");
    if (file.size() <= header)
        return UpdateFailed(out, tooShort, "the file holds no image after its %ld-byte header", header);
    const size_t size = size_t(file.size() - header);
    // The size is rounded up to whole packets before the comparison, so a last partial packet
    // counts in full: two packets and one byte are weighed as three.
    if (target == kRootMcu && (size + kMcuPacketSize - 1) / kMcuPacketSize * kMcuPacketSize > kRootMcuFlash)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED,
                            "the image is larger than the root MCU flash of %zu bytes", kRootMcuFlash);
    image.resize(size);
    if (!file.read(header, image.data(), size))
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image file cannot be read");
    if (Blank(image.data(), size))
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image holds only blank bytes");
    return 0;
}

// Builds a record with the step in byte 1, a step-specific value in byte 2 and the payload from
// byte 4. A payload that would run into the CRC field is cut short, so callers must split their
// data to fit.
command_record McuCommandRecord(uint8_t target, uint8_t step, uint8_t byte2, const uint8_t *payload, size_t length)
{
    command_record record(target);
    record.bytes[1] = step;
    record.bytes[2] = byte2;
    if (payload)
        std::memcpy(record.bytes + 4, payload, std::min(length, kRecordCrcOffset - 4));
    // Sealing comes last, since no byte may change after it.
    SealRecord(record);
    return record;
}

int UpdateFpgaFirmware(device_object *device, const char *path, std::FILE *out)
{
    std::fputs("Ready to update FPGA firmware, please wait...\n", out);
    ImageFile file(path);
    if (!file.opened())
        return UpdateFailed(out, DORVIK_UPDATE_FILE_UNUSABLE, "the image file cannot be opened");
    // A raw image (".rpd" in its name) is the image itself, padded with erased
    // bytes; any other file is a flash file holding the image at kFpgaFileOffset,
    // padded with zeros when the file ends early.
    const bool raw = IsRawFpgaImage(path);
    // The buffer always has the full image size, and its fill value becomes the padding wherever
    // the file supplies no data.
    std::vector<uint8_t> image(kFpgaImageSize, raw ? 0xFF : 0);
    const long offset = raw ? 0 : kFpgaFileOffset;
    // A negative size has to be caught before the casts to size_t below, which would turn it into
    // a huge length.
    if (file.size() < 0)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image file cannot be read");
    if (file.size() == 0)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image file is empty");
    if (raw && size_t(file.size()) > kFpgaImageSize)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED,
                            "the raw image (.rpd) is larger than the FPGA image of %zu bytes", kFpgaImageSize);
    // The offset 0x4000A0 is 4194464, so a flash file of that length is refused and one byte more
    // gives an image of one byte plus padding.
    if (file.size() <= offset)
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED,
                            "the flash file ends before its FPGA image, which begins at byte %ld", kFpgaFileOffset);
    const size_t length = std::min(size_t(file.size() - offset), kFpgaImageSize);
    if (!file.read(offset, image.data(), length))
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image file cannot be read");
    // Only bytes read from the file are judged. With the zero padding included, a short flash file
    // of 0xFF bytes would no longer look blank.
    if (Blank(image.data(), length))
        return UpdateFailed(out, DORVIK_UPDATE_IMAGE_REFUSED, "the image holds only blank bytes");
    // This size is only reported. A short raw image shows its own length, yet the loop below still
    // sends the full padded image.
    const size_t size = raw ? length : kFpgaImageSize;

    std::fprintf(out, "Image Size to Update is: %d Bytes...\n", int(size));
    std::fprintf(out, "Image Packets Count is: %d Packets...\n", int(kFpgaPacketCount));
    std::fputs("Begin RemoteUpdating...\n", out);
    auto busError = [out] {
        std::fputs(kBusError, out);
        return DORVIK_BUS_DISCONNECTED;
    };

    // A ready answer that does not come is tolerated and only a bus error stops here; the erase
    // answer awaited next decides whether data may be sent.
    if (FpgaControl(device, kFpgaBegin) != 0 || PollFor(device, kFpgaReady, kReadyPolls, false) == Poll::BusError)
        return busError();
    std::fputs("Application 1 Hardware upgrade in progress...\n", out);
    std::fputs("Erase Flash, please wait...\n", out);
    // Writing over a flash that was not erased would leave a broken image behind.
    if (PollFor(device, kFpgaErased, kErasePolls, false) != Poll::Seen)
        return busError();
    std::fputs("Erase completed!\n", out);

    UpdateProgress progress(out, "Firmware Downloading...", kFpgaPacketCount);
    for (size_t k = 0; k < kFpgaPacketCount; ++k) {
        const size_t at = k * kFpgaPacketSize;
        // The last packet may be shorter, when the image size is not a multiple of the packet
        // size. The value must fit one byte, as it serves as length, control code and expected
        // answer.
        const uint8_t length = uint8_t(std::min(kFpgaPacketSize, kFpgaImageSize - at));
        // Each data record is followed by a control record carrying its length, and the FPGA
        // confirms by answering with that same number.
        if (FpgaSendPacket(device, kFpgaPacket, image.data() + at, length) != 0 || FpgaControl(device, length) != 0)
            return progress.end(busError());
        // A packet the FPGA did not confirm is a hole in its image.
        if (PollFor(device, length, kConfirmPolls, true) != Poll::Seen)
            return progress.end(busError());
        progress.step();
    }
    // No answer is polled for after the finish, so success here means that the control record was
    // written.
    if (FpgaControl(device, kFpgaFinish) != 0)
        return progress.end(DORVIK_BUS_DISCONNECTED);
    progress.end(0);
    std::fputs("FPGA firmware update completed!\n", out);
    return 0;
}

// Runs start, erase, data and finish in that order, each step needing the acknowledgement of the
// one before. For the EIO MCU only the start is sent here, with step 0 and a longer time-out,
// before its own packet loop takes over.
int UpdateMcuFirmware(device_object *device, uint8_t target, const char *path, std::FILE *out)
{
    std::fputs("Ready to update MCU firmware, please wait...\n", out);
    const bool eio = target == kEioMcu;
    std::vector<uint8_t> image;
    if (const int refused = ReadMcuImage(target, path, eio ? kEioHeader : kMcuHeader,
                                         eio ? DORVIK_UPDATE_EIO_REFUSED : DORVIK_UPDATE_IMAGE_REFUSED, image, out))
        return refused;

    const McuReply start = McuTransact(device, McuCommandRecord(target, eio ? 0 : kMcuStepStart), eio ? 10000 : 4000);
    // The acknowledgement is tested before the bus status, so a start that fails both ways is
    // reported as not started.
    if (!start.acked())
        return UpdateFailed(out, DORVIK_UPDATE_NOT_STARTED, "the MCU did not acknowledge the start");
    if (start.status != 0)
        return UpdateFailed(out, DORVIK_BUS_DISCONNECTED, "%s", kMcuBusError);
    if (eio)
        return UpdateEioFirmware(device, target, image.data(), image.size(), out);

    Waits().sleepFor(kBeforeErase);
    std::fputs("Erase flash, please wait...\n", out);
    McuReply erase = McuTransact(device, McuCommandRecord(target, kMcuStepErase), 30000);
    // The erase may outlast its transaction, so further reads go into the same reply until it
    // shows the acknowledgement. Their status is not looked at; a failed read just uses up one of
    // the tries.
    for (int i = 0; i < kMcuEraseReads && !erase.acked(); ++i) {
        int32_t length = int32_t(kQueryReplySize);
        device->bus->read_reply(erase.bytes, &length);
    }
    // Data written over a flash that was not erased would be reported as a good update.
    if (!erase.acked())
        return UpdateFailed(out, DORVIK_UPDATE_NOT_STARTED, "the MCU did not report its flash erased");
    // Sets the bus to 2000 ms after the 30-second erase transaction; the loop below does the same
    // after each 5-second data transaction.
    if (device->bus->set_timeout(int32_t(kPacketTimeoutMs)) != 0)
        return UpdateFailed(out, DORVIK_UPDATE_NOT_STARTED, "the bus time-out could not be set after the erase");
    std::fputs("Flash erase complete...\n", out);

    // Rounds up so that a remainder gets its own packet; the min in the loop keeps that last one
    // from reading past the image.
    const size_t count = (image.size() + kMcuPacketSize - 1) / kMcuPacketSize;
    UpdateProgress progress(out, "Updating MCU Firmware...", count);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * kMcuPacketSize;
        const McuReply data = McuTransact(
            device,
            McuCommandRecord(target, kMcuStepData, 0, image.data() + at, std::min(kMcuPacketSize, image.size() - at)),
            5000);
        // Here the bus status comes first, so a broken link is not reported as a packet the MCU
        // refused.
        if (data.status != 0)
            return UpdateFailed(out, progress.end(DORVIK_BUS_DISCONNECTED), "%s", kMcuBusError);
        if (!data.acked())
            return UpdateFailed(out, progress.end(DORVIK_UPDATE_PACKET_REFUSED),
                                "the MCU did not acknowledge data packet %zu of %zu", k + 1, count);
        if (device->bus->set_timeout(int32_t(kPacketTimeoutMs)) != 0)
            return UpdateFailed(out, progress.end(DORVIK_BUS_DISCONNECTED), "%s", kMcuBusError);
        progress.step();
    }
    progress.end(0);

    const McuReply finish = McuTransact(device, McuCommandRecord(target, kMcuStepFinish), kPacketTimeoutMs);
    // As with the start, a missing acknowledgement takes precedence over a bus error, and it is
    // reported as an unfinished update.
    if (!finish.acked())
        return UpdateFailed(out, DORVIK_UPDATE_NOT_FINISHED, "the MCU did not acknowledge the finish");
    if (finish.status != 0)
        return UpdateFailed(out, DORVIK_BUS_DISCONNECTED, "%s", kMcuBusError);
    // Holds the caller back for three seconds, so its next command does not follow directly on the
    // finish.
    Waits().sleepFor(kAfterFinish);
    return 0;
}

// Sends only the data packets, so the start must already have been acknowledged, as
// UpdateMcuFirmware ensures before calling.
int UpdateEioFirmware(device_object *device, uint8_t target, const uint8_t *image, size_t length, std::FILE *out)
{
    // With no bytes the loop would send nothing and still return 0, so an empty image is refused
    // here.
    if (!image || length == 0)
        return UpdateFailed(out, DORVIK_UPDATE_EIO_REFUSED, "the EIO image is empty");
    const size_t count = (length + kEioPacketSize - 1) / kEioPacketSize;
    UpdateProgress progress(out, "Updating EIO Firmware...", count);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * kEioPacketSize;
        const size_t n = std::min(kEioPacketSize, length - at);
        const bool last = k + 1 == count;
        // The last packet is marked with step 2 and the others with step 1, so an image that fits
        // one packet goes out as a single step 2 record. Byte 2 carries the number of image bytes,
        // which tells a short last packet from a full one.
        const McuReply reply =
            McuTransact(device, McuCommandRecord(target, last ? 2 : 1, uint8_t(n), image + at, n), kPacketTimeoutMs);
        if (reply.status != 0)
            return UpdateFailed(out, progress.end(DORVIK_BUS_DISCONNECTED), "%s", kMcuBusError);
        if (!reply.acked())
            return UpdateFailed(out, progress.end(DORVIK_UPDATE_EIO_REFUSED),
                                "the EIO MCU did not acknowledge data packet %zu of %zu", k + 1, count);
        progress.step();
    }
    return progress.end(0);
}

} // namespace dorvik
