/*
 * Keeps the application's drive list and rebuilds it on a worker thread. requestRescan clears
 * scanDone, takes the idle semaphore and posts rescan; the thread then scans, marks dynamic
 * volumes, sets scanDone and gives idle back. Accessors that need a finished list go through
 * waitIfScanning before they fetch it, while the code that runs inside a scan uses drives(),
 * appendDrive and physDriveByWindowsNr, which do not wait. Physical drives come first in the list
 * and volumes after them, and the two counts mark where each group ends. startHwThread has to run
 * before a rescan can be requested.
 */
#include "DplHW.h"
#include <mutex>
#include "AppModelHost.h"
#include "Hosted.h"
#include "Shadow.h"
#include "partition/Partition.h"
#include "platform/devicesvc/DeviceService.h"
#include "platform/loader/Binary.h"
#include "platform/system/Sys.h"
#include "platform/system/Thd.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"
#include "platform/windiskadmin/HostDrives.h"
#include "platform/windiskadmin/W32BlockDevAdmin2.h"

namespace {
// lock guards the list, the counts and the snapshot set. The list is laid out by the counts:
// entries below physCount are drives, the next logCount entries are volumes, and whatever is
// appended later lies behind both. idle holds one post while no scan is under way, and rescan
// carries the request to the thread.
struct DriveState {
    std::mutex lock;
    Ref<TList<Ref<Disk>>> list = TList<Ref<Disk>>::create();
    u32 physCount = 0;
    u32 logCount = 0;
    Ref<VolumeSnapshotSet> snapshots;
    Ref<Sem> rescan, idle;
    Ref<Thd> thread;
    std::atomic<bool> scanDone{true};
};
// Never destroyed: the HW Thread waits on its semaphores until the process ends.
// The drives of this list are read as the application shows them, whoever
// asks first, so the model host is installed with it.
DriveState& state() {
    static DriveState* s = [] {
        installAppModelHost();
        return new DriveState();
    }();
    return *s;
}

// A snapshot of the list, so that no caller holds the lock while it asks a drive.
Ref<TList<Ref<Disk>>> drives(u32* physCount = nullptr, u32* logCount = nullptr) {
    // The counts are copied under the same lock as the list reference. A scan puts a new list in
    // place, so a reference taken before it goes on showing the earlier drives.
    DriveState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (physCount) *physCount = s.physCount;
    if (logCount) *logCount = s.logCount;
    return s.list;
}

// scanDone starts out true, so reads made before startHwThread go straight on. Calling this on the
// HW Thread during a scan would block for good, because that same thread has to post idle.
void waitIfScanning() {
    if (!state().scanDone.load()) DplHW::waitForScan();
}

// The list once a running scan has ended.
Ref<TList<Ref<Disk>>> scannedDrives() {
    waitIfScanning();
    return drives();
}

u64 sizeMB(BlockDev* d) { return d ? (d->blockCount() + 2047) * d->blockSize() / 1048576 : 0; }

Ref<Partition> partitionOf(const Ref<Disk>& d, u32 i) { return d ? d->getPartition(i) : nullptr; }

// Waits for each device service prefix + 0..F that is registered, at most 30 s each.
void waitForServices(const char* prefix, const char* logLine, const char* resultLine) {
    Ref<CharPrinter> out = StdIO::out();
    if (logLine) out->str(logLine).endl();
    for (u32 i = 0; i < 16; ++i) {
        // No client means that no service is registered under this name, so the loop goes on
        // without a wait.
        Ref<DeviceClient> c = DeviceClient::create(String::create(prefix)->concat(StrConv::hex(i)), 0);
        if (!c) continue;
        bool ready = c->wait(30000);
        if (resultLine) out->str(resultLine).str(ready ? "true" : "false").endl();
    }
}

// The booted driver start-up: the block services of the drive kinds the mask
// leaves on, then the wait for every kind's controllers.
void startDriverServices() {
    u64 mask = Sys::info(Sys::INFO_HW_SKIP_MASK);
    // A set bit leaves its service out: a mask of 0x220 starts atasvc.srv and firewiresvc.srv, but
    // neither scsisvc.srv nor ahcihost.exe. The IDE services are waited for right here, which is
    // why the table below has no IDE row.
    if (!(mask & 0x10)) {
        Binary::create("atasvc.srv");
        Thd::sleep(5000);
        waitForServices("IDE", nullptr, nullptr);
    }
    if (!(mask & 0x20)) Binary::create("scsisvc.srv");
    if (!(mask & 0x800)) Binary::create("firewiresvc.srv");
    if (!(mask & 0x200)) Binary::create("ahcihost.exe");
    Thd::sleep(3000);
    static const char* const kinds[][3] = {{"SCSI", "Wait for SCSI Services", "SCSI Service wait = "},
                                           {"FW", "Wait for FW Services", "FW Service wait = "},
                                           {"AHCI", "Wait for AHCI Services", "AHCI Service wait = "},
                                           {"USBEHCI", "Wait for EHCI Services", "EHCI Service wait = "},
                                           {"USBOHCI", "Wait for OHCI Services", "OHCI Service wait = "},
                                           {"USBUHCI", "Wait for UHCI Services", "UHCI Service wait = "}};
    // The mask is not consulted again; a kind whose services are not registered costs no waiting
    // time.
    for (const auto& k : kinds) waitForServices(k[0], k[1], k[2]);
}

void hwThreadBody() {
    DriveState& s = state();
    if (!isHostedOnWindows()) startDriverServices();
    Thd::sleep(2000);
    Sys::command(0x8013, 0);
    for (;;) {
        // The thread sleeps here until requestRescan posts. The dynamic marks are set before
        // scanDone and idle are released, so that readers waiting for the scan find them in place.
        s.rescan->wait();
        DplHW::scanDrives();
        markDynamicVolumes();
        s.scanDone.store(true);
        s.idle->post();
    }
}
}

// The order matters: a booted scan appends the drives it finds in this sequence, and their places
// become the drive numbers. Changing the loops therefore renumbers the drives.
std::vector<Ref<String>> DplHW::bootedDriveNames() {
    std::vector<Ref<String>> names;
    auto h = [](u32 v) { return StrConv::hex(v); };
    auto add = [&](const Ref<String>& n) { names.push_back(n); };
    for (u32 c = 0; c < 16; ++c)
        for (u32 ch = 0; ch < 2; ++ch)
            for (u32 d = 0; d < 2; ++d) add(String::create("IDE")->concat(h(c))->concat(h(ch))->concat(h(d)));
    for (u32 c = 0; c < 16; ++c)
        for (u32 t = 0; t < 16; ++t) add(String::create("SCSI")->concat(h(c))->concat(h(t))->concat("0"));
    for (u32 c = 0; c < 4; ++c)
        for (u32 u = 0; u < 16; ++u) add(String::create("FW")->concat(h(c))->concat("BD")->concat(h(u)));
    for (u32 c = 0; c < 8; ++c)
        for (u32 p = 0; p < 8; ++p) add(String::create("AHCI")->concat(h(c))->concat(h(p))->concat("0"));
    // By far the largest group: 3 prefixes * 16 * 15 * 16 give 11520 names, against 448 for the
    // other kinds together. Here d starts at 1, not 0.
    for (const char* usb : {"USBEHCI", "USBOHCI", "USBUHCI"})
        for (u32 c = 0; c < 16; ++c)
            for (u32 d = 1; d < 16; ++d)
                for (u32 l = 0; l < 16; ++l)
                    add(String::create(usb)->concat(h(c))->concat("BD")->concat(h(d))->concat(h(l)));
    return names;
}

void DplHW::startHwThread() {
    DriveState& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // A second call changes nothing once the thread exists; the first one replaces a list set
        // earlier with an empty one.
        if (s.thread) return;
        s.list = TList<Ref<Disk>>::create();
        s.idle = Sem::create(0);
        s.rescan = Sem::create(0);
    }
    s.scanDone.store(true);
    // This first post stands for "no scan running". Without it the first requestRescan and each
    // waitForScan would block forever. The semaphores must exist before the thread starts, since
    // its loop waits on rescan.
    s.idle->post();
    s.thread = Thd::create(hwThreadBody, 8, 0x10000);
}

bool DplHW::isScanDone() { return state().scanDone.load(); }

// Returns once the request is posted, not when the scan is done; a caller that needs the result
// waits through waitForScan or one of the waiting accessors. Without startHwThread there is no
// semaphore and the call does nothing.
void DplHW::requestRescan() {
    DriveState& s = state();
    if (!s.idle) return;
    s.scanDone.store(false);
    // Taking idle waits out a scan still under way. It stays taken until the thread posts it
    // again, and that is what holds up waitForScan meanwhile.
    s.idle->wait();
    s.rescan->post();
}

void DplHW::waitForScan() {
    DriveState& s = state();
    if (!s.idle) return;
    // The post is taken and put straight back, so that other waiters and the next requestRescan
    // can pass as well.
    s.idle->wait();
    s.idle->post();
}

void DplHW::setDrives(const Ref<TList<Ref<Disk>>>& list, u32 physDiskCount, u32 logDiskCount) {
    DriveState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // The caller's list object itself is kept, so a later appendDrive or reloadDrive changes that
    // object too. The counts are not compared with its size, which is why the accessors check
    // both.
    s.list = list ? list : TList<Ref<Disk>>::create();
    s.physCount = physDiskCount;
    s.logCount = logDiskCount;
}

u32 DplHW::driveCount() {
    waitIfScanning();
    return drives()->size();
}

Ref<Disk> DplHW::driveAt(u32 index) {
    waitIfScanning();
    Ref<TList<Ref<Disk>>> list = drives();
    // NONE is past the end of the list as well, so an index from a failed search gives null here.
    return index < list->size() ? list->get(index) : nullptr;
}

// Compares object identity, not names or numbers. A Disk held from before a rescan or a
// reloadDrive is no longer found, even if it stands for the same device; null is not found either.
u32 DplHW::indexOfDrive(const Ref<Disk>& disk) {
    waitIfScanning();
    Ref<TList<Ref<Disk>>> list = drives();
    for (u32 i = 0; i < list->size(); ++i)
        if (list->get(i).get() == disk.get() && disk) return i;
    return NONE;
}

// Leaves physCount and logCount alone. The scan raises the matching count itself; an entry added
// without that lies behind the volumes and is reached by its list index only.
u32 DplHW::appendDrive(const Ref<Disk>& disk) {
    DriveState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.list->add(disk);
    return s.list->size() - 1;
}

void DplHW::reloadDrive(u32 index) {
    Ref<Disk> d = driveAt(index);
    if (!d) return;
    // The new Disk is built before the lock is taken, so other threads can use the list while the
    // device is read.
    Ref<Disk> n = Disk::create(d->getDevice(), d->getName());
    if (!n) return;
    DriveState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    // The index is tested again because the list may have been replaced since driveAt. Whoever
    // still holds the old Disk keeps the old partition table.
    if (index < s.list->size()) s.list->set(index, n);
}

// Goes through the whole list, volumes included; an empty list gives 0.
u64 DplHW::largestDriveSizeMB() {
    u64 best = 0;
    for (const Ref<Disk>& d : *scannedDrives()) best = std::max(best, sizeMB(d.get()));
    return best;
}

u64 DplHW::smallestDriveSizeMB() {
    // An empty list returns this start value, so callers must not take it for a real size.
    u64 best = ALL_ONES64;
    for (const Ref<Disk>& d : *scannedDrives()) best = std::min(best, sizeMB(d.get()));
    return best;
}

u64 DplHW::largestPartitionSizeMB() {
    u64 best = 0;
    for (const Ref<Disk>& d : *scannedDrives())
        for (u32 i = 0; d && i < d->partitionCount(); ++i) best = std::max(best, sizeMB(partitionOf(d, i).get()));
    return best;
}

u64 DplHW::smallestPartitionSizeMB() {
    // Also the result when there is no partition, and the upper bound of what can be returned.
    u64 best = 0xFFFFFFFFull;
    for (const Ref<Disk>& d : *scannedDrives())
        for (u32 i = 0; d && i < d->partitionCount(); ++i)
            if (Ref<Partition> p = partitionOf(d, i)) best = std::min(best, sizeMB(p.get()));
    return best;
}

// Empties the list without asking for a new scan, so the drive count is 0 until requestRescan or
// setDrives fills it.
void DplHW::reset() {
    if (isHostedOnWindows()) W32BlockDevAdmin2::create(1)->stop();
    DriveState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.list = TList<Ref<Disk>>::create();
    s.physCount = 0;
    s.logCount = 0;
    s.snapshots = nullptr;
}

void DplHW::scanDrives() {
    DriveState& s = state();
    {
        std::lock_guard<std::mutex> g(s.lock);
        // A new list replaces the old one instead of being cleared in place, so readers that
        // already fetched the old list keep its entries.
        s.list = TList<Ref<Disk>>::create();
        s.physCount = 0;
        s.logCount = 0;
    }
    if (!isHostedOnWindows()) {
        for (const Ref<String>& name : bootedDriveNames())
            if (Ref<Disk> d = Disk::create(name)) appendDrive(d);
        // Clears this one flag on every drive found and leaves the others as they are.
        for (const Ref<Disk>& d : *drives()) d->setFlags(d->flagMask() & ~BlockDev::FLAG_COOLDOWN);
        // Booted, every drive found is a physical one, numbered in scan order.
        std::lock_guard<std::mutex> g(s.lock);
        s.physCount = s.list->size();
    } else {
        Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create(1);
        admin->stop();
        Thd::sleep(1000);
        admin->start();
        // Missing numbers are skipped, so a list index can differ from the host's drive number: if
        // only 0 and 2 answer, they land at indexes 0 and 1. The drives must all be in the list
        // before the volumes, which look them up below.
        for (u32 i = 0; i < 256; ++i) {
            Ref<Disk> d = Disk::create(String::create("W32_PHYS_BD")->concat(StrConv::hex(i)));
            if (!d) continue;
            appendDrive(d);
            // The guard has to come after appendDrive, which takes the same non-recursive mutex
            // itself.
            std::lock_guard<std::mutex> g(s.lock);
            ++s.physCount;
        }
        for (u32 i = 0; i < 26; ++i) {
            Ref<Disk> v = Disk::create(String::create("W32_VOL_BD")->concat(StrConv::hex(i)));
            if (!v) continue;
            // A volume takes the bus of the last of its drives that is found in the list, and
            // stays at IDE when none is.
            u32 bus = Disk::BUS_IDE;
            for (u32 k = 0; k < v->w32GetVolumeDiskCount(); ++k)
                if (Ref<Disk> p = physDriveByWindowsNr(v->w32GetVolumeDiskNr(k))) bus = p->busType();
            v->setBusType(bus);
            appendDrive(v);
            std::lock_guard<std::mutex> g(s.lock);
            ++s.logCount;
        }
    }
    dumpW32PhysicalDrives();
}

// Does not wait: during a scan it gives the number of drives counted so far.
u32 DplHW::getW32physDiskCount() {
    u32 phys = 0;
    drives(&phys);
    return phys;
}

u32 DplHW::getW32logDiskCount() {
    u32 log = 0;
    drives(nullptr, &log);
    return log;
}

Ref<Disk> DplHW::w32physDiskAt(u32 i) {
    waitIfScanning();
    u32 phys = 0;
    Ref<TList<Ref<Disk>>> list = drives(&phys);
    // Both limits are needed, since setDrives accepts a count larger than the list.
    return i < phys && i < list->size() ? list->get(i) : nullptr;
}

Ref<Disk> DplHW::w32logDiskAt(u32 i) {
    waitIfScanning();
    u32 phys = 0, log = 0;
    Ref<TList<Ref<Disk>>> list = drives(&phys, &log);
    if (i >= log) return nullptr;
    // Volumes start behind the drives: with 2 drives and 3 volumes, volume 1 is at list index 3.
    // The sum is made in 64 bits so that it cannot wrap to a low index.
    u64 at = u64(phys) + i;
    return at < list->size() ? list->get(u32(at)) : nullptr;
}

Ref<Disk> DplHW::physDriveByWindowsNr(u32 n) {
    Ref<TList<Ref<Disk>>> list = drives();
    for (const Ref<Disk>& d : *list)
        if (d && !d->w32IsLogical() && d->w32GetWindowsDriveNr() == n) return d;
    return nullptr;
}

std::vector<std::string> DplHW::unusableDriveEntries() {
    std::vector<std::string> out;
    if (!isHostedOnWindows()) return out;
    std::vector<std::string> entries = HostDrives::currentSetting().drives;
    // The drive number is the position in the setting, so it indexes this vector directly. With
    // three entries and only drives 0 and 2 in the list, the path of entry 1 is returned.
    std::vector<bool> found(entries.size(), false);
    for (const Ref<Disk>& d : *scannedDrives())
        if (d && !d->w32IsLogical() && d->w32GetWindowsDriveNr() < found.size())
            found[d->w32GetWindowsDriveNr()] = true;
    for (size_t i = 0; i < entries.size(); ++i)
        if (!found[i]) out.push_back(entries[i]);
    return out;
}

u32 DplHW::findPhysDriveW32(u32 n) {
    Ref<CharPrinter> out = StdIO::out();
    out->dec().str("DplHW::findPhysDriveW32").str(" : ").endl();
    out->str("nr to be found = ").num(n).endl();
    // Booted, a drive's number is its list index, so only the range needs a check.
    if (!isHostedOnWindows()) return n < getW32physDiskCount() ? n : NONE;
    {
        u32 count = getW32physDiskCount();
        out->str("DplHW::w32physDiskCount = ").num(count).endl();
        for (u32 i = 0; i < count; ++i) {
            Ref<Disk> d = w32physDiskAt(i);
            if (!d) continue;
            out->str("i = ").num(i).endl();
            out->str("disk->w32GetWindowsDriveNr() = ").num(d->w32GetWindowsDriveNr()).endl();
            if (d->w32GetWindowsDriveNr() == n) {
                // The caller gets an index for driveAt, not the host's number that it passed in.
                u32 index = indexOfDrive(d);
                out->str("phys disk found = ").num(index).endl();
                return index;
            }
        }
    }
    out->str("physdisk not found").endl();
    return NONE;
}

// Takes the letter as a number, 0 for A, and returns the place in the whole list. With 3 drives
// followed by volumes C and D, letter 3 gives index 4. Booted there are no volumes, so the result
// is NONE.
u32 DplHW::findLetterW32(u32 letter) {
    Ref<CharPrinter> out = StdIO::out();
    out->dec().str("DplHW::findLetterW32").str(" : ").endl();
    out->str("nr to be found = ").num(letter).endl();
    if (!isHostedOnWindows()) return NONE;
    u32 count = getW32logDiskCount();
    for (u32 i = 0; i < count; ++i) {
        Ref<Disk> d = w32logDiskAt(i);
        if (!d) continue;
        out->str("i = ").num(i).endl();
        out->str("disk->w32GetWindowsDriveNr() = ").num(d->w32GetWindowsDriveNr()).endl();
        if (d->w32GetWindowsDriveNr() == letter) {
            u32 index = indexOfDrive(d);
            out->str("log disk found = ").num(index).endl();
            return index;
        }
    }
    return NONE;
}

// Unlike reset, this keeps the drive list and its counts; only the administration stops and the
// snapshot set is let go.
void DplHW::stopHostAdmin() {
    if (!isHostedOnWindows()) return;
    W32BlockDevAdmin2::create(1)->stop();
    setSnapshotSet(nullptr);
}

void DplHW::setSnapshotSet(const Ref<VolumeSnapshotSet>& set) {
    DriveState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.snapshots = set;
}

// Works in passes that build on each other: first drives by their partition type, then volumes
// that span several drives along with those drives, and last every volume that touches a dynamic
// drive. It runs on the HW Thread before the scan counts as done, so it must not call an accessor
// that waits.
void markDynamicVolumes() {
    u32 phys = 0, log = 0;
    Ref<TList<Ref<Disk>>> list = drives(&phys, &log);
    auto hasDynamicPartition = [](const Ref<Disk>& d) {
        for (u32 i = 0; d && i < d->partitionCount(); ++i) {
            Ref<Partition> p = d->getPartition(i);
            if (p && !p->isPseudo() && p->entry().type == 0x42) return true;
        }
        return false;
    };
    if (!isHostedOnWindows()) {
        for (const Ref<Disk>& d : *list)
            if (hasDynamicPartition(d)) d->setDynamic(true);
        return;
    }
    for (u32 i = 0; i < phys && i < list->size(); ++i)
        if (hasDynamicPartition(list->get(i))) list->get(i)->setDynamic(true);
    // Entries behind the volumes are left out, and the list size caps the range.
    u32 end = std::min<u32>(phys + log, list->size());
    for (u32 i = phys; i < end; ++i) {
        Ref<Disk> v = list->get(i);
        if (!v || v->w32GetVolumeDiskCount() <= 1) continue;
        v->setDynamic(true);
        for (u32 k = 0; k < v->w32GetVolumeDiskCount(); ++k)
            if (Ref<Disk> p = DplHW::physDriveByWindowsNr(v->w32GetVolumeDiskNr(k))) p->setDynamic(true);
    }
    // This needs a pass of its own, because a later volume can mark a drive that an earlier one
    // uses. If E is on drive 1 and F spans drives 1 and 2, F marks both drives above, and only now
    // is E marked through drive 1.
    for (u32 i = phys; i < end; ++i) {
        Ref<Disk> v = list->get(i);
        for (u32 k = 0; v && k < v->w32GetVolumeDiskCount(); ++k) {
            Ref<Disk> p = DplHW::physDriveByWindowsNr(v->w32GetVolumeDiskNr(k));
            if (p && p->isDynamic()) v->setDynamic(true);
        }
    }
}

void dumpW32PhysicalDrives() {
    if (!isHostedOnWindows()) return;
    u32 phys = 0;
    // Called at the end of scanDrives, while scanDone is still false, so the list is fetched
    // without waiting.
    Ref<TList<Ref<Disk>>> list = drives(&phys);
    Ref<CharPrinter> out = StdIO::out();
    auto txt = [](const Ref<String>& s) { return s ? s->str() : std::string(); };
    out->dec().str("Dump all Win32 Physical Drives START").endl();
    for (u32 i = 0; i < phys && i < list->size(); ++i) {
        Ref<Disk> d = list->get(i);
        Ref<BlockDev> dev = d->getDevice();
        out->str("-DriveNr = ").num(i).endl();
        out->str("-Name = ").str(txt(dev->name())).endl();
        out->str("-Firmware = ").str(txt(dev->firmware())).endl();
        out->str("-Vendor = ").str(txt(dev->vendor())).endl();
        out->str("-Device = ").str(txt(dev->device())).endl();
        out->str("-Channel = ").str(txt(dev->channel())).endl();
        out->str("-Serial = ").str(txt(dev->serial())).endl();
        out->str("-LUN = ").str(txt(dev->lun())).endl();
        out->str("-PciDeviceID = ").num(d->w32GetPciDeviceId()).endl();
        out->str("-PciVendorID = ").num(d->w32GetPciVendorId()).endl();
        out->str("-PciSlot     = ").num(d->w32GetPciSlot()).endl();
        out->str("-PciBus      = ").num(d->w32GetPciBus()).endl();
        out->str("-PciDevice   = ").num(d->w32GetPciDevice()).endl();
        out->str("-PciFunction = ").num(d->w32GetPciFunction()).endl();
        out->str("-controller = <").str(txt(dev->controller())).str(">").endl();
    }
    // Runs to the end of the list, so entries behind the volumes are printed too; j is the list
    // index, not the drive letter number.
    for (u32 j = phys; j < list->size(); ++j) {
        out->str("-LogDriveNr = ").num(j).endl();
        out->str("-LogName = ").str(txt(list->get(j)->getDevice()->name())).endl();
    }
    out->str("Dump all Win32 Physical Drives END").endl();
}
