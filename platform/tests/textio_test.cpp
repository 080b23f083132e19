/*
 * Checks the text layer and the system values against small literal cases: number modes, capture
 * of standard output, parsing, splitting and fixed system information. Two tests change state that
 * the whole process shares and give it back before they end: the capture does so in its
 * destructor, the Sys test by clearing its fixed value and its tick source.
 */
#include <gtest/gtest.h>
#include "platform/system/Sys.h"
#include "platform/textio/StdIO.h"
#include "platform/textio/StrConv.h"
#include "platform/textio/StringUtil.h"

TEST(Printer, ModesPersistUntilChanged) {
    Ref<StringPrinter> p = StringPrinter::create();
    // In hex mode 255 gives FF and num(10, 2) pads A to 0A. snum(-12) prints in decimal yet leaves
    // hex mode on, so the next 16 prints as 10.
    p->num(255).chr(' ').hex().num(255).chr(' ').num(10, 2).chr(' ').snum(-12).chr(' ').num(16).dec().chr(' ').num(16);
    EXPECT_EQ(p->text(), "255 FF 0A -12 10 16");
}

TEST(Printer, NullPrinterWritesNothing) {
    Ref<CharPrinter> n = NullPrinter::create();
    n->str("x").num(5).hex().endl();
    SUCCEED();
}

TEST(StdIO, CaptureSeesRawLatin1) {
    StdIOCapture cap;
    StdIO::out()->str("Keine g\xFCltige").endl();
    // The byte FC arrives unchanged because the conversion to UTF-8 belongs to the console stream,
    // which the capture replaces.
    EXPECT_EQ(cap.text(), "Keine g\xFCltige\n");
}

TEST(StrConv, ParsesAndRefuses) {
    struct Case {
        const char* text;
        u32 base;
        bool ok;
        u64 value;
    };
    const Case cases[] = {
        {"42", 10, true, 42},
        {" 7 ", 10, true, 7},
        {"0x1F", 16, true, 31},
        {"ff", 16, true, 255},
        {"", 10, false, 0},
        {"12a", 10, false, 0},
        {"99999999999999999999999", 10, false, 0},
        {"-1", 10, false, 0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so a parser that leaves the flag alone
        // fails.
        bool ok = !c.ok;
        EXPECT_EQ(StrConv::num(c.text, c.base, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    EXPECT_EQ(StrConv::snum(String::create("-5"), 9), -5);
    EXPECT_EQ(StrConv::snum(String::create("x"), 9), 9);
    EXPECT_TRUE(StrConv::hex(10, 2)->equalsExact("0A"));
}

TEST(StringUtil, SplitKeepsEmptyPieces) {
    auto parts = StringUtil::split(String::create("a//b"), '/');
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_TRUE(parts->get(1)->isEmpty());
}

TEST(Sys, InfoCanBeFixedForTests) {
    EXPECT_EQ(Sys::info(Sys::INFO_TICKS_PER_SECOND), 1000u);
    EXPECT_EQ(Sys::info(Sys::INFO_HOSTED), 1u);
    Sys::setInfo(Sys::INFO_HOSTED, 0);
    EXPECT_EQ(Sys::info(Sys::INFO_HOSTED), 0u);
    Sys::clearInfo(Sys::INFO_HOSTED);
    Sys::setTickSource([] { return u64(1234); });
    EXPECT_EQ(Sys::info(Sys::INFO_TICK), 1234u);
    Sys::setTickSource(nullptr);
}
