// The compound widgets and a message dialog, compared with a golden
// screenshot. DUPLORA_UPDATE_GOLDEN=1 writes it instead (ninja compoundwidgets_goldens).
#include "widgets/compound/StdDialog.h"
#include "widgets/RadioGroup.h"
#include "widgets/compound/TextCell.h"
#include "widgets/compound/TextCheckButton.h"
#include "widgets/compound/TextRadioButton.h"
#include "widgets/tests/WidgetKit.h"

namespace {
// Holds a reference to each widget made, so that the objects behind the components last until the
// fixture goes.
class CompoundGallery : public WidgetTest {
protected:
    template <class W>
    Ref<W> hold(const Ref<W>& w) {
        // Kept as plain Objects, so one vector takes widgets of unrelated types; the caller gets
        // its own type back.
        widgets.push_back(Ref<Object>(w.get()));
        return w;
    }
    std::vector<Ref<Object>> widgets;
};
}  // namespace

TEST_F(CompoundGallery, TextWidgetsAndAMessageDialog) {
    auto str = [](const char* t) { return String::create(t); };
    Ref<Frame> f = Frame::create(str("Copy options"), Frame::BORDER | Frame::TITLE);
    frames.push_back(f);
    f->setSize(640, 480);
    f->content()->setLayout(VLayout::create());
    f->content()->setInsets(10, 10, 10, 10);
    f->content()->setGaps(8, 8);
    f->setVisible(true);
    Ref<Comp> buttons = Comp::create();
    buttons->setLayout(HLayout::create());
    buttons->setGaps(8, 0);
    buttons->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
    Ref<TextButton> back = hold(TextButton::create(str("< Back")));
    Ref<TextButton> next = hold(StdDialog::create(str("Next >")));
    Ref<TextButton> off = hold(TextButton::create(str("Start")));
    off->comp()->setEnabled(false);
    for (const Ref<TextButton>& b : {back, next, off}) buttons->add(b);
    f->content()->add(buttons);
    Ref<TextCheckButton> verify = hold(TextCheckButton::create(str("Verify the target"), true));
    Ref<TextCheckButton> gaps = hold(TextCheckButton::create(str("Copy the gaps"), false, 0x306090));
    Ref<TextCheckButton> greyed = hold(TextCheckButton::create(str("Shadow copy (disabled)"), true));
    greyed->comp()->setEnabled(false);
    for (const Ref<TextCheckButton>& c : {verify, gaps, greyed}) f->content()->add(c);
    RadioGroup group;
    Ref<Comp> radios = Comp::create();
    radios->setLayout(HLayout::create());
    radios->setGaps(12, 0);
    radios->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
    const char* names[] = {"Keep sizes", "Spread", "Manual"};
    for (u32 i = 0; i < 3; ++i) {
        Ref<TextRadioButton> r = hold(TextRadioButton::create(str(names[i]), i));
        // Each button goes into two places: the group makes the three exclude one another, the row
        // lays them out.
        group.ins(r);
        radios->add(r);
    }
    // Positions count from 0 in the order of ins, so this selects "Spread"; the buttons have to be
    // in the group by then.
    group.selectedAt(1);
    f->content()->add(radios);
    Ref<Comp> cells = Comp::create();
    cells->setLayout(HLayout::create());
    cells->setGaps(6, 0);
    cells->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
    const char* values[] = {"1,234,567", "00:12:34", "48,211 KB/s"};
    for (u32 i = 0; i < 3; ++i) {
        Ref<TextCell> cell = hold(TextCell::create());
        // The first two cells get the dark background and the third keeps its own, so the picture
        // shows both.
        if (i < 2) cell->setBackground(0x306090);
        cell->setText(str(values[i]));
        cells->add(cell);
    }
    f->content()->add(cells);
    app->step();
    // Kind 5 has a close control in its title bar, which kind 1 lacks, so the kind shows in the
    // picture.
    Ref<StdDialog> d = StdDialog::create(f, str("Cancel the copy?"), 5);
    d->set(StdDialog::WARNING);
    d->addText(str("The copy is paused."), WinFont::create("dpl_b7.fnt"));
    d->addText(str("Stopping it now leaves the target drive unusable."));
    d->addText(str(""));
    // The null font merely fills its place in the call, so that a colour can follow.
    d->addText(str("Two targets are written at once."), nullptr, 0x306090);
    d->addButton(str("Continue"));
    d->addButton(str("Stop"));
    d->show();
    app->step();
    app->step();
    // The dialog has to be still shown here, since it is part of the picture.
    expectGolden(COMPOUNDWIDGETS_GOLDEN_DIR, "compoundwidgets.png");
    // A shown dialog stays alive without its owner's reference; hiding it lets it go when d does.
    d->hide();
}
