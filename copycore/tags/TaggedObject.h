#pragma once
#include "platform/system/Stream.h"

// Four characters as a big-endian u32, the first one most significant; written
// little-endian, their bytes stand reversed in files.
constexpr u32 makeTag(char a, char b, char c, char d) {
    return (u32(u8(a)) << 24) | (u32(u8(b)) << 16) | (u32(u8(c)) << 8) | u32(u8(d));
}

constexpr u32 TAG_ONDP = makeTag('O', 'N', 'D', 'P');  // NTFS relocation plan
constexpr u32 TAG_OCOP = makeTag('O', 'C', 'O', 'P');  // shift of every sector
constexpr u32 TAG_OOPC = makeTag('O', 'O', 'P', 'C');  // two operations in a row
constexpr u32 TAG_OOSI = makeTag('O', 'O', 'S', 'I');  // list of tagged objects
constexpr u32 TAG_OFOP = makeTag('O', 'F', 'O', 'P');  // FAT relocation plan
constexpr u32 TAG_OICT = makeTag('O', 'I', 'C', 'T');  // image container
constexpr u32 TAG_OISD = makeTag('O', 'I', 'S', 'D');  // stream descriptor

// An object stored as a tagged record: tag, payload size, payload.
class TaggedObject : public virtual Object {
public:
    // The payload only; it must give the same bytes every time.
    virtual bool write(const Ref<OutStrm>& out) = 0;
    // Reads back what write produced.
    virtual bool read(const Ref<InStrm>& in) = 0;
    virtual u32 typeTag() = 0;
};

// The record: u32 tag, u32 payload size (both little-endian), payload. False
// when the payload passes what a u32 counts or a write falls short.
bool writeTagged(const Ref<OutStrm>& out, const Ref<TaggedObject>& object);
// Creates the object from its tag and reads its payload, which may not read
// past the record's size; bytes it leaves are skipped. *object holds the
// object even when its read fails. An unregistered tag's payload is skipped
// and gives false; so does a record that passes the end of the data.
bool readTagged(const Ref<InStrm>& in, Ref<TaggedObject>* object);

// readTagged's answer in detail: a record read, a record that failed but left
// the stream at the next one, or the end of the data (nothing more to read).
enum TaggedReadResult { TAGGED_OK, TAGGED_FAILED, TAGGED_END };
TaggedReadResult readTaggedRecord(const Ref<InStrm>& in, Ref<TaggedObject>* object);
