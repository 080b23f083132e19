// The log export's pieces: the pass-through wrapper, the names it tries, its
// command line, menu keys, log file names and sections, and the partition dump.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include "logexport/DeviceNames.h"
#include "logexport/LogExport.h"
#include "logexport/PartitionDump.h"
#include "logexport/PassThroughBlockDev.h"
#include "platform/blockdevsvc/MemBlockDev.h"
#include "platform/inputcodes/KeyCodes.h"

namespace {

// A file that says it is bigger than what it reads.
class ShortFile : public File {
public:
    // The claimed size and the text are independent: size() answers the first and read() hands out
    // the second, so a claim larger than the text makes a short read and an equal one a whole
    // read.
    [[gnu::noinline]] ShortFile(u64 claimed, const char* text) : claimed(claimed), bytes(text) {}
    Ref<String> name() override { return String::create("short"); }
    Ref<String> path() override { return String::create("/logs/short"); }
    Ref<String> parentPath() override { return String::create("/logs/"); }
    u64 size() override { return claimed; }
    u32 kind() override { return 2; }
    Ref<File> asFile() override { return Ref<File>(this); }
    Ref<Object> asDirectory() override { return nullptr; }
    Ref<Object> asLink() override { return nullptr; }
    // No position is kept, so each call starts again at the first byte. A reader that loops until
    // it has size() bytes would collect the same text repeatedly instead of reaching an end.
    u32 read(void* data, u32 n) override {
        u32 k = std::min<u32>(n, u32(bytes.size()));
        std::memcpy(data, bytes.data(), k);
        return k;
    }
    u32 write(const void*, u32) override { return 0; }
    u32 seek(u32 o) override { return o; }
    u32 position() override { return 0; }
    u32 setSize(u32 s) override { return s; }

private:
    u64 claimed;
    std::string bytes;
};

// The list includes the program name, as in C, so argument counts in the tests are one higher than
// the words typed after it.
std::vector<Ref<String>> argv(std::initializer_list<const char*> args) {
    std::vector<Ref<String>> v;
    for (const char* a : args) v.push_back(String::create(a));
    return v;
}

bool has(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

TEST(PassThrough, ReadOnlyWrapperPassesReadsAndRefusesWrites) {
    Ref<MemBlockDev> floppy = MemBlockDev::create(2880);
    // 512 * 7 is a multiple of 256, so i * 7 alone would fill every block alike. Adding the block
    // number makes neighbours differ: block 10 starts with 10, block 2872 with 56, and a read from
    // the wrong block shows.
    for (u32 i = 0; i < 2880 * 512; ++i) floppy->data()[i] = u8(i * 7 + i / 512);
    std::vector<u8> before(floppy->data(), floppy->data() + 2880 * 512);
    Ref<BlockDev> ro = PassThroughBlockDev::create(floppy, false);
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->blockCount(), 2880u);
    EXPECT_EQ(ro->blockSize(), 512u);
    std::vector<u8> buf(8 * 512);
    // 2872 + 8 is 2880, so this read ends exactly at the last block.
    EXPECT_EQ(ro->read(2872, 8, buf.data()), 8u);
    EXPECT_EQ(std::memcmp(buf.data(), floppy->data() + 2872 * 512, buf.size()), 0);
    EXPECT_EQ(ro->write(0, 4, buf.data()), 0u);
    Ref<PMem> shared = PMem::create(0x10000);
    EXPECT_TRUE(ro->attachSharedBuffer(shared));
    EXPECT_EQ(ro->readShared(10, 2, 0), 2u) << "the inner device's shared buffer";
    EXPECT_EQ(std::memcmp(shared->data(), floppy->data() + 10 * 512, 1024), 0);
    EXPECT_EQ(ro->writeShared(0, 2, 0), 0u);
    // Returning 0 is not enough: this catches a refused write that still reached the device. It
    // has to come before the writable wrapper below changes the data.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), floppy->data())) << "the medium is unchanged";
    EXPECT_EQ(ro->setFlags(0x8), 1u);
    EXPECT_EQ(floppy->getFlags(), 0x8u) << "flags are the inner device's";

    Ref<BlockDev> rw = PassThroughBlockDev::create(floppy, true);
    std::fill(buf.begin(), buf.end(), 0xA5);
    EXPECT_EQ(rw->write(100, 4, buf.data()), 4u);
    EXPECT_EQ(floppy->data()[100 * 512], 0xA5);
    // Blocks 2878 to 2881 run two past the end. The count itself is left to the device; the
    // wrapper only has to return the same one.
    EXPECT_EQ(rw->write(2878, 4, buf.data()), floppy->write(2878, 4, buf.data())) << "the inner answer";

    // Counted while both wrappers are alive, each holding one reference, hence the drop by exactly
    // 2. The test's own reference keeps the device usable for the read that follows.
    u32 refs = floppy->refCount();
    rw = nullptr;
    ro = nullptr;
    EXPECT_EQ(floppy->refCount(), refs - 2) << "releasing a wrapper releases its device";
    EXPECT_EQ(floppy->read(0, 1, buf.data()), 1u);
    EXPECT_FALSE(PassThroughBlockDev::create(nullptr, true));
}

TEST(DeviceNamesTried, MenuAndDumpPatterns) {
    std::vector<std::string> floppies = DeviceNames::usbFloppies(), disks = DeviceNames::usbDisks();
    EXPECT_EQ(floppies.size(), 16u * 3 * 254);
    // Disk numbers start at 0 and floppy numbers at 1, which accounts for 255 against 254 for each
    // of 16 controllers of three types.
    EXPECT_EQ(disks.size(), 16u * 3 * 255);
    EXPECT_EQ(floppies.front(), "USBUHCI0FLOPPY1");
    EXPECT_EQ(disks.front(), "USBUHCI0BD0");
    EXPECT_TRUE(has(disks, "USBEHCI0BD30")) << "device 3, unit 0";
    EXPECT_TRUE(has(disks, "USBEHCI10BDFE")) << "controllers in decimal, numbers in hexadecimal";
    EXPECT_FALSE(has(disks, "USBEHCIABD10"));

    std::vector<std::string> booted = DeviceNames::bootedDisks();
    // The USB part is 3 controller types * 16 controllers * 15 devices * 16 units = 11520 names,
    // and the other terms add 448.
    EXPECT_EQ(booted.size(), 64u + 256 + 64 + 64 + 3 * 16 * 15 * 16);
    EXPECT_EQ(booted.front(), "IDE000");
    EXPECT_TRUE(has(booted, "SCSI120"));
    EXPECT_TRUE(has(booted, "FW3BDF"));
    EXPECT_TRUE(has(booted, "AHCI770"));
    EXPECT_TRUE(has(booted, "USBEHCI0BD10"));
    // Here the controller is a hexadecimal digit, F for 15, unlike in usbDisks(), where controller
    // 10 is written in decimal.
    EXPECT_TRUE(has(booted, "USBUHCIFBDFF"));
    EXPECT_FALSE(has(booted, "USBEHCI0BD100")) << "device numbers up to 15 only";
    // The device digit starts at 1 in this list, so the BD0 that usbDisks() offers is absent.
    EXPECT_FALSE(has(booted, "USBEHCI0BD0"));
    // EHCI first, then OHCI and UHCI.
    auto at = [&](const char* n) { return std::find(booted.begin(), booted.end(), n) - booted.begin(); };
    // A name that is not in the list gets the list's size as its position, so a missing left-hand
    // name fails these checks too.
    EXPECT_LT(at("AHCI000"), at("USBEHCI0BD10"));
    EXPECT_LT(at("USBEHCIFBDFF"), at("USBOHCI0BD10"));
    EXPECT_LT(at("USBOHCIFBDFF"), at("USBUHCI0BD10"));
    EXPECT_EQ(DeviceNames::hostedDisks().back(), "W32_PHYS_BDFF");
}

TEST(LogExportArgs, ModeComesFromTheFirstArgument) {
    LogExportArgs a = LogExportArgs::parse(argv({"logexport", "log", "parttable"}));
    EXPECT_TRUE(a.logMode);
    EXPECT_TRUE(a.partTable);
    EXPECT_FALSE(a.noUsb);
    a = LogExportArgs::parse(argv({"logexport", "log", "parttable", "--nousb"}));
    EXPECT_TRUE(a.noUsb);
    EXPECT_FALSE(a.partTable) << "four arguments: no dump";
    // The first argument alone picks the mode, so --nousb counts here both as the switch and as
    // the file name, and the later "log" has no effect on the mode.
    a = LogExportArgs::parse(argv({"logexport", "--nousb", "log"}));
    EXPECT_TRUE(a.noUsb);
    EXPECT_FALSE(a.logMode);
    ASSERT_TRUE(a.fileName);
    EXPECT_EQ(a.fileName->str(), "--nousb") << "copy mode of a file named --nousb";
    EXPECT_TRUE(LogExportArgs::parse(argv({"logexport"})).missing);
    EXPECT_FALSE(LogExportArgs::parse(argv({"logexport", "LOG"})).logMode) << "the mode's name is exact";
}

TEST(LogExportMenu, ArrowsWrapAndEnterOrEscEnd) {
    EXPECT_EQ(menuKey(0, Key::UP, 3), 2);
    EXPECT_EQ(menuKey(2, Key::DOWN, 3), 0);
    EXPECT_EQ(menuKey(1, Key::DOWN, 3), 2);
    EXPECT_EQ(menuKey(0, Key::UP, 1), 0) << "a single entry stays selected";
    EXPECT_EQ(menuKey(0, Key::DOWN, 1), 0);
    // The result replaces the index, so the caller must remember which entry was selected, here 1,
    // before passing the key.
    EXPECT_EQ(menuKey(1, Key::ENTER, 3), MENU_DONE);
    EXPECT_EQ(menuKey(1, Key::KP_ENTER, 3), MENU_DONE);
    EXPECT_EQ(menuKey(1, Key::ESC, 3), MENU_ABORT);
    // A key without a meaning in the menu returns the selection unchanged.
    EXPECT_EQ(menuKey(1, Key::A, 3), 1);
}

TEST(LogExportEntries, MadeAndSplitAtTheirSeparators) {
    Ref<String> e = DeviceEntry::make("d", "USB Mass Storage Device A::B", "USBEHCI0BD10");
    EXPECT_EQ(e->str(), "d::USB Mass Storage Device A::B::USBEHCI0BD10");
    // The kind ends at the first separator and the name begins after the last one. Cutting at each
    // :: would give four pieces and break the description in two.
    DeviceEntry d = DeviceEntry::split(e);
    EXPECT_EQ(d.kind, "d");
    EXPECT_EQ(d.description, "USB Mass Storage Device A::B");
    EXPECT_EQ(d.name, "USBEHCI0BD10") << "a device text holding :: still finds its device";
    // ESC, 0x9B and DEL each become a question mark, while the printable [2J and the byte 0xBD
    // stay.
    EXPECT_EQ(consoleText(String::create("V\x1b[2J\x9b\xBD\x7f")), "V?[2J?\xBD?") << "no terminal commands";
}

TEST(LogFiles, NamesStopAt999AndSectionsHaveTheirHeader) {
    EXPECT_EQ(logFileName(1)->str(), "DUPLO001.LOG");
    EXPECT_EQ(logFileName(10)->str(), "DUPLO010.LOG");
    EXPECT_EQ(logFileName(100)->str(), "DUPLO100.LOG");
    EXPECT_EQ(logFileName(999)->str(), "DUPLO999.LOG");
    // 1000 would need DUPLO1000, nine characters before the dot where 8.3 allows eight, so the
    // result is null, as it is for 0.
    EXPECT_FALSE(logFileName(1000)) << "no name that is not 8.3";
    EXPECT_FALSE(logFileName(0));
    EXPECT_EQ(logSection("a.txt", "hi"), "\r\n\r\n**********\r\na.txt\r\n**********\r\n\r\nhi");
    // The header takes 33 bytes with a one-letter name. The content starts with a NUL that must
    // count, so its length cannot come from a search for the terminator.
    EXPECT_EQ(logSection("e", std::string("\0x", 2)).size(), 33u + 2);
}

TEST(LogFiles, AShortReadIsAFailedOneWithTheBytesRead) {
    // Starts non-empty to show that reading replaces the old content instead of appending to it.
    std::string content = "old";
    FileRead read = readLogFile(Ref<File>(new ShortFile(4096, "7704\n")), &content);
    EXPECT_EQ(content, "7704\n") << "no bytes the read did not give";
    EXPECT_FALSE(read.whole()) << "the read ended before the file's size";
    EXPECT_EQ(shortReadReason("/logs/short", read), "reading /logs/short failed after 5 of 4096 bytes");
    EXPECT_TRUE(readLogFile(Ref<File>(new ShortFile(2, "hi")), &content).whole());
    // The refusal goes by the claimed size, since the text behind it is a single byte.
    EXPECT_TRUE(readLogFile(Ref<File>(new ShortFile(MAX_LOG_FILE + 1, "x")), &content).tooBig)
        << "too big for one piece";
}

TEST(PartitionDump, HeaderSizeAndWholeLinesOfBlockZero) {
    Ref<MemBlockDev> disk = MemBlockDev::create(100);
    for (u32 i = 0; i < 512; ++i) disk->data()[i] = u8(i);
    disk->setName(String::create("Disk \xE9one"));
    Ref<MemBlockDev> odd = MemBlockDev::create(4, 40);
    std::memset(odd->data(), 0xAB, 160);
    Ref<MemBlockDev> empty = MemBlockDev::create(0);
    Ref<MemBlockDev> zeroSized = MemBlockDev::create(10, 0);
    Ref<MemBlockDev> huge = MemBlockDev::create(1, 1u << 20);
    BlockDevRegistry::publish("TDISK", disk);
    BlockDevRegistry::publish("TODD", odd);
    BlockDevRegistry::publish("TEMPTY", empty);
    BlockDevRegistry::publish("TZERO", zeroSized);
    BlockDevRegistry::publish("THUGE", huge);
    Ref<TList<Ref<String>>> names = TList<Ref<String>>::create();
    for (const char* n : {"TDISK", "TGONE", "TODD", "TEMPTY", "TZERO", "THUGE"}) names->add(String::create(n));
    Ref<StringPrinter> out = StringPrinter::create();
    dumpDisks(names, *out);
    // The registry is shared by the whole program, so the names are withdrawn before the result is
    // compared and do not linger for other tests.
    BlockDevRegistry::withdrawAll();

    std::string want = "Device TDISK: Disk ?one  \r\nSize: 100 Blocks at 512 Bytes\r\n";
    static const char hexd[] = "0123456789ABCDEF";
    // 512 bytes make 32 lines of 16, each byte as two digits with the high one first and a space
    // after it, also at the line's end.
    for (u32 line = 0; line < 32; ++line) {
        for (u32 i = 0; i < 16; ++i) {
            u8 b = u8(line * 16 + i);
            want += hexd[b >> 4];
            want += hexd[b & 15];
            want += ' ';
        }
        want += "\r\n";
    }
    want += "\r\n\r\n\r\n";
    want += "Device TODD: MEM  \r\nSize: 4 Blocks at 40 Bytes\r\n";
    // A block of 40 bytes fills two lines of 16; the remaining 8 bytes are not printed.
    for (int l = 0; l < 2; ++l) want += "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB \r\n";
    want += "\r\n\r\n\r\n";
    // With no block to read, the error stands where the size line would be, and it ends in a bare
    // newline before the usual three line ends.
    want += "Device TEMPTY: MEM  \r\nRead Error at Sector 0\n\r\n\r\n\r\n";
    EXPECT_EQ(out->text(), want) << "unknown names, block sizes of 0 and above 64 KiB are skipped";
}
