/*
 * Keeps a virtual disc's contents in files: the user data of 2048-byte blocks goes in one image
 * file at offset LBA * 2048, and the 2352-byte raw sectors of each session go in a .bin file of
 * their own, opened on first use and cached in BinFds_. A new disc is built by FindTemplate,
 * MakeBlankDisc, OpenFiles and, for ROM templates, LoadRom, which copies an ISO into the image or
 * a .bin/.cue pair into session 1's .bin; a folder disc is then saved. OpenFolder instead parses
 * state.json and reopens the image under an exclusive lock. Save syncs the data files before it
 * replaces state.json. Discs without a folder use anonymous memfd files and touch no folder files.
 */
#include "virtual/disc_media.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace norvane::virt {

namespace fs = std::filesystem;

namespace {

// User data bytes per block; an LBA's offset in the image is LBA * kBlock.
constexpr int64_t kBlock = 2048;
// Raw sector size; a sector's offset in a .bin is its index * kRaw.
constexpr int64_t kRaw = 2352;

// Loops because pwrite may write fewer bytes than asked; EINTR retries, and any other error
// returns false with errno left for ErrnoText.
bool PWriteAll(int fd, const uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
  return true;
}

// Same loop for pread; a zero-byte read stops the loop and zero-fills whatever is still unread.
bool PReadAll(int fd, uint8_t* p, size_t n, off_t off) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) {  // beyond the end of a sparse file: unrecorded bytes read as zeros
      std::memset(p, 0, n);
      return true;
    }
    p += r;
    n -= static_cast<size_t>(r);
    off += r;
  }
  return true;
}

// Reads errno at call time, so it must come straight after the failing call.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Session 1 gives "s01" and 100 gives "s100"; 16 bytes hold any uint32_t.
std::string BinName(uint32_t session) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "s%02u", session);
  return buf;
}

}  // namespace

// Closing the image descriptor also drops the flock that OpenFiles took.
TDiscMedia::~TDiscMedia() {
  if (ImageFd_ >= 0) ::close(ImageFd_);
  for (auto& [s, fd] : BinFds_) ::close(fd);
}

// With create, O_CREAT | O_EXCL makes an existing disc.img an error instead of reusing it; without
// create, a missing disc.img fails. A memfd is private to the process, so it takes no lock.
bool TDiscMedia::OpenFiles(bool create, std::string& error) {
  if (InMemory()) {
    ImageFd_ = ::memfd_create("norvane-virtual-disc", MFD_CLOEXEC);
    if (ImageFd_ < 0) {
      error = ErrnoText("memfd_create");
      return false;
    }
    return true;
  }
  const std::string img = Folder_ + "/disc.img";
  ImageFd_ = ::open(img.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
  if (ImageFd_ < 0) {
    error = ErrnoText(img);
    return false;
  }
  // One user at a time: a second process sees the disc as busy rather than
  // interleaving its writes with ours.
  if (::flock(ImageFd_, LOCK_EX | LOCK_NB) != 0) {
    error = Folder_ + ": the disc is in use by another process";
    return false;
  }
  return true;
}

// Copies the ISO in 1 MiB chunks to image offset 0, then describes the disc as one finalized
// session whose single track covers every block.
bool TDiscMedia::LoadRomImage(const std::string& iso, std::string& error) {
  int in = ::open(iso.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = ErrnoText(iso);
    return false;
  }
  struct stat st {};
  ::fstat(in, &st);
  std::vector<uint8_t> buf(1 << 20);
  off_t off = 0;
  for (;;) {
    ssize_t r = ::read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!PWriteAll(ImageFd_, buf.data(), static_cast<size_t>(r), off)) {
      ::close(in);
      error = ErrnoText("writing the ROM image");
      return false;
    }
    off += r;
  }
  ::close(in);
  // Rounds up to whole blocks: a 4097-byte file gives 3 blocks, and the last block's tail reads as
  // zeros.
  const uint32_t blocks = static_cast<uint32_t>((st.st_size + kBlock - 1) / kBlock);
  // A zero-length file yields 0 blocks and is rejected.
  if (blocks == 0) {
    error = iso + ": empty image";
    return false;
  }
  State.Capacity = blocks;
  State.Template.Capacity = blocks;
  TTrack t;
  t.Number = 1;
  t.Session = 1;
  t.Start = 0;
  t.Size = t.Recorded = blocks;
  State.Tracks = {t};
  State.Sessions = {TSession{1, TSessionState::Complete, 1, 1, static_cast<int32_t>(blocks)}};
  State.Finalized = true;
  return true;
}

namespace {

// One track of a .cue file: where its INDEX 00 and 01 lie in the .bin, in frames.
struct TCueFileTrack {
  // Number as written after TRACK; each track must be the one before it plus one.
  uint32_t Number = 0;
  // Frames from the start of the .bin; -1 while the sheet gives no INDEX 00 for this track.
  int64_t Index0 = -1;
  // Frames from the start of the .bin; -1 until INDEX 01 is seen, which the checks after parsing
  // reject.
  int64_t Index1 = -1;
  // Copied verbatim from the ISRC line; its length is not checked.
  std::string Isrc;
};

// Accepts MM:SS:FF with nothing after it, since a trailing character makes sscanf return 4;
// minutes are unbounded. "01:02:03" gives (1 * 60 + 2) * 75 + 3 = 4653 frames.
bool ParseCueMsf(const std::string& text, int64_t& frames) {
  unsigned m = 0, s = 0, f = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &tail) != 3 || s > 59 || f > 74) return false;
  frames = (static_cast<int64_t>(m) * 60 + s) * 75 + f;
  return true;
}

}  // namespace

// Parses the subset of .cue syntax shown below line by line, checks the indexes against the .bin's
// size, copies the .bin into session 1's .bin, and only then rebuilds State.Tracks with LBAs.
bool TDiscMedia::LoadAudioCue(const std::string& cuePath, std::string& error) {
  std::ifstream in(cuePath);
  if (!in) {
    error = ErrnoText(cuePath);
    return false;
  }
  std::string binPath, mcn, line;
  std::vector<TCueFileTrack> tracks;
  int lineNumber = 0;
  // Returns false so a parse error can be written as `return bad(...)`, with the current line
  // number in the text.
  auto bad = [&](const std::string& why) {
    error = cuePath + ":" + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNumber;
    // Strips the CR of CRLF line endings, so the last word of a line compares cleanly.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string key;
    words >> key;
    // These keywords are skipped, so their text (CD-Text included) is not kept on the disc.
    if (key.empty() || key == "REM" || key == "TITLE" || key == "PERFORMER" || key == "SONGWRITER" ||
        key == "FLAGS" || key == "CDTEXTFILE")
      continue;
    if (key == "CATALOG") {
      words >> mcn;
    } else if (key == "FILE") {
      if (!binPath.empty()) return bad("only one FILE per cue sheet is supported");
      // Taking the first and the last quote lets file names contain spaces.
      const auto open = line.find('"'), close = line.rfind('"');
      if (open == std::string::npos || close <= open) return bad("FILE needs a quoted name");
      binPath = line.substr(open + 1, close - open - 1);
      // Searches only after the closing quote, so a file name containing BINARY does not pass.
      if (line.find("BINARY", close) == std::string::npos) return bad("only BINARY files hold raw sectors");
      // A relative name is taken from the .cue file's folder, not the working directory.
      if (!binPath.empty() && binPath[0] != '/') binPath = (fs::path(cuePath).parent_path() / binPath).string();
    } else if (key == "TRACK") {
      unsigned number = 0;
      std::string mode;
      words >> number >> mode;
      if (mode != "AUDIO") return bad("track " + std::to_string(number) + " is " + mode + "; only AUDIO tracks");
      // The first track must be 1 and each later one the previous plus one, up to 99.
      if (number != (tracks.empty() ? 1u : tracks.back().Number + 1) || number > 99)
        return bad("track numbers must run 1, 2, 3 ... up to 99");
      TCueFileTrack track;
      track.Number = number;
      tracks.push_back(track);
    } else if (key == "ISRC") {
      if (tracks.empty()) return bad("ISRC outside a track");
      words >> tracks.back().Isrc;
    } else if (key == "INDEX") {
      unsigned index = 0;
      std::string at;
      words >> index >> at;
      int64_t frames = 0;
      if (tracks.empty() || !ParseCueMsf(at, frames)) return bad("INDEX needs a track and MM:SS:FF");
      // INDEX 02 and higher parse but are not kept.
      if (index == 0) tracks.back().Index0 = frames;
      if (index == 1) tracks.back().Index1 = frames;
    } else {
      return bad("'" + key + "' is not supported");
    }
  }
  if (binPath.empty() || tracks.empty()) {
    error = cuePath + ": no FILE or no TRACK";
    return false;
  }
  int src = ::open(binPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) {
    error = ErrnoText(binPath);
    return false;
  }
  struct stat st {};
  ::fstat(src, &st);
  // Sector count by integer division; the next check rejects any remainder.
  const int64_t sectors = st.st_size / kRaw;
  if (st.st_size % kRaw != 0) {
    ::close(src);
    error = binPath + ": not a whole number of 2352-byte sectors";
    return false;
  }
  // Without an INDEX 00 the .bin starts at the first track's INDEX 01, LBA 0;
  // with one (as a disc-at-once recording keeps its opening pause) INDEX 00
  // is the disc's first sector, LBA -150.
  const auto& opening = tracks.front();
  // LBA of the .bin's first sector. With no INDEX 00 and track 1's INDEX 01 at 00:02:00 (150
  // frames), binFirst is -150, so INDEX 01 lands on LBA 0. With INDEX 00 at 00:00:00 the .bin
  // starts at LBA -150.
  const int32_t binFirst = static_cast<int32_t>(opening.Index0 >= 0 ? -150 - opening.Index0 : -opening.Index1);
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& t = tracks[i];
    const int64_t prev = i ? tracks[i - 1].Index1 : -1;
    // Each INDEX 01 must exist and lie after the previous track's INDEX 01; an INDEX 00 must lie
    // after that too and not after its own INDEX 01.
    if (t.Index1 < 0 || t.Index1 <= prev || (t.Index0 >= 0 && (t.Index0 > t.Index1 || t.Index0 <= prev))) {
      ::close(src);
      error = cuePath + ": track " + std::to_string(t.Number) + " has no INDEX 01 or its indexes are out of order";
      return false;
    }
  }
  // The last INDEX 01 must fall on a sector inside the .bin, and track 1 may not start before LBA
  // 0: INDEX 00 at 00:00:00 with INDEX 01 at 00:01:00 gives 75 - 150 = -75 and is rejected.
  if (tracks.back().Index1 + 1 > sectors || opening.Index1 + binFirst < 0) {
    ::close(src);
    error = binPath + ": shorter than its cue sheet";
    return false;
  }
  // If session 1's .bin cannot be created, ok starts false and the copy loop exits before reading.
  const int fd = BinFd(1, true);
  std::vector<uint8_t> buf(1 << 20);
  off_t off = 0;
  bool ok = fd >= 0;
  for (;;) {
    if (!ok) break;
    ssize_t r = ::read(src, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    // A zero read is the end of the file and counts as success; a negative one is an error.
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    ok = PWriteAll(fd, buf.data(), static_cast<size_t>(r), off);
    off += r;
  }
  ::close(src);
  if (!ok) {
    error = ErrnoText("copying " + binPath);
    return false;
  }
  // Lead-out LBA: 30000 sectors with binFirst -150 give 29850.
  const int32_t leadOut = static_cast<int32_t>(sectors) + binFirst;
  State.Tracks.clear();
  for (size_t i = 0; i < tracks.size(); ++i) {
    const auto& ct = tracks[i];
    TTrack t;
    t.Number = ct.Number;
    t.Session = 1;
    t.Start = static_cast<int32_t>(ct.Index1) + binFirst;
    const int32_t next = i + 1 < tracks.size() ? static_cast<int32_t>(tracks[i + 1].Index1) + binFirst : leadOut;
    // A track runs up to the next track's INDEX 01, so the next track's pregap is counted in this
    // track's size.
    t.Size = t.Recorded = static_cast<uint32_t>(next - t.Start);
    // Pregap is the number of frames between INDEX 00 and INDEX 01.
    t.Pregap = ct.Index0 >= 0 ? static_cast<uint32_t>(ct.Index1 - ct.Index0) : 0;
    t.Audio = true;
    // WriteSessionCue subtracts this from Start to get the track's frame position in the .bin.
    t.BinFirstLba = binFirst;
    t.HasBin = true;
    t.Isrc = ct.Isrc;
    State.Tracks.push_back(t);
  }
  State.Capacity = State.Template.Capacity = static_cast<uint32_t>(leadOut);
  State.Sessions = {TSession{1, TSessionState::Complete, 1, tracks.back().Number, leadOut}};
  State.Finalized = true;
  // A CATALOG value that is not 13 characters long is dropped.
  State.Mcn = mcn.size() == 13 ? mcn : "";
  return true;
}

// Only a .cue path on a CD-family template goes to LoadAudioCue; any other path is copied as an
// image.
bool TDiscMedia::LoadRom(const std::string& path, std::string& error) {
  const std::string ext = fs::path(path).extension().string();
  // An audio CD comes as a .bin/.cue pair, as the CD recorder writes it.
  if ((ext == ".cue" || ext == ".CUE") && State.Family() == TMediumFamily::CD) return LoadAudioCue(path, error);
  return LoadRomImage(path, error);
}

// Sets the error text and returns null so factories can `return Fail(...)`.
static std::unique_ptr<TDiscMedia> Fail(std::string& error, const std::string& text) {
  error = text;
  return nullptr;
}

// Order matters: the template is found, the folder is made, an existing state.json refuses the
// call, disc.img is created exclusively, any ROM content is loaded, then state.json is saved.
std::unique_ptr<TDiscMedia> TDiscMedia::CreateInFolder(const std::string& folder,
                                                       const std::string& templateName, std::string& error) {
  TMediumTemplate t;
  if (!FindTemplate(templateName, t)) return Fail(error, "unknown media template '" + templateName + "'");
  std::error_code ec;
  // The error code is ignored; a folder that cannot be made shows up when disc.img cannot be
  // created.
  fs::create_directories(folder, ec);
  if (fs::exists(folder + "/state.json")) return Fail(error, folder + ": already holds a disc");
  std::unique_ptr<TDiscMedia> m(new TDiscMedia);
  m->Folder_ = folder;
  m->State = MakeBlankDisc(t);
  if (!m->OpenFiles(true, error)) return nullptr;
  // Everything after the first colon is the image path: "dvd-rom:/a/b.iso" gives "/a/b.iso".
  auto colon = templateName.find(':');
  if (m->State.IsRom()) {
    if (colon == std::string::npos)
      return Fail(error, templateName + ": a ROM template needs an image, e.g. dvd-rom:file.iso");
    if (!m->LoadRom(templateName.substr(colon + 1), error)) return nullptr;
  }
  // State is saved before the session cue is written.
  if (!m->Save(error)) return nullptr;
  // A disc made from a cue sheet carries one of its own, naming its own .bin.
  if (m->State.IsRom() && !m->State.Tracks.empty() && m->State.Tracks.front().Audio && !m->WriteSessionCue(1, error))
    return nullptr;
  return m;
}

// Same steps as CreateInFolder, but Folder_ stays empty, which makes InMemory() true, and neither
// state.json nor a session cue is written.
std::unique_ptr<TDiscMedia> TDiscMedia::CreateInMemory(const std::string& templateName, std::string& error) {
  TMediumTemplate t;
  if (!FindTemplate(templateName, t)) return Fail(error, "unknown media template '" + templateName + "'");
  std::unique_ptr<TDiscMedia> m(new TDiscMedia);
  m->State = MakeBlankDisc(t);
  if (!m->OpenFiles(true, error)) return nullptr;
  auto colon = templateName.find(':');
  if (m->State.IsRom()) {
    if (colon == std::string::npos) return Fail(error, templateName + ": a ROM template needs an image");
    if (!m->LoadRom(templateName.substr(colon + 1), error)) return nullptr;
  }
  return m;
}

// State.json is parsed before disc.img is opened; OpenFiles(false) leaves out O_CREAT, so a folder
// without disc.img fails.
std::unique_ptr<TDiscMedia> TDiscMedia::OpenFolder(const std::string& folder, std::string& error) {
  std::ifstream in(folder + "/state.json");
  if (!in) return Fail(error, folder + ": no disc here (state.json missing)");
  std::stringstream ss;
  ss << in.rdbuf();
  TJson j;
  std::string perr;
  if (!TJson::Parse(ss.str(), j, perr)) return Fail(error, folder + "/state.json: " + perr);
  std::unique_ptr<TDiscMedia> m(new TDiscMedia);
  m->Folder_ = folder;
  if (!TDiscState::FromJson(j, m->State, perr)) return Fail(error, folder + "/state.json: " + perr);
  if (!m->OpenFiles(false, error)) return nullptr;
  return m;
}

// Negative LBAs report success and store nothing. LBA 10 with count 2 writes 4096 bytes at offset
// 20480.
bool TDiscMedia::WriteBlocks(int64_t lba, const uint8_t* data, uint32_t count) {
  if (lba < 0) return true;  // pregap and lead-in blocks carry no user data
  return PWriteAll(ImageFd_, data, static_cast<size_t>(count) * kBlock, static_cast<off_t>(lba * kBlock));
}

// Negative LBAs read back as zeros, matching WriteBlocks, which drops them.
bool TDiscMedia::ReadBlocks(int64_t lba, uint8_t* out, uint32_t count) const {
  if (lba < 0) {
    std::memset(out, 0, static_cast<size_t>(count) * kBlock);
    return true;
  }
  return PReadAll(ImageFd_, out, static_cast<size_t>(count) * kBlock, static_cast<off_t>(lba * kBlock));
}

// Looks up the cached descriptor for a session and opens it on first use; it is const because
// BinFds_ is mutable. Only successful opens are cached, so a failed lookup without create can be
// retried later with create. Without a folder, a session that never had a memfd has no .bin.
int TDiscMedia::BinFd(uint32_t session, bool create) const {
  auto it = BinFds_.find(session);
  if (it != BinFds_.end()) return it->second;
  int fd;
  if (InMemory()) {
    if (!create) return -1;
    fd = ::memfd_create("norvane-virtual-bin", MFD_CLOEXEC);
  } else {
    const std::string path = Folder_ + "/" + BinName(session) + ".bin";
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
  }
  if (fd >= 0) BinFds_[session] = fd;
  return fd;
}

// Creates the session's .bin on first write. Index 3 with count 1 writes 2352 bytes at offset
// 7056.
bool TDiscMedia::WriteRawSectors(uint32_t session, int64_t index, const uint8_t* data, uint32_t count) {
  int fd = BinFd(session, true);
  if (fd < 0 || index < 0) return false;
  return PWriteAll(fd, data, static_cast<size_t>(count) * kRaw, static_cast<off_t>(index * kRaw));
}

// Fills zeros when the .bin is absent or the index is negative; this reports success when only one
// of the two holds and failure when both do.
bool TDiscMedia::ReadRawSectors(uint32_t session, int64_t index, uint8_t* out, uint32_t count) const {
  int fd = BinFd(session, false);
  if (fd < 0 || index < 0) {
    std::memset(out, 0, static_cast<size_t>(count) * kRaw);
    return fd >= 0 || index >= 0;
  }
  return PReadAll(fd, out, static_cast<size_t>(count) * kRaw, static_cast<off_t>(index * kRaw));
}

// Truncating the image to zero makes every block read as zeros; if that fails nothing else is
// discarded. Cached .bin files are closed and removed, then s01 to s99 .bin and .cue files are
// removed as well, including ones never opened in this run. State is not changed here.
void TDiscMedia::DiscardAll() {
  if (::ftruncate(ImageFd_, 0) != 0) return;
  for (auto& [s, fd] : BinFds_) {
    ::close(fd);
    if (!InMemory()) ::unlink((Folder_ + "/" + BinName(s) + ".bin").c_str());
  }
  BinFds_.clear();
  if (!InMemory()) {
    for (uint32_t s = 1; s <= 99; ++s) {
      ::unlink((Folder_ + "/" + BinName(s) + ".bin").c_str());
      ::unlink((Folder_ + "/" + BinName(s) + ".cue").c_str());
    }
  }
}

// Data files are flushed first, then state.json is written to a temporary file, fsynced and
// renamed over the old one, then the folder is fsynced to make the rename durable.
bool TDiscMedia::Save(std::string& error) {
  if (InMemory()) return true;
  // Data first, so that a crash leaves a consistent, possibly shorter disc.
  ::fdatasync(ImageFd_);
  for (auto& [s, fd] : BinFds_) ::fdatasync(fd);
  const std::string path = Folder_ + "/state.json";
  const std::string tmp = path + ".tmp";
  const std::string text = State.ToJson().Dump(2) + "\n";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = ErrnoText(tmp);
    return false;
  }
  bool ok = PWriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0) && ::fsync(fd) == 0;
  ::close(fd);
  // Rename replaces state.json in one step, so a reader sees either the old file or the new one,
  // never a partial one.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = ErrnoText(path);
    return false;
  }
  int dir = ::open(Folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Copies blocks in chunks of 512 (1 MiB) into a file that starts at offset 0. A count of zero
// leaves an empty file, and negative LBAs come out as zeros.
bool TDiscMedia::ExportRange(int64_t first, int64_t count, const std::string& path,
                             std::string& error) const {
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error = ErrnoText(path);
    return false;
  }
  std::vector<uint8_t> buf(512 * kBlock);
  int64_t done = 0;
  bool ok = true;
  while (ok && done < count) {
    // A count of 1000 gives a chunk of 512, then one of 488.
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(512, count - done));
    ok = ReadBlocks(first + done, buf.data(), n) &&
         PWriteAll(out, buf.data(), static_cast<size_t>(n) * kBlock, static_cast<off_t>(done * kBlock));
    done += n;
  }
  ::close(out);
  // errno may come from the read or the write.
  if (!ok) error = ErrnoText(path);
  return ok;
}

// Looks in the track list first, then in the invisible track if it has recorded blocks; audio
// tracks are refused.
bool TDiscMedia::ExportTrack(uint32_t number, const std::string& path, std::string& error) const {
  const TTrack* t = State.TrackByNumber(number);
  if (!t && State.HasInvisibleTrack() && State.Invisible.Number == number && State.Invisible.Recorded > 0)
    t = &State.Invisible;
  if (!t) {
    error = "no track " + std::to_string(number) + " on this disc";
    return false;
  }
  if (t->Audio) {
    error = "track " + std::to_string(number) + " is audio: its sectors are in the session's .bin";
    return false;
  }
  // Recorded blocks minus RunOut, clamped to zero when RunOut is larger.
  const int64_t readable = static_cast<int64_t>(t->Recorded) - t->RunOut;
  return ExportRange(t->Start, readable > 0 ? readable : 0, path, error);
}

// For random-access media, exports blocks 0 to HighestWritten. Otherwise exports from the start of
// the last session's first track to the end of its last track, minus that track's RunOut.
bool TDiscMedia::ExportLastSession(const std::string& path, std::string& error) const {
  if (State.IsRandom()) return ExportRange(0, State.HighestWritten, path, error);
  const TSession* last = nullptr;
  // Ends on the last element, the latest session.
  for (const auto& s : State.Sessions) last = &s;
  if (!last) {
    error = "the disc holds no session";
    return false;
  }
  const TTrack* first = State.TrackByNumber(last->FirstTrack);
  const TTrack* lt = State.TrackByNumber(last->LastTrack);
  if (!first || !lt) {
    error = "the last session has no tracks";
    return false;
  }
  const int64_t end = static_cast<int64_t>(lt->Start) + lt->Recorded - lt->RunOut;
  return ExportRange(first->Start, end - first->Start, path, error);
}

// Lists the session's tracks that have .bin data; the MCN is written only for session 1. Nothing
// is written when no track qualifies or the disc has no folder.
bool TDiscMedia::WriteSessionCue(uint32_t session, std::string& error) const {
  if (InMemory()) return true;
  std::string text;
  if (!State.Mcn.empty() && session == 1) text += "CATALOG " + State.Mcn + "\n";
  text += "FILE \"" + BinName(session) + ".bin\" BINARY\n";
  bool any = false;
  for (const auto& t : State.Tracks) {
    if (t.Session != session || !t.HasBin) continue;
    any = true;
    char line[96];
    // Data tracks are written as MODE1/2352, since the .bin holds raw sectors.
    std::snprintf(line, sizeof line, "  TRACK %02u %s\n", t.Number, t.Audio ? "AUDIO" : "MODE1/2352");
    text += line;
    if (!t.Isrc.empty()) text += "    ISRC " + t.Isrc + "\n";
    // Frames to MM:SS:FF: 4653 gives 4653 / 4500 = 1 minute, (4653 / 75) % 60 = 2 seconds and 4653
    // % 75 = 3 frames, so "01:02:03".
    auto msf = [](int64_t frames) {
      char b[80];
      std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", static_cast<long long>(frames / 4500),
                    static_cast<long long>((frames / 75) % 60), static_cast<long long>(frames % 75));
      return std::string(b);
    };
    // The pregap before a track's start belongs to it as INDEX 00.
    const int64_t start = t.Start - t.BinFirstLba;
    // INDEX 00 lies Pregap frames before INDEX 01.
    if (t.Pregap > 0) text += "    INDEX 00 " + msf(start - t.Pregap) + "\n";
    text += "    INDEX 01 " + msf(start) + "\n";
  }
  if (!any) return true;
  // Any earlier cue sheet for this session is overwritten.
  std::ofstream out(Folder_ + "/" + BinName(session) + ".cue");
  out << text;
  if (!out) {
    error = Folder_ + ": cannot write the session cue sheet";
    return false;
  }
  return true;
}

std::string DescribeDisc(const TDiscState& s) {
  std::ostringstream o;
  // Four labels, indexed by the integer value of Status().
  static const char* kStatus[] = {"blank", "appendable", "complete", "others"};
  // The profile is printed in hexadecimal, then the stream is set back to decimal for the numbers
  // that follow.
  o << "medium: " << s.Info().Name << " (profile " << std::hex << s.Profile << std::dec << "h, template "
    << s.Template.Name << ")\n";
  o << "capacity: " << s.Capacity << " blocks\n";
  o << "status: " << kStatus[static_cast<int>(s.Status())] << ", sessions " << s.SessionCount() << "\n";
  if (s.IsRandom())
    o << "formatted: " << (s.Formatted ? "yes, " + std::to_string(s.FormattedCapacity) + " blocks" : "no")
      << "\n";
  for (const auto& t : s.Tracks) {
    o << "track " << t.Number << " (session " << t.Session << "): start " << t.Start << ", size " << t.Size
      << ", recorded " << t.Recorded << (t.Audio ? ", audio" : ", data") << (t.Reserved ? ", reserved" : "")
      << (t.Damaged ? ", damaged" : "") << "\n";
  }
  // Only shown when the disc has an invisible track, with its next writable address.
  if (s.HasInvisibleTrack())
    o << "next writable address: " << s.Invisible.Nwa() << " (track " << s.Invisible.Number << ", "
      << s.Invisible.Recorded << " blocks open)" << (s.Invisible.Damaged ? ", damaged" : "") << "\n";
  return o.str();
}

}  // namespace norvane::virt
