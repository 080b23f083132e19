#pragma once
#include <vector>
#include "windowsys/fontloader/WinFont.h"
#include "windowsys/graphicsvc/Image.h"

// The pictures and fonts of the window program, loaded once by loadResources
// and shared by the screens and dialogs. A picture or font whose file is
// missing or damaged stays null.
struct UiResources {
    Ref<Image> logo;
    Ref<WinFont> normalFont;  // "dpl_n7.fnt"
    Ref<WinFont> boldFont;    // "dpl_b7.fnt"
    Ref<WinFont> largeFont;   // "dpl_b13.fnt"
    Ref<Image> dummyIcon;
    Ref<Image> optIcon, optIconBig;
    Ref<Image> cycle32;
    Ref<Image> harddisk16, harddisk32, harddisk64x51, harddiskMulti, grayHarddisk, harddiskMouse;
    Ref<Image> image16, image32, image64x51, grayImage, imageMouse;
    Ref<Image> partition16, partition32, partition64x51, partitionMulti, grayPartition, partitionMouse;
    // Button states: plain, mouse over, mouse over and pressed, pressed.
    Ref<Image> helpButton, helpButtonMouse, helpButtonMousePressed, helpButtonPressed;
    Ref<Image> closeButton, closeButtonMouse, closeButtonMousePressed, closeButtonPressed;
    Ref<Image> speedTest;
    Ref<Image> leanCopyOn, leanCopyOff, leanCopyDisabled;
    std::vector<Ref<Image>> run;  // the copy page's activity animation
    Ref<Image> icon16;
    std::vector<Ref<Image>> logoAnimation;
    // Copy directions by source and target: d drive, p partition, i image.
    Ref<Image> arrowDD, arrowDP, arrowDI, arrowPD, arrowPP, arrowPI, arrowID, arrowIP;
    Ref<Image> format16;
    // The option tiles show one picture in each of their three states.
    Ref<Image> defragOff, defragOn, defragDisabled;
    Ref<Image> zipOff, zipOn, zipDisabled;
};

// What loadResources loaded; all null before.
const UiResources& uiResources();
