#pragma once
#include <string>

// The component tree of the visible frames as text, bottom frame first: a
// line per frame (title, position, size, active, blocked), then a line per
// component in paint order, indented two blanks a level (kind, the texts it
// drew, each followed by where it was drawn as "[x,y wxh]" on the screen and
// as wide as the whole text is in its font, screen position, size and the
// flags hidden, disabled, clipping, focusable, focused, selected). The test driver's dump command and the live dump of a
// running window write it.
struct CompDump {
    // Call with the window system's lock held.
    static std::string text();
    // Replaces path with text as a whole (a reader never sees half a dump);
    // the file is private to the user (0600).
    static bool write(const std::string& path, const std::string& text);
};
