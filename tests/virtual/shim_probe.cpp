// Run under LD_PRELOAD of the shim with two drives: /dev/sr7 holding a CD-R
// and /dev/sr8 empty. Checks the kernel semantics the shim copies and prints
// one line per failed check; exit status 0 when all hold.
#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Count of failed checks; main's exit status comes from it.
int failures = 0;

// Prints errno with the message, so checks that expect a particular errno clear it just before,
// leaving no stale value from an earlier call.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s (errno %d %s)\n", what, errno, std::strerror(errno));
    ++failures;
  }
}

// Zeroes the header, then fills it and issues SG_IO. The header is returned through the reference
// so the caller can read status, resid, sb_len_wr, driver_status and info, or reuse it for a
// further raw ioctl. The timeout is in milliseconds, so 30000 is 30 seconds.
int SgIo(int fd, const unsigned char* cdb, int cdbLen, int dir, void* data, unsigned len,
         unsigned char* sense, unsigned char mxSb, sg_io_hdr_t& h) {
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.cmd_len = static_cast<unsigned char>(cdbLen);
  h.cmdp = const_cast<unsigned char*>(cdb);
  h.dxfer_direction = dir;
  h.dxferp = data;
  h.dxfer_len = len;
  h.sbp = sense;
  h.mx_sb_len = mxSb;
  h.timeout = 30000;
  return ioctl(fd, SG_IO, &h);
}

}  // namespace

int main() {
  struct stat st {};
  Expect(
      stat("/dev/sr7", &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == 11 && minor(st.st_rdev) == 7,
      "stat /dev/sr7 is block device 11:7");
  // A path other than the drive nodes must keep its real result.
  Expect(stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode), "other paths are untouched");
  Expect(access("/dev/sr7", R_OK | W_OK) == 0, "access to the node");

  errno = 0;
  Expect(open("/dev/sr8", O_RDONLY) == -1 && errno == ENOMEDIUM,
         "empty drive without O_NONBLOCK gives ENOMEDIUM");
  errno = 0;
  Expect(open("/dev/sr7", O_RDWR) == -1 && errno == EROFS, "writable open without O_NONBLOCK gives EROFS");
  // With a medium present, a read-only open succeeds even without O_NONBLOCK. It is closed at once
  // so it plays no part in the exclusive-open checks below.
  const int ro = open("/dev/sr7", O_RDONLY);
  Expect(ro >= 0, "read-only open with a medium");
  if (ro >= 0) close(ro);

  // This descriptor stays open through most of the checks below. Its O_EXCL makes the next
  // exclusive open fail with EBUSY, while a plain open must still succeed.
  const int a = open("/dev/sr7", O_RDWR | O_NONBLOCK | O_EXCL);
  Expect(a >= 0, "exclusive open");
  errno = 0;
  Expect(open("/dev/sr7", O_RDWR | O_NONBLOCK | O_EXCL) == -1 && errno == EBUSY,
         "second exclusive open is EBUSY");
  // The /dev/scd7 name must reach the same drive as /dev/sr7, which the st_rdev comparison below
  // checks.
  const int shared = open("/dev/scd7", O_RDWR | O_NONBLOCK);
  Expect(shared >= 0, "a plain open beside it, through the /dev/scdN name");

  struct stat fa {
  }, fs{};
  Expect(fstat(a, &fa) == 0 && S_ISBLK(fa.st_mode) && fstat(shared, &fs) == 0 && fa.st_rdev == fs.st_rdev,
         "fstat: block device, equal st_rdev across descriptors");
  int version = 0;
  // A duplicated descriptor must behave like the one it was duplicated from.
  const int d = dup(a);
  Expect(ioctl(d, SG_GET_VERSION_NUM, &version) == 0 && version == 30527, "SG_GET_VERSION_NUM on a dup");
  close(d);
  errno = 0;
  // version serves only as a buffer here; the call is expected to fail.
  Expect(ioctl(a, SG_GET_SCSI_ID, &version) == -1 && errno == ENOTTY, "SG_GET_SCSI_ID is ENOTTY as on sr");
  errno = 0;
  Expect(ioctl(a, 0x1234, nullptr) == -1 && errno == ENOTTY, "unknown ioctl is ENOTTY");
  // The target is read from the low byte of idlun[0] and the host from its top byte.
  int idlun[2] = {0, 0};
  Expect(
      ioctl(a, SCSI_IOCTL_GET_IDLUN, idlun) == 0 && (idlun[0] & 0xFF) == 3 && ((idlun[0] >> 24) & 0xFF) == 1,
      "SCSI_IOCTL_GET_IDLUN gives target 3 on host 1");
  // The buffer is prefilled with 0x55, so zeros at both ends show that pread at offset 32768
  // really stored data.
  static char block[4096];
  std::memset(block, 0x55, sizeof block);
  Expect(pread(a, block, sizeof block, 32768) == static_cast<ssize_t>(sizeof block) && block[0] == 0 &&
             block[4095] == 0,
         "pread of the node reads the (blank) disc");
  int sector = 0;
  Expect(ioctl(a, BLKSSZGET, &sector) == 0 && sector == 2048, "BLKSSZGET is 2048");

  // INQUIRY asks for 96 bytes (CDB byte 4) into a 200-byte buffer, so resid must be 200 - 96 =
  // 104.
  unsigned char inq[6] = {0x12, 0, 0, 0, 96, 0}, data[200], sense[32];
  sg_io_hdr_t h;
  Expect(SgIo(a, inq, 6, SG_DXFER_FROM_DEV, data, 200, sense, 32, h) == 0 && h.status == 0 && data[0] == 5 &&
             h.resid == 200 - 96,
         "SG_IO INQUIRY with residual");
  unsigned char tur[6] = {0, 0, 0, 0, 0, 0};
  Expect(SgIo(a, tur, 6, SG_DXFER_NONE, nullptr, 0, sense, 32, h) == 0 && h.status == 0,
         "TEST UNIT READY is GOOD: the sr driver swallowed the attentions");
  // cdrdao sends direction 0 for commands without data.
  Expect(SgIo(a, tur, 6, 0, nullptr, 0, sense, 32, h) == 0 && h.status == 0,
         "direction ignored without data");

  const int empty = open("/dev/sr8", O_RDONLY | O_NONBLOCK);
  Expect(empty >= 0, "empty drive opens with O_NONBLOCK");
  // On the empty drive, the sense key is read from the low nibble of byte 2 and the additional
  // sense code from byte 12, as in fixed-format sense. Bit 0x08 of driver_status and SG_INFO_CHECK
  // must both be set.
  Expect(SgIo(empty, tur, 6, SG_DXFER_NONE, nullptr, 0, sense, 32, h) == 0 && h.status == 2 &&
             h.sb_len_wr == 18 && (sense[2] & 0x0F) == 2 && sense[12] == 0x3A && (h.driver_status & 0x08) &&
             (h.info & SG_INFO_CHECK),
         "CHECK CONDITION with 18 bytes of fixed sense");
  // The same command with mx_sb_len 16 must write 16 sense bytes instead of 18.
  Expect(SgIo(empty, tur, 6, SG_DXFER_NONE, nullptr, 0, sense, 16, h) == 0 && h.sb_len_wr == 16,
         "sense cut to mx_sb_len");
  // The 1 MiB buffer is static to keep it off the stack.
  static unsigned char big[1 << 20];
  errno = 0;
  Expect(SgIo(a, inq, 6, SG_DXFER_FROM_DEV, big, sizeof big, sense, 32, h) == -1 && errno == EINVAL,
         "a transfer beyond the queue limit is EINVAL");
  // h still holds the previous request, and only interface_id changes, so the ENOSYS must come
  // from the interface id check.
  h.interface_id = 'Q';
  errno = 0;
  Expect(ioctl(a, SG_IO, &h) == -1 && errno == ENOSYS, "a foreign interface id is ENOSYS");
  close(empty);
  close(shared);
  close(a);
  // Once every descriptor is closed, exclusive open must succeed again, so the exclusive claim is
  // released on close.
  const int again = open("/dev/sr7", O_RDWR | O_NONBLOCK | O_EXCL);
  Expect(again >= 0, "exclusive again after close");
  if (again >= 0) close(again);
  if (failures == 0) std::printf("ok\n");
  return failures == 0 ? 0 : 1;
}
