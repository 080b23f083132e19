// Help topic markup: any bytes must give blocks and problems, never an
// over-read, a crash or a hang.
#include <cstddef>
#include <cstdint>
#include "duplora/help/HelpTopic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    HelpTopic topic = parseHelpTopic(splitHelpLines(bytes));
    HelpCatalog catalog;
    catalog.topicFiles.insert("duplora.topics.en.hlp");
    catalog.pictures.insert("harddisk32.gif");
    checkHelpReferences(topic, "en", catalog);
    for (const HelpBlock& b : topic.blocks)
        if (b.kind == HelpBlockKind::Lnk) helpTopicFile(b.file, "de");
    return 0;
}
