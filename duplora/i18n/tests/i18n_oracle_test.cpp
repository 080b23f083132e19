// The translation file read back by Python's configparser, the reader a user
// of another tool would take: the same sections, keys and values as ours.
#include <gtest/gtest.h>
#include <sstream>
#include "platform/inifile/IniFile.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;

namespace {
// Latin-1 and no interpolation, so that "%" and the quotes stay as they are;
// one line per value: section position, key, value.
const char* const READER = R"(
import configparser, sys
p = configparser.ConfigParser(interpolation=None)
with open(sys.argv[1], encoding='latin-1') as f:
    p.read_file(f)
out = []
for n, name in enumerate(p.sections()):
    out.append('%d\t%s\t-\n' % (n, name))
    for key, value in p.items(name):
        out.append('%d\t%s\t%s\n' % (n, key, value))
sys.stdout.buffer.write(''.join(out).encode('latin-1'))
)";
}

TEST(TranslationFileOracle, ConfigparserReadsWhatOurIniFileReads) {
    REQUIRE_TOOL("python3");
    TempDir dir;
    writeFile(dir.file("reader.py"), READER);
    ToolResult r = runTool({"python3", dir.file("reader.py"), I18N_TXT_PATH});
    ASSERT_EQ(r.status, 0) << r.output;
    Ref<IniFile> ours = IniFile::create(String::create(I18N_TXT_PATH));
    ASSERT_TRUE(ours);
    std::istringstream lines(r.output);
    std::string line;
    u32 sections = 0, values = 0;
    while (std::getline(lines, line)) {
        size_t a = line.find('\t'), b = line.find('\t', a + 1);
        ASSERT_NE(b, std::string::npos) << line;
        u32 n = u32(std::stoul(line.substr(0, a)));
        std::string key = line.substr(a + 1, b - a - 1), value = line.substr(b + 1);
        if (value == "-") {
            EXPECT_EQ(ours->sectionName(n)->str(), key);
            EXPECT_EQ(key, std::to_string(n));  // section n holds text n
            sections = n + 1;
            continue;
        }
        Ref<String> mine = ours->value(n, String::create(key));
        ASSERT_TRUE(mine) << n << " " << key;
        EXPECT_EQ(mine->str(), value) << n << " " << key;
        ++values;
    }
    EXPECT_EQ(sections, ours->sectionCount());
    EXPECT_GT(values, 6u * 400u);
}
