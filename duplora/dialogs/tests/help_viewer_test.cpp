// The help window on the headless screen: topic files of the embedded file
// system, their blocks, links, Esc and the names a topic may use.
#include "duplora/dialogs/HelpViewer.h"
#include "platform/system/EmbFile.h"
#include "DialogKit.h"

namespace {
class HelpViewer : public DialogTest {
protected:
    static void SetUpTestSuite() {
        DialogTest::SetUpTestSuite();
        EmbFile::add("hvt.blocks.en.hlp",
                     "@title\ngrouped\nBlocks topic\n"
                     "@str\ncenter\nbold\nline one\nline two\nline three\n"
                     "@img\nleft\nharddisk32.gif\n"
                     "@txt\ngrouped\nnormal\nhvt.para.txt\n"
                     "@txt\nleft\nnormal\nhvt.missing.txt\n"
                     "@img\nleft\nmissing.gif\n"
                     "@lnk\nTo the second\nhvt.second.hlp\n"
                     "@lnk\nEscaping link\n../etc/passwd.hlp\n"
                     "@txt\nleft\nnormal\n../../secret.txt\n"
                     "@lnk\nDangling link\n");
        EmbFile::add("hvt.para.txt", "paragraph from a file\n");
        EmbFile::add("hvt.second.en.hlp", "@title\nleft\nSecond topic\n@str\nleft\nnormal\nsecond body\n");
        EmbFile::add("hvt.damaged.en.hlp", std::string("@str\n\x01\xff\n@lnk\n@title\n@img\n@txt\n\0@@\n", 30));
        for (const char* name : {"A", "B"}) {
            std::string t = std::string("@title\nleft\nTop ") + name + "\n@str\nleft\nnormal\n";
            for (int i = 0; i < 30; ++i) t += "line " + std::to_string(i) + " of a topic taller than its window\n";
            t += std::string("@lnk\nLast link ") + name + "\nhvt.longB.hlp\n";
            EmbFile::add(std::string("hvt.long") + name + ".en.hlp", t);
        }
    }
    // The topic's scroll view: its view's cell, then the vertical bar's.
    Ref<Comp> scroller() {
        Ref<Frame> f = helpFrame();
        EXPECT_TRUE(f);
        EXPECT_EQ(f->content()->childCount(), 1u);
        return f->content()->child(0);
    }
    Ref<Comp> view() { return scroller()->child(0)->child(0); }
    Ref<Comp> body() { return view()->child(0); }
    Ref<Comp> verticalBar() {
        Ref<Comp> cell = scroller()->child(1);
        return cell->childCount() ? cell->child(0) : nullptr;
    }
};
}  // namespace

TEST_F(HelpViewer, BuildsEachBlockAndLeavesOutWhatIsMissingOrOutsideTheFolder) {
    showHelpTopic(String::create("hvt.blocks.hlp"));
    app->step();
    Ref<Frame> f = helpFrame();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->position(), Point(130, 5));
    EXPECT_EQ(f->size(), Dim(380, 240));
    EXPECT_TRUE(f->title()->equalsExact("#83"));
    Ref<Comp> c = body();
    // Title, str, img, txt and the one good link; the missing text file and
    // picture, the names leaving the folder and the dangling link add nothing.
    EXPECT_EQ(c->childCount(), 5u);
    EXPECT_TRUE(shows("Blocks topic"));
    EXPECT_TRUE(shows("line two"));
    EXPECT_TRUE(shows("paragraph from a file"));
    EXPECT_TRUE(shows("To the second"));
    EXPECT_FALSE(shows("Escaping link"));
    EXPECT_FALSE(shows("Dangling link"));
    // The title's "grouped" counts as left.
    EXPECT_EQ(c->child(0)->hAlign(), Comp::ALIGN_LEFT);
}

TEST_F(HelpViewer, LinkLeadsOnAndEscHides) {
    showHelpTopic(String::create("hvt.blocks.hlp"));
    app->step();
    run("clicktext To the second");
    EXPECT_TRUE(shows("Second topic"));
    EXPECT_TRUE(shows("second body"));
    EXPECT_FALSE(shows("Blocks topic"));
    helpFrame()->activate();
    run("key esc");
    EXPECT_FALSE(helpFrame()->isVisible());
}

TEST_F(HelpViewer, SameTopicOnlyShowsTheFrameAgainAndMissingTopicChangesNothing) {
    showHelpTopic(String::create("hvt.second.hlp"));
    app->step();
    Ref<Comp> first = body();
    helpFrame()->setPosition(150, 40);
    showHelpTopic(String::create("hvt.second.hlp"));
    EXPECT_EQ(body().get(), first.get());
    EXPECT_EQ(helpFrame()->position(), Point(150, 40));
    // A topic of another language only, or a name leaving the folder.
    showHelpTopic(String::create("hvt.nowhere.hlp"));
    showHelpTopic(String::create("../hvt.second.hlp"));
    EXPECT_EQ(body().get(), first.get());
    // Hidden and shown again with another topic: placed anew.
    helpFrame()->setVisible(false);
    showHelpTopic(String::create("hvt.blocks.hlp"));
    EXPECT_EQ(helpFrame()->position(), Point(130, 5));
    EXPECT_NE(body().get(), first.get());
}

TEST_F(HelpViewer, DamagedTopicShowsWhatItCanWithoutCrashing) {
    showHelpTopic(String::create("hvt.damaged.hlp"));
    app->step();
    EXPECT_TRUE(helpFrame()->isVisible());
}

TEST_F(HelpViewer, EveryPageTopicOpensInEveryLanguageFile) {
    for (const char* t : {"duplora.topics.hlp", "duplora.copytype.hlp", "duplora.srcdrv.hlp", "duplora.options.hlp",
                          "duplora.copyscreen.hlp"}) {
        showHelpTopic(String::create(t));
        app->step();
        EXPECT_GT(body()->childCount(), 0u) << t;
    }
}

// A topic taller than the window scrolls with its bar to its last link,
// which leads on; the next topic starts at its top. A short one has no bar.
TEST_F(HelpViewer, LongTopicScrollsToItsLastLinkAndTheNextStartsAtTheTop) {
    showHelpTopic(String::create("hvt.longA.hlp"));
    app->step();
    app->step();
    ASSERT_TRUE(verticalBar());
    EXPECT_EQ(helpFrame()->size(), Dim(380, 240));
    // The whole topic is there, wrapped to the window's width; its link lies
    // below the window's bottom, out of the driver's sight.
    ASSERT_GT(body()->childCount(), 0u);
    Ref<Comp> link = body()->child(body()->childCount() - 1);
    auto viewBottom = [&] { return view()->screenPos().y + s32(view()->size().h); };
    EXPECT_GT(link->screenPos().y, viewBottom());
    EXPECT_LE(body()->size().w, view()->size().w);
    EXPECT_FALSE(driver->findText("Last link A"));

    Ref<Comp> track = verticalBar()->child(1);
    Point bottom = at(track, 7, s32(track->size().h) - 3);
    for (int i = 0; i < 40 && link->screenPos().y + s32(link->size().h) > viewBottom(); ++i) click(bottom);
    EXPECT_LE(link->screenPos().y + s32(link->size().h), viewBottom());
    EXPECT_GT(view()->scrollOffset().y, 0);
    EXPECT_TRUE(driver->findText("Last link A"));
    run("clicktext Last link A");
    EXPECT_TRUE(shows("Top B"));
    EXPECT_FALSE(shows("Top A"));
    app->step();
    EXPECT_EQ(view()->scrollOffset().y, 0);
    ASSERT_TRUE(verticalBar());

    showHelpTopic(String::create("hvt.second.hlp"));
    app->step();
    app->step();
    EXPECT_FALSE(verticalBar());
}
