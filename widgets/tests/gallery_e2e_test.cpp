// Pages of every widget in every state, compared with golden screenshots.
// DUPLORA_UPDATE_GOLDEN=1 writes them instead (ninja widgets_goldens).
#include "WidgetKit.h"
#include "widgets/CheckButton.h"
#include "widgets/Button.h"
#include "widgets/Filler.h"
#include "widgets/Spacer.h"
#include "widgets/Table.h"
#include "widgets/DigitFilter.h"
#include "widgets/PasswordFilter.h"
#include "widgets/RadioButton.h"
#include "widgets/DropDown.h"
#include "widgets/Container.h"
#include "widgets/Dialog.h"
#include "windowsys/gifdecoder/GifImage.h"
#include "widgets/ImageField.h"
#include "widgets/ImageFieldButton.h"
#include "widgets/InputField.h"
#include "widgets/Label.h"
#include "widgets/Link.h"
#include "widgets/MultiTextLabel.h"
#include "widgets/ProgressBar.h"
#include "widgets/ToolTip.h"

namespace {
// Builders for gallery pages. The texts and widgets made through them are stored in the fixture,
// so they live until the test ends, although the local references in the loops go after each pass.
class Gallery : public WidgetTest {
protected:
    // Hands out only the component to put into a page; the Text object behind it stays in keep.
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
    // Stores a reference and returns the widget, so creating and keeping fit into one expression.
    // The count lives in the object itself, so a second Ref made from the raw pointer shares it.
    template <class W>
    Ref<W> hold(const Ref<W>& w) {
        widgets.push_back(Ref<Object>(w.get()));
        return w;
    }
    // Posts the event straight to the component without moving the pointer, so several widgets can
    // show the hover look in one picture.
    static void hover(const Ref<Comp>& c) {
        c->mouseNode()->post(Ref<Event>(new MouseEv(MouseEv::ENTERED, Point(1, 1), 0)));
    }
    // No release follows, so the button still looks pressed when the picture is taken.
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
        // Painting happens while the app is stepped, so the screen is compared only after that.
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
    // Row 0 holds the state names and column 0 the kinds, so the widgets start at cell (1, 1) and
    // the corner stays empty.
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
            // Columns 3 and 4 are the checked states. Buttons and drop-downs have none, so there w
            // stays null and the cell is left empty.
            bool checked = col >= 3;
            if (row == 0 && col < 3) w = button("Next >");
            if (row == 1) w = hold(CheckButton::create(text("Verify"), checked));
            if (row == 2) {
                // A radio button is selected after creation, while the check button above takes
                // its state as an argument.
                Ref<RadioButton> r = hold(RadioButton::create(text("Image")));
                r->setSelected(checked);
                w = r;
            }
            if (row == 3 && col < 3) w = hold(DropDown::create());
            if (!w) continue;
            t->add(col + 1, row + 1, w);
            cells[row].push_back(w);
            if (col == 1) hover(w->comp());
            // Column 4 is both checked and disabled, column 2 disabled only.
            if (col == 2 || col == 4) w->comp()->setEnabled(false);
        }
    }
    // Visits all 6 x 5 = 30 cells, headings included: i = 13 is column 1, row 2, the normal check
    // button.
    for (u32 i = 0; i < 30; ++i) t->cell(i % 6, i / 6)->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
    f->content()->add(t);
    f->content()->add(hold(Filler::create(0, Dim(10, 2), 1)));
    // The focused and pressed looks, one frame each (a frame has one focus).
    Ref<Table> focus = hold(Table::create(6, 1));
    // All three widgets start in this row; the check and radio buttons leave it again below, so
    // only the button remains beside the heading.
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
    // This frame was shown first and the smaller ones after it, so it is made the active one again
    // for the picture.
    f->activate();
    app->step();
    // The three widgets now sit in three frames, so no request takes the focus from another.
    focusedButton->comp()->requestFocus();
    focusedCheck->comp()->requestFocus();
    focusedRadio->comp()->requestFocus();
    pressOn(pressed->comp());
    // Fails here with a clear cause if the press was not taken, instead of only as a difference
    // between pictures.
    EXPECT_TRUE(pressed->isPressed());
    check("widgets-buttons.png");
}

TEST_F(Gallery, ContainersProgressAndDialog) {
    Ref<Frame> f = titled("Containers and progress", Rect::ofSize(10, 10, 620, 300));
    Ref<Table> t = hold(Table::create(4, 2));
    t->comp()->setGaps(10, 10);
    struct Style {
        // The field borders is a set of bits for the sides: 15 draws all four lines, 12 only the
        // top and bottom ones.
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
            // The picture covers columns 4 to 19, which is why the text of this style gets a left
            // inset of 24 further down.
            c->setImage(pic, 4, 4, 0xFFFFFF);
            c->setLines(1, 1, 1, 1, 0x808080);
        }
        if (s.style == 7) c->setStripeColour(0xE8EEF8);
        c->comp()->setLayout(HLayout::create());
        c->comp()->setAlignment(Comp::ALIGN_HCENTRE, Comp::ALIGN_VCENTRE);
        // A spacer asks for the same size at every request, so each box gets at least this much
        // room below its name.
        Ref<Spacer> room = hold(Spacer::create(Dim(118, 40)));
        Ref<Comp> inner = Comp::create();
        inner->setLayout(VLayout::create());
        inner->setInsets(6, 6, 6, 6);
        // Black would be hard to read on the dark blue fill, so that one box gets white text.
        inner->add(text(s.name, s.fill == 0x306090 ? 0xFFFFFF : 0x000000));
        c->comp()->add(inner);
        if (s.style == 6) inner->setInsets(24, 6, 6, 6);
        inner->add(room);
        // Four boxes to a row: i = 5 goes to column 1, row 1.
        t->add(i % 4, i / 4, c);
    }
    f->content()->add(t);
    f->content()->add(hold(Filler::create(0, Dim(10, 2), 1)));
    // Empty, partly filled and full, out of a maximum of 100.
    u32 values[] = {0, 35, 100};
    for (u32 v : values) {
        Ref<ProgressBar> b = hold(ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, v, 100));
        // The fixed policies keep these bars at their own size; the fourth bar, created after the
        // loop, keeps the policies it was made with.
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
    // Shown once the body is complete, because the size of a centred dialog can come from what its
    // content prefers.
    d->show();
    widgets.push_back(Ref<Object>(d.get()));
    check("widgets-containers.png");
    // The dialog is modal over f, so hiding it releases that frame before the test ends.
    d->hide();
}

TEST_F(Gallery, LabelsInputsAndTips) {
    Ref<Frame> f = titled("Labels, links, pictures, input fields and tips", Rect::ofSize(10, 10, 620, 460));
    auto str = [](const char* t) { return String::create(t); };
    // Labels: plain, coloured, bold, shortened to their width.
    Ref<Table> labels = hold(Table::create(4, 2));
    labels->comp()->setGaps(16, 6);
    Ref<Label> plain = hold(Label::create(str("Source drive")));
    Ref<Label> blue = hold(Label::create(str("Target partition")));
    blue->setColor(0x306090);
    Ref<Label> bold = hold(Label::create(str("Copy now")));
    bold->setFont(WinFont::create("dpl_b13.fnt"));
    Ref<Label> cut = hold(Label::create(str("A label whose text is far too long")));
    cut->setEllipsis(true);
    // A slot narrower than the text, which the label fills.
    u32 lh = WidgetLib::defaultFont()->height();
    // The spacer asks for 120 whatever is put into it, so the column does not widen to the full
    // text and the label has to shorten it.
    Ref<Spacer> narrow = hold(Spacer::create(Dim(120, lh)));
    narrow->comp()->add(cut);
    // Set by hand to cover the whole slot, one line of the default font high.
    cut->comp()->setBounds(Point(), Dim(120, lh));
    labels->add(0, 0, plain);
    labels->add(1, 0, blue);
    labels->add(2, 0, bold);
    labels->add(3, 0, narrow);
    // Links: normal, under the pointer, with its own colours.
    Ref<Link> link = hold(Link::create(str("Read the help")));
    Ref<Link> hovered = hold(Link::create(str("Under the pointer")));
    Ref<Link> focused = hold(Link::create(str("Green link")));
    // Despite its name, nothing in this test gives this link the focus; it shows a colour of its
    // own.
    focused->setColor(0x008000);
    labels->add(0, 1, link);
    labels->add(1, 1, hovered);
    labels->add(2, 1, focused);
    f->content()->add(labels);
    // Paragraphs in the four alignments.
    const char* para =
        "Duplora copies every used area of the source to the target and then grows the last partition so that "
        "it fills the larger drive.";
    // Side by side, each wrapped to a quarter of the row.
    Ref<Comp> paras = Comp::create();
    paras->setLayout(HLayout::create());
    paras->setGaps(10, 0);
    paras->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
    u32 aligns[] = {MultiTextLabel::LEFT, MultiTextLabel::CENTRE, MultiTextLabel::RIGHT, MultiTextLabel::JUSTIFIED};
    for (u32 i = 0; i < 4; ++i) {
        // Two paragraphs, so that a long wrapped one and a short last one appear in each
        // alignment.
        Ref<TVector<Ref<String>>> p = TVector<Ref<String>>::create(2);
        p->set(0, str(para));
        p->set(1, str("Second paragraph."));
        Ref<MultiTextLabel> m = hold(MultiTextLabel::create(p, aligns[i]));
        m->setColor(0x202020);
        Ref<Container> box = hold(Container::create(1, 0xFFFFFF, 0x808080));
        box->comp()->setLayout(HLayout::create());
        // Replaces the insets of 1 that come with the border lines, so the text keeps clear of
        // them.
        box->comp()->setInsets(4, 4, 4, 4);
        box->comp()->setSizePolicy(Comp::POLICY_EXPAND, Comp::POLICY_FIXED);
        box->comp()->add(m);
        paras->add(box);
    }
    f->content()->add(paras);
    // Pictures: one at its size, one stretched, the picture button.
    Ref<GifImage> gif = GifImage::load(str("harddisk32.gif"), true);
    // If the file cannot be loaded, a plain blue square stands in, so the test goes on and the
    // difference shows in the picture.
    Ref<Image> pic = gif ? gif->first() : Image::create(32, 32, 0xFF2F6FC0);
    Ref<Comp> pictures = Comp::create();
    pictures->setLayout(HLayout::create());
    pictures->setGaps(16, 0);
    pictures->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
    pictures->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
    pictures->add(hold(ImageField::create(pic)));
    Ref<ImageField> big = hold(ImageField::create(pic));
    // Width and height are set independently, so the picture may be distorted: one of 32 x 32
    // would grow twice as wide but only one and a half times as high.
    big->setSize(Dim(64, 48));
    pictures->add(big);
    pictures->add(hold(ImageFieldButton::create({pic}, 0)));
    f->content()->add(pictures);
    // Input fields: text, password, digits refusing letters, scrolled, focused.
    Ref<Table> inputs = hold(Table::create(2, 5));
    inputs->comp()->setGaps(10, 4);
    const char* names[] = {"Name", "Password", "Number", "Scrolled", "Focused"};
    std::vector<Ref<InputField>> fields;
    for (u32 i = 0; i < 5; ++i) {
        inputs->add(0, i, text(names[i], 0x404040));
        // Field 3 is narrower than the others so that its text has to scroll. The index in fields
        // matches the one in names, and the code below relies on it.
        fields.push_back(hold(InputField::create(i == 3 ? 90 : 160)));
        inputs->add(1, i, fields.back());
    }
    f->content()->add(inputs);
    Ref<Label> tipOwner = hold(Label::create(str("Rest the pointer here for a tip")));
    f->content()->add(tipOwner);
    Ref<ToolTip> tip = hold(ToolTip::create(tipOwner->comp(), str("The tip: light yellow, below the pointer")));
    // The page is laid out before texts are set, the focus is requested and screen positions are
    // read.
    app->step();
    app->step();
    fields[0]->setText(str("Backup of drive C"));
    // Changes only what is shown: the field keeps "secret" and paints asterisks.
    fields[1]->setDisplayFilter(makeRef<PasswordFilter>('*'));
    fields[1]->setText(str("secret"));
    // Has to be in place before setText(), which passes the text through the filter: "12ab34"
    // further down becomes "1234".
    fields[2]->setFilter(makeRef<DigitFilter>());
    fields[3]->setText(str("a text much wider than its field"));
    fields[4]->setText(str("caret"));
    fields[2]->setText(str("12ab34"));
    // The inner component takes the focus, not the field's own. Setting a long text leaves its
    // start in view, so End is needed to scroll it before the two steps to the left.
    fields[3]->comp()->child(0)->requestFocus();
    run("key Home End Left Left");
    // Takes the focus from the scrolled field, as both are in one frame, so the caret is painted
    // in this one.
    fields[4]->comp()->child(0)->requestFocus();
    run("key End");
    hover(hovered->comp());
    // The pointer rests on the tip's owner.
    Point p = tipOwner->comp()->screenPos().add(Point(20, 4));
    // Unlike hover(), this moves the real pointer, to a spot 20 right of and 4 below the corner of
    // the tip's owner.
    move(p);
    run("wait 1000");
    // The caret changes every 300: off at 300, on at 600, off at 900, on at 1200. After the 1000
    // waited for the tip it would be off; 1300 falls into an on phase.
    run("wait 300");  // the caret's on phase
    check("widgets-labels.png");
    move(Point(0, 0));  // leaving the owner closes the tip
}
