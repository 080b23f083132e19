/*
 * Converts between calendar dates, NTFS times (100-nanosecond steps since 1601) and a packed
 * 64-bit date. ntfsNow takes the clock's date through daysFromCivil to an NTFS time; ntfsToPacked
 * goes back through civilFromDays and fills an NTDateTime, whose value method packs the fields.
 */
#include "NtfsTime.h"
#include "platform/sysint/RTC.h"

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
static s64 daysFromCivil(s64 y, u32 m, u32 d) {
    // Years run from March here, so that a leap day falls at the end; January and February belong
    // to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years.
    s64 era = (y >= 0 ? y : y - 399) / 400;
    u32 yoe = u32(y - era * 400);
    // Counts days from 1 March: for 1 May the month index is 2, and (153 * 2 + 2) / 5 = 61, the
    // days of March and April.
    u32 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    u32 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + s64(doe) - 719468;
}

static void civilFromDays(s64 z, s64& y, u32& m, u32& d) {
    z += 719468;
    s64 era = (z >= 0 ? z : z - 146096) / 146097;
    u32 doe = u32(z - era * 146097);
    u32 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = s64(yoe) + era * 400;
    u32 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Reverses the month formula: day 61 gives (5 * 61 + 2) / 153 = 2, which is May, and the next
    // line leaves day 1.
    u32 mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

u64 ntfsNow() {
    DateTime t = RTC::create()->now();
    s64 days = daysFromCivil(t.year, t.month, t.day);
    s64 seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    // 11644473600 is the number of seconds from 1601 to 1970.
    return u64(seconds + 11644473600ll) * 10000000ull;
}

u64 ntfsToPacked(u64 ntfsTime) {
    // Before 1970 the subtraction wraps, as unsigned arithmetic does.
    u64 seconds = (ntfsTime - NTFS_UNIX_EPOCH) / 10000000ull;
    u64 days = seconds / 86400, rest = seconds % 86400;
    s64 y;
    u32 m, d;
    civilFromDays(s64(days), y, m, d);
    Ref<NTDateTime> dt = NTDateTime::create();
    dt->setDay(d);
    dt->setMonth(m);
    dt->setYear(u32(y));
    dt->setHour(u32(rest / 3600));
    dt->setMinute(u32(rest / 60 % 60));
    dt->setSecond(u32(rest % 60));
    return dt->value();
}

u64 NTDateTime::value() const {
    // Each field is masked to its width, so an oversized value loses its high bits instead of
    // spilling into its neighbour. Bits 0 and 1 stay 0.
    u64 v = 0;
    v |= u64(negative ? 1 : 0) << 63;
    v |= u64(yearField & 0xFFF) << 51;
    v |= u64(monthField & 0xF) << 47;
    v |= u64(dayField & 0x1F) << 42;
    v |= u64(hourField & 0x1F) << 37;
    v |= u64(minuteField & 0x3F) << 31;
    v |= u64(secondField & 0x3F) << 25;
    v |= u64(millisecondField & 0x3FF) << 15;
    // A negative offset is kept as 11-bit two's complement: -60 becomes 0x7C4.
    v |= u64(u32(zoneOffset) & 0x7FF) << 3;
    v |= u64(daylight ? 1 : 0) << 2;
    return v;
}

u32 NTDateTime::setTime(u32 h, u32 m, u32 s) {
    setHour(h);
    setMinute(m);
    return setSecond(s);
}

void NTDateTime::getTime(u32& h, u32& m, u32& s) const {
    h = hourField;
    m = minuteField;
    s = secondField;
}

bool NTDateTime::setDate(s32 y, u32 m, u32 d) {
    negative = y < 0;
    // The sign is stored apart from the year's magnitude. Negating in 64 bits also covers the
    // lowest s32 value, whose positive does not fit an s32.
    setYear(u32(y < 0 ? -s64(y) : y));
    setMonth(m);
    setDay(d);
    return negative;
}

void NTDateTime::getDate(s32& y, u32& m, u32& d) const {
    y = negative ? -s32(yearField) : s32(yearField);
    m = monthField;
    d = dayField;
}

Ref<NTDateTime> NTDateTime::difference(const Ref<NTDateTime>& other) const {
    Ref<NTDateTime> r = create();
    u32 a = year(), b = other->year();
    r->setYear(a > b ? a - b : b - a);
    r->setNegative(a < b ? 1 : 0);
    return r;
}
