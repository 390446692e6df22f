# Writes the guard library's bytes as a C++ array (run at build time).
file(READ "${INPUT}" bytes HEX)
string(LENGTH "${bytes}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from the SIP agent's guard library.\n#include <cstddef>\nnamespace platform::tapisim {\nextern const unsigned char kSipGuard[] = {${bytes}};\nextern const std::size_t kSipGuardSize = ${size};\n}\n")
