#pragma once
#include "copycore/source/AreaInfo.h"
#include "partition/Medium.h"

class CopySourceDevice;
class CopySourceImage;

// A source as the engine sees it, a drive or partition or a stored image.
// The order of the operations is part of what the application is built against.
class CopySource : public virtual Object {
public:
    static constexpr u32 KIND_DEVICE = 0;
    static constexpr u32 KIND_IMAGE = 1;

    CopySource() = default;
    virtual u32 sourceKind() = 0;
    virtual Ref<CopySourceDevice> asDevice() = 0;
    virtual Ref<CopySourceImage> asImage() = 0;
    virtual bool hasValidMbr() = 0;
    virtual u32 diskSignature() = 0;
    virtual u32 blockSize() = 0;
    virtual Ref<TList<AreaInfo>> analyzeAreas() = 0;
    virtual bool partitionsAligned() = 0;
    virtual bool canDefrag() = 0;
    virtual u32 partitionCount() = 0;
    // 0 for an index not below partitionCount.
    virtual u64 partitionOffset(u32 index) = 0;
};

// A drive or partition given as a Medium.
class CopySourceDevice : public virtual CopySource {
public:
    // Null only without memory; a device that cannot be read shows in the answers.
    static Ref<CopySourceDevice> create(const Ref<Medium>& medium);
    virtual Ref<Medium> medium() = 0;
};

// A stored image as a source; its factories live with the image code.
class CopySourceImage : public virtual CopySource {
public:
    // An image in the images folder of the volume on medium. Always an object
    // while memory lasts: an image that cannot be opened shows as a source
    // without partitions and without a valid master boot record.
    static Ref<CopySourceImage> create(const Ref<Medium>& medium, const Ref<String>& name);
    // The same on the hosted volume with that number (0 is drive A).
    static Ref<CopySourceImage> create(unsigned long volume, const Ref<String>& name);
    virtual Ref<Medium> medium() = 0;
    virtual u32 volumeNumber() = 0;
    virtual Ref<String> imageName() = 0;
    virtual void setSelectedStream(u32 index) = 0;
};
