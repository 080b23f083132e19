// Checks the help topics and writes them as the program reads them.
// The sources are UTF-8; the output is Latin-1, with the Polish letters that
// Latin-1 lacks written as their base letters. Every topic must exist in
// every language, every required topic must exist, and every topic must be
// clean markup whose links, pictures and text files exist. Any problem
// fails the build.
// Usage: helpcheck --pictures MANIFEST --out DIR [--require TOPIC.hlp]... FILE...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "duplora/help/HelpTopic.h"

namespace {

const char* const LANGUAGES[] = {"en", "de", "fr", "it", "pl", "pt"};

// The Latin-1 byte of a code point, or 0 when there is none. The Polish
// letters outside Latin-1 give their base letters.
unsigned char latin1Of(unsigned cp) {
    if (cp < 0x100) return (unsigned char)cp;
    static const std::pair<unsigned, char> polish[] = {
        {0x104, 'A'}, {0x105, 'a'}, {0x106, 'C'}, {0x107, 'c'}, {0x118, 'E'}, {0x119, 'e'}, {0x141, 'L'}, {0x142, 'l'},
        {0x143, 'N'}, {0x144, 'n'}, {0x15A, 'S'}, {0x15B, 's'}, {0x179, 'Z'}, {0x17A, 'z'}, {0x17B, 'Z'}, {0x17C, 'z'},
    };
    for (const auto& p : polish)
        if (p.first == cp) return (unsigned char)p.second;
    return 0;
}

// False at the first byte that is no UTF-8 or no letter Latin-1 can write.
bool toLatin1(const std::string& in, std::string& out, size_t& badAt) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char c = in[i];
        unsigned cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else {
            badAt = i;
            return false;
        }
        if (i + len > in.size()) {
            badAt = i;
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = in[i + k];
            if ((d & 0xC0) != 0x80) {
                badAt = i;
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        unsigned char b = latin1Of(cp);
        if (cp != 0 && b == 0) {
            badAt = i;
            return false;
        }
        out += char(b);
        i += len;
    }
    return true;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "duplora.options.de.hlp" gives the topic "duplora.options.hlp" and "de".
bool splitTopicName(const std::string& file, std::string& topic, std::string& language) {
    if (file.size() < 8 || file.compare(file.size() - 4, 4, ".hlp") != 0) return false;
    size_t dot = file.rfind('.', file.size() - 5);
    if (dot == std::string::npos || file.size() - 4 - dot != 3) return false;
    language = file.substr(dot + 1, 2);
    topic = file.substr(0, dot) + ".hlp";
    for (const char* l : LANGUAGES)
        if (language == l) return true;
    return false;
}

int failures = 0;

void fail(const std::string& where, const std::string& message) {
    std::cerr << where << ": " << message << "\n";
    ++failures;
}

// Reads every input as a Latin-1 file: topics and text files go into the
// catalog, and each topic's languages are noted.
void readInputs(const std::vector<std::string>& inputs, HelpCatalog& catalog, std::map<std::string, std::string>& files,
                std::map<std::string, std::vector<std::string>>& languagesOf) {
    for (const std::string& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail(path, "cannot read");
            continue;
        }
        std::string utf8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string latin1;
        size_t badAt = 0;
        if (!toLatin1(utf8, latin1, badAt)) {
            unsigned line = 1;
            for (size_t k = 0; k < badAt; ++k) line += utf8[k] == '\n';
            fail(path + ":" + std::to_string(line), "a character that Latin-1 cannot write");
            continue;
        }
        std::string name = baseName(path);
        files[name] = latin1;
        std::string topic, language;
        if (splitTopicName(name, topic, language)) {
            catalog.topicFiles.insert(name);
            languagesOf[topic].push_back(language);
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) {
            catalog.textFiles.insert(name);
        } else {
            fail(path, "neither a topic NAME.LANGUAGE.hlp of the six languages nor a text file NAME.txt");
        }
    }
}

// Every required topic and every language of each topic has its file, and
// every topic parses, starts with its title and refers only to what exists.
void checkTopics(const std::vector<std::string>& required, const HelpCatalog& catalog,
                 const std::map<std::string, std::string>& files,
                 const std::map<std::string, std::vector<std::string>>& languagesOf) {
    for (const std::string& topic : required)
        if (!languagesOf.count(topic)) fail(topic, "the program opens this topic, but it has no file");
    for (const auto& [topic, languages] : languagesOf)
        for (const char* l : LANGUAGES)
            if (!catalog.topicFiles.count(helpTopicFile(topic, l)))
                fail(helpTopicFile(topic, l), "missing: the topic exists in other languages");

    for (const auto& [name, bytes] : files) {
        std::string topic, language;
        if (!splitTopicName(name, topic, language)) continue;
        HelpTopic parsed = parseHelpTopic(splitHelpLines(bytes));
        checkHelpReferences(parsed, language, catalog);
        for (const HelpProblem& p : parsed.problems) fail(name + ":" + std::to_string(p.line), p.message);
        if (parsed.blocks.empty() || parsed.blocks.front().kind != HelpBlockKind::Title)
            fail(name, "a topic starts with its @title");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string manifest, outDir;
    std::vector<std::string> required, inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--pictures" || a == "--out" || a == "--require") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--pictures") manifest = v;
            else if (a == "--out") outDir = v;
            else required.push_back(v);
        } else {
            inputs.push_back(a);
        }
    }
    if (manifest.empty() || outDir.empty() || inputs.empty()) {
        std::cerr << "usage: helpcheck --pictures MANIFEST --out DIR [--require TOPIC.hlp]... FILE...\n";
        return 2;
    }

    HelpCatalog catalog;
    std::ifstream pics(manifest);
    if (!pics) {
        std::cerr << "helpcheck: cannot read " << manifest << "\n";
        return 1;
    }
    for (std::string line; std::getline(pics, line);) {
        std::istringstream words(line);
        std::string name;
        if (words >> name) catalog.pictures.insert(name);
    }

    std::map<std::string, std::string> files;  // embedded name -> Latin-1 bytes
    std::map<std::string, std::vector<std::string>> languagesOf;
    readInputs(inputs, catalog, files, languagesOf);
    checkTopics(required, catalog, files, languagesOf);
    if (failures) {
        std::cerr << "helpcheck: " << failures << " problem(s) in the help topics\n";
        return 1;
    }
    for (const auto& [name, bytes] : files) {
        std::ofstream out(outDir + "/" + name, std::ios::binary);
        out << bytes;
        if (!out) {
            std::cerr << "helpcheck: cannot write " << outDir << "/" << name << "\n";
            return 1;
        }
    }
    return 0;
}
