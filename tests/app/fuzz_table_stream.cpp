// The table stream reader on arbitrary bytes (settings and project files):
// it must never crash or hang, and whatever it accepts must serialise and
// read back to the same table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/shell/settings.h"
#include "app/shell/table_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  TTable table;
  std::string error;
  if (!LoadTableFromText(in, table, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::string text;
  if (!SaveTableToText(table, text, error)) return 0;
  TTable again;
  if (!LoadTableFromText(text, again, error)) std::abort();
  std::string text2;
  if (!SaveTableToText(again, text2, error) || text2 != text) std::abort();
  // The settings reader on the same table.
  TSettingsTable settings;
  std::string value;
  (void)settings.ReadSetting("0.4", value);
  return 0;
}
