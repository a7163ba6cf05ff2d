/*
 * Finds, opens and talks to USB devices through libusb, choosing them by vendor and product pairs.
 * makeDevice picks the pairs for an interface class and gives the new device object a share of one
 * libusb context. Within that object deviceCount builds a list of referenced devices, open takes a
 * position in it, and the transfers use the resulting handle until close. The context is created
 * under a mutex, but the device object itself takes no lock.
 */
#include "libusbkit.h"

#include <libusb.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace usbkit {
namespace {

constexpr UsbId kControllerId{0x04B4, 0x00F0};
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint32_t kDefaultTimeoutMs = 2000;

// The status word of a failed transfer: a stall is the device's answer, a device that
// has left the bus (or any other failure) is not.
uint32_t FailureStatus(int error)
{
    switch (error) {
    case LIBUSB_ERROR_TIMEOUT: return kStatusTimedOut;
    case LIBUSB_ERROR_PIPE: return kStatusStalled;
    default: return kStatusFailed;
    }
}

class LibusbDevice final : public Device
{
public:
    LibusbDevice(std::shared_ptr<libusb_context> context, std::vector<UsbId> ids)
        : context_(std::move(context))
        , ids_(std::move(ids))
    {
    }
    ~LibusbDevice() override
    {
        close();
        releaseList();
    }

    // Rebuilds the list on every call, so a position from an earlier count may afterwards mean
    // another device. If libusb cannot list devices, n is negative, the loop does not run and the
    // count is 0.
    int deviceCount() override
    {
        releaseList();
        if (!context_)
            return 0;
        libusb_device **all = nullptr;
        const ssize_t n = libusb_get_device_list(context_.get(), &all);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(all[i], &d) != 0)
                continue;
            for (const UsbId &id : ids_) {
                if (id.vendor == d.idVendor && id.product == d.idProduct) {
                    // The extra reference keeps the device alive when the libusb list is freed
                    // below, which drops one reference per entry. Stopping at the first match
                    // keeps a device from being listed twice when ids_ holds duplicates.
                    list_.push_back(libusb_ref_device(all[i]));
                    break;
                }
            }
        }
        if (n >= 0)
            libusb_free_device_list(all, 1);
        listed_ = true;
        return int(list_.size());
    }

    // Closes the current device before anything can fail, so a false result leaves the object
    // closed. An existing list is reused, so positions match the last deviceCount.
    bool open(int position) override
    {
        close();
        if (!listed_)
            deviceCount();
        if (position < 0 || position >= int(list_.size()))
            return false;
        libusb_device *device = list_[size_t(position)];
        if (libusb_open(device, &handle_) != 0) {
            handle_ = nullptr;
            return false;
        }
        // Has to come before the claim, which is when libusb detaches a kernel driver. The result
        // is not checked, so a platform without this support still goes on to the claim.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        if (!readEndpoints(device) || libusb_claim_interface(handle_, 0) != 0) {
            close();
            return false;
        }
        // Set only once the claim has succeeded, so that close after a failed open does not
        // release an interface it never held.
        claimed_ = true;
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(device, &d);
        descriptor_ = {d.idVendor, d.idProduct, d.bcdDevice};
        product_ = readString(d.iProduct);
        manufacturer_ = readString(d.iManufacturer);
        serial_ = readString(d.iSerialNumber);
        return true;
    }

    // May be called repeatedly or with nothing open. The device list and the timeouts outlast it
    // and apply to the next open.
    void close() override
    {
        if (handle_) {
            if (claimed_)
                libusb_release_interface(handle_, 0);
            libusb_close(handle_);
        }
        handle_ = nullptr;
        claimed_ = false;
        endpoints_ = 0;
        bulkIn_ = bulkOut_ = 0;
        descriptor_ = {};
        product_.clear();
        manufacturer_.clear();
        serial_.clear();
    }

    bool handleValid() const override { return handle_ != nullptr; }
    int endpointCount() const override { return endpoints_; }
    bool hasBulkIn() const override { return bulkIn_ != 0; }
    DeviceDescriptor descriptor() const override { return descriptor_; }
    std::u16string product() const override { return product_; }
    std::u16string manufacturer() const override { return manufacturer_; }
    std::u16string serialNumber() const override { return serial_; }

    void setTimeout(Endpoint endpoint, uint32_t ms) override { timeouts_[int(endpoint)] = ms; }

    Transfer control(const ControlSetup &setup, uint8_t *data, int32_t length) override
    {
        // The length field of a control request has 16 bits; without the upper bound, 65536 would
        // be cast to 0 below.
        if (!handle_ || length < 0 || length > 0xFFFF)
            return {false, 0, kStatusFailed};
        // Bit 7 is the direction, bits 5 and 6 the type and the low five the recipient: an In
        // request with type value 2 gives 0x80 | 0x40 = 0xC0.
        const uint8_t requestType = uint8_t((setup.direction == Direction::In ? LIBUSB_ENDPOINT_IN : LIBUSB_ENDPOINT_OUT)
                                            | (uint8_t(setup.type) << 5) | LIBUSB_RECIPIENT_DEVICE);
        const int r = libusb_control_transfer(handle_, requestType, setup.request, setup.value, setup.index, data,
                                              uint16_t(length), timeouts_[int(Endpoint::Control)]);
        if (r < 0)
            return {false, 0, FailureStatus(r)};
        return {true, r, 0};
    }

    Transfer bulkOut(const uint8_t *data, int32_t length) override
    {
        // libusb takes one non-const pointer for both directions; an OUT transfer only reads from
        // it.
        return bulk(bulkOut_, const_cast<uint8_t *>(data), length, timeouts_[int(Endpoint::BulkOut)]);
    }
    Transfer bulkIn(uint8_t *data, int32_t length) override
    {
        return bulk(bulkIn_, data, length, timeouts_[int(Endpoint::BulkIn)]);
    }

    bool resetBulkOut() override { return handle_ && bulkOut_ && libusb_clear_halt(handle_, bulkOut_) == 0; }

private:
    Transfer bulk(uint8_t endpoint, uint8_t *data, int32_t length, uint32_t timeoutMs)
    {
        // Endpoint address 0 means open found no bulk endpoint in that direction.
        if (!handle_ || !endpoint || length < 0)
            return {false, 0, kStatusFailed};
        int moved = 0;
        const int r = libusb_bulk_transfer(handle_, endpoint, data, length, &moved, timeoutMs);
        if (r == 0)
            return {true, moved, 0};
        // Bytes can have moved before a timeout or other failure, so their count is reported here
        // too.
        return {false, moved, FailureStatus(r)};
    }

    // The first bulk endpoints of interface 0.
    bool readEndpoints(libusb_device *device)
    {
        libusb_config_descriptor *config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) != 0)
            return false;
        bool found = false;
        if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
            const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
            // The 1 stands for control endpoint 0, which bNumEndpoints leaves out: two bulk
            // endpoints give 3.
            endpoints_ = 1 + alt.bNumEndpoints;
            for (int i = 0; i < alt.bNumEndpoints; ++i) {
                const libusb_endpoint_descriptor &e = alt.endpoint[i];
                if ((e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                // The top address bit selects the direction: 0x81 goes to bulkIn_, 0x02 to
                // bulkOut_. A filled slot is kept, so later endpoints are passed over.
                uint8_t &slot = (e.bEndpointAddress & LIBUSB_ENDPOINT_IN) ? bulkIn_ : bulkOut_;
                if (!slot)
                    slot = e.bEndpointAddress;
            }
            found = true;
        }
        libusb_free_config_descriptor(config);
        return found;
    }

    // String 0 lists the supported languages, and its first entry is used if present, otherwise US
    // English. Text is little-endian UTF-16 after a two-byte header, so n = 6 yields two units,
    // from offsets 2 and 4. A failed read gives an empty string.
    std::u16string readString(uint8_t index) const
    {
        if (!handle_ || index == 0)
            return {};
        unsigned char buffer[256];
        uint16_t language = kEnglishUs;
        if (libusb_get_string_descriptor(handle_, 0, 0, buffer, sizeof buffer) >= 4)
            language = uint16_t(buffer[2] | buffer[3] << 8);
        const int n = libusb_get_string_descriptor(handle_, index, language, buffer, sizeof buffer);
        std::u16string text;
        for (int i = 2; i + 1 < n; i += 2)
            text.push_back(char16_t(buffer[i] | buffer[i + 1] << 8));
        return text;
    }

    void releaseList()
    {
        for (libusb_device *device : list_)
            libusb_unref_device(device);
        list_.clear();
        listed_ = false;
    }

    std::shared_ptr<libusb_context> context_; // released last: the handles and list first
    std::vector<UsbId> ids_;
    std::vector<libusb_device *> list_;
    bool listed_ = false;
    libusb_device_handle *handle_ = nullptr;
    bool claimed_ = false;
    int endpoints_ = 0;
    uint8_t bulkIn_ = 0;
    uint8_t bulkOut_ = 0;
    DeviceDescriptor descriptor_;
    std::u16string product_, manufacturer_, serial_;
    uint32_t timeouts_[3] = {kDefaultTimeoutMs, kDefaultTimeoutMs, kDefaultTimeoutMs};
};

} // namespace

// Takes pairs separated by commas or white space and skips malformed ones: "04b4:f0,zz:1" gives
// just 0x04B4, 0x00F0.
std::vector<UsbId> ParseUsbIds(const std::string &text)
{
    auto hex16 = [](const std::string &digits, uint16_t &value) {
        // At most four hex digits keeps the value within 16 bits and std::stoul from throwing;
        // signs and a 0x prefix are rejected.
        if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        value = uint16_t(std::stoul(digits, nullptr, 16));
        return true;
    };
    std::vector<UsbId> ids;
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    std::istringstream in(spaced);
    std::string pair;
    while (in >> pair) {
        const size_t colon = pair.find(':');
        UsbId id;
        if (colon != std::string::npos && hex16(pair.substr(0, colon), id.vendor)
            && hex16(pair.substr(colon + 1), id.product))
            ids.push_back(id);
    }
    return ids;
}

LibusbKit &LibusbKit::instance()
{
    static LibusbKit kit;
    return kit;
}

LibusbKit::LibusbKit()
{
    // Read once, when the instance is first used; if unset, the instrument class matches no
    // device.
    if (const char *setting = std::getenv("DORVIK_USB_IDS"))
        instrumentIds_ = ParseUsbIds(setting);
}

LibusbKit::~LibusbKit() = default;

// Shared by the device objects alive, and ended with the last: libusb's event thread
// then ends too, so none is left running when the program ends.
std::shared_ptr<libusb_context> LibusbKit::context()
{
    // Held through libusb_init, so two threads cannot each create a context. After a failed init,
    // later calls return null without trying again.
    std::lock_guard lock(mutex_);
    std::shared_ptr<libusb_context> context = context_.lock();
    if (context || initFailed_)
        return context;
    libusb_context *made = nullptr;
    if (libusb_init(&made) != 0) {
        initFailed_ = true;
        return nullptr;
    }
    context.reset(made, libusb_exit);
    context_ = context;
    return context;
}

// An unknown class gets no pairs, and a failed context is passed on as null. Either way a device
// object is returned, and its deviceCount is 0.
std::unique_ptr<Device> LibusbKit::makeDevice(const Guid &interfaceClass)
{
    std::vector<UsbId> ids;
    if (interfaceClass == kControllerClass)
        ids = {kControllerId};
    else if (interfaceClass == kInstrumentClass)
        ids = instrumentIds_;
    return std::make_unique<LibusbDevice>(context(), std::move(ids));
}

} // namespace usbkit
