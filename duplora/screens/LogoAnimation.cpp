/*
 * Shows the header logo beside a second picture that steps through a set of frames on a timer.
 * create builds both pictures and one handler, which receives the mouse events as well as the
 * timer ticks; all of it sits in the single state object returned by logo(). Until create has run
 * there is no timer, and setLogoAnimation, openAboutDialog and isRunning do nothing or answer
 * false.
 */
#include "LogoAnimation.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/StyledLabel.h"
#include "duplora/dialogs/MessageDialogs.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/WinTimer.h"

namespace {
constexpr u32 PAUSE_TICKS = 100;

class LogoHandler : public EventHdlr {
public:
    explicit LogoHandler(const Ref<Frame>& parent) : aboutParent(parent) {}
    void event(const Ref<EventNode>&, const Ref<Event>& ev) override;
    Ref<Frame> aboutParent;
};

struct Logo {
    Ref<Comp> comp;
    Ref<ImageField> picture, animation;
    Ref<WinTimer> timer;
    Ref<LogoHandler> handler;
    // frameIndex is the place in the sequence and shown is the frame on screen. They part when the
    // animation is stopped, since that shows frame 0 but leaves frameIndex and pauseTicks as they
    // were.
    u32 frameIndex = 0, pauseTicks = PAUSE_TICKS, shown = 0;
    void show(u32 frame) {
        const std::vector<Ref<Image>>& frames = uiResources().logoAnimation;
        shown = frame;
        if (animation) showLinePicture(animation, frame < frames.size() ? frames[frame] : nullptr);
    }
};

// Kept to the process end: its timer must not go after the window system's timer list.
Logo& logo() {
    static Logo* l = new Logo();
    return *l;
}

void LogoHandler::event(const Ref<EventNode>&, const Ref<Event>& ev) {
    Logo& l = logo();
    // a press opens the about dialog; moving the pointer over the logo does not
    if (Ref<MouseEv> m = MouseEv::cast(ev)) {
        if (m->id() == MouseEv::PRESSED) showAboutDialog(aboutParent);
        return;
    }
    if (!WinTimerEv::cast(ev)) return;
    // The first 100 ticks only count the pause down; the next one moves on. With 3 frames the
    // picture then goes 1, 2, 0, and reaching 0 starts a new pause.
    if (l.pauseTicks) {
        --l.pauseTicks;
        return;
    }
    u32 count = u32(uiResources().logoAnimation.size());
    if (++l.frameIndex >= count) {
        l.frameIndex = 0;
        l.pauseTicks = PAUSE_TICKS;
    }
    l.show(l.frameIndex);
}
}

Ref<Comp> LogoAnimation::create(const Ref<Frame>& aboutParent) {
    Logo& l = logo();
    l.timer = WinTimer::create(100);
    l.comp = Comp::create();
    l.comp->setLayout(HLayout::create());
    l.comp->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
    l.picture = linePicture(uiResources().logo);
    l.animation = linePicture(nullptr);
    l.comp->add(l.picture);
    l.comp->add(l.animation);
    l.show(0);
    l.handler = Ref<LogoHandler>(new LogoHandler(aboutParent));
    l.comp->mouseNode()->add(l.handler);
    l.timer->eventNode()->add(l.handler);
    return l.comp;
}

void LogoAnimation::setLogoAnimation(bool on) {
    Logo& l = logo();
    if (!l.timer) return;
    if (on) {
        l.timer->start();
        return;
    }
    l.timer->stop();
    l.show(0);
}

void LogoAnimation::openAboutDialog() {
    if (logo().handler) showAboutDialog(logo().handler->aboutParent);
}

u32 LogoAnimation::frameShown() { return logo().shown; }
bool LogoAnimation::isRunning() { return logo().timer && logo().timer->isRunning(); }
