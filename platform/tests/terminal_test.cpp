// The terminal's key decoding and its console, on a pipe in place of a terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include "platform/inputcodes/KeyCodes.h"
#include "platform/system/Mem.h"
#include "platform/terminal/TerminalKeys.h"
#include "platform/terminal/TerminalMan.h"

namespace {

// The keys of bytes, as the terminal takes them one after another.
std::vector<u32> keysOf(const std::string& bytes, bool complete) {
    std::vector<u32> codes;
    std::string rest = bytes;
    while (!rest.empty()) {
        size_t used = 0;
        TerminalKey k = decodeTerminalKey(rest, complete, &used);
        // No bytes used means that the decoder waits for more; without the break the loop would
        // spin on the same rest.
        if (!used) break;
        codes.push_back(k.code);
        rest.erase(0, used);
    }
    return codes;
}

// Standard input and output of this process swapped for pipes for one scope.
struct PipedTerminal {
    // The test writes keys into in[1] and reads the screen from out[0], while the other two ends
    // take the place of descriptors 0 and 1.
    int in[2], out[2];
    int savedIn, savedOut;
    PipedTerminal() {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        // Lets shown() end when the pipe is drained instead of waiting for more output.
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        savedIn = dup(0);
        savedOut = dup(1);
        dup2(in[0], 0);
        dup2(out[1], 1);
    }
    ~PipedTerminal() {
        dup2(savedIn, 0);
        dup2(savedOut, 1);
        // A test that closed an end itself marks it with -1, so that its number is not closed
        // twice.
        for (int fd : {in[0], in[1], out[0], out[1], savedIn, savedOut})
            if (fd >= 0) close(fd);
    }
    void type(const std::string& s) { EXPECT_EQ(write(in[1], s.data(), s.size()), ssize_t(s.size())); }
    std::string shown() {
        std::string s;
        char b[512];
        ssize_t n;
        while ((n = read(out[0], b, sizeof b)) > 0) s.append(b, size_t(n));
        return s;
    }
};

}  // namespace

// A modifier such as 1;5 is dropped and leaves plain Up. The unknown 99~ gives code 0 but uses up
// its bytes, so the x behind it still arrives.
TEST(TerminalKeys, SequencesAndCharactersBecomeKeyCodes) {
    struct Case {
        const char* bytes;
        std::vector<u32> codes;
    } cases[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {Key::UP, Key::DOWN, Key::RIGHT, Key::LEFT}},
        {"\x1bOA\x1bOB\x1bOM", {Key::UP, Key::DOWN, Key::KP_ENTER}},
        {"\r\n", {Key::ENTER, Key::ENTER}},
        {"\x1b[5~\x1b[6~\x1b[3~\x1b[1;5A", {Key::PAGEUP, Key::PAGEDOWN, Key::DELETE, Key::UP}},
        {"qaz1 \t\x7f", {Key::Q, Key::A, Key::Z, Key::DIGIT1, Key::SPACE, Key::TAB, Key::BACKSPACE}},
        {"\x1b[99~x", {0, Key::Z + 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(keysOf(c.bytes, false), c.codes) << c.bytes + 1;
}

TEST(TerminalKeys, ALoneEscIsTheEscKeyOnlyWhenNothingFollows) {
    // Starts at 9 so that the 0 below must have been written by the decoder.
    size_t used = 9;
    TerminalKey k = decodeTerminalKey("\x1b", false, &used);
    EXPECT_EQ(used, 0u) << "the start of a sequence waits for more";
    k = decodeTerminalKey("\x1b", true, &used);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(k.code, Key::ESC);
    k = decodeTerminalKey("\x1b[", false, &used);
    EXPECT_EQ(used, 0u);
    k = decodeTerminalKey("\x1b[12", true, &used);
    EXPECT_EQ(used, 4u) << "a cut sequence is dropped whole";
    EXPECT_EQ(k.code, 0u);
    // A sequence without end is dropped, never waited for without bound.
    k = decodeTerminalKey("\x1b[" + std::string(100, '1'), false, &used);
    // Of the 102 bytes given, fewer than 40 may be taken before the decoder gives up.
    EXPECT_GT(used, 0u);
    EXPECT_LT(used, 40u);
}

TEST(TerminalKeys, Utf8InputGivesLatin1Characters) {
    size_t used = 0;
    TerminalKey k = decodeTerminalKey("\xc3\xa9", false, &used);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(k.character, 0xE9);
    // Its three bytes are used up even without a character, or the input would stall there.
    k = decodeTerminalKey("\xe2\x82\xac", false, &used);
    EXPECT_EQ(used, 3u) << "the euro sign has no Latin-1 character";
    EXPECT_EQ(k.character, 0);
    k = decodeTerminalKey("\xc3", false, &used);
    EXPECT_EQ(used, 0u);
}

TEST(Terminal, ConsoleShowsLatin1AsUtf8WithColoursAndPutsThemBack) {
    // Declared first, so the pipes stand before the terminal is made and are taken away only after
    // it is gone.
    PipedTerminal t;
    Ref<TerminalMan> term = TerminalMan::create(true, true, true, true);
    ASSERT_TRUE(term);
    EXPECT_FALSE(TerminalMan::create(true, true, true, true)) << "one terminal at a time";
    Ref<Console> con = term->console();
    // Colours are 0xRRGGBB, so 0x80 is blue 128 and gives 0;0;128.
    con->setColours(0xFFFFFF, 0x80);
    // Column 3 and row 5 count from 0, while the escape sequence counts from 1 and names the row
    // first, which gives 6;4.
    con->setCursor(3, 5);
    con->clear();
    con->out()->write("3\xBD\"", 3);
    std::string shown = t.shown();
    EXPECT_NE(shown.find("\x1b[?25l"), std::string::npos) << "cursor hidden";
    EXPECT_NE(shown.find("\x1b[38;2;255;255;255m\x1b[48;2;0;0;128m"), std::string::npos);
    EXPECT_NE(shown.find("\x1b[6;4H"), std::string::npos);
    EXPECT_NE(shown.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(shown.find("3\xC2\xBD\""), std::string::npos);

    t.type("\x1b[B\r\x1b");
    u8 ev[TerminalMan::EVENT_BYTES];
    ASSERT_TRUE(term->nextEvent(ev));
    EXPECT_EQ(ev[0], TerminalMan::EVENT_KEY);
    // The key code is a little-endian 32-bit value at byte 2 of the event.
    EXPECT_EQ(getLE32(ev + 2), Key::DOWN);
    ASSERT_TRUE(term->nextEvent(ev));
    EXPECT_EQ(getLE32(ev + 2), Key::ENTER);
    ASSERT_TRUE(term->nextEvent(ev)) << "a lone Esc arrives once nothing follows";
    EXPECT_EQ(getLE32(ev + 2), Key::ESC);

    term->restore();
    EXPECT_NE(t.shown().find("\x1b[0m\x1b[?25h"), std::string::npos) << "colours and cursor back";
    term = nullptr;
    term = TerminalMan::create(false, false, false, false);
    EXPECT_TRUE(term) << "free again once the last one went";
    // Closing the only writing end makes reads on descriptor 0 report end of file.
    close(t.in[1]);
    t.in[1] = -1;
    EXPECT_FALSE(term->nextEvent(ev)) << "ended input ends the events";
}
