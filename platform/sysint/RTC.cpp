/*
 * Gives the local time from the system clock, or from a replacement source that all RTC objects
 * share.
 */
#include "RTC.h"
#include <ctime>
#include <mutex>

namespace {
std::mutex rtcLock;
std::function<DateTime()>& source() {
    static std::function<DateTime()> f;
    return f;
}
}

Ref<RTC> RTC::create() { return Ref<RTC>(new RTC()); }

DateTime RTC::now() const {
    {
        std::lock_guard<std::mutex> g(rtcLock);
        // The source runs with the lock held, so it must not call now() or setTestSource() itself.
        if (source()) return source()();
    }
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    DateTime d;
    d.year = u32(lt.tm_year + 1900);
    d.month = u32(lt.tm_mon + 1);
    d.day = u32(lt.tm_mday);
    d.hour = u32(lt.tm_hour);
    d.minute = u32(lt.tm_min);
    d.second = u32(lt.tm_sec);
    d.weekday = u32(lt.tm_wday);
    return d;
}

void RTC::setTestSource(std::function<DateTime()> s) {
    std::lock_guard<std::mutex> g(rtcLock);
    source() = std::move(s);
}
