#include "FileRecord.h"
#include "MFTLoader.h"
#include "NtfsLog.h"
#include "platform/system/Mem.h"

// An attribute list holds far fewer bytes than this on any real volume.
static constexpr u64 MAX_ATTR_LIST = 1u << 20;

bool FileRecord::checkRecord(const u8* b, u32 size) {
    if (size < 0x30 || getLE32(b) != 0x454C4946) return false;
    u32 first = getLE16(b + 0x14);
    u32 used = getLE32(b + 0x18);
    u32 usaEnd = getLE16(b + 4) + 2u * getLE16(b + 6);
    return first >= 0x2A && first >= usaEnd && u64(first) + 8 <= used && used <= size;
}

Ref<FileRecord> FileRecord::open(const Ref<MFTLoader>& loader, u32 number) {
    if (!loader) return nullptr;
    Ref<FileRecord> r(new FileRecord());
    r->owner = loader;
    r->recordNumber = number;
    r->bytes.resize(loader->context().recordSize);
    if (!loader->readRecord(number, r->bytes.data())) return nullptr;
    if (!(r->flags() & 0x0001)) {
        ntfsLog().str("record ").num(number).str(" is not in use").endl();
        return nullptr;
    }
    u32 first = getLE16(r->bytes.data() + 0x14);
    r->area = AttrArea(r->bytes.data() + first, u32(r->bytes.size()) - first);
    if (r->area.findAttr(ATTR_ATTRIBUTE_LIST, 0).valid() && !r->loadAttributeList(loader->context())) {
        ntfsLog().str("damaged attribute list in record ").num(number).endl();
        return nullptr;
    }
    return r;
}

Ref<MFTLoader> FileRecord::loader() const { return owner.get(); }

u16 FileRecord::linkCount() const { return getLE16(bytes.data() + 0x12); }
u16 FileRecord::flags() const { return getLE16(bytes.data() + 0x16); }

bool FileRecord::loadAttributeList(const VolumeContext& context) {
    Ref<AttrStream> s = AttrStream::create(area.findAttr(ATTR_ATTRIBUTE_LIST, 0), context);
    if (!s || s->dataSize() > MAX_ATTR_LIST) return false;
    std::vector<u8> v(s->dataSize());
    if (s->read(0, v.size(), v.data()) != v.size()) return false;
    u32 pos = 0;
    while (pos + 0x1A <= v.size()) {
        u32 len = getLE16(&v[pos + 4]);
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
    hasList = true;
    return true;
}

static bool listNameIs(const AttrListEntry& e, const char* name) {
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
        u64 first = v.nonResident() ? v.firstVcn() : 0;
        if (first == startVcn) return v;
    }
}

Ref<FileRecord> FileRecord::extension(u32 number) {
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
    u64 base = getLE64(e->bytes.data() + 0x20) & 0xFFFFFFFFFFFFull;
    if (!(e->flags() & 0x0001) || base != recordNumber) {
        ntfsLog().str("record ").num(number).str(" is no extension of record ").num(recordNumber).endl();
        return nullptr;
    }
    u32 first = getLE16(e->bytes.data() + 0x14);
    e->area = AttrArea(e->bytes.data() + first, u32(e->bytes.size()) - first);
    extensions.push_back(e);
    return e;
}

AttrView FileRecord::findAttribute(u32 type, const char* name, u64 startVcn) {
    if (!hasList) return findInRecord(*this, type, name, startVcn);
    for (const AttrListEntry& e : list) {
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
    Ref<AttrStream> s = AttrStream::create(findAttribute(type, name, 0), l->context());
    if (!s || s->isResident()) return s;
    // Each further extent starts behind the last; the walk ends when they cover the data.
    while (s->readableSize() < s->dataSize()) {
        AttrView next = findAttribute(type, name, s->nextVcn());
        if (!next.valid() || !s->appendExtent(next)) break;
    }
    return s;
}
