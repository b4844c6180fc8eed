# Writes the console's templates and assets into one C++ source, so that the
# service carries them inside its binary: cmake -DOUT=file.cpp -DFILES="a;b" -P Embed.cmake
set(text "// Generated from service/src/console/templates and assets; do not edit.\n")
string(APPEND text "#include \"ConsoleFiles.h\"\n\nnamespace vexoauthd::console {\n\n")
string(APPEND text "const std::map<std::string, std::string_view>& EmbeddedFiles() {\n")
string(APPEND text "    static const std::map<std::string, std::string_view> files{\n")
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" body)
  string(APPEND text "        {\"${name}\", R\"VEXOFILE(${body})VEXOFILE\"},\n")
endforeach()
string(APPEND text "    };\n    return files;\n}\n\n}  // namespace vexoauthd::console\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
