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

/* Limits of the transmit channel (channel_tx_query_capabilities). */
typedef struct tx_capabilities {
    double freq_min, freq_max;
    double freq_step_min, freq_step_max;
    double bandwidth_min, bandwidth_max;
    double level_min, level_max;
    double level_step_min, level_step_max;
    double dwell_min, dwell_max;
    double realtime_rate_min, realtime_rate_max;
    double playback_rate_min, playback_rate_max;
    uint64_t memory_bytes;
    uint8_t reserved0[8];
    uint64_t reserved1;
} tx_capabilities;

enum trigger_source {
    TRIGGER_BUS = 0,
    TRIGGER_EXTERNAL_RISING = 1,
    TRIGGER_EXTERNAL_FALLING = 2,
    TRIGGER_XPPS = 3
};

/* Trigger settings of tx_config_stream. The library keeps its own copy of the
 * value array; the record tx_query_stream returns points at that copy. */
typedef struct trigger_settings {
    uint8_t source;
    uint8_t reserved0[7];
    int64_t count;
    uint8_t opaque0[48];
    const uint32_t *values;
    DORVIK_POINTER_PAD(values_pad)
    uint64_t value_count;
    uint8_t opaque1[16];
} trigger_settings;

enum stream_mode {
    STREAM_PLAIN = 0,
    STREAM_SAMPLE_RATE = 1,
    STREAM_PLAYBACK_LIST = 2
};

typedef struct stream_config {
    uint8_t valid;
    uint8_t mode;
    uint8_t reserved0[6];
    uint8_t reserved1[16];
    double sample_rate;
    uint16_t entry_count;
    uint8_t reserved2[6];
    uint16_t *waveforms;
    DORVIK_POINTER_PAD(waveforms_pad)
    int32_t *play_counts;
    DORVIK_POINTER_PAD(play_counts_pad)
    double *sample_rates;
    DORVIK_POINTER_PAD(sample_rates_pad)
} stream_config;

/* GNSS receiver state (device_query_gnss_data). Units of the position are the instrument's. */
typedef struct gnss_data {
    uint8_t locked;
    uint8_t satellites;
    uint8_t snr_max;
    uint8_t snr_average;
    uint8_t snr_min;
    uint8_t reserved0[3];
    float latitude;
    float longitude;
    float altitude;
    uint8_t reserved1[4];
    uint64_t timestamp_ns; /* since 1970-01-01 UTC */
} gnss_data;

typedef struct gnss_settings {
    uint8_t antenna;
    uint8_t constellations; /* 15 in query results */
    uint8_t xpps_enabled;
    uint8_t reserved0;
    float xpps_frequency;   /* Hz, stored within 1 .. 10000 */
    float pps_delay;        /* s, stored within 0 .. 1 / xpps_frequency */
    uint8_t reserved1[20];
} gnss_settings;

typedef struct trigger_out_settings {
    uint8_t enabled;
    uint8_t source;         /* a channel index, or 2 for the event source */
    uint8_t falling_edge;
    uint8_t reserved0;
    int32_t action;
    uint8_t reserved1[8];
} trigger_out_settings;

/* Waveform number reported when a download did not complete. */
#define DORVIK_NO_WAVEFORM 0xFFFFu

/* Modulation parameter records (mod_* family). Shapes: 1 sine, 2 square, 3 triangle, 4 ramp. */
typedef struct mod_digitalmod_params {
    int32_t modulationType;
    double symbolRate;
    double fskDeviation;
    int32_t pn;
    int32_t seed;
    int32_t filterType;
    int32_t filterLength;
    int32_t oversample;
    double filterAlpha;
} mod_digitalmod_params;

typedef struct mod_dsss_params {
    double symbolRate;
    int32_t modulationType;
    int32_t code;
    int32_t filterLength;
    int32_t oversample;
    double filterAlpha;
    int32_t seed;
    int32_t filterType;
} mod_dsss_params;

typedef struct mod_stepsweep_params {
    double centre;
    double span;
    int32_t points;
    double dwell;
} mod_stepsweep_params;

typedef struct mod_ofdm_params {
    uint8_t unused[8];
    int32_t fftSize;
    int32_t symbols;
    int32_t guardLeft;
    int32_t guardRight;
    int32_t guardIntervalPercent;
    int32_t windowPercent;
    uint8_t windowing;
    uint8_t modulationType;
    uint8_t nullDc;
    double sampleRate;
} mod_ofdm_params;

typedef struct mod_am_params {
    double frequency;
    double depth;
    uint8_t shape;
} mod_am_params;

typedef struct mod_fm_params {
    double frequency;
    double deviation;
    uint8_t shape;
} mod_fm_params;

typedef struct mod_pm_params {
    double frequency;
    double deviation; /* degrees */
    double offset;    /* degrees */
    uint8_t shape;
} mod_pm_params;

typedef struct mod_pulse_params {
    double width;
    double period;
} mod_pulse_params;

typedef struct mod_multitone_params {
    uint8_t phaseMode; /* 0 zero, 1 random, 2 quadratic */
    int32_t seed;
    int32_t toneCount;
    double spacing;
    int32_t activeCount;
    const int32_t *activeTones;
    DORVIK_POINTER_PAD(active_tones_pad)
} mod_multitone_params;

typedef struct mod_rampsweep_params {
    double span;
    double sweepTime;
    double period;
} mod_rampsweep_params;

typedef struct mod_awgn_params {
    double bandwidth;
    double duration;
} mod_awgn_params;

/* Versions of the opened instrument, written by the calibration opens. */
typedef struct version_record {
    uint16_t device_type;
    uint8_t reserved0[6];
    uint64_t uid;
    uint32_t uid2;
    uint32_t hardware;
    uint32_t mcu;
    uint32_t fpga;
    uint8_t reserved1[8];
    uint32_t bus;
    uint16_t eio;
    uint8_t reserved2[2];
    uint32_t link_speed;
    uint8_t reserved3[4];
} version_record;

/* Status codes. 0 is success, positive values are warnings (the call took
 * effect), negative values errors. device_query_discription_retval has a text
 * for each code from DORVIK_OK to DORVIK_RF_LO_UNLOCKED; the rest read as
 * "Unknown return value". */
enum dorvik_status {
    DORVIK_OK = 0,
    DORVIK_BUS_OPEN_FAILED = -1,
    DORVIK_BUS_DISCONNECTED = -8,
    DORVIK_BUS_NO_ANSWER = -10,          /* a command or query not answered in time; the link stays */
    DORVIK_BUS_REFUSED = -11,            /* a command the instrument answered with a failure status; the link stays */
    DORVIK_GAVE_WAY = -12,               /* a record or packet the record gate held back: the call ended
                                            there, nothing of it written; the link stays */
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
    DORVIK_QUERY_FAILED = 248,
    DORVIK_MOD_CREATE_FAILED = -603,
    DORVIK_MOD_CREATE_REFUSED = -604,
    DORVIK_MOD_RELEASE_FAILED = -605,
    DORVIK_MOD_GENERATOR_FAILED = -606,
    DORVIK_MOD_GENERATION_REFUSED = -607,
    DORVIK_MOD_LIBRARY_MISSING = -608,
    DORVIK_MOD_TOO_LARGE = -609
};

/* Statuses of the firmware updates. */
enum dorvik_update_status {
    DORVIK_UPDATE_FILE_UNUSABLE = -20,   /* the image file cannot be opened */
    DORVIK_UPDATE_NOT_STARTED = -21,     /* start or erase not acknowledged */
    DORVIK_UPDATE_PACKET_REFUSED = -22,  /* a data packet not acknowledged */
    DORVIK_UPDATE_EIO_REFUSED = -23,     /* EIO image empty or an EIO packet not acknowledged */
    DORVIK_UPDATE_NOT_FINISHED = -24,    /* finish not acknowledged */
    DORVIK_UPDATE_IMAGE_REFUSED = -26    /* unreadable, empty, blank, too short or too long for its
                                            kind, or not an image for that target; nothing written */
};

#define DORVIK_TEXT_SIZE 128

/* Instruments and their lifetime. */
DORVIK_API int device_list_usb(device_info *items, uint32_t *count);
DORVIK_API int device_open_usb(uint8_t index, uint16_t channel_count, device_handle *device,
                               channel_handle *channels, device_info *info);
DORVIK_API int device_open_eth(const eth_settings *settings, int channel_count, device_handle *device,
                               channel_handle *channels, device_info *info);
DORVIK_API int device_close(device_handle *device);
/* From any thread while another one is inside a call on the device: the call
 * returns DORVIK_BUS_DISCONNECTED without waiting out its time-out, and so does
 * every later call but device_close, which then only frees the handle. */
DORVIK_API int device_cancel(device_handle *device);
/* From any thread: a count of the bytes the instrument has answered with since the
 * open. A call during which it stays still is waiting on the instrument. */
DORVIK_API int device_query_traffic(device_handle *device, uint64_t *bytes);
/* From any thread: how long the call now inside the Ethernet bus has gone unanswered, in
 * milliseconds; 0 when no call is inside it or the instrument has answered part of it. */
DORVIK_API int device_query_unanswered(device_handle *device, uint32_t *ms);
/* From any thread: the instrument's own status in its answer to the last command record it
 * refused (the call returned DORVIK_BUS_REFUSED); 0 when none was refused since the open or
 * the refusal carried no status (a stalled USB pipe). */
DORVIK_API int device_query_refusal_status(device_handle *device, int32_t *status);
DORVIK_API int device_preset(device_handle *device);
/* The first step of a close that may leave the output on: the output record of
 * channel 0 with RF and modulation off, written without stopping anything first.
 * On Ethernet, while the link waits on a call the instrument has not answered,
 * the record goes as device_switch_off_aside sends it and DORVIK_BUS_NO_ANSWER
 * is returned: behind that call it would wait for it. */
DORVIK_API int device_switch_off(device_handle *device);
/* From any thread, also while another one is inside a call on the device
 * (Ethernet only, else DORVIK_BUS_DISCONNECTED): the same record on a connection
 * of its own, the link's handshake then the record, closed once written without
 * waiting for an answer. An instrument that hangs takes it when it runs again,
 * after what the link held, also once the host has ended. 0 when written. */
DORVIK_API int device_switch_off_aside(device_handle *device);
/* Where device_switch_off_aside's record is answered: the connection it went on waits for
 * the answer (a hung instrument gives it once it runs again) until the handle is closed
 * or cancelled, and `told` gets it as device_switch_off would return it (0 taken,
 * DORVIK_BUS_REFUSED), on a thread of the library's own. Set before the record goes; null
 * stops telling. */
DORVIK_API int device_on_aside_answer(device_handle *device, void (*told)(void *context, int32_t status),
                                      void *context);
/* A status query (the temperature) that waits at most ms for its answer, or the
 * link's own time-out where that is shorter: 0 answered, DORVIK_BUS_NO_ANSWER. */
DORVIK_API int device_query_answering(device_handle *device, uint32_t ms);
DORVIK_API int device_ignore_pd(uint8_t index);
DORVIK_API int device_query_apiversion(char version[16]);

#ifndef DORVIK_UPDATER_BUILD
/* Firmware updates of USB instrument 0, with progress on standard output.
 * The updater's build has its own forms of these (dorvik_updater.h). */
DORVIK_API int device_update_fpga_firmware(const char *path);
DORVIK_API int device_update_eiomcu_firmware(const char *path);
DORVIK_API int device_update_rootmcu_firmware(const char *path);
DORVIK_API int device_update_nodemcu_firmware(const char *path);
#endif

/* Channel functions. channel_stop takes one handle per device channel. */
DORVIK_API int channel_start(channel_handle *channel);
DORVIK_API int channel_stop(channel_handle *channels);
DORVIK_API int channel_preset(channel_handle *channel);
DORVIK_API int channel_bus_trigger(channel_handle *channel, int ignored);
DORVIK_API int channel_config_trigger(channel_handle *channel, int ignored, uint8_t action);
DORVIK_API int channel_query_trigger(channel_handle *channel, uint16_t *reserved, uint8_t *action);
DORVIK_API int channel_config_port(channel_handle *channel, uint16_t port);
DORVIK_API int channel_query_port(channel_handle *channel, uint16_t *port);
DORVIK_API int channel_config_lo_mode(channel_handle *channel, uint8_t mode);
DORVIK_API int channel_query_lo_mode(channel_handle *channel, uint8_t *mode);
DORVIK_API int channel_config_amplitude_compensation(channel_handle *channel, uint8_t kind, const float *pairs,
                                                     const float *values, uint32_t count);
DORVIK_API int channel_tx_query_capabilities(channel_handle *channel, tx_capabilities *capabilities);

/* Transmit configuration; each query returns what the library stored after clamping. */
DORVIK_API int tx_config_output(channel_handle *channel, uint8_t rf, uint8_t modulation);
DORVIK_API int tx_query_output(channel_handle *channel, uint8_t *rf, uint8_t *modulation);
DORVIK_API int tx_config_ffm(channel_handle *channel, double frequency, float level);
DORVIK_API int tx_query_ffm(channel_handle *channel, double *frequency, float *level);
DORVIK_API int tx_config_fscan(channel_handle *channel, double start, double stop, double step, float level,
                               float dwell);
DORVIK_API int tx_query_fscan(channel_handle *channel, double *start, double *stop, double *step, float *level,
                              float *dwell);
DORVIK_API int tx_config_lscan(channel_handle *channel, double frequency, float start, float stop, float step,
                               float dwell);
DORVIK_API int tx_query_lscan(channel_handle *channel, double *frequency, float *start, float *stop, float *step,
                              float *dwell);
DORVIK_API int tx_config_mscan(channel_handle *channel, const double *frequencies, const float *levels,
                               const float *dwells, int count);
/* The arrays need room for 4000 points. */
DORVIK_API int tx_query_mscan(channel_handle *channel, double *frequencies, float *levels, float *dwells,
                              int16_t *count);
DORVIK_API int tx_config_stream(channel_handle *channel, int ignored, const stream_config *config,
                                const trigger_settings *trigger);
DORVIK_API int tx_query_stream(channel_handle *channel, int ignored, stream_config *config,
                               trigger_settings *trigger);
DORVIK_API int tx_clear_waveform(device_handle *device);

/* Parts of the output account: */
#define TX_PART_OFF 0u
#define TX_PART_ON 1u
#define TX_PART_UNKNOWN 2u
/* What the carrier is: */
#define TX_CARRIER_NONE 0u            /* no carrier record taken since the open */
#define TX_CARRIER_FIXED 1u           /* record 74 */
#define TX_CARRIER_FREQUENCY_SWEEP 2u /* record 75 */
#define TX_CARRIER_LEVEL_SWEEP 3u     /* record 76 */
#define TX_CARRIER_LIST_SWEEP 4u      /* records 77, the whole list */
#define TX_CARRIER_UNKNOWN 0xFFu
/* What the baseband plays: */
#define TX_BASEBAND_NONE 0u      /* none taken since the open */
#define TX_BASEBAND_PLAIN 1u     /* record 79: an unmodulated carrier (CW) */
#define TX_BASEBAND_STREAM 2u    /* record 80: real-time samples at a rate */
#define TX_BASEBAND_PLAYLIST 3u  /* records 50: waveforms from memory */
#define TX_BASEBAND_UNKNOWN 0xFFu

/* What one TX channel's output is, as the instrument's answers to the records that set
 * it left it: a record taken (answered 0) changes its part, one refused leaves it, one
 * not answered in time makes its part unknown, and a lost link leaves nothing known
 * (linked 0). Nothing here is what the library was asked: a refused value never shows. */
typedef struct tx_output_account {
    uint8_t linked;     /* 1 while the link is there */
    uint8_t rf;         /* TX_PART_*: output switch, RF byte of record 78 */
    uint8_t modulation; /* TX_PART_*: output switch, modulation byte of record 78 */
    uint8_t running;    /* TX_PART_*: the channel runs: start (18) taken, no stop (17) since */
    uint8_t carrier;    /* TX_CARRIER_* */
    uint8_t baseband;   /* TX_BASEBAND_* */
    uint8_t finite;     /* 1: the start taken last began an output that ends by itself: a
                           sweep under a trigger count of 1 or more (record 73), or a play
                           list whose entries are all counted; 0 after a stop. Running stays
                           on once such an output has played out. */
    uint8_t rf_at_loss; /* linked 0: 1 where the output switch was on, or not known to be
                           off, when the link went (a record whose answer the loss cut off
                           counts as not answered); the instrument may still transmit */
    double frequency;   /* the fixed carrier taken (TX_CARRIER_FIXED), Hz */
    double level;       /* dBm */
    double sample_rate; /* TX_BASEBAND_STREAM: the rate taken */
    uint32_t carrier_changes;  /* counts each time the carrier taken became another
                                  (another kind or other values), or unknown */
    uint32_t baseband_changes; /* counts each time what the baseband plays became another:
                                  another baseband record's content taken, a download
                                  completed into a waveform slot it plays, the waveform
                                  memory cleared (56) under a play list, or unknown */
    uint32_t memory_changes;   /* counts each time the waveform memory's content became
                                  another or unknown: a download's first packet taken or
                                  one unanswered, a clear (56) or a power off (23) taken or
                                  unanswered, a lost link. Device-wide: the same in every
                                  channel's account. */
    uint32_t reserved2;
} tx_output_account;
DORVIK_API int tx_query_output_account(channel_handle *channel, tx_output_account *account);

/* The output record (78) alone: the channel is not stopped first, so an off (or a
 * modulation off) never stops and restarts what runs. */
DORVIK_API int tx_switch_output(channel_handle *channel, uint8_t rf, uint8_t modulation);

/* Waveform memory. A download or stream of less than one whole sample pair
 * (count 0 or 1) is refused with 98 and sends nothing. tx_download_waveform
 * sets number to the waveform's segment, also when the transfer was cut short
 * (status 10 or -8: the segment stays taken); it is DORVIK_NO_WAVEFORM when no
 * segment was taken. */
DORVIK_API int tx_download_waveform(device_handle *device, const int16_t *samples, uint32_t count,
                                    uint16_t *number);
DORVIK_API int tx_send_stream(channel_handle *channel, int ignored, const int16_t *samples, uint32_t count);
/* The record gate: told, on the writing thread, of every command record the library is
 * about to write and of every packet of a download or stream before it goes, with its
 * kind; number is the record's id, or the packet's index in its transfer. A gate that
 * returns non-zero holds it back: nothing of it is written and the call ends there with
 * DORVIK_GAVE_WAY. At a packet but a transfer's first the gate may hand the device to
 * another thread for calls that transfer no samples, and take it back before it returns:
 * a packet never shares the link with another call. A query is told too (number: its id,
 * 91 for each block of a table read); held back, it is not written. The records and
 * queries of an open are not told. A null gate removes it. */
enum device_record_kind {
    DEVICE_RECORD_SETTING = 0,         /* any command record not named below */
    DEVICE_RECORD_OUTPUT_ON = 1,       /* output (78) with RF or modulation on, start (18), bus trigger (25) */
    DEVICE_RECORD_OUTPUT_DOWN = 2,     /* output with RF and modulation off, a stop's records (17, 26, 27) */
    DEVICE_RECORD_DOWNLOAD_PACKET = 3,
    DEVICE_RECORD_STREAM_PACKET = 4,
    DEVICE_RECORD_QUERY = 5            /* a query, or a block of a table read */
};
typedef int (*device_record_gate)(void *context, int kind, uint32_t number);
DORVIK_API int device_set_record_gate(device_handle *device, device_record_gate gate, void *context);

/* Device settings and readings. */
DORVIK_API int device_config_fan(device_handle *device, float value);
DORVIK_API int device_config_power_state(device_handle *device, int state);
DORVIK_API int device_config_func(device_handle *device, int function, int value);
DORVIK_API int device_query_power_state(device_handle *device, uint8_t *state);
DORVIK_API int device_config_clock(device_handle *device, int source, double frequency, int third);
DORVIK_API int device_query_clock(device_handle *device, uint8_t *source, double *frequency, uint8_t *third,
                                  uint8_t *locked);
DORVIK_API int device_reset_clock_monitor(device_handle *device);
DORVIK_API int device_query_clock_monitor(device_handle *device, double *ppm);
DORVIK_API int device_config_gnss(device_handle *device, const gnss_settings *settings);
DORVIK_API int device_query_gnss(device_handle *device, gnss_settings *settings);
DORVIK_API int device_query_gnss_data(device_handle *device, gnss_data *data);
DORVIK_API void device_epoch_to_utc(uint64_t ns, int16_t *year, int16_t *month, int16_t *day, int16_t *hour,
                                    int16_t *minute, int16_t *second, int16_t *millisecond, int16_t *microsecond,
                                    int16_t *nanosecond);
DORVIK_API int device_config_trigger_out(device_handle *device, const trigger_out_settings *settings);
DORVIK_API int device_gpio_setbits(device_handle *device, int bits);
DORVIK_API int device_gpio_resetbits(device_handle *device, int bits);
DORVIK_API int device_query_temperature(device_handle *device, int ignored, float *degrees);
DORVIK_API int device_query_power_supply(device_handle *device, uint8_t selector, float *voltage, float *current);

/* Modulation waveforms. The samples returned by mod_generate_stream stay valid
 * until the next generation or mod_close. */
DORVIK_API int mod_open(device_handle *device, void *version);
DORVIK_API int mod_close(device_handle *device);
DORVIK_API void mod_init_digitalmod(device_handle *device, mod_digitalmod_params *params);
DORVIK_API void mod_init_am(device_handle *device, mod_am_params *params);
DORVIK_API void mod_init_fm(device_handle *device, mod_fm_params *params);
DORVIK_API void mod_init_pm(device_handle *device, mod_pm_params *params);
DORVIK_API void mod_init_dsss(device_handle *device, mod_dsss_params *params);
DORVIK_API void mod_init_pulse(device_handle *device, mod_pulse_params *params);
DORVIK_API void mod_init_multitone(device_handle *device, mod_multitone_params *params);
DORVIK_API void mod_init_stepsweep(device_handle *device, mod_stepsweep_params *params);
DORVIK_API void mod_init_rampsweep(device_handle *device, mod_rampsweep_params *params);
DORVIK_API void mod_init_ofdm(device_handle *device, mod_ofdm_params *params);
DORVIK_API void mod_init_awgn(device_handle *device, mod_awgn_params *params);
DORVIK_API int mod_config_digitalmod(device_handle *device, const mod_digitalmod_params *in, mod_digitalmod_params *out);
DORVIK_API int mod_config_am(device_handle *device, const mod_am_params *in, mod_am_params *out);
DORVIK_API int mod_config_fm(device_handle *device, const mod_fm_params *in, mod_fm_params *out);
DORVIK_API int mod_config_pm(device_handle *device, const mod_pm_params *in, mod_pm_params *out);
DORVIK_API int mod_config_dsss(device_handle *device, const mod_dsss_params *in, mod_dsss_params *out);
DORVIK_API int mod_config_pulse(device_handle *device, const mod_pulse_params *in, mod_pulse_params *out);
DORVIK_API int mod_config_multitone(device_handle *device, const mod_multitone_params *in, mod_multitone_params *out);
DORVIK_API int mod_config_stepsweep(device_handle *device, const mod_stepsweep_params *in, mod_stepsweep_params *out);
DORVIK_API int mod_config_rampsweep(device_handle *device, const mod_rampsweep_params *in, mod_rampsweep_params *out);
DORVIK_API int mod_config_ofdm(device_handle *device, const mod_ofdm_params *in, mod_ofdm_params *out);
DORVIK_API int mod_config_awgn(device_handle *device, const mod_awgn_params *in, mod_awgn_params *out);
DORVIK_API int mod_generate_stream(device_handle *device, uint32_t symbols, int16_t **samples, int32_t *words,
                                   double *sample_rate);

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
DORVIK_STATIC_ASSERT(sizeof(mod_digitalmod_params) == 56, "digital record is 56 bytes");
DORVIK_STATIC_ASSERT(sizeof(mod_dsss_params) == 40, "DSSS record is 40 bytes");
DORVIK_STATIC_ASSERT(sizeof(mod_stepsweep_params) == 32, "step sweep record is 32 bytes");
DORVIK_STATIC_ASSERT(sizeof(mod_ofdm_params) == 48 && offsetof(mod_ofdm_params, sampleRate) == 40, "OFDM record");
DORVIK_STATIC_ASSERT(sizeof(mod_multitone_params) == 40 && offsetof(mod_multitone_params, activeTones) == 32,
                     "multitone record");
DORVIK_STATIC_ASSERT(sizeof(gnss_data) == 32, "gnss_data is 32 bytes");
DORVIK_STATIC_ASSERT(offsetof(gnss_data, latitude) == 8, "latitude at 8");
DORVIK_STATIC_ASSERT(offsetof(gnss_data, timestamp_ns) == 24, "timestamp at 24");
DORVIK_STATIC_ASSERT(sizeof(gnss_settings) == 32, "gnss_settings is 32 bytes");
DORVIK_STATIC_ASSERT(offsetof(gnss_settings, xpps_frequency) == 4, "XPPS frequency at 4");
DORVIK_STATIC_ASSERT(offsetof(gnss_settings, pps_delay) == 8, "PPS delay at 8");
DORVIK_STATIC_ASSERT(sizeof(trigger_out_settings) == 16, "trigger_out_settings is 16 bytes");
DORVIK_STATIC_ASSERT(offsetof(trigger_out_settings, action) == 4, "action at 4");
DORVIK_STATIC_ASSERT(sizeof(tx_capabilities) == 152, "tx_capabilities is 152 bytes");
DORVIK_STATIC_ASSERT(offsetof(tx_capabilities, memory_bytes) == 128, "memory at 128");
DORVIK_STATIC_ASSERT(sizeof(trigger_settings) == 96, "trigger settings are 96 bytes");
DORVIK_STATIC_ASSERT(offsetof(trigger_settings, count) == 8, "trigger count at 8");
DORVIK_STATIC_ASSERT(offsetof(trigger_settings, values) == 64, "trigger values at 64");
DORVIK_STATIC_ASSERT(offsetof(trigger_settings, value_count) == 72, "trigger value count at 72");
DORVIK_STATIC_ASSERT(sizeof(tx_output_account) == 48, "tx_output_account is 48 bytes");
DORVIK_STATIC_ASSERT(offsetof(tx_output_account, frequency) == 8 && offsetof(tx_output_account, carrier_changes) == 32
                         && offsetof(tx_output_account, memory_changes) == 40,
                     "tx_output_account layout");
DORVIK_STATIC_ASSERT(sizeof(stream_config) == 64, "stream_config is 64 bytes");
DORVIK_STATIC_ASSERT(offsetof(stream_config, sample_rate) == 24, "sample rate at 24");
DORVIK_STATIC_ASSERT(offsetof(stream_config, entry_count) == 32, "entry count at 32");
DORVIK_STATIC_ASSERT(offsetof(stream_config, waveforms) == 40, "waveforms at 40");
DORVIK_STATIC_ASSERT(offsetof(stream_config, sample_rates) == 56, "rates at 56");

/* Calibration: files of the CalFile folder into the instrument's RAM
 * (direction non-zero) or flash (0), calibration modes and set-ups. */
DORVIK_API int device_config_calmode(device_handle *device, uint16_t mode);
DORVIK_API int device_download_caldata(device_handle *device, uint8_t direction);
DORVIK_API int device_download_caldata_rf(device_handle *device, uint8_t direction);
DORVIK_API int device_download_caldata_rf_mp(device_handle *device, uint8_t direction);
DORVIK_API int device_download_caldata_iq(device_handle *device, uint8_t direction);
DORVIK_API int device_download_ampcomp(device_handle *device, uint8_t kind, const float *pairs,
                                       const float *values, uint32_t count, uint8_t direction);
DORVIK_API int cal_device_open(device_handle *device, version_record *versions, int *api_version);
DORVIK_API int cal_device_open_v2(device_handle *device, uint8_t use_ethernet, int ignored,
                                  const eth_settings *settings, version_record *versions, int *api_version);
DORVIK_API int cal_device_open_v3(device_handle *device, uint8_t use_ethernet, uint16_t port,
                                  version_record *versions, int *api_version);
DORVIK_API int cal_device_power_by_usb(uint8_t use_ethernet, uint16_t port);
DORVIK_API int cal_config_tx(device_handle *device, double frequency, uint8_t a, uint8_t b);
DORVIK_API int cal_config_IQ(device_handle *device, const int16_t *samples, uint32_t count, double rate);
DORVIK_API int cal_config_playback(device_handle *device, double frequency, float level);
DORVIK_API int cal_config_output(device_handle *device, uint8_t first, uint8_t second);
DORVIK_API int cal_config_ffm(device_handle *device, double frequency, float level);
DORVIK_API int cal_set_xtal_voltage(device_handle *device, double voltage);
DORVIK_API int cal_config_rfout_port(device_handle *device, uint16_t port);
DORVIK_API int cal_query_temperature(device_handle *device, float *degrees);
DORVIK_API int cal_query_gnss_info(device_handle *device, uint8_t *lock);
DORVIK_STATIC_ASSERT(sizeof(version_record) == 56, "version_record is 56 bytes");
DORVIK_STATIC_ASSERT(offsetof(version_record, uid) == 8 && offsetof(version_record, hardware) == 20
                         && offsetof(version_record, bus) == 40 && offsetof(version_record, eio) == 44
                         && offsetof(version_record, link_speed) == 48,
                     "version_record layout");

/* Message and advice of a status code, each at most 127 characters. */
DORVIK_API int device_query_discription_retval(int code, int ignored, char message[DORVIK_TEXT_SIZE],
                                               char advice[DORVIK_TEXT_SIZE]);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef DORVIK_UPDATER_BUILD
#  include "dorvik_updater.h"
#endif

#endif /* DORVIK_H */
