/*
 * Keeps tagged objects in a multimap sorted by TagFileOrder and stores them as a count followed by
 * nested records. Reading goes through readTaggedRecord, whose detailed answer tells a bad record,
 * which is dropped, from the end of the data, which fails the list.
 */
#include "TaggedList.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/StreamValues.h"

namespace {
class ListEnumerator : public TaggedEnumerator {
public:
    // Owns its own vector of references, so objects added to the list later do not show up in a
    // running cursor.
    explicit ListEnumerator(std::vector<Ref<TaggedObject>> items) : items(std::move(items)) {}
    Ref<TaggedObject> current() override { return pos < items.size() ? items[pos] : nullptr; }
    void next() override {
        if (pos < items.size()) ++pos;
    }
    bool hasMore() override { return pos < items.size(); }

private:
    std::vector<Ref<TaggedObject>> items;
    size_t pos = 0;
};
}

bool TaggedList::write(const Ref<OutStrm>& out) {
    if (!writeU32(out, u32(objects.size()))) return false;
    for (auto& entry : objects)
        if (!writeTagged(out, entry.second)) return false;
    return true;
}

bool TaggedList::read(const Ref<InStrm>& in) {
    // Old contents go first; if the read fails later, the records read up to then stay in the
    // list.
    objects.clear();
    u32 n;
    if (!readU32(in, &n)) return false;
    for (u32 i = 0; i < n; ++i) {
        Ref<TaggedObject> obj;
        TaggedReadResult r = readTaggedRecord(in, &obj);
        if (r == TAGGED_END) {
            logAt(LOG_ERROR)->str("Tagged list ends after ").hex().num(i).str(" of ").num(n).str(" records").endl();
            return false;
        }
        // A failed record still counts towards n, because the stream already stands at the next
        // one.
        if (r == TAGGED_OK && obj) objects.emplace(obj->typeTag(), obj);
    }
    return true;
}

Ref<TaggedObject> TaggedList::find(u32 tag, u32 index) {
    // Equal tags lie side by side, so the index is counted from the first of them, or from the
    // start of the list for tag 0.
    auto it = tag ? objects.lower_bound(tag) : objects.begin();
    auto end = tag ? objects.upper_bound(tag) : objects.end();
    for (u32 i = 0; it != end; ++it, ++i)
        if (i == index) return it->second;
    return nullptr;
}

u32 TaggedList::add(const Ref<TaggedObject>& object) {
    if (!object) return ALL_ONES32;
    u32 tag = object->typeTag();
    // Taken before the insert: emplace puts the object behind those with its tag, so their old
    // count is its index.
    u32 index = u32(objects.count(tag));
    objects.emplace(tag, object);
    return index;
}

u32 TaggedList::count(u32 tag) { return u32(tag ? objects.count(tag) : objects.size()); }

Ref<TaggedEnumerator> TaggedList::enumerate() {
    std::vector<Ref<TaggedObject>> items;
    items.reserve(objects.size());
    for (auto& entry : objects) items.push_back(entry.second);
    return makeRef<ListEnumerator>(std::move(items));
}
