#pragma once
// Helpers for the disk-model tests: table sectors in memory, a sparse device
// for very large drives, and the hosted switch.
#include <map>
#include <memory>
#include <ostream>
#include <vector>
#include "partition/Disk.h"
#include "partition/ModelHost.h"
#include "partition/Partition.h"
#include "partition/PartitionLog.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/system/Stream.h"
#include "platform/system/Sys.h"

// Captures the debug channel, where the model's trace goes, for one scope
// and gives it back as text; the trace starts in decimal.
class DebugCapture {
public:
    DebugCapture() : mem(MemOutStrm::create()) {
        Debug::setOut(mem);
        partitionLog()->dec();
    }
    ~DebugCapture() { Debug::setOut(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::string text() const { return mem->text(); }
    void clear() { mem->clear(); }

private:
    Ref<MemOutStrm> mem;
};

namespace testdisks {

// Whether the tests see the model as the engine does: without the
// application's host (which app_host_env.cpp installs).
inline bool coreModel() { return !ModelHost::installed(); }

// Writes a table sector (signature and up to four entries) at lba of a device.
inline void writeTable(const Ref<BlockDev>& dev, u64 lba, const std::vector<PartitionEntry>& entries,
                       bool signature = true) {
    std::vector<u8> sec(512, 0);
    for (size_t i = 0; i < entries.size() && i < 4; ++i) entries[i].write(sec.data(), u32(i));
    if (signature) PartitionEntry::putSignature(sec.data());
    dev->write(lba, 1, sec.data());
}

inline PartitionEntry entry(u8 type, u32 start, u32 count, u8 boot = 0) {
    PartitionEntry e;
    e.type = type;
    e.start = start;
    e.count = count;
    e.bootFlag = boot;
    return e;
}

// Two primaries and an extended partition with three logical ones: the
// standard layout. Logical data at EBR + 63; links relative to the extended start.
inline Ref<MemBlockDev> standardLayout(u64 blocks = 20000) {
    Ref<MemBlockDev> d = MemBlockDev::create(blocks);
    writeTable(d, 0, {entry(0x07, 63, 937), entry(0x83, 1000, 1000), entry(0x05, 3000, 9000)});
    writeTable(d, 3000, {entry(0x0C, 63, 1937), entry(0x05, 3000, 3000)});
    writeTable(d, 6000, {entry(0x83, 63, 1937), entry(0x05, 6000, 3000)});
    writeTable(d, 9000, {entry(0x82, 63, 2937)});
    return d;
}

// A drive of any size that keeps only the blocks written to it.
class SparseBlockDev : public BlockDev {
public:
    static Ref<SparseBlockDev> create(u64 blocks) {
        Ref<SparseBlockDev> d(new SparseBlockDev());
        d->count = blocks;
        return d;
    }
    u32 blockSize() override { return 512; }
    u64 blockCount() override { return count; }
    u32 readShared(u64, u32, u32) override { return 0; }
    u32 read(u64 lba, u32 n, void* buffer) override {
        if (lba == IDENTIFY_LBA) {
            if (!identify) return 0;
            Mem::copy(identify->data(), buffer, 512);
            return 1;
        }
        if (n == 0 || lba >= count) return 0;
        if (u64(n) > count - lba) n = u32(count - lba);
        u8* p = static_cast<u8*>(buffer);
        for (u32 i = 0; i < n; ++i) {
            auto it = blocks.find(lba + i);
            if (it == blocks.end()) Mem::zero(p + i * 512, 512);
            else Mem::copy(it->second.data(), p + i * 512, 512);
        }
        return n;
    }
    u32 writeShared(u64, u32, u32) override { return 0; }
    u32 write(u64 lba, u32 n, const void* buffer) override {
        if (n == 0 || lba >= count) return 0;
        if (u64(n) > count - lba) n = u32(count - lba);
        const u8* p = static_cast<const u8*>(buffer);
        for (u32 i = 0; i < n; ++i) blocks[lba + i].assign(p + i * 512, p + (i + 1) * 512);
        return n;
    }
    bool attachSharedBuffer(const Ref<PMem>&) override { return true; }
    Ref<String> controller() override { return ctrl; }
    Ref<String> channel() override { return String::create("0"); }
    Ref<String> device() override { return String::create("0"); }
    Ref<String> lun() override { return String::create("0"); }
    Ref<String> name() override { return String::create("SPARSE"); }
    Ref<String> serial() override { return String::create(""); }
    Ref<String> vendor() override { return String::create(""); }
    Ref<String> firmware() override { return info; }
    u32 flagMask() override { return 0; }
    u32 getFlags() override { return flags; }
    u32 setFlags(u32 f) override {
        ++setFlagsCalls;
        flags = f;
        return 1;
    }
    u32 maxTransfer() override { return 0x10000; }
    u32 mediumPresent() override { return 1; }

    // An IDENTIFY block with these geometry words (words 1, 3 and 6).
    void setIdentify(u16 cylinders, u16 heads, u16 sectors) {
        identify = std::make_shared<std::vector<u8>>(512, 0);
        putLE16(identify->data() + 2, cylinders);
        putLE16(identify->data() + 6, heads);
        putLE16(identify->data() + 12, sectors);
    }
    void setTexts(const char* firmware, const char* controller) {
        info = String::create(firmware);
        ctrl = String::create(controller);
    }
    u32 flags = 0;
    u32 setFlagsCalls = 0;

private:
    SparseBlockDev() = default;
    u64 count = 0;
    std::map<u64, std::vector<u8>> blocks;
    std::shared_ptr<std::vector<u8>> identify;
    Ref<String> info = String::create("");
    Ref<String> ctrl = String::create("SPARSE");
};

// Switches the hosted answer for one scope.
class HostedScope {
public:
    explicit HostedScope(bool hosted) { Sys::setInfo(Sys::INFO_HOSTED, hosted ? 1 : 0); }
    ~HostedScope() { Sys::clearInfo(Sys::INFO_HOSTED); }
};

struct Listed {
    u32 number;
    u8 type;
    u32 start;
    u32 count;
    bool operator==(const Listed& o) const {
        return number == o.number && type == o.type && start == o.start && count == o.count;
    }
};

inline std::vector<Listed> listOf(const Ref<Disk>& d) {
    std::vector<Listed> out;
    for (u32 i = 0; i < d->partitionCount(); ++i) {
        Ref<Partition> p = d->getPartition(i);
        PartitionEntry e = p->entry();
        out.push_back({p->number(), e.type, e.start, e.count});
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const testdisks::Listed& l) {
    return os << "{#" << l.number << " type " << std::hex << int(l.type) << std::dec << " " << l.start << "+" << l.count
              << "}";
}

}  // namespace testdisks
