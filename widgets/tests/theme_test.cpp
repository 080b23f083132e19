/*
 * Checks how the current theme is chosen and who answers for a part: a theme loaded by file name,
 * one handed over as an object, or the built-in look. The selection is shared by the whole process
 * through WindowCompThemeMan, so each test that changes it first takes a KeepTheme. SizedTheme
 * serves as a theme recognisable by its size, and debugLines catches the log text by which the
 * causes of a failed load are told apart.
 */
#include <gtest/gtest.h>
#include "widgets/ThemeState.h"
#include "widgets/CompTheme.h"
#include "widgets/WindowCompTheme.h"
#include "widgets/WindowCompThemeMan.h"
#include "widgets/ThemableComp.h"
#include "widgets/WidgetLib.h"
#include "platform/system/Stream.h"

namespace {
// A theme whose every part reports one size, to see which theme answered.
class SizedTheme : public WindowCompTheme {
public:
    struct Part : CompTheme {
        Dim d;
        u32 painted = 0;
        Dim size() override { return d; }
        void borders(u32& l, u32& r, u32& t, u32& b) override { l = 1, r = 2, t = 3, b = 4; }
        void paint(const Ref<Graphics>&, const Ref<ThemeState>&) override { ++painted; }
    };
    explicit SizedTheme(u32 side) : p(new Part()) { p->d = Dim(side, side); }
    Ref<CompTheme> part(u32) override { return p; }
    Ref<Part> p;
};

// Restores the theme that the start-up selected.
struct KeepTheme {
    // Read when the object is built, so a KeepTheme has to be declared before the test's first
    // select.
    Ref<WindowCompTheme> was = WindowCompThemeMan::current();
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so the next
    // test does not inherit a test theme.
    ~KeepTheme() { WindowCompThemeMan::select(was); }
};

std::string debugLines(const std::function<void()>& f) {
    Ref<MemOutStrm> mem = MemOutStrm::create();
    Debug::setOut(mem);
    f();
    Debug::setOut(nullptr);
    return mem->text();
}
}  // namespace

TEST(WidgetTheme, StartUpLoadsTheFlatThemeFromTheProgramFolder) {
    // window.ini beside the test program names flat.theme, which names libflattheme.so.
    Ref<WindowCompTheme> t = WindowCompThemeMan::current();
    ASSERT_TRUE(t);
    EXPECT_NE(t, WindowCompThemeMan::builtIn());
    // The part is asserted, not just expected, because the next line dereferences it.
    for (u32 id = 0; id < ThemePart::COUNT; ++id) {
        ASSERT_TRUE(t->part(id)) << id;
        Dim d = t->part(id)->size();
        EXPECT_GT(d.w, 0u) << id;
        EXPECT_GT(d.h, 0u) << id;
    }
    EXPECT_TRUE(WidgetLib::defaultFont());
}

TEST(WidgetTheme, BadThemeFilesKeepTheCurrentThemeAndSaySo) {
    KeepTheme keep;
    // A theme that is neither the flat nor the built-in one: finding it again after a failed load
    // proves that the selection was kept, not replaced by a fallback.
    Ref<WindowCompTheme> mine(new SizedTheme(7));
    WindowCompThemeMan::select(mine);
    struct Case {
        const char* file;
        const char* said;
    } cases[] = {
        {"test-nosymbol.theme", "has no createWindowCompTheme"},
        {"test-missing.theme", "does not load"},
        {"test-path.theme", "not a plain name"},
        {"test-nokey.theme", "has no library/file"},
        {"no-such.theme", "cannot be opened"},
        {"../bin/flat.theme", "not a plain file name"},
        {"/etc/passwd", "not a plain file name"},
        {"..", "not a plain file name"},
    };
    for (const Case& c : cases) {
        // Starts as true so that the false expected below can only come from select.
        bool ok = true;
        std::string said = debugLines([&] { ok = WindowCompThemeMan::select(String::create(c.file)); });
        EXPECT_FALSE(ok) << c.file;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.file << ": " << said;
        EXPECT_EQ(WindowCompThemeMan::current(), mine) << c.file;
    }
    // A good name still loads after the run of refusals, so a failed load leaves nothing behind
    // that blocks the next one.
    EXPECT_TRUE(WindowCompThemeMan::select(String::create("flat.theme")));
    EXPECT_NE(WindowCompThemeMan::current(), mine);
}

TEST(WidgetTheme, ABadWindowIniSelectsTheBuiltInLookWithALogLine) {
    KeepTheme keep;
    struct Case {
        const char* ini;
        const char* said;
    } cases[] = {
        {"test-path-window.ini", "not a plain file name"},
        {"test-nosymbol-window.ini", "has no createWindowCompTheme"},
        {"test-empty-window.ini", "has no theme/client"},
        {"no-such-window.ini", "cannot be opened"},
    };
    for (const Case& c : cases) {
        // Selected anew in each round; otherwise the built-in look left by the round before would
        // satisfy the check even if selectConfigured did nothing.
        WindowCompThemeMan::select(Ref<WindowCompTheme>(new SizedTheme(3)));
        std::string said = debugLines([&] { WidgetLib::selectConfigured(c.ini); });
        EXPECT_EQ(WindowCompThemeMan::current(), WindowCompThemeMan::builtIn()) << c.ini;
        EXPECT_NE(said.find(c.said), std::string::npos) << c.ini << ": " << said;
        // The log has to give both the cause and the consequence, so two texts are looked for in
        // the same output.
        EXPECT_NE(said.find("using the built-in look"), std::string::npos) << c.ini;
    }
    WidgetLib::selectConfigured("window.ini");
    EXPECT_NE(WindowCompThemeMan::current(), WindowCompThemeMan::builtIn());
}

TEST(WidgetTheme, NoCurrentThemeFallsBackToTheBuiltInLook) {
    KeepTheme keep;
    // A null reference is a valid selection: current() then returns null, while part() still
    // answers for each id.
    WindowCompThemeMan::select(Ref<WindowCompTheme>());
    EXPECT_FALSE(WindowCompThemeMan::current());
    for (u32 id = 0; id < ThemePart::COUNT; ++id) EXPECT_TRUE(WindowCompThemeMan::part(id)) << id;
    EXPECT_EQ(WindowCompThemeMan::part(6), WindowCompThemeMan::builtIn()->part(6));
}

TEST(WidgetTheme, ThemableCompAsksTheCurrentThemeOnEveryRequest) {
    KeepTheme keep;
    Ref<ThemeState> init = ThemeState::create();
    // One field that create takes over and one that it leaves out; both are checked further down.
    init->checked = 1;
    init->origin = Point(5, 5);
    Ref<WindowCompTheme> a(new SizedTheme(10)), b(new SizedTheme(20));
    WindowCompThemeMan::select(a);
    Ref<ThemableComp> tc = ThemableComp::create(0, init);
    EXPECT_EQ(tc->comp()->requestSize(1), Dim(10, 10));
    EXPECT_EQ(tc->comp()->requestSize(2), Dim(10, 10));
    // The component is not rebuilt after this switch, yet its size must go from 10 to 20, so it
    // may not hold on to a part or a size of the earlier theme.
    WindowCompThemeMan::select(b);
    EXPECT_EQ(tc->comp()->requestSize(0), Dim(20, 20));
    EXPECT_EQ(tc->state()->checked, 1);
    EXPECT_EQ(tc->state()->origin, Point());  // not copied
    // setState takes flags and size, not origin and offset.
    Ref<ThemeState> s = ThemeState::create();
    s->hover = s->enabled = 1;
    s->size = Dim(3, 4);
    s->origin = Point(9, 9);
    s->offset = Point(8, 8);
    tc->setState(s);
    EXPECT_EQ(tc->state()->hover, 1);
    // The flag was 1 from the initial state and s never set it: setState replaces the flags, it
    // does not merge them.
    EXPECT_EQ(tc->state()->checked, 0);
    EXPECT_EQ(tc->state()->size, Dim(3, 4));
    EXPECT_EQ(tc->state()->origin, Point());
    EXPECT_EQ(tc->state()->offset, Point());
}
