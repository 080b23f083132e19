#pragma once
// Helpers of the page tests: the "#id" texts and fonts loaded, a page in a
// test frame on the headless screen, and its rows found by what they show.
#include <string>
#include <unistd.h>
#include "duplora/core/Resources.h"
#include "duplora/screens/SelectionListener.h"
#include "ScreenFixtures.h"
#include "widgets/tests/WidgetKit.h"

struct Changes : SelectionListener {
    u32 calls = 0;
    void selectionChanged() override { ++calls; }
};

// The topmost visible component of the tree whose last paint drew a text
// holding part; null for none.
inline Ref<Comp> findShowing(const Ref<Comp>& root, const std::string& part) {
    if (!root || !root->isVisible()) return nullptr;
    for (u32 i = root->childCount(); i-- > 0;)
        if (Ref<Comp> c = findShowing(root->child(i), part)) return c;
    for (const Comp::DrawnText& t : root->drawnTexts())
        if (t.text.find(part) != std::string::npos) return root;
    return nullptr;
}

class PageTest : public WidgetTest {
protected:
    testsupport::TempDir dir;
    Ref<Changes> changes = makeRef<Changes>();
    Ref<Frame> page;
    std::string cwd;
    void SetUp() override {
        WidgetTest::SetUp();
        setenv("DUPLORA_LANGUAGE", "#id", 1);
        loadResources();
        // Drives are named relative to the fixture folder, so that the screens show the same names each run.
        char* here = getcwd(nullptr, 0);
        cwd = here ? here : "/";
        free(here);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(cwd.c_str()), 0);
        WidgetTest::TearDown();
        setenv("DUPLORA_LANGUAGE", "en", 1);
    }
    // The wizard's page area: 620 x 330 on a white frame.
    void show(const Ref<ContainerInt>& p) {
        page = frame(0, 0, 640, 480, false);
        page->content()->setInsets(10, 80, 10, 70);
        page->content()->setFill(true, true);
        p->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_EXPAND);
        page->content()->add(p);
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) app->step();
    }
    // Clicks the row (or other component) showing part.
    void clickShowing(const std::string& part) {
        settle();
        Ref<Comp> c = findShowing(page->content(), part);
        ASSERT_TRUE(c) << "nothing shows " << part;
        click(at(c, 4, 4));
        settle();
    }
};
