/*
 * Binds a free loop device to a byte window of a file and unbinds it in the destructor. attach
 * takes a free number, binds the file, sets the window and reads it back before handing the device
 * out. The object keeps the descriptor open because the binding clears itself at the last close.
 */
#include "LoopDevice.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

Ref<LoopDevice> LoopDevice::attach(const std::string& backingPath, u64 byteOffset, u64 byteLength) {
    // The kernel takes a size limit of 0 as no limit, so an empty window would expose the rest of
    // the file.
    if (byteLength == 0) return nullptr;
    int backing = open(backingPath.c_str(), O_RDWR | O_CLOEXEC);
    if (backing < 0) return nullptr;
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        close(backing);
        return nullptr;
    }
    Ref<LoopDevice> result;
    // Another program may take the free device between asking and binding: try again a few times.
    for (int attempt = 0; attempt < 8 && !result; ++attempt) {
        int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0) break;
        std::string dev = "/dev/loop" + std::to_string(n);
        int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) break;
        if (ioctl(fd, LOOP_SET_FD, backing) != 0) {
            close(fd);
            if (errno == EBUSY) continue;
            break;
        }
        struct loop_info64 info;
        std::memset(&info, 0, sizeof info);
        info.lo_offset = byteOffset;
        info.lo_sizelimit = byteLength;
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
            break;
        }
        // The window must have taken: a device larger than asked would let a tool write past it.
        u64 bytes = 0;
        struct loop_info64 check;
        // The kernel counts whole 512-byte sectors: a length of 1000 comes back as 512 and is
        // refused, as is a window past the file's end.
        if (ioctl(fd, LOOP_GET_STATUS64, &check) != 0 || check.lo_offset != byteOffset ||
            ioctl(fd, BLKGETSIZE64, &bytes) != 0 || bytes != byteLength) {
            ioctl(fd, LOOP_CLR_FD, 0);
            close(fd);
            break;
        }
        result = Ref<LoopDevice>(new LoopDevice());
        result->devicePath = dev;
        result->fd = fd;
    }
    // The bound device holds its own reference to the backing file, so both descriptors can go.
    close(control);
    close(backing);
    return result;
}

LoopDevice::~LoopDevice() {
    if (fd >= 0) {
        ioctl(fd, LOOP_CLR_FD, 0);
        close(fd);
    }
}
