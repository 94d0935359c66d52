// The tags of an audio file that a CD can carry: its CD-Text (title,
// performer, songwriter, and the album for the disc) and its ISRC.
#pragma once

#include <string>

namespace norvane {

struct TAudioTags {
  std::string Title, Artist, Album, AlbumArtist, Composer, Isrc;  // UTF-8, as the file has them
};

// Empty fields for a file without tags, or one that cannot be opened.
TAudioTags ReadAudioTags(const std::string& path);

}  // namespace norvane
