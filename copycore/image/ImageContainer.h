#pragma once
#include <vector>
#include "copycore/tags/TaggedList.h"
#include "platform/system/String.h"

class ImageContainer;

// Type codes stored for a stream (record 0x1007).
enum StreamTypeCode : u32 {
    STREAM_TYPE_PARTITION = 1,
    STREAM_TYPE_BOOT_AREA = 2,
    STREAM_TYPE_OUTSIDE = 3,
    STREAM_TYPE_RAW = 4,
    STREAM_TYPE_OTHER = 5,
    STREAM_TYPE_WINDOWS_BOOT = 6,
};
// What a stream of an image holds, as the engine speaks of it; the container
// keeps it as a StreamTypeCode.
enum StreamKind : u32 {
    STREAM_BOOT_AREA = 0,  // the sectors before the first partition
    STREAM_OUTSIDE = 1,    // sectors outside the partitions: an EBR, a gap
    STREAM_PARTITION = 2,
    STREAM_BOOT_PARTITION = 3,  // the partition the system starts from
    STREAM_RAW = 4,             // every sector of a raw image
    STREAM_OTHER = 5,
};
u32 typeCodeForKind(StreamKind kind);
StreamKind kindForTypeCode(u32 type);

// One stream of an image: its data file's name, figures and tagged objects.
class StreamDescriptor : public TaggedCollection {
public:
    static Ref<StreamDescriptor> create(const Ref<String>& name);
    static Ref<StreamDescriptor> create() { return create(nullptr); }

    bool write(const Ref<OutStrm>& out) override;
    bool read(const Ref<InStrm>& in) override;
    u32 typeTag() override { return TAG_OISD; }
    Ref<TaggedObject> find(u32 tag, u32 index) override { return tagged->find(tag, index); }
    u32 add(const Ref<TaggedObject>& object) override { return tagged->add(object); }
    u32 count(u32 tag) override { return tagged->count(tag); }
    Ref<TaggedEnumerator> enumerate() override { return tagged->enumerate(); }
    // The streams of this system have no filters.
    Ref<Object> filterAt(u32) { return nullptr; }
    u32 sourceSectorSize();
    void setContainer(const Ref<ImageContainer>& c);

    Ref<TaggedList> tagged;
    u64 length = 0;
    Ref<String> name;
    u64 start = 0;
    u64 blockCount = 0;
    u32 type = 0;
    u64 highestBlock = 0;
    u8 incomplete = 1;

private:
    StreamDescriptor() : tagged(TaggedList::create()) {}
    WeakRef<ImageContainer> container;
};

// The "IMGC" container: image name, creator, comment, date, source sector
// size and the stream descriptors in their order.
class ImageContainer : public TaggedObject {
public:
    static Ref<ImageContainer> create(const Ref<String>& name, const Ref<String>& creator, const Ref<String>& comment,
                                      u32 sourceSectorSize);
    // Empty, to be read.
    static Ref<ImageContainer> create();

    bool write(const Ref<OutStrm>& out) override;
    bool read(const Ref<InStrm>& in) override;
    u32 typeTag() override { return TAG_OICT; }
    void addStream(const Ref<StreamDescriptor>& s);
    void removeStream(const Ref<String>& name);
    // The stream of that name gives its place to another, or the other is appended.
    void replaceStream(const Ref<String>& name, const Ref<StreamDescriptor>& s);
    u32 streamCount() const { return u32(streams.size()); }
    Ref<StreamDescriptor> streamAt(u32 i) const { return i < streams.size() ? streams[i] : nullptr; }

    Ref<String> creator, comment, name;
    std::vector<Ref<StreamDescriptor>> streams;
    u8 date[7] = {};
    u32 sourceSectorSize = 512;

private:
    ImageContainer() = default;
};
