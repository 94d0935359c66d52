#!/usr/bin/env bash
# Free and total blocks that `norvane-cli info` reads through SG_IO, against
# what xorriso (libburn) reads from the same blank virtual disc through the
# same preload shim. libisoburn keeps the first 32 blocks (64 KiB) of
# overwritable media for its own copy of the volume descriptors, so there it
# reports 32 blocks fewer than the drive offers.
# Usage: cross_check_xorriso.sh SHIM.so NORVANE-CLI
set -u
shim=$1
cli=$2
status=0
for medium in cd-r-80 cd-rw dvd-r dvd-rw dvd+r dvd+r-dl bd-r-25 dvd+rw dvd-ram; do
  run() { env LD_PRELOAD="$shim" NORVANE_VIRTUAL_DISC="memory:$medium" NORVANE_VIRTUAL_NODE=/dev/sr0 "$@"; }
  peer=$(run xorriso -outdev /dev/sr0 -tell_media_space 2>&1 | sed -n 's/^Media space *: *\([0-9]*\)s.*/\1/p')
  ours=$(run "$cli" info --drive /dev/sr0 | sed -n 's/^free_blocks: //p')
  reserve=0
  case $medium in dvd+rw | dvd-ram) reserve=32 ;; esac
  if [[ -z "$peer" || -z "$ours" || $((ours - reserve)) -ne $peer ]]; then
    echo "MISMATCH $medium: norvane free_blocks=$ours, xorriso media space=$peer (reserve $reserve)"
    status=1
  else
    echo "ok $medium: $ours blocks"
  fi
done
exit $status
