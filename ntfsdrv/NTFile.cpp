/*
 * Reads and changes the unnamed data stream of a file's record and walks the runs of such a
 * stream. A change reads the record again first, works on the stream between begin() and commit(),
 * puts the changed attribute into the record and saves it; a failure on the way rolls the stream
 * back. A file whose data is encrypted keeps its record but gets no stream, so reads give 0 bytes
 * and changes are refused.
 */
#include "NTFile.h"
#include "NtfsLog.h"
#include "NameOps.h"
#include "NtfsTime.h"
#include "platform/system/Mem.h"

static constexpr u32 FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// The unnamed $DATA; none for an encrypted file, whose bytes on disk are
// not its content.
static Ref<AttrStream> dataOf(const Ref<FileRecord>& rec) {
    Ref<AttrStream> d = rec->openStream(ATTR_DATA, "");
    AttrView si = rec->findOwn(ATTR_STANDARD_INFORMATION, 0);
    // The mark may stand on the data attribute or in the file's standard information; either one
    // is enough.
    bool encrypted = d && (getLE16(d->attribute().data() + AttributeHeader::FLAGS) & ATTR_FLAG_ENCRYPTED);
    if (si.valid() && !si.nonResident() && si.valueLength() >= 0x24)
        encrypted = encrypted || (getLE32(si.value() + 0x20) & FILE_ATTRIBUTE_ENCRYPTED);
    if (!encrypted) return d;
    ntfsLog().str("record ").num(rec->number()).str(": encrypted data is neither read nor written").endl();
    return nullptr;
}

Ref<NTFile> NTFile::open(u32 record, const Ref<MFTLoader>& loader) {
    if (!loader) return nullptr;
    Ref<NTFile> f(new NTFile());
    f->loader = loader;
    f->rec = FileRecord::open(loader, record);
    if (!f->rec) return nullptr;
    f->data = dataOf(f->rec);
    // This is only logged: the file still opens and can be read as far as its runs reach.
    if (f->data && !f->data->isResident() && f->data->readableSize() < f->data->dataSize())
        ntfsLog().str("record ").num(record).str(": data runs end before the data size").endl();
    return f;
}

u64 NTFile::read(u64 position, u32 count, void* address) {
    if (!data) return 0;
    return data->read(position, count, static_cast<u8*>(address));
}

Ref<ExtentIter> NTExtentIter::create(const Ref<RunList>& runs, u32 clusterSize) {
    Ref<NTExtentIter> it(new NTExtentIter());
    it->runs = runs;
    it->clusterSize = clusterSize;
    return it;
}

const ClusterRun* NTExtentIter::run() const {
    if (!runs || current < 0) return nullptr;
    return runs->run(u32(current));
}

u64 NTExtentIter::fileOffset() {
    // All ones stands for no current run, as before the first next().
    if (!run()) return ~u64(0);
    u64 clusters = 0;
    // Adds up the runs before this one: lengths 4 and 6 at 4096 bytes a cluster put the third run
    // at 40960.
    for (s64 i = 0; i < current; i++) clusters += runs->run(u32(i))->length;
    return clusters * clusterSize;
}

u64 NTExtentIter::diskOffset() {
    const ClusterRun* r = run();
    return r ? r->lcn * clusterSize : ~u64(0);
}

u64 NTExtentIter::length() {
    const ClusterRun* r = run();
    return r ? r->length * clusterSize : ~u64(0);
}

u32 NTExtentIter::runKind() {
    const ClusterRun* r = run();
    if (!r) return ~u32(0);
    return r->length == 0 ? 1 : 0;
}

// Kind 2 accepts every run. At the end the position stays at the run count, so further calls
// return false until reset().
bool NTExtentIter::next(u32 kind) {
    if (!runs) return false;
    while (true) {
        current = current < 0 ? 0 : current + 1;
        if (current >= s64(runs->runCount())) {
            current = runs->runCount();
            return false;
        }
        if (kind == 2 || runKind() == kind) return true;
    }
}

Ref<NTFile> NTFile::createNew(const Ref<MFTLoader>& loader) {
    Ref<FileRecord> r = FileRecord::createNew(loader);
    if (!r) return nullptr;
    Ref<AttrStream> d = AttrStream::createNew(ATTR_DATA, "", loader->context());
    std::vector<u8> si = newStandardInformation(r->takeAttrId());
    d->setId(r->takeAttrId());
    // The record is saved only with both attributes in it; otherwise it is given back.
    if (!r->appendAttr(si) || !r->appendAttr(d->attribute()) || !r->save()) {
        r->removeRecord();
        return nullptr;
    }
    return NTFile::open(r->number(), loader);
}

bool NTFile::refresh() {
    // When the record cannot be read, the old record and stream stay in use.
    Ref<FileRecord> r = FileRecord::open(loader, rec->number());
    if (!r) return false;
    rec = r;
    data = dataOf(rec);
    return true;
}

// Records whose data lies in extension records are not changed.
static bool changeable(const Ref<FileRecord>& rec, const Ref<AttrStream>& data) {
    if (!data || rec->hasAttributeList()) {
        ntfsLog().str("record ").num(rec->number()).str(": data cannot be changed here").endl();
        return false;
    }
    return true;
}

u64 NTFile::write(u64 position, u32 count, const void* address) {
    if (!refresh() || !changeable(rec, data) || count == 0) return 0;
    // From here on each failure has to roll back, or the stream would describe a state that the
    // saved record lacks.
    data->begin();
    u64 n = data->write(position, count, static_cast<const u8*>(address));
    touchTimes(*rec, false);
    if (n == 0 || !rec->putAttr(data->attribute()) || !rec->save()) {
        data->rollback();
        return 0;
    }
    data->commit();
    return n;
}

u64 NTFile::setSize(u64 size) {
    if (!refresh() || !changeable(rec, data)) return 0;
    data->begin();
    u64 reached = data->setSize(size, false);
    // A size reached only in part counts as a failure and is undone.
    bool ok = reached == size && rec->putAttr(data->attribute());
    if (ok && data->isSparse()) setFileFlag(*rec, 0x200);
    if (!ok || !rec->save()) {
        data->rollback();
        return 0;
    }
    data->commit();
    return reached;
}
