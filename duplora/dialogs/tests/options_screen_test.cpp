// The options page and its advanced panel: which controls each copy type
// shows, the dependencies between options, and the values by number.
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/HexDigitFilter.h"
#include "duplora/dialogs/ImageToggle.h"
#include "duplora/dialogs/OptionsScreen.h"
#include "widgets/tests/WidgetKit.h"

namespace {
// The options the wizard moves between the store and the page.
constexpr u32 PAGE_OPTIONS[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 33, 34, 36, 52, 51, 53, 55, 56};

class OptionsPage : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        static bool loaded = loadResources();
        ASSERT_TRUE(loaded);
        store = OptionStore::create(OptionStore::COUNT);
        for (u32 o : PAGE_OPTIONS) store->setNumber(o, 0);
        for (u32 o : {2u, 3u, 30u}) store->setNumber(o, 1);
    }
    // Made and loaded as the wizard makes it when it shows the page.
    Ref<OptionsScreen> page(u32 source, u32 target) {
        Ref<OptionsScreen> s = OptionsScreen::create(store, source, target);
        for (u32 o : PAGE_OPTIONS) {
            s->setNumber(o, store->getNumber(o));
            s->setEnabled(o, store->isEnabled(o));
        }
        return s;
    }
    Ref<OptionStore> store;
};
}  // namespace

// Drive and partition copies offer LeanCopy with defragmentation and the
// 1 MiB alignment; a restore defragmentation and alignment; an image backup
// compression and the resize information. What a copy type does not show
// stays disabled, so the store never records it as usable.
TEST_F(OptionsPage, EachCopyTypeShowsTheOptionsItsCopyUses) {
    struct Case {
        u32 source, target;
        std::vector<u32> shown, hidden;
    } cases[] = {
        {1, 1, {2, 3, 30, 53, 51, 16, 17, 18, 26, 27, 28, 33, 34}, {52, 55, 56}},
        {2, 2, {2, 3, 30, 53, 51, 16, 26}, {52, 55, 56}},
        {3, 2, {2, 3, 53, 51, 33, 34}, {30, 52, 55, 56, 16, 17, 26, 27}},
        {1, 3, {2, 3, 52, 55, 56, 33}, {30, 53, 51, 16, 26}},
        {3, 3, {2, 3, 53, 51}, {30, 52, 16, 26}},
    };
    for (const Case& c : cases) {
        Ref<OptionsScreen> s = page(c.source, c.target);
        for (u32 o : c.shown) EXPECT_TRUE(s->isShown(o)) << c.source << c.target << " option " << o;
        for (u32 o : c.hidden) {
            EXPECT_FALSE(s->isShown(o)) << c.source << c.target << " option " << o;
            if (o != 55 && o != 56 && o != 17 && o != 27) { EXPECT_FALSE(s->isEnabled(o)) << o; }
        }
    }
    // hidden fields still answer
    Ref<OptionsScreen> s = page(3, 3);
    s->setNumber(17, 1234);
    EXPECT_EQ(s->getNumber(17), 1234u);
}

// A raw image cannot be compressed nor carry resize information.
TEST_F(OptionsPage, RawImageBackupDisablesCompressionAndResizeInformation) {
    for (u64 raw : {0u, 1u}) {
        store->setNumber(50, raw);
        Ref<OptionsScreen> s = page(1, 3);
        Ref<Frame> f = frame(0, 0, 640, 400);
        f->content()->add(s);
        app->step();
        // the resize-information buttons are the screen's own, not the store's
        EXPECT_EQ(s->isEnabled(52), raw == 0);
        EXPECT_EQ(s->isShown(55), true);
        f->content()->remove(s);
    }
}

// LeanCopy off takes defragmentation with it; a block range locks the
// options a sector copy of ranges cannot honour, and releases them again.
TEST_F(OptionsPage, DependenciesFollowLeanCopyAndTheAreas) {
    struct Step {
        const char* what;
        u32 option;
        u64 value;
        // expected (option, value, enabled) afterwards
        std::vector<std::tuple<u32, u64, bool>> after;
    } steps[] = {
        {"defrag on", 53, 1, {{53, 1, true}, {30, 1, true}}},
        {"lean off", 30, 0, {{30, 0, true}, {53, 0, false}}},
        {"lean on again", 30, 1, {{30, 1, true}, {53, 0, true}}},
        {"defrag and align on", 51, 1, {{51, 1, true}}},
        {"source area on", 16, 1, {{30, 0, false}, {53, 0, false}, {3, 1, false}, {51, 0, false}}},
        {"source area off", 16, 0, {{30, 0, true}, {53, 0, false}, {3, 1, true}, {51, 0, true}}},
        {"lean on", 30, 1, {{30, 1, true}, {53, 0, true}}},
        {"target area on", 26, 1, {{30, 0, false}, {53, 0, false}, {3, 1, false}}},
    };
    store->setEnabled(16, true);
    store->setEnabled(26, true);
    Ref<OptionsScreen> s = page(1, 1);
    for (const Step& st : steps) {
        s->setNumber(st.option, st.value);
        for (auto [o, v, on] : st.after) {
            EXPECT_EQ(s->getNumber(o), v) << st.what << ": option " << o;
            EXPECT_EQ(s->isEnabled(o), on) << st.what << ": option " << o;
        }
    }
}

// A restore has no LeanCopy (the presets leave it off): its defragmentation
// can be chosen where the image allows it, and stays as the image allows
// it whatever else the user changes on the page.
TEST_F(OptionsPage, RestoreDefragmentationFollowsTheImageOnly) {
    store->setNumber(30, 0);
    for (bool allowed : {true, false}) {
        store->setEnabled(53, allowed);
        Ref<OptionsScreen> s = page(3, 1);
        if (allowed) s->setNumber(53, 1);
        s->setNumber(33, 1);
        EXPECT_EQ(s->isEnabled(53), allowed) << allowed;
        EXPECT_EQ(s->getNumber(53), allowed ? 1u : 0u) << allowed;
    }
}

// The page keeps no values: what goes in by number comes out, fields as
// decimal numbers (the error limit in 32 bits), the rest through the panel.
TEST_F(OptionsPage, ValuesByNumberReachTheirControls) {
    Ref<OptionsScreen> s = page(1, 1);
    struct Case {
        u32 option;
        u64 in, out;
    } cases[] = {
        {2, 7, 1},
        {2, 0, 0},
        {17, 63, 63},
        {28, 0x123456789ull, 0x123456789ull},
        {34, 5, 5},
        {34, 0x100000005ull, 5},
        {36, 1, 1},
        {0, 1, 1},
        {9, 0, 0},
        {25, 1, 1},
        {0, 0x100000000ull, 0},
        {99, 1, 0},
    };
    for (const Case& c : cases) {
        s->setNumber(c.option, c.in);
        EXPECT_EQ(s->getNumber(c.option), c.out) << "option " << c.option << " = " << c.in;
    }
    EXPECT_FALSE(s->isEnabled(99));
    Ref<OptionCheckPanel> panel = s->advancedPanel();
    EXPECT_EQ(panel->getNumber(2), 0u);
    EXPECT_FALSE(panel->isEnabled(2));
}

// Booted, the drive switches are shown and the shadow options only held;
// hosted the other way round. Every option still answers.
TEST_F(OptionsPage, AdvancedPanelShowsWhatTheHostUses) {
    for (bool booted : {true, false}) {
        if (booted) setenv("VELNAR_MACHINE", "test", 1);
        Ref<OptionCheckPanel> panel = OptionCheckPanel::create();
        unsetenv("VELNAR_MACHINE");
        for (u32 o : {9u, 15u, 19u, 25u}) EXPECT_EQ(panel->isShown(o), booted) << o;
        for (u32 o : {7u, 8u}) EXPECT_EQ(panel->isShown(o), !booted) << o;
        for (u32 o : {0u, 36u}) EXPECT_TRUE(panel->isShown(o)) << o;
        for (u32 o : {7u, 25u}) {
            panel->setNumber(o, 1);
            EXPECT_EQ(panel->getNumber(o), 1u) << o;
            EXPECT_TRUE(panel->isEnabled(o)) << o;
        }
    }
}

// The number fields take decimal digits, the geometry fields up to base 16.
TEST(HexDigitFilter, PassesTheDigitsOfItsBase) {
    struct Case {
        u32 base;
        char in, out;
    } cases[] = {{10, '0', '0'}, {10, '9', '9'}, {10, 'a', 0},   {10, 'A', 0}, {10, ' ', 0},
                 {16, 'a', 'A'}, {16, 'f', 'F'}, {16, 'F', 'F'}, {16, 'g', 0}, {16, '-', 0},
                 {8, '7', '7'},  {8, '8', 0},    {2, '1', '1'},  {2, '2', 0},  {11, 'a', 'A'}};
    for (const Case& c : cases) {
        HexDigitFilter f(c.base);
        EXPECT_EQ(f.filter(c.in), c.out) << "base " << c.base << " '" << c.in << "'";
    }
}

// A toggle reports changes as a check button does, and shows the picture
// and lines of its state: disabled ones in their own colour.
TEST_F(OptionsPage, ImageToggleShowsItsStateAndReportsChanges) {
    auto lines = [](std::initializer_list<const char*> l) {
        ImageToggle::Lines v = TVector<Ref<String>>::create(u32(l.size()));
        u32 i = 0;
        for (const char* s : l) v->set(i++, String::create(s));
        return v;
    };
    const UiResources& r = uiResources();
    Ref<ImageToggle> t = ImageToggle::create(false, r.leanCopyOff, lines({"off", "two"}), r.leanCopyOn, lines({"on"}),
                                             r.leanCopyDisabled, lines({}), true);
    Ref<Recorder> rec(new Recorder());
    rec->listen(t->eventNode(), "t");
    t->setChecked(false);
    EXPECT_EQ(rec->joined(), "");
    t->setChecked(true);
    t->setChecked(true);
    EXPECT_EQ(rec->joined(), "t:0");
    EXPECT_EQ(t->shownImage(), r.leanCopyOn);
    ASSERT_EQ(t->shownLines().size(), 1u);
    EXPECT_EQ(std::string(t->shownLines()[0]->cstr()), "on");
    EXPECT_EQ(t->shownColour(), 0x000000u);
    t->comp()->setEnabled(false);
    EXPECT_EQ(t->shownImage(), r.leanCopyDisabled);
    EXPECT_TRUE(t->shownLines().empty());
    EXPECT_EQ(t->shownColour(), 0x5080B0u);
    t->setChecked(false);
    t->comp()->setEnabled(true);
    EXPECT_EQ(t->shownImage(), r.leanCopyOff);
    EXPECT_EQ(t->shownLines().size(), 2u);
    EXPECT_EQ(rec->joined(), "t:0 t:1");

    // By mouse and Space: a click focuses it, which shows the lines in white.
    Ref<Frame> f = frame(0, 0, 300, 200);
    f->content()->add(t);
    run("wait 20\nclicktext off");
    EXPECT_TRUE(t->isChecked());
    EXPECT_EQ(std::string(t->shownLines()[0]->cstr()), "on");
    EXPECT_EQ(t->shownColour(), 0xFFFFFFu) << "focused after the click";
    run("key Space");
    EXPECT_FALSE(t->isChecked());
    EXPECT_EQ(rec->joined(), "t:0 t:1 t:0 t:1");
    t->comp()->setEnabled(false);
    run("wait 20\nkey Space");
    EXPECT_FALSE(t->isChecked()) << "a disabled toggle stays";
    EXPECT_EQ(t->shownColour(), 0x5080B0u);
}
