#pragma once
#include <string>
#include <vector>
#include "Canvas.h"

// Writes frames of one size as a GIF through giflib: one palette of at most
// 255 colours for all frames (median cut when they hold more), index 0 for
// the pixels that are less than half opaque. More than one frame gives an
// endless animation with the delay between frames. Empty on success, else
// the error.
std::string writeGif(const std::string& path, const std::vector<Canvas>& frames, int delayCentiseconds);
