#pragma once
#include "../system/Types.h"

// The requests of a block device served on a named channel. Payload numbers
// are little-endian and packed; each request gets one reply whose word is the
// result.
struct BlockDevCommand {
    static constexpr u32 blockCount = 0;          // reply: u64 logical blocks; result 1
    static constexpr u32 blockSize = 1;           // result: bytes per logical block
    static constexpr u32 read = 2;                // u64 first, u32 count; reply: the data
    static constexpr u32 write = 3;               // u64 first, u32 count, the data
    static constexpr u32 deviceInfo = 4;          // reply: eight serialised texts; result 1
    static constexpr u32 attachSharedBuffer = 5;  // u32 memory handle; result 1 or 0
    static constexpr u32 readShared = 6;          // u64 first, u32 count, u32 byte offset
    static constexpr u32 writeShared = 7;         // as readShared
    static constexpr u32 getFlags = 8;
    static constexpr u32 setFlags = 9;  // u32 value; result: the new flags
    static constexpr u32 flagMask = 10;
    static constexpr u32 maxTransfer = 11;
    static constexpr u32 mediumPresent = 12;

    // The largest data of one plain read or write; clients split below it.
    static constexpr u32 maxPlainBytes = 0x1000000;
    // Data moves to and from the device in pieces of at most this size.
    static constexpr u32 pieceBytes = 0x10000;
    // A read at this block answers the 512-byte geometry block.
    static constexpr u64 geometryBlock = ALL_ONES64;
    static constexpr u32 geometryBytes = 512;
};
