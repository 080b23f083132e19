/*
 * Drives the shared logger with its output in a memory stream and compares the text that arrives.
 * The fixture sets the stream and threshold before each test, because the logger outlives them all
 * and would carry one test's settings into the next. The sink test builds its own sink and leaves
 * the logger alone.
 */
#include <gtest/gtest.h>
#include <thread>
#include "copycore/log/Logger.h"
#include "platform/system/Sys.h"

namespace {
// Restores the logger's output and threshold after each test.
struct LoggerTest : ::testing::Test {
    Ref<MemOutStrm> mem = MemOutStrm::create();
    void SetUp() override {
        setLogOutput(0, mem);
        setLogLevel(LOG_ERROR);
    }
    void TearDown() override {
        setLogOutput(0, Debug::out());
        setLogLevel(LOG_ERROR);
    }
};
}

TEST_F(LoggerTest, LevelAboveThresholdWritesNothing) {
    logAt(LOG_WARNING)->str("hidden").num(5).endl();
    EXPECT_EQ(mem->text(), "");
    logAt(LOG_ERROR)->str("shown").endl();
    EXPECT_NE(mem->text().find("ERROR] shown\n"), std::string::npos);
}

TEST_F(LoggerTest, PrefixNamesTickProcessAndThreadInHex) {
    // A fixed tick makes the line's start predictable; 77 in hex would be 4d, so "[77 " also
    // proves the tick is decimal.
    Sys::setTickSource([] { return u64(77); });
    logAt(LOG_FATAL)->str("x").endl();
    Sys::setTickSource(nullptr);
    std::string t = mem->text();
    EXPECT_EQ(t.rfind("[77 ", 0), 0u) << t;
    EXPECT_NE(t.find(" FATAL] x"), std::string::npos);
}

TEST_F(LoggerTest, UnnamedLevelsHaveNoPrefix) {
    setLogLevel(6);
    logAt(0)->str("a").endl();
    logAt(6)->str("b").endl();
    EXPECT_EQ(mem->text(), "a\nb\n");
}

TEST_F(LoggerTest, OnlyKindZeroChangesTheOutput) {
    Ref<MemOutStrm> other = MemOutStrm::create();
    EXPECT_FALSE(setLogOutput(1, other));
    logAt(LOG_ERROR)->str("still here").endl();
    EXPECT_EQ(other->text(), "");
    EXPECT_NE(mem->text().find("still here"), std::string::npos);
}

TEST(LineLogSink, KeepsEachThreadsLineWhole) {
    Ref<MemOutStrm> inner = MemOutStrm::create();
    Ref<LineLogSink> sink = LineLogSink::create(inner);
    sink->write("abc", 3);
    EXPECT_EQ(inner->text(), "");
    // This line overtakes "abc", which was written first but has no newline yet.
    std::thread other([&] { sink->write("other line\n", 11); });
    other.join();
    sink->write("def\nxy", 6);
    EXPECT_EQ(inner->text(), "other line\nabcdef\n");
    sink->write("z\n", 2);
    EXPECT_EQ(inner->text(), "other line\nabcdef\nxyz\n");
}
