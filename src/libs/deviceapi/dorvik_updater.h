/* C interface that only the updater's build of the device library carries.
 * dorvik.h includes it when DORVIK_UPDATER_BUILD is defined. */
#ifndef DORVIK_UPDATER_H
#define DORVIK_UPDATER_H

#include "dorvik.h"

#ifdef __cplusplus
extern "C" {
#endif

/* API version of this build, major << 16 | minor << 8 | patch. */
#define DORVIK_UPDATER_API_VERSION 0x020129u

/* Opens one instrument: with connected != 1 USB instrument number first, then
 * Ethernet at 192.168.1.100:5000; with connected == 1 exactly the settings.
 * -1 when no bus opened, -8 when the instrument did not identify itself. */
DORVIK_API int device_open_merge(device_handle *device, uint8_t device_number, uint8_t connected,
                                 const interface_settings *settings, channel_handle *channels,
                                 uint16_t *channel_count, device_info *info, uint32_t *api_version,
                                 uint8_t *interface_kind);

/* device_open_merge with channel handles of its own that the caller does not get. */
DORVIK_API int device_open_query(device_handle *device, uint8_t device_number, uint8_t connected,
                                 const interface_settings *settings, device_info *info, uint32_t *api_version,
                                 uint8_t *interface_kind);

/* A device_info as the launcher reads it; fields whose text does not read are 0. */
typedef struct launcher_device_info {
    uint16_t device_type;
    uint8_t reserved0[6];
    uint32_t uid_low;
    uint32_t uid_high;
    uint32_t uid2;
    uint16_t hw_version;    /* minor << 8 | patch */
    uint8_t reserved1[2];
    uint32_t mcu_version;   /* major << 16 | minor << 8 | patch */
    uint32_t fpga_version;
    uint8_t reserved2[8];
    uint32_t bus_version;
    uint32_t eio_version;   /* minor << 8 | patch */
    uint32_t link_speed;    /* MB/s */
    uint8_t reserved3[4];
} launcher_device_info;

#define DORVIK_LAUNCHER_LIST_CAPACITY 8

/* device_open_query into a launcher record, filled only when the open succeeded. */
DORVIK_API int device_open_query_launcher(device_handle *device, uint8_t device_number, uint8_t connected,
                                          const interface_settings *settings, launcher_device_info *info,
                                          uint32_t *api_version, uint8_t *interface_kind);
/* The USB instruments, at most 8: 98 without a count, or when more are attached
 * than the list holds (nothing written then); else device_list_usb's status. */
DORVIK_API int device_list_usb_launcher(launcher_device_info *items, int *count);

/* Tells the instrument at the address to ignore its power detection: 0 or -1. */
DORVIK_API int device_powered_by_eth(eth_settings settings);
DORVIK_API int device_powered_by_eth_launcher(const eth_settings *settings);

/* Query 135: 17, 15, 16 or 18 for the first of the DL reference, system clock,
 * AD/DA clock and RF LO that is not locked; 0 when all are. */
DORVIK_API int cal_query_locked(device_handle *device);

/* Firmware updates over the given connection, with progress on standard output. */
DORVIK_API int device_update_fpga_firmware(const char *path, uint8_t device_number,
                                           const interface_settings *settings);
DORVIK_API int device_update_eiomcu_firmware(const char *path, uint8_t device_number,
                                             const interface_settings *settings);
DORVIK_API int device_update_rootmcu_firmware(const char *path, uint8_t device_number,
                                              const interface_settings *settings);
DORVIK_API int device_update_nodemcu_firmware(const char *path, uint8_t device_number,
                                              const interface_settings *settings, int flag);
DORVIK_API int device_update_bus_firmware(const char *path, uint8_t device_number,
                                          const interface_settings *settings);

/* The model record the instrument keeps ("Q7ID"; "Q7ER" asks for an erase). */
typedef struct hardware_model_record {
    char magic[4];
    uint16_t format;      /* 1 */
    uint16_t length;      /* 128 */
    uint16_t model;       /* 0 in an erase request */
    uint16_t reserved0;
    uint32_t assigned;    /* 1; 0 in an erase request */
    uint8_t reserved1[108];
    uint32_t crc;         /* CRC-32 (reflected, zlib's) of bytes 0 to 123 */
} hardware_model_record;

/* Device table 8: the hardware identity that carries the stored record. */
typedef struct hardware_identity {
    uint16_t present;     /* at least 1 when an identity is present */
    uint16_t length;      /* at least 160 */
    uint16_t model;
    uint8_t state;        /* 0 erased; above 3 invalid */
    uint8_t stored;       /* low bits: a record is stored */
    uint8_t faults;       /* bits 0 to 3 clear in a valid stored record */
    uint8_t reserved0[3];
    uint8_t erase_marks[3]; /* 1, 1, 1 or 6 in the erased state */
    uint8_t reserved1[17];
    hardware_model_record record;
} hardware_identity;

/* 98 for a missing handle or a model the record does not know; -25 when the
 * record could not be brought in line; -8 when its write failed. */
DORVIK_API int device_config_hardware_model(device_handle *device, uint16_t model);
DORVIK_API int device_erase_hardware_model(device_handle *device);
DORVIK_API int device_query_hardware_identity(device_handle *device, hardware_identity *identity);

DORVIK_STATIC_ASSERT(sizeof(launcher_device_info) == 56, "launcher_device_info is 56 bytes");
DORVIK_STATIC_ASSERT(offsetof(launcher_device_info, uid_low) == 8, "uid low word at 8");
DORVIK_STATIC_ASSERT(offsetof(launcher_device_info, hw_version) == 20, "hw version at 20");
DORVIK_STATIC_ASSERT(offsetof(launcher_device_info, mcu_version) == 24, "MCU version at 24");
DORVIK_STATIC_ASSERT(offsetof(launcher_device_info, bus_version) == 40, "bus version at 40");
DORVIK_STATIC_ASSERT(offsetof(launcher_device_info, link_speed) == 48, "link speed at 48");
DORVIK_STATIC_ASSERT(sizeof(hardware_model_record) == 128, "hardware_model_record is 128 bytes");
DORVIK_STATIC_ASSERT(offsetof(hardware_model_record, model) == 8, "model at 8");
DORVIK_STATIC_ASSERT(offsetof(hardware_model_record, assigned) == 12, "assigned word at 12");
DORVIK_STATIC_ASSERT(offsetof(hardware_model_record, crc) == 124, "CRC at 124");
DORVIK_STATIC_ASSERT(sizeof(hardware_identity) == 160, "hardware_identity is 160 bytes");
DORVIK_STATIC_ASSERT(offsetof(hardware_identity, state) == 6, "state at 6");
DORVIK_STATIC_ASSERT(offsetof(hardware_identity, erase_marks) == 12, "erase marks at 12");
DORVIK_STATIC_ASSERT(offsetof(hardware_identity, record) == 32, "record at 32");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* DORVIK_UPDATER_H */
