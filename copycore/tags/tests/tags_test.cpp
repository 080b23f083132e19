/*
 * Tests how tagged objects are written to and read from a byte stream, first as single records,
 * then as lists and as pairs of volume steps. Small fake classes supply payloads, Bytes catches
 * what is written, and the helpers record and u32s build the same layout by hand, so that reading
 * can be tested on damaged input too. Reading depends on the registry knowing a tag, which is why
 * noteRegistration stands ahead of the tests. That registry is one object shared by the whole
 * process, so a factory registered in one test is seen by the others.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "copycore/log/tests/LogCapture.h"
#include "copycore/log/Logger.h"
#include "copycore/streams/MemStreams.h"
#include "copycore/streams/StreamValues.h"
#include "copycore/tags/OperationPair.h"
#include "copycore/tags/ShiftOperation.h"
#include "copycore/tags/TagRegistry.h"
#include "copycore/tags/TaggedList.h"
#include "platform/system/Mem.h"

namespace {

constexpr u32 TAG_TEST = makeTag('T', 'E', 'S', 'T');

// A registered test class: a u32 and a name; read fails on the value 0xBAD.
class Note : public TaggedObject {
public:
    explicit Note(u32 v = 0) : value(v) {}
    bool write(const Ref<OutStrm>& out) override { return writeU32(out, value); }
    // The four bytes are consumed even when the value is refused, so a failure on 0xBAD is one of
    // content, not of length.
    bool read(const Ref<InStrm>& in) override { return readU32(in, &value) && value != 0xBAD; }
    u32 typeTag() override { return TAG_TEST; }
    u32 value;
};
Ref<TaggedObject> newNote() { return makeRef<Note>(); }
// Runs during static initialisation, so the factory is in place before the first test reads a
// TAG_TEST record.
TagFactoryRegistration noteRegistration(TAG_TEST, &newNote);

// Stand-ins for classes of other folders, by their tags.
class Plan : public TaggedObject {
public:
    Plan(u32 tag, u32 id) : tag(tag), id(id) {}
    bool write(const Ref<OutStrm>& out) override { return writeU32(out, id); }
    bool read(const Ref<InStrm>& in) override { return readU32(in, &id); }
    u32 typeTag() override { return tag; }
    u32 tag, id;
};

// A volume step that records its runs.
class Step : public TaggedOperation {
public:
    Step(bool ok, u64 delta, u64 count, std::vector<int>* log, int id)
        : ok(ok), delta(delta), count(count), log(log), id(id) {}
    bool write(const Ref<OutStrm>&) override { return true; }
    bool read(const Ref<InStrm>&) override { return true; }
    u32 typeTag() override { return TAG_TEST; }
    SectorShift mapSector(u64) override { return SectorShift{delta, count}; }
    bool apply(const Ref<BlockDev>&, const Ref<ProgressCounter>&) override {
        log->push_back(id);
        return ok;
    }
    bool ok;
    u64 delta, count;
    std::vector<int>* log;
    int id;
};

// Collects bytes.
class Bytes : public OutStrm {
public:
    u32 write(const void* d, u32 n) override {
        data.append(static_cast<const char*>(d), n);
        return n;
    }
    std::string data;
};

// Input that records the size of every read asked of it.
class Recorder : public InStrm {
public:
    // Members are initialised in declaration order, so keep must stay declared before in, which is
    // built over its bytes. The copy lets callers pass a temporary string.
    explicit Recorder(const std::string& d) : keep(d), in(MemInStream::create(keep.data(), u32(keep.size()))) {}
    u32 read(void* dst, u32 n) override {
        asks.push_back(n);
        return in->read(dst, n);
    }
    std::string keep;
    Ref<MemInStream> in;
    std::vector<u32> asks;
};

// Builds one record: tag and payload size, each a little-endian u32, then the payload. A four-byte
// payload gives 12 bytes, with 4 in the size field.
std::string record(u32 tag, const std::string& payload) {
    u8 h[8];
    putLE32(h, tag);
    putLE32(h + 4, u32(payload.size()));
    return std::string(reinterpret_cast<char*>(h), 8) + payload;
}

std::string u32s(std::initializer_list<u32> v) {
    std::string s;
    for (u32 x : v) {
        u8 b[4];
        putLE32(b, x);
        s.append(reinterpret_cast<char*>(b), 4);
    }
    return s;
}

Ref<InStrm> over(const std::string& s) { return makeRef<Recorder>(s); }

}  // namespace

TEST(TaggedRecord, FramingAndTagBytes) {
    EXPECT_EQ(TAG_ONDP, 0x4F4E4450u);
    EXPECT_EQ(TAG_OFOP, 0x4F464F50u);
    EXPECT_EQ(TAG_OISD, 0x4F495344u);
    Ref<Bytes> out = makeRef<Bytes>();
    ASSERT_TRUE(writeTagged(out, ShiftOperation::create(2048)));
    ASSERT_EQ(out->data.size(), 16u);
    // The tag is stored little-endian, so the letters of OCOP appear reversed.
    EXPECT_EQ(out->data.substr(0, 4), "POCO");
    EXPECT_EQ(getLE32(out->data.data() + 4), 8u);
    EXPECT_EQ(getLE64(out->data.data() + 8), 2048u);

    Ref<TaggedObject> back;
    ASSERT_TRUE(readTagged(over(out->data), &back));
    Ref<ShiftOperation> shift = refCast<ShiftOperation>(back);
    ASSERT_TRUE(shift);
    SectorShift s = shift->mapSector(0);
    EXPECT_EQ(s.delta, 2048u);
    EXPECT_EQ(s.count, ALL_ONES64);
    EXPECT_TRUE(shift->apply(nullptr, nullptr));
}

TEST(TaggedRecord, UnregisteredTagIsSkippedInPieces) {
    std::string skipped(700, 'z');
    std::string data = record(makeTag('N', 'O', 'N', 'E'), skipped) + record(TAG_TEST, u32s({42}));
    Ref<Recorder> in = makeRef<Recorder>(data);
    Ref<TaggedObject> obj;
    EXPECT_FALSE(readTagged(in, &obj));
    EXPECT_FALSE(obj);
    // Tag, size, then the 700 payload bytes in pieces: 512 and the remaining 188. A single request
    // for 700 would break this.
    EXPECT_EQ(in->asks, (std::vector<u32>{4, 4, 512, 188}));
    ASSERT_TRUE(readTagged(in, &obj));
    ASSERT_TRUE(refCast<Note>(obj));
    EXPECT_EQ(refCast<Note>(obj)->value, 42u);
}

TEST(TaggedRecord, RecordsThatPassTheDataAreRefused) {
    LogCapture log;
    Ref<TaggedObject> obj;
    // A size beyond the data: the object's read cannot run past its record.
    EXPECT_FALSE(readTagged(over(record(TAG_TEST, "").substr(0, 4) + u32s({100000, 7})), &obj));
    // The header claims 100000 bytes and four follow. Those four would satisfy Note, so it is the
    // claimed size that makes the record fail.
    EXPECT_NE(log.text().find("Tagged record passes the end of the data"), std::string::npos);
    // A payload shorter than its class needs fails even when more data follows.
    std::string shortOne = record(TAG_TEST, "ab") + record(TAG_TEST, u32s({9}));
    // The first payload has two bytes where Note needs four. Were the read not bounded by the
    // record, it would take two bytes of the next header and the second call would start out of
    // step.
    Ref<Recorder> in = makeRef<Recorder>(shortOne);
    EXPECT_FALSE(readTagged(in, &obj));
    ASSERT_TRUE(readTagged(in, &obj));
    EXPECT_EQ(refCast<Note>(obj)->value, 9u);
    // Bytes a reader leaves are skipped, so the next record is found.
    Ref<Recorder> longer = makeRef<Recorder>(record(TAG_TEST, u32s({5, 6, 7})) + record(TAG_TEST, u32s({8})));
    ASSERT_TRUE(readTagged(longer, &obj));
    ASSERT_TRUE(readTagged(longer, &obj));
    EXPECT_EQ(refCast<Note>(obj)->value, 8u);
    // A short header.
    EXPECT_FALSE(readTagged(over("abc"), &obj));
}

TEST(TaggedRecord, PayloadBeyondAU32SizeIsNotWritten) {
    // Claims 6 GiB without producing a byte: only a counter would take it.
    class Huge : public TaggedObject {
    public:
        bool write(const Ref<OutStrm>& out) override {
            for (int i = 0; i < 3; ++i)
                if (out->write(nullptr, 0x80000000u) != 0x80000000u) return false;
            return true;
        }
        bool read(const Ref<InStrm>&) override { return false; }
        u32 typeTag() override { return TAG_TEST; }
    };
    Ref<Bytes> out = makeRef<Bytes>();
    // Three times 0x80000000 is 0x180000000, which a u32 would cut to 0x80000000. Bytes would copy
    // from the null pointer, so the payload has to be measured before it is sent there.
    EXPECT_FALSE(writeTagged(out, makeRef<Huge>()));
    EXPECT_EQ(out->data.size(), 4u);  // the tag only; no wrong size follows
}

TEST(TaggedList, OrderFindCountAndRoundTrip) {
    Ref<TaggedList> list = TaggedList::create();
    // add returns the object's index among those with its tag, so the second TAG_OFOP gets 1
    // although it is the third object.
    EXPECT_EQ(list->add(makeRef<Plan>(TAG_OFOP, 1)), 0u);
    EXPECT_EQ(list->add(makeRef<Plan>(TAG_ONDP, 2)), 0u);
    EXPECT_EQ(list->add(makeRef<Plan>(TAG_OFOP, 3)), 1u);
    // Tag 0 stands for every tag, here and in find.
    EXPECT_EQ(list->count(0), 3u);
    EXPECT_EQ(list->count(TAG_OFOP), 2u);
    EXPECT_EQ(refCast<Plan>(list->find(TAG_OFOP, 1))->id, 3u);
    EXPECT_EQ(refCast<Plan>(list->find(0, 0))->id, 2u);
    EXPECT_FALSE(list->find(TAG_OFOP, 2));
    EXPECT_FALSE(list->find(TAG_OICT, 0));

    std::vector<u32> ids;
    for (Ref<TaggedEnumerator> e = list->enumerate(); e->hasMore(); e->next())
        ids.push_back(refCast<Plan>(e->current())->id);
    // TAG_ONDP comes ahead of TAG_OFOP although it was added later; the two objects with one tag
    // keep the order they were added in.
    EXPECT_EQ(ids, (std::vector<u32>{2, 1, 3}));

    Ref<Bytes> out = makeRef<Bytes>();
    ASSERT_TRUE(list->write(out));
    // A u32 count, then records of 12 bytes at offsets 4, 16 and 28, so the ids lie at 12, 24 and
    // 36.
    EXPECT_EQ(getLE32(out->data.data()), 3u);
    EXPECT_EQ(out->data.substr(4, 4), "PDNO");  // 'ONDP' first
    EXPECT_EQ(out->data.substr(16, 4), "POFO");
    EXPECT_EQ(getLE32(out->data.data() + 24), 1u);
    EXPECT_EQ(getLE32(out->data.data() + 36), 3u);
}

TEST(TaggedList, ReadDropsFailedObjectsAndKeepsTheRest) {
    std::string inner = u32s({2}) + record(TAG_TEST, u32s({11})) + record(TAG_TEST, u32s({12}));
    std::string data = u32s({5}) + record(TAG_TEST, u32s({1})) + record(TAG_TEST, u32s({0xBAD})) +
                       record(makeTag('X', 'X', 'X', 'X'), "12345") + record(TAG_OOSI, inner) +
                       record(TAG_OCOP, std::string(8, '\0'));
    Ref<TaggedList> list = TaggedList::create();
    ASSERT_TRUE(list->read(over(data)));
    // Of five records the 0xBAD note and the unregistered XXXX are dropped, and read still
    // succeeds. The nested list counts as one object; its two notes are not added to the outer
    // count.
    EXPECT_EQ(list->count(0), 3u);
    EXPECT_EQ(list->count(TAG_TEST), 1u);
    Ref<TaggedList> nested = refCast<TaggedList>(list->find(TAG_OOSI, 0));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->count(TAG_TEST), 2u);
    EXPECT_TRUE(refCast<ShiftOperation>(list->find(TAG_OCOP, 0)));

    // Reading again starts from an empty list.
    ASSERT_TRUE(list->read(over(u32s({0}))));
    EXPECT_EQ(list->count(0), 0u);
}

TEST(TaggedList, CountsAndNestingBeyondTheDataAreRefused) {
    LogCapture log;
    Ref<TaggedList> list = TaggedList::create();
    // Four thousand million records promised, one present: no long loop, false.
    EXPECT_FALSE(list->read(over(u32s({0xFFFFFFFFu}) + record(TAG_TEST, u32s({1})))));
    EXPECT_NE(log.text().find("Tagged list ends after"), std::string::npos);
    // Lists inside lists, far deeper than any image holds.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep = u32s({TAG_OOSI}) + u32s({0xFFFFFFFFu, 1}) + deep;
    EXPECT_FALSE(list->read(over(u32s({1}) + deep)));
    EXPECT_NE(log.text().find("nested too deep"), std::string::npos);
}

TEST(OperationPair, SequenceMapApplyAndStorage) {
    std::vector<int> runs;
    Ref<TaggedOperation> a = makeRef<Step>(false, 10, 100, &runs, 1);
    Ref<TaggedOperation> b = makeRef<Step>(true, 5, 50, &runs, 2);
    EXPECT_FALSE(sequence(nullptr, nullptr));
    EXPECT_EQ(sequence(nullptr, b), b);
    EXPECT_EQ(sequence(a, nullptr), a);
    Ref<TaggedOperation> pair = sequence(a, b);
    ASSERT_TRUE(refCast<OperationPair>(pair));
    // The shifts add up, 10 + 5, and the count is the smaller of 100 and 50, because the sum holds
    // only as far as both steps vouch for theirs.
    SectorShift s = pair->mapSector(7);
    EXPECT_EQ(s.delta, 15u);
    EXPECT_EQ(s.count, 50u);
    EXPECT_FALSE(pair->apply(nullptr, nullptr));
    EXPECT_EQ(runs, (std::vector<int>{1}));  // the second never ran
    runs.clear();
    EXPECT_TRUE(sequence(b, b)->apply(nullptr, nullptr));
    EXPECT_EQ(runs, (std::vector<int>{2, 2}));

    Ref<TaggedOperation> stored =
        OperationPair::create(ShiftOperation::create(2048), ShiftOperation::create(0x100000000ull));
    Ref<Bytes> out = makeRef<Bytes>();
    ASSERT_TRUE(writeTagged(out, stored));
    EXPECT_EQ(out->data.substr(0, 4), "CPOO");
    // Two complete records of 16 bytes each, nested as the pair's payload.
    EXPECT_EQ(getLE32(out->data.data() + 4), 32u);
    Ref<TaggedObject> back;
    ASSERT_TRUE(readTagged(over(out->data), &back));
    Ref<OperationPair> p = refCast<OperationPair>(back);
    ASSERT_TRUE(p);
    // The second shift needs more than 32 bits; cut to a u32 it would be 0 and the sum 2048.
    EXPECT_EQ(p->mapSector(0).delta, 2048u + 0x100000000ull);
    EXPECT_EQ(refCast<ShiftOperation>(p->getSecond())->delta(), 0x100000000ull);
    // A pair whose parts are not operations is refused.
    EXPECT_FALSE(readTagged(over(record(TAG_OOPC, record(TAG_TEST, u32s({1})) + record(TAG_TEST, u32s({2})))), &back));
}

TEST(TagRegistry, FirstFactoryStays) {
    Ref<TagRegistry> r = TagRegistry::instance();
    EXPECT_EQ(r, TagRegistry::instance());
    EXPECT_TRUE(r->has(TAG_OCOP) && r->has(TAG_OOPC) && r->has(TAG_OOSI) && r->has(TAG_TEST));
    // A second factory for a taken tag must be ignored. If it replaced the first, createByTag
    // would return a shift here, and tests that read notes later in the same process would fail
    // too.
    r->registerFactory(TAG_TEST, [] { return Ref<TaggedObject>(ShiftOperation::create(1)); });
    EXPECT_TRUE(refCast<Note>(createByTag(TAG_TEST)));
    EXPECT_FALSE(createByTag(makeTag('N', 'O', 'P', 'E')));
}
