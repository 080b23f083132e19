/*
 * Plans where the sectors of a FAT volume go when it moves to a target of another size, and stores
 * the plan as a tagged record. A source geometry and a limit determine everything: setUp keeps
 * both and derives the growth with growFATLayout, and mapSector answers from these three. write
 * also puts out derived values, but read recomputes them and uses the stored ones just for a
 * comparison. A plan can start from a boot sector, from a mounted volume or from the empty object
 * that the tag factory supplies.
 */
#include "FATDefragScheme.h"
#include "FATFileSystem.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/StreamValues.h"
#include "copycore/tags/TagRegistry.h"
#include "platform/system/Mem.h"
#include "platform/ondisk/FATBootSector.h"

namespace {

constexpr u32 SOURCE_BLOCK_BYTES = 28;

// The seven source values as one 28-byte block, little-endian.
bool writeSourceBlock(const Ref<OutStrm>& out, const FATGeometry& g) {
    u8 b[SOURCE_BLOCK_BYTES];
    putLE32(b + 0, g.sectorsPerCluster);
    putLE32(b + 4, g.fatCount);
    putLE32(b + 8, g.reservedSectors);
    putLE32(b + 12, g.totalSectors);
    putLE32(b + 16, g.fatSize);
    putLE32(b + 20, g.rootEntries);
    putLE32(b + 24, g.bytesPerSector);
    // The test of out comes first, so a null stream gives false.
    return out && out->write(b, SOURCE_BLOCK_BYTES) == SOURCE_BLOCK_BYTES;
}

bool readSourceBlock(const Ref<InStrm>& in, FATGeometry* g) {
    u8 b[SOURCE_BLOCK_BYTES];
    if (!in || in->read(b, SOURCE_BLOCK_BYTES) != SOURCE_BLOCK_BYTES) return false;
    // The offsets have to match those in writeSourceBlock, as the block carries no field marks.
    g->sectorsPerCluster = getLE32(b + 0);
    g->fatCount = getLE32(b + 4);
    g->reservedSectors = getLE32(b + 8);
    g->totalSectors = getLE32(b + 12);
    g->fatSize = getLE32(b + 16);
    g->rootEntries = getLE32(b + 20);
    g->bytesPerSector = getLE32(b + 24);
    return true;
}

class FATDefragSchemeImpl : public FATDefragScheme {
public:
    FATDefragSchemeImpl() = default;
    FATDefragSchemeImpl(const FATGeometry& g, u64 limitSectors) { setUp(g, limitSectors); }

    FATGeometry source() override { return geo; }
    u64 limit() override { return limitSectors; }
    FATGrowth growth() override { return grown; }
    u32 typeTag() override { return TAG_OFOP; }

    bool write(const Ref<OutStrm>& out) override {
        // Without growth the stored differences are 0 and the root entries stay as they are.
        u32 fatGrowth = grown.kind == FAT_GROW_NONE ? 0 : grown.fatGrowth(geo);
        u32 reservedGrowth = grown.kind == FAT_GROW_NONE ? 0 : grown.reservedGrowth(geo);
        u32 newRootEntries = grown.kind == FAT_GROW_NONE ? geo.rootEntries : grown.newRootEntries;
        u64 first = geo.firstDataSector();
        // The chain of && fixes the order of the fields and stops at the first failed write. 28
        // bytes of source values, 8 for the limit and five values of 4 bytes make the 56 bytes of
        // FAT_PLAN_PAYLOAD_BYTES.
        return writeSourceBlock(out, geo) && writeU64(out, limitSectors) && writeU32(out, geo.clusterCount()) &&
               writeU32(out, first > 0xFFFFFFFFull ? 0xFFFFFFFF : u32(first)) && writeU32(out, fatGrowth) &&
               writeU32(out, reservedGrowth) && writeU32(out, newRootEntries);
    }

    bool read(const Ref<InStrm>& in) override {
        // Emptied first, so that a read that fails leaves no values of an earlier plan behind.
        setUp(FATGeometry(), 0);
        FATGeometry g;
        u64 lim;
        // In the order of write: cluster count, first data sector, FAT growth, reserved growth and
        // root entries. The fifth is read to consume it and takes no part in the comparison.
        u32 stored[5];
        if (!readSourceBlock(in, &g) || !readU64(in, &lim)) return false;
        for (u32& v : stored)
            if (!readU32(in, &v)) return false;
        // Only the source values and the limit are taken; what follows from
        // them is computed here again, by the same rule as the resize.
        if (!g.valid()) {
            logAt(LOG_ERROR)->str("FAT relocation plan with unusable boot values refused").endl();
            return false;
        }
        setUp(g, lim);
        u32 fatGrowth = grown.kind == FAT_GROW_NONE ? 0 : grown.fatGrowth(geo);
        u32 reservedGrowth = grown.kind == FAT_GROW_NONE ? 0 : grown.reservedGrowth(geo);
        if (stored[0] != geo.clusterCount() || stored[1] != geo.firstDataSector() || stored[2] != fatGrowth ||
            stored[3] != reservedGrowth)
            logAt(LOG_WARNING)->str("FAT relocation plan: stored layout differs, recomputed").endl();
        return true;
    }

    // Returns how far sector s moves and for how many sectors from s the same shift holds, so a
    // caller can handle whole runs. With 32 reserved sectors, two FATs of 100 and a FAT growth of
    // 50 without reserved growth, sector 150 lies in copy 1, moves by 50 and has 82 sectors left.
    SectorShift mapSector(u64 s) override {
        const SectorShift none{0, ALL_ONES64};
        if (grown.kind == FAT_GROW_NONE) return none;
        // A sector number beyond 32 bits lies behind the FATs and gets the shift of the data
        // region.
        if (s > 0xFFFFFFFFull) s = ALL_ONES64;
        // Reserved sectors stay in place; the run ends where the first FAT begins.
        if (s < geo.reservedSectors) return SectorShift{0, geo.reservedSectors - s};
        u64 fatEnd = geo.reservedSectors + u64(geo.fatCount) * geo.fatSize;
        // With a fatSize of 0 this range is empty, so the division below is not reached.
        if (s < fatEnd) {
            u64 k = (s - geo.reservedSectors) / geo.fatSize;
            // Copy k is pushed back by the growth of the k copies before it, plus the reserved
            // growth.
            u64 delta = k * grown.fatGrowth(geo) + grown.reservedGrowth(geo);
            u64 copyEnd = geo.reservedSectors + (k + 1) * geo.fatSize;
            return SectorShift{delta, copyEnd - s};
        }
        // The root region and the data region move together.
        return SectorShift{grown.dataShift(geo), ALL_ONES64};
    }

    bool apply(const Ref<BlockDev>& volume, const Ref<ProgressCounter>&) override {
        // Works just for a limit below the source's total sectors; otherwise the volume is not
        // touched.
        if (limitSectors >= geo.totalSectors) return false;
        // Mounting and releasing refreshes the FSInfo counts.
        Ref<FATFileSystem> fs = FATFileSystem::checkMount(volume);
        return true;
    }

private:
    void setUp(const FATGeometry& g, u64 lim) {
        geo = g;
        // Clamped before the layout is derived, so growth is worked out for a sector count that
        // fits 32 bits.
        limitSectors = lim > 0xFFFFFFFFull ? 0xFFFFFFFFull : lim;
        grown = growFATLayout(geo, limitSectors);
    }

    FATGeometry geo;
    u64 limitSectors = 0;
    FATGrowth grown;
};

Ref<TaggedObject> newEmptyPlan() { return Ref<TaggedObject>(FATDefragScheme::createEmpty()); }
// Runs while the program's static objects are set up and ties the factory to the same tag that
// typeTag returns.
TagFactoryRegistration registration(TAG_OFOP, &newEmptyPlan);

}  // namespace

Ref<FATDefragScheme> FATDefragScheme::create(const FATGeometry& g, u64 limit) {
    return Ref<FATDefragScheme>(new FATDefragSchemeImpl(g, limit));
}

Ref<FATDefragScheme> FATDefragScheme::createEmpty() { return Ref<FATDefragScheme>(new FATDefragSchemeImpl()); }

Ref<FATDefragScheme> FATDefragScheme::fromBootSector(u32, u32, u64 limit, const u8* b) {
    if (!b) return nullptr;
    FATBootSector boot = FATBootSector::fromBytes(b);
    // Values that do not pass as a boot sector must not reach the division below.
    if (!boot.plausible()) return nullptr;
    FATGeometry g = FATGeometry::of(boot);
    // The size the plan works with, as the resize takes it.
    u64 clamped = limit > 0xFFFFFFFFull ? 0xFFFFFFFFull : limit;
    // More than 2^28 clusters are refused. With 8 sectors per cluster the clamped maximum gives
    // 0x1FFFFFFF and fails; with 16 it gives 0x0FFFFFFF and passes.
    if (clamped / g.sectorsPerCluster > 0x10000000ull) return nullptr;
    return create(g, limit);
}

// Lets a mounted volume be planned by the same rules as a stored boot sector.
FATGeometry FATFileSystem::geometry() const {
    FATGeometry g;
    g.bytesPerSector = bytesPerSector;
    g.sectorsPerCluster = sectorsPerCluster;
    g.reservedSectors = reservedSectors;
    g.fatCount = fatCount;
    g.fatSize = fatSize;
    g.rootEntries = rootEntries;
    g.totalSectors = totalSectors;
    return g;
}

Ref<FATDefragScheme> FATFileSystem::createDefragScheme(u32, u32, u64 limit) {
    // A grow rewrites the FAT from what it reads of it.
    if (!fatReadable()) return nullptr;
    // The two unnamed parameters have no influence on the plan.
    return FATDefragScheme::create(geometry(), limit);
}
