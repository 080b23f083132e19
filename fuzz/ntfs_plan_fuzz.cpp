// An NTFS relocation plan read back from untrusted bytes: as a tagged record,
// or as a bare payload. A plan that reads must answer every sector with a
// positive count, send its relocated clusters nowhere past sector numbers,
// and write back exactly what it read.
#include <cstdlib>
#include <string>
#include "copycore/fs/ntfs/NTFSDefragScheme.h"
#include "QuietLogs.h"
#include "copycore/log/Logger.h"
#include "copycore/tags/TaggedObject.h"

namespace {
void check(const Ref<NTFSDefragScheme>& plan, const std::string& payload) {
    u32 spc = plan->sectorsPerCluster();
    for (auto& [from, r] : plan->relocations()) {
        if (spc == 0 || r.count == 0) abort();
        u64 probes[] = {from * spc, (from + r.count) * spc - 1, (from + r.count) * spc, from ? from * spc - 1 : 0};
        for (u64 s : probes) {
            SectorShift m = plan->mapSector(s);
            if (m.count == 0) abort();
            // A relocated sector lands in its run's target clusters. Shifts
            // are modular: a backward move is stored as a wrapped delta.
            u64 c = s / spc;
            if (c >= from && c - from < r.count) {
                u64 landing = s + m.delta;
                if (landing / spc != from + r.delta + (c - from) || landing % spc != s % spc) abort();
            }
        }
    }
    SectorShift far = plan->mapSector(ALL_ONES64);
    if (far.count == 0) abort();
    Ref<MemOutStrm> out = MemOutStrm::create();
    if (!plan->write(out)) abort();
    if (!payload.empty() && out->text() != payload) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietLogs();
    if (size > 65536) size = 65536;
    Ref<TaggedObject> obj;
    if (readTagged(MemInStrm::create(data, u32(size)), &obj) && obj && obj->typeTag() == TAG_ONDP)
        check(refCast<NTFSDefragScheme>(obj), std::string());
    Ref<NTFSDefragScheme> bare = NTFSDefragScheme::createEmpty();
    if (bare->read(MemInStrm::create(data, u32(size)))) {
        // The bytes the plan consumed come back, the version written as 1.
        Ref<MemOutStrm> out = MemOutStrm::create();
        bare->write(out);
        std::string back = out->text();
        if (back.size() > size || back[0] != 1) abort();
        if (back.compare(1, std::string::npos, reinterpret_cast<const char*>(data) + 1, back.size() - 1) != 0) abort();
        check(bare, back);
    }
    return 0;
}
