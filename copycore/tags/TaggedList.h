#pragma once
#include <map>
#include <vector>
#include "copycore/tags/TaggedObject.h"

// A cursor over the objects of a collection, in their order.
class TaggedEnumerator : public virtual Object {
public:
    virtual Ref<TaggedObject> current() = 0;
    virtual void next() = 0;
    // False once the cursor has passed the last object.
    virtual bool hasMore() = 0;
};

class TaggedEnumerable {
public:
    virtual ~TaggedEnumerable() = default;
    virtual Ref<TaggedEnumerator> enumerate() = 0;
};

// A tagged object that holds tagged objects. Tag 0 stands for every tag.
class TaggedCollection : public virtual TaggedObject, public TaggedEnumerable {
public:
    // The index-th object (from 0) of that tag; null when there is none.
    virtual Ref<TaggedObject> find(u32 tag, u32 index) = 0;
    // Stores it after the objects of its tag; its index among them.
    virtual u32 add(const Ref<TaggedObject>& object) = 0;
    virtual u32 count(u32 tag) = 0;
};

// Tags in the order of their bytes as files hold them (little-endian), so
// 'ONDP' ("PDNO") comes before 'OFOP' ("POFO").
struct TagFileOrder {
    bool operator()(u32 a, u32 b) const { return __builtin_bswap32(a) < __builtin_bswap32(b); }
};

// 'OOSI': objects ordered by tag, those of one tag in the order they were added.
class TaggedList : public TaggedCollection {
public:
    static Ref<TaggedList> create() { return Ref<TaggedList>(new TaggedList()); }

    // u32 count, then each object as a tagged record.
    bool write(const Ref<OutStrm>& out) override;
    // An object that fails is dropped and the next record read; false when
    // the records end before the count does.
    bool read(const Ref<InStrm>& in) override;
    u32 typeTag() override { return TAG_OOSI; }
    Ref<TaggedObject> find(u32 tag, u32 index) override;
    u32 add(const Ref<TaggedObject>& object) override;
    u32 count(u32 tag) override;
    // Over the objects as they are now.
    Ref<TaggedEnumerator> enumerate() override;

private:
    TaggedList() = default;
    std::multimap<u32, Ref<TaggedObject>, TagFileOrder> objects;
};
