#pragma once
#include <functional>
#include <string>
#include "windowsys/windowsvc/App.h"

// Runs test scripts against the headless back end, one command a line
// ('#' starts a comment):
//   click X Y            press and release the primary button at the screen point
//   clicktext TEXT       the same at the centre of the topmost visible component showing TEXT
//   clicknext TEXT       the same at the centre of the first visible focusable component
//                        painted after that one (a picture button beside its caption)
//   key NAME...          presses and releases keys: a key name (Enter, Esc, Tab, Space,
//                        F1..F12, Up, Down, Left, Right, Home, End, PageUp, PageDown,
//                        Insert, Delete, Backspace, KPEnter, KPPlus, KPMinus, KPDelete),
//                        a single character or a key code, with "shift+", "ctrl+", "alt+" in front
//   type TEXT            types the characters of TEXT
//   wait MS              lets MS milliseconds of the virtual clock pass, firing timers on time
//   waitfor TEXT MS      waits until TEXT shows: the virtual clock runs 10 ms a step, with real
//                        time for worker threads between the steps; MS is the hang limit, in
//                        real time, so it stays far above what the wait takes on a loaded machine
//   waitenabled TEXT MS  like waitfor, until the component showing TEXT is enabled too
//   waitchange TEXT MS   the same until the component that shows TEXT now shows other texts
//                        (a figure that moves: "%" finds the copy page's percentage)
//   waitthreads MS       waits with the virtual clock held until every platform thread started
//                        since the previous wait has ended (a copy's own threads), MS as above
//   pixel X Y RRGGBB     the screen pixel must have that colour
//   enabled TEXT         the component showing TEXT must be enabled
//   disabled TEXT        ... disabled
//   shot FILE.png        writes the screen as PNG
//   dump FILE            writes the component tree (kind, texts, bounds, flags, selection)
//   quit                 ends the program's loop
// TEXT runs to the end of the line (for the waits up to the last
// word); a component shows a text its paint handler drew; an exact match wins
// over a part. The script ends early when the program ends.
class TestDriver : public virtual Object {
public:
    static Ref<TestDriver> create();
    // Stops at the first failing command; log gets a line per failure.
    bool run(const std::string& script, std::string& log);
    bool runLine(const std::string& line, std::string& error);
    // The component tree as dump writes it.
    std::string dump();
    // The topmost visible component showing text; null for none.
    Ref<Comp> findText(const std::string& text);
    // The first visible focusable component painted after the one showing text; null for none.
    Ref<Comp> findAfterText(const std::string& text);
    bool ended() const { return quitSeen; }

private:
    TestDriver() = default;
    void advance(u64 ms);
    void click(const Point& p);
    bool pressKey(const std::string& name, std::string& error);
    // The commands of runLine that take arguments; rest is what follows the command.
    bool clickAt(const std::string& rest, std::string& error);
    bool onText(const std::string& cmd, const std::string& text, std::string& error);
    bool pressKeys(const std::string& rest, std::string& error);
    bool typeText(const std::string& text, std::string& error);
    bool waitMs(const std::string& rest, std::string& error);
    bool waitFor(const std::string& rest, bool enabled, std::string& error);
    bool waitChange(const std::string& rest, std::string& error);
    bool waitThreads(const std::string& rest, std::string& error);
    // Splits "TEXT MS" of the waits; false, with the error, when MS is missing.
    static bool textAndLimit(const std::string& rest, const char* command, std::string& text, s64& ms,
                             std::string& error);
    // Steps the program until done holds or ms of real time have passed, the
    // virtual clock running 10 ms a step or held; also ends when the program ends.
    bool stepUntil(const std::function<bool()>& done, s64 ms, bool clockRuns);
    bool checkPixel(const std::string& rest, std::string& error);
    Ref<App> app;
    bool quitSeen = false;
    // The first thread number after the previous wait, for waitthreads.
    u32 threadsFrom = 0;
};
