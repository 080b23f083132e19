/*
 * Runs resize2fs on the volume and turns the percentages it reports into the caller's two
 * counters. The program is started first, then polled over a named connection until that closes,
 * and its exit status alone decides the result.
 */
#include "ExtAnalyzer.h"
#include "copycore/log/Logger.h"
#include "platform/loader/Binary.h"
#include "platform/system/Chn.h"
#include "platform/system/Thd.h"

namespace {
// percentage × total must stay within 32 bits.
constexpr u32 PROGRESS_TOTAL_CAP = 42949672;
}

bool ExtAnalyzer::resizeExternal(u64 newSize, u32* progressDone, u32* progressTotal, const Ref<String>& deviceName,
                                 u64 offset) {
    if (!deviceName) return false;
    if (Ref<String> reason = fullCopyReason()) {
        logAt(LOG_WARNING)->str(reason).str(": not resized").endl();
        return false;
    }
    Ref<String> args[3] = {
        deviceName,
        String::create(std::to_string(newSize)),
        String::create("offset=" + std::to_string(offset)),
    };
    logAt(LOG_INFO)->str("Calling resize2fs ").str(args[0]).chr(' ').str(args[1]).chr(' ').str(args[2]).endl();
    u32 run = Binary::create("resize2fs.exe", 16, args, 3);
    Ref<Con> con = Con::create("Resize2FSProgress", 2000);
    // Above the cap the counters show a proportion, not a number of blocks.
    u32 total = newSize <= PROGRESS_TOTAL_CAP ? u32(newSize) : PROGRESS_TOTAL_CAP;
    if (progressTotal) *progressTotal = total;
    while (con && con->isOpen()) {
        Ref<OutMsg> ask = OutMsg::create();
        ask->setWord(0);
        Ref<InMsg> reply = con->request(ask);
        // A missing reply, like a connection that never opened, ends only the progress display;
        // the wait below still follows.
        if (!reply) break;
        u32 percent = reply->word() & 0xFFFF;
        if (percent > 100) percent = 100;
        // 50 percent of a total of 1000 gives 500.
        if (progressDone) *progressDone = u32(u64(percent) * total / 100);
        Thd::sleep(500);
    }
    logAt(LOG_INFO)->str("Call result: ").hex().num(run).endl();
    // The program's exit status decides, not merely that it ran.
    s32 status = run ? Binary::wait(run) : -1;
    if (status != 0) {
        logAt(LOG_ERROR)->str("resize2fs failed, status ").hex().num(u32(status)).endl();
        return false;
    }
    // The last poll may have seen less than 100 percent, so success fills the counter.
    if (progressDone && progressTotal) *progressDone = *progressTotal;
    return true;
}
