#pragma once
#include <vector>
#include "FileAccessorFactory.h"
#include "VolumeFiles.h"
#include "platform/system/DirectTransfer.h"

using DirectTransfer::AlignedBytes;

// The writer of a segmented file on any volume: a staging buffer and the rule
// that starts a new segment before a block would make the current one reach
// the limit. Committed bytes gather in the staging buffer and go out in whole,
// aligned pieces of it, so that a file system that takes direct transfers
// writes them past its cache; the rest goes out when the data ends.
class SegmentWriter : public OutFilterBase {
public:
    // One write of a file, as large as one read of it.
    static constexpr u32 STAGING_BYTES = 0x100000;
    SegmentWriter(const Ref<VolumeFiles>& files, const Ref<String>& path, u64 limit);
    ~SegmentWriter() override;
    // Nothing committed is still waiting to be written.
    bool allWritten() override { return staged == 0; }

protected:
    void getBufferImpl(Ref<MemOutStream>* buffer) override;
    u32 commitImpl(u32 n) override;
    void eofImpl() override { finish(); }

private:
    // Writes what is staged, ends the current segment and empties the one
    // after it, which an older file of the same name may have left: readers
    // stop at an empty segment. When the staged bytes cannot all go, the
    // segment stays open, so that a further end tries again.
    void finish();
    bool hasSegment() const { return handle != 0; }
    // Ends the current segment, if any; a later commit begins the next one.
    void endSegment();
    bool beginSegment(const Ref<String>& name);
    u32 writeSegment(const u8* data, u32 n);
    // Cuts the named segment to no bytes when it exists; creates nothing.
    void emptySegment(const Ref<String>& name);

    // The staged bytes into the current segment; false when they did not all
    // go (what did not go stays staged, at the front, for the next try).
    bool flush();

    Ref<VolumeFiles> files;
    Ref<String> path;
    u32 counter = 0;
    u64 limit;
    u32 handle = 0;    // the current segment; 0 when none is open
    u64 position = 0;  // bytes written into it
    AlignedBytes staging;
    Ref<MemOutStream> lent;
    u32 staged = 0;        // bytes waiting in staging
    u64 segmentBytes = 0;  // bytes committed to the current segment, staged ones included
};

// The reader of a segmented file on any volume: the read buffer, the lent view
// and the walk from one segment to the next until one is missing.
class SegmentReader : public InFilterBase {
public:
    // One read of a file: the disks here read a 1 MiB request about twice
    // as fast as the same bytes in 128 KiB ones.
    static constexpr u32 BUFFER_BYTES = 0x100000;
    static constexpr u32 NO_MORE = 0xFFFFFFFFu;

    SegmentReader(const Ref<VolumeFiles>& files, const Ref<String>& path);
    ~SegmentReader() override { closeSegment(); }

protected:
    void getDataImpl(Ref<MemInStream>* buffer, u32 max) override;
    void consumeImpl(u32 n) override;
    // Past what is buffered, the bytes go straight into dst: a direct read
    // lands there without a copy when dst and the position are aligned.
    u32 readAll(void* dst, u32 n) override;
    // Moves the read position on without reading: what is skipped is never
    // fetched from the device.
    u64 skipImpl(u64 n) override;

private:
    bool hasSegment() const { return handle != 0; }
    // Closes the current segment and opens the named one read-only, from its start.
    bool openSegment(const Ref<String>& name);
    // Bytes read at the segment's position; 0 at its end or when it cannot be read.
    u32 readSegment(u8* dst, u32 want);
    // Moves the segment's position up to n bytes on, never past its end; the bytes moved.
    u64 advanceSegment(u64 n);
    void closeSegment();
    // The current segment's length.
    u64 segmentSize() { return handle ? files->size(handle) : 0; }
    void openNext();
    // No further data: a segment is missing, empty or unreadable.
    void stop();
    // Up to want bytes at the read position, moving on to the next segment
    // where one ends; 0 at the end of the data or on a failure (logged).
    u32 readOn(u8* dst, u32 want);

    Ref<VolumeFiles> files;
    Ref<String> path;
    // Some volumes serve reads best a whole buffer at a time, whatever the caller asks for.
    bool wholeBuffers;
    u32 handle = 0;
    u64 position = 0;  // the read position in the current segment
    Ref<MemInStream> view;
    AlignedBytes buffer;
    u32 buffered = 0;
    u32 counter = 0;
};

// The reader and writer of a segmented file; null without files.
Ref<InFilter> createSegmentReader(const Ref<VolumeFiles>& files, const Ref<String>& path);
Ref<OutFilter> createSegmentWriter(const Ref<VolumeFiles>& files, const Ref<String>& path, u64 limit);
