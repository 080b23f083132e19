#pragma once
#include <map>
#include <mutex>
#include "copycore/tags/TaggedObject.h"

// A new, empty object of one tagged class, to be filled by its read.
typedef Ref<TaggedObject> (*TagFactory)();

// The process-wide map from tag to factory, created on first use. The classes
// of this folder ('OCOP', 'OOPC', 'OOSI') are registered at creation; each
// other tagged class registers its own factory through a TagFactoryRegistration
// in the file that defines it.
class TagRegistry : public virtual Object {
public:
    static Ref<TagRegistry> instance();
    // A tag that already has a factory keeps it.
    void registerFactory(u32 tag, TagFactory factory);
    // Null for a tag without factory.
    Ref<TaggedObject> create(u32 tag);
    bool has(u32 tag);

private:
    TagRegistry() = default;
    std::mutex lock;
    std::map<u32, TagFactory> factories;
};

Ref<TaggedObject> createByTag(u32 tag);

// Registers a factory when the program starts.
struct TagFactoryRegistration {
    TagFactoryRegistration(u32 tag, TagFactory factory) { TagRegistry::instance()->registerFactory(tag, factory); }
};
