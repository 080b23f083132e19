#pragma once
#include "platform/system/String.h"
#include "windowsys/windowing/Frame.h"

// Shows a help topic in the help window, which stays open beside the main
// window. topic is the topic's base file name ending in ".hlp"
// ("duplora.topics.hlp"); the file of the program's language is shown. A
// topic without a file in that language leaves the window as it was.
void showHelpTopic(const Ref<String>& topic);

// The help window; null before the first topic was shown.
Ref<Frame> helpFrame();
