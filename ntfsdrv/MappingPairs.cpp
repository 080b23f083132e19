/*
 * Converts the packed run bytes of a non-resident attribute to a list of cluster runs and back.
 * Both directions carry a running base in u64, where negative deltas wrap, so a run can be read or
 * written only after the runs before it. The decoder checks each run before adding it and returns
 * those gathered up to a fault; the encoder takes its runs as they come.
 */
#include "MappingPairs.h"

DecodedPairs decodeMappingPairs(const u8* bytes, u32 length, u64 clusterLimit) {
    DecodedPairs d;
    u64 base = 0;  // cluster of the last run with a delta, two's complement
    u32 pos = 0;
    auto fail = [&d, &pos](PairsFault f) {
        d.fault = f;
        d.faultAt = pos;
        return d;
    };
    while (pos < length) {
        u8 header = bytes[pos];
        if (header == 0) {
            d.terminated = true;
            break;
        }
        u32 lenBytes = header & 0x0F;
        u32 deltaBytes = header >> 4;
        if (lenBytes == 0 || lenBytes > 8 || deltaBytes > 8) return fail(PairsFault::BAD_HEADER);
        // Since pos is below length, this subtraction cannot wrap, while adding the sizes to pos
        // could.
        if (length - pos - 1 < lenBytes + deltaBytes) return fail(PairsFault::FIELD_PAST_END);
        const u8* p = bytes + pos + 1;
        ClusterRun r;
        for (u32 i = 0; i < lenBytes; i++) r.length |= u64(p[i]) << (8 * i);
        d.faultLength = r.length;
        if (deltaBytes == 0) {
            r.sparse = true;
        } else {
            u64 delta = 0;
            for (u32 i = 0; i < deltaBytes; i++) delta |= u64(p[lenBytes + i]) << (8 * i);
            // Extends the sign: a delta byte of 0xF6 becomes -10, so a base of 100 leads to 90.
            // Eight bytes need no extension, and a shift by 64 would be undefined.
            if (deltaBytes < 8 && (p[lenBytes + deltaBytes - 1] & 0x80)) delta |= ~u64(0) << (8 * deltaBytes);
            base += delta;
            d.faultLcn = s64(base);
            if (base == ~u64(0)) {
                r.sparse = true;
            } else if (s64(base) < 0) {
                return fail(PairsFault::BEFORE_CLUSTER_ZERO);
            } else if (base >= clusterLimit || r.length > clusterLimit - base) {
                return fail(PairsFault::BEYOND_VOLUME);
            } else {
                r.lcn = base;
            }
        }
        // Compares with the room left, so the sum cannot overflow.
        if (r.length > MAX_RUN_CLUSTERS - d.clusters) return fail(PairsFault::TOO_LONG);
        d.clusters += r.length;
        if (r.length) d.runs.push_back(r);
        else d.zeroLength = true;
        pos += 1 + lenBytes + deltaBytes;
    }
    return d;
}

// Bytes a signed value needs: top bytes that only repeat the sign are dropped.
static u32 signedBytes(u64 v) {
    u32 n = 8;
    // 128 keeps two bytes (80 00), as a lone 0x80 would read back as -128.
    while (n > 1) {
        u8 top = u8(v >> (8 * (n - 1)));
        u8 next = u8(v >> (8 * (n - 2)));
        if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80))) n--;
        else break;
    }
    return n;
}

std::vector<u8> encodeMappingPairs(const std::vector<ClusterRun>& runs, bool sparseAtLcn) {
    std::vector<u8> out;
    out.reserve(runs.size() * 17 + 1);
    u64 base = 0;
    for (const ClusterRun& r : runs) {
        u32 lenBytes = signedBytes(r.length);
        u32 deltaBytes = 0;
        u64 delta = 0;
        if (!r.sparse || sparseAtLcn) {
            // From base 100 a sparse run gets delta -101; a run at cluster 50 after it gets 51.
            u64 target = r.sparse ? ~u64(0) : r.lcn;
            delta = target - base;
            base = target;
            deltaBytes = signedBytes(delta);
        }
        out.push_back(u8((deltaBytes << 4) | lenBytes));
        for (u32 i = 0; i < lenBytes; i++) out.push_back(u8(r.length >> (8 * i)));
        for (u32 i = 0; i < deltaBytes; i++) out.push_back(u8(delta >> (8 * i)));
    }
    out.push_back(0);
    return out;
}
