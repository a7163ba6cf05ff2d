/*
 * Writes, checks and erases the model record of an instrument, and accepts a change only after
 * reading it back. Records start from a zeroed base, get a CRC and travel in one command.
 * EnsureHardwareModel chooses by the MCU version between the legacy page and the hardware
 * identity; ConfigHardwareModel and EraseHardwareModel work with the identity and poll until it
 * shows the wanted state. The exported functions check their pointers and pass on to these.
 */
#include "hardwaremodel.h"

#include "device.h"
#include "waits.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dorvik {
namespace {

constexpr uint16_t kRecordFormat = 1;
constexpr uint16_t kRecordLength = sizeof(hardware_model_record);
constexpr size_t kIdentitySize = sizeof(hardware_identity);
constexpr uint16_t kRecordFieldsMarker = 31; // u16 at 8 of command 100
constexpr int kConfirmTries = 20;
constexpr auto kAfterWrite = std::chrono::milliseconds(3000);
constexpr auto kAfterLegacyWrite = std::chrono::milliseconds(1000);
constexpr auto kBetweenTries = std::chrono::milliseconds(1000);

// Has to come last: a field changed after sealing no longer matches the CRC.
hardware_model_record Seal(hardware_model_record record)
{
    record.crc = HardwareRecordCrc(record);
    return record;
}

// The array type takes four characters and their terminator. Zeroing gives the fields not set here
// a fixed value, which the CRC covers too.
hardware_model_record BaseRecord(const char (&magic)[5])
{
    hardware_model_record record{};
    std::memcpy(record.magic, magic, sizeof record.magic);
    record.format = kRecordFormat;
    record.length = kRecordLength;
    return record;
}

bool HasMagic(const hardware_model_record &record, const char (&magic)[5])
{
    return std::memcmp(record.magic, magic, sizeof record.magic) == 0;
}

hardware_model_record RecordAt(const uint8_t *bytes)
{
    // Copied instead of cast, since a byte pointer promises no alignment for the record.
    hardware_model_record record;
    std::memcpy(&record, bytes, sizeof record);
    return record;
}

// Query 137 and the hardware identity both read, with the identity passing test.
template <typename Test>
bool Confirmed(device_object *device, Test test)
{
    // A failed read counts the same as a failed test, so PollConfirmed simply tries again.
    device_info info{};
    hardware_identity identity{};
    return DeviceQueryIdentity(device, &info) == 0 && ReadHardwareIdentity(device, identity) == 0
           && test(info, identity);
}

// Waits 3 s after the write, then tries up to 20 times with 1 s after each miss. An instrument
// that never confirms therefore costs at least 23 s before -25 is returned.
template <typename Test>
int PollConfirmed(device_object *device, Test test)
{
    Waits().sleepFor(kAfterWrite);
    for (int i = 0; i < kConfirmTries; ++i) {
        if (Confirmed(device, test))
            return 0;
        Waits().sleepFor(kBetweenTries);
    }
    return kHardwareModelFailed;
}

int ReadLegacyPage(device_object *device, std::vector<uint8_t> &page)
{
    // The size must be exact because the record's slot is computed from the page's end; a shorter
    // page would put it outside the buffer.
    if (DeviceReadTable(device, kLegacyPageTable, 0, page) != 0 || page.size() != kLegacyPageSize)
        return kHardwareModelFailed;
    return 0;
}

// The legacy page keeps the record in its last 128 bytes.
int EnsureLegacyRecord(device_object *device, const device_info &before)
{
    std::vector<uint8_t> page;
    if (ReadLegacyPage(device, page) != 0)
        return kHardwareModelFailed;
    // The slot starts at 4096 - 128 = 3968.
    uint8_t *slot = page.data() + kLegacyPageSize - kRecordLength;
    const uint16_t type = before.device_type;
    const hardware_model_record stored = RecordAt(slot);
    // An intact record settles the matter without a write: the same model is success, another
    // model is refused.
    if (ModelRecordIntact(stored))
        return stored.model == type ? 0 : kHardwareModelFailed;
    // Anything but a blank slot is somebody's data: never written over.
    const bool blank = std::all_of(slot, slot + kRecordLength, [](uint8_t b) { return b == 0xFF; })
                       || std::all_of(slot, slot + kRecordLength, [](uint8_t b) { return b == 0x00; });
    if (!blank)
        return kHardwareModelFailed;

    const hardware_model_record record = MakeModelRecord(type);
    if (const int status = WriteHardwareRecord(device, record))
        return status;
    // Puts the record into the local copy, which now shows how the whole page should read after
    // the write.
    std::memcpy(slot, &record, sizeof record);
    const std::vector<uint8_t> expected = page;

    Waits().sleepFor(kAfterLegacyWrite);
    std::vector<uint8_t> again;
    // Compares just the 128 bytes of the slot; the full page is compared once the instrument has
    // answered its identity query.
    if (ReadLegacyPage(device, again) != 0
        || !std::equal(expected.end() - kRecordLength, expected.end(), again.end() - kRecordLength))
        return kHardwareModelFailed;

    // Only a failed identity query is repeated. The first answer decides: type and both uids must
    // be those from before the write.
    for (int i = 0; i < kConfirmTries; ++i) {
        device_info now{};
        if (DeviceQueryIdentity(device, &now) != 0) {
            Waits().sleepFor(kBetweenTries);
            continue;
        }
        if (now.device_type != type || now.uid != before.uid || now.uid2 != before.uid2)
            return kHardwareModelFailed;
        if (ReadLegacyPage(device, again) != 0)
            return kHardwareModelFailed;
        // Comparing all 4096 bytes also shows that the 3968 bytes ahead of the record are
        // unchanged.
        return again == expected ? 0 : kHardwareModelFailed;
    }
    return kHardwareModelFailed;
}

} // namespace

bool HardwareModelListed(uint16_t model)
{
    return model == 132 || model == 122 || model == 123;
}

uint32_t HardwareRecordCrc(const hardware_model_record &record)
{
    const uLong initial = crc32(0L, Z_NULL, 0);
    // Ends at byte 124, ahead of the CRC itself, so a record gives the same result before and
    // after sealing.
    return uint32_t(crc32(initial, reinterpret_cast<const Bytef *>(&record), uInt(kHardwareRecordCrcOffset)));
}

hardware_model_record MakeModelRecord(uint16_t model)
{
    hardware_model_record record = BaseRecord("Q7ID");
    record.model = model;
    record.assigned = 1;
    return Seal(record);
}

hardware_model_record MakeEraseRecord()
{
    return Seal(BaseRecord("Q7ER"));
}

bool ModelRecordIntact(const hardware_model_record &record)
{
    // A format above 1 is accepted as long as the length is still 128.
    return HasMagic(record, "Q7ID") && record.format >= kRecordFormat && record.length == kRecordLength
           && HardwareModelListed(record.model) && record.crc == HardwareRecordCrc(record);
}

// Both low bits of stored must be set and the low four bits of faults clear; higher bits are
// ignored. So stored 3 with faults 0x10 passes, while stored 1 fails.
bool HardwareRecordValid(const hardware_identity &identity, uint16_t model)
{
    return identity.state != 0 && ModelRecordIntact(identity.record) && identity.record.model == model
           && identity.model == model && (identity.stored & 3) == 3 && (identity.faults & 0x0F) == 0;
}

bool HardwareIdentityErased(const hardware_identity &identity)
{
    return identity.state == 0 && identity.stored == 0 && identity.erase_marks[0] == 1
           && identity.erase_marks[1] == 1 && (identity.erase_marks[2] == 1 || identity.erase_marks[2] == 6);
}

std::vector<std::string> DeviceVersionTexts(const device_info &info)
{
    // Reads the text fields from hw_version up to link_count as one run of 16-byte slots; the
    // assertion stops the build if the layout no longer gives 16 of them.
    constexpr size_t kFirstText = offsetof(device_info, hw_version);
    constexpr size_t kTexts = (offsetof(device_info, link_count) - kFirstText) / DEVICE_INFO_TEXT_SIZE;
    static_assert(kTexts == 16);
    const auto *bytes = reinterpret_cast<const char *>(&info) + kFirstText;
    std::vector<std::string> texts;
    // The count comes from the instrument, so it is capped at the slots that exist.
    for (size_t i = 0; i < std::min<size_t>(info.version_count, kTexts); ++i) {
        const char *text = bytes + i * DEVICE_INFO_TEXT_SIZE;
        // A text may fill its slot without a terminator, hence the bounded length.
        texts.emplace_back(text, strnlen(text, DEVICE_INFO_TEXT_SIZE));
    }
    return texts;
}

// The three numbers are meaningful only on true: a text such as "mcu-1.x" sets major and still
// does not match.
bool FirstMcuVersion(const device_info &info, unsigned &major, unsigned &minor, unsigned &patch)
{
    for (const std::string &text : DeviceVersionTexts(info))
        if (std::sscanf(text.c_str(), "mcu-%u.%u.%u", &major, &minor, &patch) == 3)
            return true;
    return false;
}

// 2.0.32 gives false; 2.0.33, 2.1.0 and 3.0.0 give true. Without any matching text the result is
// false, so EraseHardwareModel refuses and EnsureHardwareModel takes the legacy page.
bool RootMcuBeyondLegacy(const device_info &info)
{
    unsigned major = 0, minor = 0, patch = 0;
    return FirstMcuVersion(info, major, minor, patch) && (major > 2 || (major == 2 && (minor != 0 || patch > 32)));
}

int ReadHardwareIdentity(device_object *device, hardware_identity &identity)
{
    std::vector<uint8_t> bytes;
    if (const int status = DeviceReadTable(device, kHardwareIdentityTable, 0, bytes))
        return status;
    if (bytes.size() < kIdentitySize)
        return kHardwareModelFailed;
    // Bytes beyond the structure are ignored. The copy precedes the checks, so identity can be
    // filled even when -25 is returned.
    std::memcpy(&identity, bytes.data(), kIdentitySize);
    const bool valid = identity.present >= 1 && identity.length >= kIdentitySize
                       && HardwareModelListed(identity.model) && identity.state <= 3;
    return valid ? 0 : kHardwareModelFailed;
}

int WriteHardwareRecord(device_object *device, const hardware_model_record &record)
{
    command_record command(kHardwareRecordCommand);
    command.put<uint16_t>(8, kRecordFieldsMarker);
    // The record follows the two-byte marker and takes bytes 10 to 137.
    std::memcpy(command.bytes + 10, &record, sizeof record);
    return DeviceSendCommand(device, command);
}

int ConfigHardwareModel(device_object *device, uint16_t model)
{
    if (!HardwareModelListed(model))
        return DORVIK_PARAM_OUT_OF_RANGE;
    hardware_identity identity{};
    if (ReadHardwareIdentity(device, identity) != 0)
        return kHardwareModelFailed;
    // With either bit set, a different model is refused and not replaced. The same model returns
    // early if its record is valid and is written again if not; with both bits clear the record is
    // written straight away.
    if (identity.stored & 3) {
        if (identity.model != model)
            return kHardwareModelFailed;
        if (HardwareRecordValid(identity, model))
            return 0;
    }
    if (const int status = WriteHardwareRecord(device, MakeModelRecord(model)))
        return status;
    // Both sources must agree: the type from the identity query and the record in table 8.
    return PollConfirmed(device, [model](const device_info &info, const hardware_identity &now) {
        return info.device_type == model && HardwareRecordValid(now, model);
    });
}

int EraseHardwareModel(device_object *device)
{
    device_info info{};
    if (const int status = DeviceQueryIdentity(device, &info))
        return status;
    // Success is judged by the hardware identity, so instruments that use the legacy page are
    // refused before anything is written.
    if (!RootMcuBeyondLegacy(info))
        return kHardwareModelFailed;
    hardware_identity identity{};
    if (ReadHardwareIdentity(device, identity) != 0)
        return kHardwareModelFailed;
    // Already erased: success without another write.
    if (HardwareIdentityErased(identity))
        return 0;
    if (const int status = WriteHardwareRecord(device, MakeEraseRecord()))
        return status;
    return PollConfirmed(device, [](const device_info &, const hardware_identity &now) {
        return HardwareIdentityErased(now);
    });
}

int EnsureHardwareModel(device_object *device, uint16_t *model)
{
    device_info info{};
    if (const int status = DeviceQueryIdentity(device, &info))
        return status;
    const uint16_t type = info.device_type;
    if (!HardwareModelListed(type))
        return kHardwareModelFailed;
    // Set before the record is looked at, so the caller has the type even when a later check
    // fails. Null is allowed.
    if (model)
        *model = type;
    if (!RootMcuBeyondLegacy(info))
        return EnsureLegacyRecord(device, info);

    // A missing or foreign record is never replaced here.
    hardware_identity identity{};
    if (ReadHardwareIdentity(device, identity) != 0 || identity.state == 0 || !ModelRecordIntact(identity.record)
        || identity.record.model != type || (identity.faults & 3) != 0)
        return kHardwareModelFailed;
    // Reached with an intact record for the right type. If it is not fully in force, for instance
    // with stored at 1, ConfigHardwareModel writes the same model again and waits for
    // confirmation.
    return HardwareRecordValid(identity, type) ? 0 : ConfigHardwareModel(device, type);
}

} // namespace dorvik

using namespace dorvik;

extern "C" {

int device_config_hardware_model(device_handle *handle, uint16_t model)
{
    // Both the handle's address and the object it holds must be non-null.
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    return ConfigHardwareModel(*handle, model);
}

int device_erase_hardware_model(device_handle *handle)
{
    if (!handle || !*handle)
        return DORVIK_PARAM_OUT_OF_RANGE;
    return EraseHardwareModel(*handle);
}

int device_query_hardware_identity(device_handle *handle, hardware_identity *identity)
{
    if (!handle || !*handle || !identity)
        return DORVIK_PARAM_OUT_OF_RANGE;
    return ReadHardwareIdentity(*handle, *identity);
}

} // extern "C"
