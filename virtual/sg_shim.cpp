// LD_PRELOAD shim: fake /dev/srN nodes backed by the virtual recorder, so that
// our SG_IO transport and real burning programs (xorriso, cdrskin, wodim,
// cdrdao) reach it. A node opens as a real descriptor on an anchor file in
// the user's runtime folder (so dup, fork, exec and fcntl locks keep working),
// recognised by its device and inode numbers; stat reports a block device
// with the sr major number.
//
// It copies the kernel's visible semantics: ENOMEDIUM when opening without
// O_NONBLOCK and no medium, EROFS for a writable open without O_NONBLOCK,
// O_EXCL against other O_EXCL holders and against a mount of the node
// (a line of /proc/self/mountinfo whose source is the node), EBUSY for a
// node whose disc another process holds, SG_GET_VERSION_NUM 30527, ENOTTY for
// SG_GET_SCSI_ID and every unknown ioctl. Limits: static binaries, raw
// syscall() and glibc-internal opens (fopen, glob) bypass it, and the
// emulator lives in each process: two processes never share one disc.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "virtual/drive_set.h"

using namespace norvane::virt;

namespace {

// Upper bound for SG_IO data lengths, CDROM_SEND_PACKET buffers and the reserved size; anything
// larger fails with EINVAL or is clamped to it.
constexpr uint32_t kMaxTransfer = 512 * 1024;  // the queue's max_sectors_kb

// One fake device node, built from one drive configuration; Timeout and ReservedSize are stored
// per node, not per descriptor, and only echoed back by the SG_ ioctls.
struct TNode {
  TDriveConfig Config;
  std::string Path;
  std::string AnchorPath;
  int Minor = 0;
  // The anchor descriptor stays open for the process's life, which keeps the anchor file and its
  // device and inode numbers in place.
  int Anchor = -1;
  dev_t AnchorDev = 0;
  ino_t AnchorIno = 0;
  // Descriptors opened with O_EXCL; a further O_EXCL open fails with EBUSY while any remain, and
  // close removes them.
  std::set<int> Exclusive;
  int ReservedSize = 32768;
  int Timeout = 60 * 100;  // ticks
};

// Set while the shim itself runs (building drives, executing a command): the
// emulator's own file calls then go straight to libc.
thread_local bool tInside = false;
// Set once the node list exists, so close can skip the list (and avoid building it) in processes
// that never touched a node.
std::atomic<bool> gBuilt{false};

// Restores the previous value rather than clearing it, so nested scopes (OpenNode calling DriveOf
// and Mounted) leave the flag set until the outermost one ends.
struct TInside {
  bool Was;
  TInside() : Was(tInside) { tInside = true; }
  ~TInside() { tInside = Was; }
};

// Serialises opens against close, which both edit Exclusive sets.
std::mutex& Lock() {
  static std::mutex m;
  return m;
}

// The environment is read once; any non-empty value not starting with '0' enables tracing to
// stderr.
bool Debug() {
  static const bool on = [] {
    const char* v = std::getenv("NORVANE_VIRTUAL_SHIM_DEBUG");
    return v && *v && *v != '0';
  }();
  return on;
}

// RTLD_NEXT yields the next definition after this library, i.e. libc's own function behind each
// override here.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// A raw syscall, so checking a descriptor never re-enters this shim's fstat hooks; the empty path
// with AT_EMPTY_PATH stats the descriptor itself.
bool RealFstat(int fd, struct stat* st) { return ::syscall(SYS_newfstatat, fd, "", st, AT_EMPTY_PATH) == 0; }

// The nodes come from the configuration alone, and each has an anchor file
// whose inode stands for the device in every process that loads the shim: a
// forked or re-executed helper recognises an inherited descriptor without
// building the drive (whose disc the parent holds locked).
std::vector<TNode>& Nodes() {
  // Built once on first use; the vector is heap-allocated and never deleted, so it stays usable
  // for close and ioctl calls made while the process exits.
  static std::vector<TNode>* nodes = [] {
    TInside inside;
    auto* v = new std::vector<TNode>;
    std::vector<TDriveConfig> configs;
    std::string error;
    // On a configuration error the list stays empty and gBuilt false, so every path and descriptor
    // passes straight to libc.
    if (!DriveConfigFromEnvironment(configs, error)) {
      std::fprintf(stderr, "norvane virtual recorder: %s\n", error.c_str());
      return v;
    }
    // For example XDG_RUNTIME_DIR=/run/user/1000 and uid 1000 give
    // /run/user/1000/norvane-virtual-1000; a failing mkdir (the folder already exists) is ignored,
    // and a missing folder shows up as a failed anchor open below.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = std::string(runtime && *runtime ? runtime : "/tmp") + "/norvane-virtual-" +
                            std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    for (auto& c : configs) {
      if (c.Node.empty()) continue;
      TNode n;
      n.Config = c;
      n.Path = c.Node;
      // The minor number is the trailing digits of the path: "/dev/sr1" gives 1; a path without
      // trailing digits gives atoi("") = 0.
      const auto digits = n.Path.find_last_not_of("0123456789");
      n.Minor = std::atoi(n.Path.c_str() + digits + 1);
      // "/dev/sr1" gets the anchor "<dir>/sr1.node"; the same name in every process makes them
      // share one inode.
      n.AnchorPath = dir + "/" + n.Path.substr(n.Path.rfind('/') + 1) + ".node";
      // Opened by raw syscall so the shim's own openat is not entered; O_NOFOLLOW refuses a
      // symbolic link planted at that name.
      n.Anchor = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, n.AnchorPath.c_str(),
                                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      struct stat st {};
      // A node whose anchor cannot be opened is left out, so its path then reaches libc untouched.
      if (n.Anchor < 0 || !RealFstat(n.Anchor, &st)) {
        std::fprintf(stderr, "norvane virtual recorder: %s: %s\n", n.AnchorPath.c_str(),
                     std::strerror(errno));
        continue;
      }
      n.AnchorDev = st.st_dev;
      n.AnchorIno = st.st_ino;
      v->push_back(n);
    }
    gBuilt = true;
    return v;
  }();
  return *nodes;
}

// The emulator behind a node, built at first use; nullptr when its disc
// cannot be loaded, with `inUseElsewhere` set when another process holds it.
TVirtualDrive* DriveOf(const TNode& n, bool* inUseElsewhere = nullptr) {
  TInside inside;
  std::string error;
  // Behind the sr driver the kernel's own polling swallows attentions.
  TVirtualDrive* drive = ProcessDrives(&error, TUaDelivery::ConsumedByOs).FindNode(n.Path);
  // A busy disc is told apart from other failures only by this text in the error message.
  if (inUseElsewhere) *inUseElsewhere = !drive && error.find("in use by another process") != std::string::npos;
  return drive;
}

// A mount of the node: the kernel then refuses O_EXCL opens with EBUSY.
// Tests mount something whose source names the node (a tmpfs in a private
// mount namespace), as a mount of the real node names it.
bool Mounted(const TNode& n) {
  TInside inside;
  FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (!f) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    const char* dash = std::strstr(line, " - ");
    if (!dash) continue;
    char type[256], source[1024];
    if (std::sscanf(dash + 3, "%255s %1023s", type, source) == 2 && n.Path == source) found = true;
  }
  std::fclose(f);
  return found;
}

// Only absolute paths under /dev/ match, and nothing matches while the shim itself runs, so the
// emulator's own file calls reach libc.
TNode* NodeByPath(const char* path) {
  if (tInside || !path || std::strncmp(path, "/dev/", 5) != 0) return nullptr;
  std::string p = path;
  // /dev/scdN is the old name of /dev/srN.
  if (p.rfind("/dev/scd", 0) == 0) p = "/dev/sr" + p.substr(8);
  for (auto& n : Nodes())
    if (n.Path == p) return &n;
  return nullptr;
}

// Matching by device and inode of the descriptor's file recognises dup'd, fork-inherited and
// exec-inherited descriptors alike.
TNode* NodeByFd(int fd) {
  if (fd < 0 || tInside) return nullptr;
  std::vector<TNode>* nodes = &Nodes();
  struct stat st {};
  if (!RealFstat(fd, &st)) return nullptr;
  for (auto& n : *nodes)
    if (n.Anchor >= 0 && st.st_dev == n.AnchorDev && st.st_ino == n.AnchorIno) return &n;
  return nullptr;
}

// Reports a block device with major 11 and the node's minor, mode 0660, owned by the calling user
// and group.
void FakeStat(const TNode& n, struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(0, 5);
  st->st_ino = 0x4E560000u + static_cast<unsigned>(n.Minor);
  st->st_mode = S_IFBLK | 0660;
  st->st_nlink = 1;
  st->st_uid = ::getuid();
  st->st_gid = ::getgid();
  st->st_rdev = makedev(11, n.Minor);
  st->st_blksize = 2048;
}

// Checks run in a fixed order: a mount blocks O_EXCL first, then the disc must be loadable and
// plugged, medium and write access are checked only without O_NONBLOCK, and O_EXCL conflicts come
// last.
int OpenNode(TNode& n, int flags) {
  TInside inside;
  std::lock_guard lock(Lock());
  if ((flags & O_EXCL) && Mounted(n)) {
    errno = EBUSY;
    return -1;
  }
  // Two processes cannot share one emulated disc; the drive of the process
  // that has it looks busy to the others, as a drive held by another
  // program does.
  bool inUseElsewhere = false;
  TVirtualDrive* drive = DriveOf(n, &inUseElsewhere);
  if (!drive) {
    errno = inUseElsewhere ? EBUSY : ENXIO;
    return -1;
  }
  TVirtualRecorder& r = *drive->Recorder;
  if (r.Unplugged()) {
    errno = ENXIO;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) {
    if (!r.HasMedium()) {
      errno = ENOMEDIUM;
      return -1;
    }
    // Only a DVD-RAM disc allows a writable blocking open; e.g. O_RDWR on a CD-R fails with EROFS
    // unless O_NONBLOCK is given.
    const bool ram = r.WithDisc([](TDiscMedia* d) { return d && d->State.Profile == profile::kDvdRam; });
    if ((flags & O_ACCMODE) != O_RDONLY && !ram) {
      errno = EROFS;
      return -1;
    }
  }
  if ((flags & O_EXCL) && !n.Exclusive.empty()) {
    errno = EBUSY;
    return -1;
  }
  // Only access mode, close-on-exec and non-blocking reach the anchor; O_EXCL is enforced through
  // Exclusive instead.
  const int fd = static_cast<int>(
      ::syscall(SYS_openat, AT_FDCWD, n.AnchorPath.c_str(), flags & (O_ACCMODE | O_CLOEXEC | O_NONBLOCK), 0));
  if (fd >= 0 && (flags & O_EXCL)) n.Exclusive.insert(fd);
  if (Debug()) std::fprintf(stderr, "[vr-shim] open %s flags %#x -> %d\n", n.Path.c_str(), flags, fd);
  return fd;
}

// Returns -1 only for a malformed header or a vanished device; command failures come back as 0
// with status and sense in the header, as the sg driver reports them.
int DoSgIo(TVirtualDrive& drive, sg_io_hdr_t* h) {
  if (!h || h->interface_id != 'S') {
    errno = ENOSYS;
    return -1;
  }
  // Scatter lists are refused, and a CDB must be 1..16 bytes long.
  if (h->iovec_count != 0 || h->dxfer_len > kMaxTransfer || h->cmd_len == 0 || h->cmd_len > 16 || !h->cmdp) {
    errno = EINVAL;
    return -1;
  }
  TDataDirection dir = TDataDirection::None;
  // The direction is looked at only when data moves; SG_DXFER_TO_FROM_DEV is handled as a read
  // into the buffer.
  if (h->dxfer_len > 0) {
    switch (h->dxfer_direction) {
      case SG_DXFER_TO_DEV:
        dir = TDataDirection::Out;
        break;
      case SG_DXFER_FROM_DEV:
      case SG_DXFER_TO_FROM_DEV:
        dir = TDataDirection::In;
        break;
      default:
        errno = EINVAL;
        return -1;
    }
  }
  TInside inside;
  const TCommandResult r =
      drive.Recorder->Execute(h->cmdp, h->cmd_len, dir, static_cast<uint8_t*>(h->dxferp), h->dxfer_len);
  if (Debug()) {
    std::fprintf(stderr, "[vr-shim] %02X len %u -> status %u sense %X/%02X/%02X moved %u\n", h->cmdp[0],
                 h->dxfer_len, r.Status, r.Sense.Key, r.Sense.Asc, r.Sense.Ascq, r.Transferred);
  }
  if (r.Transport == TTransportError::NoDevice) {
    errno = ENODEV;
    return -1;
  }
  h->status = r.Status;
  // masked_status is the status shifted right once: CHECK CONDITION 0x02 gives 1.
  h->masked_status = static_cast<unsigned char>(r.Status >> 1);
  h->msg_status = 0;
  h->host_status = 0;
  h->driver_status = 0;
  h->sb_len_wr = 0;
  // resid is what was asked minus what moved, floored at zero: 4096 asked and 2048 moved gives
  // 2048.
  h->resid = static_cast<int>(h->dxfer_len - std::min(h->dxfer_len, r.Transferred));
  h->duration = 1;
  h->info = 0;
  // A timeout reports success of the ioctl itself, with no sense bytes, and flags the header as
  // failed.
  if (r.Transport == TTransportError::Timeout) {
    h->host_status = 0x03;    // DID_TIME_OUT
    h->driver_status = 0x06;  // DRIVER_TIMEOUT
    h->info = SG_INFO_CHECK;
    return 0;
  }
  if (r.Status == 0x02) {
    uint8_t sense[18];
    EncodeFixedSense(r.Sense, sense, sizeof sense);
    // At most mx_sb_len bytes are copied: 32 copies all 18, 8 copies the first 8.
    const unsigned n2 = std::min<unsigned>(h->mx_sb_len, sizeof sense);
    if (h->sbp && n2) std::memcpy(h->sbp, sense, n2);
    h->sb_len_wr = static_cast<unsigned char>(h->sbp ? n2 : 0);
    h->driver_status = 0x08;  // DRIVER_SENSE
    h->info = SG_INFO_CHECK;
  }
  return 0;
}

// The sr driver's CD-ROM ioctls, answered as the kernel does: by sending the
// drive READ TOC and READ CD (so that fault rules reach them too), and from
// the disc's recorded state where the kernel asks READ SUB-CHANNEL.
struct TMmc {
  // Last holds the result of the most recent Run.
  TVirtualRecorder& R;
  TCommandResult Last;
  // The CDB is zero-padded to 12 bytes and its length chosen from the byte count: up to 6 gives 6,
  // up to 10 gives 10, else 12; data flows in whenever a length is given.
  bool Run(std::initializer_list<uint8_t> cdb, uint8_t* data, uint32_t length) {
    uint8_t c[12] = {};
    std::copy(cdb.begin(), cdb.end(), c);
    Last = R.Execute(c, static_cast<unsigned>(cdb.size() <= 6 ? 6 : (cdb.size() <= 10 ? 10 : 12)),
                     length ? TDataDirection::In : TDataDirection::None, data, length);
    return Last.Good();
  }
  // The reply to READ TOC format 0 (LBA or MSF addresses).
  bool Toc(bool msf, std::vector<uint8_t>& toc) {
    // 804 bytes hold the 4-byte header and 100 descriptors; the allocation length goes out as 0x03
    // and 0x24.
    toc.assign(4 + 100 * 8, 0);
    return Run({0x43, static_cast<uint8_t>(msf ? 0x02 : 0), 0, 0, 0, 0, 0, static_cast<uint8_t>(toc.size() >> 8),
                static_cast<uint8_t>(toc.size())},
               toc.data(), static_cast<uint32_t>(toc.size()));
  }
};

int Eio() {
  errno = EIO;
  return -1;
}

// A TOC address is four bytes: MSF uses bytes 1..3 and LBA reads all four big-endian, e.g. 00 00
// 01 2C gives 300.
void PutAddress(union cdrom_addr& a, uint8_t format, const uint8_t* entryAddress) {
  if (format == CDROM_MSF) {
    a.msf.minute = entryAddress[1];
    a.msf.second = entryAddress[2];
    a.msf.frame = entryAddress[3];
  } else {
    a.lba = static_cast<int>(static_cast<uint32_t>(entryAddress[0]) << 24 | entryAddress[1] << 16 |
                             entryAddress[2] << 8 | entryAddress[3]);
  }
}

// Returns true when it handled the request, with rc holding the ioctl result; false sends the
// request on to ENOTTY.
bool CdromIoctl(TVirtualRecorder& r, unsigned long request, void* arg, int& rc) {
  TMmc mmc{r, {}};
  std::vector<uint8_t> toc;
  switch (request) {
    case CDROMREADTOCHDR: {
      if (!mmc.Toc(false, toc)) return rc = Eio(), true;
      auto* h = static_cast<cdrom_tochdr*>(arg);
      // TOC header bytes 2 and 3 are the first and last track numbers.
      h->cdth_trk0 = toc[2];
      h->cdth_trk1 = toc[3];
      return rc = 0, true;
    }
    case CDROMREADTOCENTRY: {
      auto* e = static_cast<cdrom_tocentry*>(arg);
      if (e->cdte_format != CDROM_MSF && e->cdte_format != CDROM_LBA) return rc = (errno = EINVAL, -1), true;
      if (!mmc.Toc(e->cdte_format == CDROM_MSF, toc)) return rc = Eio(), true;
      // Bytes 0..1 give the data length after themselves; two tracks plus the lead-out give 2 +
      // 3·8 = 26, so end is 28 and descriptors sit at 4, 12 and 20.
      const size_t end = std::min<size_t>(toc.size(), 2 + (toc[0] << 8 | toc[1]));
      for (size_t at = 4; at + 8 <= end; at += 8) {
        // Byte 2 is the track number, so asking for CDROM_LEADOUT finds the 0xAA descriptor; a
        // track absent from the TOC ends in EIO.
        if (toc[at + 2] != e->cdte_track) continue;
        // Descriptor byte 1 holds ADR in its high nibble and CONTROL in its low one; CONTROL bit
        // 0x04 marks a data track.
        e->cdte_ctrl = toc[at + 1] & 0x0F;
        e->cdte_adr = toc[at + 1] >> 4;
        e->cdte_datamode = (e->cdte_ctrl & 0x04) ? 1 : 0;
        PutAddress(e->cdte_addr, e->cdte_format, &toc[at + 4]);
        return rc = 0, true;
      }
      return rc = Eio(), true;
    }
    case CDROM_DISC_STATUS: {
      // Without a medium no command is sent at all.
      if (!r.HasMedium()) return rc = CDS_NO_DISC, true;
      if (!mmc.Toc(false, toc)) return rc = CDS_NO_INFO, true;
      bool audio = false, data = false;
      const size_t end = std::min<size_t>(toc.size(), 2 + (toc[0] << 8 | toc[1]));
      for (size_t at = 4; at + 8 <= end; at += 8) {
        if (toc[at + 2] == 0xAA) continue;
        ((toc[at + 1] & 0x04) ? data : audio) = true;
      }
      // One data and one audio track give CDS_MIXED; a TOC with only the lead-out gives
      // CDS_NO_INFO.
      return rc = audio && data ? CDS_MIXED : (data ? CDS_DATA_1 : (audio ? CDS_AUDIO : CDS_NO_INFO)), true;
    }
    case CDROMMULTISESSION: {
      auto* m = static_cast<cdrom_multisession*>(arg);
      const uint8_t format = m->addr_format;
      if (format != CDROM_MSF && format != CDROM_LBA) return rc = (errno = EINVAL, -1), true;
      uint8_t b[12] = {};
      // READ TOC format 1 returns the first track of the last session; its address sits at bytes
      // 8..11 of the 12-byte reply, and byte 3 is the last session number.
      if (!mmc.Run({0x43, static_cast<uint8_t>(format == CDROM_MSF ? 0x02 : 0), 1, 0, 0, 0, 0, 0, 12}, b, 12))
        return rc = Eio(), true;
      PutAddress(m->addr, format, b + 8);
      m->xa_flag = b[3] > 1;  // a later session to continue from
      return rc = 0, true;
    }
    case CDROM_GET_MCN: {
      auto* m = static_cast<cdrom_mcn*>(arg);
      // Cleared first and filled with at most 13 characters, so the kernel's 14-byte field always
      // ends in a NUL.
      std::memset(m->medium_catalog_number, 0, sizeof m->medium_catalog_number);
      if (!r.HasMedium()) return rc = (errno = ENOMEDIUM, -1), true;
      const std::string mcn = r.WithDisc([](TDiscMedia* d) { return d ? d->State.Mcn : std::string(); });
      std::memcpy(m->medium_catalog_number, mcn.data(), std::min<size_t>(mcn.size(), 13));
      return rc = 0, true;
    }
    case CDROMSUBCHNL: {
      // Nothing plays: the position is the first track's start.
      auto* q = static_cast<cdrom_subchnl*>(arg);
      const uint8_t format = q->cdsc_format;
      if (format != CDROM_MSF && format != CDROM_LBA) return rc = (errno = EINVAL, -1), true;
      // A data length of at least 10 covers the header's track bytes plus one descriptor, whose
      // control, track and address bytes are read below.
      if (!mmc.Toc(format == CDROM_MSF, toc) || (toc[0] << 8 | toc[1]) < 10) return rc = Eio(), true;
      q->cdsc_audiostatus = CDROM_AUDIO_NO_STATUS;
      q->cdsc_adr = 1;
      q->cdsc_ctrl = toc[5] & 0x0F;
      q->cdsc_trk = toc[6];
      q->cdsc_ind = 1;
      PutAddress(q->cdsc_absaddr, format, &toc[8]);
      const uint8_t zero[4] = {0, 0, 0, 0};
      PutAddress(q->cdsc_reladdr, format, zero);
      return rc = 0, true;
    }
    case CDROMREADAUDIO: {
      auto* a = static_cast<cdrom_read_audio*>(arg);
      int lba = a->addr.lba;
      if (a->addr_format == CDROM_MSF)
        lba = (a->addr.msf.minute * 60 + a->addr.msf.second) * 75 + a->addr.msf.frame - 150;
      else if (a->addr_format != CDROM_LBA)
        return rc = (errno = EINVAL, -1), true;
      // Between 1 and 75 frames per call, each 2352 bytes, so at most 176400 bytes land in buf.
      if (a->nframes < 1 || a->nframes > 75 || !a->buf) return rc = (errno = EINVAL, -1), true;
      const uint32_t n = static_cast<uint32_t>(a->nframes);
      // READ CD with the LBA in bytes 2..5 and the block count in bytes 6..8.
      if (!mmc.Run({0xBE, 0x04, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                    static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x10, 0, 0},
                   a->buf, n * 2352))
        return rc = Eio(), true;
      return rc = 0, true;
    }
    case CDROMREADRAW: {
      // The MSF address arrives in the buffer the sector is read into.
      auto* m = static_cast<cdrom_msf*>(arg);
      // The caller's buffer must hold 2352 bytes: the sector overwrites the MSF address that
      // arrived in it.
      const int lba = (m->cdmsf_min0 * 60 + m->cdmsf_sec0) * 75 + m->cdmsf_frame0 - 150;
      if (!mmc.Run({0xBE, 0, static_cast<uint8_t>(lba >> 24), static_cast<uint8_t>(lba >> 16),
                    static_cast<uint8_t>(lba >> 8), static_cast<uint8_t>(lba), 0, 0, 1, 0xF8, 0, 0},
                   reinterpret_cast<uint8_t*>(arg), 2352))
        return rc = Eio(), true;
      return rc = 0, true;
    }
    case CDROM_SEND_PACKET: {
      auto* g = static_cast<cdrom_generic_command*>(arg);
      TDataDirection dir = TDataDirection::None;
      if (g->buflen > 0 && g->buffer) {
        if (g->data_direction == CGC_DATA_WRITE) dir = TDataDirection::Out;
        else if (g->data_direction == CGC_DATA_READ || g->data_direction == CGC_DATA_UNKNOWN)
          dir = TDataDirection::In;
      }
      if (g->buflen > kMaxTransfer) return rc = (errno = EINVAL, -1), true;
      const uint8_t group = g->cmd[0] >> 5;
      // The CDB length follows the opcode's group: 0x1B (group 0) is 6 bytes, 0x43 (group 2) is
      // 10, 0xBE (group 5) is 12.
      const unsigned length = group == 0 ? 6 : (group == 1 || group == 2 ? 10 : 12);
      const TCommandResult res =
          r.Execute(g->cmd, length, dir, dir == TDataDirection::None ? nullptr : g->buffer, g->buflen);
      if (res.Transport == TTransportError::NoDevice) return rc = (errno = ENODEV, -1), true;
      g->stat = res.Status;
      // A failed command still sets stat, copies the 18 sense bytes when a sense buffer is given,
      // and returns EIO.
      if (res.Good()) return rc = 0, true;
      if (g->sense) {
        uint8_t sense[18];
        EncodeFixedSense(res.Sense, sense, sizeof sense);
        std::memcpy(g->sense, sense, sizeof sense);
      }
      return rc = Eio(), true;
    }
    default:
      return false;
  }
}

// The first switch answers from the configuration alone, without building the drive; everything
// else needs the emulator.
int DoIoctl(TNode& n, unsigned long request, void* arg) {
  const TDriveConfig& c = n.Config;
  switch (request) {
    case SG_GET_VERSION_NUM:
      *static_cast<int*>(arg) = 30527;
      return 0;
    case SCSI_IOCTL_GET_IDLUN: {
      auto* id = static_cast<int*>(arg);
      // Target in bits 0..7, LUN in 8..15, channel 0 in 16..23, host in 24..31: target 1, LUN 0,
      // HaId 2 give 0x02000001.
      id[0] = c.Target | c.Lun << 8 | 0 << 16 | c.HaId << 24;
      id[1] = c.HaId + 1;
      return 0;
    }
    case SCSI_IOCTL_GET_BUS_NUMBER:
      *static_cast<int*>(arg) = c.HaId;
      return 0;
    case BLKSSZGET:
      *static_cast<int*>(arg) = 2048;
      return 0;
    default:
      break;
  }
  TVirtualDrive* drive = DriveOf(n);
  if (!drive) {
    errno = ENXIO;
    return -1;
  }
  TVirtualRecorder& r = *drive->Recorder;
  switch (request) {
    case SG_IO:
      return DoSgIo(*drive, static_cast<sg_io_hdr_t*>(arg));
    case SG_SET_TIMEOUT:
      n.Timeout = *static_cast<int*>(arg);
      return 0;
    case SG_GET_TIMEOUT:
      // The stored timeout is the ioctl's return value, not written through arg.
      return n.Timeout;
    case SG_GET_RESERVED_SIZE:
      *static_cast<int*>(arg) = n.ReservedSize;
      return 0;
    case SG_SET_RESERVED_SIZE: {
      const int v = *static_cast<int*>(arg);
      if (v < 0) {
        errno = EINVAL;
        return -1;
      }
      // Clamped to kMaxTransfer, so asking for 1 MiB stores 524288.
      n.ReservedSize = std::min<int>(v, static_cast<int>(kMaxTransfer));
      return 0;
    }
    case CDROM_DRIVE_STATUS:
      return r.HasMedium() ? CDS_DISC_OK : CDS_NO_DISC;
    case CDROM_MEDIA_CHANGED:
      return 0;
    case CDROM_GET_CAPABILITY:
      return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_MEDIA_CHANGED | CDC_GENERIC_PACKET | CDC_CD_R |
             CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM | CDC_MRW | CDC_MRW_W;
    case CDROMEJECT: {
      // START STOP UNIT with LoEj set and Start clear ejects; the one below with both set loads.
      // Only success or EIO is reported.
      const uint8_t cdb[6] = {0x1B, 0, 0, 0, 0x02, 0};
      return r.Execute(cdb, 6, TDataDirection::None, nullptr, 0).Good() ? 0 : (errno = EIO, -1);
    }
    case CDROMCLOSETRAY: {
      const uint8_t cdb[6] = {0x1B, 0, 0, 0, 0x03, 0};
      return r.Execute(cdb, 6, TDataDirection::None, nullptr, 0).Good() ? 0 : (errno = EIO, -1);
    }
    case CDROM_LOCKDOOR: {
      // The lock flag arrives as the integer value of arg itself; the command's outcome is ignored
      // and the ioctl always succeeds.
      const uint8_t cdb[6] = {0x1E, 0, 0, 0, static_cast<uint8_t>(reinterpret_cast<uintptr_t>(arg) ? 1 : 0),
                              0};
      r.Execute(cdb, 6, TDataDirection::None, nullptr, 0);
      return 0;
    }
    case BLKGETSIZE64: {
      const uint64_t blocks = r.WithDisc([](TDiscMedia* d) { return d ? d->State.ReadableEnd() : 0u; });
      *static_cast<uint64_t*>(arg) = blocks * 2048;
      return 0;
    }
    case BLKGETSIZE: {
      const uint64_t blocks = r.WithDisc([](TDiscMedia* d) { return d ? d->State.ReadableEnd() : 0u; });
      *static_cast<unsigned long*>(arg) = blocks * 4;
      return 0;
    }
    case BLKFLSBUF:
      return 0;
    default:
      // Requests neither switch handles go to the CD-ROM emulation, and anything it also declines
      // fails with ENOTTY.
      if (int rc = 0; CdromIoctl(r, request, arg, rc)) return rc;
      errno = ENOTTY;
      return -1;
  }
}

// Reads through the block device, as growisofs and the mkisofs it runs do
// (the latter through /dev/fd/N). A disc in a folder is read from its image
// without the folder's lock, so a helper process can read what its parent
// holds; a disc in memory only from the process that holds it.
ssize_t ReadNode(TNode& n, void* buf, size_t count, off_t offset) {
  TInside inside;
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  const std::string& disc = n.Config.Disc;
  // A disc named with the "memory:" prefix lives only in the emulator, so it is read through the
  // drive below.
  if (!disc.empty() && disc.rfind("memory:", 0) != 0) {
    static std::mutex m;
    std::lock_guard lock(m);
    // One read-only descriptor per image folder, opened on first read and kept for the process's
    // life.
    static std::vector<std::pair<std::string, int>> images;
    int fd = -1;
    for (auto& [path, f] : images)
      if (path == disc) fd = f;
    if (fd < 0) {
      fd = static_cast<int>(
          ::syscall(SYS_openat, AT_FDCWD, (disc + "/disc.img").c_str(), O_RDONLY | O_CLOEXEC));
      // A missing image leaves errno from the failed open.
      if (fd < 0) return -1;
      images.emplace_back(disc, fd);
    }
    ssize_t got = ::pread(fd, buf, count, offset);
    // Unrecorded blocks past the image's end read as zeros up to the readable end.
    if (got >= 0 && static_cast<size_t>(got) < count) {
      std::memset(static_cast<char*>(buf) + got, 0, count - static_cast<size_t>(got));
      got = static_cast<ssize_t>(count);
    }
    return got;
  }
  TVirtualDrive* drive = DriveOf(n);
  if (!drive) {
    errno = ENXIO;
    return -1;
  }
  std::vector<uint8_t> blocks;
  // Whole blocks covering the request are read: offset 3000, count 2000 give blocks 1 and 2 (last
  // = 7047/2048 = 3), and copying starts 952 bytes into them.
  const int64_t first = offset / 2048, last = (offset + static_cast<off_t>(count) + 2047) / 2048;
  blocks.resize(static_cast<size_t>(last - first) * 2048);
  const bool ok = drive->Recorder->WithDisc([&](TDiscMedia* d) {
    return d && d->ReadBlocks(first, blocks.data(), static_cast<uint32_t>(last - first));
  });
  // A read past the disc's readable end or without a disc fails as EIO, never as a short read.
  if (!ok) {
    errno = EIO;
    return -1;
  }
  std::memcpy(buf, blocks.data() + (offset - first * 2048), count);
  return static_cast<ssize_t>(count);
}

// Node paths go to OpenNode; others reach libc's open or open64, looked up on first use and kept.
int OpenHook(const char* path, int flags, mode_t mode, const char* name) {
  if (TNode* n = NodeByPath(path)) return OpenNode(*n, flags);
  using TOpen = int (*)(const char*, int, ...);
  static TOpen realOpen = nullptr;
  static TOpen realOpen64 = nullptr;
  TOpen f;
  if (std::strcmp(name, "open64") == 0) {
    if (!realOpen64) realOpen64 = Next<TOpen>("open64");
    f = realOpen64;
  } else {
    if (!realOpen) realOpen = Next<TOpen>("open");
    f = realOpen;
  }
  return f(path, flags, mode);
}

template <typename TStat>
int StatPath(const char* path, TStat* out, const char* name, bool follow) {
  // Copying the smaller of the two sizes fits the fake struct stat into a struct stat64 as well.
  if (TNode* n = NodeByPath(path)) {
    struct stat st;
    FakeStat(*n, &st);
    std::memcpy(out, &st, std::min(sizeof st, sizeof *out));
    return 0;
  }
  using TFn = int (*)(const char*, TStat*);
  TFn f = Next<TFn>(name);
  // When libc exports no function of that name, the raw syscall answers, with follow choosing
  // whether a symbolic link is resolved.
  if (!f)
    return static_cast<int>(::syscall(SYS_newfstatat, AT_FDCWD, path, out, follow ? 0 : AT_SYMLINK_NOFOLLOW));
  return f(path, out);
}

template <typename TStat>
int StatFd(int fd, TStat* out, const char* name) {
  if (TNode* n = NodeByFd(fd)) {
    struct stat st;
    FakeStat(*n, &st);
    std::memcpy(out, &st, std::min(sizeof st, sizeof *out));
    return 0;
  }
  using TFn = int (*)(int, TStat*);
  TFn f = Next<TFn>(name);
  if (!f) return static_cast<int>(::syscall(SYS_newfstatat, fd, "", out, AT_EMPTY_PATH));
  return f(fd, out);
}

mode_t ModeArg(int flags, va_list ap) {
  // The mode is read only when O_CREAT or O_TMPFILE is set, since otherwise the caller passed
  // none; it travels promoted to int.
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenHook(path, flags, mode, "open");
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return OpenHook(path, flags, mode, "open64");
}

// The fortified variants take no mode and are routed to the plain open and open64 of libc.
int __open_2(const char* path, int flags) { return OpenHook(path, flags, 0, "open"); }
int __open64_2(const char* path, int flags) { return OpenHook(path, flags, 0, "open64"); }

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  // dirfd does not matter for a node, as only absolute /dev/ paths match.
  if (TNode* n = NodeByPath(path)) return OpenNode(*n, flags);
  using TFn = int (*)(int, const char*, int, ...);
  static TFn f = Next<TFn>("openat");
  return f(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  if (TNode* n = NodeByPath(path)) return OpenNode(*n, flags);
  using TFn = int (*)(int, const char*, int, ...);
  static TFn f = Next<TFn>("openat64");
  return f(dirfd, path, flags, mode);
}

int close(int fd) {
  // Each descriptor is dropped from every node's exclusive set before it is really closed, so a
  // number reused later does not count as an O_EXCL holder.
  if (!tInside && gBuilt) {
    TInside inside;
    std::lock_guard lock(Lock());
    for (auto& n : Nodes()) n.Exclusive.erase(fd);
  }
  using TFn = int (*)(int);
  static TFn f = Next<TFn>("close");
  return f(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  // One pointer-sized argument is always taken and forwarded unchanged for descriptors that are
  // not nodes.
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (TNode* n = NodeByFd(fd)) {
    TInside inside;
    const int rc = DoIoctl(*n, request, arg);
    if (Debug() && request != SG_IO) std::fprintf(stderr, "[vr-shim] ioctl %#lx -> %d\n", request, rc);
    return rc;
  }
  using TFn = int (*)(int, unsigned long, ...);
  static TFn f = Next<TFn>("ioctl");
  return f(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t count) {
  if (TNode* n = NodeByFd(fd)) {
    // The anchor's own file offset serves as the device position: the read starts there and, when
    // bytes arrive, moves it on by their count.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t got = ReadNode(*n, buf, count, at);
    if (got > 0) ::lseek(fd, at + got, SEEK_SET);
    return got;
  }
  using TFn = ssize_t (*)(int, void*, size_t);
  static TFn f = Next<TFn>("read");
  return f(fd, buf, count);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (TNode* n = NodeByFd(fd)) return ReadNode(*n, buf, count, offset);
  using TFn = ssize_t (*)(int, void*, size_t, off_t);
  static TFn f = Next<TFn>("pread");
  return f(fd, buf, count, offset);
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  if (TNode* n = NodeByFd(fd)) return ReadNode(*n, buf, count, offset);
  using TFn = ssize_t (*)(int, void*, size_t, off64_t);
  static TFn f = Next<TFn>("pread64");
  return f(fd, buf, count, offset);
}

int access(const char* path, int mode) {
  // Any access mode succeeds for a node path, whatever the anchor's permissions.
  if (NodeByPath(path)) return 0;
  using TFn = int (*)(const char*, int);
  static TFn f = Next<TFn>("access");
  return f(path, mode);
}

// The fake node is its own canonical name (cdparanoia resolves the device's
// symbolic links before it opens it; glibc's realpath stats internally).
char* realpath(const char* path, char* resolved) {
  if (NodeByPath(path)) {
    const std::string p = path;
    // With no buffer the path is returned in a strdup copy the caller must free; otherwise it is
    // written into resolved, bounded by PATH_MAX.
    if (!resolved) return ::strdup(p.c_str());
    std::snprintf(resolved, PATH_MAX, "%s", p.c_str());
    return resolved;
  }
  using TFn = char* (*)(const char*, char*);
  static TFn f = Next<TFn>("realpath");
  return f(path, resolved);
}

int stat(const char* path, struct stat* st) { return StatPath(path, st, "stat", true); }
int stat64(const char* path, struct stat64* st) { return StatPath(path, st, "stat64", true); }
int lstat(const char* path, struct stat* st) { return StatPath(path, st, "lstat", false); }
int lstat64(const char* path, struct stat64* st) { return StatPath(path, st, "lstat64", false); }
int fstat(int fd, struct stat* st) { return StatFd(fd, st, "fstat"); }
int fstat64(int fd, struct stat64* st) { return StatFd(fd, st, "fstat64"); }

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  // An empty path with AT_EMPTY_PATH stats dirfd as a descriptor; a node path is always answered
  // as stat, even with AT_SYMLINK_NOFOLLOW.
  if ((flags & AT_EMPTY_PATH) && path[0] == 0) return StatFd(dirfd, st, "fstat");
  if (NodeByPath(path)) return StatPath(path, st, "stat", true);
  using TFn = int (*)(int, const char*, struct stat*, int);
  static TFn f = Next<TFn>("fstatat");
  return f(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

// The versioned entry points of programs built against glibc before 2.33.
int __xstat(int, const char* path, struct stat* st) { return StatPath(path, st, "stat", true); }
// The leading version argument is ignored; these share the same node checks and fallbacks as the
// modern names.
int __xstat64(int, const char* path, struct stat64* st) { return StatPath(path, st, "stat64", true); }
int __lxstat(int, const char* path, struct stat* st) { return StatPath(path, st, "lstat", false); }
int __lxstat64(int, const char* path, struct stat64* st) { return StatPath(path, st, "lstat64", false); }
int __fxstat(int, int fd, struct stat* st) { return StatFd(fd, st, "fstat"); }
int __fxstat64(int, int fd, struct stat64* st) { return StatFd(fd, st, "fstat64"); }

}  // extern "C"
