/*
 * Shows the progress of a copy that is run elsewhere: callers push figures, percentage and status
 * in, and the page only formats and displays them. The constructor builds the whole component tree
 * once, and the other methods rely on the labels, pictures and bar it leaves behind. The animation
 * runs on a timer whose events arrive in event(), which puts one frame after another between the
 * source and target pictures. Running the timer and allowing the animation are separate switches,
 * and a frame is drawn only when both are on.
 */
#include "CopyPage.h"
#include "widgets/Spacer.h"
#include "widgets/Table.h"
#include "duplora/core/Formatters.h"
#include "duplora/core/OptionIndex.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/StyledLabel.h"
#include "windowsys/layouts/BoxLayout.h"
#include "windowsys/windowing/WinTimer.h"
#include "widgets/Container.h"
#include "widgets/ProgressBar.h"

namespace {
constexpr u32 CELL_COLOUR = 0x306090, WHITE = 0xFFFFFF;
// The value cells: room for the sectors of a large drive in the first
// table, for counts and times in the second; the animation's place is as
// wide as its frames, so that the page keeps its layout when it starts.
constexpr u32 FIRST_VALUE_WIDTH = 78, SECOND_VALUE_WIDTH = 60, ANIMATION_WIDTH = 64, PART_GAP = 8;
// Per row: its caption text and its place (table 0 or 1, line 0 to 3).
struct RowPlace {
    u32 caption, table, line;
};
// Indexed by the row number that callers use, which is not the order on screen: row 1 sits at the
// bottom of the second table, and row 5 is the second line of the first. The eight places must
// stay distinct, since build() puts one caption and one cell into each.
constexpr RowPlace PLACES[CopyPage::ROWS] = {{12, 0, 0}, {13, 1, 3}, {16, 1, 0}, {17, 1, 1},
                                             {18, 1, 2}, {14, 0, 1}, {15, 0, 2}, {19, 0, 3}};

// A box at least minWidth wide that places its one item by align, on a
// fill colour (filled) or on what lies below.
class AlignedBox : public ContainerInt, public SizeHdlr {
public:
    // The colour counts only when filled is true.
    AlignedBox(const Ref<ContainerInt>& one, u32 width, u32 align, bool filled, u32 colour)
        : box(filled ? Container::create(1, colour, colour, 0) : Container::create(0)), item(one), minWidth(width) {
        // The lock brackets the stretch in which a Ref to this object is handed out although no
        // caller holds one yet.
        lockRef();
        Ref<Comp> c = box->comp();
        c->setLayout(HLayout::create());
        c->setAlignment(align, Comp::ALIGN_VCENTRE);
        c->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        c->setSizeHdlr(Ref<SizeHdlr>(this));
        c->add(item);
        unlockRef();
    }
    Ref<Comp> comp() override { return box->comp(); }
    // One size for minimum, preferred and maximum: the box never stretches.
    Dim size(u32, const Dim& hint) override {
        Ref<Comp> c = box->comp();
        // The layout's own width is used unless it is below the minimum. In a 78 wide cell, a text
        // needing 40 gives 78 and one needing 90 gives 90, so long values widen the box and are
        // not cut to the minimum.
        Dim d = c->layout()->size(c, 1, hint);
        if (d.w < minWidth) d.w = minWidth;
        return d;
    }
    u32 heightForWidth(u32) override { return 0; }
    u32 widthForHeight(u32) override { return 0; }

private:
    Ref<Container> box;
    Ref<ContainerInt> item;
    u32 minWidth;
};

class CopyPageImpl : public CopyPage, public EventHdlr {
public:
    CopyPageImpl() {
        lockRef();
        timer = WinTimer::create(100);
        timer->eventNode()->add(Ref<EventHdlr>(this));
        build();
        unlockRef();
    }
    // The timer's node was given this page as handler, so the ticks are stopped before the page
    // goes away.
    ~CopyPageImpl() override { timer->stop(); }
    Ref<Comp> comp() override { return pageComp; }

    // A type that is neither drive nor partition is shown as an image. The several flag changes
    // only a drive or partition target: a drive copied to several partitions shows harddisk64x51
    // and partitionMulti.
    void setCopyKind(u32 s, u32 t, bool several) override {
        const UiResources& r = uiResources();
        showLinePicture(sourcePicture, s == DRIVE_TYPE       ? r.harddisk64x51
                                       : s == PARTITION_TYPE ? r.partition64x51
                                                             : r.image64x51);
        showLinePicture(targetPicture, t == DRIVE_TYPE       ? (several ? r.harddiskMulti : r.harddisk64x51)
                                       : t == PARTITION_TYPE ? (several ? r.partitionMulti : r.partition64x51)
                                                             : r.image64x51);
    }
    void setRowText(u32 row, const Ref<String>& text) override {
        if (row < ROWS) cells[row]->setText(text);
    }
    // Writes the cell directly, so it needs the same range check as setRowText() to stay inside
    // the array.
    void setRowNumber(u32 row, u64 value) override {
        if (row < ROWS) cells[row]->setText(formatGrouped(value));
    }
    void clearRow(u32 row) override { setRowText(row, String::create("")); }
    Ref<String> rowText(u32 row) override { return row < ROWS ? cells[row]->text() : String::create(""); }
    // The value is not clamped here. Callers should keep to 0 to 100, the range the bar is created
    // with.
    void setPercent(u32 percent) override {
        percentLabel->setText(String::create(std::to_string(percent) + "%"));
        progressBar->setValue(percent);
    }
    // Not the same as setPercent(0), which would show "0%": here the label becomes empty.
    void clearPercent() override {
        percentLabel->setText(String::create(""));
        progressBar->setValue(0);
    }
    Ref<String> percentText() override { return percentLabel->text(); }
    void setStatusText(const Ref<String>& text) override { statusLabel->setText(text); }
    void clearStatusText() override { statusLabel->setText(String::create("")); }
    Ref<String> statusText() override { return statusLabel->text(); }
    bool animationEnabled() override { return animationOn; }
    // Takes effect at the next tick. Switching off leaves the timer running and the last frame on
    // display.
    void setAnimationEnabled(bool on) override { animationOn = on; }
    bool isAnimating() override { return animating; }
    void startAnimation() override {
        animating = true;
        timer->start();
    }
    void stopAnimation() override {
        animating = false;
        timer->stop();
    }
    // Clears what is displayed but neither stops the timer nor rewinds the frame. While the
    // animation is running, the next tick draws a picture again, so stopAnimation() has to be
    // called as well if the place is to stay empty.
    void reset() override {
        for (u32 row = 0; row < ROWS; ++row) clearRow(row);
        clearPercent();
        clearStatusText();
        showLinePicture(animationPicture, nullptr);
    }
    u32 animationFrame() override { return frame; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (!WinTimerEv::cast(ev) || !animationOn) return;
        const std::vector<Ref<Image>>& frames = uiResources().run;
        if (frames.empty()) return;
        // The frame list belongs to the shared resources, so the index is checked against its
        // present size before use.
        if (frame >= frames.size()) frame = 0;
        showLinePicture(animationPicture, frames[frame]);
        // Wraps at once, so that animationFrame() names a frame that exists: with 8 frames,
        // showing number 7 sets the index to 0.
        if (++frame == frames.size()) frame = 0;
    }

private:
    void build() {
        const UiResources& r = uiResources();
        pageComp = Comp::create();
        pageComp->setLayout(VLayout::create());
        pageComp->setClassName(String::create("CopyPage"));
        // Whatever is added to a component here must also be held by parts or by a field of its
        // own, or its painter would be released.
        parts.push_back(Spacer::create(Dim(16, 16)));
        pageComp->add(parts.back());
        // upper part: first table, pictures with the percentage, second table
        Ref<Comp> upper = Comp::create();
        upper->setLayout(HLayout::create());
        upper->setGaps(PART_GAP, 0);
        Ref<Table> tables[2] = {Table::create(2, 4), Table::create(2, 4)};
        for (u32 row = 0; row < ROWS; ++row) {
            const RowPlace& p = PLACES[row];
            // The colon is added here because the text table holds these nouns without one.
            Ref<Label> caption = styledLabel(uiText(p.caption)->concat(":"), r.boldFont, WHITE);
            tables[p.table]->add(0, p.line, caption);
            parts.push_back(caption);
            // The label must exist before the box that wraps it. The setters later change this
            // label and never touch the box.
            cells[row] = styledLabel(String::create(""), r.normalFont, WHITE);
            u32 width = p.table == 0 ? FIRST_VALUE_WIDTH : SECOND_VALUE_WIDTH;
            Ref<AlignedBox> cell(new AlignedBox(cells[row], width, Comp::ALIGN_RIGHT, true, CELL_COLOUR));
            tables[p.table]->add(1, p.line, cell);
            parts.push_back(cell);
        }
        Ref<Comp> middle = Comp::create();
        middle->setLayout(VLayout::create());
        Ref<Comp> strip = Comp::create();
        strip->setLayout(HLayout::create());
        // All three pictures start empty. The source and target get theirs at the end of build(),
        // the animation at its first tick.
        sourcePicture = linePicture(nullptr);
        animationPicture = linePicture(nullptr);
        targetPicture = linePicture(nullptr);
        // the pictures side by side: the drives' own drawings leave room enough
        for (const Ref<ImageField>& f : {sourcePicture, animationPicture, targetPicture})
            f->comp()->setMargins(0, 0, 0, 0);
        strip->add(sourcePicture);
        Ref<AlignedBox> animation(new AlignedBox(animationPicture, ANIMATION_WIDTH, Comp::ALIGN_LEFT, false, 0));
        strip->add(animation);
        parts.push_back(animation);
        strip->add(targetPicture);
        middle->add(strip);
        percentLabel = styledLabel(String::create(""), r.largeFont, WHITE);
        // The minimum width of 140 keeps the middle column from shifting as the text grows from
        // "5%" to "100%".
        Ref<AlignedBox> percent(new AlignedBox(percentLabel, 140, Comp::ALIGN_HCENTRE, false, 0));
        middle->add(percent);
        parts.push_back(percent);
        parts.push_back(tables[0]);
        parts.push_back(tables[1]);
        upper->add(tables[0]);
        upper->add(middle);
        upper->add(tables[1]);
        pageComp->add(upper);
        // lower part: the bar and the status line
        Ref<Comp> lower = Comp::create();
        lower->setLayout(VLayout::create());
        lower->setMargins(0, 16, 0, 0);
        lower->setGaps(0, 8);
        progressBar = ProgressBar::create(20, Dim(3, 8), Dim(4, 4), 1, 0, 100);
        lower->add(progressBar);
        statusLabel = styledLabel(String::create(""), r.boldFont, WHITE);
        lower->add(statusLabel);
        pageComp->add(lower);
        // Comes last because it draws into the pictures created above. It gives the page a drive
        // to drive look until a caller sets the real kind.
        setCopyKind(DRIVE_TYPE, DRIVE_TYPE, false);
    }
    Ref<Comp> pageComp;
    // the captions, tables and spacers: the components keep their painters only weakly
    std::vector<Ref<ContainerInt>> parts;
    Ref<Label> cells[ROWS], statusLabel, percentLabel;
    Ref<ImageField> sourcePicture, targetPicture, animationPicture;
    Ref<ProgressBar> progressBar;
    Ref<WinTimer> timer;
    // Index of the frame to show next. It survives stopping, so a restarted animation goes on
    // where it left off.
    u32 frame = 0;
    bool animating = false, animationOn = true;
};
}

Ref<CopyPage> CopyPage::create() { return Ref<CopyPage>(new CopyPageImpl()); }
