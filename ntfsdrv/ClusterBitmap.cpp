/*
 * Answers and changes the use of clusters by way of one cached window of bitmap words. Lookups and
 * changes pass through loadWindow, which writes a changed window back before it loads another, so
 * flush is needed at the end for the last one. The allocator searches with findFreeRun, steered by
 * a hint and by the borders of the MFT zone, and marks what it found with markRange. A range
 * touched in ascending order costs few loads, because a window starts at the word asked for and
 * reaches forward.
 */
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
    // A firstWord of all ones means that no window is loaded yet.
    if (firstWord != ~u64(0) && w >= firstWord && w < firstWord + WINDOW_WORDS) return;
    // This must come before the window is refilled, since flush still needs the old firstWord and
    // the old words.
    if (!flush()) ntfsLog().str("cluster bitmap window at word ").num(firstWord).str(" could not be written").endl();
    unreadable = false;
    window.assign(WINDOW_WORDS, 0xFFFFFFFFu);
    firstWord = w;
    if (!data) return;
    u64 size = data->dataSize();
    u64 at = w * 4;
    // A window wholly behind the bitmap's end wants no bytes and is no read error; its words stay
    // all ones, so clusters there are not free.
    u64 want = at < size ? std::min<u64>(WINDOW_WORDS * 4, size - at) : 0;
    std::vector<u8> bytes(WINDOW_WORDS * 4, 0xFF);
    u64 got = want ? data->read(at, want, bytes.data()) : 0;
    // Even a partial read marks the whole window, because the 0xFF filling would otherwise reach
    // the disk as real bits.
    if (got < want) {
        ntfsLog().str("cluster bitmap cannot be read at byte ").num(at + got).endl();
        unreadable = true;
    }
    // Clusters whose bits could not be read count as in use.
    for (u32 i = 0; i < WINDOW_WORDS; i++) window[i] = getLE32(&bytes[4 * i]);
}

u32 ClusterBitmap::word(u64 index) {
    loadWindow(index);
    return window[index - firstWord];
}

bool ClusterBitmap::isFree(u64 start, u64 count) {
    u64 pos = start, end = start + count;
    // The sum wrapped round, so the range cannot exist.
    if (end < start) return false;
    while (pos < end) {
        // Whole words are tested at once where the position is aligned and 32 clusters remain; the
        // ragged ends go bit by bit.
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
    // For 100 clusters the last word is 3 and 4 bits count, mask 0xF. For 96 it is word 2 with all
    // 32 bits, a case of its own because a 32-bit value must not be shifted by 32.
    u32 mask = tailBits >= 32 ? 0xFFFFFFFFu : (1u << tailBits) - 1;
    return used + std::popcount(word(lastWord) & mask);
}

// A destructor can report no failure, so a caller that must know the outcome calls flush itself
// beforehand.
ClusterBitmap::~ClusterBitmap() {
    if (!flush()) ntfsLog().str("cluster bitmap could not be written back").endl();
}

bool ClusterBitmap::flush() {
    if (!dirty || !data || firstWord == ~u64(0)) return true;
    if (unreadable) {
        ntfsLog().str("cluster bitmap window was not read; its changes are dropped").endl();
        dirty = false;
        return false;
    }
    u64 size = data->dataSize();
    u64 at = firstWord * 4;
    if (at >= size) {
        dirty = false;
        return true;
    }
    // The last window is cut at the data's end, so writing back does not ask for a longer bitmap.
    u64 n = std::min<u64>(WINDOW_WORDS * 4, size - at);
    std::vector<u8> bytes(WINDOW_WORDS * 4);
    for (u32 i = 0; i < WINDOW_WORDS; i++) putLE32(&bytes[4 * i], window[i]);
    if (data->write(at, n, bytes.data()) != n) return false;
    dirty = false;
    return true;
}

bool ClusterBitmap::bit(u64 n) { return word(n / 32) & (1u << (n % 32)); }

void ClusterBitmap::setWord(u64 index, u32 value) {
    loadWindow(index);
    // An unchanged word leaves the window as it was, which spares a write when clusters are marked
    // twice.
    if (window[index - firstWord] == value) return;
    window[index - firstWord] = value;
    dirty = true;
}

void ClusterBitmap::markRange(u64 start, u64 count) {
    u64 end = std::min(start + count, clusters);
    for (u64 pos = start; pos < end;) {
        if (pos % 32 == 0 && end - pos >= 32) {
            setWord(pos / 32, 0xFFFFFFFFu);
            pos += 32;
        } else {
            setWord(pos / 32, word(pos / 32) | (1u << (pos % 32)));
            pos++;
        }
    }
}

void ClusterBitmap::freeRange(u64 start, u64 count) {
    u64 end = std::min(start + count, clusters);
    // The boot sector's cluster stays in use whatever a run list says.
    if (start == 0) start = 1;
    for (u64 pos = start; pos < end;) {
        if (pos % 32 == 0 && end - pos >= 32) {
            setWord(pos / 32, 0);
            pos += 32;
        } else {
            setWord(pos / 32, word(pos / 32) & ~(1u << (pos % 32)));
            pos++;
        }
    }
}

ClusterBitmap::Found ClusterBitmap::findFreeRun(u64 from, u64 to, u64 searchStart, u64 wanted) {
    Found best;
    to = std::min(to, clusters);
    // Starting at 1 at the lowest keeps the boot cluster out of every answer.
    u64 pos = std::max<u64>(std::max<u64>(from, searchStart), 1);
    if (wanted == 0) return best;
    while (pos < to) {
        // A full word is skipped in one step; this may pass the end of the range, which just ends
        // the loop.
        if (pos % 32 == 0 && word(pos / 32) == 0xFFFFFFFFu) {
            pos += 32;
            continue;
        }
        if (bit(pos)) {
            pos++;
            continue;
        }
        u64 start = pos, n = 0;
        while (pos < to && n < wanted) {
            // Both the range and the wanted length must have 32 clusters left, so n never exceeds
            // wanted.
            if (pos % 32 == 0 && to - pos >= 32 && wanted - n >= 32 && word(pos / 32) == 0) {
                pos += 32;
                n += 32;
            } else if (!bit(pos)) {
                pos++;
                n++;
            } else {
                break;
            }
        }
        if (n >= wanted) return Found{start, wanted};
        if (n > best.count) best = Found{start, n};
    }
    return best;
}

ClusterBitmap::Found ClusterBitmap::allocate(u64 wanted, bool forMft) {
    Found f;
    if (wanted == 0 || clusters == 0) return f;
    if (forMft) {
        // The MFT may grow from its zone to the volume's end; the part before the zone is tried
        // when nothing at all was free there.
        f = findFreeRun(zoneStart, clusters, zoneStart, wanted);
        if (f.count == 0) f = findFreeRun(0, zoneStart, 0, wanted);
    } else {
        // Continuing exactly at the hint keeps successive allocations of a growing file together.
        if (hint > 0 && hint + wanted <= clusters && isFree(hint, wanted)) {
            f = Found{hint, wanted};
        } else if (hint + wanted <= zoneStart) {
            f = findFreeRun(0, zoneStart, hint, wanted);
        } else if (hint >= zoneEnd && hint + wanted <= clusters) {
            f = findFreeRun(zoneEnd, clusters, hint, wanted);
        }
        // A shorter run is kept as the fallback while both sides of the zone are searched for a
        // longer one.
        if (f.count < wanted) {
            Found r = findFreeRun(0, zoneStart, 0, wanted);
            if (r.count > f.count) f = r;
            if (f.count < wanted) {
                r = findFreeRun(zoneEnd, clusters, zoneEnd, wanted);
                if (r.count > f.count) f = r;
            }
        }
        // The rest of the volume is full: give the MFT zone's upper half away.
        while (f.count == 0 && zoneEnd > zoneStart) {
            // Each round frees the upper half for general use, and the smaller zone stays for
            // later calls. A zone of 1000 to 1800 is searched from 1400 to 1800, then from 1200 to
            // 1400, until a run turns up or the zone is empty.
            u64 oldEnd = zoneEnd;
            zoneEnd = zoneStart + (zoneEnd - zoneStart) / 2;
            f = findFreeRun(zoneEnd, oldEnd, zoneEnd, wanted);
            if (zoneEnd == oldEnd) break;
        }
        hint = f.count ? f.start + f.count : 0;
    }
    if (f.count == 0 || f.start == 0 || f.start + f.count > clusters) return Found();
    markRange(f.start, f.count);
    return f;
}
