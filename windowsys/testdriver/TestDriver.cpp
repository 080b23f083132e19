/*
 * Plays a text script against the running application. run() feeds lines to runLine(), which picks
 * a command; the commands look up components by the text they draw, send pointer and key input to
 * the window manager, or wait. Input and look-ups happen under the lock of the application, which
 * is let go before the application is stepped, so that its own threads can proceed. A failing
 * command returns false with a message and ends the script. The waits also move threadsFrom, the
 * mark from which waitThreads() counts threads.
 */
#include "TestDriver.h"
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>
#include "windowsys/windowsvc/CompDump.h"
#include "windowsys/windowsvc/HeadlessBackend.h"
#include "windowsys/graphicsvc/PngFile.h"
#include "windowsys/inputsvc/Keyboard.h"
#include "windowsys/windowing/WinTimer.h"

namespace {
// Real time given to worker threads per step of a wait (10 ms of virtual time while the clock runs).
constexpr u32 REAL_MS_PER_STEP = 2;
// Bounds advance(), where a timer that stays due would otherwise keep the loop going for ever.
constexpr u64 MAX_STEPS = 1000000;

struct Named {
    const char* name;
    u32 code;
};
// Names are in lower case, because pressKey() lowers its input before comparing. Function keys and
// numeric codes are handled there and need no entry.
const Named KEYS[] = {
    {"esc", Key::ESC},
    {"escape", Key::ESC},
    {"backspace", Key::BACKSPACE},
    {"tab", Key::TAB},
    {"enter", Key::ENTER},
    {"return", Key::ENTER},
    {"space", Key::SPACE},
    {"home", Key::HOME},
    {"end", Key::END},
    {"pageup", Key::PAGEUP},
    {"pagedown", Key::PAGEDOWN},
    {"insert", Key::INSERT},
    {"delete", Key::DELETE},
    {"up", Key::UP},
    {"down", Key::DOWN},
    {"left", Key::LEFT},
    {"right", Key::RIGHT},
    {"kpenter", Key::KP_ENTER},
    {"kpplus", Key::KP_PLUS},
    {"kpminus", Key::KP_MINUS},
    {"kpdelete", Key::KP_PERIOD},
};

std::string lower(std::string s) {
    // The cast to u8 is needed because tolower() is undefined for negative values, which a plain
    // char may hold for letters beyond ASCII.
    for (char& c : s) c = char(std::tolower(u8(c)));
    return s;
}

bool parseNumber(const std::string& s, s64& out, int base = 10) {
    if (s.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, base);
    // The whole string must be a number: strtoll() stops at the first character it cannot use, so
    // "12x" fails here. On failure out is left untouched.
    if (!end || *end) return false;
    out = v;
    return true;
}

// The milliseconds that the arguments of command start with; false, with the error, when there are none.
bool parseMillis(const std::string& rest, const char* command, s64& ms, std::string& error) {
    std::istringstream args(rest);
    std::string a;
    args >> a;
    if (parseNumber(a, ms) && ms >= 0) return true;
    error = std::string(command) + " needs milliseconds";
    return false;
}

// Where a component can be seen on the screen: its rectangle cut by its clipping parents.
Rect visibleRect(const Ref<Comp>& c) {
    // Starts with the full rectangle on the screen and only ever cuts it down. An empty result
    // means that no part of the component can be seen or clicked.
    Rect r(c->screenPos(), c->size());
    for (Ref<Comp> p = c->parent(); p; p = p->parent())
        if (p->isClipping()) r = r.intersect(Rect(p->screenPos(), p->size()));
    if (Ref<Frame> f = c->frame()) {
        // The content rectangle is relative to the frame, so it is moved by the position of the
        // frame before it is compared with screen coordinates.
        Rect cr = f->contentRect();
        r = r.intersect(cr.translate(f->position().x, f->position().y));
    }
    return r.intersect(Rect(Point(), WinMan::create()->screenSize()));
}

// Holds the window system's lock while the driver looks at frames and
// components: the program's own threads open and close dialogs under it, and
// a frame that the driver's look-up holds last must also go under it.
class Held {
public:
    explicit Held(const Ref<App>& a) : app(a) { app->lock(); }
    ~Held() { app->unlock(); }
    // A copy would unlock a second time for a single lock.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    Ref<App> app;
};

// Parents come before their children and siblings follow their index, so what is painted later
// stands later in out. A hidden component takes its whole subtree with it.
void inPaintOrder(const Ref<Comp>& c, std::vector<Ref<Comp>>& out) {
    if (!c->isVisible()) return;
    out.push_back(c);
    for (u32 i = 0; i < c->childCount(); ++i) inPaintOrder(c->child(i), out);
}

}

Ref<TestDriver> TestDriver::create() {
    Ref<TestDriver> d(new TestDriver());
    d->app = App::getApp();
    // Threads that already exist are not counted by waitthreads; only those numbered from here on
    // are.
    d->threadsFrom = Thd::nextNumber();
    return d;
}

// Moves the virtual clock by ms, stopping at each timer on the way so that it runs at its own
// time. From 100 with ms 50 and a timer due at 120, the clock goes 20 on and the application is
// stepped, then it goes the last 30 to 150. Without a headless backend there is no clock to move
// and one step is all that happens.
void TestDriver::advance(u64 ms) {
    Ref<HeadlessBackend> hb = app->headless();
    app->step();
    if (!hb) return;
    u64 target = hb->now() + ms;
    for (u64 n = 0; n < MAX_STEPS && !app->quitting(); ++n) {
        u64 now = hb->now();
        u64 due = WinTimer::nextDue();
        // Timers already due run without moving the clock. This also keeps the unsigned difference
        // due - now below from wrapping.
        if (due <= now) {
            app->step();
            continue;
        }
        if (due > target) {
            hb->advance(target - now);
            app->step();
            return;
        }
        hb->advance(due - now);
        app->step();
    }
}

// Press and release are handled in separate steps, so the program has reacted to the press before
// the button goes up. Must be called without the lock held, as it takes and releases the lock
// itself.
void TestDriver::click(const Point& p) {
    Ref<WinMan> wm = WinMan::create();
    app->lock();
    wm->pointerMoved(p);
    wm->button(0, true);
    app->unlock();
    app->step();
    app->lock();
    wm->button(0, false);
    app->unlock();
    app->step();
}

// Looks for an exact match in all visible frames before accepting a partial one, so "OK" finds a
// component showing just that even if another frame shows "OK to all". Frames and components are
// searched from the end, which prefers what is painted last. Callers hold the lock.
Ref<Comp> TestDriver::findText(const std::string& text) {
    std::vector<Ref<Frame>> frames = Frame::stack();
    for (int exact = 1; exact >= 0; --exact) {
        for (size_t i = frames.size(); i-- > 0;) {
            if (!frames[i]->isVisible()) continue;
            std::vector<Ref<Comp>> order;
            inPaintOrder(frames[i]->content(), order);
            for (size_t j = order.size(); j-- > 0;) {
                // A component scrolled or clipped out of sight is passed over, since a click could
                // not reach it.
                if (!order[j]->isShown() || visibleRect(order[j]).isEmpty()) continue;
                for (const Comp::DrawnText& t : order[j]->drawnTexts()) {
                    bool hit = exact ? t.text == text : t.text.find(text) != std::string::npos;
                    if (hit) return order[j];
                }
            }
        }
    }
    return nullptr;
}

// Finds the input that belongs to a label: the first visible focusable component painted after it
// in the same frame. The flag is set only after the test, so the label itself is not returned even
// if it can take the focus.
Ref<Comp> TestDriver::findAfterText(const std::string& text) {
    Ref<Comp> shown = findText(text);
    Ref<Frame> f = shown ? shown->frame() : nullptr;
    if (!f) return nullptr;
    std::vector<Ref<Comp>> order;
    inPaintOrder(f->content(), order);
    bool after = false;
    for (const Ref<Comp>& c : order) {
        if (after && c->isFocusable() && c->isShown() && !visibleRect(c).isEmpty()) return c;
        if (c == shown) after = true;
    }
    return nullptr;
}

std::string TestDriver::dump() {
    Held held(app);
    return CompDump::text();
}

bool TestDriver::pressKey(const std::string& spec, std::string& error) {
    u32 mods = 0;
    std::string rest = spec;
    for (;;) {
        size_t plus = rest.find('+');
        // A plus sign at the very end is the key itself and not a separator: "ctrl++" leaves "+"
        // after the modifier has been taken off.
        if (plus == std::string::npos || plus + 1 >= rest.size()) break;
        std::string m = lower(rest.substr(0, plus));
        if (m == "shift") mods |= KeyMod::LSHIFT;
        else if (m == "ctrl") mods |= KeyMod::LCTRL;
        else if (m == "alt") mods |= KeyMod::LALT;
        else if (m == "altgr") mods |= KeyMod::RALT;
        else break;
        // Taken off only for a known modifier. An unknown prefix stays in rest, so it ends up in
        // the unknown key message.
        rest = rest.substr(plus + 1);
    }
    u32 code = 0;
    std::string key = lower(rest);
    for (const Named& n : KEYS)
        if (key == n.name) code = n.code;
    if (!code && key.size() >= 2 && key[0] == 'f') {
        s64 f;
        // "f5" becomes Key::F1 + 4, which relies on the twelve codes following one another.
        if (parseNumber(key.substr(1), f) && f >= 1 && f <= 12) code = Key::F1 + u32(f - 1);
    }
    s64 num;
    // Only strings longer than one character count as key codes, so "7" types the digit while
    // "0x1c" presses code 28. Base 0 lets strtoll() accept the 0x prefix.
    if (!code && rest.size() > 1 && parseNumber(rest, num, 0) && num > 0 && num < 256) code = u32(num);
    u8 ch = 0;
    if (!code && rest.size() == 1) {
        u32 m2 = 0;
        // Uses rest and not the lowered key, because the case decides which modifiers keyFor()
        // asks for. They are added to those written in the spec.
        if (!Keyboard::keyFor(u8(rest[0]), code, m2)) {
            error = "no key types '" + rest + "'";
            return false;
        }
        mods |= m2;
    }
    if (!code) {
        error = "unknown key '" + spec + "'";
        return false;
    }
    // Worked out from the final modifiers, so that named keys, codes and typed characters all
    // deliver the character fitting the whole combination.
    ch = Keyboard::characterOf(code, mods);
    Ref<WinMan> wm = WinMan::create();
    app->lock();
    wm->key(code, mods, ch, true);
    app->unlock();
    app->step();
    app->lock();
    wm->key(code, mods, ch, false);
    app->unlock();
    app->step();
    return true;
}

// Blank lines and lines starting with # succeed without doing anything. Trailing blanks and a
// carriage return are dropped first, so scripts with Windows line ends work as well.
bool TestDriver::runLine(const std::string& lineIn, std::string& error) {
    std::string line = lineIn;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') return true;
    line = line.substr(start);
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    // Only the blanks before the argument go; those inside it stay, since the text of a component
    // may contain spaces.
    rest = rest.empty()
               ? rest
               : rest.substr(rest.find_first_not_of(" \t") == std::string::npos ? rest.size()
                                                                                : rest.find_first_not_of(" \t"));
    // Lets the application handle what is pending, so that the command sees the current state.
    app->step();
    if (cmd == "click") return clickAt(rest, error);
    if (cmd == "clicktext" || cmd == "clicknext" || cmd == "enabled" || cmd == "disabled")
        return onText(cmd, rest, error);
    if (cmd == "key") return pressKeys(rest, error);
    if (cmd == "type") return typeText(rest, error);
    if (cmd == "wait") return waitMs(rest, error);
    if (cmd == "waitfor" || cmd == "waitenabled") return waitFor(rest, cmd == "waitenabled", error);
    if (cmd == "waitchange") return waitChange(rest, error);
    if (cmd == "waitthreads") return waitThreads(rest, error);
    if (cmd == "pixel") return checkPixel(rest, error);
    if (cmd == "shot") {
        if (rest.empty() || !PngFile::write(WinMan::create()->screen(), rest)) {
            error = "cannot write \"" + rest + "\"";
            return false;
        }
        return true;
    }
    if (cmd == "dump") {
        if (!CompDump::write(rest, dump())) {
            error = "cannot write \"" + rest + "\"";
            return false;
        }
        return true;
    }
    if (cmd == "quit") {
        // Remembered here so that run() stops after this line, whatever quitting() reports by
        // then.
        quitSeen = true;
        app->quit(0);
        return true;
    }
    error = "unknown command '" + cmd + "'";
    return false;
}

bool TestDriver::clickAt(const std::string& rest, std::string& error) {
    std::istringstream args(rest);
    s64 x, y;
    std::string a, b;
    args >> a >> b;
    if (!parseNumber(a, x) || !parseNumber(b, y)) {
        error = "click needs X Y";
        return false;
    }
    click(Point(s32(x), s32(y)));
    return true;
}

// Serves four commands: two click on what they find, the other two only compare its enabled state.
bool TestDriver::onText(const std::string& cmd, const std::string& text, std::string& error) {
    bool clicks = cmd == "clicktext" || cmd == "clicknext";
    Rect r;
    {
        // The block ends before the click, because click() steps the application, which needs the
        // lock free. Only the rectangle is carried out; c is declared after held and is therefore
        // let go while the lock is still held.
        Held held(app);
        Ref<Comp> c = cmd == "clicknext" ? findAfterText(text) : findText(text);
        if (!c) {
            error = cmd == "clicknext" ? "nothing to click after \"" + text + "\""
                                       : "no visible component shows \"" + text + "\"";
            return false;
        }
        // True for "enabled" and false for "disabled". On a mismatch the component is in the
        // opposite state, which is the one the message names.
        bool want = cmd == "enabled";
        if (!clicks && c->isEnabled() != want) {
            error = "\"" + text + "\" is " + (want ? "disabled" : "enabled");
            return false;
        }
        r = visibleRect(c);
    }
    // Aims at the middle of the visible part, as the middle of the whole component may be clipped
    // away. A visible part starting at x 10 and 40 wide is clicked at 30.
    if (clicks) click(Point(r.x1 + s32(r.width() / 2), r.y1 + s32(r.height() / 2)));
    return true;
}

// Keys are pressed as they are read, so those before a bad one have already reached the program
// when this fails.
bool TestDriver::pressKeys(const std::string& rest, std::string& error) {
    std::istringstream args(rest);
    std::string k;
    bool any = false;
    while (args >> k) {
        if (!pressKey(k, error)) return false;
        any = true;
    }
    if (!any) {
        error = "key needs a key";
        return false;
    }
    return true;
}

bool TestDriver::typeText(const std::string& text, std::string& error) {
    for (char c : text) {
        u32 code = 0, mods = 0;
        // Asked only to learn whether some key gives the character; pressKey() looks it up again
        // and adds the modifiers itself.
        if (Keyboard::keyFor(u8(c), code, mods)) {
            std::string k(1, c);
            if (!pressKey(k, error)) return false;
        } else {
            // A character no key gives (Latin-1 letters): it arrives with key code 0.
            Ref<WinMan> wm = WinMan::create();
            app->lock();
            // Press and release go out together and are handled in one step, unlike in pressKey().
            wm->key(0, 0, u8(c), true);
            wm->key(0, 0, u8(c), false);
            app->unlock();
            app->step();
        }
    }
    return true;
}

bool TestDriver::waitMs(const std::string& rest, std::string& error) {
    s64 ms;
    if (!parseMillis(rest, "wait", ms, error)) return false;
    advance(u64(ms));
    // Moves the mark past threads started so far, so a later waitthreads counts only those started
    // after this wait.
    threadsFrom = Thd::nextNumber();
    return true;
}

bool TestDriver::textAndLimit(const std::string& rest, const char* command, std::string& text, s64& ms,
                              std::string& error) {
    // The number stands after the last blank, so the text may contain blanks itself: "Save file
    // 500" gives "Save file" and 500. A single word has no blank and is refused.
    size_t sp = rest.find_last_of(" \t");
    if (sp == std::string::npos || !parseNumber(rest.substr(sp + 1), ms) || ms < 0) {
        error = std::string(command) + " needs TEXT MS";
        return false;
    }
    text = rest.substr(0, rest.find_last_not_of(" \t", sp) + 1);
    return true;
}

// Steps the application until done() holds or ms of real time have passed. With clockRuns each
// round also moves the virtual clock by 10 ms, so a limit of 1000 allows at most about 500 rounds
// or 5 virtual seconds. The caller must not hold the lock, and done() takes it itself when it
// looks at components.
bool TestDriver::stepUntil(const std::function<bool()>& done, s64 ms, bool clockRuns) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Tested once before any sleep, so a limit of 0 still succeeds if the condition already holds.
    bool met = done();
    while (!met && !app->quitting() && std::chrono::steady_clock::now() < end) {
        Thd::sleep(REAL_MS_PER_STEP);
        if (clockRuns) advance(10);
        else app->step();
        met = done();
    }
    threadsFrom = Thd::nextNumber();
    // A program that quits during the wait counts as success, and run() then ends the script.
    return met || app->quitting();
}

bool TestDriver::waitFor(const std::string& rest, bool enabled, std::string& error) {
    std::string text;
    s64 ms;
    if (!textAndLimit(rest, enabled ? "waitenabled" : "waitfor", text, ms, error)) return false;
    // Looks the text up afresh in every round, because the program may replace the component while
    // the wait goes on.
    auto shows = [&] {
        Held held(app);
        Ref<Comp> c = findText(text);
        return c && (!enabled || c->isEnabled());
    };
    if (stepUntil(shows, ms, true)) return true;
    error = "\"" + text + "\" did not show" + (enabled ? " enabled" : "") + " within " + std::to_string(ms) + " ms";
    return false;
}

// Follows one component found at the start, not the text: it succeeds once that component draws
// different texts or is no longer shown.
bool TestDriver::waitChange(const std::string& rest, std::string& error) {
    std::string text;
    s64 ms;
    if (!textAndLimit(rest, "waitchange", text, ms, error)) return false;
    Held held(app);
    Ref<Comp> c = findText(text);
    if (!c) {
        error = "no visible component shows \"" + text + "\"";
        return false;
    }
    auto texts = [](const Ref<Comp>& comp) {
        std::vector<std::string> all;
        for (const Comp::DrawnText& t : comp->drawnTexts()) all.push_back(t.text);
        return all;
    };
    // Copied while the lock is held, as the drawn texts may be replaced as soon as the program
    // runs again.
    std::vector<std::string> before = texts(c);
    // Let the program run while waiting; look only under the lock.
    app->unlock();
    // The lock is free during the wait, and each look takes it for a moment. Holding it throughout
    // would block the very threads whose change is awaited.
    bool changed = stepUntil(
        [&] {
            Held look(app);
            return !c->isShown() || texts(c) != before;
        },
        ms, true);
    // Takes the lock back to match the unlock in the destructor of held, and before c is let go,
    // since c may be the last to hold the component.
    app->lock();
    c = nullptr;
    if (changed) return true;
    error = "\"" + text + "\" did not change within " + std::to_string(ms) + " ms";
    return false;
}

bool TestDriver::waitThreads(const std::string& rest, std::string& error) {
    s64 ms;
    if (!parseMillis(rest, "waitthreads", ms, error)) return false;
    // Copied because stepUntil() moves threadsFrom before it returns, while the message below
    // still needs the old mark.
    u32 from = threadsFrom;
    auto ended = [&] {
        // Checked before and after a step: a thread that has just ended may have posted work which
        // starts another one, and only a second zero shows that the chain is finished.
        if (Thd::runningFrom(from) != 0) return false;
        app->step();  // what the threads posted as they ended may start more
        return Thd::runningFrom(from) == 0;
    };
    // The virtual clock is not advanced here; the application is only stepped while the threads
    // work in real time.
    if (stepUntil(ended, ms, false)) return true;
    error = std::to_string(Thd::runningFrom(from)) + " threads still run after " + std::to_string(ms) + " ms";
    return false;
}

bool TestDriver::checkPixel(const std::string& rest, std::string& error) {
    std::istringstream args(rest);
    std::string a, b, c;
    args >> a >> b >> c;
    s64 x, y, rgb;
    // The colour may be written as 0xRRGGBB, #RRGGBB or plain RRGGBB; the prefix goes before the
    // rest is read as hexadecimal.
    if (c.rfind("0x", 0) == 0 || c.rfind("0X", 0) == 0) c = c.substr(2);
    if (c.rfind("#", 0) == 0) c = c.substr(1);
    if (!parseNumber(a, x) || !parseNumber(b, y) || !parseNumber(c, rgb, 16)) {
        error = "pixel needs X Y RRGGBB";
        return false;
    }
    Ref<Image> s = WinMan::create()->screen();
    // Compared as signed 64-bit values before the narrowing to s32, so that huge or negative input
    // cannot turn into a valid position.
    if (x < 0 || y < 0 || x >= s64(s->width()) || y >= s64(s->height())) {
        error = "pixel outside the screen";
        return false;
    }
    // Only the low 24 bits are compared; the top byte of the pixel plays no part.
    u32 got = s->pixel(s32(x), s32(y)) & 0xFFFFFF;
    if (got != u32(rgb)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "pixel %lld,%lld is %06x, not %06x", (long long)x, (long long)y, got, u32(rgb));
        error = buf;
        return false;
    }
    return true;
}

bool TestDriver::run(const std::string& script, std::string& log) {
    std::istringstream in(script);
    std::string line;
    u32 n = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in the message matches the line in the
        // script.
        ++n;
        std::string error;
        if (!runLine(line, error)) {
            log += "test script line " + std::to_string(n) + ": " + error + "\n";
            return false;
        }
        // Quitting ends the script successfully, and the lines that remain are not run.
        if (quitSeen || app->quitting()) break;
    }
    return true;
}

// The entry that a window program with VELNAR_TEST_SCRIPT looks up when it
// loads this library (App::run).
extern "C" bool velnarRunTestScript(const std::string* script, std::string* log) {
    // Each call starts with a fresh driver. Both pointers are dereferenced and must not be null;
    // messages are appended to log, so its earlier content is kept.
    return TestDriver::create()->run(*script, *log);
}
