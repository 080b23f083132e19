#pragma once
#include "platform/system/Object.h"

// NTFS times count 100 ns since 1601-01-01; clients get packed date-times.
static constexpr u64 NTFS_UNIX_EPOCH = 116444736000000000ull;

// The current time (the real-time clock taken as UTC) as an NTFS time.
u64 ntfsNow();
// An NTFS time as a packed date-time, whole seconds, UTC.
u64 ntfsToPacked(u64 ntfsTime);

// The fields of a packed date-time.
class NTDateTime : public virtual Object {
public:
    static Ref<NTDateTime> create() { return Ref<NTDateTime>(new NTDateTime()); }

    u64 value() const;
    u32 setTime(u32 hour, u32 minute, u32 second);
    void getTime(u32& hour, u32& minute, u32& second) const;
    bool setDate(s32 year, u32 month, u32 day);
    void getDate(s32& year, u32& month, u32& day) const;
    void setNegative(u8 flag) { negative = flag; }
    u8 isNegative() const { return negative; }
    u32 setYear(u32 v) { return yearField = v & 0xFFF; }
    u32 year() const { return yearField; }
    u32 setMonth(u32 v) { return monthField = v & 0xF; }
    u32 month() const { return monthField; }
    u32 setDay(u32 v) { return dayField = v & 0x1F; }
    u32 day() const { return dayField; }
    u32 setHour(u32 v) { return hourField = v & 0x1F; }
    u32 hour() const { return hourField; }
    u32 setMinute(u32 v) { return minuteField = v & 0x3F; }
    u32 minute() const { return minuteField; }
    u32 setSecond(u32 v) { return secondField = v & 0x3F; }
    u32 second() const { return secondField; }
    u32 setMillisecond(u32 v) { return millisecondField = v & 0x3FF; }
    u32 millisecond() const { return millisecondField; }
    // Year difference: |this - other|, negative when this year is the smaller.
    Ref<NTDateTime> difference(const Ref<NTDateTime>& other) const;

private:
    NTDateTime() = default;
    u32 yearField = 0, monthField = 0, dayField = 0, hourField = 0, minuteField = 0, secondField = 0;
    u32 millisecondField = 0;
    u8 negative = 0, daylight = 0;
    s32 zoneOffset = 0;
};
