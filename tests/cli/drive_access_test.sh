#!/usr/bin/env bash
# Drives as a Linux desktop has them, run the way a user runs norvane-cli, in
# a private mount namespace with its own /dev:
# - /dev/sr0 as root:cdrom 0660 and a user outside the group: every command
#   that chooses a drive says why it cannot be used and what to do (exit 3),
#   and never works on the virtual recorder in its place unless asked;
# - the same node for root, with no sr driver behind it: "no such drive";
# - the drive named as users name it: /dev/cdrom (a link), sr0, /dev/sg3;
# - a mounted disc (the recorder's shim node) and a second burn on a drive
#   that is burning: refused before anything is written, exit 3;
# - the bash completion offers the drive nodes that exist.
# Skips (77) where unshare --mount is not allowed.
set -u
cli=$1
shim=$2
completion=$3

if [ -z "${NORVANE_IN_NAMESPACE:-}" ]; then
  if ! unshare --mount true 2>/dev/null; then
    echo "SKIP: unshare --mount is not allowed here (needs root or user namespaces)"
    exit 77
  fi
  exec unshare --mount env NORVANE_IN_NAMESPACE=1 bash "$0" "$@"
fi

failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d /tmp/norvane-access.XXXXXX)
trap 'umount "$work/media/CD ROM" 2>/dev/null; rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir -p "$work/src/inner" "$work/home"
echo "a file" > "$work/src/inner/a.txt"
python3 - "$work/tone.wav" <<'EOF'
import sys, wave
w = wave.open(sys.argv[1], "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
w.writeframes(b"\0" * 4 * 44100 * 5)
EOF
chmod -R a+rX "$work"
chown nobody "$work/home"

# What the machine's own /dev gave us: only the shim's library and the
# virtual recorder stay reachable.
mount -t tmpfs -o mode=755 tmpfs /dev || { echo "SKIP: cannot mount a tmpfs on /dev"; exit 77; }
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/zero c 1 5
mknod -m 666 /dev/urandom c 1 9
ln -s /proc/self/fd /dev/fd
mknod /dev/sr0 b 11 0
chown root:cdrom /dev/sr0
chmod 0660 /dev/sr0
ln -s sr0 /dev/cdrom
# sysfs shows the block device behind a SCSI generic node.
mount -t tmpfs tmpfs /sys/class && mkdir -p /sys/class/scsi_generic/sg3/device/block/sr0

# run AS EXPECTED-EXIT WANTED-TEXT ARGS...: norvane-cli as `AS` (nobody or
# root) exits with the code and says the text, and never "insert".
run() {
  local as=$1 code=$2 wanted=$3
  shift 3
  local out rc
  if [ "$as" = nobody ]; then
    out=$(cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups env -u NORVANE_ASPI_LIBRARY \
      HOME="$work/home" "$cli" "$@" 2>&1)
  else
    out=$(cd "$work" && env -u NORVANE_ASPI_LIBRARY HOME="$work/home" "$cli" "$@" 2>&1)
  fi
  rc=$?
  [ "$rc" = "$code" ] || fail "$as: norvane-cli $*: exit $rc, wanted $code: $out"
  [[ $out == *"$wanted"* ]] || fail "$as: norvane-cli $*: does not say '$wanted': $out"
  if [ "$code" = 3 ] && [[ $out == *"insert"* || $out == *VIRTUAL* ]]; then
    fail "$as: norvane-cli $*: speaks of another drive: $out"
  fi
}

denied='/dev/sr0: permission denied. Add your user to the group "cdrom" (sudo usermod -aG cdrom $USER), or on a desktop seat give the drive the udev tag "uaccess"; then log out and in again.'
run nobody 3 "norvane-cli info: $denied" info
run nobody 3 "norvane-cli burn: $denied" burn src
run nobody 3 "norvane-cli burn-iso: $denied" burn-iso tone.wav
run nobody 3 "norvane-cli erase: $denied" erase
run nobody 3 "norvane-cli verify: $denied" verify src
run nobody 3 "norvane-cli burn: $denied" burn --drive /dev/sr0 src
run nobody 3 "norvane-cli burn: $denied" burn --drive /dev/cdrom src
run nobody 3 "norvane-cli info: $denied" info --drive sr0
run nobody 3 "norvane-cli info: $denied" info --drive /dev/sg3
run nobody 3 "norvane-cli info: $denied" info --drive C
run nobody 3 "norvane-cli audio: $denied" audio tone.wav
run nobody 3 "norvane-cli audio: $denied" audio --drive /dev/cdrom tone.wav
run nobody 3 "$denied" convert --from-cd -o home/out
run nobody 0 "unopenable: $denied" devices --pass-through-only
run nobody 3 "does not name an optical drive" info --drive /dev/null
run nobody 3 "not the generic node of an optical drive" info --drive sg9
# Asked for by the user, the virtual recorder is still there.
NORVANE_VIRTUAL_DISC=memory:cd-r-80 run nobody 0 "medium: CD-R" info --drive V
NORVANE_VIRTUAL_DISC=memory:cd-r-80 run nobody 0 "medium: CD-R" info --library libnorvane_virtual_aspi.so

# root opens the node, but no driver answers behind it.
run root 3 "norvane-cli info: /dev/sr0: no such drive (it was removed, or its driver is not loaded)." info
run root 3 "norvane-cli burn: /dev/sr0: no such drive" burn --drive /dev/cdrom src

# The bash completion offers the nodes and links that exist.
(
  shopt -s extglob
  # shellcheck source=/dev/null
  source "$completion"
  COMP_WORDS=(norvane-cli burn --drive "")
  COMP_CWORD=3
  _norvane_cli norvane-cli "" --drive
  offered=" ${COMPREPLY[*]} "
  [[ $offered == *" /dev/sr0 "* && $offered == *" /dev/cdrom "* ]] || { echo "FAIL: completion offers:$offered"; exit 1; }
  [[ $offered != *"/dev/sr1"* ]] || { echo "FAIL: completion offers a drive that does not exist:$offered"; exit 1; }
) || failed=1

# A mounted disc, and a drive another burn is using, on the recorder's shim.
rm /dev/sr0 /dev/cdrom
"$cli" virtual create --template cd-r-80 "$work/disc" >/dev/null || fail "virtual create"
printf '[drive]\naddress = 0:0:0\nletter = V\nnode = /dev/sr7\ndisc = %s\nclock_scale = 1\nopc_seconds = 4\n' \
  "$work/disc" > "$work/drives.conf"
shimmed() { LD_PRELOAD=$shim NORVANE_VIRTUAL_CONFIG=$work/drives.conf timeout -s KILL 120 "$cli" "$@" 2>&1; }
blank() { "$cli" virtual show "$work/disc" | grep -q '^status: blank'; }
blank || fail "the new disc is not blank: $("$cli" virtual show "$work/disc")"
mkdir -p "$work/media/CD ROM"
mount -t tmpfs /dev/sr7 "$work/media/CD ROM"
out=$(shimmed burn --drive /dev/sr7 "$work/src"); rc=$?
[ $rc = 3 ] && [[ $out == *"norvane-cli burn: the disc in /dev/sr7 is mounted at $work/media/CD ROM; unmount it first"* ]] ||
  fail "burn of a mounted disc: exit $rc: $out"
out=$(shimmed erase --drive /dev/sr7); rc=$?
[ $rc = 3 ] && [[ $out == *"is mounted at $work/media/CD ROM; unmount it first"* ]] || fail "erase of a mounted disc: exit $rc: $out"
out=$(cd "$work" && shimmed audio --drive /dev/sr7 tone.wav); rc=$?
[ $rc = 3 ] && [[ $out == *"norvane-cli audio: the disc in /dev/sr7 is mounted at $work/media/CD ROM; unmount it first"* ]] ||
  fail "audio on a mounted disc: exit $rc: $out"
blank || fail "the mounted disc was written: $("$cli" virtual show "$work/disc")"
out=$(shimmed info --drive /dev/sr7); rc=$?
[ $rc = 0 ] && [[ $out == *"medium: CD-R"* ]] || fail "info of a mounted disc (reading stays shared): exit $rc: $out"
umount "$work/media/CD ROM"

# Two burns on one drive: the second is refused while the first writes.
shimmed burn --drive /dev/sr7 "$work/src" > "$work/first.out" &
first=$!
# Waits until the first holds the disc (its lock shows in /proc/locks; a
# probe with flock would take the lock itself for a moment).
inode=$(stat -c %i "$work/disc/disc.img")
for _ in $(seq 100); do
  grep -q ":$inode " /proc/locks && break
  sleep 0.1
done
out=$(shimmed burn --drive /dev/sr7 "$work/src"); rc=$?
[ $rc = 3 ] && [[ $out == *"norvane-cli burn: /dev/sr7: the drive is busy"* ]] || fail "second burn: exit $rc: $out"
wait $first || fail "the first burn failed: $(cat "$work/first.out")"
recorded=$("$cli" virtual show "$work/disc" | grep -c '^track .*(session')
[ "$recorded" = 1 ] || fail "the disc holds $recorded recorded tracks, wanted the first burn's: $("$cli" virtual show "$work/disc")"

exit $failed
