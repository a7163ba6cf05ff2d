/* Public C interface of the dorvik device library. */
#ifndef DORVIK_H
#define DORVIK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(DORVIK_LIBRARY)
#    define DORVIK_API __declspec(dllexport)
#  else
#    define DORVIK_API __declspec(dllimport)
#  endif
#else
#  define DORVIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque device object. The caller keeps one device_handle variable per
 * instrument and passes its address; channel handles remember that address. */
typedef struct device_object *device_handle;

/* Pads a pointer field to 8 bytes so records keep their layout in 32-bit builds. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#  define DORVIK_POINTER_PAD(name) uint8_t name[4];
#else
#  define DORVIK_POINTER_PAD(name)
#endif

typedef struct channel_handle {
    device_handle *device;
    DORVIK_POINTER_PAD(pointer_pad)
    uint16_t index;
    uint8_t transmit;
    uint8_t reserved0;
    uint16_t transmit_capability;
    uint8_t reserved1[18];
} channel_handle;

typedef struct eth_settings {
    uint8_t ipv6;
    uint8_t address[16]; /* IPv4 in bytes 0..3, dotted order */
    uint8_t reserved;
    uint16_t port;
    int32_t timeout_ms;
} eth_settings;

enum interface_kind {
    INTERFACE_USB = 0,
    INTERFACE_ETH = 3,
    INTERFACE_PCIE = 4
};

typedef struct interface_settings {
    uint8_t kind;
    uint8_t ipv6;
    uint8_t address[16];
    uint16_t port;
    uint32_t zero;
    int32_t timeout_ms;
} interface_settings;

#define DEVICE_INFO_TEXT_SIZE 16
#define DEVICE_INFO_LINK_SIZE 128

typedef struct device_info {
    uint16_t device_type;
    char model[DEVICE_INFO_TEXT_SIZE];
    uint8_t channel_count;
    uint8_t reserved0[5];
    uint64_t uid;
    uint32_t uid2;
    uint8_t version_count;
    char hw_version[DEVICE_INFO_TEXT_SIZE];
    char mcu_version[DEVICE_INFO_TEXT_SIZE];
    char fpga_version[DEVICE_INFO_TEXT_SIZE];
    char bus_version[DEVICE_INFO_TEXT_SIZE];
    char eio_version[DEVICE_INFO_TEXT_SIZE];
    uint8_t reserved1[176];
    uint8_t link_count;
    char link[DEVICE_INFO_LINK_SIZE];
    uint8_t reserved2[18];
} device_info;

/* Status codes with a message of their own. 0 is success, positive values are
 * warnings (the call took effect), negative values errors. */
enum dorvik_status {
    DORVIK_OK = 0,
    DORVIK_BUS_OPEN_FAILED = -1,
    DORVIK_BUS_DISCONNECTED = -8,
    DORVIK_TX_RF_CAL_MISSING = -29,
    DORVIK_TX_BB_CAL_MISSING = -43,
    DORVIK_BUS_TIMEOUT = 10,
    DORVIK_DEFAULT_TX_RF_CAL = 42,
    DORVIK_DEFAULT_TX_BB_CAL = 44,
    DORVIK_PARAM_OUT_OF_RANGE = 98,
    DORVIK_OUTPUT_POWER_OUT_OF_LIMIT = 99,
    DORVIK_SYSTEM_CLOCK_UNLOCKED = 15,
    DORVIK_ADDA_CLOCK_UNLOCKED = 16,
    DORVIK_DL_REFERENCE_UNLOCKED = 17,
    DORVIK_RF_LO_UNLOCKED = 18,
    DORVIK_QUERY_FAILED = 248
};

#define DORVIK_TEXT_SIZE 128

#ifdef __cplusplus
#  define DORVIK_STATIC_ASSERT static_assert
#else
#  define DORVIK_STATIC_ASSERT _Static_assert
#endif
DORVIK_STATIC_ASSERT(sizeof(channel_handle) == 32, "channel_handle is 32 bytes");
DORVIK_STATIC_ASSERT(offsetof(channel_handle, index) == 8, "channel index at 8");
DORVIK_STATIC_ASSERT(offsetof(channel_handle, transmit_capability) == 12, "transmit capability at 12");
DORVIK_STATIC_ASSERT(sizeof(eth_settings) == 24, "eth_settings is 24 bytes");
DORVIK_STATIC_ASSERT(offsetof(eth_settings, port) == 18, "port at 18");
DORVIK_STATIC_ASSERT(offsetof(eth_settings, timeout_ms) == 20, "time-out at 20");
DORVIK_STATIC_ASSERT(sizeof(interface_settings) == 28, "interface_settings is 28 bytes");
DORVIK_STATIC_ASSERT(offsetof(interface_settings, port) == 18, "port at 18");
DORVIK_STATIC_ASSERT(offsetof(interface_settings, timeout_ms) == 24, "time-out at 24");
DORVIK_STATIC_ASSERT(sizeof(device_info) == 440, "device_info is 440 bytes");
DORVIK_STATIC_ASSERT(offsetof(device_info, channel_count) == 18, "channel count at 18");
DORVIK_STATIC_ASSERT(offsetof(device_info, uid) == 24, "uid at 24");
DORVIK_STATIC_ASSERT(offsetof(device_info, uid2) == 32, "second id at 32");
DORVIK_STATIC_ASSERT(offsetof(device_info, version_count) == 36, "version count at 36");
DORVIK_STATIC_ASSERT(offsetof(device_info, eio_version) == 101, "eio text at 101");
DORVIK_STATIC_ASSERT(offsetof(device_info, link_count) == 293, "link count at 293");
DORVIK_STATIC_ASSERT(offsetof(device_info, link) == 294, "link text at 294");

/* Message and advice of a status code, each at most 127 characters. */
DORVIK_API int device_query_discription_retval(int code, int ignored, char message[DORVIK_TEXT_SIZE],
                                               char advice[DORVIK_TEXT_SIZE]);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DORVIK_H */
