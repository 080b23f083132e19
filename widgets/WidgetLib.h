#pragma once
#include "windowsys/fontloader/WinFont.h"

// The library's start-up and its shared objects.
struct WidgetLib {
    // The font of text widgets unless they are given another ("default.fnt").
    static Ref<WinFont> defaultFont();
    // Loads the default font and selects the theme that "window.ini" (in
    // the program's folder) names under [theme] client; falls back to the
    // built-in look, with a line on the debug channel. Runs when the library
    // is loaded.
    static void startUp();
    // The theme selection of the start-up, from that configuration file.
    static void selectConfigured(const std::string& configFile);
    // A line on the debug channel, ending in a newline.
    static void log(const std::string& line);
    // A file name that stays inside the program's folder: letters, digits,
    // '.', '_', '-', not starting with '.'.
    static bool plainFileName(const std::string& name);
};
