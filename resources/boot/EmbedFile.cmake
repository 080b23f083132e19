# Writes a C++ file that adds the bytes of INPUT to the embedded file system
# under NAME when the library is loaded.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${INPUT}.\n#include <string>\n#include \"platform/system/EmbFile.h\"\n\nnamespace {\n\nconst unsigned char fileBytes[${size}] = {\n    ${bytes}\n};\n\nconst bool added = (EmbFile::add(\"${NAME}\", std::string(reinterpret_cast<const char*>(fileBytes), sizeof fileBytes)), true);\n\n}  // namespace\n")
