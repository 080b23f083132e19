#pragma once
#include <vector>
#include "copycore/image/ImageAccessorFactory.h"
#include "copycore/source/CopySource.h"
#include "copycore/source/MbrInfo.h"

// A stored image as a copy source. Immutable once made, but for the stream a
// restore is asked to copy.
class CopySourceImageImpl : public virtual CopySourceImage {
public:
    CopySourceImageImpl(const Ref<Medium>& medium, u32 volume, const Ref<String>& name,
                        const Ref<ImageAccessorFactory>& accessor);

    u32 sourceKind() override { return KIND_IMAGE; }
    Ref<CopySourceDevice> asDevice() override { return nullptr; }
    Ref<CopySourceImage> asImage() override { return Ref<CopySourceImage>(this); }
    bool hasValidMbr() override { return mbr && mbr->isValid(); }
    u32 diskSignature() override { return mbr ? mbr->diskSignature() : 0; }
    // Images are always addressed in 512-byte blocks.
    u32 blockSize() override { return 512; }
    Ref<TList<AreaInfo>> analyzeAreas() override;
    bool partitionsAligned() override;
    bool canDefrag() override;
    u32 partitionCount() override { return u32(partitions.size()); }
    u64 partitionOffset(u32 index) override { return index < partitions.size() ? partitions[index] : 0; }

    Ref<Medium> medium() override { return source; }
    u32 volumeNumber() override { return volume; }
    Ref<String> imageName() override { return name; }
    void setSelectedStream(u32 index) override { selected = index; }

    // Outside the interfaces: what the restore reads of the full object.
    u32 selectedStream() const { return selected; }
    Ref<ImageFileReader> image() const { return reader; }
    Ref<MbrInfo> mbrInfo() const { return mbr; }

private:
    Ref<Medium> source;
    u32 volume;
    Ref<String> name;
    Ref<ImageAccessorFactory> accessor;
    Ref<ImageFileReader> reader;
    u32 selected = 0xFFFFFFFF;
    std::vector<u64> partitions;
    Ref<MbrInfo> mbr;
};

// Streams are walked by index; an image cannot hold more than this many, so a
// damaged container never makes an endless walk.
constexpr u32 IMAGE_STREAM_LIMIT = 0x10000;
