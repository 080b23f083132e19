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
    }
    Ref<Comp> body() {
        Ref<Frame> f = helpFrame();
        EXPECT_TRUE(f);
        EXPECT_EQ(f->content()->childCount(), 1u);
        return f->content()->child(0);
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
