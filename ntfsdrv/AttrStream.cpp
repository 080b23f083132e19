#include "AttrStream.h"
#include <algorithm>
#include "NtfsLog.h"
#include "platform/system/Mem.h"

Ref<AttrStream> AttrStream::create(const AttrView& a, const VolumeContext& context) {
    if (!a.valid()) return nullptr;
    Ref<AttrStream> s(new AttrStream());
    s->context = context;
    s->copy.assign(a.p, a.p + a.len);
    s->resident = !a.nonResident();
    if (s->resident) return s;
    if (context.clusterSize() == 0 || a.firstVcn() != 0) {
        ntfsLog().str("attribute does not start at cluster 0").endl();
        return nullptr;
    }
    if (a.initializedSize() > a.dataSize() || a.dataSize() > a.allocatedSize()) {
        ntfsLog().str("attribute sizes out of order").endl();
        return nullptr;
    }
    s->lastVcn = a.lastVcn();
    // Compressed data carries the compressed flag as well as a unit size;
    // sparse attributes may carry a unit size alone.
    bool compressed = (a.flags() & ATTR_FLAG_COMPRESSED) && a.compressionUnit() != 0;
    s->runs = RunList::create(a.mappingPairs(), a.mappingPairsLength(), context, compressed);
    if (!s->runs) return nullptr;
    return s;
}

bool AttrStream::appendExtent(const AttrView& e) {
    if (resident || !e.valid() || !e.nonResident() || e.firstVcn() != lastVcn + 1 || e.lastVcn() < e.firstVcn())
        return false;
    if (runs->totalLength() != lastVcn + 1) {
        ntfsLog().str("attribute extent does not continue its runs").endl();
        return false;
    }
    if (!runs->appendMappingPairs(e.mappingPairs(), e.mappingPairsLength())) return false;
    lastVcn = e.lastVcn();
    return true;
}

const u8* AttrStream::value() const {
    return resident ? copy.data() + getLE16(copy.data() + 0x14) : nullptr;
}

u32 AttrStream::valueLength() const { return resident ? getLE32(copy.data() + 0x10) : 0; }
u64 AttrStream::dataSize() const { return resident ? valueLength() : getLE64(copy.data() + 0x30); }
u64 AttrStream::allocatedSize() const { return resident ? valueLength() : getLE64(copy.data() + 0x28); }
u64 AttrStream::initializedSize() const { return resident ? valueLength() : getLE64(copy.data() + 0x38); }

u64 AttrStream::readableSize() const {
    if (resident) return valueLength();
    u64 clusters = std::min(lastVcn + 1, runs->totalLength());
    if (lastVcn == ~u64(0)) clusters = runs->totalLength();
    u64 cs = context.clusterSize();
    return clusters > ~u64(0) / cs ? ~u64(0) : clusters * cs;
}

u64 AttrStream::read(u64 offset, u64 length, u8* destination) {
    if (resident) {
        u32 n = valueLength();
        if (offset >= n) return 0;
        u64 k = std::min<u64>(length, n - offset);
        Mem::copy(value() + offset, destination, k);
        return k;
    }
    u64 end = readableSize();
    if (offset >= end) return 0;
    length = std::min(length, end - offset);
    u64 got = runs->isCompressed() ? readCompressed(offset, length, destination)
                                   : readPlain(offset, length, destination);
    // What lies at or behind the initialized size was never written.
    u64 init = initializedSize();
    if (offset + got > init) {
        u64 from = offset >= init ? 0 : init - offset;
        Mem::zero(destination + from, got - from);
    }
    return got;
}

u64 AttrStream::readPlain(u64 offset, u64 length, u8* destination) {
    u64 cs = context.clusterSize();
    u64 done = 0;
    std::vector<u8> cluster;
    while (done < length) {
        u64 pos = offset + done;
        u64 vcn = pos / cs, within = pos % cs;
        if (within == 0 && length - done >= cs) {
            // Whole clusters go straight to the destination.
            u64 n = (length - done) / cs;
            u64 got = runs->readClusters(vcn, n, destination + done);
            done += got * cs;
            if (got < n) break;
            continue;
        }
        cluster.resize(cs);
        if (runs->readClusters(vcn, 1, cluster.data()) < 1) break;
        u64 n = std::min(cs - within, length - done);
        Mem::copy(cluster.data() + within, destination + done, n);
        done += n;
    }
    return done;
}

u64 AttrStream::readCompressed(u64 offset, u64 length, u8* destination) {
    u64 unitBytes = u64(RunList::UNIT_CLUSTERS) * context.clusterSize();
    std::vector<u8> unit(unitBytes);
    u64 done = 0;
    while (done < length) {
        u64 pos = offset + done;
        u64 unitIndex = pos / unitBytes, within = pos % unitBytes;
        u64 n = std::min(unitBytes - within, length - done);
        u64 vcn = unitIndex * RunList::UNIT_CLUSTERS;
        u64 want = std::min<u64>(RunList::UNIT_CLUSTERS, runs->totalLength() - vcn);
        u64 got = runs->readClusters(vcn, want, unit.data());
        if (got < want) break;
        Mem::copy(unit.data() + within, destination + done, n);
        done += n;
    }
    return done;
}
