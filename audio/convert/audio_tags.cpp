/*
 * Copies an audio file's text tags into TAudioTags through the FFmpeg library loaded by
 * LoadFfmpeg, opening the file only with the file protocol and the listed demuxers. If the library
 * does not load or the file does not open, every field stays empty. Each tag is taken from the
 * file's metadata, else from the first stream that has it.
 */
#include "audio/convert/audio_tags.h"

#include "audio/convert/ffmpeg_library.h"

namespace norvane {

namespace {

// The container formats the decoder opens; tags are read from the same.
constexpr const char* kTagFormats = "wav,w64,aiff,mp3,ogg,asf,asf_o,flac,wv,mpc,mpc8,ape";

std::string Tag(const AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = d ? Ffmpeg().av_dict_get(d, key, nullptr, 0) : nullptr;
  // A null dictionary, a missing key or a null value all give an empty string.
  return e && e->value ? std::string(e->value) : std::string();
}

}  // namespace

TAudioTags ReadAudioTags(const std::string& path) {
  TAudioTags tags;
  if (LoadFfmpeg() == nullptr) return tags;
  Ffmpeg().av_log_set_level(AV_LOG_QUIET);
  AVDictionary* options = nullptr;
  Ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
  Ffmpeg().av_dict_set(&options, "format_whitelist", kTagFormats, 0);
  AVFormatContext* format = nullptr;
  const int rc = Ffmpeg().avformat_open_input(&format, ("file:" + path).c_str(), nullptr, &options);
  // The options dictionary is freed whether or not the open succeeded.
  Ffmpeg().av_dict_free(&options);
  if (rc < 0) return tags;
  // Ogg keeps its comments on the stream, the other formats on the file.
  auto pick = [&](const char* key) {
    std::string v = Tag(format->metadata, key);
    // The loop stops at the first stream with a non-empty value, so streams are tried in index
    // order.
    for (unsigned i = 0; v.empty() && i < format->nb_streams; ++i) v = Tag(format->streams[i]->metadata, key);
    return v;
  };
  tags.Title = pick("title");
  tags.Artist = pick("artist");
  tags.Album = pick("album");
  tags.AlbumArtist = pick("album_artist");
  // Album artist and ISRC each have a second key, tried only when the first gives nothing.
  if (tags.AlbumArtist.empty()) tags.AlbumArtist = pick("albumartist");
  tags.Composer = pick("composer");
  tags.Isrc = pick("isrc");
  if (tags.Isrc.empty()) tags.Isrc = pick("TSRC");
  Ffmpeg().avformat_close_input(&format);
  return tags;
}

}  // namespace norvane
