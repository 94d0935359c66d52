// The catalogue files built into the program (english.ini,
// languagereserved.ini and any translation shipped with it).
#pragma once

#include <cstddef>
#include <span>

namespace norvane {

struct TBuiltinFile {
  const char* Name;  // file name as stored, e.g. "english.ini"
  const unsigned char* Data;
  size_t Size;
};

std::span<const TBuiltinFile> BuiltinCatalogueFiles();

}  // namespace norvane
