#pragma once
#include "platform/system/Types.h"

// A pointer device's movement as its service answers it on its channel: the
// request word 0 asks for the next one, the reply's payload holds these four
// bytes. Mice list their channel names under this platform folder.
struct MouseEvent {
    u8 buttons = 0;  // bit n: button n+1 held (1 primary, 2 secondary, 3 middle)
    s8 dx = 0;
    s8 dy = 0;  // positive: down
    s8 wheel = 0;
};
constexpr u32 MOUSE_EVENT_BYTES = 4;
constexpr u32 MOUSE_NEXT_EVENT = 0;  // the request's command code
constexpr const char* MOUSE_FOLDER = "/dev/mouse/";
