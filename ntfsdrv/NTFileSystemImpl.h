#pragma once
#include "HandleTable.h"
#include "NTFileSystem.h"
#include "NTVolume.h"

// The mounted volume behind a FileSys reference.
class NTFileSystemImpl : public NTFileSystem {
public:
    explicit NTFileSystemImpl(const Ref<DevAdapter>& device);
    bool mount();

    bool reserved0() override { return false; }
    u32 openPath(const Ref<String>& path, u32 kind, bool forWrite) override;
    u32 kind(u32 handle) override;
    bool flush(u32 handle) override;
    bool reserved4(u32, u32, u32) override { return false; }
    void close(u32 handle) override;
    u64 capacity(u32 handle) override;
    u32 reserved7(u32, u32, u32, u32) override { return NOT_OFFERED; }
    u32 reserved8(u32, u32, u32, u32) override { return NOT_OFFERED; }
    u32 setAttribute(u32 handle, const Ref<String>& name, const void* value, u32 size) override;
    u32 reserved10(u32, const Ref<String>&, u32, u32) override { return NOT_OFFERED; }
    u32 read(u32 handle, void* buffer, u64 position, u32 count) override;
    u32 write(u32 handle, const void* buffer, u64 position, u32 count) override;
    Velnar14::Words3 reserved13(u32, const Ref<Object>&) override { return Velnar14::Words3(); }
    void reserved14(u32, u32, u32, u32) override {}
    u64 size(u32 handle) override;
    // The size reached, 0 on failure. A request for 0 answers 0 either way:
    // after a failure FileSys::size still gives the old size, after success 0.
    u64 setSize(u32 handle, u64 size) override;
    u32 remove(u32 directory, const Ref<String>& name) override;
    u32 childHandle(u32 directory, const Ref<String>& name) override;
    u32 createPath(u32 directory, const Ref<String>& name, u32 kind) override;
    u32 reserved20(u32, const Ref<String>&, u32) override { return 0; }
    u32 move(u32 directory, const Ref<String>& name, u32 item) override;
    u32 entryCount(u32 directory) override;
    Ref<ItemInfo> itemInfo(u32 handle) override;
    Ref<ItemInfo> entry(u32 directory, u32 index) override;
    Ref<ExtentIter> extents(u32 handle) override;
    bool isDirty() override;
    Ref<String> volumeLabel() override;

private:
    void mountStep();
    bool hibernated();
    Ref<MFTLoader> loader() const { return volume ? volume->loader() : nullptr; }
    Ref<NTDirectory> openDirectory(u32 record);
    // The entry's cached file object, made on first use; null when the record cannot be read.
    Ref<NTFile> fileOf(HandleEntry& e);
    Ref<NTDirectory> directoryOf(HandleEntry& e);
    // Drops the cached directory objects of the record: they no longer hold its index.
    void forget(u32 record);

    Ref<DevAdapter> device;
    bool mounted = false;
    HandleTable handles;
    Ref<NTVolume> volume;
};
