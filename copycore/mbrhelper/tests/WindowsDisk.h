#pragma once
// A small Windows-like MBR disk made by the real tools: an NTFS partition
// holding /Boot/BCD and /Windows/System32/config/SYSTEM, and a FAT16
// partition. The hives start as minimal empty hives written here and are
// filled with hivexsh and hivexregedit; ntfs-3g puts them on the volume.
#include <cstdio>
#include <string>
#include <vector>
#include "platform/ondisk/PartitionEntry.h"
#include "platform/system/Mem.h"
#include "tests/support/TestSupport.h"

namespace windowsdisk {

using testsupport::runTool;
using testsupport::ToolResult;

constexpr u32 OLD_SIGNATURE = 0x11223344;
constexpr u32 FOREIGN_SIGNATURE = 0xDEADBEEF;
constexpr u64 DISK_SECTORS = 40960;
constexpr u64 NTFS_SECTORS = 16321, FAT_SECTORS = 16384;
// The source's NTFS partition starts at sector 63, so its offsets differ on a
// target aligned to 1 MiB.
constexpr u64 SRC_NTFS = 63, SRC_FAT = 16384;
constexpr u64 TGT_NTFS = 2048, TGT_FAT = 20480;
constexpr const char* BOOT_MGR = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr const char* LOADER = "{11111111-2222-3333-4444-555555555555}";

inline void put32(std::string& b, size_t at, u32 v) { putLE32(reinterpret_cast<u8*>(&b[at]), v); }

// A 4 KiB base block and one 4 KiB bin: the root nk, an sk with a NULL DACL
// and a free cell for the rest.
inline std::string emptyHive(const std::string& rootName) {
    std::string h(8192, '\0');
    Mem::copy("regf", &h[0], 4);
    put32(h, 0x04, 1);
    put32(h, 0x08, 1);
    put32(h, 0x14, 1);
    put32(h, 0x18, 3);
    put32(h, 0x20, 1);
    put32(h, 0x24, 0x20);
    put32(h, 0x28, 4096);
    put32(h, 0x2C, 1);
    u32 sum = 0;
    for (u32 i = 0; i < 508; i += 4) sum ^= getLE32(reinterpret_cast<const u8*>(&h[i]));
    if (sum == 0) sum = 1;
    if (sum == 0xFFFFFFFFu) sum = 0xFFFFFFFEu;
    put32(h, 0x1FC, sum);
    std::string bin(4096, '\0');
    Mem::copy("hbin", &bin[0], 4);
    put32(bin, 0x08, 4096);
    u32 nkAt = 0x20, nkLen = u32((4 + 0x4C + rootName.size() + 7) & ~size_t(7));
    u32 skAt = nkAt + nkLen, skLen = 4 + 0x14 + 20 + 4;
    std::string nk(nkLen, '\0');
    put32(nk, 0, u32(-s32(nkLen)));
    nk[4] = 'n';
    nk[5] = 'k';
    nk[6] = 0x2C;
    for (u32 at : {0x1Cu, 0x20u, 0x28u, 0x30u}) put32(nk, 4 + at, 0xFFFFFFFFu);
    put32(nk, 4 + 0x2C, skAt);
    nk[4 + 0x48] = char(rootName.size());
    Mem::copy(rootName.data(), &nk[4 + 0x4C], u32(rootName.size()));
    std::string sk(skLen, '\0');
    put32(sk, 0, u32(-s32(skLen)));
    sk[4] = 's';
    sk[5] = 'k';
    put32(sk, 4 + 0x04, skAt);
    put32(sk, 4 + 0x08, skAt);
    put32(sk, 4 + 0x0C, 1);
    put32(sk, 4 + 0x10, 20);
    sk[4 + 0x14] = 1;           // revision
    sk[4 + 0x16] = 0x04;        // DACL present, and none given: everyone may
    sk[4 + 0x17] = char(0x80);  // self-relative
    bin.replace(nkAt, nkLen, nk);
    bin.replace(skAt, skLen, sk);
    u32 freeAt = skAt + skLen;
    put32(bin, freeAt, 4096 - freeAt);
    h.replace(4096, 4096, bin);
    return h;
}

inline std::string hexBytes(const std::string& b) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", u8(b[i]));
        out += (i ? "," : "") + std::string(buf);
    }
    return out;
}

inline std::string le(u64 v, u32 n) {
    std::string s(n, '\0');
    for (u32 i = 0; i < n; ++i) s[i] = char(u8(v >> (8 * i)));
    return s;
}

// MountedDevices data of an MBR volume: disk signature and byte offset.
inline std::string mountedDevice(u32 signature, u64 offset) { return le(signature, 4) + le(offset, 8); }

// A partition device element of the boot configuration: kind 6, 0x48 bytes
// of partition data, the byte offset, MBR style 1 and the disk signature.
inline std::string deviceElement(u32 signature, u64 offset) {
    std::string e(88, '\0');
    e.replace(0x10, 4, le(6, 4));
    e.replace(0x18, 4, le(0x48, 4));
    e.replace(0x20, 8, le(offset, 8));
    e.replace(0x34, 4, le(1, 4));
    e.replace(0x38, 4, le(signature, 4));
    return e;
}

inline bool makeSystemHive(const std::string& path) {
    if (!testsupport::writeFile(path, emptyHive("SYSTEM"))) return false;
    std::string script =
        "add MountedDevices\ncd MountedDevices\nsetval 3\n"
        "\\DosDevices\\C:\nhex:3:" +
        hexBytes(mountedDevice(OLD_SIGNATURE, SRC_NTFS * 512)) +
        "\n\\DosDevices\\D:\nhex:3:" + hexBytes(mountedDevice(OLD_SIGNATURE, SRC_FAT * 512)) +
        "\n\\DosDevices\\E:\nhex:3:" + hexBytes(mountedDevice(FOREIGN_SIGNATURE, SRC_NTFS * 512)) +
        "\ncd ..\nadd Select\ncd Select\nsetval 1\nCurrent\ndword:1\ncommit\n";
    return runTool({"hivexsh", "-w", path}, script).status == 0;
}

// Three device elements: the loader's device and OS device on the source's two
// partitions, and one on another disk that must stay as it is.
inline bool makeBcdHive(const std::string& path, const std::string& reg) {
    if (!testsupport::writeFile(path, emptyHive("NewStoreRoot"))) return false;
    std::string o = std::string("[\\Objects\\") + LOADER;
    std::string text =
        "[\\Description]\n\"KeyName\"=\"BCD00000000\"\n\n[\\Objects]\n\n[\\Objects\\" + std::string(BOOT_MGR) +
        "]\n\n[\\Objects\\" + BOOT_MGR + "\\Description]\n\"Type\"=dword:10100002\n\n" + o + "]\n\n" + o +
        "\\Description]\n\"Type\"=dword:10200003\n\n" + o + "\\Elements]\n\n" + o +
        "\\Elements\\11000001]\n\"Element\"=hex:" + hexBytes(deviceElement(OLD_SIGNATURE, SRC_NTFS * 512)) + "\n\n" +
        o + "\\Elements\\21000001]\n\"Element\"=hex:" + hexBytes(deviceElement(OLD_SIGNATURE, SRC_FAT * 512)) + "\n\n" +
        o + "\\Elements\\12000004]\n\"Element\"=\"Test OS\"\n\n" + o +
        "\\Elements\\31000003]\n\"Element\"=hex:" + hexBytes(deviceElement(FOREIGN_SIGNATURE, SRC_NTFS * 512)) + "\n";
    if (!testsupport::writeFile(reg, text)) return false;
    return runTool({"hivexregedit", "--merge", path, reg}).status == 0;
}

inline ToolResult sh(const std::string& script) { return runTool({"sh", "-c", script}); }

inline std::string elementPath(const char* id) { return std::string("\\Objects\\") + LOADER + "\\Elements\\" + id; }

// The raw value, as hivexget prints binary data.
inline std::string hiveValue(const std::string& hive, const std::string& key, const std::string& name) {
    return sh("hivexget '" + hive + "' '" + key + "' '" + name + "' 2>/dev/null").output;
}

// dir/src.img: the source disk; dir/ntfs.part and dir/fat.part its two volumes.
// Returns the tools' complaints, empty on success.
inline std::string makeSourceDisk(const std::string& dir) {
    if (!makeSystemHive(dir + "/SYSTEM")) return "SYSTEM hive not made";
    if (!makeBcdHive(dir + "/BCD", dir + "/bcd.reg")) return "BCD hive not made";
    std::string d = "'" + dir + "'";
    ToolResult r =
        sh("set -e; cd " + d + "; truncate -s " + std::to_string(DISK_SECTORS * 512) +
           " src.img; printf 'label: dos\\nlabel-id: 0x11223344\\nstart=63, size=" + std::to_string(NTFS_SECTORS) +
           ", type=7\\nstart=" + std::to_string(SRC_FAT) + ", size=" + std::to_string(FAT_SECTORS) +
           ", type=6\\n' | sfdisk -q src.img; truncate -s " + std::to_string(NTFS_SECTORS * 512) +
           " ntfs.part; mkntfs -q -f -F -p 63 -H 255 -S 63 -L WIN ntfs.part >/dev/null 2>&1; mkdir m;"
           " ntfs-3g ntfs.part m; mkdir -p m/Boot m/Windows/System32/config; cp BCD m/Boot/BCD;"
           " cp SYSTEM m/Windows/System32/config/SYSTEM; echo hello > m/hello.txt; fusermount -u m;"
           " rmdir m; truncate -s " +
           std::to_string(FAT_SECTORS * 512) +
           " fat.part; mkfs.fat -F 16 -s 1 -h 16384 -n DATA fat.part >/dev/null;"
           " dd if=ntfs.part of=src.img bs=512 seek=63 conv=notrunc status=none;"
           " dd if=fat.part of=src.img bs=512 seek=16384 conv=notrunc status=none 2>&1");
    return r.status == 0 ? "" : r.output;
}

// A target holding the source's volumes at 2048 and 20480, and optionally a
// third, empty partition.
inline std::string makeTargetDisk(const std::string& dir, const std::string& name, bool thirdPartition) {
    std::string d = "'" + dir + "'";
    std::string table = "label: dos\\nlabel-id: 0x55667788\\nstart=2048, size=" + std::to_string(NTFS_SECTORS) +
                        ", type=7\\nstart=" + std::to_string(TGT_FAT) + ", size=" + std::to_string(FAT_SECTORS) +
                        ", type=6\\n" + (thirdPartition ? "start=36864, size=2048, type=83\\n" : "");
    ToolResult r = sh("set -e; cd " + d + "; rm -f " + name + "; truncate -s " + std::to_string(DISK_SECTORS * 512) +
                      " " + name + "; printf '" + table + "' | sfdisk -q " + name + "; dd if=ntfs.part of=" + name +
                      " bs=512 seek=2048 conv=notrunc status=none;"
                      " dd if=fat.part of=" +
                      name + " bs=512 seek=20480 conv=notrunc status=none 2>&1");
    return r.status == 0 ? "" : r.output;
}

// One file of an NTFS volume inside a disk image, through ntfscat.
inline std::string ntfsFile(const std::string& img, u64 start, u64 sectors, const std::string& path,
                            const std::string& scratch) {
    std::vector<u8> buf(sectors * 512);
    if (!testsupport::readAt(img, start * 512, buf.data(), buf.size())) return "";
    testsupport::writeFile(scratch, std::string(buf.begin(), buf.end()));
    ToolResult r = sh("ntfscat '" + scratch + "' '" + path + "' > '" + scratch + ".out'");
    return r.status == 0 ? testsupport::readFile(scratch + ".out") : "";
}

inline u32 diskSignature(const std::string& img) {
    u8 b[4] = {0, 0, 0, 0};
    testsupport::readAt(img, PartitionEntry::DISK_SIGNATURE_OFFSET, b, 4);
    return getLE32(b);
}

}  // namespace windowsdisk
