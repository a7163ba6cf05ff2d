/*
 * Converts between calendar dates and seconds since 1970 in integer arithmetic, and turns a
 * receiver's decimal date and time plus a tick count into a nanosecond timestamp.
 * GnssTimeBase::update unpacks the reading, moves it on by one second, counts its days with
 * DaysFromCivil and adds the ticks. It then splits the sum with CivilFromSeconds to get the packed
 * decimal form.
 */
#include "gnsstime.h"

namespace dorvik {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // January and February count as months 10 and 11 of the year before, so a leap day is the last
    // day of its year.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // Days since 1 March: 1 March gives 0, 1 April (153 + 2) / 5 = 31.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilTime CivilFromSeconds(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates toward zero, so -1 first gives day 0 and rest -1; this makes it second
    // 86399 of day -1.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // Taking out the leap days keeps the era's last day in its last year: (146096 - 100 + 4 - 1) /
    // 365 = 399.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    CivilTime t;
    t.day = dayOfYear - (153 * mp + 2) / 5 + 1;
    t.month = mp < 10 ? mp + 3 : mp - 9;
    t.year = yearOfEra + era * 400 + (t.month <= 2);
    t.hour = rest / 3600;
    t.minute = rest % 3600 / 60;
    t.second = rest % 60;
    return t;
}

int DaysInMonth(int64_t year, int64_t month)
{
    switch (month) {
    case 2: {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    case 4: case 6: case 9: case 11:
        return 30;
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    default:
        return 0;
    }
}

void GnssTimeBase::update(uint64_t dateTime, uint32_t ticks)
{
    const uint32_t ddmmyy = uint32_t(dateTime >> 32);
    const uint32_t hhmmss = uint32_t(dateTime);
    CivilTime t;
    t.day = ddmmyy / 10000;
    t.month = ddmmyy % 10000 / 100;
    t.year = 2000 + ddmmyy % 100;
    t.hour = hhmmss / 10000;
    t.minute = hhmmss % 10000 / 100;
    t.second = hhmmss % 100;

    // The reading names the second before the ticks' reference: add one.
    if (t.second < 59) {
        ++t.second;
    } else {
        t.second = 0;
        if (t.minute < 59) {
            ++t.minute;
        } else {
            t.minute = 0;
            if (++t.hour == 24) {
                t.hour = 0;
                if (++t.day > DaysInMonth(t.year, t.month)) {
                    t.day = 1;
                    if (++t.month == 13) {
                        t.month = 1;
                        ++t.year;
                    }
                }
            }
        }
    }

    gnssSecond = DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    tickCount = ticks;
    // Widened before multiplying, as the product can pass 32 bits. The ticks can span more than a
    // second, hence the new split below.
    timestamp = uint64_t(gnssSecond) * 1000000000ull + uint64_t(ticks) * tickPeriodNs;
    const CivilTime split = CivilFromSeconds(int64_t(timestamp / 1000000000ull));
    packedDateTime = double(split.year * 10000 + split.month * 100 + split.day) * 1000000.0
                     + double(split.hour * 10000 + split.minute * 100 + split.second);
}

} // namespace dorvik
