// The ASPI-style call interface as a loaded library (dlopen). The device
// object only needs the two calls; tests substitute a scripted library.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norvane {

class TAspiLibrary {
 public:
  virtual ~TAspiLibrary() = default;
  // Bits 15-8 status (01h ok, E8h no adapters), bits 7-0 adapter count.
  virtual uint32_t GetSupportInfo() = 0;
  // Takes any of the request blocks of platform/aspi_interface.h.
  virtual uint32_t SendCommand(void* block) = 0;
  // The library's version text, empty when it has none.
  virtual std::string Version() { return ""; }
  // Where it was loaded from.
  virtual std::string Path() { return ""; }
};

// Loads a library by name; nullptr with `error` set when the file cannot be
// loaded or an export is missing.
using TAspiLoader = std::function<std::unique_ptr<TAspiLibrary>(const std::string& name, std::string& error)>;

// dlopen: a name with a slash is a path; a bare name is looked up beside the
// running program, in ../virtual from it (a build tree), then the way the
// dynamic linker looks.
std::unique_ptr<TAspiLibrary> LoadAspiLibrary(const std::string& name, std::string& error);

// The library used when none is named: the virtual recorder's, so that a
// machine without drives still offers one. NORVANE_ASPI_LIBRARY overrides it.
std::string DefaultAspiLibraryName();

}  // namespace norvane
