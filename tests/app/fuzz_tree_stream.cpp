// The tree stream reader (the queue inside project files) and the project
// reader on arbitrary bytes: no crash, no hang, no runaway allocation, and
// an accepted tree saves, loads and saves again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/compilation/project_file.h"
#include "app/compilation/tree_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvane;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  TLoadedProject project;
  std::string error;
  (void)ProjectFromText(in, project, error);

  TQueueTree tree;
  if (!LoadTreeStream(in, tree, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  // Compared as bytes: a stored time may be a NaN, which never equals itself.
  std::string bytes;
  if (!SaveTreeStream(tree, bytes)) return 0;
  TQueueTree again;
  std::string bytes2;
  if (!LoadTreeStream(bytes, again, error) || !SaveTreeStream(again, bytes2) || bytes2 != bytes) std::abort();
  return 0;
}
