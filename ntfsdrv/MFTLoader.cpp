#include "MFTLoader.h"
#include <string>
#include "RecordHeader.h"
#include "NameCodec.h"
#include "UpcaseTable.h"
#include "NtfsLog.h"
#include "platform/system/Mem.h"

Ref<MFTLoader> MFTLoader::create(const Ref<DevAdapter>& device, const Geometry& g) {
    Ref<MFTLoader> l(new MFTLoader());
    l->vc.device = device;
    l->vc.sectorsPerCluster = g.sectorsPerCluster;
    l->vc.bytesPerSector = g.bytesPerSector;
    l->vc.recordSize = g.recordSize;
    l->vc.clustersPerIndexRecord = g.clustersPerIndexRecord;
    l->vc.clusterCount = g.sectorsPerCluster ? g.totalSectors / g.sectorsPerCluster : 0;
    l->geometry = g;
    l->label = String::create("");
    // The records opened while loading hold weak references to the loader.
    l->lockRef();
    l->loaded = l->load(g);
    l->unlockRef();
    return l;
}

u64 MFTLoader::mftRecordCount() const { return mftData && vc.recordSize ? mftData->dataSize() / vc.recordSize : 0; }

bool MFTLoader::readRecord(u32 n, u8* buffer) {
    if (n >= mftRecordCount()) {
        ntfsLog().str("record ").num(n).str(" lies beyond the MFT").endl();
        return false;
    }
    return records.read(n, buffer);
}

bool MFTLoader::load(const Geometry& g) {
    u32 cs = vc.clusterSize();
    if (cs == 0 || g.recordSize < 512 || g.recordSize > 65536 || (g.recordSize & (g.recordSize - 1))) {
        ntfsLog().str("MFT record size ").num(g.recordSize).str(" refused").endl();
        return false;
    }
    mirrors = std::max<u32>(4, cs / g.recordSize);
    // Record 0 straight from the device: it tells where the rest of $MFT lies.
    u32 clusters = g.recordSize > cs ? g.recordSize / cs : 1;
    std::vector<u8> first(u64(clusters) * cs);
    u32 sectors = clusters * vc.sectorsPerCluster;
    if (vc.device->readSectors(g.mftFirstSector, sectors, first.data()) != sectors ||
        !RecordHeader::isFileRecord(first.data(), u32(first.size()))) {
        ntfsLog().str("first MFT record cannot be read").endl();
        return false;
    }
    if (!applyFixups(first.data(), g.recordSize) || !FileRecord::checkRecord(first.data(), g.recordSize)) {
        ntfsLog().str("first MFT record is damaged").endl();
        return false;
    }
    u32 firstAttr = getLE16(first.data() + RecordHeader::FIRST_ATTRIBUTE);
    u32 used = getLE32(first.data() + RecordHeader::BYTES_IN_USE);
    AttrArea area(first.data() + firstAttr, used - firstAttr);
    mftData = AttrStream::create(area.findAttr(ATTR_DATA, 0, ""), vc);
    if (!mftData || mftData->isResident() || !area.findAttr(ATTR_BITMAP, 0).valid()) {
        ntfsLog().str("$MFT has no data or no bitmap").endl();
        return false;
    }
    records.setStream(mftData, g.recordSize);
    // $MFT may continue in extension records named by its attribute list.
    if (mftData->readableSize() < mftData->dataSize()) {
        Ref<FileRecord> r0 = FileRecord::open(Ref<MFTLoader>(this), 0);
        if (!r0) return false;
        Ref<AttrStream> whole = r0->openStream(ATTR_DATA, "");
        if (!whole) return false;
        mftData = whole;
        mftExtents = true;
        records.clear();
        records.setStream(mftData, g.recordSize);
    }
    u64 zoneStart = vc.sectorsPerCluster ? g.mftFirstSector / vc.sectorsPerCluster : 0;
    Ref<FileRecord> r6 = FileRecord::open(Ref<MFTLoader>(this), 6);
    if (!r6) {
        ntfsLog().str("$Bitmap record cannot be read").endl();
        return false;
    }
    bitmap = ClusterBitmap::create(r6->openStream(ATTR_DATA, ""), vc.clusterCount, zoneStart);
    vc.bitmap = bitmap;
    if (!bitmap->hasData()) {
        ntfsLog().str("$Bitmap has no data").endl();
        return false;
    }
    mftData->setBitmap(bitmap);
    {
        Ref<FileRecord> r0 = FileRecord::open(Ref<MFTLoader>(this), 0);
        Ref<AttrStream> bits = r0 ? r0->openStream(ATTR_BITMAP, "") : nullptr;
        recordBitmap = BitmapAttr::create(bits, 3);
        Ref<FileRecord> r1 = FileRecord::open(Ref<MFTLoader>(this), 1);
        mirrorData = r1 ? r1->openStream(ATTR_DATA, "") : nullptr;
        if (!recordBitmap || !mirrorData || mirrorData->isResident()) {
            ntfsLog().str("$MFT bitmap or $MFTMirr missing").endl();
            return false;
        }
        recordBitmap->attrStream()->setBitmap(bitmap);
        records.setMirror(mirrorData, std::min<u32>(mirrors, u32(mirrorData->dataSize() / g.recordSize)));
    }
    return loadVolume();
}

bool MFTLoader::loadVolume() {
    Ref<FileRecord> r3 = FileRecord::open(Ref<MFTLoader>(this), 3);
    if (!r3) {
        ntfsLog().str("$Volume record cannot be read").endl();
        return false;
    }
    AttrView name = r3->findAttribute(ATTR_VOLUME_NAME, nullptr, 0);
    AttrView info = r3->findAttribute(ATTR_VOLUME_INFORMATION, nullptr, 0);
    if (!name.valid() || !info.valid() || name.nonResident() || info.nonResident()) {
        ntfsLog().str("$Volume has no name or no volume information").endl();
        return false;
    }
    NameUnits units = unitsAt(name.value(), name.valueLength() / 2);
    for (size_t i = 0; i < units.size(); i++)
        if (units[i] == 0) units.resize(i);
    label = stringOfUnits(units);
    if (!label) {
        ntfsLog().str("volume label holds a lone surrogate: read as empty").endl();
        label = String::create("");
    }
    if (info.valueLength() >= 12) flags = getLE16(info.value() + 10);
    return loadUpcase();
}

// Names are ordered and compared by the volume's own table: Windows builds
// its indexes by it.
bool MFTLoader::loadUpcase() {
    Ref<FileRecord> r10 = FileRecord::open(Ref<MFTLoader>(this), 10);
    Ref<UpcaseTable> t = UpcaseTable::load(r10 ? r10->openStream(ATTR_DATA, "") : nullptr);
    if (!t) return false;
    vc.upcase = t;
    return true;
}

MFTLoader::~MFTLoader() {
    if (!flushAll()) ntfsLog().str("MFT records could not be written back").endl();
}

bool MFTLoader::writeRecord(u32 n, const u8* buffer) {
    if (!geometry.writable || n >= mftRecordCount()) return false;
    records.write(n, buffer);
    return true;
}

bool MFTLoader::flushAll() {
    if (!geometry.writable) return true;
    return records.flush();
}

// An extent of $MFT's data from the vcn to the end of its runs, with the
// header of the given extent; only the first extent carries the sizes.
std::vector<u8> MFTLoader::mftExtent(const std::vector<u8>& like, u64 fromVcn) const {
    typedef AttributeHeader H;
    std::vector<u8> a(like.begin(), like.begin() + getLE16(&like[H::PAIRS_OFFSET]));
    std::vector<u8> pairs = mftData->runList()->encodeMappingPairs(fromVcn);
    a.insert(a.end(), pairs.begin(), pairs.end());
    a.resize((a.size() + 7) & ~size_t(7), 0);
    putLE32(&a[H::LENGTH], u32(a.size()));
    putLE64(&a[H::FIRST_VCN], fromVcn);
    putLE64(&a[H::LAST_VCN], mftData->runList()->totalLength() - 1);
    // The allocated, data and initialized sizes.
    if (fromVcn != 0) Mem::zero(&a[H::ALLOCATED_SIZE], H::NON_RESIDENT_SIZE - H::ALLOCATED_SIZE);
    return a;
}

// Where $MFT's data continues through its attribute list: the start of the
// last extent; false when its bitmap lies in several extents (not changed).
static bool lastMftExtent(const FileRecord& r0, u64& lastStart) {
    lastStart = 0;
    for (const AttrListEntry& e : r0.attributeList()) {
        if (e.type == ATTR_DATA && e.name.empty()) lastStart = std::max(lastStart, e.startVcn);
        if (e.type == ATTR_BITMAP && e.startVcn != 0) {
            ntfsLog().str("the MFT bitmap lies in several extents and is not changed").endl();
            return false;
        }
    }
    return true;
}

void MFTLoader::setMftSizes(std::vector<u8>& first) const {
    putLE64(&first[AttributeHeader::ALLOCATED_SIZE], mftData->allocatedSize());
    putLE64(&first[AttributeHeader::DATA_SIZE], mftData->dataSize());
    putLE64(&first[AttributeHeader::INITIALIZED_SIZE], mftData->initializedSize());
}

bool MFTLoader::canGrowMft() {
    if (!loaded || !mftExtents) return true;
    Ref<FileRecord> r0 = FileRecord::open(Ref<MFTLoader>(this), 0);
    if (!r0 || !r0->hasAttributeList() || hasExtentRecord()) return true;
    // Without a record for its next extent, $MFT could stop growing in the
    // middle of an image once the record of its last extent is full.
    ntfsLog().str("the MFT has no record left for its next extent: not mounted writable").endl();
    return false;
}

// A free reserved record (16 to 23) for an extent of $MFT: it lies in the
// first clusters of $MFT, where every reader finds it before the runs it
// holds. Its bit is clear and the record itself not in use.
u32 MFTLoader::findExtentRecord(u16& sequence) {
    std::vector<u8> old(vc.recordSize);
    for (u32 n = 16; n < 24 && n < mftRecordCount(); n++) {
        if (recordBitmap->testBit(n) || !records.read(n, old.data())) continue;
        if (getLE16(old.data() + RecordHeader::FLAGS) & RecordHeader::IN_USE) continue;
        u16 s = getLE16(old.data() + RecordHeader::SEQUENCE);
        sequence = s ? s : 1;
        return n;
    }
    return 0;
}

bool MFTLoader::hasExtentRecord() {
    u16 sequence = 1;
    return findExtentRecord(sequence) != 0;
}

// The runs behind the last extent go into a new extent in a reserved record,
// named by a new entry of record 0's attribute list.
bool MFTLoader::addMftExtent(FileRecord& r0, const std::vector<u8>& last) {
    u64 from = getLE64(&last[AttributeHeader::LAST_VCN]) + 1;
    if (from >= mftData->runList()->totalLength()) return false;
    u16 sequence = 1;
    u32 n = findExtentRecord(sequence);
    if (n == 0 || !recordBitmap->setBit(n)) {
        ntfsLog().str("the MFT cannot grow: no record left for its next extent").endl();
        return false;
    }
    Ref<FileRecord> x = FileRecord::createExtension(Ref<MFTLoader>(this), n, sequence, u64(r0.sequence()) << 48);
    std::vector<u8> extent = mftExtent(last, from);
    AttrListEntry e;
    e.type = ATTR_DATA;
    e.startVcn = from;
    e.reference = n | (u64(sequence) << 48);
    e.id = x->takeAttrId();
    putLE16(&extent[AttributeHeader::ID], e.id);
    if (!x->appendAttr(extent) || !r0.addListEntry(e) || !x->save()) {
        recordBitmap->clearBit(n);
        ntfsLog().str("the MFT cannot grow: its attribute list takes no further extent").endl();
        return false;
    }
    ntfsLog().str("the MFT continues in record ").num(n).str(" from vcn ").num(from).endl();
    return true;
}

bool MFTLoader::saveMftAttributes() {
    Ref<FileRecord> r0 = FileRecord::open(Ref<MFTLoader>(this), 0);
    if (!r0) return false;
    if (!r0->hasAttributeList()) {
        if (!r0->putAttr(mftData->attribute())) return false;
        if (!r0->putAttr(recordBitmap->attrStream()->attribute())) return false;
        return r0->save();
    }
    // The last extent of $DATA takes the runs behind its first cluster, the
    // first one the sizes; both go where the attribute list puts them.
    u64 lastStart = 0;
    if (!lastMftExtent(*r0, lastStart)) return false;
    AttrView lastView = r0->findAttribute(ATTR_DATA, "", lastStart);
    AttrView firstView = r0->findAttribute(ATTR_DATA, "", 0);
    if (!lastView.valid() || !lastView.nonResident() || !firstView.valid() || !firstView.nonResident()) return false;
    // Copies: the views point into records that change below.
    std::vector<u8> oldLast(lastView.p, lastView.p + lastView.len);
    std::vector<u8> oldFirst(firstView.p, firstView.p + firstView.len);
    std::vector<u8> last = mftExtent(oldLast, lastStart);
    std::vector<u8> first = lastStart == 0 ? last : oldFirst;
    setMftSizes(first);
    // Record 0 changes in memory first: an extension record is saved at
    // once, and only when record 0 took its part.
    if (!r0->putExtent(recordBitmap->attrStream()->attribute())) return false;
    if (!r0->putExtent(first)) {
        if (lastStart != 0) return false;
        // Record 0 is full: its extent keeps the runs it had.
        first = oldFirst;
        setMftSizes(first);
        if (!r0->putExtent(first) || !addMftExtent(*r0, oldLast)) return false;
    } else if (lastStart != 0 && !r0->putExtent(last) && !addMftExtent(*r0, oldLast)) {
        return false;
    }
    return r0->save();
}

bool MFTLoader::growMft(u64 recordsWanted) {
    u64 want = recordsWanted * vc.recordSize;
    mftData->begin();
    if (mftData->setSize(want, true) != want) {
        mftData->rollback();
        ntfsLog().str("the MFT cannot grow: volume full").endl();
        return false;
    }
    if (!saveMftAttributes()) {
        mftData->rollback();
        ntfsLog().str("the MFT cannot grow: its record is full").endl();
        return false;
    }
    mftData->commit();
    return true;
}

u32 MFTLoader::allocateRecord(u16& sequence) {
    if (!geometry.writable || !loaded) return 0;
    Ref<AttrStream> bits = recordBitmap->attrStream();
    bits->begin();
    u64 bit = recordBitmap->findFreeBit();
    if (bit == ~u64(0) || bit < 24 || bit > 0xFFFFFFF0ull || (bit + 1) * vc.recordSize > 0xFFFFFFFFull) {
        bits->rollback();
        return 0;
    }
    if ((bit + 1) * vc.recordSize > mftData->dataSize() && !growMft(bit + 8)) {
        bits->rollback();
        return 0;
    }
    if (!recordBitmap->setBit(bit) || !saveMftAttributes()) {
        bits->rollback();
        return 0;
    }
    bits->commit();
    // The slot's old sequence number goes on, so stale references to it show.
    sequence = 1;
    std::vector<u8> old(vc.recordSize);
    bool got = records.holds(u32(bit)) ? records.read(u32(bit), old.data())
                                       : mftData->read(bit * vc.recordSize, vc.recordSize, old.data()) == vc.recordSize;
    if (got && RecordHeader::isFileRecord(old.data(), vc.recordSize)) {
        u16 s = getLE16(old.data() + RecordHeader::SEQUENCE);
        if (s) sequence = s;
    }
    return u32(bit);
}

bool MFTLoader::freeRecord(u32 n) {
    if (n < 24 || !geometry.writable) return false;
    std::vector<u8> r(vc.recordSize);
    if (!records.read(n, r.data())) return false;
    putLE16(&r[RecordHeader::FLAGS], 0);
    u16 s = u16(getLE16(&r[RecordHeader::SEQUENCE]) + 1);
    putLE16(&r[RecordHeader::SEQUENCE], s ? s : 1);
    records.write(n, r.data());
    return recordBitmap->clearBit(n) && saveMftAttributes();
}
