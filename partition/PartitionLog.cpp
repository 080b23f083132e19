/*
 * Hands out one shared CharPrinter, created on the first call, whose writer looks up the debug
 * channel anew for each write and flush.
 */
#include "PartitionLog.h"
#include "platform/system/Stream.h"

namespace {
class DebugChannelWriter : public CharWriter {
public:
    void write(const char* text, u32 n) override {
        if (n) Debug::out()->write(text, n);
    }
    void flush() override { Debug::out()->flush(); }
};
}

Ref<CharPrinter> partitionLog() {
    static Ref<CharPrinter> printer = CharPrinter::create(Ref<CharWriter>(new DebugChannelWriter()));
    return printer;
}
