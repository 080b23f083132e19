#pragma once
#include <string>
#include "InflateQueue.h"

// Walks the structure of a block list without decoding its data: headers,
// block counts and chunk lengths, so that a damaged stream is found before
// anything of it is written. Every run must lie inside [0, highestBlock].
// Compressed entries are taken at their header's block count; with an
// inflate queue their zlib data goes to it as well, each entry to be
// inflated (its check value verified) to exactly its blocks.
class BlockListScan {
public:
    BlockListScan(u32 blockSize, u64 highestBlock, const Ref<InflateQueue>& inflater = nullptr)
        : blockSize(blockSize), highest(highestBlock), inflater(inflater) {}
    // Takes the next n bytes of the stream; false once the stream is found
    // damaged (fault() says why). Bytes after the end header are damage too.
    bool feed(const u8* data, u64 n);
    // Bytes of a run's sectors or a chunk's zlib data that come next: the
    // scan never looks at them, so the caller may pass over them unread.
    // The zlib data an inflate queue takes must be read.
    u64 dataAhead() const { return state == DATA && !(mode == 2 && inflater) ? skip : 0; }
    // Waits for the inflate queue's entries; false (and damaged) when one of
    // them does not inflate to its blocks.
    bool settle();
    // Counts n bytes (at most dataAhead()) as passed over.
    void passOver(u64 n) { feed(nullptr, n < dataAhead() ? n : dataAhead()); }
    bool atEnd() const { return state == END; }
    bool damaged() const { return !problem.empty(); }
    const std::string& fault() const { return problem; }
    u64 blocks() const { return blockTotal; }
    u64 bytes() const { return consumed; }

private:
    enum State { HEADER, COUNT, DATA, END };
    bool fail(const char* why);
    u32 headerSize() const;
    bool headerDone();
    bool countDone();
    // The inflate queue's side of an entry: it opens once there is room, and
    // closes when the next header begins.
    bool openEntry(u64 first, u32 count);
    void closeEntry();
    bool deliver(bool wait);

    u32 blockSize;
    u64 highest;
    State state = HEADER;
    u32 mode = 0;  // 0 not yet known, 1 raw, 2 compressed
    u8 field[30] = {};
    u32 collected = 0;
    u64 skip = 0;  // bytes of data left in the current group or chunk
    u64 next = 0;  // the block a raw group continues with
    u64 blockTotal = 0;
    u64 consumed = 0;
    std::string problem;
    Ref<InflateQueue> inflater;
    bool entryOpen = false;
};
