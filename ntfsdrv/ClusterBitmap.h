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

private:
    ClusterBitmap() = default;
    void loadWindow(u64 word);
    u32 word(u64 index);

    Ref<AttrStream> data;
    u64 clusters = 0;
    std::vector<u32> window;
    u64 firstWord = ~u64(0);
    u64 zoneStart = 0, zoneEnd = 0;
};
