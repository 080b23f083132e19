#include <set>
#include "widgets/ListFieldHandler.h"
#include "WidgetKit.h"
#include "platform/inputcodes/KeyCodes.h"
#include "widgets/ListField.h"

namespace {
// Writes what the list asked ("s2", "d2", "c3", "s-" for no row) and refuses the rows it is told to.
struct Asked : ListFieldHandler {
    std::string log;
    std::set<u32> refused;
    bool answer(char kind, u32 row) {
        log += std::string(log.empty() ? "" : " ") + kind + (row == ListField::NONE ? "-" : std::to_string(row));
        return !refused.count(row);
    }
    bool select(u32 row) override { return answer('s', row); }
    bool deselect(u32 row) override { return answer('d', row); }
    bool setCursor(u32 row) override { return answer('c', row); }
    std::string take() {
        std::string s = log;
        log.clear();
        return s;
    }
};

class Lists : public WidgetTest {
protected:
    Ref<Asked> asked = makeRef<Asked>();
    Ref<Recorder> rec = makeRef<Recorder>();
    std::vector<Ref<Text>> texts;

    // A list of rows "Row 0" ... in a frame, with the handler and the recorder on it.
    Ref<ListField> list(u32 rows, bool multi, bool handler = true) {
        Ref<ListField> l = ListField::create(0, multi);
        for (u32 i = 0; i < rows; ++i) {
            texts.push_back(Text::make(("Row " + std::to_string(i)).c_str()));
            l->insert(i, texts.back()->c);
        }
        if (handler) l->setHandler(asked);
        rec->listen(l->eventNode(), "list");
        Ref<Frame> f = frame(100, 100, 200, 200, false);
        f->content()->add(l);
        app->step();
        l->comp()->requestFocus();
        return l;
    }
    std::string events() {
        std::string s = std::to_string(rec->seen.size());
        rec->clear();
        return s;
    }
    void keys(const char* names) { run(std::string("key ") + names); }
};
}  // namespace

TEST_F(Lists, SingleSelectionByMouseAndKeysSkipsRefusedRows) {
    Ref<ListField> l = list(4, false);
    asked->refused = {2};
    run("clicktext Row 1");
    EXPECT_EQ(l->selected(), 1u);
    EXPECT_EQ(asked->take(), "s1");
    EXPECT_EQ(events(), "1");
    keys("Down");  // row 2 refuses: row 3 it is
    EXPECT_EQ(l->selected(), 3u);
    EXPECT_EQ(asked->take(), "s2 s3");
    EXPECT_EQ(events(), "1");
    keys("Down");  // nothing below
    EXPECT_EQ(asked->take(), "");
    keys("Up");
    EXPECT_EQ(l->selected(), 1u);
    keys("End Home");
    EXPECT_EQ(l->selected(), 0u);
    EXPECT_EQ(asked->take(), "s2 s1 s3 s0");
    rec->clear();
    // Selecting the selected row, Space and Enter ask nothing and post nothing.
    run("clicktext Row 0");
    l->select(0);
    keys("Space Enter");
    EXPECT_EQ(asked->take(), "");
    EXPECT_EQ(events(), "0");
    EXPECT_EQ(l->selection(), std::vector<u32>{0});
    // Clearing asks for no row and ends without a selection whatever it answers.
    asked->refused = {0};
    l->select(ListField::NONE);
    EXPECT_EQ(asked->take(), "d0");
    EXPECT_EQ(l->selected(), ListField::NONE);
    EXPECT_TRUE(l->selection().empty());
    // A press on no row changes nothing.
    l->comp()->mouseNode()->post(Ref<Event>(new MouseEv(MouseEv::PRESSED, Point(5, 1000), 0)));
    EXPECT_EQ(asked->take(), "");
}

TEST_F(Lists, WithoutHandlerChangesAreSilent) {
    Ref<ListField> l = list(3, false, false);
    run("clicktext Row 2\nkey Up");
    EXPECT_EQ(l->selected(), 1u);
    EXPECT_TRUE(l->deselect(1));
    EXPECT_FALSE(l->deselect(2));  // not the selected row
    EXPECT_EQ(events(), "0");
    // A handler that is gone counts as none.
    {
        Ref<Asked> gone = makeRef<Asked>();
        l->setHandler(gone);
    }
    l->select(2);
    EXPECT_EQ(l->selected(), 2u);
    EXPECT_EQ(events(), "0");
}

TEST_F(Lists, MultiSelectionTogglesWithCursorAndLimit) {
    Ref<ListField> l = list(5, true);
    asked->refused = {1};
    keys("End");  // no cursor yet: the first row takes it
    EXPECT_EQ(l->cursor(), 0u);
    keys("Down Space Down Space");  // row 1 refuses the cursor
    EXPECT_EQ(asked->take(), "c0 c1 c2 s2 c3 s3");
    EXPECT_EQ(l->selection(), (std::vector<u32>{2, 3}));
    EXPECT_EQ(events(), "5");
    keys("Space");  // toggles off
    EXPECT_EQ(l->selection(), std::vector<u32>{2});
    run("clicktext Row 4\nclicktext Row 0\nclicktext Row 4");  // clicks toggle and leave the cursor
    EXPECT_EQ(l->selection(), (std::vector<u32>{2, 0}));
    EXPECT_EQ(l->cursor(), 3u);
    EXPECT_EQ(l->selected(), 2u);
    asked->take();
    // A full selection refuses at once.
    l->setMaxSelected(2);
    run("clicktext Row 3");
    EXPECT_EQ(asked->take(), "");
    EXPECT_EQ(l->selection().size(), 2u);
    // Trimming keeps the first entry and the latest ones.
    l->setMaxSelected(ListField::NONE);
    l->select(3);
    l->select(4);
    l->setMaxSelected(2);
    EXPECT_EQ(asked->take(), "s3 s4 d3 d0");
    EXPECT_EQ(l->selection(), (std::vector<u32>{2, 4}));
    // To single mode the first entry stays.
    l->setMulti(false);
    EXPECT_EQ(asked->take(), "d4");
    EXPECT_EQ(l->selected(), 2u);
    l->setMulti(true);
    EXPECT_EQ(l->selection(), std::vector<u32>{2});
    // Deselecting all goes from the latest back.
    l->setMaxSelected(ListField::NONE);
    l->select(0);
    asked->take();
    l->select(ListField::NONE);
    EXPECT_EQ(asked->take(), "d0 d2");
    EXPECT_TRUE(l->selection().empty());
    // No row, or one beyond the end, never joins the selection.
    l->select(9);
    EXPECT_EQ(asked->take(), "");
    EXPECT_TRUE(l->selection().empty());
}

TEST_F(Lists, RowsInsertedAndRemovedKeepSelectionAndCursorOnTheirRows) {
    Ref<ListField> single = list(4, false);
    single->select(2);
    Ref<Text> extra = Text::make("New");
    single->insert(0, extra->c);
    EXPECT_EQ(single->selected(), 3u);
    single->remove(3);
    EXPECT_EQ(single->selected(), ListField::NONE);
    single->remove(99);  // beyond the end: nothing
    EXPECT_EQ(single->count(), 4u);
    asked->take();
    rec->clear();

    Ref<ListField> multi = ListField::create(0, true);
    std::vector<Ref<Text>> rows;
    for (u32 i = 0; i < 6; ++i) {
        rows.push_back(Text::make("M"));
        multi->insert(i, rows.back()->c);
    }
    multi->select(1);
    multi->select(4);
    multi->select(5);
    multi->setCursor(5);
    multi->remove(4);
    EXPECT_EQ(multi->selection(), (std::vector<u32>{1, 4}));
    EXPECT_EQ(multi->cursor(), 4u);
    multi->remove(4);  // the cursor's row, the last: the new last row takes it
    EXPECT_EQ(multi->selection(), std::vector<u32>{1});
    EXPECT_EQ(multi->cursor(), 3u);
    while (multi->count()) multi->remove(0);
    EXPECT_TRUE(multi->selection().empty());
    EXPECT_EQ(multi->cursor(), ListField::NONE);
    // None of it asked anyone or posted.
    EXPECT_EQ(events(), "0");
}

TEST_F(Lists, FollowsThePointerAndClearsOnLeave) {
    Ref<ListField> l = list(3, false);
    l->setFollowsPointer(true);
    l->setClearsOnLeave(true);
    Ref<Comp> row2 = l->comp()->child(2);
    move(at(row2));
    EXPECT_EQ(l->selected(), 2u);
    move(Point(20, 20));  // off the frame
    EXPECT_EQ(l->selected(), ListField::NONE);
    EXPECT_EQ(asked->take(), "s2 s-");
    EXPECT_EQ(events(), "2");
}
