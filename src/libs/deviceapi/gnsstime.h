// GNSS time base: receiver date-time plus a 10-ns tick count as nanoseconds
// since 1970-01-01 UTC, in plain civil-date arithmetic (no time zones).
#pragma once

#include "internal.h"

#include <cstdint>

namespace dorvik {

struct CivilTime
{
    int64_t year = 1970;
    int64_t month = 1;
    int64_t day = 1;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
};

DORVIK_INTERNAL int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
DORVIK_INTERNAL CivilTime CivilFromSeconds(int64_t seconds);
// Days of a month: February by the Gregorian leap rule, 0 outside 1..12.
DORVIK_INTERNAL int DaysInMonth(int64_t year, int64_t month);

struct DORVIK_INTERNAL GnssTimeBase
{
    uint32_t tickPeriodNs = 10;
    uint32_t tickReference = 0;
    int64_t gnssSecond = 0;
    uint32_t tickCount = 0;
    uint64_t timestamp = 0;      // ns since 1970 UTC
    double packedDateTime = 0;   // YYYYMMDDhhmmss

    // dateTime: high word DDMMYY, low word hhmmss, both decimal; the ticks count from that second.
    void update(uint64_t dateTime, uint32_t ticks);
};

} // namespace dorvik
