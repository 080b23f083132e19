#pragma once
#include "Object.h"

// The platform's thread-body interface: one operation that runs the body.
// Thread pools and run-once jobs take their work through it.
class Exec : public virtual Object {
public:
    // What the body reports to whoever ran it (a worker: whether it was cancelled).
    virtual bool run() = 0;
};
