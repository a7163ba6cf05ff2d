// Calibration files come from outside the library: whatever their counts say,
// the parsers must stay inside their tables and leave them whole.
#include <deviceapi/calibration.h>
#include <deviceapi/inilimits.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;
    dorvik::CalibrationTables tables;
    switch (data[0] % 3) {
    case 0:
    case 1: {
        const uint8_t kind = data[0] % 3 == 0 ? dorvik::kTxCalRf : dorvik::kTxCalRfMp;
        if (dorvik::ParseTxRfText(text, length, kind, tables)) {
            const dorvik::RfCalTable &rf = kind == dorvik::kTxCalRf ? tables.rf : tables.rfPort1;
            if (rf.keys.size() > 8 || rf.values.size() != rf.keys.size() * rf.count
                || dorvik::SliceCount(rf.values.size() * 2) > 0xFFFF || tables.strategy[0] > 10
                || tables.strategy[1] > 34 || tables.freqCal[0] > 8 || tables.freqCal[18] > 10)
                std::abort();
        }
        break;
    }
    default: {
        bool hasRefClock = false;
        double clock = 0;
        if (dorvik::ParseTxIqText(text, length, tables.iq, &hasRefClock, &clock)) {
            const dorvik::IqCalTable &iq = tables.iq;
            if (iq.keys.size() > 107 || iq.frequencies.size() < 2
                || iq.entries.size() != 8 * iq.keys.size() * iq.frequencies.size()
                || dorvik::SliceCount(iq.entries.size()) > 0xFFFF)
                std::abort();
        }
        break;
    }
    }
    return 0;
}
