// The chosen device's FAT volume, and what goes onto it: the log files or one file.
#include <vector>
#include "LogExport.h"
#include "PartitionDump.h"
#include "PassThroughBlockDev.h"
#include "partition/Disk.h"
#include "partition/Partition.h"
#include "platform/filesvc/Directory.h"
#include "platform/filesvc/File.h"

namespace {
constexpr u32 OPEN_EXISTING = 4;
constexpr u32 OPEN_CREATE_WRITE = FAT_OPEN_WRITE | FAT_OPEN_CREATE;
constexpr u32 COPY_BLOCK = 512;

std::string bytes(u64 n) { return std::to_string(n) + " bytes"; }

// Why name could not be created on the volume: its folder is not there, or
// the volume has no room or cannot be written.
std::string createReason(const Ref<FATFileSystem>& fs, const std::string& name) {
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string folder = name.substr(0, slash);
        if (!fs->openDirectory(String::create(folder), 0))
            return "cannot create " + name + " on the volume: it has no folder " + folder;
    }
    return "cannot create " + name + " on the volume: it is full or cannot be written";
}

std::string fullReason(const std::string& name, u64 written, u64 wanted) {
    return "the volume is full: " + name + " holds " + std::to_string(written) + " of " + bytes(wanted);
}
}  // namespace

FileRead readLogFile(const Ref<File>& file, std::string* content) {
    FileRead r;
    r.size = file->size();
    if (r.size > MAX_LOG_FILE) {
        r.tooBig = true;
        return r;
    }
    content->assign(size_t(r.size), '\0');
    r.got = file->read(content->data(), u32(r.size));
    content->resize(size_t(r.got));
    return r;
}

std::string shortReadReason(const std::string& name, const FileRead& read) {
    return "reading " + name + " failed after " + std::to_string(read.got) + " of " + bytes(read.size);
}

void LogExport::writeLogFiles(const Ref<FATStreamAccess>& target, const std::string& logName) {
    Ref<Directory> dir = Directory::open("/logs/", false);
    if (!dir) {
        out->str("Cannot read directory.").endl();
        return;
    }
    for (const std::string& name : dir->entries()) {
        std::string path = "/logs/" + name;
        Ref<File> file = File::open(path.c_str(), false);
        std::string content;
        FileRead read;
        if (file) read = readLogFile(file, &content);
        if (!file || read.tooBig) {
            out->str("Cannot open file").str(name);
            continue;
        }
        std::string section = logSection(name, content);
        out->str("Writing contents of file ").str(name).endl();
        u32 written = target->write(section.data(), u32(section.size()));
        if (written != section.size())
            return fail("the volume is full: " + logName + " holds " + bytes(target->size()) + ", " + path +
                        " did not fit");
        // What was read goes in; the log is then not whole, and says so last.
        if (!read.whole()) return fail(shortReadReason(path, read));
    }
}

void LogExport::exportLogs(const Ref<FATFileSystem>& fs) {
    if (args.partTable) writePartitionDump();
    out->str("Trying free filename...").endl();
    Ref<String> name;
    for (u32 counter = 1; (name = logFileName(counter)); ++counter)
        if (!fs->openFile(name, OPEN_EXISTING)) break;
    if (!name) return fail("no free file name: DUPLO001.LOG to DUPLO999.LOG are all taken");
    Ref<FATStreamAccess> target = fs->openFile(name, OPEN_CREATE_WRITE);
    if (!target) return fail(createReason(fs, name->str()));
    out->str("Filename is: ").str(name).endl();
    writeLogFiles(target, name->str());
}

void LogExport::copyFile(const Ref<FATFileSystem>& fs) {
    const std::string& name = args.fileName->str();
    // The source first: a missing one leaves the volume as it was.
    Ref<File> source = File::open(name.c_str(), false);
    if (!source) return fail("cannot open the file " + name);
    Ref<FATStreamAccess> target = fs->openFile(args.fileName, OPEN_CREATE_WRITE);
    if (!target) return fail(createReason(fs, name));
    FileRead read;
    read.size = source->size();
    u8 block[COPY_BLOCK];
    for (;;) {
        u32 got = source->read(block, COPY_BLOCK);
        u32 written = got ? target->write(block, got) : 0;
        read.got += written;
        if (written != got) {
            target->truncate();
            return fail(fullReason(name, read.got, read.size));
        }
        if (got < COPY_BLOCK) break;
    }
    // An older, longer file of that name keeps none of its old end.
    target->truncate();
    if (!read.whole()) fail(shortReadReason(name, read));
}

Ref<FATFileSystem> LogExport::mountVolume(const DeviceEntry& device) {
    // held for the run: a partition reaches its blocks through its disk
    disk = Disk::create(String::create(device.name));
    if (!disk) {
        fail("cannot open the device " + device.name);
        return nullptr;
    }
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(PassThroughBlockDev::create(disk, true));
    if (fs) {
        out->str("Found a FAT filesystem on disk. (Superfloppy)").endl();
        return fs;
    }
    Ref<Partition> first = disk->getPartition(0);
    if (!first) {
        out->str("no FAT filesystem on disk, no partitions on disk.").endl();
    } else if ((fs = FATFileSystem::checkMount(PassThroughBlockDev::create(first, true)))) {
        out->str("Found a FAT filesystem on partition.").endl();
        return fs;
    } else {
        out->str("no FAT filesystem on the first partition on disk.").endl();
        out->str("not trying other partitions.").endl();
    }
    // Nothing could be exported.
    failed = true;
    return nullptr;
}

void LogExport::exportTo(const DeviceEntry& device) {
    out->str("Writing Data to ").str(device.description).endl();
    Ref<FATFileSystem> fs = mountVolume(device);
    if (!fs) return;
    if (args.logMode) exportLogs(fs);
    else copyFile(fs);
    // The file is complete once released; then everything cached must reach the device.
    if (!fs->sync() && !failed) fail("the volume could not be written: the device refused the data");
    if (!failed) out->str("Successfully finished").endl();
}
