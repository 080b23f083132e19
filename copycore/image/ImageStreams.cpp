/*
 * Carries the bytes of one stream to or from its data file and keeps the figures its descriptor
 * needs. The writer passes the file's own buffers through, counts what is committed and reports to
 * the ImageFileWriter when it is destroyed. The reader counts what is consumed and holds every way
 * of reading to the same limit. It can also decode the first data to recognise a file system, from
 * which the volume questions are answered.
 */
#include "ImageStreams.h"
#include "copycore/access/SegmentStreams.h"
#include "copycore/blocklist/BlockListDecoder.h"
#include "copycore/image/ImageFolder.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/ReadAhead.h"
#include "platform/system/Mem.h"

Ref<ImageStreamWriter> ImageStreamWriter::create(const Ref<ImageFileWriter>& store, const Ref<String>& name, u64 start,
                                                 StreamKind kind) {
    if (!store) return nullptr;
    // A data file that cannot be opened does not give null here; createStreamWriter asks hasData()
    // to find out.
    return Ref<ImageStreamWriter>(new ImageStreamWriter(store, name, start, kind));
}

ImageStreamWriter::ImageStreamWriter(const Ref<ImageFileWriter>& store, const Ref<String>& name, u64 start,
                                     StreamKind kind)
    : store(store), name(name), start(start), kind(kind), tagged(TaggedList::create()) {
    inner = store->createDataFile(name);
}

// Releasing the last reference is what records the stream. eof() goes first, so that the file has
// been told of the end before allWritten() asks about it.
ImageStreamWriter::~ImageStreamWriter() {
    eof();
    // a stream whose data did not all reach its file is never recorded as complete
    store->finishStream(name, start, kind, length, blockCount, highestBlock, complete && allWritten(), tagged);
}

bool ImageStreamWriter::allWritten() {
    // Only an OutFilterBase can say whether its data arrived; for other outputs the failed flag
    // from short commits has to do.
    Ref<OutFilterBase> file = refCast<OutFilterBase>(inner);
    return inner && !failed && (!file || file->allWritten());
}

void ImageStreamWriter::getBufferImpl(Ref<MemOutStream>* buffer) {
    if (inner) inner->getBuffer(buffer);
    else *buffer = nullptr;
}

u32 ImageStreamWriter::commitImpl(u32 n) {
    if (!inner) return 0;
    // Only accepted bytes count. If 4096 are committed and 1000 taken, length grows by 1000 and
    // failed stays set for good.
    u32 k = inner->commit(n);
    if (k < n) failed = 1;
    length += k;
    return k;
}

void ImageStreamWriter::eofImpl() {
    if (inner) inner->eof();
}

void ImageStreamWriter::addIndexRecord(u64 position, u64 firstBlock) {
    // The index file is made with the first record, so a stream without records has none. If it
    // cannot be created the record is dropped and the stream goes on.
    if (!index) index = store->createDataFile(name->concat(".idx"));
    if (!index) return;
    u8 record[16];
    putLE64(record, position);
    putLE64(record + 8, firstBlock);
    index->write(record, 16);
}

Ref<ImageStreamReader> ImageStreamReader::create(const Ref<FileAccessorFactory>& accessor,
                                                 const Ref<String>& folderPath, const Ref<StreamDescriptor>& d) {
    if (!accessor || !d) return nullptr;
    // The name comes from the container file, so it is checked before it becomes part of a path.
    if (!isSafePathComponent(d->name)) {
        logAt(LOG_ERROR)->str("Stream name is no file name: ").str(d->name ? d->name : String::create("")).endl();
        return nullptr;
    }
    Ref<ImageStreamReader> r(new ImageStreamReader());
    r->inner = accessor->openRead(accessor->joinPath(folderPath, d->name));
    if (!r->inner) return nullptr;
    r->streamStart = d->start;
    r->streamLength = d->length;
    r->blocks = d->blockCount;
    r->highest = d->highestBlock;
    r->streamKind = kindForTypeCode(d->type);
    r->sectorSize = d->sourceSectorSize();
    // An incomplete stream whose writer was released recorded the bytes its
    // data file took; past them lie only segments left by an older image.
    if (!d->incomplete || d->length > 0) r->limit = d->length;
    r->view = MemInStream::create();
    r->tagged = TaggedList::create();
    for (Ref<TaggedEnumerator> e = d->enumerate(); e->hasMore(); e->next()) r->tagged->add(e->current());
    return r;
}

// The wrapper takes the place of inner, so all later reads pass through it. If none can be made,
// reading goes on directly.
void ImageStreamReader::readAhead() {
    // a piece of one file read each
    Ref<InFilter> ahead = inner ? createReadAhead(inner, SegmentReader::BUFFER_BYTES) : nullptr;
    if (ahead) inner = ahead;
}

void ImageStreamReader::getDataImpl(Ref<MemInStream>* buffer, u32 max) {
    Ref<MemInStream> b;
    inner->getData(&b, max);
    u32 len = b ? b->length() : 0;
    // With a limit of 1000 and 900 consumed, a piece of 256 bytes is shown as 100. The view points
    // into inner's buffer and copies nothing, so it depends on that buffer staying valid.
    u64 left = limit - consumed;
    if (u64(len) > left) len = u32(left);
    view->reset(b ? b->data() : nullptr, len);
    *buffer = view;
}

void ImageStreamReader::consumeImpl(u32 n) {
    // The view still has the clipped length of the last getData, so consuming cannot pass the
    // limit even if the caller asks for more.
    if (n > view->length()) n = view->length();
    inner->consume(n);
    consumed += n;
}

u32 ImageStreamReader::readAll(void* dst, u32 n) {
    // This path goes round the view, so it has to apply the limit and count the bytes itself.
    u64 left = limit - consumed;
    if (u64(n) > left) n = u32(left);
    u32 k = inner->read(dst, n);
    consumed += k;
    return k;
}

u64 ImageStreamReader::skipImpl(u64 n) {
    u64 left = limit - consumed;
    u64 k = inner->skip(n < left ? n : left);
    consumed += k;
    return k;
}

// Works on the data at the current position, so it must run before anything is consumed. A success
// is kept and answered at once later; a failure is tried again on the next call.
bool ImageStreamReader::probeVolume() {
    if (probed) return true;
    Ref<BlockBufferPool> pool = BlockBufferPool::create(0x1000, 512);
    Ref<BlockListDecoder> decoder = BlockListDecoder::create(pool);
    if (!pool || !decoder) return false;
    Ref<MemInStream> data;
    getData(&data, ALL_ONES32);
    if (data && data->length()) decoder->write(data->data(), data->length());
    void* run = nullptr;
    u64 first = 0;
    u32 count = 0;
    FSProbeInfo info;
    // The decoder has put the blocks into the pool; only the first run of them is examined, as
    // count blocks of 512 bytes.
    if (pool->nextRun(&run, &first, &count) && probeFileSystem(static_cast<u8*>(run), count * 512, &info)) {
        probe = info;
        probed = 1;
    }
    // Ends the getData above without taking a byte, so a later reader still gets the stream from
    // the same place.
    consume(0);
    return probed != 0;
}

u64 ImageStreamReader::volumeSectors() {
    // Converts file system blocks to sectors: 1000 blocks of 4096 bytes at 512 bytes a sector make
    // 8000. The sectorSize test also guards the division; without a known file system the highest
    // stored block decides.
    if (probeVolume() && sectorSize) return probe.totalBlocks * probe.blockSize / sectorSize;
    return highest + 1;
}

// The -1 is what ImageFileReader::descriptor tests to pass over partitions it cannot recognise.
s32 ImageStreamReader::fileSystemType() { return probeVolume() ? probe.fsType : -1; }

// "RAW" means no file system was recognised, while an empty text means one was found without a
// label.
Ref<String> ImageStreamReader::volumeLabel() {
    if (!probeVolume()) return String::create("RAW");
    return probe.label ? probe.label : String::create("");
}

std::vector<u8> ImageStreamReader::volumeSerial() { return probeVolume() ? probe.serial : std::vector<u8>(); }
