/*
 * Loads an ASPI-style command library with dlopen and binds its support-info, send-command and
 * optional version exports into a TAspiLibrary. A bare name is first looked for in folders near
 * the running binary, which is found through /proc/self/exe. If none of them holds the file, the
 * name goes to dlopen unchanged and is searched the dynamic linker's way. The returned object owns
 * the library handle and closes it when destroyed.
 */
#include "engine/drive/aspi_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/aspi_interface.h"

namespace norvane {

namespace {

class TDlAspiLibrary : public TAspiLibrary {
 public:
  // Takes ownership of a handle dlopen returned; the destructor closes it, so each handle must be
  // given to exactly one instance.
  TDlAspiLibrary(void* handle, std::string path) : Handle_(handle), Path_(std::move(path)) {}
  ~TDlAspiLibrary() override {
    if (Handle_) dlclose(Handle_);
  }
  // Only the support-info and send-command exports are required; a missing version export leaves
  // Version_ null, and Version then reports an empty string.
  bool Bind() {
    Support_ = reinterpret_cast<TGetASPI32SupportInfo>(dlsym(Handle_, NORVANE_ASPI_SUPPORT_INFO));
    Send_ = reinterpret_cast<TSendASPI32Command>(dlsym(Handle_, NORVANE_ASPI_SEND_COMMAND));
    Version_ = reinterpret_cast<TGetASPI32LibraryVersion>(dlsym(Handle_, NORVANE_ASPI_LIBRARY_VERSION));
    return Support_ != nullptr && Send_ != nullptr;
  }
  uint32_t GetSupportInfo() override { return Support_(); }
  uint32_t SendCommand(void* block) override { return Send_(block); }
  std::string Version() override {
    const char* text = Version_ ? Version_() : nullptr;
    return text ? text : "";
  }
  std::string Path() override { return Path_; }

 private:
  void* Handle_;
  std::string Path_;
  TGetASPI32SupportInfo Support_ = nullptr;
  TSendASPI32Command Send_ = nullptr;
  TGetASPI32LibraryVersion Version_ = nullptr;
};

// An unreadable /proc/self/exe yields an empty path, which makes LoadAspiLibrary skip its folder
// search and pass the name to dlopen as given.
std::filesystem::path ProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

std::string DefaultAspiLibraryName() {
  // An empty NORVANE_ASPI_LIBRARY counts as unset.
  if (const char* name = std::getenv("NORVANE_ASPI_LIBRARY"); name && *name) return name;
  return "libnorvane_virtual_aspi.so";
}

std::unique_ptr<TAspiLibrary> LoadAspiLibrary(const std::string& name, std::string& error) {
  std::string path = name;
  const auto programDir = ProgramDir();
  // A name containing a slash is treated as a path and used exactly as given.
  if (name.find('/') == std::string::npos && !programDir.empty()) {
    // The installed program's private library folder (found relative to
    // the binary, so any prefix and a DESTDIR unpack work), beside the
    // program (a portable unpack), then where a build tree puts the virtual
    // recorder's library for norvane-cli (build/cli) and norvane
    // (build/app/gui).
    const std::filesystem::path candidates[] = {
        (programDir / NORVANE_PRIVATE_LIBDIR / name).lexically_normal(), programDir / name,
        programDir.parent_path() / "virtual" / name,
        programDir.parent_path().parent_path() / "virtual" / name};
    // The first candidate that exists wins; an error while checking one counts as absent.
    for (const auto& candidate : candidates) {
      std::error_code ec;
      if (std::filesystem::exists(candidate, ec)) {
        path = candidate.string();
        break;
      }
    }
  }
  // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than on
  // the first command; RTLD_LOCAL keeps the library's symbols out of later lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    // dlerror can return null, so a plain message naming the library is used instead.
    error = why ? why : ("cannot load " + name);
    return nullptr;
  }
  auto library = std::make_unique<TDlAspiLibrary>(handle, path);
  // On failure the unique_ptr destroys the object, which also closes the handle.
  if (!library->Bind()) {
    error = path + ": " + NORVANE_ASPI_SUPPORT_INFO + " or " + NORVANE_ASPI_SEND_COMMAND + " is missing";
    return nullptr;
  }
  return library;
}

}  // namespace norvane
