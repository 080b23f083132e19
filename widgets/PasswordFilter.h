/*
 * Holds one mask character, set at construction and replaced only by assignment.
 */
#pragma once
#include "CharFilter.h"

// Shows every character as the mask character.
class PasswordFilter : public CharFilter {
public:
    explicit PasswordFilter(char maskChar) : mask(maskChar) {}
    // The bases start fresh; only the mask is taken over.
    PasswordFilter(const PasswordFilter& o) : Object(), CharFilter(), mask(o.mask) {}
    PasswordFilter& operator=(const PasswordFilter& o) {
        mask = o.mask;
        return *this;
    }
    char filter(char c) override;

private:
    char mask;
};
