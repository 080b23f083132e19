/*
 * Stores and loads an image container as a run of records: a u32 tag, a u32 payload size, then the
 * payload. ImageContainer::write puts out the magic and version, the texts and the date, then for
 * every stream an empty record 5 followed by the descriptor's own records, and last the sector
 * size. Reading follows the same path: record 5 hands the input to a new StreamDescriptor, which
 * takes records until 0x1008 and gives control back to the container's loop. Descriptors point
 * back weakly to their container to ask for its sector size.
 */
#include "ImageContainer.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/ByteCounter.h"
#include "copycore/streams/StreamValues.h"
#include "copycore/tags/TagRegistry.h"
#include "platform/streamio/InBuffer.h"
#include "platform/streamio/OutBuffer.h"
#include "platform/sysint/RTC.h"
#include "platform/system/Mem.h"

namespace {

// Exclusive bound, so the longest text on disk has 4095 bytes. writeText cuts to it and both read
// methods refuse more, so writer and reader must change together.
constexpr u32 MAX_TEXT = 4096;

// With n of 0 the data pointer is never touched, which is why marker records may pass nullptr. A
// short write of the payload counts as failure.
bool writeRecord(const Ref<OutStrm>& out, u32 tag, const void* data, u32 n) {
    if (!writeU32(out, tag) || !writeU32(out, n)) return false;
    return n == 0 || out->write(data, n) == n;
}

// A null text is written as a record of size 0. A text of 5000 bytes is cut to 4095, because a
// record of 4096 would make the whole container unreadable.
bool writeText(const Ref<OutStrm>& out, u32 tag, const Ref<String>& text) {
    u32 n = text ? text->length() : 0;
    if (n >= MAX_TEXT) n = MAX_TEXT - 1;
    return writeRecord(out, tag, text ? text->cstr() : "", n);
}

bool writeU64Record(const Ref<OutStrm>& out, u32 tag, u64 v) {
    u8 b[8];
    putLE64(b, v);
    return writeRecord(out, tag, b, 8);
}

// Allocates the full length before reading, so callers must check it against MAX_TEXT first. On a
// short read *out keeps its old value.
bool readText(const Ref<InStrm>& in, u32 length, Ref<String>* out) {
    std::string s(length, '\0');
    if (length && in->read(s.data(), length) != length) return false;
    *out = String::create(s);
    return true;
}

// Skips a record's payload; false when the data ends first.
bool skip(const Ref<InStrm>& in, u32 length) {
    u8 buf[256];
    while (length > 0) {
        // A short read is no error here; the loop asks again for what is left. A payload of 600
        // bytes takes reads of 256, 256 and 88 when each one is filled.
        u32 k = in->read(buf, length < sizeof(buf) ? length : u32(sizeof(buf)));
        if (k == 0) return false;
        length -= k;
    }
    return true;
}

bool fail(const char* text) {
    logAt(LOG_ERROR)->str(text).endl();
    return false;
}

// Built during static initialization. Each factory yields an empty object, whose content is then
// filled by its read().
TagFactoryRegistration containerFactory(TAG_OICT, [] { return Ref<TaggedObject>(ImageContainer::create()); });
TagFactoryRegistration descriptorFactory(TAG_OISD, [] { return Ref<TaggedObject>(StreamDescriptor::create()); });

}  // namespace

// The two enums number the same things differently: STREAM_PARTITION is 2 in memory but 1 on disk.
// Convert through these functions, never by a cast.
u32 typeCodeForKind(StreamKind kind) {
    switch (kind) {
    case STREAM_PARTITION: return STREAM_TYPE_PARTITION;
    case STREAM_BOOT_PARTITION: return STREAM_TYPE_WINDOWS_BOOT;
    case STREAM_RAW: return STREAM_TYPE_RAW;
    default: return STREAM_TYPE_OTHER;
    }
}

// An unknown code is no error. Even the 0 of a descriptor whose type was never set becomes
// STREAM_OTHER.
StreamKind kindForTypeCode(u32 type) {
    switch (type) {
    case STREAM_TYPE_PARTITION: return STREAM_PARTITION;
    case STREAM_TYPE_WINDOWS_BOOT: return STREAM_BOOT_PARTITION;
    case STREAM_TYPE_RAW: return STREAM_RAW;
    case STREAM_TYPE_BOOT_AREA: return STREAM_BOOT_AREA;
    case STREAM_TYPE_OUTSIDE: return STREAM_OUTSIDE;
    default: return STREAM_OTHER;
    }
}

Ref<StreamDescriptor> StreamDescriptor::create(const Ref<String>& name) {
    Ref<StreamDescriptor> d(new StreamDescriptor());
    d->name = name;
    return d;
}

// The weak reference gives null when no container was set or it has been released; 512 is also the
// container's own default.
u32 StreamDescriptor::sourceSectorSize() {
    Ref<ImageContainer> c = container.get();
    return c ? c->sourceSectorSize : 512;
}

// Weak because the container already holds its descriptors strongly; a strong reference back would
// form a cycle that keeps both alive.
void StreamDescriptor::setContainer(const Ref<ImageContainer>& c) { container = WeakRef<ImageContainer>(c); }

bool StreamDescriptor::write(const Ref<OutStrm>& out) {
    u8 t[4];
    putLE32(t, type);
    writeText(out, 0x1000, name);
    writeU64Record(out, 0x1001, start);
    writeU64Record(out, 0x1002, length);
    writeU64Record(out, 0x1003, blockCount);
    writeRecord(out, 0x1007, t, 4);
    writeU64Record(out, 0x1004, highestBlock);
    // Has to come before 0x1008, because the reader stops there and would not see it.
    if (incomplete) writeRecord(out, 0x1009, nullptr, 0);
    // The size of the tagged objects precedes them, so they are written twice: first into a
    // counter to learn the size, then to the real output. Both passes must produce the same number
    // of bytes, or the tags behind them no longer line up.
    Ref<ByteCounter> counter = ByteCounter::create();
    if (!tagged->write(counter) || counter->overflowed()) return false;
    if (!writeU32(out, 0x2000) || !writeU32(out, counter->getCount())) return false;
    if (!tagged->write(out)) return false;
    return writeRecord(out, 0x1008, nullptr, 0);
}

// The stream counts as incomplete until 0x1008 is reached without a 0x1009 before it. Data that
// ends where a tag should begin still returns true, but leaves incomplete at 1.
bool StreamDescriptor::read(const Ref<InStrm>& in) {
    incomplete = 1;
    bool seen1009 = false;
    for (;;) {
        u32 tag, size;
        if (!readU32(in, &tag)) return true;
        if (!readU32(in, &size)) return fail("Couldn't read size!");
        // The four u64 records only choose their target and message in the switch; the size check
        // and the read are shared below it. For other tags field stays null.
        u64* field = nullptr;
        const char* wrongSize = nullptr;
        switch (tag) {
        case 0x1000:
            if (size >= MAX_TEXT) return fail("Name too long!");
            if (!readText(in, size, &name)) return fail("Couldn't read name!");
            break;
        case 0x1001:
            field = &start;
            wrongSize = "Start has wrong data size";
            break;
        case 0x1002:
            field = &length;
            wrongSize = "Length has wrong data size";
            break;
        case 0x1003:
            field = &blockCount;
            wrongSize = "blockCount has wrong data size";
            break;
        case 0x1004:
            field = &highestBlock;
            wrongSize = "Highest block has wrong data size";
            break;
        case 0x1007:
            if (size != 4) return fail("stream type has wrong data size");
            if (!readU32(in, &type)) return fail("Wrong format");
            break;
        case 0x1005: {
            u32 value;
            readU32(in, &value);
            return fail("Invalid filter descriptor");
        }
        case 0x1008: incomplete = seen1009 ? 1 : 0; return true;
        case 0x1009: seen1009 = true; break;
        case 0x2000:
            // The list reads from the same input, so it must stop exactly at the end of its
            // payload for the next tag to be found.
            if (!tagged->read(in)) return false;
            break;
        default:
            if (!skip(in, size)) return fail("Wrong format");
        }
        if (field) {
            if (size != 8) return fail(wrongSize);
            if (!readU64(in, field)) return fail("Wrong format");
        }
    }
}

Ref<ImageContainer> ImageContainer::create(const Ref<String>& name, const Ref<String>& creator,
                                           const Ref<String>& comment, u32 sourceSectorSize) {
    Ref<ImageContainer> c(new ImageContainer());
    c->name = name;
    c->creator = creator;
    c->comment = comment;
    c->sourceSectorSize = sourceSectorSize;
    DateTime t = RTC::create()->now();
    // Layout: day, month, year in two bytes with the low one first, hour, minute, second. 5 March
    // 2024, 14:30:00 gives 5, 3, 0xE8, 0x07, 14, 30, 0.
    c->date[0] = u8(t.day);
    c->date[1] = u8(t.month);
    putLE16(c->date + 2, u16(t.year));
    c->date[4] = u8(t.hour);
    c->date[5] = u8(t.minute);
    c->date[6] = u8(t.second);
    return c;
}

Ref<ImageContainer> ImageContainer::create() { return Ref<ImageContainer>(new ImageContainer()); }

void ImageContainer::addStream(const Ref<StreamDescriptor>& s) {
    if (!s) return;
    s->setContainer(Ref<ImageContainer>(this));
    streams.push_back(s);
}

// Removes only the first stream of that name; later ones move down by one index.
void ImageContainer::removeStream(const Ref<String>& n) {
    for (size_t i = 0; i < streams.size(); ++i)
        if (stringEquals(streams[i]->name, n)) {
            streams.erase(streams.begin() + long(i));
            return;
        }
}

void ImageContainer::replaceStream(const Ref<String>& n, const Ref<StreamDescriptor>& s) {
    if (!s) return;
    for (size_t i = 0; i < streams.size(); ++i)
        if (stringEquals(streams[i]->name, n)) {
            // The new descriptor needs its back reference set here, as this path does not go
            // through addStream.
            s->setContainer(Ref<ImageContainer>(this));
            streams[i] = s;
            return;
        }
    addStream(s);
}

// The buffer collects the many small records before they go to the target. A descriptor that fails
// still has the buffer flushed before false is returned.
bool ImageContainer::write(const Ref<OutStrm>& target) {
    Ref<OutBuffer> out = OutBuffer::create(target, 0x20000);
    if (!out) return false;
    out->write("IMGC", 4);
    writeU32(out, 1);
    writeText(out, 0, name);
    writeText(out, 1, creator);
    writeText(out, 2, comment);
    writeRecord(out, 4, date, 7);
    for (const Ref<StreamDescriptor>& s : streams) {
        // Only a marker of size 0: the descriptor's records follow it at the same level and are
        // not counted as its payload.
        writeRecord(out, 5, nullptr, 0);
        if (!s->write(out)) {
            out->flush();
            return false;
        }
    }
    writeU64Record(out, 6, sourceSectorSize);
    // every write is checked here at once: a container that did not reach its file fails the image
    return out->flush() && !out->failed();
}

// Resets the sector size, so that a container without record 6 reports 512. On false the object
// may hold the streams read so far, so the caller should drop it, as ImageFileReader::create does.
bool ImageContainer::read(const Ref<InStrm>& source) {
    sourceSectorSize = 512;
    u8 magic[4];
    u32 version = 0;
    if (!source || source->read(magic, 4) != 4 || Mem::compare(magic, "IMGC", 4) != 0 || !readU32(source, &version) ||
        version != 1)
        return fail("Wrong image tag/version");
    streams.clear();
    // The header was taken straight from source. From here on everything must come through the
    // buffer, which may already have read further ahead in source.
    Ref<InBuffer> in = InBuffer::create(source, 0x20000);
    for (;;) {
        u32 tag, length;
        // There is no end record; running out of data at a tag is how a container normally ends.
        if (!readU32(in, &tag)) return true;
        if (!readU32(in, &length)) return fail("Couldn't read size!");
        switch (tag) {
        case 0:
        case 1:
        case 2: {
            static const char* const tooLong[] = {"Name too long!", "Creator too long!", "Comment too long!"};
            // The tag serves as index into the messages, which holds because the cases admit only
            // 0, 1 and 2.
            if (length >= MAX_TEXT) return fail(tooLong[tag]);
            Ref<String>* field = tag == 0 ? &name : tag == 1 ? &creator : &comment;
            if (!readText(in, length, field)) return fail("Couldn't read size!");
            break;
        }
        case 4:
            if (length != 7) return fail("Date has wrong format");
            if (in->read(date, 7) != 7) return fail("Date has wrong format");
            break;
        case 5: {
            Ref<StreamDescriptor> s = StreamDescriptor::create();
            if (!s->read(in)) return fail("Unable to read stream descriptor");
            addStream(s);
            break;
        }
        case 6: {
            u64 v;
            if (length != 8 || !readU64(in, &v)) return fail("Original sector size too small");
            sourceSectorSize = u32(v);
            break;
        }
        default: skip(in, length);
        }
    }
}
