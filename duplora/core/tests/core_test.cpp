// The application-core services the disk model uses.
#include <gtest/gtest.h>
#include "duplora/core/DplHW.h"
#include "duplora/core/Hosted.h"
#include "duplora/core/TextHolder.h"
#include "duplora/core/TextTable.h"
#include "platform/system/Sys.h"

TEST(TakeToken, TakesPiecesOffTheFront) {
    Ref<TextHolder> h = TextHolder::create(String::create("a,b,,c"));
    std::vector<std::string> got;
    // The holder goes from "a,b,,c" to "b,,c", ",c", "c" and null; the separator at index 0 of
    // ",c" yields the empty piece.
    for (Ref<String> t = takeToken(h, ','); t; t = takeToken(h, ',')) got.push_back(t->str());
    // An empty piece is a piece; only an empty holder gives null.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_FALSE(h->text());

    Ref<TextHolder> abc = TextHolder::create(String::create("a,b,c"));
    EXPECT_EQ(takeToken(abc, ',')->str(), "a");
    EXPECT_EQ(abc->text()->str(), "b,c");
    EXPECT_EQ(takeToken(abc, ',')->str(), "b");
    EXPECT_EQ(takeToken(abc, ',')->str(), "c");
    EXPECT_FALSE(abc->text());
    EXPECT_FALSE(takeToken(abc, ','));

    Ref<TextHolder> trailing = TextHolder::create(String::create("x\n"));
    EXPECT_EQ(takeToken(trailing, '\n')->str(), "x");
    // The separator at index 1 is the last character, so the rest is substring(2), empty but not
    // null; the next call stops at isEmpty and yields no extra piece.
    EXPECT_EQ(trailing->text()->str(), "");
    EXPECT_FALSE(takeToken(trailing, '\n'));
    EXPECT_FALSE(takeToken(nullptr, ','));
    EXPECT_FALSE(takeToken(TextHolder::create(nullptr), ','));
}

TEST(TextTable, KnownAndUnknownIds) {
    Ref<TextTable> t = TextTable::program();
    EXPECT_EQ(t->get(90)->str(), "<free>");
    EXPECT_EQ(t->get(94)->str(), "primary partition");
    EXPECT_EQ(t->get(5000)->str(), "<undefined>");
    // Drops the shared table, so the next program() call builds a new built-in one.
    TextTable::setProgram(nullptr);
    EXPECT_EQ(TextTable::program()->get(91)->str(), "<entire disk>");
}

TEST(Hosted, FollowsSystemInformation40) {
    Sys::setInfo(Sys::INFO_HOSTED, 0);
    EXPECT_FALSE(isHostedOnWindows());
    // 0 gives not hosted and 7 hosted; the stored value is removed afterwards, which brings the
    // default back.
    Sys::setInfo(Sys::INFO_HOSTED, 7);
    EXPECT_TRUE(isHostedOnWindows());
    Sys::clearInfo(Sys::INFO_HOSTED);
    EXPECT_TRUE(isHostedOnWindows());  // the Linux default
}

TEST(DplHW, EmptyListAndBounds) {
    DplHW::setDrives(nullptr, 0, 0);
    EXPECT_EQ(DplHW::driveCount(), 0u);
    EXPECT_FALSE(DplHW::driveAt(0));
    EXPECT_FALSE(DplHW::w32logDiskAt(0));
    EXPECT_FALSE(DplHW::physDriveByWindowsNr(0));
    // Counts larger than the list never reach past it.
    DplHW::setDrives(TList<Ref<Disk>>::create(), 3, 5);
    // The count is returned as passed in, 5, though the list is empty; index 4 is below that count
    // and must still give null.
    EXPECT_EQ(DplHW::getW32logDiskCount(), 5u);
    EXPECT_FALSE(DplHW::w32logDiskAt(4));
    // The list is global state, so it is emptied for the tests that follow.
    DplHW::setDrives(nullptr, 0, 0);
}
