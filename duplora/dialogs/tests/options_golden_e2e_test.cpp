// The options page for a drive copy and an image backup, and the advanced
// panel over it, in English, compared with golden screenshots.
// DUPLORA_UPDATE_GOLDEN=1 writes them instead (ninja dialogs_goldens).
#include "duplora/core/Resources.h"
#include "duplora/dialogs/OptionsScreen.h"
#include "widgets/tests/WidgetKit.h"

namespace {
class OptionsGolden : public WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        setenv("DUPLORA_LANGUAGE", "en", 1);
        static bool loaded = loadResources();
        ASSERT_TRUE(loaded);
    }
    // The page in a frame of the wizard's content size, loaded with the
    // values a new copy starts with.
    Ref<OptionsScreen> show(u32 source, u32 target) {
        Ref<OptionStore> store = OptionStore::create(OptionStore::COUNT);
        Ref<OptionsScreen> s = OptionsScreen::create(store, source, target);
        for (u32 o : {2u, 3u, 30u, 33u}) s->setNumber(o, 1);
        s->setNumber(34, 100);
        s->setEnabled(16, true);
        s->setEnabled(26, true);
        Ref<Frame> f = frame(0, 0, 640, 480, false);
        f->setBackground(0xFFFFFF);
        f->content()->add(s);
        app->step();
        return s;
    }
};
}  // namespace

TEST_F(OptionsGolden, DriveCopyPage) {
    show(1, 1);
    expectGolden(DIALOGS_GOLDEN_DIR, "options-drive.png");
}

TEST_F(OptionsGolden, ImageBackupPage) {
    show(1, 3);
    expectGolden(DIALOGS_GOLDEN_DIR, "options-backup.png");
}

TEST_F(OptionsGolden, AdvancedPanel) {
    Ref<OptionsScreen> s = show(1, 1);
    Ref<Frame> parent = frames.back();
    s->advancedPanel()->show(parent);
    app->step();
    expectGolden(DIALOGS_GOLDEN_DIR, "options-advanced.png");
    s->advancedPanel()->hide();
    app->step();
}
