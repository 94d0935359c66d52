/*
 * Turns stat's mode into attribute bits: directory bit for folders, archive bit for everything
 * else, read-only when the owner cannot write.
 */
#include "platform/file_attributes.h"

namespace norvane::platform {

uint32_t SynthesizeAttributes(const struct stat& st) {
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else {
    attributes |= kAttrArchive;
  }
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (attributes == 0) attributes = kAttrNormal;
  return attributes;
}

}  // namespace norvane::platform
