#include "ClusterBitmap.h"
#include <bit>
#include "NtfsLog.h"
#include "platform/system/Mem.h"

Ref<ClusterBitmap> ClusterBitmap::create(const Ref<AttrStream>& d, u64 clusterCount, u64 zone) {
    Ref<ClusterBitmap> b(new ClusterBitmap());
    b->data = d;
    b->clusters = clusterCount;
    b->zoneStart = zone;
    b->zoneEnd = zone + clusterCount / 8;
    return b;
}

void ClusterBitmap::loadWindow(u64 w) {
    if (firstWord != ~u64(0) && w >= firstWord && w < firstWord + WINDOW_WORDS) return;
    window.assign(WINDOW_WORDS, 0xFFFFFFFFu);
    firstWord = w;
    if (!data) return;
    u64 size = data->dataSize();
    u64 at = w * 4;
    u64 want = at < size ? std::min<u64>(WINDOW_WORDS * 4, size - at) : 0;
    std::vector<u8> bytes(WINDOW_WORDS * 4, 0xFF);
    u64 got = want ? data->read(at, want, bytes.data()) : 0;
    if (got < want) ntfsLog().str("cluster bitmap cannot be read at byte ").num(at + got).endl();
    // Clusters whose bits could not be read count as in use.
    for (u32 i = 0; i < WINDOW_WORDS; i++) window[i] = getLE32(&bytes[4 * i]);
}

u32 ClusterBitmap::word(u64 index) {
    loadWindow(index);
    return window[index - firstWord];
}

bool ClusterBitmap::isFree(u64 start, u64 count) {
    u64 pos = start, end = start + count;
    if (end < start) return false;
    while (pos < end) {
        if (pos % 32 == 0 && end - pos >= 32) {
            if (word(pos / 32) != 0) return false;
            pos += 32;
        } else {
            if (word(pos / 32) & (1u << (pos % 32))) return false;
            pos++;
        }
    }
    return true;
}

u64 ClusterBitmap::countUsed() {
    if (clusters == 0) return 0;
    u64 lastWord = (clusters - 1) / 32;
    u64 used = 0;
    for (u64 w = 0; w < lastWord; w++) used += std::popcount(word(w));
    // Bits behind the last cluster describe no cluster.
    u32 tailBits = u32(clusters - lastWord * 32);
    u32 mask = tailBits >= 32 ? 0xFFFFFFFFu : (1u << tailBits) - 1;
    return used + std::popcount(word(lastWord) & mask);
}
