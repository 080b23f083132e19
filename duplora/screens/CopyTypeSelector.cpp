/*
 * Turns mouse, key and focus events into a source type and a target type, and shows both through
 * six tiles and an arrow. Tiles 0 to 2 are the sources and 3 to 5 the targets, so an index is the
 * side times three plus the type less one. A tile can be chosen, which is its column's current
 * type, or pointed, which is the marker that at most one of the six carries. Events enter through
 * event() and end in pointOnly(), which moves the marker, or in choose(), which changes the type
 * and then the arrow.
 */
#include "CopyTypeSelector.h"
#include "widgets/Spacer.h"
#include "duplora/core/Resources.h"
#include "duplora/core/UiResources.h"
#include "duplora/dialogs/StyledLabel.h"
#include "duplora/i18n/TextIds.h"
#include "platform/inputcodes/KeyCodes.h"
#include "windowsys/layouts/BoxLayout.h"
#include "widgets/Container.h"

namespace {
// One tile: a picture by state and a caption that is white while pointed.
class CopyTypeTile : public ContainerInt {
public:
    // The kind k must be 1 to 3, since it indexes the captions and pictures after subtracting one.
    CopyTypeTile(u32 k, bool source) : kind(k) {
        row = Comp::create();
        row->setLayout(HLayout::create());
        row->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
        const u32 ids[] = {Txt::Drive, Txt::Partition, Txt::Image};
        caption = styledLabel(uiText(ids[k - 1]), uiResources().boldFont, 0x000000);
        picture = linePicture(nullptr);
        gap = Spacer::create(Dim(10, 0));
        // The two sides mirror each other, so that both pictures face the arrow in the middle.
        if (source) {
            row->add(caption);
            row->add(gap);
            row->add(picture);
        } else {
            row->add(picture);
            row->add(gap);
            row->add(caption);
        }
        refresh();
    }
    Ref<Comp> comp() override { return row; }
    bool isPointed() const { return pointed; }
    void setPointed(bool on) {
        pointed = on;
        caption->setColor(on ? 0xFFFFFF : 0x000000);
        refresh();
    }
    bool isChosen() const { return chosen; }
    void setChosen(bool on) {
        chosen = on;
        row->setSelected(on);
        refresh();
    }
    void refresh() {
        const UiResources& r = uiResources();
        const Ref<Image> pictures[3][3] = {{r.harddisk64x51, r.harddiskMouse, r.grayHarddisk},
                                           {r.partition64x51, r.partitionMouse, r.grayPartition},
                                           {r.image64x51, r.imageMouse, r.grayImage}};
        // Being chosen outranks being pointed. A partition tile that is pointed but not chosen
        // shows partitionMouse; once chosen it shows partition64x51 whether pointed or not.
        showLinePicture(picture, pictures[kind - 1][chosen ? 0 : pointed ? 1 : 2]);
    }
    u32 kind;

private:
    Ref<Comp> row;
    Ref<ImageField> picture;
    Ref<Label> caption;
    Ref<Spacer> gap;
    bool chosen = false, pointed = false;
};

class CopyTypeSelectorImpl : public CopyTypeSelector, public EventHdlr {
public:
    CopyTypeSelectorImpl() {
        // Held while Refs to this object are given to the row's nodes, before any caller has one.
        lockRef();
        mainBox = Container::create(0);
        mainBox->comp()->setLayout(VLayout::create());
        row = Container::create(0);
        row->comp()->setLayout(HLayout::create());
        row->comp()->setGaps(16, 0);
        row->comp()->setMargins(20, 20, 0, 0);
        Ref<Comp> rc = row->comp();
        // Mouse, focus and key events are all taken at the row and not at the tiles, so mouse
        // positions arrive in the row's coordinates and hitTest() has to find the tile.
        rc->mouseNode()->add(Ref<EventHdlr>(this));
        rc->eventNode()->add(Ref<EventHdlr>(this));
        rc->setFocusable(true);
        rc->setClassName(String::create("CopyTypeSelector"));
        // Goes through pointers to the fields, so that each column is created in place and added
        // from left to right.
        for (Ref<Container>* c : {&left, &middle, &right}) {
            *c = Container::create(0);
            (*c)->comp()->setLayout(VLayout::create());
            (*c)->comp()->setSizePolicy(Comp::POLICY_FIXED, Comp::POLICY_FIXED);
            rc->add(*c);
        }
        // the arrow picture spans the three tile rows: it points from the
        // chosen source row to the chosen target row only when it starts
        // where the tiles start
        mainBox->comp()->add(row);
        for (u32 k = 1; k <= 3; ++k) tiles[k - 1] = Ref<CopyTypeTile>(new CopyTypeTile(k, true));
        // With k from 1 to 3, k + 2 gives the target indices 3 to 5.
        for (u32 k = 1; k <= 3; ++k) tiles[k + 2] = Ref<CopyTypeTile>(new CopyTypeTile(k, false));
        // These two must agree with the initial values of source and target, which are both
        // DRIVE_TYPE.
        tiles[0]->setChosen(true);
        tiles[3]->setChosen(true);
        arrow = linePicture(nullptr);
        for (u32 k = 0; k < 3; ++k) {
            // The comma keeps both calls under the one if. No spacer goes above the first tile,
            // and the vector keeps the others alive.
            if (k) spacers.push_back(Spacer::create(Dim(1, 15))), left->comp()->add(spacers.back());
            left->comp()->add(tiles[k]);
            if (k) spacers.push_back(Spacer::create(Dim(1, 15))), right->comp()->add(spacers.back());
            right->comp()->add(tiles[k + 3]);
        }
        middle->comp()->add(arrow);
        updateArrow();
        unlockRef();
    }
    Ref<Comp> comp() override { return mainBox->comp(); }
    u32 sourceType() override { return source; }
    u32 targetType() override { return target; }
    void setSourceType(u32 type) override {
        source = type;
        // The first two tiles match their type through k + 1, while the third lights up for a type
        // that is neither drive nor partition. The ban on copying an image to an image is applied
        // in choose() and not here. For that pair updateArrow() leaves the previous arrow in
        // place.
        for (u32 k = 0; k < 3; ++k)
            tiles[k]->setChosen(k == 2 ? (type != DRIVE_TYPE && type != PARTITION_TYPE) : type == k + 1);
        updateArrow();
    }
    void setTargetType(u32 type) override {
        target = type;
        for (u32 k = 0; k < 3; ++k)
            tiles[k + 3]->setChosen(k == 2 ? (type != DRIVE_TYPE && type != PARTITION_TYPE) : type == k + 1);
        updateArrow();
    }
    const char* arrowName() override { return arrowFile; }
    u32 pointedTile() override {
        for (u32 k = 0; k < 6; ++k)
            if (tiles[k]->isPointed()) return k + 1;
        return 0;
    }

    void event(const Ref<EventNode>&, const Ref<Event>& ev) override {
        if (Ref<MouseEv> m = MouseEv::cast(ev)) {
            if (m->id() == MouseEv::PRESSED) mousePressed(m->pos());
            else if (m->id() == MouseEv::MOVED) mouseMoved(m->pos());
            return;
        }
        if (Ref<FocusEv> f = FocusEv::cast(ev)) {
            // Id 0 is the gain of focus. On losing it the marker is removed from all tiles.
            if (f->id() == 0) focusGained();
            else pointOnly(-1);
            return;
        }
        if (Ref<KeyEv> k = KeyEv::cast(ev)) {
            // A key that keyPressed() does not use is passed on. The arrow keys and Space count as
            // used even when they change nothing.
            if (k->id() == KeyEv::PRESSED && !keyPressed(k->code())) k->pass();
        }
    }

private:
    // Tile index 0 to 5 under the point (in the row's coordinates), -1 for none.
    s32 hitTest(const Point& p) {
        for (u32 col = 0; col < 2; ++col) {
            Ref<Comp> c = (col ? right : left)->comp();
            if (!c->bounds().contains(p)) continue;
            // Tile bounds are relative to their column, so the column's position is taken off
            // first: with a column at x 200, a point at 210 is tested as 10. The middle column is
            // never searched, so the arrow counts as no tile.
            Point q(p.x - c->pos().x, p.y - c->pos().y);
            for (u32 k = 0; k < 3; ++k)
                if (tiles[col * 3 + k]->comp()->bounds().contains(q)) return s32(col * 3 + k);
        }
        return -1;
    }
    // An index of -1 matches no tile and so clears the marker.
    void pointOnly(s32 index) {
        for (s32 k = 0; k < 6; ++k) tiles[k]->setPointed(k == index);
    }
    void mouseMoved(const Point& p) {
        s32 h = hitTest(p);
        // Focus is requested before the marker is set, because gaining it places the marker on a
        // source tile.
        if (h >= 0 && !row->comp()->hasFocus()) row->comp()->requestFocus();
        // Moving over a chosen tile or past the tiles leaves the marker where it was.
        if (h >= 0 && !tiles[h]->isChosen()) pointOnly(h);
    }
    void mousePressed(const Point& p) {
        s32 h = hitTest(p);
        if (h >= 0 && !row->comp()->hasFocus()) row->comp()->requestFocus();
        if (h >= 0) choose(u32(h));
    }
    // Chooses tile index (0 to 5) unless that would copy an image to an image.
    void choose(u32 index) {
        bool sourceSide = index < 3;
        // Index 5 gives 5 % 3 + 1 = 3, the image type, and index 3 gives 1, the drive.
        u32 kind = index % 3 + 1;
        // Checks the other side: with an image as source, choosing the image target changes
        // nothing.
        if (kind == IMAGE_TYPE && (sourceSide ? target : source) == IMAGE_TYPE) return;
        u32 base = sourceSide ? 0 : 3;
        bool wasPointed = tiles[index]->isPointed();
        for (u32 k = 0; k < 3; ++k) tiles[base + k]->setChosen(base + k == index);
        // the marker leaves the chosen tile for another one of its column
        if (wasPointed) pointOnly(s32(base + (kind == DRIVE_TYPE ? 1 : 0)));
        if (sourceSide) source = kind;
        else target = kind;
        // Must follow the assignment above, as the arrow is looked up from source and target.
        updateArrow();
    }
    // Starts at the first source tile that is not chosen: the partition if the drive is chosen,
    // otherwise the drive.
    void focusGained() { pointOnly(source == DRIVE_TYPE ? 1 : 0); }
    bool keyPressed(u32 code) {
        // Back to a zero-based index, with -1 when no tile is pointed.
        s32 p = s32(pointedTile()) - 1;
        switch (code) {
        case Key::LEFT:
            // Acts only from the target side and lands on the topmost source tile that is not
            // chosen. RIGHT does the same in the other direction.
            if (p >= 3) pointOnly(tiles[0]->isChosen() ? 1 : 0);
            return true;
        case Key::RIGHT:
            if (p >= 0 && p < 3) pointOnly(tiles[3]->isChosen() ? 4 : 3);
            return true;
        case Key::DOWN: {
            if (p < 0) return true;
            u32 base = p < 3 ? 0 : 3, k = u32(p) - base;
            // Skips the chosen tile: with the partition chosen, DOWN goes from the drive straight
            // to the image. If the only tile below is the chosen one, the marker stays.
            if (k == 0) pointOnly(s32(base + (tiles[base + 1]->isChosen() ? 2 : 1)));
            else if (k == 1 && !tiles[base + 2]->isChosen()) pointOnly(s32(base + 2));
            return true;
        }
        case Key::UP: {
            if (p < 0) return true;
            u32 base = p < 3 ? 0 : 3, k = u32(p) - base;
            if (k == 1 && !tiles[base]->isChosen()) pointOnly(s32(base));
            else if (k == 2) pointOnly(s32(base + (tiles[base + 1]->isChosen() ? 0 : 1)));
            return true;
        }
        // Without a marker Space takes index 5, the image target, which choose() still refuses
        // while the source is an image.
        case Key::SPACE: choose(p >= 0 ? u32(p) : 5); return true;
        default: return false;
        }
    }
    void updateArrow() {
        static const char* names[3][3] = {{"arrow_dd.gif", "arrow_dp.gif", "arrow_di.gif"},
                                          {"arrow_pd.gif", "arrow_pp.gif", "arrow_pi.gif"},
                                          {"arrow_id.gif", "arrow_ip.gif", nullptr}};
        const UiResources& r = uiResources();
        const Ref<Image> pictures[3][3] = {
            {r.arrowDD, r.arrowDP, r.arrowDI}, {r.arrowPD, r.arrowPP, r.arrowPI}, {r.arrowID, r.arrowIP, nullptr}};
        // The range test must come before the lookup, which subtracts one from both types. Image
        // to image has no entry, so the last valid arrow and its name remain.
        if (source < 1 || source > 3 || target < 1 || target > 3 || !names[source - 1][target - 1]) return;
        arrowFile = names[source - 1][target - 1];
        showLinePicture(arrow, pictures[source - 1][target - 1]);
    }
    Ref<Container> mainBox, row, left, middle, right;
    Ref<CopyTypeTile> tiles[6];
    Ref<ImageField> arrow;
    std::vector<Ref<Spacer>> spacers;
    const char* arrowFile = "arrow_dd.gif";
    u32 source = DRIVE_TYPE, target = DRIVE_TYPE;
};
}

Ref<CopyTypeSelector> CopyTypeSelector::create() { return Ref<CopyTypeSelector>(new CopyTypeSelectorImpl()); }
