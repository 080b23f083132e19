#pragma once
#include "platform/system/Types.h"

// The header of the structures that NTFS protects with an update sequence:
// MFT "FILE" records and index "INDX" blocks. The last two bytes of every
// 512-byte stride are saved in the update sequence array and replaced on disk
// by the update sequence number, so that a torn write shows.
struct RecordHeader {
    // Shared by records and index blocks.
    static constexpr u32 MAGIC = 0x00;
    static constexpr u32 USA_OFFSET = 0x04;
    static constexpr u32 USA_COUNT = 0x06;
    static constexpr u32 LOG_SEQUENCE = 0x08;
    // FILE records.
    static constexpr u32 SEQUENCE = 0x10;
    static constexpr u32 LINK_COUNT = 0x12;
    static constexpr u32 FIRST_ATTRIBUTE = 0x14;
    static constexpr u32 FLAGS = 0x16;
    static constexpr u32 BYTES_IN_USE = 0x18;
    static constexpr u32 BYTES_ALLOCATED = 0x1C;
    static constexpr u32 BASE_RECORD = 0x20;
    static constexpr u32 NEXT_ATTRIBUTE_ID = 0x28;
    static constexpr u32 RECORD_NUMBER = 0x2C;
    // The record header ends here; a record made here has its array there.
    static constexpr u32 SIZE = 0x30;
    static constexpr u32 FILE_MAGIC = 0x454C4946;  // "FILE"
    static constexpr u16 IN_USE = 0x0001;
    static constexpr u16 IS_DIRECTORY = 0x0002;
    static constexpr u32 STRIDE = 512;

    // True when the buffer starts with "FILE".
    static bool isFileRecord(const u8* buffer, u32 size);
};

// INDX blocks: the same first eight bytes, then their own fields.
struct IndexBlockHeader {
    static constexpr u32 INDX_MAGIC = 0x58444E49;  // "INDX"
    static constexpr u32 VCN = 0x10;
    // The index header: entries offset, index length, allocated length (from
    // here), and the flags byte at 0x24.
    static constexpr u32 INDEX_HEADER = 0x18;
    static constexpr u32 NODE_FLAGS = 0x24;
    // A block made here has its update sequence array there.
    static constexpr u32 USA = 0x28;
};

// Where the update sequence of a buffer lies, as its header says.
struct UpdateSequence {
    u32 offset = 0;
    u32 count = 0;   // the number and one saved word per stride
    u16 number = 0;  // 0 when the array's first word is not in the buffer
    // The array and every stride end that it covers lie in the buffer.
    bool fits = false;
};

UpdateSequence updateSequenceOf(const u8* buffer, u32 size);
// Every stride end holds the number (the sequence must fit).
bool strideEndsMatch(const u8* buffer, const UpdateSequence& u);
// Puts the saved words back at the stride ends (the sequence must fit).
void removeUpdateSequence(u8* buffer, const UpdateSequence& u);
// Saves the stride ends in the array and writes the number there and at its
// head; false, nothing written, when the array or a stride end lies beyond size.
bool placeUpdateSequence(u8* buffer, u32 size, u32 offset, u32 count, u16 number);
// The number after n; 0 is skipped, since readers take it for "no sequence".
u16 nextUpdateNumber(u16 n);

// Checks and removes the update sequence; false when the array does not fit
// the buffer, has no saved word, or a stride end does not hold the number.
bool applyFixups(u8* buffer, u32 size);
// Advances the number and puts it at every stride end.
void storeFixups(u8* buffer, u32 size);
