#pragma once
#include <string>
#include "Image.h"

// PNG files through libpng: screenshots are written as 8-bit RGB (alpha
// dropped: the screen is opaque); reading gives ARGB.
struct PngFile {
    static bool write(const Ref<Image>& image, const std::string& path);
    // Null for a missing, damaged or oversized file.
    static Ref<Image> read(const std::string& path);
};
