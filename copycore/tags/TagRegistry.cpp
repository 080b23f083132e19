/*
 * Turns a record's tag into an empty object for readTaggedRecord to fill. The built-in factories
 * are entered before instance() first returns, and since a tag keeps its first factory, later
 * registrations cannot replace them.
 */
#include "TagRegistry.h"
#include "copycore/tags/OperationPair.h"
#include "copycore/tags/ShiftOperation.h"
#include "copycore/tags/TaggedList.h"

namespace {
// The values given here and in newPair are only placeholders until read overwrites them.
Ref<TaggedObject> newShift() { return ShiftOperation::create(0); }
Ref<TaggedObject> newPair() { return OperationPair::create(nullptr, nullptr); }
Ref<TaggedObject> newList() { return TaggedList::create(); }
}

Ref<TagRegistry> TagRegistry::instance() {
    // Guarded: two threads may ask first at once.
    static Ref<TagRegistry> registry = [] {
        Ref<TagRegistry> r(new TagRegistry());
        r->registerFactory(TAG_OCOP, &newShift);
        r->registerFactory(TAG_OOPC, &newPair);
        r->registerFactory(TAG_OOSI, &newList);
        return r;
    }();
    return registry;
}

void TagRegistry::registerFactory(u32 tag, TagFactory factory) {
    if (!factory) return;
    std::lock_guard<std::mutex> g(lock);
    factories.emplace(tag, factory);
}

Ref<TaggedObject> TagRegistry::create(u32 tag) {
    TagFactory f = nullptr;
    {
        // The lock covers the lookup only. The factory runs after it is released, so a factory
        // that uses the registry itself does not deadlock.
        std::lock_guard<std::mutex> g(lock);
        auto it = factories.find(tag);
        if (it != factories.end()) f = it->second;
    }
    return f ? f() : nullptr;
}

bool TagRegistry::has(u32 tag) {
    std::lock_guard<std::mutex> g(lock);
    return factories.count(tag) != 0;
}

Ref<TaggedObject> createByTag(u32 tag) { return TagRegistry::instance()->create(tag); }
