# cmake -DIN=bundle.pem -DOUT=file.cpp -P http_embed.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" n)
if(n EQUAL 0)
  message(FATAL_ERROR "${IN} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
math(EXPR size "${n} / 2")
file(WRITE ${OUT}.tmp
"// Generated at build time from ${IN}; do not edit.\n"
"#include <cstddef>\n"
"#include <string_view>\n"
"namespace kavro::detail {\n"
"static const unsigned char kRoots[${size}] = {\n${bytes}};\n"
"std::string_view http_root_bundle() {\n"
"  return {reinterpret_cast<const char*>(kRoots), sizeof kRoots};\n"
"}\n"
"}  // namespace kavro::detail\n")
file(RENAME ${OUT}.tmp ${OUT})
