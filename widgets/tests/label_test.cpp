/*
 * Checks text and picture widgets by putting them in a frame, stepping the application and reading
 * back what was drawn, either as recorded text or as screen pixels. Most tests go through place()
 * first, because px() and drawn() report what an earlier step has painted. Expected text widths
 * mostly come from the default font through width(), so the shortening and wrapping cases follow
 * the font's own metrics. Size requests take a kind from 0 to 2 and are also checked on widgets
 * that were not placed.
 */
#include "WidgetKit.h"
#include "widgets/ImageField.h"
#include "widgets/ImageFieldButton.h"
#include "widgets/Label.h"
#include "widgets/Link.h"
#include "widgets/MultiTextLabel.h"

namespace {
class Labels : public WidgetTest {
protected:
    // The widget's component at (10, 10) of a frame without a layout.
    void place(const Ref<ContainerInt>& w, u32 width, u32 height) {
        Ref<Frame> f = frame(100, 100, 400, 200);
        // With a layout in place, the next step could replace the bounds set below, and the exact
        // widths under test would be lost.
        f->content()->setLayout(nullptr);
        f->content()->add(w);
        w->comp()->setBounds(Point(10, 10), Dim(width, height));
        // Painting happens in the step, so callers can read texts and pixels as soon as this
        // returns.
        app->step();
    }
    u32 px(const Ref<ContainerInt>& w, s32 x, s32 y) {
        Point p = at(w->comp(), x, y);
        // The mask drops the top byte: a picture pixel of 0xFFFF0000 compares as 0xFF0000.
        return wm->screen()->pixel(p.x, p.y) & 0xFFFFFF;
    }
    static std::string drawn(const Ref<ContainerInt>& w) {
        const auto& t = w->comp()->drawnTexts();
        // Looks at the first drawn text alone, which is enough for a label of one line. The marker
        // keeps "drew nothing" apart from "drew an empty string".
        return t.empty() ? std::string("<none>") : t[0].text;
    }
    static u32 width(const char* s) { return WidgetLib::defaultFont()->width(s); }
    static Ref<TVector<Ref<String>>> paragraphs(std::initializer_list<const char*> list) {
        Ref<TVector<Ref<String>>> v = TVector<Ref<String>>::create(u32(list.size()));
        u32 i = 0;
        for (const char* p : list) v->set(i++, String::create(p));
        return v;
    }
};
constexpr u32 BACK = 0xD4D0C8;  // the frame's background
}  // namespace

TEST_F(Labels, ShortenedWithDotsToTheWidth) {
    const char* text = "Partition 1 of drive 0";
    // One pixel short of the full width costs three characters, "e 0", because the dots need room
    // too. One pixel short of "Part..." costs one more letter. At 2 pixels the dots are still
    // drawn whole, although they do not fit.
    struct Case {
        u32 width;
        std::string shows;
    } cases[] = {
        {width(text), text},           {width(text) - 1, "Partition 1 of driv..."},
        {width("Part..."), "Part..."}, {width("Part...") - 1, "Par..."},
        {width("..."), "..."},         {2, "..."},
    };
    for (const Case& c : cases) {
        Ref<Label> l = Label::create(String::create(text));
        place(l, c.width, 12);
        EXPECT_EQ(drawn(l), c.shows) << c.width;
    }
    // Thousands of characters end in the dots within the width.
    Ref<Label> huge = Label::create(String::create(std::string(10000, 'w')));
    place(huge, 100, 12);
    std::string shows = drawn(huge);
    EXPECT_EQ(shows.substr(shows.size() - 3), "...");
    EXPECT_LE(width(shows.c_str()), 100u);
    // A null text draws nothing and is one pixel wide.
    Ref<Label> none = Label::create(nullptr);
    place(none, 20, 12);
    EXPECT_EQ(drawn(none), "<none>");
    EXPECT_EQ(none->comp()->requestSize(1).w, 1u);
}

TEST_F(Labels, EllipsisFlagLetsTheLabelShrink) {
    Ref<Label> l = Label::create(String::create("A long label text"));
    u32 full = width("A long label text");
    EXPECT_EQ(l->comp()->requestSize(0).w, full);
    l->setEllipsis(true);
    // With the flag set, kind 0 falls to the width of the dots alone while kind 1 still asks for
    // the whole text, so a layout may squeeze the label without changing its normal size.
    EXPECT_EQ(l->comp()->requestSize(0).w, width("..."));
    EXPECT_EQ(l->comp()->requestSize(1).w, full);
    Ref<Label> tiny = Label::create(String::create("i"));
    tiny->setEllipsis(true);
    // The text "i" is narrower than the dots, so the request stays at the text's width and does
    // not grow to that of "...".
    EXPECT_EQ(tiny->comp()->requestSize(0).w, width("i"));
}

TEST_F(Labels, TextFontAndColourChanges) {
    Ref<Label> l = Label::create(String::create("abc"));
    place(l, 100, 12);
    EXPECT_FALSE(l->comp()->needsLayout());
    l->setText(String::create("abc"));
    // Setting an equal text must not ask for a new layout.
    EXPECT_FALSE(l->comp()->needsLayout());
    // A change of letter case shows, though the platform's strings compare equal.
    l->setText(String::create("ABC"));
    app->step();
    EXPECT_EQ(drawn(l), "ABC");
    l->setText(String::create("ABC and more"));
    EXPECT_TRUE(l->comp()->needsLayout());
    // The step carries out the pending layout and clears the flag, so the next check sees the
    // effect of setFont() alone.
    app->step();
    l->setFont(l->font());
    // Setting the font the label already has leaves the layout valid; the different font below
    // does not.
    EXPECT_FALSE(l->comp()->needsLayout());
    l->setFont(WinFont::create("dpl_b13.fnt"));
    EXPECT_TRUE(l->comp()->needsLayout());
    app->step();
    // The new colour is drawn at once and stays after the next paint.
    l->setColor(0xFF0000);
    app->step();
    // Where a glyph has ink depends on the font, so the label's area is searched until one pixel
    // has the exact colour.
    bool red = false;
    for (s32 x = 0; x < 40 && !red; ++x)
        for (s32 y = 0; y < 12 && !red; ++y) red = px(l, x, y) == 0xFF0000u;
    EXPECT_TRUE(red);
}

TEST_F(Labels, LinkUnderlinesAndPostsItsAction) {
    Ref<Link> link = Link::create(String::create("Open help"));
    Ref<Recorder> rec = makeRef<Recorder>();
    rec->listen(link->eventNode(), "action");
    u32 h = WidgetLib::defaultFont()->height();
    // The two extra rows below the text are for underlines: row h holds the normal one, and row h
    // + 1 stays background until the link has the focus.
    EXPECT_EQ(link->comp()->requestSize(1), Dim(width("Open help"), h + 2));
    place(link, width("Open help"), h + 2);
    EXPECT_EQ(px(link, 3, s32(h)), 0x80u);
    EXPECT_EQ(px(link, 3, s32(h) + 1), BACK);
    // Without an action a click does nothing.
    click(at(link->comp()));
    EXPECT_EQ(rec->joined(), "");
    link->setAction(Ref<Event>(new ActionEv(7, nullptr)));
    click(at(link->comp()));
    EXPECT_EQ(rec->joined(), "action:7");
    // Focused: a second underline; Space and Enter activate.
    EXPECT_TRUE(link->comp()->hasFocus());
    EXPECT_EQ(px(link, 3, s32(h) + 1), 0xFFu);  // the pointer is over it: hover colour
    run("key Space Enter");
    // One action from the earlier click, then one for each of the two keys.
    EXPECT_EQ(rec->joined(), "action:7 action:7 action:7");
    // A release outside the link posts nothing.
    move(at(link->comp()));
    press(true);
    // The button went down on the link and comes up 40 pixels below its top edge, so the count of
    // three must not change.
    move(at(link->comp(), 0, 40));
    press(false);
    EXPECT_EQ(rec->seen.size(), 3u);
    // The pointer has left, so the underline is back from the hover colour 0xFF to 0x80.
    EXPECT_EQ(px(link, 3, s32(h)), 0x80u);
}

TEST_F(Labels, MultiTextLabelWrapsWordsAndBreaksLongOnes) {
    struct Case {
        const char* text;
        u32 width;
        std::vector<std::string> lines;
    } cases[] = {
        // The room holds "alpha b" but not "alpha beta": the word moves, its space goes.
        {"alpha beta", width("alpha b"), {"alpha", "beta"}},
        {"alpha beta", width("alpha beta"), {"alpha beta"}},
        {"abcdefgh", width("abc"), {"abc", "def", "gh"}},
        {"", 50, {""}},
    };
    for (const Case& c : cases) {
        Ref<MultiTextLabel> m = MultiTextLabel::create(paragraphs({c.text}), MultiTextLabel::LEFT);
        place(m, c.width, 40);
        // The lines depend on the component's width, so wrapping comes after place() has set it.
        m->wrap();
        std::vector<std::string> got;
        for (u32 i = 0; i < m->wrappedCount(); ++i) got.push_back(m->wrappedLine(i)->str());
        EXPECT_EQ(got, c.lines) << c.text << " in " << c.width;
    }
    // No paragraph at all gives an empty size, unlike the empty paragraph above, which still makes
    // one empty line.
    Ref<MultiTextLabel> none = MultiTextLabel::create(paragraphs({}), MultiTextLabel::LEFT);
    none->wrap();
    EXPECT_EQ(none->comp()->requestSize(1), Dim());
}

TEST_F(Labels, MultiTextLabelGrowsToItsWrappedHeightInALayout) {
    Ref<Frame> f = frame(100, 100, 120, 200, false);
    // The label takes the frame's full width of 120, as checked below, while its height is left to
    // its own request.
    f->content()->setFill(true, false);
    Ref<MultiTextLabel> m = MultiTextLabel::create(
        paragraphs({"The copy writes every sector of the source to the target.", "Second paragraph."}), 3);
    f->content()->add(m);
    app->step();
    app->step();
    u32 h = WidgetLib::defaultFont()->height();
    // Two paragraphs would give two lines without wrapping, so four or more show that text was
    // broken to the width.
    EXPECT_GE(m->wrappedCount(), 4u);
    EXPECT_EQ(m->comp()->requestSize(1).h, m->wrappedCount() * h);
    EXPECT_GE(m->comp()->size().h, m->wrappedCount() * h);
    EXPECT_EQ(m->comp()->size().w, 120u);
    for (u32 i = 0; i < m->wrappedCount(); ++i) EXPECT_LE(width(m->wrappedLine(i)->cstr()), 120u);
}

TEST_F(Labels, JustifiedLinesEndAtTheRightEdge) {
    const char* text = "one two three four five six seven eight nine ten eleven twelve";
    const u32 w = 150;
    // Scans the pixel rows of one line, from line * h up to but not including (line + 1) * h, and
    // returns the largest x that differs from the background, or -1 for a line without ink.
    auto rightmostInk = [&](const Ref<MultiTextLabel>& m, u32 line) {
        u32 h = WidgetLib::defaultFont()->height();
        s32 right = -1;
        for (s32 y = s32(line * h); y < s32((line + 1) * h); ++y)
            for (s32 x = 0; x < s32(w); ++x)
                if (px(m, x, y) != BACK) right = std::max(right, x);
        return right;
    };
    Ref<MultiTextLabel> left = MultiTextLabel::create(paragraphs({text}), MultiTextLabel::LEFT);
    place(left, w, 60);
    left->wrap();
    // place() has already painted once, so the label must be marked for painting again to show the
    // lines from wrap().
    left->comp()->repaint();
    app->step();
    ASSERT_GE(left->wrappedCount(), 3u);
    u32 tw = width(left->wrappedLine(0)->cstr());
    // Together with the next check this demands a first line of 117 to 145 pixels. At 120, the 30
    // left over are below the limit of 36; at 110, the 40 left over exceed 33 and the test stops
    // here.
    ASSERT_LT(w - tw, tw * 3 / 10);  // little room left: the line is spread
    // A gap of at least 5 pixels is needed to tell a spread line from a left-aligned one.
    ASSERT_GT(w - tw, 4u);
    // The same number is used for the justified label, which has the same text and width and so
    // should break at the same words.
    u32 lastLine = left->wrappedCount() - 1;
    s32 leftFirst = rightmostInk(left, 0), leftLast = rightmostInk(left, lastLine);
    Ref<MultiTextLabel> just = MultiTextLabel::create(paragraphs({text}), MultiTextLabel::JUSTIFIED);
    place(just, w, 60);
    just->wrap();
    just->comp()->repaint();
    app->step();
    // Justified ink must reach x 147 or more, while left-aligned ink must stay below 146, so the
    // two results cannot overlap. The small allowance covers blank columns at the edge of the last
    // glyph.
    EXPECT_GE(rightmostInk(just, 0), s32(w) - 3);
    EXPECT_LT(leftFirst, s32(w) - 4);
    // The last line of the paragraph stays left-aligned.
    EXPECT_EQ(rightmostInk(just, lastLine), leftLast);
}

TEST_F(Labels, ImageFieldSizesAndScales) {
    // Red with one green pixel at the bottom right. Stretched to 20 by 20, each source pixel
    // covers 10 by 10, so (5, 5) falls in a red quarter and (15, 15) in the green one.
    Ref<Image> pic = Image::create(2, 2, 0xFFFF0000);
    pic->setPixel(1, 1, 0xFF00FF00);
    Ref<ImageField> field = ImageField::create(pic);
    EXPECT_EQ(field->comp()->requestSize(1), Dim(2, 2));
    EXPECT_EQ(field->comp()->requestSize(2), Dim(Dim::UNBOUNDED, Dim::UNBOUNDED));
    place(field, 20, 20);
    EXPECT_EQ(px(field, 5, 5), 0xFF0000u);
    EXPECT_EQ(px(field, 15, 15), 0x00FF00u);
    field->setSize(Dim(30, 10));
    // An explicit size answers all three kinds, replacing both the picture's size and the
    // unbounded request.
    for (u32 kind = 0; kind < 3; ++kind) EXPECT_EQ(field->comp()->requestSize(kind), Dim(30, 10));
    Ref<ImageField> empty = ImageField::create(nullptr);
    EXPECT_EQ(empty->comp()->requestSize(1), Dim(1, 1));
}

TEST_F(Labels, ImageFieldButtonShowsTheFaceOfItsState) {
    Ref<Image> up = Image::create(8, 8, 0xFFFF0000), down = Image::create(8, 8, 0xFF0000FF);
    // Mask 0: one face whatever the state.
    Ref<ImageFieldButton> single = ImageFieldButton::create({up, down}, 0);
    place(single, 8, 8);
    EXPECT_EQ(single->comp()->requestSize(1), Dim(8, 8));
    move(at(single->comp()));
    press(true);
    EXPECT_TRUE(single->isPressed());
    EXPECT_EQ(px(single, 4, 4), 0xFF0000u);
    // Ends this press before the next button is placed, so that one starts with the mouse button
    // up.
    press(false);
    // Mask 1: the pressed face is the second picture.
    Ref<ImageFieldButton> pressed = ImageFieldButton::create({up, down}, 1);
    Ref<Recorder> rec = makeRef<Recorder>();
    rec->listen(pressed->clickNode(), "click");
    place(pressed, 8, 8);
    move(at(pressed->comp()));
    press(true);
    EXPECT_EQ(px(pressed, 4, 4), 0x0000FFu);
    press(false);
    EXPECT_EQ(px(pressed, 4, 4), 0xFF0000u);
    // The press and release together post one click, with event id 2.
    EXPECT_EQ(rec->joined(), "click:2");
}
