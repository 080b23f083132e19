#pragma once
#include "windowsys/fontloader/WinFont.h"
#include "windowsys/windowing/Comp.h"

// What the text widgets share when given a new font or text.

// Another font object is stored and the component relaid out and repainted;
// the same object changes nothing.
void changeFont(const Ref<Comp>& comp, Ref<WinFont>& font, const Ref<WinFont>& next);

// An equal text (compared exactly, so that a change of letter case shows)
// is only stored; another one repaints, and relayouts too when its size in
// the font differs or only one of the two is null.
void changeText(const Ref<Comp>& comp, Ref<String>& text, const Ref<String>& next, const Ref<WinFont>& font);
