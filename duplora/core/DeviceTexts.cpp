// The texts of drives, partitions and volumes as the lists and dialogs show them.
#include <string>
#include "DplHW.h"
#include "Formatters.h"
#include "Resources.h"
#include "duplora/i18n/TextIds.h"

namespace {
// The program's fonts: blank + 0xA0 is as wide as a digit, 0xA0 alone as a
// thousands separator, 0x80 one pixel.
const char DIGIT_PAD[] = " \xA0";
const char SEPARATOR_PAD[] = "\xA0";

// Gives an empty string for a null device or a missing name, so the captions can append it
// unchecked.
std::string nameOf(const Ref<BlockDev>& device) {
    Ref<String> n = device ? device->name() : nullptr;
    return n ? n->str() : std::string();
}

// The 2047 added blocks round up at 512 bytes per block: one block gives 2048 * 512 / 1048576 = 1
// MB, not 0.
u64 sizeMB(const Ref<BlockDev>& device) {
    return device ? mulDiv64(device->blockCount() + 2047, device->blockSize(), 1048576) : 0;
}

// List indexes count from 0, the shown numbers from 1; the sum is made in 64 bits so that the
// largest u32 does not wrap to 0.
std::string number(u32 index) { return "#" + std::to_string(u64(index) + 1); }

// The entry number padded to the width of the largest, as "#n:   ".
std::string paddedNumber(u32 index, u32 count) {
    // For index 4 of 120 entries, "5" is two digits shorter than "120" and gets two digit pads in
    // front.
    std::string n = std::to_string(u64(index) + 1), widest = std::to_string(count), pad;
    for (size_t i = n.size(); i < widest.size(); ++i) pad += DIGIT_PAD;
    return "#" + pad + n + ":   ";
}

// Three digits need no separator, four need one, seven need two.
u32 separators(size_t digits) { return digits ? u32((digits - 1) / 3) : 0; }

// The grouped size, padded in front to the width of the largest size.
std::string paddedSize(u64 mb, u64 largestMB) {
    std::string s = std::to_string(mb), widest = std::to_string(largestMB), pad;
    for (size_t i = s.size(); i < widest.size(); ++i) pad += DIGIT_PAD;
    // The separators the shorter number lacks take up room too. With 950 beside a largest size of
    // 1234567, four digit pads and two separator pads go in front.
    for (u32 i = separators(s.size()); i < separators(widest.size()); ++i) pad += SEPARATOR_PAD;
    return pad + formatGrouped(mb)->str();
}

// The trailing blanks and one-pixel characters are part of each column text, so a changed name
// needs its padding measured again. A bus not listed here gives an empty text without padding.
std::string busKind(u32 bus) {
    switch (bus) {
    case Disk::BUS_IDE: return "IDE     ";
    case Disk::BUS_SCSI: return "SCSI  \x80";
    case Disk::BUS_USB: return "USB    ";
    case Disk::BUS_FIREWIRE: return "FW      \x80";
    case Disk::BUS_AHCI: return "AHCI  ";
    case Disk::BUS_DYNAMIC:
    case Disk::BUS_DYNAMIC_VOLUME: return "DYN    ";
    default: return "";
    }
}

std::string withSize(const Ref<BlockDev>& device) { return " (" + formatGrouped(sizeMB(device))->str() + " MB)"; }

// "N/A" counts as absent, just like a null or empty text.
bool present(const Ref<String>& text) { return text && !text->isEmpty() && !text->equals("N/A"); }
}

Ref<String> describeDriveCaption(const Ref<Disk>& drive, u32 index) {
    return String::create(number(index) + " " + nameOf(drive) + withSize(drive));
}

Ref<String> describeDriveShort(const Ref<Disk>& drive, u32 index) {
    return String::create(number(index) + " " + nameOf(drive) + " ");
}

Ref<String> describeNameSize(const Ref<BlockDev>& device) { return String::create(nameOf(device) + withSize(device)); }

Ref<String> describeName(const Ref<BlockDev>& device) { return String::create(nameOf(device) + " "); }

Ref<String> describePartitionCaption(const Ref<Partition>& partition, u32 index) {
    return String::create(number(index) + " " + nameOf(partition) + withSize(partition));
}

Ref<String> describePartitionShort(const Ref<Partition>& partition, u32 index) {
    return String::create(number(index) + " " + nameOf(partition));
}

Ref<String> describeDrive(const Ref<Disk>& drive, u32 index, u32 count, u64, u64 largestMB) {
    // A missing drive still yields its numbered row, so the rows keep matching the list indexes.
    if (!drive) return String::create(paddedNumber(index, count));
    return String::create(paddedNumber(index, count) + busKind(drive->busType()) +
                          paddedSize(sizeMB(drive), largestMB) + " MB  -  " + nameOf(drive));
}

Ref<String> describePartition(const Ref<Partition>& partition, u32 index, u32 count, u64, u64 largestMB,
                              const Ref<String>& column) {
    std::string row = paddedNumber(index, count) + "- " + (column ? column->str() : std::string()) + " - ";
    if (!partition) return String::create(row);
    Ref<String> label = partition->label();
    // A partition without a label is shown by its device name instead.
    return String::create(row + paddedSize(sizeMB(partition), largestMB) + " MB  -  " +
                          (label && !label->isEmpty() ? label->str() : nameOf(partition)));
}

Ref<String> describeVolume(const Ref<Disk>& volume) {
    if (!volume) return String::create("");
    // A volume whose device shows no blocks is sized by what the host reports.
    u64 mb = volume->blockCount() ? sizeMB(volume) : volume->w32GetFreeSpaceMB();
    std::string out = "Volume ";
    // Drive number 0 is A and 2 is C; the remainder keeps the result within A to Z.
    out += char('A' + volume->w32GetWindowsDriveNr() % 26);
    out += ": ";
    Ref<String> label = volume->w32GetVolumeLabel();
    out += present(label) ? "'" + label->str() + "' - " : "[" + uiText(Txt::NoLabel)->str() + "] - ";
    Ref<String> fs = volume->w32GetFileSystemName();
    if (present(fs)) out += fs->str() + " - ";
    return String::create(out + " (" + formatGrouped(mb)->str() + " MB)");
}

Ref<String> driveLetterList(const std::vector<u32>& indexes) {
    std::string out;
    for (u32 i : sortUnsigned(indexes)) {
        Ref<Disk> volume = DplHW::driveAt(i);
        // An index past the end of the list gives null and is left out. The comma depends on the
        // text built so far, not on the position, so a skipped entry leaves no stray separator.
        if (!volume) continue;
        if (!out.empty()) out += ", ";
        out += char('A' + volume->w32GetWindowsDriveNr() % 26);
        out += ":";
    }
    return String::create(out);
}
