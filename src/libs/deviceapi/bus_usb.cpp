/*
 * Drives an instrument over USB through a kit device, with control transfers for commands, replies
 * and controller storage and bulk transfers for the stream. Listing and opening walk the same two
 * device classes in the same order, so a place in the list can be turned back into a position
 * within one class. Opening comes first: it sets the device the transfers use and caches the
 * release number, identity texts and bus firmware version that later steps consult. Control and
 * stream transfers add the bytes they moved to one traffic count, and kit results are turned into
 * the kUsb status codes.
 */
#include "bus_usb.h"

#include "busimage.h"
#include "bytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace dorvik {

using usbkit::Direction;
using usbkit::RequestType;

namespace {

constexpr uint16_t kControllerVendor = 0x04B4;
constexpr uint16_t kControllerProduct = 0x00F0;
constexpr int32_t kOpenTimeoutMs = 2000;
// Compared inclusively: open() sends the extra vendor request from version 0x3701 upwards.
constexpr uint32_t kNewerBusFirmware = 0x3701;
constexpr uint8_t kNotReady = 0xF0;
constexpr int kTextSize = 30;      // product, serial and manufacturer texts in the identity block
constexpr size_t kIdentityTexts = 3 * kTextSize;
constexpr int32_t kBusInfoSize = 16;
constexpr uint32_t kFirmwarePageSize = 0x10000;

// The top bit of a code does not tell its direction: 0x81, 0x82 and 0x86 are read from the device,
// while 0x85, 0x88, 0x89 and 0xF0 are sent out. The direction is passed separately with every
// control transfer.
enum Request : uint8_t {
    kWriteCommand = 0x01,
    kTransactRequest = 0x02,
    kReadReply = 0x81,
    kBusInfo = 0x82,
    kRequest10 = 0x85,
    kTransactReply = 0x86,
    kResetStream = 0x88,
    kNewerFirmwareOpen = 0x89,
    kWriteStorage = 0xF0,
};

// Identity records go to the controller's storage at this index, with value 1.
constexpr uint16_t kIdentityIndex = 0xFF00;

// Applied to the controller class only, which other products share; devices of the instrument
// class are taken without this test.
bool TakesPart(const usbkit::DeviceDescriptor &d)
{
    return d.idVendor == kControllerVendor && d.idProduct == kControllerProduct;
}

// A control transfer fails when it moved nothing or reports a USB status.
bool Failed(const usbkit::Transfer &t)
{
    return !t.ok || t.bytes <= 0 || t.status != 0;
}

// Unlike Failed(), this accepts a bulk transfer that moved no bytes as long as the kit reports it
// ok. A time-out becomes "not ready" so that a caller can tell waiting from a broken transfer.
int32_t BulkStatus(const usbkit::Transfer &t)
{
    if (t.ok)
        return 0;
    return t.status == usbkit::kStatusTimedOut ? kUsbNotReady : kUsbTransferFailed;
}

// Keeps the low byte of each character and pads with zeros to exactly 30 bytes. The padding
// matters because write_identity() compares whole blocks; a text of 30 characters or more leaves
// no terminating zero.
void CopyText(uint8_t *to, const std::u16string &text)
{
    std::memset(to, 0, kTextSize);
    for (size_t i = 0; i < std::min<size_t>(text.size(), kTextSize); ++i)
        to[i] = uint8_t(text[i] & 0xFF);
}

bool IsHex(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The digits must have passed IsHex(). Setting bit 0x20 folds upper case into lower case, so 'F'
// (0x46) becomes 'f' (0x66) and yields 15; "1F" gives 1, then 16 | 15 = 31. Sixteen digits fill
// the result exactly.
uint64_t HexValue(const uint8_t *digits, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        const uint8_t c = digits[i];
        value = value << 4 | uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

struct ClassList
{
    std::unique_ptr<usbkit::Device> device;
    int count = 0;
};

ClassList MakeList(const usbkit::Guid &interfaceClass)
{
    ClassList list{usbkit::CurrentKit().makeDevice(interfaceClass), 0};
    list.count = list.device->deviceCount();
    return list;
}

} // namespace

// Expects 28 characters, hex except for position 3, which may be anything. For example
// 042-0000001F0000000000000100 gives type 42, uid2 31 and uid 256. A shorter serial leaves zeros
// in the buffer, which fail the hex test, and the record then stays untouched.
void ParseUsbSerial(const std::u16string &serial, device_info &record)
{
    uint8_t c[kTextSize] = {};
    for (size_t i = 0; i < std::min<size_t>(serial.size(), kTextSize); ++i)
        c[i] = uint8_t(serial[i] & 0xFF);
    for (int i = 0; i < 28; ++i)
        if (i != 3 && !IsHex(c[i]))
            return;
    uint16_t type = 0;
    // The type is decimal although hex letters pass the check above, so reading stops at the first
    // letter: "12A" gives 12.
    for (int i = 0; i < 3 && c[i] >= '0' && c[i] <= '9'; ++i)
        type = uint16_t(type * 10 + (c[i] - '0'));
    record.device_type = type;
    record.uid2 = uint32_t(HexValue(c + 4, 8));
    record.uid = HexValue(c + 12, 16);
}

usbkit::Transfer bus_usb::control(RequestType type, Direction direction, uint8_t request, uint16_t value,
                                  uint16_t index, uint8_t *data, int32_t length)
{
    if (!device_)
        return {};
    const usbkit::Transfer t = device_->control({type, direction, request, value, index}, data, length);
    if (t.bytes > 0)
        traffic += uint64_t(t.bytes);
    return t;
}

// Sends two zero bytes because Failed() counts a transfer that moved nothing as a failure, so a
// request without data could never succeed here.
int32_t bus_usb::vendorOut(uint8_t request, uint16_t value, uint16_t index)
{
    uint8_t zeros[2] = {};
    return Failed(control(RequestType::Vendor, Direction::Out, request, value, index, zeros, sizeof zeros))
               ? kUsbTransferFailed
               : 0;
}

// Instrument class devices come first, then the matching controllers. open() resolves device_index
// in this same order, so a change to the order or the filter here must be made there too.
int32_t bus_usb::list_devices(device_info *items, uint32_t capacity, uint32_t *count)
{
    ClassList lists[2] = {MakeList(usbkit::kInstrumentClass), MakeList(usbkit::kControllerClass)};
    *count = 0;
    for (int l = 0; l < 2; ++l) {
        usbkit::Device &device = *lists[l].device;
        for (int position = 0; position < lists[l].count && *count < capacity; ++position) {
            device.open(position);
            const usbkit::DeviceDescriptor descriptor = device.descriptor();
            if (l == 1 && !TakesPart(descriptor))
                continue;
            // A device that did not open reads release 0: its record stays as the caller left it.
            if (descriptor.bcdDevice != 0) {
                items[*count] = device_info{};
                ParseUsbSerial(device.serialNumber(), items[*count]);
            }
            // Counted even when the device did not open, so the entries after it keep the places
            // open() expects.
            ++*count;
        }
        device.close();
    }
    return 0;
}

int32_t bus_usb::open()
{
    ClassList a = MakeList(usbkit::kInstrumentClass);
    ClassList b = MakeList(usbkit::kControllerClass);
    std::vector<int> skipped; // list-B positions of other products, ascending
    for (int position = 0; position < b.count; ++position) {
        b.device->open(position);
        if (!TakesPart(b.device->descriptor()))
            skipped.push_back(position);
    }
    // The probing loop leaves its last device open; it is released before the chosen position is
    // opened.
    b.device->close();

    ClassList &list = device_index < a.count ? a : b;
    int position = device_index;
    if (&list == &b) {
        position -= a.count;
        // Turns a place among matching controllers into a position in the whole class by stepping
        // over each skipped one. With positions 0 and 2 skipped, place 0 becomes 1, and place 1
        // becomes 2 and then 3. This works only because the skipped positions are in ascending
        // order.
        for (int e : skipped)
            if (position >= e)
                ++position;
    }
    // The device is kept before it is checked, so a failed open still leaves device_ set, and
    // close() can act on it.
    device_ = std::move(list.device);
    if (!device_->open(position) || !device_->handleValid() || device_->endpointCount() <= 1
        || !device_->hasBulkIn())
        return kUsbOpenFailed;

    for (usbkit::Endpoint e : {usbkit::Endpoint::Control, usbkit::Endpoint::BulkOut, usbkit::Endpoint::BulkIn})
        device_->setTimeout(e, kOpenTimeoutMs);
    device_release = device_->descriptor().bcdDevice;
    CopyText(identity, device_->product());
    CopyText(identity + kTextSize, device_->serialNumber());
    CopyText(identity + 2 * kTextSize, device_->manufacturer());
    current_timeout = second_timeout = third_timeout = kOpenTimeoutMs;

    // Must run before the version test below, since it fills bus_firmware_version.
    if (const int32_t status = query_bus_info())
        return status;
    return bus_firmware_version >= kNewerBusFirmware ? vendorOut(kNewerFirmwareOpen) : 0;
}

// Keeps the device object and closes its handle; without a device it still succeeds.
int32_t bus_usb::close()
{
    if (device_)
        device_->close();
    return 0;
}

// Changes the control endpoint only; the bulk endpoints keep the time-out that open() gave them.
// The value is remembered even without a device, and transact() relies on it to restore the
// earlier setting.
int32_t bus_usb::set_timeout(int32_t ms)
{
    current_timeout = ms;
    if (device_)
        device_->setTimeout(usbkit::Endpoint::Control, uint32_t(ms));
    return 0;
}

int32_t bus_usb::write_command(const uint8_t *bytes, int32_t *length)
{
    // The full 256-byte record goes out whatever the command's length, with zeros after the
    // command. The length handed back is therefore the transfer's count, 256 for a complete one,
    // and not the command's own size.
    uint8_t record[256] = {};
    std::memcpy(record, bytes, size_t(std::clamp<int32_t>(*length, 0, sizeof record)));
    const usbkit::Transfer t = control(RequestType::Class, Direction::Out, kWriteCommand, 0, 0, record, sizeof record);
    *length = t.bytes;
    // A stall is the instrument's own answer, as a failure status is over Ethernet; a
    // device that has gone fails otherwise.
    if (!t.ok && t.status == usbkit::kStatusStalled)
        return kUsbStalled;
    return Failed(t) ? kUsbTransferFailed : 0;
}

int32_t bus_usb::read_reply(uint8_t *buffer, int32_t *length)
{
    // The wanted size also travels in the request's 16-bit value field, hence the limit of 0xFFFF.
    const int32_t wanted = std::clamp<int32_t>(*length, 0, 0xFFFF);
    const usbkit::Transfer t = control(RequestType::Class, Direction::In, kReadReply, uint16_t(wanted), 0, buffer, wanted);
    *length = t.bytes;
    if (t.bytes <= 0)
        return kUsbTransferFailed;
    if (t.bytes == 1 && buffer[0] == kNotReady)
        return kUsbNotReady;
    return t.ok && t.status == 0 ? 0 : kUsbTransferFailed;
}

// Runs as two control transfers, the request and then the reply, both under the caller's time-out.
// The single exit at the end puts the previous time-out back, so an early return added in between
// would leave the temporary one in force.
int32_t bus_usb::transact(const uint8_t *request, int32_t *requestLength, uint8_t *reply, int32_t *replyLength,
                          uint32_t timeoutMs)
{
    const int32_t previous = current_timeout;
    set_timeout(int32_t(timeoutMs));
    const uint16_t capacity = uint16_t(std::clamp<int32_t>(*replyLength, 0, 0xFFFF));
    // Copied because control() takes a writable buffer; a negative length becomes an empty
    // request.
    std::vector<uint8_t> out(request, request + std::max<int32_t>(*requestLength, 0));
    const usbkit::Transfer sent = control(RequestType::Class, Direction::Out, kTransactRequest,
                                          uint16_t(timeoutMs & 0xFFFF), capacity, out.data(), int32_t(out.size()));
    *requestLength = sent.bytes;
    // The reply is read even after a failed request: a busy instrument flags the
    // request and answers "not ready" (0xF0) there.
    const usbkit::Transfer received =
        control(RequestType::Class, Direction::In, kTransactReply, capacity, 1, reply, capacity);
    *replyLength = received.bytes;

    int32_t status = kUsbTransferFailed;
    if (sent.bytes > 0 && received.bytes > 0) {
        // Tested before the failure check, so a request flagged by a busy instrument is reported
        // as "not ready" and not as a failed transfer.
        if (received.bytes == 1 && reply[0] == kNotReady)
            status = kUsbNotReady;
        else if (!Failed(sent) && !Failed(received))
            status = 0;
    }
    set_timeout(previous);
    return status;
}

// Makes one bulk transfer without splitting or retrying. The length is overwritten with the bytes
// moved even when the status reports a failure.
int32_t bus_usb::write_stream(const uint8_t *bytes, int32_t *length)
{
    const usbkit::Transfer t = device_ ? device_->bulkOut(bytes, *length) : usbkit::Transfer{};
    *length = t.bytes;
    if (t.bytes > 0)
        traffic += uint64_t(t.bytes);
    return BulkStatus(t);
}

int32_t bus_usb::read_stream(uint8_t *buffer, int32_t *length)
{
    const usbkit::Transfer t = device_ ? device_->bulkIn(buffer, *length) : usbkit::Transfer{};
    *length = t.bytes;
    if (t.bytes > 0)
        traffic += uint64_t(t.bytes);
    return BulkStatus(t);
}

int32_t bus_usb::request10()
{
    return vendorOut(kRequest10);
}

// The device's side is reset first, then the host's bulk pipe; if the vendor request fails, the
// pipe is left as it was.
int32_t bus_usb::reset_stream()
{
    if (const int32_t status = vendorOut(kResetStream))
        return status;
    return device_->resetBulkOut() ? 0 : kUsbResetFailed;
}

int32_t bus_usb::write_identity(const uint8_t *record, uint8_t length)
{
    // The texts of the record as the device reports them back: product at 6,
    // the 28-character serial at 38, manufacturer at 66. Comparing bytes 6-95
    // in one run instead would set the record's zero bytes 36-37 against the
    // first two serial characters, which a reported serial never has: the
    // controller's storage would be rewritten on every open.
    uint8_t padded[256] = {};
    // The length is a uint8_t, at most 255, so it fits the buffer, and a short record compares as
    // if filled up with zeros.
    std::memcpy(padded, record, length);
    uint8_t expected[kIdentityTexts] = {};
    std::memcpy(expected, padded + 6, kTextSize);
    std::memcpy(expected + kTextSize, padded + 38, 28);
    std::memcpy(expected + 2 * kTextSize, padded + 66, kTextSize);
    // The identity compared is the one open() read. Equal texts skip the write, as does a release
    // number of 0.
    if (device_release == 0 || std::memcmp(expected, identity, kIdentityTexts) == 0)
        return 0;
    std::vector<uint8_t> data(record, record + length);
    const usbkit::Transfer t = control(RequestType::Vendor, Direction::Out, kWriteStorage, 1, kIdentityIndex,
                                       data.data(), length);
    return t.ok ? 0 : kUsbTransferFailed;
}

int32_t bus_usb::write_bus_firmware(const uint8_t *image, int32_t length)
{
    // The image is judged before the first transfer, so a rejected one changes nothing in storage.
    // The sign is tested first because a negative length would turn into a huge size_t.
    if (length < 0 || JudgeBusFirmwareImage(image, size_t(length)) != BusImageFault::None)
        return kBusBadFirmwareImage;
    std::vector<uint8_t> chunk(kFirmwareChunk);
    uint16_t page = 0;
    uint16_t offset = 0;
    uint32_t sent = 0;
    const int32_t whole = length / kFirmwareChunk * kFirmwareChunk;
    for (int32_t at = 0; at < length;) {
        const int32_t size = at < whole ? kFirmwareChunk : length - at;
        std::memcpy(chunk.data(), image + at, size_t(size));
        // The address is split into page and offset because the index field has only 16 bits. A
        // transfer that fails midway returns at once, with the earlier chunks already sent.
        const usbkit::Transfer t = control(RequestType::Vendor, Direction::Out, kWriteStorage, page, offset,
                                           chunk.data(), size);
        // A chunk only partly taken would shift every later byte of the image.
        if (Failed(t) || t.bytes != size)
            return kUsbTransferFailed;
        at += size;
        offset = uint16_t(offset + size);
        sent += uint32_t(size);
        // A new page starts when the total reaches a multiple of 65536, so byte 65536 goes to page
        // 1, offset 0. The page number wraps from 7 to 0.
        if (sent % kFirmwarePageSize == 0) {
            page = uint16_t((page + 1) & 7);
            offset = 0;
        }
    }
    return 0;
}

int32_t bus_usb::query_bus_info()
{
    uint8_t info[kBusInfoSize] = {};
    const usbkit::Transfer t = control(RequestType::Class, Direction::In, kBusInfo, kBusInfoSize, 0, info, sizeof info);
    if (Failed(t))
        return kUsbTransferFailed;
    link_speed_code = info[0];
    // The version is the little-endian word in bytes 12 to 15, the last four of the answer.
    bus_firmware_version = LoadLe<uint32_t>(info + 12);
    link_rate = link_speed_code == 2 ? 60 : 625;
    return 0;
}

std::unique_ptr<abus> MakeUsbBus(int32_t index)
{
    return std::make_unique<bus_usb>(index);
}

} // namespace dorvik
