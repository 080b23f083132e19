/*
 * Holds one MFT record in memory and finds, adds, replaces and removes the attributes in it. The
 * record's bytes are the working copy: edits shift the attributes within them, resetArea renews
 * the view on them, and save hands them to the loader. When the record has an attribute list,
 * lookups follow its entries into extension records, which are loaded on demand and kept.
 * openStream joins the extents found that way into one stream.
 */
#include "FileRecord.h"
#include "MFTLoader.h"
#include "NtfsLog.h"
#include "RecordHeader.h"
#include "platform/system/Mem.h"

// An attribute list holds far fewer bytes than this on any real volume.
static constexpr u64 MAX_ATTR_LIST = 1u << 20;

bool FileRecord::checkRecord(const u8* b, u32 size) {
    if (size < RecordHeader::SIZE || !RecordHeader::isFileRecord(b, size)) return false;
    u32 first = getLE16(b + RecordHeader::FIRST_ATTRIBUTE);
    u32 used = getLE32(b + RecordHeader::BYTES_IN_USE);
    // The update sequence array takes 2 bytes per entry: at offset 48 with 3 entries it ends at
    // 54, and no attribute may start before that.
    u32 usaEnd = getLE16(b + RecordHeader::USA_OFFSET) + 2u * getLE16(b + RecordHeader::USA_COUNT);
    // The 8 bytes behind the first attribute's offset are the least a record needs, as even an
    // empty one has its end marker.
    return first >= 0x2A && first >= usaEnd && u64(first) + 8 <= used && used <= size;
}

Ref<FileRecord> FileRecord::open(const Ref<MFTLoader>& loader, u32 number) {
    if (!loader) return nullptr;
    Ref<FileRecord> r(new FileRecord());
    r->owner = loader;
    r->recordNumber = number;
    r->bytes.resize(loader->context().recordSize);
    if (!loader->readRecord(number, r->bytes.data())) return nullptr;
    // The flag is tested before any attribute is looked at, because a freed record can still hold
    // its old ones.
    if (!(r->flags() & RecordHeader::IN_USE)) {
        ntfsLog().str("record ").num(number).str(" is not in use").endl();
        return nullptr;
    }
    u32 first = getLE16(r->bytes.data() + RecordHeader::FIRST_ATTRIBUTE);
    r->area = AttrArea(r->bytes.data() + first, u32(r->bytes.size()) - first);
    // A record whose list cannot be loaded is refused whole, since lookups without it would miss
    // the attributes kept elsewhere.
    if (r->area.findAttr(ATTR_ATTRIBUTE_LIST, 0).valid() && !r->loadAttributeList(loader->context())) {
        ntfsLog().str("damaged attribute list in record ").num(number).endl();
        return nullptr;
    }
    return r;
}

Ref<MFTLoader> FileRecord::loader() const { return owner.get(); }

u16 FileRecord::linkCount() const { return getLE16(bytes.data() + RecordHeader::LINK_COUNT); }
u16 FileRecord::sequence() const { return getLE16(bytes.data() + RecordHeader::SEQUENCE); }
void FileRecord::setLinkCount(u16 n) { putLE16(bytes.data() + RecordHeader::LINK_COUNT, n); }
void FileRecord::setFlags(u16 f) { putLE16(bytes.data() + RecordHeader::FLAGS, f); }

u16 FileRecord::takeAttrId() {
    // The counter moves on in memory and reaches the disk with the next save; behind 65535 it
    // wraps to 0.
    u16 id = getLE16(bytes.data() + RecordHeader::NEXT_ATTRIBUTE_ID);
    putLE16(bytes.data() + RecordHeader::NEXT_ATTRIBUTE_ID, u16(id + 1));
    return id;
}

void FileRecord::restore(const std::vector<u8>& b) {
    // The copy must have this record's size; any other is ignored without a report.
    if (b.size() != bytes.size()) return;
    bytes = b;
    resetArea();
}

// The area points into bytes, so it is rebuilt after each shift of the attributes; views taken
// earlier may then show the wrong place.
void FileRecord::resetArea() {
    u32 first = getLE16(bytes.data() + RecordHeader::FIRST_ATTRIBUTE);
    area = AttrArea(bytes.data() + first, u32(bytes.size()) - first);
}

u32 FileRecord::endOffset() const {
    u32 first = getLE16(bytes.data() + RecordHeader::FIRST_ATTRIBUTE);
    // The used size includes the 8-byte end marker, so this is the marker's own offset, where the
    // walks over the attributes stop.
    return first + area.usedSize() - 8;
}

u32 FileRecord::freeBytes() const {
    u32 end = endOffset() + 8;
    return end <= bytes.size() ? u32(bytes.size()) - end : 0;
}

bool FileRecord::insertAt(u32 at, const std::vector<u8>& a) {
    u32 end = endOffset() + 8;
    // An attribute may go right before the end marker but not behind it, where no walk would find
    // it.
    if (a.size() > freeBytes() || at > end - 8) return false;
    // The tail, end marker included, has to move up first, or the new attribute would overwrite
    // it.
    Mem::copy(bytes.data() + at, bytes.data() + at + a.size(), end - at);
    Mem::copy(a.data(), bytes.data() + at, a.size());
    resetArea();
    return true;
}

static AttributeHeader headerOf(const std::vector<u8>& a) { return AttributeHeader::read(a.data(), u32(a.size())); }

// Same type and the same name, unit by unit.
static bool sameAttr(const u8* x, const AttributeHeader& hx, const std::vector<u8>& a) {
    AttributeHeader ha = headerOf(a);
    if (hx.type != ha.type || hx.nameLength != ha.nameLength) return false;
    const u8* nx = x + hx.nameOffset;
    const u8* na = a.data() + ha.nameOffset;
    for (u32 i = 0; i < hx.nameLength; i++)
        if (getLE16(nx + 2 * i) != getLE16(na + 2 * i)) return false;
    return true;
}

// An attribute made here: a header at least, and the length it says.
static bool wellSized(const std::vector<u8>& a) {
    // The walks step from one attribute to the next by the stored length, so a length that differs
    // from the real size would lead them into the middle of an attribute.
    return a.size() >= AttributeHeader::RESIDENT_SIZE && a.size() % 8 == 0 &&
           getLE32(a.data() + AttributeHeader::LENGTH) == a.size();
}

// Swaps the first attribute of the same type and name for the given one; with sameExtent the
// starting vcn must agree too, which tells the extents of one attribute apart. False means either
// no match or too little room, and the record is then unchanged.
bool FileRecord::replaceAttr(const std::vector<u8>& a, bool sameExtent) {
    u32 first = getLE16(bytes.data() + RecordHeader::FIRST_ATTRIBUTE);
    u32 end = endOffset();
    for (u32 pos = first; pos < end;) {
        const u8* x = bytes.data() + pos;
        u32 len = getLE32(x + AttributeHeader::LENGTH);
        AttributeHeader hx = AttributeHeader::read(x, len);
        if (sameAttr(x, hx, a) && (!sameExtent || hx.firstVcn == headerOf(a).firstVcn)) {
            if (a.size() > len && a.size() - len > freeBytes()) return false;
            // What follows the old attribute, with the end marker's 8 bytes.
            u32 tail = end + 8 - (pos + len);
            Mem::copy(bytes.data() + pos + len, bytes.data() + pos + a.size(), tail);
            Mem::copy(a.data(), bytes.data() + pos, a.size());
            // Shrinking from 96 to 80 bytes moves the tail down by 16, and the 16 bytes left
            // behind it are cleared.
            if (a.size() < len) Mem::zero(bytes.data() + pos + a.size() + tail, len - a.size());
            resetArea();
            return true;
        }
        pos += len;
    }
    return false;
}

bool FileRecord::putAttr(const std::vector<u8>& a) {
    if (!wellSized(a)) return false;
    // A replacement refused for lack of room cannot end as a duplicate: if the growth alone
    // exceeds the free bytes, so does the whole attribute, and appending fails too.
    return replaceAttr(a, false) || appendAttr(a);
}

bool FileRecord::putExtent(const std::vector<u8>& a) {
    if (!wellSized(a)) return false;
    // Without a list every extent has to be in this record.
    if (!hasList) return replaceAttr(a, true);
    AttributeHeader h = headerOf(a);
    NameUnits name = unitsAt(a.data() + h.nameOffset, h.nameLength);
    for (const AttrListEntry& e : list) {
        if (e.type != h.type || e.startVcn != h.firstVcn || e.name != name) continue;
        // The low 48 bits of a reference are the record number, the upper 16 its sequence number.
        u64 ref = e.reference & 0xFFFFFFFFFFFFull;
        if (ref == recordNumber) return replaceAttr(a, true);
        Ref<FileRecord> x = ref <= 0xFFFFFFFFull ? extension(u32(ref)) : nullptr;
        // A changed extension record is saved at once, while a change to this record waits for the
        // caller's save.
        return x && x->replaceAttr(a, true) && x->save();
    }
    return false;
}

bool FileRecord::appendAttr(const std::vector<u8>& a) {
    if (!wellSized(a)) return false;
    u32 type = headerOf(a).type;
    u32 first = getLE16(bytes.data() + RecordHeader::FIRST_ATTRIBUTE);
    u32 end = endOffset();
    u32 pos = first;
    // Attributes stay in ascending order of type, and a new one goes behind those of its own type:
    // a 0x30 added to 0x10, 0x30 and 0x80 lands before the 0x80.
    while (pos < end && getLE32(bytes.data() + pos + AttributeHeader::TYPE) <= type)
        pos += getLE32(bytes.data() + pos + AttributeHeader::LENGTH);
    return insertAt(pos, a);
}

// Takes out the n-th match in this record alone; extension records are not searched, and the
// clusters of a non-resident attribute are not released here.
bool FileRecord::removeAttr(u32 type, u32 n, const char* name) {
    AttrView v = area.findAttr(type, n, name);
    if (!v.valid()) return false;
    u32 pos = u32(v.p - bytes.data());
    u32 end = endOffset() + 8;
    Mem::copy(bytes.data() + pos + v.len, bytes.data() + pos, end - pos - v.len);
    Mem::zero(bytes.data() + end - v.len, v.len);
    resetArea();
    return true;
}

bool FileRecord::save() {
    Ref<MFTLoader> l = owner.get();
    if (!l) return false;
    // Edits leave the stored size alone, so it is brought up to date here, just before writing.
    putLE32(bytes.data() + RecordHeader::BYTES_IN_USE, endOffset() + 8);
    return l->writeRecord(recordNumber, bytes.data());
}

void FileRecord::freeAttributeClusters() {
    Ref<MFTLoader> l = owner.get();
    if (!l) return;
    for (u32 pos = getLE16(bytes.data() + RecordHeader::FIRST_ATTRIBUTE); pos < endOffset();) {
        AttrView v{bytes.data() + pos, getLE32(bytes.data() + pos + AttributeHeader::LENGTH)};
        // The mapping pairs of a damaged attribute are not followed.
        if (v.nonResident() && v.header.fitsIn(v.len)) {
            // Each non-resident attribute is decoded from its own mapping pairs and cut to length
            // 0; the record's bytes keep the old pairs.
            Ref<RunList> runs = RunList::create(v.mappingPairs(), v.mappingPairsLength(), l->context(), false);
            if (runs) runs->resize(0, false);
        }
        pos += v.len;
    }
}

bool FileRecord::removeRecord() {
    Ref<MFTLoader> l = owner.get();
    // The caller must have taken the link count down to 0. A record with a list is refused,
    // because the walk here covers this record's attributes and not those in its extensions.
    if (!l || linkCount() != 0 || hasList) return false;
    freeAttributeClusters();
    return l->freeRecord(recordNumber);
}

Ref<FileRecord> FileRecord::createNew(const Ref<MFTLoader>& loader) {
    if (!loader) return nullptr;
    u16 seq = 1;
    u32 n = loader->allocateRecord(seq);
    // Record 0 is the MFT itself, so 0 can stand for failure.
    if (n == 0) return nullptr;
    return build(loader, n, seq);
}

Ref<FileRecord> FileRecord::createExtension(const Ref<MFTLoader>& loader, u32 number, u16 sequence, u64 base) {
    if (!loader) return nullptr;
    Ref<FileRecord> r = build(loader, number, sequence);
    // The base reference is what extension() later checks before it accepts the record as part of
    // its owner.
    putLE64(r->bytes.data() + RecordHeader::BASE_RECORD, base);
    return r;
}

Ref<FileRecord> FileRecord::build(const Ref<MFTLoader>& loader, u32 n, u16 seq) {
    Ref<FileRecord> r(new FileRecord());
    r->owner = loader;
    r->recordNumber = n;
    u32 rs = loader->context().recordSize;
    // Fields not set below, such as the link count and the base reference, start as 0. The record
    // exists in memory until save writes it.
    r->bytes.assign(rs, 0);
    u8* b = r->bytes.data();
    putLE32(b + RecordHeader::MAGIC, RecordHeader::FILE_MAGIC);
    // One entry for the sequence number itself and one for each stride of the record.
    u32 usaCount = rs / RecordHeader::STRIDE + 1;
    putLE16(b + RecordHeader::USA_OFFSET, RecordHeader::SIZE);
    putLE16(b + RecordHeader::USA_COUNT, u16(usaCount));
    putLE16(b + RecordHeader::SEQUENCE, seq);
    // Rounded up to a multiple of 8: a 48-byte header with 3 entries ends at 54, so the first
    // attribute starts at 56.
    u32 first = (RecordHeader::SIZE + 2 * usaCount + 7) & ~7u;
    putLE16(b + RecordHeader::FIRST_ATTRIBUTE, u16(first));
    putLE16(b + RecordHeader::FLAGS, RecordHeader::IN_USE);
    putLE32(b + RecordHeader::BYTES_IN_USE, first + 8);
    putLE32(b + RecordHeader::BYTES_ALLOCATED, rs);
    putLE16(b + RecordHeader::NEXT_ATTRIBUTE_ID, 0);
    putLE32(b + RecordHeader::RECORD_NUMBER, n);
    putLE32(b + first, ATTR_END);
    // This needs the first attribute's offset, so it comes after the header is filled in.
    r->resetArea();
    return r;
}
u16 FileRecord::flags() const { return getLE16(bytes.data() + RecordHeader::FLAGS); }

bool FileRecord::loadAttributeList(const VolumeContext& context) {
    // The list is read as a stream because it may itself be non-resident.
    Ref<AttrStream> s = AttrStream::create(area.findAttr(ATTR_ATTRIBUTE_LIST, 0), context);
    if (!s || s->dataSize() > MAX_ATTR_LIST) return false;
    std::vector<u8> v(s->dataSize());
    if (s->read(0, v.size(), v.data()) != v.size()) return false;
    u32 pos = 0;
    while (pos + 0x1A <= v.size()) {
        u32 len = getLE16(&v[pos + 4]);
        // A zero length ends the list, and going on would never advance; a length too short for
        // the fixed part, or past the end, makes the list damaged.
        if (len == 0) break;
        if (len < 0x1A || pos + len > v.size()) return false;
        AttrListEntry e;
        e.type = getLE32(&v[pos]);
        u32 nameLen = v[pos + 6], nameOff = v[pos + 7];
        if (nameOff + 2u * nameLen > len) return false;
        for (u32 i = 0; i < nameLen; i++) e.name.push_back(getLE16(&v[pos + nameOff + 2 * i]));
        e.startVcn = getLE64(&v[pos + 8]);
        e.reference = getLE64(&v[pos + 0x10]);
        e.id = getLE16(&v[pos + 0x18]);
        list.push_back(e);
        pos += len;
    }
    // Set after the last entry, so a list that failed halfway is not used for lookups.
    hasList = true;
    return true;
}

// An entry without a name, as the MFT's extents need: 26 bytes padded to 32.
static std::vector<u8> encodeListEntry(const AttrListEntry& e) {
    // A name of 4 units takes 26 + 8 = 34 bytes, padded to 40. The length must fit one byte, which
    // addListEntry checks.
    u32 len = (0x1A + 2 * u32(e.name.size()) + 7) & ~7u;
    std::vector<u8> b(len, 0);
    putLE32(&b[0], e.type);
    putLE16(&b[4], u16(len));
    b[6] = u8(e.name.size());
    b[7] = 0x1A;
    putLE64(&b[8], e.startVcn);
    putLE64(&b[0x10], e.reference);
    putLE16(&b[0x18], e.id);
    for (size_t i = 0; i < e.name.size(); i++) putLE16(&b[0x1A + 2 * i], e.name[i]);
    return b;
}

bool FileRecord::addListEntry(const AttrListEntry& e) {
    Ref<MFTLoader> l = owner.get();
    AttrView at = area.findAttr(ATTR_ATTRIBUTE_LIST, 0);
    if (!l || !hasList || !at.valid() || e.name.size() > 255) return false;
    Ref<AttrStream> s = AttrStream::create(at, l->context());
    if (!s || s->dataSize() > MAX_ATTR_LIST) return false;
    std::vector<u8> v(s->dataSize());
    if (s->read(0, v.size(), v.data()) != v.size()) return false;
    // The list is ordered by type, then name, then starting vcn.
    u32 pos = 0;
    // The loaded entries and the stored bytes are walked in step, so index and pos name the same
    // place in both.
    size_t index = 0;
    for (; index < list.size() && pos + 0x1A <= v.size(); index++) {
        const AttrListEntry& x = list[index];
        if (x.type > e.type || (x.type == e.type && x.name == e.name && x.startVcn > e.startVcn)) break;
        pos += getLE16(&v[pos + 4]);
    }
    if (pos > v.size()) return false;
    std::vector<u8> entry = encodeListEntry(e);
    v.insert(v.begin() + pos, entry.begin(), entry.end());
    if (s->isResident()) {
        // The resident attribute is rebuilt from its old header and the longer value; its length
        // includes the padding to 8 bytes, its value length does not.
        std::vector<u8> a(at.p, at.p + at.header.valueOffset);
        a.insert(a.end(), v.begin(), v.end());
        a.resize((a.size() + 7) & ~size_t(7), 0);
        putLE32(&a[AttributeHeader::LENGTH], u32(a.size()));
        putLE32(&a[AttributeHeader::VALUE_LENGTH], u32(v.size()));
        if (!replaceAttr(a, false)) return false;
    } else {
        s->begin();
        // Room is made first and the record takes over the changed attribute, then the contents
        // are written.
        if (s->setSize(v.size(), false) != v.size() || !replaceAttr(s->attribute(), false)) {
            s->rollback();
            return false;
        }
        if (s->write(0, v.size(), v.data()) != v.size()) {
            ntfsLog().str("attribute list of record ").num(recordNumber).str(" could not be written").endl();
            s->rollback();
            return false;
        }
        s->commit();
    }
    // The loaded list follows once the stored one has changed, so a failure before this leaves it
    // as it was. The caller still has to save the record.
    list.insert(list.begin() + index, e);
    return true;
}

static bool listNameIs(const AttrListEntry& e, const char* name) {
    // No name given means that any name fits.
    if (!name) return true;
    u32 n = 0;
    while (name[n]) n++;
    if (e.name.size() != n) return false;
    for (u32 i = 0; i < n; i++)
        if (e.name[i] != u8(name[i])) return false;
    return true;
}

AttrView FileRecord::findInRecord(const FileRecord& r, u32 type, const char* name, u64 startVcn) const {
    for (u32 n = 0;; n++) {
        AttrView v = r.area.findAttr(type, n, name);
        if (!v.valid()) return v;
        // A resident attribute has no vcn and counts as starting at 0.
        u64 first = v.nonResident() ? v.firstVcn() : 0;
        if (first == startVcn) return v;
    }
}

Ref<FileRecord> FileRecord::extension(u32 number) {
    // Using the loaded copy again keeps earlier changes to it visible, and keeping it in the list
    // keeps the views into its bytes valid.
    for (const Ref<FileRecord>& e : extensions)
        if (e->recordNumber == number) return e;
    Ref<MFTLoader> l = owner.get();
    if (!l) return nullptr;
    Ref<FileRecord> e(new FileRecord());
    e->owner = l;
    e->recordNumber = number;
    e->bytes.resize(l->context().recordSize);
    if (!l->readRecord(number, e->bytes.data())) return nullptr;
    // An extension record belongs to this record; its own list, if any, is not followed.
    u64 base = getLE64(e->bytes.data() + RecordHeader::BASE_RECORD) & 0xFFFFFFFFFFFFull;
    // This stops a damaged list from drawing in attributes of a different file.
    if (!(e->flags() & RecordHeader::IN_USE) || base != recordNumber) {
        ntfsLog().str("record ").num(number).str(" is no extension of record ").num(recordNumber).endl();
        return nullptr;
    }
    u32 first = getLE16(e->bytes.data() + RecordHeader::FIRST_ATTRIBUTE);
    e->area = AttrArea(e->bytes.data() + first, u32(e->bytes.size()) - first);
    extensions.push_back(e);
    return e;
}

AttrView FileRecord::findAttribute(u32 type, const char* name, u64 startVcn) {
    // With a list, its entries alone decide; they name this record's own attributes as well.
    if (!hasList) return findInRecord(*this, type, name, startVcn);
    for (const AttrListEntry& e : list) {
        // The first fitting entry settles the search: if its record cannot be used, the answer is
        // an invalid view.
        if (e.type != type || e.startVcn != startVcn || !listNameIs(e, name)) continue;
        u64 ref = e.reference & 0xFFFFFFFFFFFFull;
        if (ref > 0xFFFFFFFFull) return AttrView();
        if (ref == recordNumber) return findInRecord(*this, type, name, startVcn);
        Ref<FileRecord> x = extension(u32(ref));
        if (!x) return AttrView();
        return findInRecord(*x, type, name, startVcn);
    }
    return AttrView();
}

Ref<AttrStream> FileRecord::openStream(u32 type, const char* name) {
    Ref<MFTLoader> l = owner.get();
    if (!l) return nullptr;
    // The extent at vcn 0 comes first, as it opens the stream to which the others are added.
    Ref<AttrStream> s = AttrStream::create(findAttribute(type, name, 0), l->context());
    if (!s || s->isResident()) return s;
    // Each further extent starts behind the last; the walk ends when they cover the data.
    while (s->readableSize() < s->dataSize()) {
        AttrView next = findAttribute(type, name, s->nextVcn());
        // With extents of 100 and 150 clusters the second is looked up at vcn 100. If one is
        // missing the stream is still returned, with a readable size below its data size.
        if (!next.valid() || !s->appendExtent(next)) break;
    }
    return s;
}
