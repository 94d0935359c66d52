# Writes a C++ source holding the bytes of the given files, so the built-in
# catalogues live inside the library and the .ini files stay their only
# source. Run as: cmake -DOUTPUT=x.cpp -DFILES="a;b" -P embed_files.cmake
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from the files in resources/languages; do not edit.
#include \"app/shell/builtin_catalogues.h\"

namespace norvane {
namespace {
${body}
const TBuiltinFile kFiles[] = {
${table}};
}  // namespace

std::span<const TBuiltinFile> BuiltinCatalogueFiles() { return kFiles; }

}  // namespace norvane
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
