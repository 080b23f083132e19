#pragma once
#include <vector>
#include "AttrStream.h"
#include "NameCodec.h"

class MFTLoader;

// One entry of a $ATTRIBUTE_LIST.
struct AttrListEntry {
    u32 type = 0;
    u64 startVcn = 0;
    u64 reference = 0;
    u16 id = 0;
    NameUnits name;
};

// One MFT record (update sequence removed) and the attributes it holds, in its
// own attribute area or, through its attribute list, in extension records.
class FileRecord : public virtual Object {
public:
    // Null when the record cannot be read, is damaged or is not in use.
    static Ref<FileRecord> open(const Ref<MFTLoader>& loader, u32 number);

    // The attribute of the type and name (nullptr: any name, "": unnamed)
    // whose extent starts at the vcn (resident attributes start at 0).
    AttrView findAttribute(u32 type, const char* name, u64 startVcn = 0);
    // The n-th attribute of the type in the record's own area.
    AttrView findOwn(u32 type, u32 n, const char* name = nullptr) const { return area.findAttr(type, n, name); }
    // A stream over the attribute, its further extents appended until its
    // clusters cover the data size; null when missing or damaged.
    Ref<AttrStream> openStream(u32 type, const char* name);

    // A new record (flags in use), allocated from the MFT; null when the MFT
    // cannot give one. Nothing else is written until save().
    static Ref<FileRecord> createNew(const Ref<MFTLoader>& loader);
    // A new extension record of the base record (flags in use) under a number
    // and sequence the caller has taken. Nothing is written until save().
    static Ref<FileRecord> createExtension(const Ref<MFTLoader>& loader, u32 number, u16 sequence, u64 baseReference);

    u32 number() const { return recordNumber; }
    // The sequence number that references to this record carry: the one in
    // its header.
    u16 sequence() const;
    u16 linkCount() const;
    void setLinkCount(u16 n);
    void setFlags(u16 f);
    // The next attribute id, taken.
    u16 takeAttrId();
    bool hasAttributeList() const { return hasList; }
    const std::vector<AttrListEntry>& attributeList() const { return list; }
    // The record's bytes, to undo changes not yet saved.
    std::vector<u8> snapshot() const { return bytes; }
    void restore(const std::vector<u8>& b);
    // Free bytes of the attribute area.
    u32 freeBytes() const;
    // Replaces the first attribute of the same type and name, else inserts it
    // in type order; false, unchanged, when the record has no room.
    bool putAttr(const std::vector<u8>& attribute);
    // Replaces the extent of the same type, name and lowest vcn where the
    // attribute list puts it; an extension record is saved at once, this one
    // by save(). False, unchanged, when the extent is not there or its record
    // has no room.
    bool putExtent(const std::vector<u8>& attribute);
    // Inserts behind the attributes of the same type.
    bool appendAttr(const std::vector<u8>& attribute);
    // Adds an entry to the attribute list, behind the extents of the same
    // attribute that start before it; the list's own clusters are written at
    // once, this record by save(). False, unchanged, without room.
    bool addListEntry(const AttrListEntry& entry);
    // Removes the n-th attribute of the type (with a name, of that name).
    bool removeAttr(u32 type, u32 n, const char* name = nullptr);
    // Bytes in use set and the record handed to the cache.
    bool save();
    // Frees the clusters of every non-resident attribute of the record's own area.
    void freeAttributeClusters();
    // Frees the record and its clusters; refused while links remain.
    bool removeRecord();
    u16 flags() const;
    bool isDirectory() const { return flags() & 0x0002; }
    const std::vector<u8>& buffer() const { return bytes; }
    Ref<MFTLoader> loader() const;

    // Checks a record buffer whose update sequence was removed.
    static bool checkRecord(const u8* buffer, u32 size);

private:
    FileRecord() = default;
    static Ref<FileRecord> build(const Ref<MFTLoader>& loader, u32 number, u16 sequence);
    bool loadAttributeList(const VolumeContext& context);
    void resetArea();
    u32 endOffset() const;
    bool insertAt(u32 at, const std::vector<u8>& attribute);
    // Replaces the first attribute of the same type and name (and lowest vcn).
    bool replaceAttr(const std::vector<u8>& attribute, bool sameExtent);
    AttrView findInRecord(const FileRecord& r, u32 type, const char* name, u64 startVcn) const;
    Ref<FileRecord> extension(u32 number);

    WeakRef<MFTLoader> owner;
    u32 recordNumber = 0;
    std::vector<u8> bytes;
    AttrArea area;
    bool hasList = false;
    std::vector<AttrListEntry> list;
    std::vector<Ref<FileRecord>> extensions;
};
