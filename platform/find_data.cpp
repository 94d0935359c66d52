#include "platform/find_data.h"

#include <sys/stat.h>

#include "platform/file_attributes.h"
#include "platform/text.h"

namespace norvane::platform {

bool FindFile(const std::string& path, TFindData& fd) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  fd = TFindData{};
  fd.Attributes = SynthesizeAttributes(st);
  // Linux keeps no creation time in stat; the change time stands in.
  fd.CreationTime = {st.st_ctim.tv_sec, static_cast<int32_t>(st.st_ctim.tv_nsec)};
  fd.LastAccessTime = {st.st_atim.tv_sec, static_cast<int32_t>(st.st_atim.tv_nsec)};
  fd.LastWriteTime = {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
  fd.Mode = st.st_mode;
  fd.Uid = st.st_uid;
  fd.Gid = st.st_gid;
  fd.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  std::string_view name = path;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  const size_t slash = name.rfind('/');
  if (slash != std::string_view::npos && name.size() > 1) name = name.substr(slash + 1);
  fd.Name = ToUtf16(name);
  return true;
}

}  // namespace norvane::platform
