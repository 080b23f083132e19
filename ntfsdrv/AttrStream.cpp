/*
 * Serves reads, writes and size changes of one attribute's value from a private copy of the
 * attribute's bytes, joined by a run list once the value lies in clusters. The sizes live in the
 * header inside that copy, while lastVcn and the run list are kept beside it, so the writing and
 * resizing paths call encodeRuns after they change the runs. Resident values are copied within the
 * attribute; others take a plain path by clusters or a compressed one by whole units. An undo
 * point opened by begin must come before the changes it is to cover, and commit or rollback closes
 * it.
 */
#include "AttrStream.h"
#include <algorithm>
#include "ClusterBitmap.h"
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
    // Units of 16 clusters of at most 4 KiB are the only ones we compress
    // and decompress; other data would read as garbage.
    if (compressed && (a.compressionUnit() != 4 || context.clusterSize() > 4096)) {
        ntfsLog()
            .str("compressed data in units of 2^")
            .num(a.compressionUnit())
            .str(" clusters of ")
            .num(context.clusterSize())
            .str(" bytes refused")
            .endl();
        return nullptr;
    }
    s->runs = RunList::create(a.mappingPairs(), a.mappingPairsLength(), context, compressed);
    if (!s->runs) return nullptr;
    return s;
}

// The extent must start right behind the last one taken: with lastVcn 99, only a first vcn of 100
// is accepted. The runs are held against lastVcn too, since runs covering fewer clusters than the
// header claims would put the new ones at the wrong vcn. lastVcn moves only after the pairs are
// accepted.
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

// Parsed anew from the copy at each call, so the size accessors follow whatever setSizes and
// encodeRuns stored there.
AttributeHeader AttrStream::header() const { return AttributeHeader::read(copy.data(), u32(copy.size())); }

// Points into the copy: once setSize or makeNonResident resizes or replaces the copy, the pointer
// must be fetched again.
const u8* AttrStream::value() const { return resident ? copy.data() + header().valueOffset : nullptr; }

u32 AttrStream::valueLength() const { return resident ? header().valueLength : 0; }
u64 AttrStream::dataSize() const { return resident ? valueLength() : header().dataSize; }
u64 AttrStream::allocatedSize() const { return resident ? valueLength() : header().allocatedSize; }
u64 AttrStream::initializedSize() const { return resident ? valueLength() : header().initializedSize; }
bool AttrStream::isSparse() const { return !resident && (header().flags & ATTR_FLAG_SPARSE); }

u64 AttrStream::readableSize() const {
    if (resident) return valueLength();
    u64 clusters = std::min(lastVcn + 1, runs->totalLength());
    // A last vcn of all ones, as in an extent from 0 without clusters, wraps to 0 when 1 is added;
    // the runs alone decide then.
    if (lastVcn == ~u64(0)) clusters = runs->totalLength();
    u64 cs = context.clusterSize();
    // A product beyond 64 bits is capped instead of wrapping to a small size.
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
    u64 got =
        runs->isCompressed() ? readCompressed(offset, length, destination) : readPlain(offset, length, destination);
    // What lies at or behind the initialized size was never written.
    u64 init = initializedSize();
    // With offset 4096, 4096 bytes got and an initialized size of 5000, the first 904 bytes stay
    // and the other 3192 are zeroed.
    if (offset + got > init) {
        u64 from = offset >= init ? 0 : init - offset;
        Mem::zero(destination + from, got - from);
    }
    return got;
}

// Partial clusters at either end go through a buffer. With 4 KiB clusters, 10000 bytes from offset
// 1000 come as 3096 buffered bytes, one whole cluster read directly, then 2808 buffered bytes. A
// short read ends the loop, and the result counts only the bytes delivered before it.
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
        // The last unit may have fewer clusters: with 20 clusters in the runs, the unit at vcn 16
        // asks for 4. The caller has cut the length to readableSize, so the copy below stays
        // within those.
        u64 want = std::min<u64>(RunList::UNIT_CLUSTERS, runs->totalLength() - vcn);
        u64 got = runs->readClusters(vcn, want, unit.data());
        // A unit that comes back short adds nothing to the count, even if some of its clusters
        // were read.
        if (got < want) break;
        Mem::copy(unit.data() + within, destination + done, n);
        done += n;
    }
    return done;
}

// Growth beyond this becomes a run without clusters, filled as it is written.
static constexpr u64 SPARSE_GROWTH = 16u << 20;

static u32 pad8(u32 n) { return (n + 7) & ~7u; }

// Without a name the value starts at byte 24; a name of four characters moves it to 32. The id
// stays 0 until setId.
Ref<AttrStream> AttrStream::createNew(u32 type, const char* name, const VolumeContext& context) {
    Ref<AttrStream> s(new AttrStream());
    s->context = context;
    u32 n = 0;
    while (name && name[n]) n++;
    // The empty value right behind the name.
    s->copy = AttributeHeader::makeResident(type, name, 0, AttributeHeader::RESIDENT_SIZE + 2 * n, 0);
    s->resident = true;
    return s;
}

void AttrStream::setId(u16 id) { putLE16(copy.data() + AttributeHeader::ID, id); }

// The context keeps it as well, because a resident stream has no run list yet and makeNonResident
// creates one from the context.
void AttrStream::setBitmap(const Ref<ClusterBitmap>& b) {
    context.bitmap = b;
    if (runs) runs->setBitmap(b);
}

// Keeps a reference to the current run list, so that commit and rollback can tell it from one that
// makeNonResident sets later. Undo points do not nest: a second begin overwrites the saved state.
void AttrStream::begin() {
    savedCopy = copy;
    savedResident = resident;
    savedLastVcn = lastVcn;
    savedRuns = runs;
    if (runs) runs->begin();
}

void AttrStream::commit() {
    if (runs) runs->commit();
    if (savedRuns && savedRuns != runs) savedRuns->commit();
    savedRuns = nullptr;
}

// Clusters are given back first, while runs still refers to the new list; only then do the saved
// copy, form and list return.
void AttrStream::rollback() {
    if (runs && runs != savedRuns) {
        // Runs made by turning the value non-resident: give their clusters back.
        runs->rollback();
        runs->resize(0, false);
    }
    if (savedRuns) savedRuns->rollback();
    copy = savedCopy;
    resident = savedResident;
    lastVcn = savedLastVcn;
    runs = savedRuns;
    savedRuns = nullptr;
}

// For the non-resident form only: at these offsets a resident attribute can have its name or
// value.
void AttrStream::setSizes(u64 data, u64 initialized) {
    putLE64(copy.data() + AttributeHeader::DATA_SIZE, data);
    putLE64(copy.data() + AttributeHeader::INITIALIZED_SIZE, initialized);
}

// Writes the whole run list as one attribute starting at vcn 0, including runs that came from
// further extents, so the copy can grow longer than the attribute it was made from. The data and
// initialized sizes are left to setSizes.
void AttrStream::encodeRuns() {
    typedef AttributeHeader H;
    H h = header();
    u32 pairsOff = h.pairsOffset;
    std::vector<u8> pairs = runs->encodeMappingPairs();
    // Pairs of 5 bytes at offset 64 give 69, padded to a length of 72; the bytes behind the pairs
    // are zeroed.
    u32 len = pad8(pairsOff + u32(pairs.size()));
    copy.resize(len);
    Mem::zero(copy.data() + pairsOff, len - pairsOff);
    Mem::copy(pairs.data(), copy.data() + pairsOff, pairs.size());
    putLE32(copy.data() + H::LENGTH, len);
    u64 clusters = runs->totalLength();
    // Without clusters this wraps to all ones, the form of an empty extent that starts at 0.
    lastVcn = clusters - 1;
    putLE64(copy.data() + H::FIRST_VCN, 0);
    putLE64(copy.data() + H::LAST_VCN, lastVcn);
    u64 cs = context.clusterSize();
    putLE64(copy.data() + H::ALLOCATED_SIZE, clusters * cs);
    // Sparse and compressed attributes count the clusters they really hold.
    if (pairsOff >= H::COMPRESSED_HEADER_SIZE && (h.flags & (ATTR_FLAG_SPARSE | ATTR_FLAG_COMPRESSED)))
        putLE64(copy.data() + H::COMPRESSED_SIZE, runs->allocatedClusters() * cs);
}

// Writes the value into new clusters before the stream itself changes, so a full volume or a
// failed write leaves the value resident as it was. On success the new list's undo point stays
// open until the stream's commit or rollback.
bool AttrStream::makeNonResident() {
    if (!resident || !context.bitmap) return false;
    u32 cs = context.clusterSize();
    u32 n = valueLength();
    // An empty value still gets one cluster; 5000 bytes in 4 KiB clusters get two.
    u64 clusters = std::max<u64>(1, (u64(n) + cs - 1) / cs);
    VolumeContext vc = context;
    Ref<RunList> list = RunList::create(nullptr, 0, vc, false);
    if (!list) return false;
    list->begin();
    if (list->resize(clusters, false) < clusters) {
        list->rollback();
        return false;
    }
    // Whole clusters are written, with zeros behind the value's end.
    std::vector<u8> data(clusters * cs, 0);
    Mem::copy(value(), data.data(), n);
    if (list->writeClusters(0, clusters, data.data()) < clusters) {
        list->rollback();
        return false;
    }
    typedef AttributeHeader H;
    H h = header();
    u32 nameLen = h.nameLength;
    u32 nameOff = h.nameOffset;
    std::vector<u8> name;
    if (nameLen) name.assign(copy.begin() + nameOff, copy.begin() + nameOff + 2 * nameLen);
    // The fields both forms share, then the name behind the new header.
    std::vector<u8> fresh(pad8(H::NON_RESIDENT_SIZE + 2 * nameLen), 0);
    // Carries over type, flags and id; the length is stale until encodeRuns sets it.
    Mem::copy(copy.data(), fresh.data(), H::COMMON_SIZE);
    fresh[H::NON_RESIDENT] = 1;
    putLE16(fresh.data() + H::NAME_OFFSET, nameLen ? H::NON_RESIDENT_SIZE : 0);
    if (nameLen) Mem::copy(name.data(), fresh.data() + H::NON_RESIDENT_SIZE, name.size());
    // A name of four units ends at 64 + 8, so the pairs start at 72. encodeRuns reads this offset
    // and must run after it is set.
    putLE16(fresh.data() + H::PAIRS_OFFSET, u16(pad8(H::NON_RESIDENT_SIZE + 2 * nameLen)));
    putLE16(fresh.data() + H::COMPRESSION_UNIT, 0);
    copy = std::move(fresh);
    resident = false;
    runs = list;
    encodeRuns();
    setSizes(n, n);
    return true;
}

// Needs from no greater than to, as the difference is unsigned. It uses writePlain instead of
// write, so the sizes stay as they are and the caller must raise the initialized size itself.
bool AttrStream::zeroRange(u64 from, u64 to) {
    std::vector<u8> zeros(std::min<u64>(to - from, 1u << 20), 0);
    while (from < to) {
        u64 n = std::min<u64>(zeros.size(), to - from);
        if (writePlain(from, n, zeros.data()) != n) return false;
        from += n;
    }
    return true;
}

// Tries the resident form first, then moves the value to clusters and goes on with the same
// request. The result can be smaller than the size asked for when clusters run out, so callers
// must compare it. There is no way back to the resident form.
u64 AttrStream::setSize(u64 size, bool forMft) {
    if (resident) {
        // Header, name and padding around the value. With 1024-byte records and 24 such bytes,
        // values of up to 800 bytes stay resident.
        u32 over = u32(copy.size()) - valueLength();
        u32 old = valueLength();
        if (size + over <= context.recordSize - 200 && size <= 0xFFFFFFFFull) {
            u32 valueOff = header().valueOffset;
            copy.resize(pad8(valueOff + u32(size)), 0);
            // The resize clears only bytes it adds; the former padding can still hold bytes of a
            // value that was cut earlier.
            if (size > old) Mem::zero(copy.data() + valueOff + old, size - old);
            putLE32(copy.data() + AttributeHeader::LENGTH, u32(copy.size()));
            putLE32(copy.data() + AttributeHeader::VALUE_LENGTH, u32(size));
            return size;
        }
        if (!makeNonResident()) return old;
    }
    if (isCompressed()) {
        // Compressed data keeps its size: units are rewritten in place only.
        ntfsLog().str("size change of a compressed attribute refused").endl();
        return dataSize();
    }
    u64 cs = context.clusterSize();
    // At least one cluster remains even for size 0. Dividing first avoids the overflow that adding
    // cs - 1 to a huge size would bring.
    u64 clusters = std::max<u64>(1, size / cs + (size % cs ? 1 : 0));
    u64 oldData = dataSize(), oldInit = initializedSize();
    u64 oldClusters = runs->totalLength();
    if (clusters < oldClusters) {
        runs->resize(clusters, forMft);
    } else if (clusters > oldClusters) {
        typedef AttributeHeader H;
        bool unnamed = header().nameLength == 0;
        // With 4 KiB clusters, growth by 4096 clusters is still allocated at once and growth by
        // 4097 becomes sparse.
        bool sparse = !forMft && unnamed && (clusters - oldClusters) * cs > SPARSE_GROWTH;
        if (sparse && header().pairsOffset < H::COMPRESSED_HEADER_SIZE) {
            // A sparse attribute carries the count of the clusters it holds.
            std::vector<u8> head(copy.begin(), copy.begin() + H::NON_RESIDENT_SIZE);
            head.resize(H::COMPRESSED_HEADER_SIZE, 0);
            putLE16(head.data() + H::PAIRS_OFFSET, H::COMPRESSED_HEADER_SIZE);
            putLE16(head.data() + H::NAME_OFFSET, H::COMPRESSED_HEADER_SIZE);
            copy = head;
        }
        if (sparse) putLE16(copy.data() + H::FLAGS, header().flags | ATTR_FLAG_SPARSE);
        // When clusters run out, the part gained is kept: the header is brought in line with the
        // runs, and the sizes end where the clusters do.
        if (runs->resize(clusters, forMft, sparse) < clusters) {
            encodeRuns();
            u64 reached = std::min(size, runs->totalLength() * cs);
            setSizes(reached, std::min(oldInit, reached));
            return reached;
        }
    }
    encodeRuns();
    u64 alloc = runs->totalLength() * cs;
    u64 reached = std::min(size, alloc);
    // What the data gains reads as zeros: clear it where clusters lie on
    // the volume; parts without clusters read as zeros anyway.
    if (reached > oldInit) {
        setSizes(reached, oldInit);
        // Growing from 5000 initialized bytes to 20000 with 4 KiB clusters looks at vcns 1 to 4;
        // the clipping below keeps the first 904 bytes of vcn 1 and stops at 20000.
        u64 firstVcn = oldInit / cs, lastVcn = (reached + cs - 1) / cs;
        u64 vcn = firstVcn;
        for (const ClusterRun& piece : runs->slice(firstVcn, lastVcn - firstVcn)) {
            u64 a = std::max(oldInit, vcn * cs), b = std::min(reached, (vcn + piece.length) * cs);
            // Sparse pieces must be skipped, because writePlain would give them clusters.
            if (!piece.sparse && a < b && !zeroRange(a, b)) return oldData;
            vcn += piece.length;
        }
    }
    setSizes(reached, reached);
    return reached;
}

u64 AttrStream::write(u64 offset, u64 length, const u8* source) {
    if (resident) {
        u32 n = valueLength();
        if (offset >= n) return 0;
        u64 k = std::min<u64>(length, n - offset);
        Mem::copy(source, copy.data() + header().valueOffset + offset, k);
        return k;
    }
    u64 size = dataSize();
    if (offset >= size) return 0;
    length = std::min(length, size - offset);
    u64 init = initializedSize();
    if (offset > init) {
        if (!zeroRange(init, offset)) return 0;
        setSizes(size, offset);
    }
    u64 done = isCompressed() ? writeCompressed(offset, length, source) : writePlain(offset, length, source);
    // Raised only as far as bytes were really written, and never lowered by a write inside the
    // initialized part.
    if (offset + done > initializedSize()) setSizes(size, offset + done);
    return done;
}

// Changes neither the data size nor the initialized size. A range that reaches behind the runs is
// refused whole, and sparse parts get their clusters before the first byte is written.
u64 AttrStream::writePlain(u64 offset, u64 length, const u8* source) {
    u64 cs = context.clusterSize();
    u64 first = offset / cs, last = (offset + length + cs - 1) / cs;
    if (length == 0 || last > runs->totalLength()) return 0;
    if (runs->hasSparse(first, last - first)) {
        // Edges of a range without clusters read as zeros before they get clusters.
        if (!runs->fillSparse(first, last - first)) {
            ntfsLog().str("volume full: no clusters for a write at vcn ").num(first).endl();
            return 0;
        }
        // The header must show the new clusters even if the write below falls short.
        encodeRuns();
    }
    u64 r = offset % cs;
    if (r == 0 && length % cs == 0) {
        u64 got = runs->writeClusters(first, last - first, source);
        // Clusters written are turned into bytes, so a short write reports just the part that
        // arrived.
        return std::min(length, got * cs);
    }
    u64 done = 0;
    std::vector<u8> buf;
    // In pieces of at most 1 MiB, each read at its unaligned edges first.
    while (done < length) {
        u64 pos = offset + done;
        u64 vcn = pos / cs, within = pos % cs;
        // Taking off the offset within the cluster lets a full piece end at 1 MiB from its first
        // cluster's start, so the next piece starts aligned for cluster sizes that divide 1 MiB.
        u64 n = std::min<u64>(length - done, (1u << 20) - within);
        u64 clusters = (within + n + cs - 1) / cs;
        buf.resize(clusters * cs);
        // With 4 KiB clusters, 10000 bytes at offset 1000 touch three clusters: the first is read
        // for its leading 1000 bytes, the last because the data ends 2808 bytes into it. The
        // middle one is overwritten whole. A lone cluster is read once, here.
        if (within != 0 || n < cs) {
            if (runs->readClusters(vcn, 1, buf.data()) < 1) break;
        }
        if ((within + n) % cs != 0 && clusters > 1) {
            if (runs->readClusters(vcn + clusters - 1, 1, buf.data() + (clusters - 1) * cs) < 1) break;
        }
        Mem::copy(source + done, buf.data() + within, n);
        u64 put = runs->writeClusters(vcn, clusters, buf.data());
        if (put < clusters) {
            // If one 4 KiB cluster arrived and the data began 1000 bytes into it, 3096 source
            // bytes count.
            done += put * cs > within ? std::min(n, put * cs - within) : 0;
            break;
        }
        done += n;
    }
    return done;
}

// Reads each unit whole, changes the bytes concerned and hands it to writeUnit. With 4 KiB
// clusters a unit has 65536 bytes, so position 70000 lies 4464 bytes into the unit at vcn 16.
u64 AttrStream::writeCompressed(u64 offset, u64 length, const u8* source) {
    u64 unitBytes = u64(RunList::UNIT_CLUSTERS) * context.clusterSize();
    std::vector<u8> unit(unitBytes);
    u64 done = 0;
    while (done < length) {
        u64 pos = offset + done;
        u64 vcn = pos / unitBytes * RunList::UNIT_CLUSTERS, within = pos % unitBytes;
        u64 n = std::min(unitBytes - within, length - done);
        // A unit not fully covered by the runs cannot be rewritten; the write ends before it.
        if (vcn + RunList::UNIT_CLUSTERS > runs->totalLength()) break;
        if (runs->readClusters(vcn, RunList::UNIT_CLUSTERS, unit.data()) < RunList::UNIT_CLUSTERS) break;
        Mem::copy(source + done, unit.data() + within, n);
        if (!runs->writeUnit(vcn, unit.data())) break;
        done += n;
    }
    // Also runs after an early break, since units written before it may have changed the runs.
    encodeRuns();
    return done;
}
