#pragma once
#include "platform/system/Types.h"

// The colours of the text widgets' texts, enabled and disabled.
inline constexpr u32 TEXT_COLOUR = 0x000000;
inline constexpr u32 GREY_COLOUR = 0x808080;
