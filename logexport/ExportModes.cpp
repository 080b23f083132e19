// The chosen device's FAT volume, and what goes onto it: the log files or one file.
#include <vector>
#include "LogExport.h"
#include "PartitionDump.h"
#include "PassThroughBlockDev.h"
#include "copycore/fs/fat/FATFileSystem.h"
#include "partition/Disk.h"
#include "partition/Partition.h"
#include "platform/filesvc/Directory.h"
#include "platform/filesvc/File.h"

namespace {
constexpr u32 OPEN_EXISTING = 4;
constexpr u32 OPEN_CREATE_WRITE = FAT_OPEN_WRITE | FAT_OPEN_CREATE;
constexpr u32 COPY_BLOCK = 512;
// The log files of "/logs/" one after another into target; false when a
// write fell short.
bool writeLogFiles(CharPrinter& out, const Ref<FATStreamAccess>& target) {
    Ref<Directory> dir = Directory::open("/logs/", false);
    if (!dir) {
        out.str("Cannot read directory.").endl();
        return true;
    }
    for (const std::string& name : dir->entries()) {
        Ref<File> file = File::open(("/logs/" + name).c_str(), false);
        std::string content;
        if (!file || !readLogFile(file, &content)) {
            out.str("Cannot open file").str(name);
            continue;
        }
        std::string section = logSection(name, content);
        out.str("Writing contents of file ").str(name).endl();
        if (target->write(section.data(), u32(section.size())) != section.size()) return false;
    }
    return true;
}

}  // namespace

bool readLogFile(const Ref<File>& file, std::string* content) {
    u64 size = file->size();
    if (size > MAX_LOG_FILE) return false;
    content->assign(size_t(size), '\0');
    // A file that shrank while it was read goes in with what was read.
    content->resize(file->read(content->data(), u32(size)));
    return true;
}

void LogExport::exportTo(const DeviceEntry& device) {
    out->str("Writing Data to ").str(device.description).endl();
    Ref<Disk> disk = Disk::create(String::create(device.name));
    if (!disk) {
        out->str("Cannot open device ").str(device.name).endl();
        return;
    }
    Ref<BlockDev> wrapper = PassThroughBlockDev::create(disk, true);
    Ref<BlockDev> partWrapper;
    Ref<FATFileSystem> fs = FATFileSystem::checkMount(wrapper);
    if (fs) {
        out->str("Found a FAT filesystem on disk. (Superfloppy)").endl();
    } else {
        Ref<Partition> first = disk->getPartition(0);
        if (!first) {
            out->str("no FAT filesystem on disk, no partitions on disk.").endl();
            return;
        }
        partWrapper = PassThroughBlockDev::create(first, true);
        fs = FATFileSystem::checkMount(partWrapper);
        if (!fs) {
            out->str("no FAT filesystem on the first partition on disk.").endl();
            out->str("not trying other partitions.").endl();
            return;
        }
        out->str("Found a FAT filesystem on partition.").endl();
    }

    Ref<FATStreamAccess> target;
    if (args.logMode) {
        if (args.partTable) writePartitionDump();
        out->str("Trying free filename...").endl();
        Ref<String> name;
        for (u32 counter = 1; (name = logFileName(counter)); ++counter)
            if (!fs->openFile(name, OPEN_EXISTING)) break;
        target = name ? fs->openFile(name, OPEN_CREATE_WRITE) : nullptr;
        if (!target) {
            out->str("Error:").endl();
            error = true;
        } else {
            out->str("Filename is: ").str(name).endl();
            if (!writeLogFiles(*out, target)) {
                out->str("Error:").endl();
                error = true;
            }
        }
    } else {
        // The source first: a missing one leaves the volume as it was.
        Ref<File> source = File::open(args.fileName->cstr(), false);
        if (!source) {
            out->str("Cannot open file").str(args.fileName).endl();
            error = true;
        } else if (!(target = fs->openFile(args.fileName, OPEN_CREATE_WRITE))) {
            out->str("Error:").endl();
            error = true;
        } else {
            u8 block[COPY_BLOCK];
            for (;;) {
                u32 got = source->read(block, COPY_BLOCK);
                if (got && target->write(block, got) != got) {
                    out->str("Error:").endl();
                    error = true;
                    break;
                }
                if (got < COPY_BLOCK) break;
            }
            // An older, longer file of that name keeps none of its old end.
            if (!error) target->truncate();
        }
    }
    // The file is complete once released; then everything cached must reach the device.
    target = nullptr;
    if (!fs->sync() && !error) {
        out->str("Error:").endl();
        error = true;
    }
    if (!error) out->str("Successfully finished").endl();
}
