#include "audio/convert/decode_stream.h"

#include <algorithm>
#include <cstring>

#include "audio/convert/ffmpeg_library.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace norvane {

namespace {

// The demuxers of the formats in the program's list (WAVE, AIFF, MPEG audio
// layers 1-3, Ogg, Windows Media/ASF, FLAC, WavPack, Musepack, Monkey's
// Audio). Playlist and segment demuxers (hls, concat, ...) stay out.
constexpr const char* kFormatWhitelist = "wav,w64,aiff,mp3,ogg,asf,asf_o,flac,wv,mpc,mpc8,ape";

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Ffmpeg().av_strerror(code, text, sizeof text);
  return text;
}

struct TFormatCloser {
  void operator()(AVFormatContext* c) const { Ffmpeg().avformat_close_input(&c); }
};
struct TCodecFreer {
  void operator()(AVCodecContext* c) const { Ffmpeg().avcodec_free_context(&c); }
};
struct TPacketFreer {
  void operator()(AVPacket* p) const { Ffmpeg().av_packet_free(&p); }
};
struct TFrameFreer {
  void operator()(AVFrame* f) const { Ffmpeg().av_frame_free(&f); }
};
struct TSwrFreer {
  void operator()(SwrContext* s) const { Ffmpeg().swr_free(&s); }
};

}  // namespace

struct TDecodeStream::TState {
  std::unique_ptr<AVFormatContext, TFormatCloser> Format;
  std::unique_ptr<AVCodecContext, TCodecFreer> Codec;
  std::unique_ptr<AVPacket, TPacketFreer> Packet{Ffmpeg().av_packet_alloc()};
  std::unique_ptr<AVFrame, TFrameFreer> Frame{Ffmpeg().av_frame_alloc()};
  std::unique_ptr<SwrContext, TSwrFreer> Swr;
  AVSampleFormat SwrInFormat = AV_SAMPLE_FMT_NONE;
  int StreamIndex = -1;
  bool Draining = false;  // the demuxer has ended; the decoder is being flushed
  // The layout the stream opened with, and the resampler of a part in
  // another format (with that part's format).
  AVChannelLayout OpenLayout{};
  std::unique_ptr<SwrContext, TSwrFreer> Change;
  int ChangeRate = 0;
  AVSampleFormat ChangeFormat = AV_SAMPLE_FMT_NONE;
  AVChannelLayout ChangeLayout{};
  // The layout handed out: the opening one, or stereo when down-mixed.
  AVChannelLayout OutLayout{};

  ~TState() {
    Ffmpeg().av_channel_layout_uninit(&OpenLayout);
    Ffmpeg().av_channel_layout_uninit(&OutLayout);
    Ffmpeg().av_channel_layout_uninit(&ChangeLayout);
  }
};

namespace {

// A layout swresample can work with: an unspecified order becomes the
// default layout of its channel count.
void UsableLayout(AVChannelLayout& out, const AVChannelLayout& in) {
  Ffmpeg().av_channel_layout_uninit(&out);
  if (in.order == AV_CHANNEL_ORDER_UNSPEC || Ffmpeg().av_channel_layout_copy(&out, &in) < 0)
    Ffmpeg().av_channel_layout_default(&out, in.nb_channels);
}

AVSampleFormat OutFormat(int bits) {
  return bits == 32 ? AV_SAMPLE_FMT_FLT : bits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
}

}  // namespace

TDecodeStream::TDecodeStream() = default;
TDecodeStream::~TDecodeStream() = default;

bool TDecodeStream::IsOpen() const { return S_ != nullptr; }

void TDecodeStream::Close() {
  S_.reset();
  SampleRate_ = 0;
  Channels_ = 0;
  OutChannels_ = 0;
  Bits_ = 16;
  Length_ = -1;
  Position_ = 0;
  Skipped_ = 0;
  FormatChanges_ = 0;
  Ended_ = true;
  Pending_.clear();
  PendingPos_ = 0;
}

bool TDecodeStream::Open(const std::string& path) {
  Close();
  Error_.clear();
  if (LoadFfmpeg(&Error_) == nullptr) return false;
  Ffmpeg().av_log_set_level(AV_LOG_QUIET);
  auto state = std::make_unique<TState>();
  if (!state->Packet || !state->Frame) {
    Error_ = "out of memory";
    return false;
  }

  AVDictionary* options = nullptr;
  Ffmpeg().av_dict_set(&options, "protocol_whitelist", "file", 0);
  Ffmpeg().av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
  AVFormatContext* raw = nullptr;
  // The "file:" prefix keeps a name containing a colon from being read as a
  // protocol.
  int rc = Ffmpeg().avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
  Ffmpeg().av_dict_free(&options);
  if (rc < 0) {
    Error_ = rc == AVERROR_INVALIDDATA ? "not a known audio format" : AvErrorText(rc);
    return false;
  }
  state->Format.reset(raw);
  rc = Ffmpeg().avformat_find_stream_info(raw, nullptr);
  if (rc < 0) {
    Error_ = "cannot read stream information: " + AvErrorText(rc);
    return false;
  }
  const AVCodec* decoder = nullptr;
  rc = Ffmpeg().av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (rc < 0 || decoder == nullptr) {
    Error_ = rc == AVERROR_DECODER_NOT_FOUND ? "no decoder for its audio" : "no audio stream";
    return false;
  }
  state->StreamIndex = rc;
  AVStream* stream = raw->streams[rc];
  for (unsigned i = 0; i < raw->nb_streams; ++i)
    if (static_cast<int>(i) != rc) raw->streams[i]->discard = AVDISCARD_ALL;

  state->Codec.reset(Ffmpeg().avcodec_alloc_context3(decoder));
  if (!state->Codec || Ffmpeg().avcodec_parameters_to_context(state->Codec.get(), stream->codecpar) < 0) {
    Error_ = "cannot set up the decoder";
    return false;
  }
  state->Codec->pkt_timebase = stream->time_base;
  rc = Ffmpeg().avcodec_open2(state->Codec.get(), decoder, nullptr);
  if (rc < 0) {
    Error_ = "cannot open the decoder: " + AvErrorText(rc);
    return false;
  }
  const AVCodecContext* codec = state->Codec.get();
  SampleRate_ = codec->sample_rate;
  Channels_ = codec->ch_layout.nb_channels;
  if (SampleRate_ <= 0 || Channels_ <= 0) {
    Error_ = "the audio stream has no sample rate or channel count";
    Close();
    return false;
  }
  UsableLayout(state->OpenLayout, codec->ch_layout);
  ChooseOutput(*state, codec->sample_fmt);

  S_ = std::move(state);
  Position_ = 0;
  Ended_ = false;
  // The container's figures may come from a later part of a stream that
  // changes its format part-way (the stream information is read from
  // several frames); the first frame decoded sets the format the stream
  // opens with. A stream without frames ends at the first GetData.
  Priming_ = true;
  (void)DecodeMore();
  Priming_ = false;

  int64_t frames = -1;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    int64_t duration = stream->duration;
    // MPEG audio with an encoder-delay tag starts its timeline at the delay,
    // which the decoder skips; the reported duration still counts it.
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time > 0 && stream->start_time < duration)
      duration -= stream->start_time;
    frames = Ffmpeg().av_rescale_q(duration, stream->time_base, AVRational{1, SampleRate_});
  } else if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0)
    frames = Ffmpeg().av_rescale_q(raw->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, SampleRate_});
  Length_ = frames < 0 ? -1 : frames * OutChannels_ * (Bits_ / 8);
  return true;
}

void TDecodeStream::ChooseOutput(TState& s, int sampleFormat) {
  const auto fmt = static_cast<AVSampleFormat>(sampleFormat);
  const bool eight = fmt == AV_SAMPLE_FMT_U8 || fmt == AV_SAMPLE_FMT_U8P;
  const bool narrow = eight || fmt == AV_SAMPLE_FMT_S16 || fmt == AV_SAMPLE_FMT_S16P;
  const bool deep = DeepAllowed_ && (!narrow || SampleRate_ != 44100 || Channels_ > 2);
  Bits_ = deep ? 32 : eight ? 8 : 16;
  OutChannels_ = deep && Channels_ > 2 ? 2 : Channels_;
  Ffmpeg().av_channel_layout_uninit(&s.OutLayout);
  if (OutChannels_ == Channels_)
    UsableLayout(s.OutLayout, s.OpenLayout);
  else
    Ffmpeg().av_channel_layout_default(&s.OutLayout, OutChannels_);
}

bool TDecodeStream::StartConverter(void* swr) {
  auto* context = static_cast<SwrContext*>(swr);
  // swresample's down-mix matrix has the centre and the surrounds at -3 dB
  // and leaves the LFE out; with a float output it would let a sum pass
  // full scale, so the matrix is scaled to keep every sum within it.
  if (OutChannels_ != Channels_ && Ffmpeg().av_opt_set_double(context, "rematrix_maxval", 1.0, 0) < 0)
    return false;
  return Ffmpeg().swr_init(context) >= 0;
}

bool TDecodeStream::IsActive() const { return S_ != nullptr && (!Ended_ || PendingPos_ < Pending_.size()); }

int TDecodeStream::GetData(void* buffer, int size) {
  if (size <= 0 || S_ == nullptr) return 0;
  while (PendingPos_ >= Pending_.size()) {
    Pending_.clear();
    PendingPos_ = 0;
    if (Ended_) return 0;
    if (!DecodeMore()) {
      // A last part in another format leaves its tail in the resampler.
      FlushChange();
      Ended_ = true;
      if (Pending_.empty()) return 0;
    }
  }
  const size_t n = std::min(static_cast<size_t>(size), Pending_.size() - PendingPos_);
  std::memcpy(buffer, Pending_.data() + PendingPos_, n);
  PendingPos_ += n;
  Position_ += static_cast<int64_t>(n);
  return static_cast<int>(n);
}

// Decodes until one frame has been added to Pending_; false at the end.
bool TDecodeStream::DecodeMore() {
  TState& s = *S_;
  AVCodecContext* codec = s.Codec.get();
  for (;;) {
    const int rc = Ffmpeg().avcodec_receive_frame(codec, s.Frame.get());
    if (rc == 0) {
      const bool taken = TakeFrame();
      Ffmpeg().av_frame_unref(s.Frame.get());
      if (taken) return true;
      continue;
    }
    if (rc == AVERROR_EOF) return false;
    if (rc != AVERROR(EAGAIN)) {
      // A decoder that cannot go on (not a damaged packet, which
      // send_packet reports) ends the stream with what it gave.
      return false;
    }
    if (s.Draining) return false;
    const int read = Ffmpeg().av_read_frame(s.Format.get(), s.Packet.get());
    if (read < 0) {
      // End of file or a read error: flush the frames still inside the
      // decoder, then end.
      s.Draining = true;
      Ffmpeg().avcodec_send_packet(codec, nullptr);
      continue;
    }
    if (s.Packet->stream_index == s.StreamIndex) {
      // A damaged packet is skipped, as players do; the next one may decode.
      (void)Ffmpeg().avcodec_send_packet(codec, s.Packet.get());
    }
    Ffmpeg().av_packet_unref(s.Packet.get());
  }
}

// Appends the decoded frame as interleaved PCM of the stream's opening
// format; false when it added nothing.
bool TDecodeStream::TakeFrame() {
  TState& s = *S_;
  AVFrame* f = s.Frame.get();
  if (f->nb_samples <= 0) return false;
  if (Priming_) {
    Priming_ = false;
    // The decoder's figures after its first frame are the stream's own.
    // The frame itself may still carry the container's: the MP3 decoder
    // labels the rest of its first frame, after the encoder delay it
    // skips, with them.
    const AVCodecContext* codec = s.Codec.get();
    if (codec->sample_rate > 0 && codec->ch_layout.nb_channels == f->ch_layout.nb_channels) {
      SampleRate_ = codec->sample_rate;
      Channels_ = f->ch_layout.nb_channels;
      f->sample_rate = SampleRate_;
      UsableLayout(s.OpenLayout, f->ch_layout);
      ChooseOutput(s, f->format);
    }
  }
  if (f->sample_rate != SampleRate_ || f->ch_layout.nb_channels != Channels_) return Resample();
  // Back in the opening format: the other part's tail comes first.
  FlushChange();
  const AVSampleFormat in = static_cast<AVSampleFormat>(f->format);
  const AVSampleFormat out = OutFormat(Bits_);
  const size_t frameBytes = static_cast<size_t>(OutChannels_) * (Bits_ / 8);
  const size_t before = Pending_.size();
  const size_t bytes = static_cast<size_t>(f->nb_samples) * frameBytes;
  Pending_.resize(before + bytes);
  if (in == out && OutChannels_ == Channels_) {
    std::memcpy(Pending_.data() + before, f->extended_data[0], bytes);
    return true;
  }
  if (!s.Swr || s.SwrInFormat != in) {
    // The same rate on both sides: only the sample format changes, and the
    // layout when the source is down-mixed.
    SwrContext* swr = nullptr;
    if (Ffmpeg().swr_alloc_set_opts2(&swr, &s.OutLayout, out, SampleRate_, &s.OpenLayout, in, SampleRate_, 0,
                                     nullptr) < 0 ||
        !StartConverter(swr)) {
      Ffmpeg().swr_free(&swr);
      Pending_.resize(before);
      ++Skipped_;
      return false;
    }
    s.Swr.reset(swr);
    s.SwrInFormat = in;
  }
  uint8_t* dst[1] = {Pending_.data() + before};
  const int got = Ffmpeg().swr_convert(s.Swr.get(), dst, f->nb_samples,
                                       const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) {
    Pending_.resize(before);
    ++Skipped_;
    return false;
  }
  Pending_.resize(before + static_cast<size_t>(got) * frameBytes);
  return true;
}

bool TDecodeStream::Resample() {
  TState& s = *S_;
  AVFrame* f = s.Frame.get();
  const AVSampleFormat in = static_cast<AVSampleFormat>(f->format);
  const AVSampleFormat out = OutFormat(Bits_);
  AVChannelLayout layout{};
  UsableLayout(layout, f->ch_layout);
  if (!s.Change || s.ChangeRate != f->sample_rate || s.ChangeFormat != in ||
      Ffmpeg().av_channel_layout_compare(&s.ChangeLayout, &layout) != 0) {
    FlushChange();
    SwrContext* swr = nullptr;
    if (f->sample_rate <= 0 ||
        Ffmpeg().swr_alloc_set_opts2(&swr, &s.OutLayout, out, SampleRate_, &layout, in, f->sample_rate, 0,
                                     nullptr) < 0 ||
        !StartConverter(swr)) {
      Ffmpeg().swr_free(&swr);
      Ffmpeg().av_channel_layout_uninit(&layout);
      ++Skipped_;
      return false;
    }
    s.Change.reset(swr);
    s.ChangeRate = f->sample_rate;
    s.ChangeFormat = in;
    Ffmpeg().av_channel_layout_uninit(&s.ChangeLayout);
    s.ChangeLayout = layout;
    layout = AVChannelLayout{};
    ++FormatChanges_;
  }
  Ffmpeg().av_channel_layout_uninit(&layout);
  const size_t frameBytes = static_cast<size_t>(OutChannels_) * (Bits_ / 8);
  const size_t before = Pending_.size();
  const int room = Ffmpeg().swr_get_out_samples(s.Change.get(), f->nb_samples);
  if (room < 0) {
    ++Skipped_;
    return false;
  }
  Pending_.resize(before + static_cast<size_t>(room) * frameBytes);
  uint8_t* dst[1] = {Pending_.data() + before};
  const int got = Ffmpeg().swr_convert(s.Change.get(), dst, room,
                                       const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    Pending_.resize(before);
    ++Skipped_;
    return false;
  }
  Pending_.resize(before + static_cast<size_t>(got) * frameBytes);
  // The resampler may hold the first samples back; the next frame or the
  // flush gives them.
  return got > 0;
}

void TDecodeStream::FlushChange() {
  TState& s = *S_;
  if (!s.Change) return;
  const size_t frameBytes = static_cast<size_t>(OutChannels_) * (Bits_ / 8);
  const int room = Ffmpeg().swr_get_out_samples(s.Change.get(), 0);
  if (room > 0) {
    const size_t before = Pending_.size();
    Pending_.resize(before + static_cast<size_t>(room) * frameBytes);
    uint8_t* dst[1] = {Pending_.data() + before};
    const int got = Ffmpeg().swr_convert(s.Change.get(), dst, room, nullptr, 0);
    Pending_.resize(before + static_cast<size_t>(std::max(got, 0)) * frameBytes);
  }
  s.Change.reset();
  Ffmpeg().av_channel_layout_uninit(&s.ChangeLayout);
}

}  // namespace norvane
