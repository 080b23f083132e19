// Pages of every widget in every state, compared with golden screenshots.
// DUPLORA_UPDATE_GOLDEN=1 writes them instead (ninja widgets_goldens).
#include <cstdlib>
#include "WidgetKit.h"
#include "platform/graphicsvc/PngFile.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
#include "widgets/ProgressBar.h"

namespace {
class Gallery : public WidgetTest {
protected:
    Ref<ContainerInt> text(const char* t, u32 colour = 0x000000) {
        keep.push_back(Text::make(t));
        keep.back()->colour = colour;
        return keep.back()->c;
    }
    Ref<Button> button(const char* t) {
        Ref<Button> b = Button::create();
        b->comp()->add(text(t));
        widgets.push_back(b);
        return b;
    }
    template <class W>
    Ref<W> hold(const Ref<W>& w) {
        widgets.push_back(Ref<Object>(w.get()));
        return w;
    }
    static void hover(const Ref<Comp>& c) {
        c->mouseNode()->post(Ref<Event>(new MouseEv(MouseEv::ENTERED, Point(1, 1), 0)));
    }
    static void pressOn(const Ref<Comp>& c) {
        c->mouseNode()->post(Ref<Event>(new MouseEv(MouseEv::PRESSED, Point(3, 3), 0)));
    }

    // A frame with a title, its content a column with a gap.
    Ref<Frame> titled(const char* title, Rect where) {
        Ref<Frame> f = Frame::create(String::create(title), Frame::BORDER | Frame::TITLE);
        f->setPosition(where.x1, where.y1);
        f->setSize(where.width(), where.height());
        f->content()->setLayout(VLayout::create());
        f->content()->setInsets(6, 6, 6, 6);
        f->content()->setGaps(6, 6);
        f->setVisible(true);
        frames.push_back(f);
        return f;
    }

    // Compares the screen with the golden picture, or writes it.
    void check(const char* name) {
        app->step();
        app->step();
        expectGolden(WIDGETS_GOLDEN_DIR, name);
    }

    std::vector<Ref<Text>> keep;
    std::vector<Ref<Object>> widgets;
};
}  // namespace

TEST_F(Gallery, ButtonsAndToggles) {
    Ref<Frame> f = titled("Buttons, check and radio buttons", Rect::ofSize(10, 10, 620, 220));
    const char* states[] = {"Normal", "Hover", "Disabled", "Checked", "Checked, disabled"};
    Ref<Table> t = hold(Table::create(6, 5));
    t->comp()->setGaps(14, 10);
    t->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_TOP);
    for (u32 i = 0; i < 5; ++i) t->add(i + 1, 0, text(states[i], 0x404040));
    const char* kinds[] = {"Button", "Check button", "Radio button", "Drop-down"};
    std::vector<std::vector<Ref<ContainerInt>>> cells(4);
    for (u32 row = 0; row < 4; ++row) {
        t->add(0, row + 1, text(kinds[row], 0x404040));
        for (u32 col = 0; col < 5; ++col) {
            Ref<ContainerInt> w;
            bool checked = col >= 3;
            if (row == 0 && col < 3) w = button("Next >");
            if (row == 1) w = hold(CheckButton::create(text("Verify"), checked));
            if (row == 2) {
                Ref<RadioButton> r = hold(RadioButton::create(text("Image")));
                r->setSelected(checked);
                w = r;
            }
            if (row == 3 && col < 3) w = hold(DropDown::create());
            if (!w) continue;
            t->add(col + 1, row + 1, w);
            cells[row].push_back(w);
            if (col == 1) hover(w->comp());
            if (col == 2 || col == 4) w->comp()->setEnabled(false);
        }
    }
    for (u32 i = 0; i < 30; ++i) t->cell(i % 6, i / 6)->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
    f->content()->add(t);
    f->content()->add(hold(Filler::create(0, Dim(10, 2), 1)));
    // The focused and pressed looks, one frame each (a frame has one focus).
    Ref<Table> focus = hold(Table::create(6, 1));
    focus->comp()->setGaps(14, 0);
    focus->add(0, 0, text("Focused", 0x404040));
    Ref<Button> focusedButton = button("Focused");
    Ref<CheckButton> focusedCheck = hold(CheckButton::create(text("Focused"), true));
    Ref<RadioButton> focusedRadio = hold(RadioButton::create(text("Focused")));
    focus->add(1, 0, focusedButton);
    focus->add(2, 0, focusedCheck);
    focus->add(3, 0, focusedRadio);
    f->content()->add(focus);
    Ref<Button> pressed = button("Pressed");
    Ref<Frame> pf = titled("Pressed", Rect::ofSize(10, 240, 200, 60));
    pf->content()->add(pressed);
    Ref<Frame> cf = titled("Focused check", Rect::ofSize(220, 240, 200, 60));
    Ref<Frame> rf = titled("Focused radio", Rect::ofSize(430, 240, 200, 60));
    app->step();
    // Move the two toggles into frames of their own, so each can hold the focus.
    cf->content()->add(focusedCheck);
    rf->content()->add(focusedRadio);
    f->activate();
    app->step();
    focusedButton->comp()->requestFocus();
    focusedCheck->comp()->requestFocus();
    focusedRadio->comp()->requestFocus();
    pressOn(pressed->comp());
    EXPECT_TRUE(pressed->isPressed());
    check("widgets-buttons.png");
}

TEST_F(Gallery, ContainersProgressAndDialog) {
    Ref<Frame> f = titled("Containers and progress", Rect::ofSize(10, 10, 620, 300));
    Ref<Table> t = hold(Table::create(4, 2));
    t->comp()->setGaps(10, 10);
    struct Style {
        u32 style, fill, line, borders;
        const char* name;
    } styles[] = {
        {1, 0xFFFFE1, 0x000000, 15, "Style 1: filled"},
        {1, 0x306090, 0xFFFFFF, 12, "Style 1: top, bottom"},
        {2, 0, 0x000000, 15, "Style 2: lines"},
        {3, 0, 0, 0, "Style 3: theme"},
        {4, 0, 0, 0, "Style 4: theme"},
        {5, 0, 0, 0, "Style 5: theme"},
        {6, 0, 0, 0, "Style 6: picture"},
        {7, 0xFFFFFF, 0x808080, 15, "Style 7: stripes"},
    };
    for (u32 i = 0; i < 8; ++i) {
        const Style& s = styles[i];
        Ref<Container> c = hold(Container::create(s.style, s.fill, s.line, s.borders));
        if (s.style == 6) {
            Ref<Image> pic = Image::create(16, 16, 0xFF2F6FC0);
            c->setImage(pic, 4, 4, 0xFFFFFF);
            c->setLines(1, 1, 1, 1, 0x808080);
        }
        if (s.style == 7) c->setStripeColour(0xE8EEF8);
        c->comp()->setLayout(HLayout::create());
        c->comp()->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_VCENTRE);
        Ref<Spacer> room = hold(Spacer::create(Dim(118, 40)));
        Ref<Comp> inner = Comp::create();
        inner->setLayout(VLayout::create());
        inner->setInsets(6, 6, 6, 6);
        inner->add(text(s.name, s.fill == 0x306090 ? 0xFFFFFF : 0x000000));
        c->comp()->add(inner);
        if (s.style == 6) inner->setInsets(24, 6, 6, 6);
        inner->add(room);
        t->add(i % 4, i / 4, c);
    }
    f->content()->add(t);
    f->content()->add(hold(Filler::create(0, Dim(10, 2), 1)));
    u32 values[] = {0, 35, 100};
    for (u32 v : values) {
        Ref<ProgressBar> b = hold(ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, v, 100));
        b->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        f->content()->add(b);
    }
    Ref<ProgressBar> wide = hold(ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 60, 100));
    f->content()->add(wide);
    app->step();
    // A dialog over the page, modal, with two buttons.
    Ref<Dialog> d = Dialog::create(f, String::create("Question"), 7);
    Ref<Comp> body = d->content()->comp();
    body->setLayout(VLayout::create());
    body->setInsets(10, 10, 10, 10);
    body->setGaps(8, 8);
    body->add(text("Copy the whole disk now?"));
    Ref<Comp> row = Comp::create();
    row->setLayout(HLayout::create());
    row->setGaps(8, 0);
    row->setAlignment(Comp::ALIGN_RIGHT, Comp::ALIGN_TOP);
    row->add(button("Yes"));
    row->add(button("No"));
    body->add(row);
    d->show();
    widgets.push_back(Ref<Object>(d.get()));
    check("widgets-containers.png");
    d->hide();
}
