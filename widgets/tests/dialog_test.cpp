/*
 * Checks where a dialog appears, how large it is and how it holds its parent frame. The first test
 * shows and hides dialogs and compares position and size after each show. The second puts a modal
 * dialog over a parent with a button and uses a recorder on both click nodes to tell which clicks
 * got through. The parent stays blocked from show() until hide() of the same dialog.
 */
#include "WidgetKit.h"
#include "widgets/Button.h"
#include "widgets/Spacer.h"
#include "widgets/Dialog.h"

namespace {
class Dialogs : public WidgetTest {};
}  // namespace

TEST_F(Dialogs, CentredAtTheGivenOrPreferredSize) {
    // Centring halves the space left on the 640 x 480 screen: 300 x 200 gives (340 / 2, 280 / 2) =
    // (170, 140). A width of 700 leaves none, so x stops at 0 instead of turning negative.
    struct Case {
        Dim asked;
        Dim content;
        Point where;
        Dim size;
    } cases[] = {
        {Dim(300, 200), Dim(10, 10), Point(170, 140), Dim(300, 200)},
        {Dim(700, 200), Dim(10, 10), Point(0, 140), Dim(700, 200)},
        {Dim(400, 300), Dim(10, 10), Point(120, 90), Dim(400, 300)},
        // The content's preferred size, with room for the border and the title bar.
        {Dim(), Dim(300, 200), Point(169, 131), Dim(302, 218)},
    };
    for (const Case& c : cases) {
        Ref<Dialog> d = Dialog::create(nullptr, String::create("Centred"), 7);
        Ref<Spacer> sp = Spacer::create(c.content);
        d->content()->comp()->setLayout(HLayout::create());
        d->content()->comp()->add(sp);
        d->show(c.asked);
        EXPECT_EQ(d->position(), c.where);
        EXPECT_EQ(d->size(), c.size);
        EXPECT_TRUE(d->frame()->isVisible());
        // A second show while shown changes nothing.
        d->setPosition(5, 6);
        // Were this show carried out, 100 x 100 would be centred at (270, 190).
        d->show(Dim(100, 100));
        EXPECT_EQ(d->position(), Point(5, 6));
        d->hide();
        EXPECT_FALSE(d->frame()->isVisible());
        // After hiding, the next show centres again.
        d->show(c.asked);
        EXPECT_EQ(d->position(), c.where);
        d->hide();
    }
    // Without flag 2 the dialog keeps where it was put.
    Ref<Dialog> d = Dialog::create(nullptr, String::create("Free"), 1);
    d->setPosition(10, 20);
    d->setSize(100, 50);
    // Shown without a size, this dialog keeps the 100 x 50 set above.
    d->show();
    EXPECT_EQ(d->position(), Point(10, 20));
    EXPECT_EQ(d->size(), Dim(100, 50));
    EXPECT_EQ(d->frame()->flags() & Frame::CLOSE_BOX, 0u);
    EXPECT_EQ(Dialog::create(nullptr, String::create("x"), 4)->frame()->flags(), 0x23u);
    d->hide();
}

TEST_F(Dialogs, ModalOverItsParentAndDeafToTheCloseControl) {
    Ref<Frame> parent = frame(0, 0, 640, 480);
    Ref<Button> b = Button::create();
    Ref<Text> t = Text::make("Behind");
    b->comp()->add(t->c);
    parent->content()->add(b);
    b->comp()->setSizePolicy(0, 0);
    Ref<Recorder> rec = makeRef<Recorder>();
    // The recorder notes the given name and the event id, so a click on this button reads
    // "click:2".
    rec->listen(b->clickNode(), "click");
    app->step();

    Ref<Dialog> d = Dialog::create(parent, String::create("Question"), 7);
    Ref<Button> ok = Button::create();
    Ref<Text> okText = Text::make("OK");
    ok->comp()->add(okText->c);
    d->content()->comp()->setLayout(HLayout::create());
    d->content()->comp()->add(ok);
    rec->listen(ok->clickNode(), "ok");
    Ref<Dialog> hidden = Dialog::create(parent, String::create("Never shown"), 7);
    d->show();
    hidden->hide();  // not shown: it does not release the parent
    app->step();
    EXPECT_TRUE(parent->isBlocked());
    EXPECT_TRUE(d->frame()->isActive());
    // The button lies in the blocked parent, so nothing may be recorded.
    run("clicktext Behind");
    EXPECT_EQ(rec->joined(), "");
    // Closing is left to the code that owns the dialog, which has to call hide(); neither this
    // request nor the click on OK below hides it.
    d->frame()->requestClose();  // ignored
    app->step();
    EXPECT_TRUE(d->frame()->isVisible());
    run("clicktext OK");
    EXPECT_EQ(rec->joined(), "ok:2");
    d->hide();
    app->step();
    EXPECT_FALSE(parent->isBlocked());
    // The same click that was lost before now arrives, which shows that hide() released the
    // parent.
    run("clicktext Behind");
    EXPECT_EQ(rec->joined(), "ok:2 click:2");
    // Without a parent, flag 1 has no effect.
    Ref<Dialog> orphan = Dialog::create(nullptr, String::create("Orphan"), 1);
    orphan->show();
    orphan->hide();
}
