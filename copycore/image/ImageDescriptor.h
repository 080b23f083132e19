#pragma once
#include "copycore/image/ImageContainer.h"

struct ImageDateTime {
    u32 day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// A stored image as the application sees it.
class ImageDescriptor : public virtual Object {
public:
    virtual Ref<String> name() = 0;
    virtual u64 storedBytes() = 0;
    // 0 no stream or raw, 2 one partition stream, 1 anything else.
    virtual u32 imageKind() = 0;
    virtual u32 reservedValue() = 0;
    virtual void dateTime(ImageDateTime* out) = 0;
    virtual u64 size(u32 unit) = 0;
    virtual bool hasIncompleteStreams() = 0;
    virtual bool sizeLimits(u64* a, u64* b, u64* c) = 0;
    virtual bool isRawImage() = 0;
    virtual bool storesAllBlocks() = 0;
    virtual u32 sourceSectorSize() = 0;
    // Whether a restore of it can defragment: only an image that left blocks
    // out can place the ones it holds anew.
    bool defragAllowed() { return !storesAllBlocks(); }
};

// Over an open image's container, answering from it at each call.
Ref<ImageDescriptor> createLiveImageDescriptor(const Ref<ImageContainer>& container, bool limitsKnown, u64 a, u64 b,
                                               u64 c);

// A snapshot of another descriptor, as the image lists hand them out.
class ImageInfo : public ImageDescriptor {
public:
    static Ref<ImageInfo> create(const Ref<ImageDescriptor>& d);
    Ref<String> name() override { return infoName; }
    u64 storedBytes() override { return stored; }
    u32 imageKind() override { return kindValue; }
    u32 reservedValue() override { return reserved; }
    void dateTime(ImageDateTime* out) override {
        if (out) *out = when;
    }
    u64 size(u32 unit) override { return unit == 2 ? sizeUnit2 : sizeUnit1; }
    bool hasIncompleteStreams() override { return incomplete; }
    bool sizeLimits(u64* a, u64* b, u64* c) override;
    bool isRawImage() override { return raw; }
    bool storesAllBlocks() override { return allBlocks; }
    u32 sourceSectorSize() override { return sectorSize; }
    void setName(const Ref<String>& n) { infoName = n; }

private:
    ImageInfo() = default;
    Ref<String> infoName;
    u64 stored = 0;
    u32 kindValue = 0, reserved = 0;
    ImageDateTime when;
    u64 sizeUnit1 = 0, sizeUnit2 = 0;
    bool incomplete = false, limitsKnown = false, raw = false, allBlocks = false;
    u64 limits[3] = {0, 0, 0};
    u32 sectorSize = 512;
};
