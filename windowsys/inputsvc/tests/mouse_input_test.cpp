/*
 * Tests the pointer arithmetic alone first, then the threaded reader against fake mice published
 * as channels. A recorder turns sink calls into text, so order, positions and button numbers are
 * checked in one comparison. Since events arrive on other threads, the threaded test waits for a
 * condition before it compares.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include "platform/filesvc/Directory.h"
#include "windowsys/inputsvc/MouseInput.h"
#include "windowsys/inputsvc/tests/FakeMouse.h"
#include "tests/support/TestSupport.h"

namespace {

// Locked because reader threads add lines while the test thread takes them.
class Recorder : public PointerSink {
public:
    void pointerMoved(s32 x, s32 y) override { add("move " + std::to_string(x) + "," + std::to_string(y)); }
    void pointerButton(u32 button, s32 x, s32 y, bool down) override {
        add(std::string(down ? "press " : "release ") + std::to_string(button) + " at " + std::to_string(x) + "," +
            std::to_string(y));
    }
    std::string take() {
        std::lock_guard<std::mutex> g(lock);
        std::string s = log;
        log.clear();
        return s;
    }
    // Waits until n lines have come.
    bool waitLines(size_t n) {
        return testsupport::waitUntil([&] {
            std::lock_guard<std::mutex> g(lock);
            // Each line ends in ';', so counting these counts lines.
            return size_t(std::count(log.begin(), log.end(), ';')) >= n;
        });
    }

private:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> g(lock);
        log += line + ";";
    }
    std::mutex lock;
    std::string log;
};

class MouseInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both variables point into this fixture's own temporary folder, which keeps its files
        // apart from other runs.
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("VELNAR_ROOT");
    }
    static bool waitFor(const std::function<bool()>& done) { return testsupport::waitUntil(done); }
    testsupport::TempDir dir;
};

TEST(MousePointer, MovesStayOnTheScreenAndButtonsChange) {
    // The pointer starts at 320,240, and negative dy moves it up.
    MousePointer p(640, 480);
    Recorder r;
    u8 held = 0;
    p.apply({0, 10, -20, 0}, held, r);                                   // from the centre
    p.apply({0x01, 0, 0, 0}, held, r);                                   // primary down
    p.apply({0x03, -128, 127, 0}, held, r);                              // secondary down while moving
    // The first round reaches 74,474 and the second is cut to 0,479. The other three change
    // nothing and must stay silent.
    for (int k = 0; k < 5; ++k) p.apply({0x07, -128, 127, 0}, held, r);  // middle too; into the corner
    p.apply({0x00, 0, 0, 5}, held, r);                                   // all up; a wheel alone moves nothing
    // Releases come in bit order, which in button numbers is 0, 2, 1.
    EXPECT_EQ(r.take(),
              "move 330,220;press 0 at 330,220;move 202,347;press 2 at 202,347;"
              "move 74,474;press 1 at 74,474;move 0,479;release 0 at 0,479;release 2 at 0,479;"
              "release 1 at 0,479;");
}

TEST_F(MouseInputTest, ReadsEveryListedMouseAndTheOnesPluggedLater) {
    Ref<Recorder> rec = makeRef<Recorder>();
    Ref<FakeMouse> first = FakeMouse::publish("USBUHCI0MOUSE2");
    ASSERT_TRUE(first);
    // Scans every 20 ms, so mice that come or go are noticed quickly.
    Ref<MouseInput> in = MouseInput::start(rec, 640, 480, 20);
    ASSERT_TRUE(waitFor([&] { return in->reading().size() == 1; }));
    first->send(0x01, 5, 5);
    // One event gives two lines, the move and the press.
    ASSERT_TRUE(rec->waitLines(2));
    EXPECT_EQ(rec->take(), "move 325,245;press 0 at 325,245;");

    // A second mouse moves the same pointer.
    Ref<FakeMouse> second = FakeMouse::publish("USBEHCI0MOUSE1i1");
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitFor([&] { return in->reading().size() == 2; }));
    // The first mouse still holds its primary button. This event has no buttons set, yet no
    // release may follow, because held buttons are kept per mouse. The move starts from where the
    // first mouse left the pointer: 325 - 25 = 300.
    second->send(0x00, -25, 0);
    ASSERT_TRUE(rec->waitLines(1));
    EXPECT_EQ(rec->take(), "move 300,245;");

    // A mouse that goes is no longer read; the other one still is.
    first->withdraw();
    ASSERT_TRUE(waitFor([&] { return in->reading() == std::vector<std::string>{"USBEHCI0MOUSE1i1"}; }));
    // Bit 2 is the middle button, reported as 1.
    second->send(0x04, 0, 0);
    ASSERT_TRUE(rec->waitLines(1));
    EXPECT_EQ(rec->take(), "press 1 at 300,245;");

    // Stopping ends a request that waits for the mouse.
    in->stop();
    EXPECT_TRUE(in->reading().empty());
    second->withdraw();
}

}  // namespace
