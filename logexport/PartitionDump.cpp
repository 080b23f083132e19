/*
 * Writes the first block of the disks found by enumerateDisks as hexadecimal text to a file in the
 * logs folder. exportLogs calls it before the folder is listed, so the fresh dump travels in the
 * same log. dumpDisks needs just names and a printer and opens the devices itself; a device it
 * cannot use is passed over and the rest go on.
 */
#include "PartitionDump.h"
#include <vector>
#include "DeviceNames.h"
#include "platform/filesvc/Directory.h"
#include "platform/filesvc/File.h"

namespace {
// Larger blocks than any device has are taken for a bad answer.
constexpr u32 MAX_BLOCK_SIZE = 0x10000;
}  // namespace

std::string dumpText(const Ref<String>& text) {
    std::string s = text ? text->str() : std::string();
    for (char& c : s)
        if (u8(c) >= 0x80) c = '?';
    return s;
}

void dumpDisks(const Ref<TList<Ref<String>>>& names, CharPrinter& out) {
    static const char digits[] = "0123456789ABCDEF";
    for (u32 n = 0; n < names->size(); ++n) {
        const Ref<String>& name = names->get(n);
        Ref<BlockDev> dev = BlockDev::create(name);
        if (!dev) continue;
        u32 bsize = dev->blockSize();
        // The size is the device's own answer and sets the buffer below, so it is checked before
        // anything is allocated; a refused device gets no header either.
        if (bsize == 0 || bsize > MAX_BLOCK_SIZE) continue;
        std::vector<u8> block(bsize);
        u32 got = dev->read(0, 1, block.data());
        out.str("Device ").str(name).str(": ").str(dumpText(dev->name())).str(" ").str(dumpText(dev->vendor()));
        out.str(" ").str(dumpText(dev->firmware())).str("\r\n");
        // A count of 0 means the read failed; the header above is already out, so the dump still
        // names the disk.
        if (got == 0) {
            out.str("Read Error at Sector 0").endl();
        } else {
            out.dec().str("Size: ").num(dev->blockCount()).str(" Blocks at ").num(bsize).str(" Bytes\r\n");
            // Whole lines of 16 only: the bytes after the last one stay out.
            for (u32 line = 0; line + 16 <= bsize; line += 16) {
                // 16 bytes take three characters each, then CR and LF: 50 in all, with no
                // terminating zero, hence raw with the size. Byte 0x5A becomes "5A ", and a
                // 512-byte block gives 32 such lines.
                char text[16 * 3 + 2];
                for (u32 i = 0; i < 16; ++i) {
                    u8 b = block[line + i];
                    text[i * 3] = digits[b >> 4];
                    text[i * 3 + 1] = digits[b & 15];
                    text[i * 3 + 2] = ' ';
                }
                text[48] = '\r';
                text[49] = '\n';
                out.raw(text, sizeof text);
            }
        }
        out.str("\r\n\r\n\r\n");
    }
}

void writePartitionDump() {
    Ref<TList<Ref<String>>> names = enumerateDisks();
    Ref<Directory> logs = Directory::open("/logs", true);
    if (!logs) return;
    logs->addEntry(String::create("partdump.txt"));
    Ref<File> file = File::open("/logs/partdump.txt", true);
    if (!file) return;
    Ref<CharPrinter> out = CharPrinter::create(CharWriter::create(file));
    if (!out) return;
    dumpDisks(names, *out);
    // Pushes out what the printer still holds, so that the file is complete when exportLogs reads
    // it.
    out->flush();
}
