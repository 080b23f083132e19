/*
 * Shows one line of text in a filled box by placing a Label in a Container. The label's colour
 * follows the background's brightness until a caller sets a text colour, after which background
 * changes leave it alone.
 */
#include "TextCell.h"
#include "widgets/Container.h"
#include "windowsys/layouts/BoxLayout.h"

namespace {
// Black on light colours, white on dark ones (by the colour's luma).
u32 readableOn(u32 colour) {
    // The weights add up to 1000, so luma stays within 0 to 255. Pure red gives 76 and gets white
    // text; pure green gives 149 and gets black.
    u32 luma = (299 * Color::red(colour) + 587 * Color::green(colour) + 114 * Color::blue(colour)) / 1000;
    return luma >= 128 ? 0x000000 : 0xFFFFFF;
}

class TextCellImpl : public TextCell {
public:
    // The white given here must equal the initial value of fill, since setBackground returns early
    // when the colour matches fill.
    TextCellImpl() : box(Container::create(1, 0xFFFFFF, 0, 0)), label(Label::create()) {
        Ref<Comp> c = box->comp();
        c->setLayout(HLayout::create());
        c->setInsets(3, 1, 3, 1);
        c->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        c->setSizePolicy(Comp::POLICY_GROW, Comp::POLICY_FIXED);
        // Values longer than the cell end in "..." rather than pushing the table wider.
        label->setEllipsis(true);
        // Shrinking lets the label become narrower than its text, which is when the ellipsis is
        // needed.
        label->comp()->setSizePolicy(Comp::POLICY_SHRINK, Comp::POLICY_FIXED);
        c->add(label);
        label->setColor(readableOn(fill));
    }
    Ref<Comp> comp() override { return box->comp(); }
    Ref<String> text() override { return label->text(); }
    void setText(const Ref<String>& t) override { label->setText(t); }
    Ref<WinFont> font() override { return label->font(); }
    void setFont(const Ref<WinFont>& f) override { label->setFont(f); }
    u32 background() override { return fill; }
    void setBackground(u32 colour) override {
        if (colour == fill) return;
        fill = colour;
        box->setStyle(1, fill, 0, 0);
        // The insets are given again after the restyling, with the constructor's numbers; change
        // both places together.
        box->comp()->setInsets(3, 1, 3, 1);
        if (!ownColour) label->setColor(readableOn(fill));
    }
    u32 textColour() override { return label->color(); }
    void setTextColour(u32 colour) override {
        // Never reset, so the automatic choice ends with the first call, even if that sets the
        // colour already shown.
        ownColour = true;
        label->setColor(colour);
    }

private:
    Ref<Container> box;
    Ref<Label> label;
    u32 fill = 0xFFFFFF;
    bool ownColour = false;
};
}  // namespace

Ref<TextCell> TextCell::create() { return Ref<TextCell>(new TextCellImpl()); }
