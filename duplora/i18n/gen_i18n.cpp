// Turns the text table (id, English, German; UTF-8, tab-separated) into the
// translation file "duplora.i18n.txt" (Latin-1; section n holds text n, unused
// ids get empty sections) and a C++ source that adds it to the embedded files.
// Usage: gen_i18n TABLE OUT_TXT OUT_CPP
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
bool toLatin1(const std::string& in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = in[i];
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < in.size() && (in[i + 1] & 0xC0) == 0x80) {
            out += char(((c & 0x03) << 6) | (in[i + 1] & 0x3F));
            ++i;
        } else {
            return false;  // outside Latin-1
        }
    }
    return true;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (true) {
        size_t tab = line.find('\t', at);
        parts.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    return parts;
}
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: gen_i18n TABLE OUT_TXT OUT_CPP\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "gen_i18n: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::map<unsigned long, std::pair<std::string, std::string>> texts;
    std::string line;
    unsigned lineNr = 0;
    while (std::getline(in, line)) {
        ++lineNr;
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> p = splitTabs(line);
        std::string en, de;
        if (p.size() != 3 || !toLatin1(p[1], en) || !toLatin1(p[2], de)) {
            std::cerr << argv[1] << ":" << lineNr << ": need id, English and German, in Latin-1 letters\n";
            return 1;
        }
        unsigned long id = std::stoul(p[0]);
        if (id > 100000 || !texts.emplace(id, std::make_pair(en, de)).second) {
            std::cerr << argv[1] << ":" << lineNr << ": bad or repeated id\n";
            return 1;
        }
    }
    std::ostringstream ini;
    unsigned long last = texts.empty() ? 0 : texts.rbegin()->first;
    for (unsigned long id = 0; id <= last; ++id) {
        ini << "[" << id << "]\n";
        auto it = texts.find(id);
        if (it != texts.end()) ini << "en=\"" << it->second.first << "\"\nde=\"" << it->second.second << "\"\n";
    }
    std::string body = ini.str();
    std::ofstream txt(argv[2], std::ios::binary);
    txt << body;
    std::ofstream cpp(argv[3], std::ios::binary);
    cpp << "// Generated from the text table; do not edit.\n#include <string>\n"
           "#include \"platform/system/EmbFile.h\"\n\nnamespace {\nconst unsigned char bytes[] = {";
    for (size_t i = 0; i < body.size(); ++i) cpp << (i % 16 ? " " : "\n    ") << unsigned((unsigned char)body[i]) << ",";
    cpp << "\n};\n}\n\nvoid addEmbeddedTexts() {\n"
           "    EmbFile::add(\"duplora.i18n.txt\", std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));\n}\n";
    return txt && cpp ? 0 : 1;
}
