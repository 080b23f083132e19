/*
 * Presents a Medium as a copy source. The constructor reads block 0 and collects the partition
 * starts once, and the base class answers from those stored values. analyzeAreas and
 * partitionsAligned instead build a new Disk from the medium when called, so they do not depend on
 * the stored list.
 */
#include <vector>
#include "copycore/source/CopySource.h"
#include "copycore/source/MbrInfo.h"
#include "copycore/source/SourceDevices.h"

namespace {

// What the device and image sources share.
class CopySourceBase : public virtual CopySource {
public:
    u32 sourceKind() override { return kind; }
    bool hasValidMbr() override { return mbr && mbr->isValid(); }
    u32 diskSignature() override { return mbr ? mbr->diskSignature() : 0; }
    u32 blockSize() override { return bytesPerBlock; }
    u32 partitionCount() override { return u32(partitions.size()); }
    u64 partitionOffset(u32 index) override { return index < partitions.size() ? partitions[index] : 0; }

protected:
    u32 kind = KIND_DEVICE;
    u32 bytesPerBlock = 512;
    std::vector<u64> partitions;
    Ref<MbrInfo> mbr;
};

class CopySourceDeviceImpl : public CopySourceBase, public virtual CopySourceDevice {
public:
    explicit CopySourceDeviceImpl(const Ref<Medium>& m) : source(m) {
        kind = KIND_DEVICE;
        Ref<BlockDev> dev = m ? m->device : nullptr;
        u32 bs = dev ? dev->blockSize() : 512;
        // A block size no device has would make the buffer below absurd.
        if (bs < 512 || bs > 0x10000) bs = 512;
        bytesPerBlock = dev ? dev->blockSize() : 512;
        std::vector<u8> block(bs, 0);
        if (dev) dev->read(0, 1, block.data());  // a failed read leaves zeros: an invalid record
        // MbrInfo copies what it keeps, so the local buffer may end with the constructor.
        mbr = MbrInfo::create(block.data(), u32(block.size()));
        // An offset of ALL_ONES64 stands for the whole medium. A medium that names a single volume
        // leaves the list empty, and partitionCount then answers 0.
        if (dev && m->offset == ALL_ONES64) {
            Ref<Disk> disk = Disk::create(dev, String::create(""));
            for (u32 i = 0; disk && i < disk->partitionCount(); ++i) {
                Ref<Partition> p = disk->getPartition(i);
                if (p && (p->isPrimary() || p->isLogical())) partitions.push_back(p->entry().start);
            }
        }
    }

    Ref<Medium> medium() override { return source; }
    Ref<CopySourceDevice> asDevice() override { return Ref<CopySourceDevice>(this); }
    Ref<CopySourceImage> asImage() override { return nullptr; }
    Ref<TList<AreaInfo>> analyzeAreas() override { return analyzeMediumAreas(source); }
    bool canDefrag() override { return true; }

    bool partitionsAligned() override {
        // Without a device or a disk there is no partition that could be misaligned, so the answer
        // is true.
        if (!source || !source->device) return true;
        Ref<Disk> disk = Disk::create(source->device, String::create(""));
        if (!disk) return true;
        for (u32 i = 0; i < disk->partitionCount(); ++i) {
            Ref<Partition> p = disk->getPartition(i);
            if (!p || !(p->isPrimary() || p->isLogical())) continue;
            // The start is widened to 64 bits first, because a 32-bit product would wrap for
            // partitions from 4 GiB on. With 512-byte blocks, sector 63 gives 32256, which leaves
            // a remainder of 512 and ends the search with false; sector 2048 gives 1048576 and
            // passes.
            if ((u64(p->entry().start) * disk->blockSize()) % 1024 != 0) return false;
        }
        return true;
    }

private:
    Ref<Medium> source;
};

}  // namespace

Ref<CopySourceDevice> CopySourceDevice::create(const Ref<Medium>& medium) {
    return Ref<CopySourceDevice>(new CopySourceDeviceImpl(medium));
}
