#include "NtfsLog.h"

CharPrinter& ntfsLog() {
    // A fresh printer per line follows the debug channel when it is redirected.
    static thread_local Ref<CharPrinter> printer;
    printer = CharPrinter::create(CharWriter::create(Debug::out()));
    return printer->dec().str("ntfsdrv: ");
}
