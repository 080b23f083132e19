/*
 * Chains two operations and stores them as two tagged records back to back. As each half goes
 * through writeTagged and readTagged, a half may itself be a pair, and sequence builds longer
 * chains that way.
 */
#include "OperationPair.h"

namespace {
// Reads one record that must hold an operation.
bool readOperation(const Ref<InStrm>& in, Ref<TaggedOperation>* out) {
    Ref<TaggedObject> obj;
    bool ok = readTagged(in, &obj);
    *out = refCast<TaggedOperation>(obj);
    // A record of another class may read well and still cast to null, so both conditions count.
    return ok && *out;
}
}

OperationPair::OperationPair(const Ref<TaggedOperation>& first, const Ref<TaggedOperation>& second)
    : first(first), second(second) {}

Ref<OperationPair> OperationPair::create(const Ref<TaggedOperation>& first, const Ref<TaggedOperation>& second) {
    return Ref<OperationPair>(new OperationPair(first, second));
}

bool OperationPair::write(const Ref<OutStrm>& out) { return writeTagged(out, first) && writeTagged(out, second); }

bool OperationPair::read(const Ref<InStrm>& in) { return readOperation(in, &first) && readOperation(in, &second); }

// Both halves are asked about the same source sector. {10, 5} and {3, ALL_ONES64} give {13, 5}; a
// missing half adds 0 and limits nothing.
SectorShift OperationPair::mapSector(u64 sector) {
    SectorShift none{0, ALL_ONES64};
    SectorShift a = first ? first->mapSector(sector) : none;
    SectorShift b = second ? second->mapSector(sector) : none;
    return SectorShift{a.delta + b.delta, a.count < b.count ? a.count : b.count};
}

bool OperationPair::apply(const Ref<BlockDev>& volume, const Ref<ProgressCounter>& progress) {
    // Checked up front, so that an incomplete pair fails before its first half touches the volume.
    if (!first || !second) return false;
    return first->apply(volume, progress) && second->apply(volume, progress);
}

Ref<TaggedOperation> sequence(const Ref<TaggedOperation>& a, const Ref<TaggedOperation>& b) {
    if (!a) return b;
    if (!b) return a;
    return OperationPair::create(a, b);
}
