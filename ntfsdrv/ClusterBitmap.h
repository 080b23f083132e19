#pragma once
#include <vector>
#include "AttrStream.h"

// The volume's $Bitmap: one bit per cluster, set when in use, seen through a
// window of 32 KiB.
class ClusterBitmap : public virtual Object {
public:
    static constexpr u32 WINDOW_WORDS = 8192;

    static Ref<ClusterBitmap> create(const Ref<AttrStream>& data, u64 clusterCount, u64 zoneStart);

    bool hasData() const { return data != nullptr; }
    // True when no cluster of the range is in use (an empty range is free).
    bool isFree(u64 start, u64 count);
    // Clusters in use.
    u64 countUsed();
    u64 clusterCount() const { return clusters; }

    // One run handed out; count 0 when nothing was free.
    struct Found {
        u64 start = ~u64(0);
        u64 count = 0;
    };
    void markRange(u64 start, u64 count);
    void freeRange(u64 start, u64 count);
    // The longest free run within [from, to) seen from the search start, or
    // the first one of the wanted length.
    Found findFreeRun(u64 from, u64 to, u64 searchStart, u64 wanted);
    // Chooses and marks at most wanted clusters; the MFT zone is kept for the
    // MFT until the rest of the volume is full. Cluster 0 is never handed out.
    Found allocate(u64 wanted, bool forMft);
    // Writes the window back; false when that failed (it then stays dirty).
    bool flush();
    void setHint(u64 cluster) { hint = cluster; }
    ~ClusterBitmap();

private:
    ClusterBitmap() = default;
    void loadWindow(u64 word);
    u32 word(u64 index);
    bool bit(u64 n);
    void setWord(u64 index, u32 value);

    Ref<AttrStream> data;
    u64 clusters = 0;
    std::vector<u32> window;
    u64 firstWord = ~u64(0);
    bool dirty = false;
    // A window that could not be read is never written back.
    bool unreadable = false;
    u64 hint = 0;
    u64 zoneStart = 0, zoneEnd = 0;
};
