/*
 * Stands in for the USB bus behind usbkit: the installed front end makes Device objects, which
 * list the attachments of one interface class, open one of them and turn its transfers into
 * InstrumentCore calls. A control transfer goes from control through serveControl, which takes a
 * fault, runs the call in execute and then bends the result as the fault asks. A transact needs
 * two requests, the call itself and then 0x86 to fetch the reply kept in between. The attachment
 * list, log, storage and open count live in Shared, which the devices own jointly with the front
 * end and use under its mutex.
 */
#include "usbfrontend.h"

#include <deviceapi/bytes.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace emulator {

using usbkit::Direction;
using usbkit::RequestType;
using usbkit::Transfer;

namespace {

constexpr uint16_t kIdentityIndex = 0xFF00;
constexpr size_t kPage = 0x10000;
// Eight pages of 64 KiB: storeFirmware takes the page from the setup's value and the offset in it
// from the index.
constexpr size_t kStorageSize = 8 * kPage;
constexpr uint8_t kUsbNotReady = 0xF0;

// The device's own refusal, and what the host sees of a device that has left the bus.
const Transfer kStall{false, 0, usbkit::kStatusStalled};
const Transfer kGone{false, 0, usbkit::kStatusFailed};
const Transfer kTimedOut{false, 0, usbkit::kStatusTimedOut};

// The link call a control request carries; 0 for none.
uint32_t OpcodeOf(const usbkit::ControlSetup &s)
{
    if (s.type == RequestType::Class) {
        switch (s.request) {
        case 0x01: return kOpWriteCommand;
        case 0x02: return kOpTransact;
        case 0x81: return kOpReadReply;
        case 0x82: return kOpQueryBusInfo;
        default: return 0;
        }
    }
    if (s.type == RequestType::Vendor && s.direction == Direction::Out) {
        switch (s.request) {
        case 0x85: return kOpRequest10;
        case 0x88: return kOpResetStream;
        case 0x89: return kOpOpen;
        // One index and value pair means the identity. Any other 0xF0 request gives 0, which
        // serveControl passes on to storeFirmware.
        case 0xF0: return s.index == kIdentityIndex && s.value == 1 ? uint32_t(kOpWriteIdentity) : 0;
        default: return 0;
        }
    }
    return 0;
}

std::u16string Text(const std::array<uint8_t, 256> &identity, size_t at)
{
    std::u16string text;
    // A field is at most 30 bytes and ends early at a zero; each byte becomes one UTF-16 unit.
    for (size_t i = at; i < at + 30 && identity[i] != 0; ++i)
        text.push_back(identity[i]);
    return text;
}

// An IN answer: as much of the reply as the transfer has room for.
Transfer Answer(const std::vector<uint8_t> &reply, uint8_t *data, int32_t length)
{
    // A negative length counts as no room. A 16-byte reply to an 8-byte transfer is cut to 8, and
    // when nothing can be copied the answer is a stall.
    const size_t n = std::min(reply.size(), size_t(std::max(length, 0)));
    std::copy_n(reply.begin(), n, data);
    return n == 0 ? kStall : Transfer{true, int32_t(n), 0};
}

} // namespace

class UsbFrontEnd::Device final : public usbkit::Device
{
public:
    Device(std::shared_ptr<Shared> shared, const usbkit::Guid &interfaceClass)
        : shared_(std::move(shared))
        , class_(interfaceClass)
    {
    }

    int deviceCount() override
    {
        std::lock_guard lock(shared_->mutex);
        // Takes a snapshot that open() indexes, so deviceCount() has to run first. Positions keep
        // their meaning when instruments are attached or detached before the next count.
        list_.clear();
        for (const auto &[c, attachment] : shared_->devices)
            if (c == class_)
                list_.push_back(attachment);
        return int(list_.size());
    }

    bool open(int position) override
    {
        // Closing first means that a failed open leaves no device open and no state of the
        // previous one.
        close();
        if (position < 0 || position >= int(list_.size()) || !list_[size_t(position)]->opens)
            return false;
        open_ = list_[size_t(position)];
        std::lock_guard lock(shared_->mutex);
        ++shared_->opens;
        return true;
    }

    void close() override
    {
        // Also ends the effects of Cut and ResetFails, which last no longer than the open handle.
        // The timeouts stay set.
        open_.reset();
        unplugged_ = false;
        replyPending_ = false;
        resetFails_ = false;
    }

    bool handleValid() const override { return open_ != nullptr; }
    int endpointCount() const override { return open_ ? open_->endpoints : 0; }
    bool hasBulkIn() const override { return open_ && open_->bulkIn; }

    usbkit::DeviceDescriptor descriptor() const override
    {
        if (!open_)
            return {};
        return {open_->vendor, open_->product, open_->core ? open_->core->openInfo().release : open_->release};
    }
    std::u16string product() const override { return text(0, &UsbAttachment::productText); }
    std::u16string serialNumber() const override { return text(30, &UsbAttachment::serialText); }
    std::u16string manufacturer() const override { return text(60, &UsbAttachment::manufacturerText); }

    // Only recorded: no transfer here waits by it, but the control timeout is written into each
    // log entry.
    void setTimeout(usbkit::Endpoint endpoint, uint32_t ms) override { timeouts_[int(endpoint)] = ms; }

    Transfer control(const usbkit::ControlSetup &setup, uint8_t *data, int32_t length) override
    {
        UsbControlLog entry{setup, {}, timeouts_[int(usbkit::Endpoint::Control)]};
        // Outgoing bytes are logged as the host sent them, incoming ones only after the call has
        // produced them. Refused and failed transfers are logged too.
        if (setup.direction == Direction::Out)
            entry.data.assign(data, data + std::max(length, 0));
        const Transfer t = serveControl(setup, data, length);
        if (setup.direction == Direction::In && t.bytes > 0)
            entry.data.assign(data, data + t.bytes);
        // Locked only now, because serveControl takes the same mutex itself.
        std::lock_guard lock(shared_->mutex);
        shared_->log.push_back(std::move(entry));
        return t;
    }

    Transfer bulkOut(const uint8_t *data, int32_t length) override
    {
        if (!live())
            return kGone;
        const std::optional<Fault> fault = takeFault(kOpWriteStream, data, length);
        // Apart from Short and Delay, a fault ends the transfer before the core sees any samples.
        // ResetFails therefore stalls here and also makes the next resetBulkOut fail.
        if (fault && fault->kind != Fault::Short && fault->kind != Fault::Delay)
            return fault->kind == Fault::Drop ? kTimedOut : fault->kind == Fault::Cut ? kGone : kStall;
        // With a Short value of 100, a 512-byte write gives the core 100 bytes and reports 100
        // moved.
        const int32_t moved = fault && fault->kind == Fault::Short ? std::min(fault->value, length) : length;
        open_->core->writeStream(data, size_t(moved));
        return {true, moved, 0};
    }

    Transfer bulkIn(uint8_t *data, int32_t length) override
    {
        if (!live())
            return kGone;
        std::fill_n(data, std::max(length, 0), 0);
        return {true, length, 0};
    }

    bool resetBulkOut() override
    {
        // The failure is used up by one reset, so the next one can succeed.
        const bool fails = resetFails_;
        resetFails_ = false;
        return live() && !fails;
    }

private:
    // An attachment without a core can be opened and described, but its transfers report a device
    // that is gone. attached() locks the shared mutex, so the caller must not hold it.
    bool live() const { return open_ && open_->core && !unplugged_ && attached(); }

    // Still on the bus: a detached instrument answers none of its open handles.
    bool attached() const
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto &entry : shared_->devices)
            if (entry.second == open_)
                return true;
        return false;
    }

    std::u16string text(size_t at, std::u16string UsbAttachment::*bare) const
    {
        if (!open_)
            return {};
        // With a core the strings come from its identity; a bare attachment supplies its own
        // through the member pointer.
        return open_->core ? Text(open_->core->openInfo().identity, at) : (*open_).*bare;
    }

    // The core's fault for the call, with its effects on the device: Cut
    // unplugs it, FailStatus logs the refused call, Delay waits.
    std::optional<Fault> takeFault(uint32_t opcode, const uint8_t *data, int32_t length)
    {
        // Only a command hands its bytes to the core when asking for a fault; other calls are
        // matched by opcode alone.
        const bool command = opcode == kOpWriteCommand && length > 0;
        std::optional<Fault> fault = command ? open_->core->takeFault(opcode, data, size_t(length))
                                             : open_->core->takeFault(opcode);
        if (!fault)
            return fault;
        if (fault->kind == Fault::Cut)
            unplugged_ = true;
        else if (fault->kind == Fault::FailStatus)
            open_->core->logRefused(opcode, data, size_t(std::max(length, 0)));
        else if (fault->kind == Fault::Delay)
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->value));
        else if (fault->kind == Fault::ResetFails)
            resetFails_ = true;
        return fault;
    }

    Transfer serveControl(const usbkit::ControlSetup &setup, uint8_t *data, int32_t length)
    {
        if (!live())
            return kGone;
        // The reply phase asks for no fault of its own. It uses the one saved when the transact
        // was sent.
        const bool replyPhase = setup.type == RequestType::Class && setup.request == 0x86;
        if (replyPhase)
            return transactReply(data, length);
        const uint32_t opcode = OpcodeOf(setup);
        if (opcode == 0)
            return setup.type == RequestType::Vendor && setup.request == 0xF0 ? storeFirmware(setup, data, length)
                                                                           : kStall;
        // A new transact discards a reply not yet fetched, even if a fault stops it below, so 0x86
        // cannot return the old one.
        if (opcode == kOpTransact)
            replyPending_ = false;
        // Faults change this copy, which leaves the host's buffer and the log entry intact.
        std::vector<uint8_t> out;
        if (setup.direction == Direction::Out)
            out.assign(data, data + std::max(length, 0));
        const std::optional<Fault> fault = takeFault(opcode, data, length);
        if (fault) {
            switch (fault->kind) {
            case Fault::Cut:
                return kGone;
            case Fault::FailStatus:
                return kStall;
            case Fault::CorruptCrc:
                if (!out.empty())
                    out[0] ^= 0x01;
                break;
            case Fault::Short:
                // The core gets the shortened request and execute reports that size: 64 bytes with
                // a value of 10 become 10. A negative value gives an empty request.
                if (setup.direction == Direction::Out)
                    out.resize(std::min(out.size(), size_t(std::max(fault->value, 0))));
                break;
            default:
                break;
            }
        }
        // Stored even when there is no fault, so that one left from an earlier transact cannot
        // spoil this reply.
        if (opcode == kOpTransact)
            transactFault_ = fault;

        std::vector<uint8_t> reply;
        const Transfer t = execute(opcode, setup, out, reply, data, length);
        // A busy instrument takes the request, flags it with a status and
        // answers not ready in the reply phase.
        if (fault && opcode == kOpTransact && fault->kind == Fault::NotReady && fault->value != 0 && t.ok)
            return Transfer{false, t.bytes, usbkit::kStatusStalled};
        // The remaining faults of a transact show in its reply phase, not here.
        if (!fault || opcode == kOpTransact)
            return t;
        // The core has already carried out the call; from here on only what the host sees of it
        // changes.
        switch (fault->kind) {
        case Fault::Drop:
            return kTimedOut;
        case Fault::NotReady:
            if (setup.direction == Direction::In && length > 0) {
                data[0] = kUsbNotReady;
                return {true, 1, 0};
            }
            return t;
        case Fault::Short:
            return t.ok ? Transfer{true, std::min(t.bytes, fault->value), 0} : t;
        default:
            return t;
        }
    }

    Transfer execute(uint32_t opcode, const usbkit::ControlSetup &setup, const std::vector<uint8_t> &out,
                     std::vector<uint8_t> &reply, uint8_t *data, int32_t length)
    {
        InstrumentCore &core = *open_->core;
        // Counts the bytes left after faults, not the length the host asked to send.
        const Transfer sent{true, int32_t(out.size()), 0};
        switch (opcode) {
        case kOpWriteCommand:
            return core.writeCommand(out.data(), out.size()) == 0 ? sent : kStall;
        case kOpTransact:
            // The reply is kept for the 0x86 request; a nonzero status stalls this one and leaves
            // nothing to fetch.
            replyPending_ = core.transact(out.data(), out.size(), setup.index, pendingReply_) == 0;
            return replyPending_ ? sent : kStall;
        case kOpReadReply:
            return core.readReply(setup.value, reply) == 0 ? Answer(reply, data, length) : kStall;
        case kOpQueryBusInfo: {
            const OpenInfo info = core.busInfo(kOpQueryBusInfo);
            // A fixed 16-byte answer with the speed code in byte 0 and the bus firmware from byte
            // 12; the rest stays zero.
            reply.assign(16, 0);
            reply[0] = uint8_t(info.speedCode);
            dorvik::StoreLe(reply.data() + 12, info.busFirmware);
            return Answer(reply, data, length);
        }
        case kOpWriteIdentity:
            return core.writeIdentity(out.data(), out.size()) == 0 ? sent : kStall;
        default:
            return core.request(opcode) == 0 ? sent : kStall;
        }
    }

    Transfer transactReply(uint8_t *data, int32_t length)
    {
        const std::optional<Fault> fault = std::exchange(transactFault_, std::nullopt);
        // Each reply can be fetched once: a second 0x86, or one without a successful transact
        // before it, stalls.
        if (!std::exchange(replyPending_, false))
            return kStall;
        if (fault && fault->kind == Fault::Drop)
            return kTimedOut;
        if (fault && fault->kind == Fault::NotReady && length > 0) {
            data[0] = kUsbNotReady;
            return {true, 1, 0};
        }
        Transfer t = Answer(pendingReply_, data, length);
        if (fault && fault->kind == Fault::Short && t.ok)
            t.bytes = std::min(t.bytes, fault->value);
        return t;
    }

    Transfer storeFirmware(const usbkit::ControlSetup &setup, const uint8_t *data, int32_t length)
    {
        const size_t at = size_t(setup.value) * kPage + setup.index;
        // Value 2 with index 0x100 writes at 0x20100. Value 7 with index 0xFFFF has room for one
        // byte, so two are refused. The length is known to be positive before it is cast.
        if (setup.value > 7 || length <= 0 || at + size_t(length) > kStorageSize)
            return kStall;
        std::lock_guard lock(shared_->mutex);
        std::copy_n(data, length, shared_->storage.begin() + at);
        return {true, length, 0};
    }

    std::shared_ptr<Shared> shared_;
    usbkit::Guid class_;
    std::vector<std::shared_ptr<UsbAttachment>> list_;
    std::shared_ptr<UsbAttachment> open_;
    bool unplugged_ = false;
    uint32_t timeouts_[3] = {};
    std::vector<uint8_t> pendingReply_;
    bool replyPending_ = false;
    std::optional<Fault> transactFault_;
    bool resetFails_ = false;
};

UsbFrontEnd::UsbFrontEnd()
    : shared_(std::make_shared<Shared>())
{
    // Storage reads as 0xFF wherever no firmware has been written.
    shared_->storage.assign(kStorageSize, 0xFF);
}

UsbFrontEnd::~UsbFrontEnd()
{
    // usbkit was given a pointer to this object, so it must be withdrawn before the object goes.
    if (installed_)
        usbkit::InstallKit(nullptr);
}

void UsbFrontEnd::install()
{
    usbkit::InstallKit(this);
    installed_ = true;
}

void UsbFrontEnd::attach(const usbkit::Guid &interfaceClass, const UsbAttachment &attachment)
{
    std::lock_guard lock(shared_->mutex);
    shared_->devices.emplace_back(interfaceClass, std::make_shared<UsbAttachment>(attachment));
}

void UsbFrontEnd::attach(InstrumentCore &core)
{
    UsbAttachment attachment;
    // A plain pointer: the core must outlive this entry and any handle opened on it, whose
    // descriptor and strings read the core even after a detach.
    attachment.core = &core;
    attach(usbkit::kControllerClass, attachment);
}

void UsbFrontEnd::detach(const InstrumentCore &core)
{
    std::lock_guard lock(shared_->mutex);
    auto &devices = shared_->devices;
    // Removes every entry of this core. Open handles still own their attachment, but attached() no
    // longer finds it, so their transfers report a device that is gone.
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [&core](const auto &entry) { return entry.second->core == &core; }),
                  devices.end());
}

std::vector<UsbControlLog> UsbFrontEnd::controlLog() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->log;
}

void UsbFrontEnd::clearControlLog()
{
    std::lock_guard lock(shared_->mutex);
    shared_->log.clear();
}

std::vector<uint8_t> UsbFrontEnd::busFirmwareStorage() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->storage;
}

int UsbFrontEnd::opens() const
{
    std::lock_guard lock(shared_->mutex);
    // Counts successful opens over the front end's life; closing does not lower it.
    return shared_->opens;
}

std::unique_ptr<usbkit::Device> UsbFrontEnd::makeDevice(const usbkit::Guid &interfaceClass)
{
    // The device shares ownership of the state, so that state stays valid even if the front end
    // goes first.
    return std::make_unique<Device>(shared_, interfaceClass);
}

} // namespace emulator
