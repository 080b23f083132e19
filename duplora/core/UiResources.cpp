/*
 * Loads the window program's pictures, fonts and animations into one static UiResources by walking
 * a table that pairs file names with member pointers. loadResources picks the loader by which
 * pointer of an entry is set, and an entry without one loads the texts instead. A file that does
 * not load is logged and leaves its field null or empty, so start-up goes on; readers get the same
 * object through uiResources and see nulls until loadResources has run.
 */
#include "UiResources.h"
#include "Resources.h"
#include "windowsys/gifdecoder/GifImage.h"
#include "platform/textio/StdIO.h"

namespace {
// Created at the first call and kept to the program's end, so a reference from uiResources stays
// valid while loadResources refills the fields.
UiResources& resources() {
    static UiResources r;
    return r;
}

void logMissing(const Ref<String>& name) { StdIO::out()->str("resource not loaded: ").str(name).endl(); }

// One file of the start-up, in the order of loading; exactly one target is set
// (none for the translation file).
struct Entry {
    const char* name;
    Ref<Image> UiResources::*image;
    Ref<WinFont> UiResources::*font;
    std::vector<Ref<Image>> UiResources::*frames;
};

// The three helpers fill in one member pointer and null the others, which the order of tests in
// loadResources relies on.
Entry picture(const char* name, Ref<Image> UiResources::*m) { return {name, m, nullptr, nullptr}; }
Entry font(const char* name, Ref<WinFont> UiResources::*m) { return {name, nullptr, m, nullptr}; }
Entry animation(const char* name, std::vector<Ref<Image>> UiResources::*m) { return {name, nullptr, nullptr, m}; }

// A new file needs a field in UiResources and a line here; a line with three null pointers would
// call loadTexts, whatever its name.
const Entry STARTUP[] = {
    picture("duplora.logo.gif", &UiResources::logo),
    font("dpl_n7.fnt", &UiResources::normalFont),
    font("dpl_b7.fnt", &UiResources::boldFont),
    font("dpl_b13.fnt", &UiResources::largeFont),
    picture("dummyicon.gif", &UiResources::dummyIcon),
    picture("opticon.gif", &UiResources::optIcon),
    picture("opticonbig.gif", &UiResources::optIconBig),
    picture("cycle32.gif", &UiResources::cycle32),
    picture("harddisk16.gif", &UiResources::harddisk16),
    picture("harddisk32.gif", &UiResources::harddisk32),
    picture("harddisk64x51.gif", &UiResources::harddisk64x51),
    picture("harddisk.mult.64x51.gif", &UiResources::harddiskMulti),
    picture("grayharddisk64x51.gif", &UiResources::grayHarddisk),
    picture("harddisk64x51mouse.gif", &UiResources::harddiskMouse),
    picture("image16.gif", &UiResources::image16),
    picture("image32.gif", &UiResources::image32),
    picture("image64x51.gif", &UiResources::image64x51),
    picture("grayimage64x51.gif", &UiResources::grayImage),
    picture("image64x51mouse.gif", &UiResources::imageMouse),
    picture("partition16.gif", &UiResources::partition16),
    picture("partition32.gif", &UiResources::partition32),
    picture("partition64x51.gif", &UiResources::partition64x51),
    picture("partition.mult.64x51.gif", &UiResources::partitionMulti),
    picture("graypartition64x51.gif", &UiResources::grayPartition),
    picture("partition64x51mouse.gif", &UiResources::partitionMouse),
    picture("bthelp.gif", &UiResources::helpButton),
    picture("bthelp-m.gif", &UiResources::helpButtonMouse),
    picture("bthelp-mp.gif", &UiResources::helpButtonMousePressed),
    picture("bthelp-p.gif", &UiResources::helpButtonPressed),
    picture("btclose.gif", &UiResources::closeButton),
    picture("btclose-m.gif", &UiResources::closeButtonMouse),
    picture("btclose-mp.gif", &UiResources::closeButtonMousePressed),
    picture("btclose-p.gif", &UiResources::closeButtonPressed),
    picture("btspeedtest.gif", &UiResources::speedTest),
    picture("duplora.leancopyon.gif", &UiResources::leanCopyOn),
    picture("duplora.leancopyoff.gif", &UiResources::leanCopyOff),
    picture("duplora.leancopydisabled.gif", &UiResources::leanCopyDisabled),
    animation("run.gif", &UiResources::run),
    picture("duplora.icon.16.gif", &UiResources::icon16),
    animation("duplora.logo.ani.gif", &UiResources::logoAnimation),
    {"duplora.i18n.txt", nullptr, nullptr, nullptr},
    picture("arrow_dd.gif", &UiResources::arrowDD),
    picture("arrow_dp.gif", &UiResources::arrowDP),
    picture("arrow_di.gif", &UiResources::arrowDI),
    picture("arrow_pd.gif", &UiResources::arrowPD),
    picture("arrow_pp.gif", &UiResources::arrowPP),
    picture("arrow_pi.gif", &UiResources::arrowPI),
    picture("arrow_id.gif", &UiResources::arrowID),
    picture("arrow_ip.gif", &UiResources::arrowIP),
    picture("format16.gif", &UiResources::format16),
    picture("defrag.32.gif", &UiResources::defragOff),
    picture("zip.32.gif", &UiResources::zipOff),
};
}

const UiResources& uiResources() { return resources(); }

Ref<Image> loadGif(const Ref<String>& name) {
    Ref<GifImage> gif = GifImage::load(name, true);
    if (!gif) {
        logMissing(name);
        return nullptr;
    }
    return gif->first();
}

std::vector<Ref<Image>> loadAnimatedGif(const Ref<String>& name) {
    std::vector<Ref<Image>> frames;
    Ref<GifImage> gif = GifImage::load(name);
    if (!gif) {
        logMissing(name);
        return frames;
    }
    // Copies go into the result because gif is released on return.
    for (u32 i = 0; i < gif->frameCount(); ++i) frames.push_back(gif->frame(i)->copy());
    return frames;
}

// Each call reads the whole table again and overwrites the fields; the result is true even when
// files were missing, which show as null fields and log lines.
bool loadResources() {
    UiResources& r = resources();
    for (const Entry& e : STARTUP) {
        Ref<String> name = String::create(e.name);
        if (e.image) {
            // The member pointer is applied to r: for the first entry this assigns r.logo. A
            // failed load stores null over a picture from an earlier call.
            r.*e.image = loadGif(name);
        } else if (e.font) {
            r.*e.font = WinFont::create(name);
            if (!(r.*e.font)) logMissing(name);
        } else if (e.frames) {
            r.*e.frames = loadAnimatedGif(name);
        } else {
            loadTexts();
        }
    }
    // Runs after the loop, which fills defragOff and zipOff with its last entries; the three
    // fields then share one Image, so drawing into one would change the others.
    r.defragOn = r.defragDisabled = r.defragOff;
    r.zipOn = r.zipDisabled = r.zipOff;
    return true;
}
