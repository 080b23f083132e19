#include "StepOverview.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/StyledLabel.h"
#include "platform/layouts/BoxLayout.h"
#include "platform/windowing/WinTimer.h"
#include "widgets/Container.h"

namespace {
constexpr u32 WHITE = 0xFFFFFF, SUMMARY_COLOUR = 0x06274E;
constexpr u32 NOTHING = 21;

class StepOverviewImpl : public StepOverview, public EventHdlr {
public:
    StepOverviewImpl() {
        lockRef();
        const UiResources& r = uiResources();
        timer = WinTimer::create(100);
        timer->eventNode()->add(Ref<EventHdlr>(this));
        box = Container::create(1, 0x306090, WHITE, 12);
        box->comp()->setLayout(HLayout::create());
        box->comp()->setMargins(10, 4, 10, 4);
        box->comp()->setInsets(4, 4, 4, 4);
        table = Table::create(4, 5);
        box->comp()->add(table);
        heading = styledLabel(uiText(22), r.boldFont, WHITE);
        table->add(0, 0, heading);
        const u32 names[] = {3, 23, 24, 10};
        for (u32 k = 0; k < 4; ++k) {
            stepLabels[k] = styledLabel(uiText(names[k]), r.boldFont, 0x000000);
            table->add(0, k + 1, stepLabels[k]);
            setChoice(k + 1, {{nullptr, uiText(NOTHING)}});
            fillers[k] = Filler::create(0, Dim(10, 1));
            table->add(2, k + 1, fillers[k]);
            summaryLabels[k] = styledLabel(String::create(""), r.boldFont, SUMMARY_COLOUR);
            table->add(3, k + 1, summaryLabels[k]);
        }
        timer->start();
        unlockRef();
    }
    ~StepOverviewImpl() override { timer->stop(); }
    Ref<Comp> comp() override { return box->comp(); }

    void setCopyTypes(u32 s, u32 t) override {
        u32 id = 0;
        if (s == 1) id = t == 1 ? 26 : t == 2 ? 27 : 28;
        else if (s == 2) id = t == 1 ? 29 : t == 2 ? 30 : 31;
        else if (t == 1 || t == 2) id = t == 1 ? 32 : 33;
        if (id) setChoice(1, {{nullptr, uiText(id)}});
    }
    void clearCopyTypes() override { setChoice(1, {{nullptr, uiText(NOTHING)}}); }
    void setSourceImage(const Ref<String>& d, const Ref<String>& p, const Ref<String>& i) override {
        setChoice(2, imagePairs(d, p, i));
    }
    void setSourcePartition(const Ref<String>& d, const Ref<String>& p) override { setChoice(2, partitionPairs(d, p)); }
    void setSourceDrive(const Ref<String>& d) override { setChoice(2, {{uiResources().harddisk16, d}}); }
    void clearSource() override { setChoice(2, {{nullptr, uiText(NOTHING)}}); }
    void setSourceImageFile(const Ref<String>& i) override { setChoice(2, {{uiResources().image16, i}}); }
    void setTargetImage(const Ref<String>& d, const Ref<String>& p, const Ref<String>& i) override {
        setChoice(3, imagePairs(d, p, i));
    }
    void setTargetPartition(const Ref<String>& d, const Ref<String>& p) override { setChoice(3, partitionPairs(d, p)); }
    void setTargetDrive(const Ref<String>& d) override { setChoice(3, {{uiResources().harddisk16, d}}); }
    void clearTarget() override { setChoice(3, {{nullptr, uiText(NOTHING)}}); }
    void setTargetImageFile(const Ref<String>& i) override { setChoice(3, {{uiResources().image16, i}}); }
    void clearOptions() override { setChoice(4, {{nullptr, uiText(NOTHING)}}); }
    void setOptions(const Ref<String>& text) override { setChoice(4, {{uiResources().optIcon, text}}); }

    void setActiveStep(u32 step) override {
        active = -1;
        for (u32 k = 0; k < 4; ++k) {
            stepLabels[k]->setColor(k == step ? WHITE : 0x000000);
            if (k == step) active = s32(k);
        }
    }
    s32 activeStep() override { return active; }
    void setSummary(u32 row, const Ref<String>& text) override {
        if (row < 4) summaryLabels[row]->setText(text);
    }
    u32 stepColour(u32 step) override { return step < 4 ? stepColours[step] : 0; }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (!WinTimerEv::cast(ev) || active < 0) return;
        if (hold > 0) {
            --hold;
            return;
        }
        phase += 4;
        s32 b = s32(phase % 256) - 128;
        if (b == -128) hold = 5;
        u32 g = u32(255 - (b < 0 ? -b : b));
        stepLabels[active]->setColor((g << 16) | (g << 8) | g);
        stepColours[active] = (g << 16) | (g << 8) | g;
    }

private:
    struct Pair {
        Ref<Image> picture;
        Ref<String> text;
    };
    std::vector<Pair> partitionPairs(const Ref<String>& d, const Ref<String>& p) {
        const UiResources& r = uiResources();
        return {{r.partition16, p}, {r.harddisk16, d}};
    }
    std::vector<Pair> imagePairs(const Ref<String>& d, const Ref<String>& p, const Ref<String>& i) {
        const UiResources& r = uiResources();
        std::vector<Pair> pairs = {{r.image16, i}, {r.partition16, (p ? p : String::create(""))->concat(" ")}};
        if (d) pairs.push_back({r.harddisk16, d});
        return pairs;
    }
    void setChoice(u32 row, const std::vector<Pair>& pairs) {
        Ref<ContainerInt> cell = table->cell(1, row);
        if (!cell) return;
        cell->comp()->removeAll();
        cell->comp()->setGaps(2, 0);
        cell->comp()->setAlignment(Comp::ALIGN_LEFT, Comp::ALIGN_VCENTRE);
        choices[row - 1].clear();
        for (const Pair& p : pairs) {
            if (p.picture) {
                Ref<ImageField> picture = linePicture(p.picture);
                cell->comp()->add(picture);
                choices[row - 1].push_back(picture);
            }
            Ref<Label> line = styledLabel(p.text, uiResources().normalFont, 0x000000);
            cell->comp()->add(line);
            choices[row - 1].push_back(line);
        }
    }
    Ref<Container> box;
    Ref<Table> table;
    Ref<Label> heading, stepLabels[4], summaryLabels[4];
    Ref<Filler> fillers[4];
    std::vector<Ref<ContainerInt>> choices[4];
    u32 stepColours[4] = {0, 0, 0, 0};
    Ref<WinTimer> timer;
    u32 phase = 0, hold = 0;
    s32 active = -1;
};
}

Ref<StepOverview> StepOverview::create() { return Ref<StepOverview>(new StepOverviewImpl()); }
