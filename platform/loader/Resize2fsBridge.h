#pragma once
#include <string>
#include <vector>
#include "ProgramRun.h"

// The platform build of "resize2fs.exe": the installed resize2fs, run on an
// ext volume that lies inside a device. Arguments: the device (a published
// block-device name or a host path), the new size in the device's blocks, and
// "offset=" with the volume's first block on the device.
//
// resize2fs cuts a regular file to the new file-system size, so it never gets
// the device's own file: it gets a block device that is the volume, a loop
// device limited to the volume, or a private copy of the volume whose data is
// written back when the resize has succeeded. "e2fsck -fy" runs first. The
// progress of "resize2fs -p" is served on "Resize2FSProgress" (a request's
// reply word is the percentage done) under a name unique to this run, which
// the starting thread's Con::create finds.
Ref<ProgramRun> startResize2fsBridge(const std::string& resize2fsPath, const std::vector<std::string>& args);

// Exit statuses of the bridge besides resize2fs's own (1 to 255).
enum Resize2fsBridgeStatus : s32 {
    RESIZE_BAD_ARGUMENTS = 0x100,
    RESIZE_NO_DEVICE = 0x101,
    RESIZE_NOT_EXT = 0x102,
    RESIZE_OUTSIDE_DEVICE = 0x103,
    RESIZE_COPY_FAILED = 0x104,
    RESIZE_NO_TOOL = 0x105,
    RESIZE_CHECK_FAILED = 0x200,  // | e2fsck's exit status
    RESIZE_WRITE_BACK_FAILED = 0x300,
};

// Follows "resize2fs -p" output: passes 1 to 5 with a bar of 40 'X' each give
// one rising percentage (below 100 until the tool has ended).
class Resize2fsProgress {
public:
    void feed(const char* data, size_t n);
    u32 percent() const { return best; }
    // Complete lines seen so far without the bars, for the log; taken out.
    std::vector<std::string> takeLines();

private:
    void endLine();
    std::string line;
    std::vector<std::string> lines;
    u32 pass = 0;
    u32 marks = 0;
    u32 best = 0;
};
