// Decoding real files into CD WAVE: fixtures of every format Debian's tools
// can encode, made once per run in a temporary folder.
#include "audio/convert/audio_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "audio/convert/conversion_run.h"
#include "audio/convert/decode_stream.h"
#include "audio/convert/wave_header.h"
#include "tests/audio/convert/support/audio_fixtures.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::TWave;

constexpr double kSeconds = 1.2;

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr double kCdFrame = 1.0 / 75.0;

struct TFormat {
  const char* File;  // fixture name; its extension is what the program sees
  const char* Args;  // ffmpeg output options ("" = chosen by the extension)
  // Allowed error of the duration: one CD frame where the format keeps the
  // exact length; lossy formats without gapless information pad to their
  // own frame size.
  double Tolerance;
};

// 1.2 s of a 1 kHz sine at 48 kHz stereo in every format.
const TFormat kFormats[] = {
    {"sine.wav", "", kCdFrame},
    {"sine.aiff", "", kCdFrame},
    {"sine.flac", "", kCdFrame},
    {"sine.fla", "-f flac", kCdFrame},
    {"sine.mp3", "-c:a libmp3lame", kCdFrame},
    {"sine.mp2", "-c:a mp2 -f mp2", kCdFrame},
    // MPEG layer I/II share a demuxer; Debian's ffmpeg has no layer I encoder.
    {"sine.mp1", "-c:a mp2 -f mp2", kCdFrame},
    {"sine.ogg", "-c:a libvorbis", kCdFrame},
    // ASF headers hold the duration in milliseconds with the preroll, and
    // the decoder drops a last partial 2048-sample frame.
    {"sine.wma", "-c:a wmav2 -f asf", 0.05},
    {"sine.wmv", "-c:a wmav2 -f asf", 0.05},
    {"sine.asf", "-c:a wmav2 -f asf", 0.05},
    {"sine.wv", "-c:a wavpack -f wv", kCdFrame},
    // A lone .wvc cannot exist without its .wv; the program only needs the
    // extension to be taken, the content is detected.
    {"sine.wvc", "-c:a wavpack -f wv", kCdFrame},
    // Musepack (made with mpcenc below) pads to its 1152-sample frames.
    {"sine.mpc", nullptr, 0.03},
};

class AudioDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Dir_ = new TTempDir; }
  static void TearDownTestSuite() {
    delete Dir_;
    Dir_ = nullptr;
  }

  // Path of a fixture, made on first use, so each test pays only for the
  // files it reads.
  static std::string In(const std::string& name) {
    std::string path = *Dir_ / name;
    if (!fs::exists(path)) {
      const bool made = Make(name, path);
      EXPECT_TRUE(made) << "cannot make fixture " << name;
    }
    return path;
  }

  static bool Make(const std::string& name, const std::string& path) {
    for (const auto& f : kFormats)
      if (name == f.File) {
        if (f.Args != nullptr) return test::MakeSine(path, 48000, kSeconds, 2, f.Args);
        // Musepack needs mpcenc (musepack-tools).
        return test::Run("mpcenc --silent " + test::Quote(In("sine.wav")) + " " + test::Quote(path));
      }
    // A canonical 44-byte-header CD WAVE (sox writes no extra chunks).
    if (name == "cd.wav")
      return test::Run("sox " + test::Quote(In("sine.wav")) + " -r 44100 -b 16 " + test::Quote(path));
    // The same format from ffmpeg carries a LIST chunk before "data".
    if (name == "cdlist.wav") return test::MakeSine(path, 44100, kSeconds, 2);
    if (name == "mono22.mp3") return test::MakeSine(path, 22050, kSeconds, 1, "-c:a libmp3lame");
    if (name == "six.flac") return test::MakeSine(path, 48000, 0.5, 6);
    if (name == "hires.flac") return test::MakeSine(path, 96000, 0.5, 2);
    if (name == "rate2k.wav") return test::MakeSine(path, 2000, 0.5, 1);
    if (name == "rate32.mp3") return test::MakeSine(path, 32000, 0.5, 2, "-c:a libmp3lame");
    if (name == "rate44.mp3") return test::MakeSine(path, 44100, 1.0, 2, "-c:a libmp3lame");
    if (name == "rate22.mp3") return test::MakeSine(path, 22050, 1.0, 2, "-c:a libmp3lame");
    if (name == "rate22mono.ogg") return test::MakeSine(path, 22050, 1.0, 1, "-c:a libvorbis");
    return false;
  }

  void SetUp() override {
    Temp_ = std::make_unique<TTempDir>();
    Decoder_.SetTempWavFolder(Temp_->Path().string());
  }
  size_t TempFiles() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(Temp_->Path()), fs::directory_iterator()));
  }

  static TTempDir* Dir_;
  std::unique_ptr<TTempDir> Temp_;
  TAudioDecoder Decoder_;
};
TTempDir* AudioDecoderTest::Dir_ = nullptr;

TEST_F(AudioDecoderTest, DurationOfEveryFormat) {
  for (const auto& f : kFormats) {
    std::string reason;
    const double d = TAudioDecoder::GetAudioDuration(In(f.File), &reason);
    EXPECT_NEAR(d, kSeconds, f.Tolerance) << f.File << ": " << reason;
  }
  EXPECT_NEAR(TAudioDecoder::GetAudioDuration(In("mono22.mp3")), kSeconds, kCdFrame);
  // Formats the chain refuses still have their true duration.
  EXPECT_NEAR(TAudioDecoder::GetAudioDuration(In("six.flac")), 0.5, kCdFrame);
  EXPECT_NEAR(TAudioDecoder::GetAudioDuration(In("hires.flac")), 0.5, kCdFrame);
}

TEST_F(AudioDecoderTest, EveryFormatConvertsToCdWaveWithTheTone) {
  for (const auto& f : kFormats) {
    const TConvertResult r = Decoder_.ConvertFileNow(In(f.File));
    ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << f.File << ": " << r.Reason;
    TWave w;
    ASSERT_TRUE(test::ReadWave(r.WaveFile, w)) << f.File;
    EXPECT_EQ(w.Format, 1);
    EXPECT_EQ(w.Channels, 2);
    EXPECT_EQ(w.Rate, 44100);
    EXPECT_EQ(w.Bits, 16);
    EXPECT_EQ(w.RiffSize, w.FileSize - 8) << f.File;
    EXPECT_EQ(w.DataSize, w.FileSize - 44) << f.File;
    EXPECT_EQ(static_cast<int64_t>(w.DataSize), r.DataBytes);
    EXPECT_NEAR(static_cast<double>(w.DataSize) / 176400.0, kSeconds, f.Tolerance + kCdFrame) << f.File;
    // Away from the ends (codec delay and padding), nearly all energy is
    // the 1 kHz tone.
    EXPECT_GT(test::ToneShare(w.Samples, 0, 44100, 1000.0, 4410), 0.99) << f.File;
    EXPECT_GT(test::ToneShare(w.Samples, 1, 44100, 1000.0, 4410), 0.99) << f.File;
  }
}

TEST_F(AudioDecoderTest, IndependentReaderAgreesOnConvertedFile) {
  const TConvertResult r = Decoder_.ConvertFileNow(In("sine.flac"));
  ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
  // sox reads the header and counts the samples itself.
  std::string command;
  for (const char* option : {"-r", "-c", "-b", "-s"})
    command += std::string(command.empty() ? "" : "; ") + "soxi " + option + " " + test::Quote(r.WaveFile);
  std::istringstream in(test::Capture(command));
  long rate = 0, channels = 0, bits = 0, samples = 0;
  in >> rate >> channels >> bits >> samples;
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(bits, 16);
  // 1.2 s at 48 kHz downsampled: exactly 44100 frames per 48000.
  EXPECT_EQ(samples, 52920);
}

TEST_F(AudioDecoderTest, CdWaveIsUsedAsItIs) {
  const TConvertResult r = Decoder_.ConvertFileNow(In("cd.wav"));
  EXPECT_EQ(r.Outcome, TConvertOutcome::coUsedAsIs);
  EXPECT_EQ(r.WaveFile, In("cd.wav"));
  EXPECT_EQ(TempFiles(), 0u);
}

TEST_F(AudioDecoderTest, CdWaveWithExtraChunkIsConvertedNotPassedOn) {
  // The engine reads audio from offset 44; a LIST chunk there would be
  // burned as noise, so the file is rewritten with a clean header.
  const TConvertResult r = Decoder_.ConvertFileNow(In("cdlist.wav"));
  ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
  TWave w;
  ASSERT_TRUE(test::ReadWave(r.WaveFile, w));
  EXPECT_EQ(w.DataSize, 52920u * 4);
}

TEST_F(AudioDecoderTest, MonoMp3At22050BecomesStereoWithEqualChannels) {
  const TConvertResult r = Decoder_.ConvertFileNow(In("mono22.mp3"));
  ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
  TWave w;
  ASSERT_TRUE(test::ReadWave(r.WaveFile, w));
  EXPECT_NEAR(w.DataSize / 176400.0, kSeconds, kCdFrame);
  for (size_t i = 0; i + 1 < w.Samples.size(); i += 2) ASSERT_EQ(w.Samples[i], w.Samples[i + 1]) << i;
  EXPECT_GT(test::ToneShare(w.Samples, 0, 44100, 1000.0, 4410), 0.99);
}

TEST_F(AudioDecoderTest, EightBitWaveGivesByteTimes256Minus32768) {
  // 44100 Hz stereo 8-bit: only the sample converter is in the chain, so
  // every output sample is exactly u * 256 - 32768.
  std::vector<uint8_t> data(4000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint8_t> file(44);
  std::memcpy(&file[0], "RIFF", 4);
  const uint32_t riff = 36 + static_cast<uint32_t>(data.size()), dsize = static_cast<uint32_t>(data.size());
  std::memcpy(&file[4], &riff, 4);
  std::memcpy(&file[8], "WAVEfmt ", 8);
  const uint8_t fmt[] = {16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 8, 0};
  std::memcpy(&file[16], fmt, sizeof fmt);
  std::memcpy(&file[36], "data", 4);
  std::memcpy(&file[40], &dsize, 4);
  file.insert(file.end(), data.begin(), data.end());
  const std::string path = *Temp_ / "eight.wav";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  Decoder_.SetTempWavFolder((Temp_->Path() / "out").string());
  fs::create_directory(Temp_->Path() / "out");
  const TConvertResult r = Decoder_.ConvertFileNow(path);
  ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
  TWave w;
  ASSERT_TRUE(test::ReadWave(r.WaveFile, w));
  ASSERT_EQ(w.Samples.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(w.Samples[i], data[i] * 256 - 32768) << i;
  // One byte per sample: 4000 bytes of stereo are 2000 frames.
  EXPECT_NEAR(TAudioDecoder::GetAudioDuration(path), 2000.0 / 44100.0, 1e-9);
}

TEST_F(AudioDecoderTest, SourcesThatCannotBeBurnedAreReportedAndLeaveNoFile) {
  const std::string tiny = *Temp_ / "tiny.mp3";
  std::ofstream(tiny) << "ID3";
  const std::string junk = *Temp_ / "junk.ogg";
  std::ofstream(junk) << std::string(5000, 'x');
  const std::string empty = *Temp_ / "empty.wav";
  {
    // A well-formed WAVE that holds no samples decodes to nothing.
    const auto h = MakeCdWaveHeader(0);
    std::vector<uint8_t> hdr(h.begin(), h.end());
    hdr[24] = 0x80;  // 48000 Hz, so it is not used as is
    hdr[25] = 0xBB;
    std::ofstream(empty, std::ios::binary).write(reinterpret_cast<const char*>(hdr.data()), 44);
  }
  struct TCase {
    std::string Path;
    const char* ReasonPart;
  } cases[] = {
      {tiny, "shorter than 44 bytes"},
      {junk, "cannot be decoded"},
      {empty, "no audio"},
      {*Temp_ / "missing.flac", "cannot be opened"},
      {In("rate2k.wav"), "2000 Hz"},
      {*Temp_ / "Track05.cda", "audio CD track"},
  };
  fs::create_directory(Temp_->Path() / "out");
  Decoder_.SetTempWavFolder((Temp_->Path() / "out").string());
  for (const auto& c : cases) {
    const TConvertResult r = Decoder_.ConvertFileNow(c.Path);
    EXPECT_EQ(r.Outcome, TConvertOutcome::coNotConvertible) << c.Path;
    EXPECT_FALSE(r.Burnable());
    EXPECT_TRUE(r.WaveFile.empty()) << c.Path;
    EXPECT_NE(r.Reason.find(c.ReasonPart), std::string::npos) << c.Path << ": " << r.Reason;
  }
  EXPECT_TRUE(fs::is_empty(Temp_->Path() / "out"));

  for (const auto& path : {tiny, junk, *Temp_ / "Track05.cda", *Temp_ / "notes.txt"}) {
    std::string reason;
    EXPECT_EQ(TAudioDecoder::GetAudioDuration(path, &reason), -1.0) << path;
    EXPECT_FALSE(reason.empty()) << path;
  }
}

TEST_F(AudioDecoderTest, UnwritableTemporaryFolderIsReported) {
  Decoder_.SetTempWavFolder((Temp_->Path() / "no" / "such" / "folder").string());
  const TConvertResult r = Decoder_.ConvertFileNow(In("sine.flac"));
  EXPECT_EQ(r.Outcome, TConvertOutcome::coNotConvertible);
  EXPECT_NE(r.Reason.find("could not be written to"), std::string::npos) << r.Reason;
}

TEST_F(AudioDecoderTest, CdaNamesAndExtensions) {
  EXPECT_EQ(TAudioDecoder::CdaTrackNumber("/media/cd/Track05.cda"), 5);
  EXPECT_EQ(TAudioDecoder::CdaTrackNumber("Track12.CDA"), 12);
  EXPECT_EQ(TAudioDecoder::CdaTrackNumber("Trk5.cda"), -1);
  for (const char* name : {"a.WAV", "a.aiff", "a.Mp3", "a.mp2", "a.mp1", "a.ogg", "a.wma", "a.wmv", "a.asf",
                           "a.flac", "a.fla", "a.wv", "a.wvc", "a.mpc", "a.ape", "a.cda"})
    EXPECT_TRUE(TAudioDecoder::IsAudioExtension(name)) << name;
  for (const char* name : {"a.aif", "a.m4a", "a.txt", "a", "a.wav.bak"})
    EXPECT_FALSE(TAudioDecoder::IsAudioExtension(name)) << name;
}

TEST_F(AudioDecoderTest, SameNamesGetDistinctTemporaryFiles) {
  // a.mp3 and a.flac side by side, and a.flac again from another folder.
  fs::create_directory(Temp_->Path() / "other");
  const std::string a3 = *Temp_ / "A.mp3", af = *Temp_ / "a.flac",
                    other = (Temp_->Path() / "other" / "a.flac").string();
  fs::copy_file(In("sine.mp3"), a3);
  fs::copy_file(In("sine.flac"), af);
  fs::copy_file(In("mono22.mp3"), other);
  fs::create_directory(Temp_->Path() / "out");
  Decoder_.SetTempWavFolder((Temp_->Path() / "out").string());

  TConversionRun run(Decoder_, {a3, af, other, In("cd.wav")});
  while (run.Step()) {
  }
  ASSERT_EQ(run.BurnList().size(), 4u);
  EXPECT_EQ(run.BurnList()[3], In("cd.wav"));
  std::set<std::string> names;
  for (size_t i = 0; i < 3; ++i) names.insert(Lowered(fs::path(run.BurnList()[i]).filename().string()));
  EXPECT_EQ(names.size(), 3u);
  // Each file still holds its own source: the mono one has equal channels.
  TWave w;
  ASSERT_TRUE(test::ReadWave(run.BurnList()[2], w));
  EXPECT_EQ(w.Samples[8000], w.Samples[8001]);
  ASSERT_TRUE(test::ReadWave(run.BurnList()[1], w));
  EXPECT_EQ(w.DataSize, 52920u * 4);
}

TEST_F(AudioDecoderTest, SourceInsideTheTemporaryFolderIsNotOverwritten) {
  const std::string src = *Temp_ / "x.wav";
  fs::copy_file(In("sine.wav"), src);
  const auto before = fs::file_size(src);
  const TConvertResult r = Decoder_.ConvertFileNow(src);
  ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
  EXPECT_NE(r.WaveFile, src);
  EXPECT_EQ(fs::file_size(src), before);
}

TEST_F(AudioDecoderTest, RunSkipsFailuresAndKeepsOrder) {
  const std::string junk = *Temp_ / "junk.mp3";
  std::ofstream(junk) << std::string(3000, '\x01');
  fs::create_directory(Temp_->Path() / "out");
  Decoder_.SetTempWavFolder((Temp_->Path() / "out").string());
  TConversionRun run(Decoder_, {In("sine.ogg"), junk, In("cd.wav"), In("sine.wv")});
  std::vector<std::string> logged;
  run.OnFileDone = [&](const TConvertResult& r) { logged.push_back(fs::path(r.Source).filename().string()); };
  double lastProgress = -1;
  while (run.Step()) {
    EXPECT_GE(run.Progress(), lastProgress);
    lastProgress = run.Progress();
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"sine.ogg", "junk.mp3", "cd.wav", "sine.wv"}));
  ASSERT_EQ(run.BurnList().size(), 3u);
  EXPECT_EQ(fs::path(run.BurnList()[0]).filename(), "sine.wav");
  EXPECT_EQ(run.BurnList()[1], In("cd.wav"));
  EXPECT_EQ(fs::path(run.BurnList()[2]).filename(), "sine_2.wav");
  EXPECT_EQ(run.Results()[1].Outcome, TConvertOutcome::coNotConvertible);
}

TEST_F(AudioDecoderTest, CancelEndsTheFileWithAValidHeaderAndNoBurn) {
  TConversionRun run(Decoder_, {In("sine.flac"), In("sine.ogg")});
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run.Step());
  run.Cancel();
  while (run.Step()) {
  }
  EXPECT_TRUE(run.Cancelled());
  ASSERT_EQ(run.Results().size(), 1u);
  const TConvertResult& r = run.Results()[0];
  EXPECT_EQ(r.Outcome, TConvertOutcome::coCancelled);
  EXPECT_TRUE(run.BurnList().empty());
  TWave w;
  ASSERT_TRUE(test::ReadWave(r.WaveFile, w));
  EXPECT_EQ(w.DataSize, w.FileSize - 44);
  EXPECT_GT(w.DataSize, 0u);
  EXPECT_LT(w.DataSize, 52920u * 4);
}

TEST_F(AudioDecoderTest, AbandonedFileDoesNotDisturbTheNext) {
  ASSERT_TRUE(Decoder_.ConvertFile(In("mono22.mp3")));
  ASSERT_TRUE(Decoder_.ConvertStep());
  const TConvertResult r = Decoder_.ConvertFileNow(In("sine.flac"));
  ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
  TWave w;
  ASSERT_TRUE(test::ReadWave(r.WaveFile, w));
  EXPECT_EQ(w.DataSize, 52920u * 4);
  EXPECT_GT(test::ToneShare(w.Samples, 0, 44100, 1000.0, 4410), 0.99);
}

TEST_F(AudioDecoderTest, DecodeStreamReportsFormatLengthAndPosition) {
  struct TCase {
    const char* File;
    int Rate, Channels, Bits;
  } cases[] = {{"sine.flac", 48000, 2, 16}, {"mono22.mp3", 22050, 1, 16}, {"six.flac", 48000, 6, 16}};
  for (const auto& c : cases) {
    TDecodeStream s;
    ASSERT_TRUE(s.Open(In(c.File))) << s.Error();
    EXPECT_EQ(s.SampleRate(), c.Rate);
    EXPECT_EQ(s.Channels(), c.Channels);
    EXPECT_EQ(s.BitsPerSample(), c.Bits);
    std::vector<uint8_t> piece(TDecodeStream::kPieceSize);
    int64_t total = 0;
    while (s.IsActive()) {
      const int n = s.GetData(piece.data(), TDecodeStream::kPieceSize);
      ASSERT_LE(n, TDecodeStream::kPieceSize);
      total += n;
      EXPECT_EQ(s.Position(), total);
      if (n == 0) break;
    }
    EXPECT_FALSE(s.IsActive());
    EXPECT_EQ(s.GetData(piece.data(), 100), 0);
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(s.Length()),
                c.Rate * c.Channels * 2 * kCdFrame)
        << c.File;
  }
}

// Streams joined back to back change their rate (and channel count) part-way:
// MP3 from two encodings, an Ogg chained from two. Every part is decoded in
// the stream's opening format, so the file keeps its whole length and its
// later parts play at their own pitch, not twice as fast or dropped.
TEST_F(AudioDecoderTest, MidStreamFormatChangesAreResampledNotDropped) {
  struct TCase {
    const char* Joined;
    std::vector<const char*> Parts;
    int Rate;          // the opening part's
    double Seconds;    // the parts together
    double Tolerance;  // encoder delay and padding of the later parts
  } cases[] = {
      {"joined.mp3", {"sine.mp3", "rate32.mp3"}, 48000, kSeconds + 0.5, 0.1},
      {"halfrate.mp3", {"rate44.mp3", "rate22.mp3"}, 44100, 2.0, 0.1},
      {"chained.ogg", {"sine.ogg", "rate22mono.ogg"}, 48000, kSeconds + 1.0, 0.05},
  };
  fs::create_directory(Temp_->Path() / "out");
  Decoder_.SetTempWavFolder((Temp_->Path() / "out").string());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Joined);
    const std::string joined = *Temp_ / c.Joined;
    {
      std::ofstream out(joined, std::ios::binary);
      for (const char* part : c.Parts) out << std::ifstream(In(part), std::ios::binary).rdbuf();
    }
    TDecodeStream s;
    ASSERT_TRUE(s.Open(joined)) << s.Error();
    EXPECT_EQ(s.SampleRate(), c.Rate);
    std::vector<uint8_t> piece(TDecodeStream::kPieceSize);
    int64_t total = 0;
    while (int n = s.GetData(piece.data(), TDecodeStream::kPieceSize)) total += n;
    EXPECT_EQ(s.SkippedFrames(), 0);
    EXPECT_GE(s.FormatChanges(), 1);
    EXPECT_NEAR(total / (c.Rate * 4.0), c.Seconds, c.Tolerance);

    const TConvertResult r = Decoder_.ConvertFileNow(joined);
    ASSERT_EQ(r.Outcome, TConvertOutcome::coConverted) << r.Reason;
    TWave w;
    ASSERT_TRUE(test::ReadWave(r.WaveFile, w));
    EXPECT_NEAR(w.DataSize / 176400.0, c.Seconds, c.Tolerance);
    // The last part, away from the joint, is the 1 kHz tone it was made of.
    const size_t frames = w.Samples.size() / 2;
    ASSERT_GT(frames, 44100u / 2);
    const std::vector<int16_t> tail(w.Samples.end() - 2 * 13230, w.Samples.end() - 2 * 4410);
    EXPECT_GT(test::ToneShare(tail, 0, 44100, 1000.0, 0), 0.95);
    EXPECT_GT(test::ToneShare(tail, 1, 44100, 1000.0, 0), 0.95);
  }
}

// What a source gives before it is converted: the files ConvertFile would
// refuse are refused with the same reason, without writing anything.
TEST_F(AudioDecoderTest, ProbeSettlesWhatConversionWouldRefuse) {
  std::ofstream(*Temp_ / "notes.wav") << "not audio at all, but long enough to be read as a header";
  struct TCase {
    std::string Path;
    bool Burnable, AsIs;
    double Seconds;      // when burnable
    const char* Reason;  // part of it, when not
  } cases[] = {
      {In("cd.wav"), true, true, kSeconds, ""},
      {In("sine.flac"), true, false, kSeconds, ""},
      {In("mono22.mp3"), true, false, kSeconds, ""},
      {In("six.flac"), true, false, 0.5, ""},
      {In("hires.flac"), true, false, 0.5, ""},
      {In("rate2k.wav"), false, false, 0, "2000 Hz"},
      {*Temp_ / "notes.wav", false, false, 0, "cannot be decoded"},
      {*Temp_ / "missing.mp3", false, false, 0, "cannot be opened"},
      {*Temp_ / "Track05.cda", false, false, 0, ".cda"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const TAudioProbe p = TAudioDecoder::Probe(c.Path);
    EXPECT_EQ(p.Burnable, c.Burnable) << p.Reason;
    EXPECT_EQ(p.UsedAsIs, c.AsIs);
    if (c.Burnable) {
      EXPECT_NEAR(p.Sectors / 75.0, c.Seconds, 0.05);
    } else {
      EXPECT_NE(p.Reason.find(c.Reason), std::string::npos) << p.Reason;
      EXPECT_EQ(Decoder_.ConvertFileNow(c.Path).Reason, p.Reason);
    }
  }
  // Nothing was written beside the one file this test made.
  EXPECT_EQ(std::distance(fs::directory_iterator(Temp_->Path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace norvane
