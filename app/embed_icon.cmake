# Writes OUTPUT, a C++ file holding the bytes of INPUT as tessiva::WINDOW_ICON_PNG.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" n)
math(EXPR size "${n} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the window icon by the build; not edited by hand.\n"
  "#include \"app/icon_data.hpp\"\n\nnamespace tessiva {\n\n"
  "const unsigned char WINDOW_ICON_PNG[] = {\n${bytes}\n};\n"
  "const std::size_t WINDOW_ICON_PNG_SIZE = ${size};\n\n}  // namespace tessiva\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
