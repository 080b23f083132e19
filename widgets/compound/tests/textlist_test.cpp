#include "widgets/compound/TextList.h"
#include "widgets/ScrollView.h"
#include "widgets/WidgetEvents.h"
#include "widgets/tests/WidgetKit.h"

namespace {
class TextLists : public WidgetTest {
protected:
    Ref<Recorder> rec = makeRef<Recorder>();
    Ref<ScrollView> scroll;

    // Rows "Drive 0" ... in a scroll view of a frame; the rows named disabled are so.
    Ref<TextList> list(bool multi, u32 rows, std::initializer_list<u32> disabled = {}) {
        Ref<TextList> l = TextList::create(multi);
        for (u32 i = 0; i < rows; ++i) l->addRow(String::create(("Drive " + std::to_string(i)).c_str()));
        for (u32 r : disabled) l->setRowEnabled(r, false);
        rec->listen(l->eventNode(), "list");
        scroll = ScrollView::create(View::create(l, 0), true, false);
        Ref<Frame> f = frame(100, 50, 300, 200);
        f->content()->add(scroll);
        settle();
        return l;
    }
    void settle() {
        for (int i = 0; i < 4; ++i) app->step();
    }
    u32 events() {
        u32 n = u32(rec->seen.size());
        rec->clear();
        return n;
    }
    Ref<Comp> viewComp(const Ref<TextList>& l) { return l->comp()->parent(); }
    // The row's colour on its left edge (where a cursor's outline runs), on the screen.
    u32 rowColour(const Ref<TextList>& l, u32 row) {
        settle();
        Point p = at(l->comp()->child(row), 0, 1);
        return wm->screen()->pixel(p.x, p.y) & 0xFFFFFF;
    }
};
}  // namespace

TEST_F(TextLists, OneRowByMouseAndKeysNeverADisabledOne) {
    Ref<TextList> l = list(false, 6, {0, 3});
    run("disabled Drive 3\nenabled Drive 2\nclicktext Drive 0");
    EXPECT_EQ(l->selectedRow(), TextList::NONE);
    EXPECT_EQ(events(), 0u);
    run("clicktext Drive 1");
    EXPECT_EQ(l->selectedRow(), 1u);
    EXPECT_EQ(rowColour(l, 1), 0x2F6FC0u);  // selected in a focused list
    // The test dump tells the chosen row.
    std::string dump = driver->dump();
    size_t line = dump.find("TextRow \"Drive 1\"");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(dump.substr(line, dump.find('\n', line) - line).find(" selected"), std::string::npos);
    run("key Down\nkey Down");  // over the disabled row
    EXPECT_EQ(l->selectedRow(), 4u);
    EXPECT_FALSE(l->isRowSelected(1));
    EXPECT_EQ(rowColour(l, 1), 0xFFFFFFu);
    run("key End\nkey Home");
    EXPECT_EQ(l->selectedRow(), 1u);
    EXPECT_EQ(events(), 5u);
    // Disabling the selected row deselects it, and says so.
    l->setRowEnabled(1, false);
    EXPECT_EQ(l->selectedRow(), TextList::NONE);
    EXPECT_EQ(events(), 1u);
    l->selectRow(1);
    EXPECT_EQ(l->selectedRow(), TextList::NONE);
    l->selectRow(2);
    EXPECT_EQ(l->selectedRows(), std::vector<u32>{2});
    l->clearSelection();
    EXPECT_TRUE(l->selectedRows().empty());
    // Without the focus the selection is shown in the quieter colour.
    l->selectRow(2);
    frames[0]->setFocus(nullptr);
    EXPECT_EQ(rowColour(l, 2), l->style()->entry(TextListStyle::SELECTED).background);
}

TEST_F(TextLists, SeveralRowsWithCursorAndNoLimit) {
    Ref<TextList> l = list(true, 6, {0, 2});
    l->setMaxSelected(TextList::NONE);
    run("clicktext Drive 3\nclicktext Drive 0\nclicktext Drive 5\nclicktext Drive 1");
    EXPECT_EQ(l->selectedRows(), (std::vector<u32>{3, 5, 1}));
    EXPECT_EQ(l->selectedRow(), 1u);  // the latest
    run("clicktext Drive 5");         // toggles off
    EXPECT_EQ(l->selectedRows(), (std::vector<u32>{3, 1}));
    // The cursor skips disabled rows; Space toggles its row.
    run("key Down\nkey Down\nkey Space\nkey End\nkey Space\nkey Up\nkey Up");
    EXPECT_EQ(l->cursorRow(), 3u);
    EXPECT_EQ(l->selectedRows(), (std::vector<u32>{1, 5}));
    EXPECT_EQ(rowColour(l, 3), l->style()->entry(TextListStyle::CURSOR | TextListStyle::FOCUSED).outline);
    // Back to one row: the first selected stays.
    l->setMulti(false);
    EXPECT_EQ(l->selectedRows(), std::vector<u32>{1});
    EXPECT_FALSE(l->isRowSelected(5));
    EXPECT_EQ(rowColour(l, 5), 0xFFFFFFu);
    // A limit of two: a third row is refused.
    l->setMulti(true);
    l->setMaxSelected(2);
    l->selectRow(3);
    l->selectRow(4);
    EXPECT_EQ(l->selectedRows(), (std::vector<u32>{1, 3}));
}

TEST_F(TextLists, RemovedSelectedRowsLeaveSelectionAndCursorConsistent) {
    Ref<TextList> l = list(true, 8);
    for (u32 r : {1u, 3u, 5u, 7u}) l->selectRow(r);
    run("clicktext Drive 2\nkey End\nkey End");  // the first End finds no cursor: row 0
    EXPECT_EQ(l->cursorRow(), 7u);
    l->removeRow(3);
    EXPECT_EQ(l->rowText(3)->str(), "Drive 4");
    EXPECT_EQ(l->selectedRows(), (std::vector<u32>{1, 2, 4, 6}));
    l->removeRow(6);  // the selected row under the cursor, the last one
    EXPECT_EQ(l->cursorRow(), 5u);
    EXPECT_EQ(l->rowCount(), 6u);
    // Every row says what the list holds.
    Ref<TextListStyle> look = l->style();
    for (u32 r = 0; r < l->rowCount(); ++r) {
        u32 state = (l->isRowSelected(r) ? TextListStyle::SELECTED : 0) |
                    (l->cursorRow() == r ? TextListStyle::CURSOR : 0) | TextListStyle::FOCUSED;
        const TextListStyle::Entry& e = look->entry(state);
        EXPECT_EQ(rowColour(l, r), e.outline != TextListStyle::NO_OUTLINE ? e.outline : e.background) << r;
    }
    l->removeAll();
    EXPECT_TRUE(l->selectedRows().empty());
    EXPECT_EQ(l->cursorRow(), TextList::NONE);
    EXPECT_EQ(l->rowText(0).get(), nullptr);
}

TEST_F(TextLists, TenThousandRowsScrollAndShrinkConsistently) {
    Ref<TextList> l = list(false, 10000);
    Ref<Comp> vc = viewComp(l);
    Ref<ScrollBar> bar = scroll->verticalBar();
    l->comp()->requestFocus();
    run("key End");
    settle();
    EXPECT_EQ(l->selectedRow(), 9999u);
    u32 bottom = l->comp()->size().h - vc->size().h;
    EXPECT_EQ(u32(vc->scrollOffset().y), bottom);
    EXPECT_EQ(bar->value(), bottom);
    EXPECT_EQ(bar->total(), l->comp()->size().h);
    // The selected rows at the end go: the view comes back inside the shorter list.
    for (u32 r = 9999; r >= 9000; --r) l->removeRow(r);
    settle();
    EXPECT_EQ(l->selectedRow(), TextList::NONE);
    u32 newBottom = l->comp()->size().h - vc->size().h;
    EXPECT_EQ(u32(vc->scrollOffset().y), newBottom);
    EXPECT_EQ(bar->value(), newBottom);
    EXPECT_EQ(bar->total(), l->comp()->size().h);
    // A row chosen by the program comes into sight.
    l->selectRow(4321);
    settle();
    Ref<Comp> row = l->comp()->child(4321);
    EXPECT_GE(row->pos().y, vc->scrollOffset().y);
    EXPECT_LE(row->pos().y + s32(row->size().h), vc->scrollOffset().y + s32(vc->size().h));
    EXPECT_EQ(bar->value(), u32(vc->scrollOffset().y));
}

TEST_F(TextLists, StyleIsACopyUntilGivenBack) {
    Ref<TextList> l = list(false, 3);
    run("clicktext Drive 1");
    Ref<TextListStyle> s = l->style();
    s->entry(TextListStyle::SELECTED | TextListStyle::FOCUSED).background = 0x00FF00;
    EXPECT_EQ(rowColour(l, 1), 0x2F6FC0u);
    l->setStyle(s);
    EXPECT_EQ(rowColour(l, 1), 0x00FF00u);
    // A font for every state keeps the colours.
    l->setFont(WinFont::create("dpl_b7.fnt"));
    EXPECT_EQ(rowColour(l, 1), 0x00FF00u);
    for (u32 i = 0; i < TextListStyle::STATES; ++i)
        EXPECT_EQ(l->style()->entry(i).font->height(), WinFont::create("dpl_b7.fnt")->height());
}

TEST_F(TextLists, TextWiderThanTheViewGetsTheBarAndKeepsItsStart) {
    Ref<TextList> l = list(false, 3);
    std::string wide(3000, 'W');
    l->setRowText(1, String::create(wide.c_str()));
    settle();
    Ref<ScrollBar> h = scroll->horizontalBar();
    ASSERT_TRUE(h->comp()->parent());
    EXPECT_EQ(h->total(), l->comp()->size().w);
    EXPECT_GT(h->total(), viewComp(l)->size().w);
    // Scrolled right, choosing the wide row brings its start back into sight.
    h->setValue(h->total());
    h->eventNode()->post(Ref<Event>(new ScrollBarEv(4, h)));
    EXPECT_GT(viewComp(l)->scrollOffset().x, 0);
    l->selectRow(1);
    EXPECT_EQ(viewComp(l)->scrollOffset().x, 0);
    EXPECT_EQ(h->value(), 0u);
    // Back to short texts the bar goes again.
    l->setRowText(1, String::create("Drive 1"));
    settle();
    EXPECT_FALSE(h->comp()->parent());
}
