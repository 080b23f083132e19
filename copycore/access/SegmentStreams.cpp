#include "SegmentStreams.h"
#include "copycore/log/Logger.h"
#include "platform/system/Mem.h"

SegmentWriter::SegmentWriter(const Ref<VolumeFiles>& files, const Ref<String>& path, u64 limit)
    : files(files), path(path), limit(limit), staging(STAGING_BYTES), lent(MemOutStream::create()) {}

SegmentWriter::~SegmentWriter() { finish(); }

void SegmentWriter::endSegment() {
    if (!handle) return;
    // a write that fell short may have left the file longer than its bytes
    if (files->size(handle) > position) files->setSize(handle, position);
    files->close(handle);
    handle = 0;
}

bool SegmentWriter::beginSegment(const Ref<String>& name) {
    if (!createLeaf(files, name, VolumeFiles::KIND_FILE)) return false;
    handle = files->open(name, VolumeFiles::KIND_FILE, true);
    if (!handle) return false;
    // an older file of that name keeps none of its bytes
    files->setSize(handle, 0);
    position = 0;
    return true;
}

u32 SegmentWriter::writeSegment(const u8* data, u32 n) {
    u32 k = files->write(handle, position, n, data);
    if (k > n) k = n;
    position += k;
    return k;
}

void SegmentWriter::emptySegment(const Ref<String>& name) {
    u32 h = files->open(name, VolumeFiles::KIND_FILE, true);
    if (!h) return;
    files->setSize(h, 0);
    files->close(h);
}

bool SegmentWriter::flush() {
    if (staged == 0) return true;
    u32 k = hasSegment() ? writeSegment(staging.data(), staged) : 0;
    if (k > staged) k = staged;
    if (k) Mem::copy(staging.data() + k, staging.data(), staged - k);
    staged -= k;
    return staged == 0;
}

void SegmentWriter::finish() {
    if (!flush()) return;
    endSegment();
    if (path && counter != 0xFFFFFFFFu) emptySegment(segmentName(path, counter));
}

void SegmentWriter::getBufferImpl(Ref<MemOutStream>* buffer) {
    // a full staging buffer goes out first; one that cannot leaves no room,
    // and the write falls short
    if (staged == STAGING_BYTES) flush();
    if (!staging.data() || staged >= STAGING_BYTES) {
        *buffer = nullptr;
        return;
    }
    lent->reset(staging.data() + staged, STAGING_BYTES - staged);
    *buffer = lent;
}

u32 SegmentWriter::commitImpl(u32 n) {
    if (!staging.data() || !path) return 0;
    if (n > STAGING_BYTES - staged) n = STAGING_BYTES - staged;
    if (n == 0) return 0;
    if (!hasSegment() || segmentBytes + n >= limit) {
        if (counter == 0xFFFFFFFFu) return 0;  // no name is left for a further segment
        // what is staged belongs to the segment before; the new bytes move to the front
        u32 before = staged;
        if (!flush()) return 0;
        if (before) Mem::copy(staging.data() + before, staging.data(), n);
        Ref<String> name = segmentName(path, counter);
        counter += 1;
        endSegment();
        if (!beginSegment(name)) return 0;
        segmentBytes = 0;
    }
    // taken: a full buffer goes out now, or at the next lend when it cannot
    staged += n;
    segmentBytes += n;
    if (staged == STAGING_BYTES) flush();
    return n;
}

SegmentReader::SegmentReader(const Ref<VolumeFiles>& files, const Ref<String>& path)
    : files(files),
      path(path),
      wholeBuffers(files->readsWholeBuffers()),
      view(MemInStream::create()),
      buffer(BUFFER_BYTES) {}

bool SegmentReader::openSegment(const Ref<String>& name) {
    closeSegment();
    handle = files->open(name, VolumeFiles::KIND_FILE, false);
    return handle != 0;
}

void SegmentReader::closeSegment() {
    if (handle) files->close(handle);
    handle = 0;
    position = 0;
}

u32 SegmentReader::readSegment(u8* dst, u32 want) {
    u32 k = files->read(handle, position, want, dst);
    if (k > want) k = want;
    position += k;
    return k;
}

u64 SegmentReader::advanceSegment(u64 n) {
    u64 size = segmentSize();
    u64 k = position < size ? size - position : 0;
    if (k > n) k = n;
    position += k;
    return k;
}

void SegmentReader::openNext() {
    if (counter == NO_MORE || !path) return;
    Ref<String> name = segmentName(path, counter);
    // An empty segment past the first is what a writer leaves after its last one.
    if (openSegment(name) && (counter == 0 || segmentSize() > 0)) counter += 1;
    else stop();
}

void SegmentReader::stop() {
    counter = NO_MORE;
    closeSegment();
}

u32 SegmentReader::readOn(u8* dst, u32 want) {
    if (!hasSegment()) openNext();
    u32 k = hasSegment() ? readSegment(dst, want) : 0;
    for (u32 moves = 0; k == 0 && hasSegment() && moves < 2; moves++) {
        // Nothing read inside a segment is a failure, not its end.
        if (position < segmentSize()) {
            logAt(LOG_ERROR)
                ->str("Couldn't read ")
                .str(segmentName(path, counter - 1))
                .str(" at ")
                .hex()
                .num(position)
                .endl();
            stop();
            break;
        }
        openNext();
        if (hasSegment()) k = readSegment(dst, want);
    }
    return k > want ? want : k;
}

void SegmentReader::getDataImpl(Ref<MemInStream>* out, u32 max) {
    if (buffer.data() && buffered < BUFFER_BYTES) {
        u32 want = wholeBuffers || max > BUFFER_BYTES ? BUFFER_BYTES : max;
        if (want > buffered) buffered += readOn(buffer.data() + buffered, want - buffered);
    }
    view->reset(buffer.data(), buffered);
    *out = view;
}

u32 SegmentReader::readAll(void* dst, u32 n) {
    if (wholeBuffers) return InFilterBase::readAll(dst, n);
    u8* out = static_cast<u8*>(dst);
    u32 done = buffered < n ? buffered : n;
    Mem::copy(buffer.data(), out, done);
    consumeImpl(done);
    // bounded: each round reads something or ends
    while (done < n) {
        u32 k = readOn(out + done, n - done);
        if (k == 0) break;
        done += k;
    }
    return done;
}

u64 SegmentReader::skipImpl(u64 n) {
    u32 held = n < buffered ? u32(n) : buffered;
    consumeImpl(held);
    u64 done = held;
    // bounded: each round moves on or opens the next segment, and segments end at a missing one
    while (done < n) {
        if (!hasSegment()) openNext();
        if (!hasSegment()) break;
        u64 k = advanceSegment(n - done);
        done += k;
        if (k == 0) {
            if (position < segmentSize()) {
                stop();
                break;
            }
            openNext();
        }
    }
    return done;
}

void SegmentReader::consumeImpl(u32 n) {
    if (n > buffered) n = buffered;
    if (n < buffered) Mem::copy(buffer.data() + n, buffer.data(), buffered - n);
    buffered -= n;
    view->reset(buffer.data(), buffered);
}

Ref<InFilter> createSegmentReader(const Ref<VolumeFiles>& files, const Ref<String>& path) {
    return files ? Ref<InFilter>(new SegmentReader(files, path)) : nullptr;
}

Ref<OutFilter> createSegmentWriter(const Ref<VolumeFiles>& files, const Ref<String>& path, u64 limit) {
    return files ? Ref<OutFilter>(new SegmentWriter(files, path, limit)) : nullptr;
}
