// Handles of the table: reused entries take new handles.
#include <gtest/gtest.h>
#include "ntfsdrv/HandleTable.h"

namespace {

HandleEntry item(u32 record) {
    HandleEntry e;
    e.kind = 2;
    e.record = record;
    e.path = String::create("/f" + std::to_string(record));
    e.name = String::create("f" + std::to_string(record));
    return e;
}

TEST(HandleTable, ReusedEntryTakesANewHandleAndTheOldOneFails) {
    HandleTable t;
    std::vector<u32> handles;
    for (u32 i = 0; i < HandleTable::MAX_ENTRIES; i++) {
        u32 h = t.registerEntry(item(100 + i));
        ASSERT_EQ(h, HandleTable::FIRST_HANDLE + i);
        t.find(h)->writeMark = true;
        handles.push_back(h);
    }
    // All in use: a new item gets nothing.
    EXPECT_EQ(t.registerEntry(item(5000)), 0u);
    // The same path or record again keeps its handle.
    EXPECT_EQ(t.registerEntry(item(100)), handles[0]);
    // Closed and reused for another item: a new handle; the old one fails.
    HandleEntry* closed = t.find(handles[7]);
    closed->writeMark = false;
    closed->stamp = t.nextTick();
    u32 h = t.registerEntry(item(5000));
    ASSERT_NE(h, 0u);
    EXPECT_NE(h, handles[7]);
    EXPECT_EQ(t.find(handles[7]), nullptr);
    ASSERT_NE(t.find(h), nullptr);
    EXPECT_EQ(t.find(h)->record, 5000u);
    EXPECT_EQ(t.find(h), t.at(7));
    // Never the volume handle nor 0.
    EXPECT_NE(h, 0xF0F0F0F0u);
    EXPECT_EQ(t.find(0), nullptr);
    EXPECT_EQ(t.find(0xF0F0F0F0u), nullptr);
}

TEST(HandleTable, ARetiredRecordOrAPathOfAnotherRecordReachesNoOldHandle) {
    HandleTable t;
    u32 a = t.registerEntry(item(30));
    t.find(a)->writeMark = true;
    // The item's record goes: its handle fails, open or not.
    t.retire(30);
    EXPECT_EQ(t.find(a), nullptr);
    EXPECT_EQ(t.findRecord(30), nullptr);
    // The record comes back for a new item at the same path: a new handle.
    u32 b = t.registerEntry(item(30));
    ASSERT_NE(b, 0u);
    EXPECT_NE(b, a);
    // Another record now at the same path (the first was moved away) gets
    // an entry of its own.
    HandleEntry other = item(31);
    other.path = String::create("/f30");
    u32 c = t.registerEntry(other);
    EXPECT_NE(c, b);
    EXPECT_EQ(t.find(b)->record, 30u);
    EXPECT_EQ(t.find(c)->record, 31u);
}

}  // namespace
