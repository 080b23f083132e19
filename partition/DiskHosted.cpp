// The hosted drive information, read when the application has installed its
// model host.
#include "DiskImpl.h"
#include "ModelEnv.h"
#include "platform/textio/StrConv.h"

namespace {
// Takes the pieces of a text off its front.
class Pieces {
public:
    explicit Pieces(const Ref<String>& text) : rest(text) {}
    // The text before the next separator, or all that is left when there is
    // none; null once nothing is left.
    Ref<String> take(char separator) {
        // From "a b", split at spaces, this gives "a", "b" and then null. Two separators in a row
        // give an empty piece between them, while one at the very end gives nothing more.
        if (!rest || rest->isEmpty()) return nullptr;
        Ref<String> text = rest;
        u32 at = text->indexOf(separator);
        if (at == ALL_ONES32) {
            rest = nullptr;
            return text;
        }
        rest = text->substring(at + 1);
        return text->substring(0, at);
    }

private:
    Ref<String> rest;
};

Ref<String> lineOrEmpty(const Ref<String>& line) { return line ? line : String::create(""); }

// Text that isn't a decimal number, or is one above 32 bits, gives the fallback, so callers choose
// a value they can tell from a real one.
u32 parseNumber(const Ref<String>& text, u32 fallback) {
    bool ok = false;
    u64 v = StrConv::num(text, 10, &ok);
    return ok && v <= ALL_ONES32 ? u32(v) : fallback;
}
}

// The device's firmware text is a list of lines in which the position alone tells the meaning, so
// the indexes below must match the order in which the host writes them.
void DiskImpl::readHostedInfo() {
    Pieces info(dev->firmware());
    Ref<String> lines[11];
    // Lines missing from a short text become empty strings, so the fields taken from them are
    // never null.
    for (Ref<String>& line : lines) line = lineOrEmpty(info.take('\n'));
    firmwareLine = lines[0];
    kindText = lines[1];
    mountPath = lines[4];
    fileSystemName = lines[6];
    volumeLabel = lines[7];
    sizeMB = parseNumber(lines[8], 0);
    freeMB = parseNumber(lines[9], 0);
    driveType = parseNumber(lines[10], 0);
    // 0 is a real drive number, so an unreadable one becomes all ones instead.
    driveNr = parseNumber(lines[3], ALL_ONES32);

    diskNrs.clear();
    Pieces nrs(lines[2]);
    // "0 1" gives the disks 0 and 1. A piece that isn't a number keeps its place as all ones, so
    // the count still matches the text.
    for (Ref<String> nr = nrs.take(' '); nr; nr = nrs.take(' ')) diskNrs.push_back(parseNumber(nr, ALL_ONES32));

    // The controller text starts with the kind, followed by the PCI parts, all divided by slashes.
    // Parts that are absent stay null.
    Pieces path(dev->controller());
    controllerKind = path.take('/');
    for (Ref<String>& part : pciParts) part = path.take('/');
    // Has to come last: w32IsLogical looks at kindText, and what the volume itself tells replaces
    // the file system name and label set above.
    if (w32IsLogical()) readVolumeFacts();
}

void DiskImpl::readVolumeFacts() {
    // The host names no label, and the file system it names is the one the
    // volume held when it was opened: what the volume holds now tells both,
    // so that a volume read anew after a format shows its new file system.
    Ref<ModelHost> host = diskmodel::host();
    if (!host || !dev || dev->blockSize() == 0 || dev->blockCount() == 0) return;
    if (fileSystemName && fileSystemName->equals("DIR")) return;  // a folder, not a device
    VolumeFacts facts;
    if (!host->volumeFacts(dev, facts)) return;
    // Only facts that aren't empty replace the host's values, so an unnamed volume keeps the label
    // line it had.
    if (facts.fsName && !facts.fsName->isEmpty()) fileSystemName = facts.fsName;
    if (facts.label && !facts.label->isEmpty()) volumeLabel = facts.label;
}

u32 DiskImpl::pciPart(u32 i) {
    bool ok = false;
    // PCI parts are hexadecimal, unlike the decimal lines above: "1F" gives 31. An unreadable part
    // gives 0.
    u64 v = StrConv::num(pciParts[i], 16, &ok);
    return ok && v <= ALL_ONES32 ? u32(v) : 0;
}

bool DiskImpl::w32IsLogical() { return kindText && kindText->equals("logical"); }

Ref<Disk> DiskImpl::w32GetPhysicalDisk() {
    Ref<ModelHost> host = diskmodel::host();
    // For a volume that spans several disks, the first one listed stands for all. All ones marks a
    // number that couldn't be read.
    if (!host || diskNrs.empty() || diskNrs[0] == ALL_ONES32) return nullptr;
    return host->physicalDrive(diskNrs[0]);
}

bool DiskImpl::w32IsSameDrive(const Ref<Disk>& other) {
    if (!other) return false;
    bool mine = w32IsLogical(), theirs = other->w32IsLogical();
    // Two volumes or two physical drives are the same when their numbers agree. In a mixed pair
    // the numbers mean different things, so the physical drive is looked up among the volume's
    // disks: a volume on disks 0 and 1 matches physical drive 1.
    if (mine == theirs) return driveNr == other->w32GetWindowsDriveNr();
    Ref<Disk> volume = mine ? self() : other;
    u32 physNr = mine ? other->w32GetWindowsDriveNr() : driveNr;
    u32 n = volume->w32GetVolumeDiskCount();
    for (u32 i = 0; i < n; ++i)
        if (volume->w32GetVolumeDiskNr(i) == physNr) return true;
    return false;
}

bool DiskImpl::w32HasDriveLetter() {
    if (!diskmodel::hosted() || !w32IsLogical() || !mountPath) return false;
    // The mount path must begin with the letter that belongs to the drive number, in either case:
    // "C" and "c" both give 2.
    char c = mountPath->charAt(0);
    if (c >= 'A' && c <= 'Z') return u32(c - 'A') == driveNr;
    if (c >= 'a' && c <= 'z') return u32(c - 'a') == driveNr;
    return false;
}

bool DiskImpl::w32HasLetterVolume() {
    Ref<ModelHost> host = diskmodel::host();
    // Asks this of physical drives only. It goes through the host's volumes and looks for one that
    // has a letter and lies at least partly on this drive.
    if (!diskmodel::hosted() || !host || w32IsLogical()) return false;
    u32 n = host->volumeCount();
    for (u32 i = 0; i < n; ++i) {
        Ref<Disk> v = host->volumeAt(i);
        if (!v || !v->w32HasDriveLetter()) continue;
        u32 count = v->w32GetVolumeDiskCount();
        for (u32 k = 0; k < count; ++k)
            if (v->w32GetVolumeDiskNr(k) == driveNr) return true;
    }
    return false;
}

bool DiskImpl::w32IsLocked() { return dev && (dev->getFlags() & BlockDev::FLAG_LOCK) != 0; }

bool DiskImpl::w32Lock() {
    if (!dev) return false;
    // A lock that is already held counts as success without another request. The state is read
    // from the device's flags each time, so no copy of it can become outdated.
    if (w32IsLocked()) return true;
    return dev->setFlags(dev->getFlags() | BlockDev::FLAG_LOCK) != 0;
}

bool DiskImpl::w32Unlock() {
    if (!dev) return false;
    if (!w32IsLocked()) return true;
    // Clears just the lock bit and passes the device's other flags back as they were.
    return dev->setFlags(dev->getFlags() & ~BlockDev::FLAG_LOCK) != 0;
}

bool DiskImpl::w32RequestUpdate() { return dev && dev->setFlags(BlockDev::FLAG_REREAD) != 0; }

bool DiskImpl::w32RequestDismount() { return dev && dev->setFlags(BlockDev::FLAG_DISMOUNT) != 0; }

Ref<String> w32DriveTypeText(u32 driveType, bool variant) {
    // The second set of names lies five above the first throughout: 386 and 391 for removable, 385
    // and 390 for unknown types.
    u32 id;
    switch (driveType) {
    case 2: id = variant ? 391 : 386; break;
    case 3: id = variant ? 394 : 389; break;
    case 4: id = variant ? 392 : 387; break;
    case 5: id = variant ? 393 : 388; break;
    default: id = variant ? 390 : 385; break;
    }
    return diskmodel::text(id);
}
