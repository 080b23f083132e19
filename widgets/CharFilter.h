#pragma once
#include "platform/system/Object.h"

// Decides on each character typed into an input field, or on how it shows:
// the character to use instead, or 0 to reject it.
class CharFilter : public virtual Object {
public:
    virtual char filter(char c) = 0;
};
