/*
 * Sends reports of a fake USB mouse through the application and checks the press that arrives at
 * the grabber. The environment points to a temporary folder before the mouse is published, and the
 * handler is added before the mice start, so that no press is missed.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include "windowsys/inputsvc/tests/FakeMouse.h"
#include "windowsys/windowing/Events.h"
#include "windowsys/windowsvc/App.h"
#include "tests/support/TestSupport.h"

namespace {

struct Presses : EventHdlr {
    std::vector<std::string> seen;
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        Ref<MouseEv> m = MouseEv::cast(ev);
        if (m && m->id() == MouseEv::PRESSED)
            seen.push_back(std::to_string(m->button()) + "@" + std::to_string(m->pos().x) + "," +
                           std::to_string(m->pos().y));
    }
};

TEST(BootedMouse, AMouseOfTheUsbStackMovesThePointerAndPresses) {
    testsupport::TempDir dir;
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    setenv("VELNAR_ROOT", dir.file("root").c_str(), 1);
    Ref<FakeMouse> mouse = FakeMouse::publish("USBUHCI0MOUSE1");
    ASSERT_TRUE(mouse);
    Ref<App> app = App::getApp();
    Ref<Presses> presses(new Presses());
    MouseGrabber::onPress()->add(Ref<EventHdlr>(presses.get()));
    app->startMice();
    mouse->send(0x00, 10, -10);
    mouse->send(0x02, 0, 0);  // the secondary button
    // headless, the loop's own waits are virtual: it is stepped meanwhile
    testsupport::waitUntil([&] {
        app->step();
        return !presses->seen.empty();
    });
    // The pointer starts at the screen's centre, (320, 240) of 640 x 480, and the first report
    // moves it by (10, -10).
    EXPECT_EQ(presses->seen, std::vector<std::string>{"2@330,230"});
    app->stopMice();
    // The node is shared through a static method; a handler left on it would go on receiving
    // presses.
    MouseGrabber::onPress()->remove(Ref<EventHdlr>(presses.get()));
    mouse->withdraw();
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("VELNAR_ROOT");
}

}  // namespace
