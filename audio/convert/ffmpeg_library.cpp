/*
 * Loads the four FFmpeg shared libraries by the sonames of the major versions built against, once
 * per process, and fills a TFfmpegCalls table from them. Load opens every handle first, then looks
 * each call up across all of them. A library that fails to open ends the load at once, while a
 * missing call only records its error and lets the rest resolve. Loaded keeps the result in a
 * function-local static, so whichever public call comes first does the loading and later ones
 * share it.
 */
#include "audio/convert/ffmpeg_library.h"

#include <dlfcn.h>

#include <array>

extern "C" {
#include <libavutil/macros.h>
}

namespace norvane {

namespace {

// Ok holds only when every library opened and every call resolved; otherwise Calls may be partly
// filled and Error names the first failure.
struct TLoaded {
  TFfmpegCalls Calls;
  std::string Error;
  std::string Version;
  bool Ok = false;
};

// What the loaded libraries say of themselves, which may differ from the
// headers we were built with (another minor version or release).
std::string VersionOf(const std::array<void*, 4>& handles, const std::array<const char*, 4>& names) {
  std::string text;
  // handles[0] is libavutil, which carries the release string.
  if (auto* info = reinterpret_cast<const char* (*)()>(dlsym(handles[0], "av_version_info")))
    if (const char* release = info()) text = release;
  // Library names in the order of `names`, with their version calls.
  const std::array<const char*, 4> libs = {"libavutil", "libswresample", "libavcodec", "libavformat"};
  const std::array<const char*, 4> calls = {"avutil_version", "swresample_version", "avcodec_version",
                                            "avformat_version"};
  std::string list;
  // names only sets the count; libs, calls and handles share its order, and a library without its
  // version call is left out of the list.
  for (size_t i = 0; i < names.size(); ++i) {
    auto* version = reinterpret_cast<unsigned (*)()>(dlsym(handles[i], calls[i]));
    if (version == nullptr) continue;
    const unsigned v = version();
    if (!list.empty()) list += ", ";
    list += std::string(libs[i]) + " " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
            std::to_string(AV_VERSION_MINOR(v)) + "." + std::to_string(AV_VERSION_MICRO(v));
  }
  // Release text R and list L give "R (L)"; when either is empty, the other is returned alone.
  if (text.empty()) return list;
  return list.empty() ? text : text + " (" + list + ")";
}

TLoaded Load() {
  TLoaded out;
  // The sonames of the versions whose headers we were built with: another
  // major version has another ABI.
  const std::array<const char*, 4> names = {
      "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
      "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
      "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
      "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
  };
  std::array<void*, 4> handles{};
  for (size_t i = 0; i < names.size(); ++i) {
    // Loaded for the life of the process: never closed.
    handles[i] = dlopen(names[i], RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) {
      // dlerror can return null, so the soname stands in as the reason.
      const char* why = dlerror();
      out.Error = std::string("the audio decoding library cannot be loaded (") + (why ? why : names[i]) + ")";
      return out;
    }
  }
  // The first handle that has the name wins, so a call is found even when it lives in another of
  // the four libraries.
  auto take = [&](auto& slot, const char* name) {
    for (void* h : handles)
      if (void* p = dlsym(h, name)) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
        return;
      }
    // Only the first missing name is kept; later misses leave their slots null silently.
    if (out.Error.empty()) out.Error = std::string("the audio decoding library lacks ") + name;
  };
  TFfmpegCalls& c = out.Calls;
#define NORVANE_TAKE(name) take(c.name, #name)
  NORVANE_TAKE(av_channel_layout_compare);
  NORVANE_TAKE(av_channel_layout_copy);
  NORVANE_TAKE(av_channel_layout_default);
  NORVANE_TAKE(av_channel_layout_uninit);
  NORVANE_TAKE(av_dict_free);
  NORVANE_TAKE(av_dict_get);
  NORVANE_TAKE(av_dict_set);
  NORVANE_TAKE(av_find_best_stream);
  NORVANE_TAKE(av_frame_alloc);
  NORVANE_TAKE(av_frame_free);
  NORVANE_TAKE(av_frame_unref);
  NORVANE_TAKE(av_log_set_level);
  NORVANE_TAKE(av_opt_set_double);
  NORVANE_TAKE(av_packet_alloc);
  NORVANE_TAKE(av_packet_free);
  NORVANE_TAKE(av_packet_unref);
  NORVANE_TAKE(av_read_frame);
  NORVANE_TAKE(av_rescale_q);
  NORVANE_TAKE(av_strerror);
  NORVANE_TAKE(avcodec_alloc_context3);
  NORVANE_TAKE(avcodec_free_context);
  NORVANE_TAKE(avcodec_open2);
  NORVANE_TAKE(avcodec_parameters_to_context);
  NORVANE_TAKE(avcodec_receive_frame);
  NORVANE_TAKE(avcodec_send_packet);
  NORVANE_TAKE(avformat_close_input);
  NORVANE_TAKE(avformat_find_stream_info);
  NORVANE_TAKE(avformat_open_input);
  NORVANE_TAKE(swr_alloc_set_opts2);
  NORVANE_TAKE(swr_convert);
  NORVANE_TAKE(swr_free);
  NORVANE_TAKE(swr_get_out_samples);
  NORVANE_TAKE(swr_init);
#undef NORVANE_TAKE
  out.Ok = out.Error.empty();
  // Version text is only built after a successful load.
  if (out.Ok) out.Version = VersionOf(handles, names);
  return out;
}

const TLoaded& Loaded() {
  // Initialised once and thread-safely by the language; a failed load is kept as well and never
  // retried.
  static const TLoaded loaded = Load();
  return loaded;
}

}  // namespace

const TFfmpegCalls* LoadFfmpeg(std::string* error) {
  const TLoaded& l = Loaded();
  if (!l.Ok) {
    if (error != nullptr) *error = l.Error;
    return nullptr;
  }
  return &l.Calls;
}

// Returns the table whatever the load's outcome, with null slots for calls that never resolved.
const TFfmpegCalls& Ffmpeg() { return Loaded().Calls; }

std::string LoadedFfmpegVersion() {
  const TLoaded& l = Loaded();
  return l.Ok ? l.Version : std::string();
}

}  // namespace norvane
