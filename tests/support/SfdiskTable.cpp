/*
 * Turns the output of `sfdisk --json` into SfdiskPartition records by plain string searches,
 * without a JSON parser. readSfdiskTable() cuts out the text between braces after the "partitions"
 * key, and field() picks single values from each piece. This relies on partition objects being
 * flat, with no braces inside them.
 */
#include "SfdiskTable.h"
#include <cstdlib>
#include "TestSupport.h"

namespace testsupport {

namespace {

// The text after "key": within one object; empty when the key is missing.
std::string field(const std::string& object, const std::string& key) {
    size_t k = object.find("\"" + key + "\":");
    if (k == std::string::npos) return "";
    // The 3 stands for the two quotes and the colon around the key.
    size_t v = object.find_first_not_of(" \t\n", k + key.size() + 3);
    if (v == std::string::npos) return "";
    if (object[v] == '"') {
        size_t e = object.find('"', v + 1);
        return e == std::string::npos ? "" : object.substr(v + 1, e - v - 1);
    }
    size_t e = object.find_first_of(",} \t\n", v);
    return object.substr(v, e == std::string::npos ? std::string::npos : e - v);
}

}  // namespace

bool readSfdiskTable(const std::string& image, std::vector<SfdiskPartition>* out, std::string* raw) {
    ToolResult r = runTool({"sfdisk", "--json", image});
    if (raw) *raw = r.output;
    // raw is filled before this, so a caller can show what sfdisk said when it refuses the image.
    if (r.status != 0 || !out) return false;
    out->clear();
    size_t list = r.output.find("\"partitions\":");
    if (list == std::string::npos) return true;
    for (size_t open = r.output.find('{', list); open != std::string::npos; open = r.output.find('{', open + 1)) {
        size_t close = r.output.find('}', open);
        if (close == std::string::npos) break;
        std::string object = r.output.substr(open, close - open + 1);
        std::string node = field(object, "node");
        // For "disk.img12" the last non-digit is the 'g' at index 7, so the number is read from
        // index 8 and gives 12.
        size_t digits = node.find_last_not_of("0123456789");
        SfdiskPartition p;
        p.number = u32(std::strtoul(node.substr(digits == std::string::npos ? 0 : digits + 1).c_str(), nullptr, 10));
        p.start = std::strtoull(field(object, "start").c_str(), nullptr, 10);
        p.size = std::strtoull(field(object, "size").c_str(), nullptr, 10);
        p.type = field(object, "type");
        p.bootable = field(object, "bootable") == "true";
        out->push_back(p);
    }
    return true;
}

}  // namespace testsupport
