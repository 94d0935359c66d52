// The language file reader on arbitrary bytes: no crash, and what it keeps
// writes out and reads back to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/ini_catalogue.h"
#include "app/shell/message_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  TIniCatalogue cat;
  cat.LoadFromBytes(in);
  TIniCatalogue again;
  again.LoadFromBytes(cat.ToBytes());
  for (const auto& section : cat.Sections()) {
    for (const auto& [id, text] : section.Lines) {
      // The first line of an id wins; later duplicates are not looked up.
      if (again.Read(section.Name, id) != cat.Read(section.Name, id)) std::abort();
    }
  }
  (void)TMessageCatalogue::DecodeMessageEscapes(in);
  return 0;
}
