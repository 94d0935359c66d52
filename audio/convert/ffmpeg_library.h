// FFmpeg, loaded when the first audio file is opened rather than when the
// program starts. Linking it pulls in some hundred libraries (codecs, TLS,
// graphics) whose pages every process would map and relocate at start: the
// data-disc commands, which never decode audio, would carry some 25 MB of
// them.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace norvane {

// The FFmpeg calls the decoder layer makes, each taken from its library.
struct TFfmpegCalls {
  decltype(&::av_channel_layout_compare) av_channel_layout_compare = nullptr;
  decltype(&::av_channel_layout_copy) av_channel_layout_copy = nullptr;
  decltype(&::av_channel_layout_default) av_channel_layout_default = nullptr;
  decltype(&::av_channel_layout_uninit) av_channel_layout_uninit = nullptr;
  decltype(&::av_dict_free) av_dict_free = nullptr;
  decltype(&::av_dict_get) av_dict_get = nullptr;
  decltype(&::av_dict_set) av_dict_set = nullptr;
  decltype(&::av_find_best_stream) av_find_best_stream = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_frame_unref) av_frame_unref = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_opt_set_double) av_opt_set_double = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::av_rescale_q) av_rescale_q = nullptr;
  decltype(&::av_strerror) av_strerror = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2 = nullptr;
  decltype(&::swr_convert) swr_convert = nullptr;
  decltype(&::swr_free) swr_free = nullptr;
  decltype(&::swr_get_out_samples) swr_get_out_samples = nullptr;
  decltype(&::swr_init) swr_init = nullptr;
};

// Loads the libraries of the major versions the program was built against
// (once; thread-safe). Null, with the reason in `error`, when a library or
// one of its calls is missing.
const TFfmpegCalls* LoadFfmpeg(std::string* error = nullptr);

// The loaded calls; only after LoadFfmpeg succeeded.
const TFfmpegCalls& Ffmpeg();

// The release and library versions as loaded ("6.1.1 (libavcodec 60.31.102,
// ...)"), loading them first if need be; empty when they cannot be loaded.
std::string LoadedFfmpegVersion();

}  // namespace norvane
