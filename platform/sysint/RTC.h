#pragma once
#include <functional>
#include "../system/Object.h"

struct DateTime {
    u32 year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    u32 weekday = 0;  // 0 Sunday
};

// The real-time clock (local time). Tests replace its source.
class RTC : public virtual Object {
public:
    static Ref<RTC> create();
    DateTime now() const;
    static void setTestSource(std::function<DateTime()> source);  // null: the real clock

private:
    RTC() = default;
};
