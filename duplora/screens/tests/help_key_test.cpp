// F1 on the wizard opens the help topic of the page on screen, and a link
// of the topic leads on.
#include "duplora/core/OptionStore.h"
#include "duplora/core/Resources.h"
#include "duplora/dialogs/HelpViewer.h"
#include "duplora/screens/WizardFrame.h"
#include "widgets/tests/WidgetKit.h"

namespace {
struct NoWizardListener : WizardListener {
    void next() override {}
    void back() override {}
    void startRequest() override {}
    void cancelRequest() override {}
    void quitRequest() override {}
};

class WizardHelp : public WidgetTest {
protected:
    static void SetUpTestSuite() {
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        static bool loaded = loadResources();
        (void)loaded;
    }
};
}  // namespace

TEST_F(WizardHelp, F1OpensEachPageTopicAndALinkLeadsOn) {
    Ref<NoWizardListener> listener(new NoWizardListener());
    Ref<WizardFrame> wizard = WizardFrame::create(listener);
    wizard->setOptionStore(OptionStore::create(OptionStore::COUNT));
    Ref<Frame> main = frame(0, 0, 640, 480);
    main->content()->add(wizard);
    struct PageTopic {
        u32 page;
        const char* shown;  // a line of its English topic file
    } pages[] = {{0, "Step 1: copy type"},
                 {1, "Step 2: source drive"},
                 {2, "Step 3: target drives"},
                 {3, "Step 4: options"},
                 {4, "Step 5: the copy"}};
    for (const PageTopic& p : pages) {
        wizard->setPage(p.page);
        main->activate();
        // The keys of the main window reach the wizard through its focused part.
        wizard->comp()->setFocusable(true);
        main->setFocus(wizard->comp());
        app->step();
        run("key f1");
        app->step();
        ASSERT_TRUE(helpFrame()) << p.page;
        EXPECT_TRUE(helpFrame()->isVisible()) << p.page;
        EXPECT_TRUE(driver->findText(p.shown)) << p.page << "\n" << driver->dump();
    }
    // The topic's links stand below the window's first 240 lines.
    helpFrame()->setSize(380, 470);
    helpFrame()->layoutPass();
    app->step();
    run("clicktext Help contents");
    app->step();
    EXPECT_TRUE(driver->findText("Duplora help"));
    helpFrame()->setVisible(false);
}
