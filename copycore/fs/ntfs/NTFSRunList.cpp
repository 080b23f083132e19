#include "NTFSRunList.h"

u64 NTFSRunList::totalClusters(bool includeSparse, bool includeAllocated) const {
    u64 sum = 0;
    for (const NTFSRun& r : runs)
        if (r.sparse ? includeSparse : includeAllocated) sum += r.count;
    return sum;
}

u64 NTFSRunList::lcnOf(u64 vcn) const {
    u64 base = 0;
    for (const NTFSRun& r : runs) {
        if (vcn - base < r.count) return r.sparse ? ALL_ONES64 : r.lcn + (vcn - base);
        base += r.count;
    }
    return ALL_ONES64;
}

bool NTFSRunList::isSparse(u64 vcn) const {
    u64 base = 0;
    for (const NTFSRun& r : runs) {
        if (vcn - base < r.count) return r.sparse != 0;
        base += r.count;
    }
    return false;
}

void NTFSRunList::merge() {
    std::vector<NTFSRun> out;
    for (const NTFSRun& r : runs) {
        if (!out.empty()) {
            NTFSRun& p = out.back();
            if ((p.sparse && r.sparse) || (!p.sparse && !r.sparse && p.lcn + p.count == r.lcn)) {
                p.count += r.count;
                continue;
            }
        }
        out.push_back(r);
    }
    runs.swap(out);
}

NTFSRunList NTFSRunList::splitAt(u64 vcn) {
    NTFSRunList tail;
    std::vector<NTFSRun> head;
    u64 base = 0;
    for (const NTFSRun& r : runs) {
        if (base >= vcn) {
            tail.runs.push_back(r);
        } else if (vcn - base < r.count) {
            u64 before = vcn - base;
            head.push_back(NTFSRun{r.lcn, before, r.sparse});
            tail.runs.push_back(NTFSRun{r.sparse ? r.lcn : r.lcn + before, r.count - before, r.sparse});
        } else {
            head.push_back(r);
        }
        base += r.count;
    }
    runs.swap(head);
    return tail;
}

NTFSRunList decodeRunList(const u8* bytes, u32 length, u64 clusterLimit) {
    NTFSRunList list;
    u64 lcn = 0;
    u64 vcns = 0;
    u32 at = 0;
    while (true) {
        if (at >= length) {
            list.damaged = true;
            break;
        }  // no closing zero
        u8 header = bytes[at];
        if (header == 0) break;
        u32 countBytes = header & 0x0F;
        u32 deltaBytes = header >> 4;
        if (countBytes == 0 || countBytes > 8 || deltaBytes > 8 || length - at - 1 < countBytes + deltaBytes) {
            list.damaged = true;
            break;
        }
        const u8* p = bytes + at + 1;
        u64 count = 0;
        for (u32 i = 0; i < countBytes; i++) count |= u64(p[i]) << (8 * i);
        if (count == 0 || vcns + count < vcns) {
            list.damaged = true;
            break;
        }
        if (deltaBytes == 0) {
            list.addSparse(count);
        } else {
            u64 delta = 0;
            for (u32 i = 0; i < deltaBytes; i++) delta |= u64(p[countBytes + i]) << (8 * i);
            if (deltaBytes < 8 && (p[countBytes + deltaBytes - 1] & 0x80)) delta |= ALL_ONES64 << (8 * deltaBytes);
            lcn += delta;  // two's complement: wraps as the format means
            if (lcn == ALL_ONES64) {
                list.addSparse(count);
            } else {
                if (lcn >= clusterLimit || count > clusterLimit - lcn) {
                    list.damaged = true;
                    break;
                }
                list.addAllocated(lcn, count);
            }
        }
        vcns += count;
        at += 1 + countBytes + deltaBytes;
    }
    return list;
}

namespace {
// Bytes that hold v as an unsigned number, plus one when the top bit of the last is set.
u32 unsignedBytes(u64 v) {
    u32 n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) n++;
    if (n < 8 && ((v >> (8 * (n - 1))) & 0x80)) n++;
    return n;
}

// Bytes for the signed value d: those that hold its magnitude, plus one when
// the top bit of the magnitude's last byte is set.
u32 signedBytes(u64 d) {
    u64 magnitude = s64(d) < 0 ? 0 - d : d;
    u32 n = 1;
    while (n < 8 && (magnitude >> (8 * n)) != 0) n++;
    if (n < 8 && ((magnitude >> (8 * (n - 1))) & 0x80)) n++;
    return n;
}
}

std::vector<u8> encodeRunList(const NTFSRunList& list, bool sparseWithLcn) {
    std::vector<u8> out;
    u64 base = 0;
    for (const NTFSRun& r : list.runs) {
        u32 cb = unsignedBytes(r.count);
        u32 db = 0;
        u64 delta = 0;
        if (!r.sparse || sparseWithLcn) {
            u64 target = r.sparse ? ALL_ONES64 : r.lcn;
            delta = target - base;
            db = signedBytes(delta);
            base = target;
        }
        out.push_back(u8(db * 16 + cb));
        for (u32 i = 0; i < cb; i++) out.push_back(u8(r.count >> (8 * i)));
        for (u32 i = 0; i < db; i++) out.push_back(u8(delta >> (8 * i)));
    }
    out.push_back(0);
    while (out.size() % 8) out.push_back(0);
    return out;
}
