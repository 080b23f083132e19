/*
 * Keeps an image as a folder with a data file for each stream and a container file that lists
 * them. createStreamWriter first records an incomplete placeholder, then the stream writer gets
 * its file through createDataFile, and its destructor calls finishStream to put the final figures
 * in the placeholder's place. The container is rewritten at both points, so a backup that stops
 * midway still shows which stream was begun. The reader finds the container in the folder, loads
 * it and opens streams by their index.
 */
#include "ImageFolder.h"
#include "copycore/log/Logger.h"
#include "platform/system/EmbFile.h"

namespace {
Ref<String> text(const char* s) { return String::create(s); }
}

Ref<ImageFileWriter> ImageFileWriter::create(const Ref<FileAccessorFactory>& accessor, const Ref<String>& folder,
                                             const Ref<String>& name, bool compressed, u32 sectorSize) {
    if (!accessor) return nullptr;
    // Checked before any path is built, since the name becomes both the folder and the container
    // file in it.
    if (!isSafePathComponent(name)) {
        logAt(LOG_ERROR)->str("Image name is no folder name: ").str(name ? name : text("")).endl();
        return nullptr;
    }
    Ref<ImageFileWriter> w(new ImageFileWriter());
    w->accessor = accessor;
    w->path = accessor->joinPath(folder, name);
    w->lock = Mon::create();
    if (compressed) logAt(LOG_ERROR)->str("ZLib support disabled").endl();
    w->container = ImageContainer::create(name, text("Duplora"), text(""), sectorSize);
    w->writeDecoration("desktop.ini", "__desktop.ini");
    w->writeDecoration("duplora.ico", "__duplora.ico");
    // Windows Explorer heeds a folder's desktop.ini only when the folder itself is marked
    // read-only or system.
    accessor->setAttribute(w->path, text("readonly"), text("true"));
    return w;
}

// Decoration only: a file that cannot be made is passed over and does not mark the image as
// failed.
void ImageFileWriter::writeDecoration(const char* fileName, const char* embedded) {
    Ref<String> file = accessor->joinPath(path, text(fileName));
    Ref<OutFilter> out = accessor->openWrite(file, 0x7FFFFFFF);
    Ref<EmbFile> in = EmbFile::open(embedded);
    if (!out || !in) return;
    u64 copied = 0;
    u8 piece[256];
    while (copied < in->size()) {
        u32 k = in->read(piece, sizeof(piece));
        // Ends the copy if the embedded file yields less than its size() says; otherwise the loop
        // would not finish.
        if (k == 0) break;
        out->write(piece, k);
        copied += k;
    }
    // Lets go of the output before the attribute is set on the finished file.
    out = nullptr;
    accessor->setAttribute(file, text("hidden"), text("true"));
}

Ref<OutFilter> ImageFileWriter::createDataFile(const Ref<String>& name) {
    MonLock g(lock);
    if (!isSafePathComponent(name)) {
        logAt(LOG_ERROR)->str("Stream name is no file name").endl();
        return nullptr;
    }
    return accessor->openWrite(accessor->joinPath(path, name), 0x7FFFFFFF);
}

Ref<ImageStreamWriter> ImageFileWriter::createStreamWriter(const Ref<String>& name, u64 start, StreamKind kind) {
    // Held while the stream writer's constructor calls createDataFile and while writeContainer
    // runs. Both lock again on the same thread, so the monitor has to be re-entrant.
    MonLock g(lock);
    container->addStream(StreamDescriptor::create(name));
    if (!writeContainer()) failed = 1;
    Ref<ImageStreamWriter> w = ImageStreamWriter::create(Ref<ImageFileWriter>(this), name, start, kind);
    // Without a data file the writer is dropped here. Its destructor then calls finishStream,
    // which leaves the stream in the container as incomplete.
    if (!w || !w->hasData()) return nullptr;
    return w;
}

void ImageFileWriter::finishStream(const Ref<String>& name, u64 start, StreamKind kind, u64 length, u64 blockCount,
                                   u64 highestBlock, bool complete, const Ref<TaggedList>& tagged) {
    MonLock g(lock);
    Ref<StreamDescriptor> d = StreamDescriptor::create(name);
    d->start = start;
    d->length = length;
    d->blockCount = blockCount;
    d->highestBlock = highestBlock;
    if (tagged)
        for (Ref<TaggedEnumerator> e = tagged->enumerate(); e->hasMore(); e->next()) d->add(e->current());
    // A new descriptor starts as incomplete, so only this line can make the stream count as whole.
    if (complete) d->incomplete = 0;
    d->type = typeCodeForKind(kind);
    // the stream keeps its place: the streams are read back in the order they began
    container->replaceStream(name, d);
    if (!writeContainer()) failed = 1;
}

// Changes the container in memory only; writeContainer must be called afterwards for the mark to
// reach the disk.
void ImageFileWriter::markUnfinished() {
    MonLock g(lock);
    for (u32 i = 0; i < container->streamCount(); ++i)
        if (container->streamAt(i)->incomplete) return;
    container->addStream(StreamDescriptor::create(String::create("unfinished")));
}

void ImageFileWriter::setComment(const Ref<String>& text) {
    MonLock g(lock);
    container->comment = text;
}

bool ImageFileWriter::writeContainer() {
    MonLock g(lock);
    // The file bears the image's name, and ImageFileReader looks for an entry ending in ".img", so
    // the name needs that ending to be found again.
    Ref<OutFilter> out = accessor->openWrite(accessor->joinPath(path, container->name), 0x7FFFFFFF);
    bool ok = out && container->write(out) && endData(out);
    // The file is released before the accessor is flushed, and the flush runs even after a failed
    // write. Either failure makes the result false.
    out = nullptr;
    if (!accessor->flush()) ok = false;
    if (!ok) logAt(LOG_ERROR)->str("Couldn't write the image container").endl();
    return ok;
}

// Null only for a null accessor. A bad name, a missing folder or an unreadable container still
// gives a reader, whose container() is null.
Ref<ImageFileReader> ImageFileReader::create(const Ref<FileAccessorFactory>& accessor, const Ref<String>& folder,
                                             const Ref<String>& name) {
    if (!accessor) return nullptr;
    Ref<ImageFileReader> r(new ImageFileReader());
    r->accessor = accessor;
    if (!isSafePathComponent(name)) return r;
    r->path = accessor->joinPath(folder, name);
    Ref<DirIterator> it = accessor->openDirectory(r->path);
    if (!it) return r;
    Ref<String> candidate;
    // bounded: a folder lists each entry once
    for (u32 i = 0; i < 0x100000; ++i) {
        Ref<DirEntry> e = it->next();
        if (!e) break;
        Ref<String> n = e->name();
        // The length test keeps the substring start from going below zero. The match is
        // case-sensitive, and with several matches the last one listed wins.
        if (n && n->length() >= 4 && n->substring(n->length() - 4)->equalsExact(".img") && isSafePathComponent(n))
            candidate = accessor->joinPath(r->path, n);
    }
    if (!candidate) return r;
    Ref<InFilter> in = accessor->openRead(candidate);
    Ref<ImageContainer> c = ImageContainer::create();
    // The image is set only after the whole container was read, so a partly filled one is never
    // exposed.
    if (in && c->read(in)) r->image = c;
    return r;
}

Ref<ImageStreamReader> ImageFileReader::openStream(u32 index) {
    if (!image) {
        logAt(LOG_WARNING)->str("Opening non-existent file").endl();
        return nullptr;
    }
    Ref<StreamDescriptor> d = image->streamAt(index);
    if (!d) return nullptr;
    return ImageStreamReader::create(accessor, path, d);
}

Ref<ImageDescriptor> ImageFileReader::descriptor() {
    if (!image) return nullptr;
    // Goes from the last stream to the first and stops at the first partition whose file system is
    // recognised. With a boot stream at 0 and partitions at 1 and 2, stream 2 is tried first.
    for (u32 i = image->streamCount(); i-- > 0;) {
        if (image->streamAt(i)->type != STREAM_TYPE_PARTITION) continue;
        Ref<ImageStreamReader> r = openStream(i);
        if (r && r->fileSystemType() != -1) {
            // Limits are fixed at construction, so a temporary descriptor works out size(1) for
            // the first one.
            Ref<ImageDescriptor> probe = createLiveImageDescriptor(image, false, 0, 0, 0);
            return createLiveImageDescriptor(image, true, probe->size(1), ALL_ONES64, ALL_ONES64);
        }
    }
    return createLiveImageDescriptor(image, false, 0, 0, 0);
}

Ref<ImageStreamEnumerator> ImageFileReader::streams() {
    // The enumerator holds this reader, so it stays usable after the caller lets the reader go.
    // Its current() and valid() each open the stream anew.
    return Ref<ImageStreamEnumerator>(new ImageStreamEnumerator(Ref<ImageFileReader>(this)));
}
