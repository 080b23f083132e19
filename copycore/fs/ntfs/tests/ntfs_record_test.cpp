#include <gtest/gtest.h>
#include <vector>
#include "copycore/fs/ntfs/NTFSAttributeStream.h"
#include "copycore/fs/ntfs/NTFSRecord.h"
#include "platform/system/Mem.h"

namespace {
constexpr u32 RS = 1024;

// A record of two sectors with an update sequence (number seq) and one
// resident attribute of type 0x60 holding "AB" as UTF-16.
std::vector<u8> makeRecord(u16 seq) {
    std::vector<u8> r(RS, 0);
    Mem::copy("FILE", r.data(), 4);
    putLE16(&r[0x04], 0x30);
    putLE16(&r[0x06], 3);
    putLE16(&r[0x14], 0x38);
    putLE16(&r[0x16], 1);
    putLE32(&r[0x1C], RS);
    putLE16(&r[0x30], seq);
    u8* a = &r[0x38];
    putLE32(a, 0x60);
    putLE32(a + 4, 0x20);
    putLE32(a + 0x10, 4);
    putLE16(a + 0x14, 0x18);
    Mem::copy("A\0B\0", a + 0x18, 4);
    putLE32(&r[0x58], ATTR_END);
    // The true sector ends go into the sequence array, the number onto the disk.
    putLE16(&r[510], 0x1234);
    putLE16(&r[1022], 0x5678);
    for (u32 i = 1; i < 3; i++) {
        Mem::copy(&r[510 + 512 * (i - 1)], &r[0x30 + 2 * i], 2);
        putLE16(&r[510 + 512 * (i - 1)], seq);
    }
    return r;
}
}

TEST(NtfsRecord, UpdateSequenceIsCheckedUndoneAndRenewed) {
    std::vector<u8> raw = makeRecord(5);
    ASSERT_TRUE(checkRecord(raw.data(), RS));
    Ref<NTFSRecord> rec = NTFSRecord::create(nullptr, raw.data(), RS);
    EXPECT_EQ(rec->sequenceNumber(), 5);
    EXPECT_EQ(getLE16(&raw[510]), 0x1234);
    EXPECT_EQ(getLE16(&raw[1022]), 0x5678);
    ASSERT_EQ(rec->attributeCount(), 1u);
    Ref<NTFSAttribute> name = rec->attribute(ATTR_VOLUME_NAME);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->valueLength(), 4u);

    std::vector<u8> out = raw;  // bytes the record does not cover keep what they held
    ASSERT_TRUE(rec->serialize(out.data(), RS));
    EXPECT_EQ(getLE16(&out[0x30]), 6);
    EXPECT_EQ(getLE16(&out[510]), 6);
    EXPECT_EQ(getLE32(&out[0x18]), 0x60u);  // bytes in use: header, attribute, end marker, padding
    ASSERT_TRUE(checkRecord(out.data(), RS));
    Ref<NTFSRecord> again = NTFSRecord::create(nullptr, out.data(), RS);
    EXPECT_EQ(getLE16(&out[1022]), 0x5678);
    EXPECT_EQ(again->attributeCount(), 1u);
    EXPECT_EQ(rec->sequenceNumber(), 5);  // the kept number does not change

    // The number after 0xFFFF is 1, never 0 (0 would mean no update sequence).
    std::vector<u8> wrap = makeRecord(0xFFFF);
    Ref<NTFSRecord> w = NTFSRecord::create(nullptr, wrap.data(), RS);
    ASSERT_TRUE(w->serialize(out.data(), RS));
    EXPECT_EQ(getLE16(&out[0x30]), 1);
    EXPECT_TRUE(checkRecord(out.data(), RS));
}

TEST(NtfsRecord, DamagedRecordsAreRejectedOrCutShort) {
    std::vector<u8> raw = makeRecord(5);
    raw[1022] ^= 1;  // a torn write: one sector end differs
    EXPECT_FALSE(checkRecord(raw.data(), RS));
    raw = makeRecord(5);
    putLE16(&raw[0x06], 9);  // sequence array longer than the record's sectors
    EXPECT_FALSE(checkRecord(raw.data(), RS));
    raw = makeRecord(5);
    putLE16(&raw[0x04], RS - 1);  // array outside the record
    EXPECT_FALSE(checkRecord(raw.data(), RS));
    raw = makeRecord(5);
    raw[0x16] = 0;  // not in use
    EXPECT_FALSE(checkRecord(raw.data(), RS));

    // Attribute lengths 0 and past the record end the walk; a first offset
    // outside the record gives no attributes.
    for (u32 len : {0u, 8u, RS}) {
        raw = makeRecord(5);
        putLE32(&raw[0x3C], len);
        ASSERT_TRUE(checkRecord(raw.data(), RS));
        EXPECT_EQ(NTFSRecord::create(nullptr, raw.data(), RS)->attributeCount(), 0u) << len;
    }
    raw = makeRecord(5);
    putLE16(&raw[0x14], 0xFFF0);
    EXPECT_EQ(NTFSRecord::create(nullptr, raw.data(), RS)->attributeCount(), 0u);
    // A value that claims more than the attribute holds is clipped to it.
    raw = makeRecord(5);
    putLE32(&raw[0x38 + 0x10], 0x10000);
    Ref<NTFSAttribute> a = NTFSRecord::create(nullptr, raw.data(), RS)->attribute(ATTR_VOLUME_NAME);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->valueLength(), 8u);
    EXPECT_TRUE(a->runList().damaged);  // resident: no run list
}

TEST(NtfsRecord, SerializeRefusesWhatDoesNotFit) {
    std::vector<u8> raw = makeRecord(5);
    Ref<NTFSRecord> rec = NTFSRecord::create(nullptr, raw.data(), RS);
    std::vector<u8> out(RS, 0);
    EXPECT_FALSE(rec->serialize(out.data(), 0x40));
    EXPECT_FALSE(rec->serialize(out.data(), 0x20));
}

TEST(NtfsStream, SeekIsClampedToTheValue) {
    const u8 bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Ref<NTFSAttributeStream> s = NTFSAttributeStream::createResident(bytes, 10);
    s->seek(4, false);
    s->seek(-10, true);
    EXPECT_EQ(s->position(), 0u);
    s->seek(8, true);
    s->seek(100, true);
    EXPECT_EQ(s->position(), 10u);
    s->seek(7, false);
    u8 out[8] = {};
    EXPECT_EQ(s->read(out, 8), 3u);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(s->write(out, 1), 0u);  // resident values are read-only here
}
