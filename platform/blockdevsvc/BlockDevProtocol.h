#pragma once
#include "platform/system/Types.h"

// The block-device request protocol on a device's named channel: the command
// codes, and the piece of data one request moves at most.
enum BlockDevCommand : u32 {
    BLOCKDEV_BLOCK_COUNT = 0,
    BLOCKDEV_BLOCK_SIZE = 1,
    BLOCKDEV_READ = 2,
    BLOCKDEV_WRITE = 3,
    BLOCKDEV_DEVICE_INFO = 4,
    BLOCKDEV_ATTACH_SHARED = 5,
    BLOCKDEV_READ_SHARED = 6,
    BLOCKDEV_WRITE_SHARED = 7,
    BLOCKDEV_GET_FLAGS = 8,
    BLOCKDEV_SET_FLAGS = 9,
    BLOCKDEV_FLAG_MASK = 10,
    BLOCKDEV_MAX_TRANSFER = 11,
    BLOCKDEV_MEDIUM_PRESENT = 12,
};

constexpr u32 BLOCKDEV_PIECE_BYTES = 0x10000;
