// A FAT relocation plan read back from untrusted bytes: as a tagged record,
// or as a bare payload. A plan that reads must map every sector inside its
// target, in runs of at least one sector, and write back what it read.
#include <cstdlib>
#include <cstring>
#include "copycore/fs/fat/FATDefragScheme.h"
#include "QuietLogs.h"
#include "copycore/log/Logger.h"
#include "copycore/tags/TaggedObject.h"
#include "platform/system/Mem.h"

namespace {
void check(const Ref<FATDefragScheme>& plan) {
    FATGrowth g = plan->growth();
    FATGeometry src = plan->source();
    u64 probes[] = {0,
                    1,
                    src.reservedSectors,
                    src.reservedSectors + u64(src.fatSize),
                    src.firstDataSector(),
                    src.totalSectors ? src.totalSectors - 1u : 0u,
                    0xFFFFFFFFull,
                    ALL_ONES64};
    for (u64 s : probes) {
        SectorShift m = plan->mapSector(s);
        if (m.count == 0) abort();
        if (g.kind == FAT_GROW_NONE) {
            if (m.delta != 0 || m.count != ALL_ONES64) abort();
            continue;
        }
        // A moved sector of the volume stays inside the target.
        if (s < src.totalSectors && s + m.delta >= plan->limit()) abort();
    }
    Ref<MemOutStrm> out = MemOutStrm::create();
    if (!writeTagged(out, plan)) abort();
    std::string rec = out->text();
    if (rec.size() != 8 + FAT_PLAN_PAYLOAD_BYTES) abort();
    Ref<TaggedObject> again;
    if (!readTagged(MemInStrm::create(rec.data(), u32(rec.size())), &again)) abort();
    Ref<MemOutStrm> out2 = MemOutStrm::create();
    if (!writeTagged(out2, again) || out2->text() != rec) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietLogs();
    if (size > 4096) size = 4096;  // a plan is 64 bytes; longer inputs are cut
    Ref<TaggedObject> obj;
    if (readTagged(MemInStrm::create(data, u32(size)), &obj) && obj && obj->typeTag() == TAG_OFOP)
        check(refCast<FATDefragScheme>(obj));
    Ref<FATDefragScheme> bare = FATDefragScheme::createEmpty();
    if (bare->read(MemInStrm::create(data, u32(size)))) check(bare);
    return 0;
}
