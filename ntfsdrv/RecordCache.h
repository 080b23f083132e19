#pragma once
#include <map>
#include <vector>
#include "AttrStream.h"

// Up to 128 MFT records, held with their update sequence removed, the least
// recently used one leaving first.
class RecordCache {
public:
    static constexpr u32 CAPACITY = 128;

    void setStream(const Ref<AttrStream>& mft, u32 recordSize);
    // Also writes the first count records to $MFTMirr.
    void setMirror(const Ref<AttrStream>& mirror, u32 count);
    // Takes the record as the newest content of n; it reaches the disk on
    // flush or eviction.
    void write(u32 n, const u8* buffer);
    // Writes every dirty record back; false when one could not be written.
    bool flush();
    // Forgets a record without writing it.
    void drop(u32 n) { entries.erase(n); }
    // Copies record n out; false when $MFT gives fewer bytes or the record is damaged.
    bool read(u32 n, u8* buffer);
    u32 size() const { return u32(entries.size()); }
    bool holds(u32 n) const { return entries.count(n) != 0; }
    void clear() { entries.clear(); }

private:
    struct Entry {
        bool dirty = false;
        std::vector<u8> record;
        u32 lastUse = 0;
        u16 written = 0;  // the update sequence number last written, 0 none
    };
    void insert(u32 n, std::vector<u8>&& record, bool dirty);
    bool writeBack(u32 n, Entry& e);

    Ref<AttrStream> mft;
    Ref<AttrStream> mirror;
    u32 mirrorCount = 0;
    u32 recordSize = 0;
    std::map<u32, Entry> entries;
    u32 uses = 0;
};
