#include "WidgetKit.h"
#include "widgets/DigitFilter.h"
#include "widgets/PasswordFilter.h"
#include "windowsys/windowing/WinTimer.h"
#include "widgets/InputField.h"

namespace {
class InputFields : public WidgetTest {
protected:
    Ref<InputField> field(u32 width) {
        Ref<Frame> f = frame(100, 100, 300, 60);
        Ref<InputField> fld = InputField::create(width);
        f->content()->add(fld);
        changes = makeRef<Recorder>();
        changes->listen(fld->eventNode(), "changed");
        app->step();
        return fld;
    }
    void focus(const Ref<InputField>& fld) {
        fld->comp()->child(0)->requestFocus();
        app->step();
    }
    u32 px(const Ref<InputField>& fld, s32 x, s32 y) {
        Point p = at(fld->comp(), x, y);
        return wm->screen()->pixel(p.x, p.y) & 0xFFFFFF;
    }
    static u32 width(const std::string& s) { return WidgetLib::defaultFont()->width(s.c_str()); }
    Ref<Recorder> changes;
};
}  // namespace

TEST_F(InputFields, TypingEditingKeysAndFilters) {
    struct Case {
        const char* name;
        const char* script;  // test driver lines, after the field got the focus
        char filter;         // 'd' digits only
        char mask;           // the display filter's character
        u32 maxLength;
        const char* text;
        const char* shown;
        u32 events;
        u32 column;
    } cases[] = {
        {"plain typing", "type abc", 0, 0, ALL_ONES32, "abc", "abc", 3, 3},
        {"capitals and a space", "type A b", 0, 0, ALL_ONES32, "A b", "A b", 3, 3},
        {"insert after Left", "type ab\nkey Left\ntype X", 0, 0, ALL_ONES32, "aXb", "aXb", 3, 2},
        {"Home and Delete", "type abc\nkey Home Delete", 0, 0, ALL_ONES32, "bc", "bc", 4, 0},
        {"End after Home", "type abc\nkey Home End", 0, 0, ALL_ONES32, "abc", "abc", 3, 3},
        {"Right stops at the end", "type ab\nkey Home Right Right Right", 0, 0, ALL_ONES32, "ab", "ab", 2, 2},
        {"Backspace twice", "type abc\nkey Backspace Backspace", 0, 0, ALL_ONES32, "a", "a", 5, 1},
        {"Backspace in the middle", "type abc\nkey Left Backspace", 0, 0, ALL_ONES32, "ac", "ac", 4, 1},
        {"Backspace at the start", "key Backspace\ntype x\nkey Home Backspace", 0, 0, ALL_ONES32, "x", "x", 1, 0},
        {"Delete at the end", "type ab\nkey Delete", 0, 0, ALL_ONES32, "ab", "ab", 2, 2},
        {"Enter and Esc change nothing", "type a\nkey Enter Esc\ntype b", 0, 0, ALL_ONES32, "ab", "ab", 2, 2},
        {"digits only", "type a1b2", 'd', 0, ALL_ONES32, "12", "12", 2, 2},
        {"a letter into a digit field", "type x", 'd', 0, ALL_ONES32, "", "", 0, 0},
        {"password", "type pw1", 0, '*', ALL_ONES32, "pw1", "***", 3, 3},
        {"maximum length", "type abcd", 0, 0, 3, "abc", "abc", 3, 3},
        {"room again after Backspace", "type abcd\nkey Backspace\ntype z", 0, 0, 3, "abz", "abz", 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<InputField> fld = field(200);
        if (c.filter == 'd') fld->setFilter(makeRef<DigitFilter>());
        if (c.mask) fld->setDisplayFilter(makeRef<PasswordFilter>(c.mask));
        fld->setMaxLength(c.maxLength);
        focus(fld);
        run(c.script);
        EXPECT_EQ(fld->text()->str(), c.text);
        EXPECT_EQ(fld->shownText()->str(), c.shown);
        EXPECT_EQ(changes->seen.size(), c.events) << changes->joined();
        EXPECT_EQ(fld->caretColumn(), c.column);
        EXPECT_EQ(fld->scrollOffset(), 0u);
    }
}

TEST_F(InputFields, SetTextFiltersAndPostsOnlyChanges) {
    Ref<InputField> fld = field(200);
    fld->setFilter(makeRef<DigitFilter>());
    fld->setText(String::create("a1b2"));
    EXPECT_EQ(fld->text()->str(), "12");
    EXPECT_EQ(fld->caretColumn(), 2u);
    EXPECT_EQ(changes->seen.size(), 1u);
    fld->setText(String::create("12"));
    EXPECT_EQ(changes->seen.size(), 1u);
    // The maximum length limits typing only.
    fld->setFilter(nullptr);
    fld->setMaxLength(3);
    fld->setText(String::create("abcde"));
    EXPECT_EQ(fld->text()->str(), "abcde");
    // A change of letter case is a change.
    fld->setText(String::create("ABCDE"));
    EXPECT_EQ(fld->text()->str(), "ABCDE");
    EXPECT_EQ(changes->seen.size(), 3u);
    // A display filter that gives 0 shows a space and keeps the character.
    struct Nothing : CharFilter {
        char filter(char) override { return 0; }
    };
    fld->setDisplayFilter(makeRef<Nothing>());
    fld->setText(String::create("xy"));
    EXPECT_EQ(fld->text()->str(), "xy");
    EXPECT_EQ(fld->shownText()->str(), "  ");
}

TEST_F(InputFields, LongTextScrollsWithMarkers) {
    const u32 w = 60;
    Ref<InputField> fld = field(w);
    focus(fld);
    run("type abcdefghijklmnopqrstuvwxyz");
    ASSERT_EQ(fld->text()->str(), "abcdefghijklmnopqrstuvwxyz");
    u32 off = fld->scrollOffset();
    ASSERT_GT(off, 0u);
    // The text before the caret ends left of the cut line, one character more would not.
    std::string shown = fld->shownText()->str();
    u32 before = width(shown.substr(off, fld->caretColumn()));
    EXPECT_LT(before + 8, w);
    EXPECT_GE(width(shown.substr(off - 1, fld->caretColumn() + 1)) + 8, w);
    u32 mid = WidgetLib::defaultFont()->height() / 2;
    EXPECT_EQ(px(fld, 0, s32(mid)), 0u);
    EXPECT_EQ(px(fld, s32(w) - 1, s32(mid)), 0xFFFFFFu);
    // Home scrolls back: no left marker, the right one shows the cut.
    run("key Home");
    EXPECT_EQ(fld->scrollOffset(), 0u);
    EXPECT_EQ(px(fld, 0, s32(mid)), 0xFFFFFFu);
    EXPECT_EQ(px(fld, s32(w) - 1, s32(mid)), 0u);
    // End scrolls to the end again, as far as typing did.
    run("key End");
    EXPECT_EQ(fld->scrollOffset(), off);
    EXPECT_EQ(fld->caretColumn(), 26 - off);
    // Left at column 0 scrolls by one; Backspace there removes the character before it.
    for (u32 i = fld->caretColumn(); i > 0; --i) run("key Left");
    run("key Backspace");
    EXPECT_EQ(fld->scrollOffset(), off - 1);
    EXPECT_EQ(fld->caretColumn(), 0u);
    std::string expect = std::string("abcdefghijklmnopqrstuvwxyz").erase(off - 1, 1);
    EXPECT_EQ(fld->text()->str(), expect);
    // A click right of the last character puts the caret at the end of the text.
    run("click " + std::to_string(at(fld->comp(), s32(w) - 2, 3).x) + " " + std::to_string(at(fld->comp()).y));
    EXPECT_EQ(fld->scrollOffset() + fld->caretColumn(), 25u);
}

TEST_F(InputFields, SetTextWiderThanTheFieldShowsItsStart) {
    Ref<InputField> fld = field(50);
    fld->setText(String::create("a text much wider than the field"));
    app->step();
    EXPECT_EQ(fld->scrollOffset(), 0u);
    EXPECT_EQ(fld->caretColumn(), 32u);
    u32 mid = WidgetLib::defaultFont()->height() / 2;
    EXPECT_EQ(px(fld, 49, s32(mid)), 0u);
    // Moving right from there scrolls the caret into sight.
    focus(fld);
    run("key Left Right");
    EXPECT_GT(fld->scrollOffset(), 0u);
    EXPECT_EQ(fld->scrollOffset() + fld->caretColumn(), 32u);
}

// A field no wider than its margins keeps no text before the caret instead of scrolling for ever.
TEST_F(InputFields, FieldNarrowerThanItsMarginsStopsScrolling) {
    Ref<InputField> fld = field(6);
    focus(fld);
    run("type abc\nkey Home End");
    EXPECT_EQ(fld->text()->str(), "abc");
    EXPECT_EQ(fld->caretColumn(), 0u);
    EXPECT_EQ(fld->scrollOffset(), 3u);
}

TEST_F(InputFields, CaretBlinksWhileFocused) {
    Ref<InputField> fld = field(200);
    fld->setText(String::create("ab"));
    run("wait 10");
    s32 x = s32(4 + width("ab"));
    s32 y = 3;
    EXPECT_EQ(px(fld, x, y), 0xFFFFFFu);  // hidden until focused
    focus(fld);
    run("wait 10");
    EXPECT_EQ(px(fld, x, y), 0u);
    EXPECT_EQ(px(fld, x + 1, y), 0u);
    EXPECT_EQ(px(fld, x + 2, y), 0xFFFFFFu);  // two pixels wide
    run("wait 300");
    EXPECT_EQ(px(fld, x, y), 0xFFFFFFu);
    run("wait 300");
    EXPECT_EQ(px(fld, x, y), 0u);
    // A click at the start moves it before the first character.
    run("click " + std::to_string(at(fld->comp(), 1, 3).x) + " " + std::to_string(at(fld->comp()).y));
    EXPECT_EQ(fld->caretColumn(), 0u);
    fld->comp()->frame()->setFocus(nullptr);
    run("wait 600");
    EXPECT_EQ(px(fld, 4, y), 0xFFFFFFu);
    EXPECT_EQ(px(fld, x, y), 0xFFFFFFu);
}

// Thousands of characters: every edit keeps the caret inside the text and in sight.
TEST_F(InputFields, VeryLongTextStaysConsistent) {
    Ref<InputField> fld = field(120);
    std::string longText(5000, 'x');
    for (size_t i = 0; i < longText.size(); i += 7) longText[i] = ' ';
    fld->setText(String::create(longText));
    focus(fld);
    run("key Home End Backspace Backspace Left Delete");
    std::string expect = longText.substr(0, 4997);
    EXPECT_EQ(fld->text()->str(), expect);
    EXPECT_EQ(fld->shownText()->length(), 4997u);
    EXPECT_EQ(fld->scrollOffset() + fld->caretColumn(), 4997u);
    std::string shown = fld->shownText()->str();
    EXPECT_LT(width(shown.substr(fld->scrollOffset(), fld->caretColumn())) + 8, 120u);
    run("type ab\nkey Home");
    EXPECT_EQ(fld->text()->length(), 4999u);
    EXPECT_EQ(fld->scrollOffset(), 0u);
    EXPECT_EQ(fld->caretColumn(), 0u);
    EXPECT_EQ(changes->seen.size(), 6u);
}
