#!/usr/bin/env bash
# norvane-cli virtual: create, insert, show, export, eject, and the errors a
# user meets. Usage: cli_virtual_test.sh NORVANE_CLI
set -euo pipefail
cli="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cli" virtual create --template dvd+r "$work/d1" | grep -q "blank DVD+R created" || fail "create"
[ -f "$work/d1/state.json" ] && [ -f "$work/d1/disc.img" ] || fail "disc folder files"
if "$cli" virtual create --template dvd+r "$work/d1" 2>"$work/err"; then fail "create over a disc"; fi
grep -q "already holds a disc" "$work/err" || fail "create over a disc: message"
if "$cli" virtual create --template floppy "$work/d2" 2>"$work/err"; then fail "unknown template"; fi
grep -q "unknown media template 'floppy'" "$work/err" || fail "unknown template: message"

printf '# lab\n[drive]\naddress = 0:0:0\n[drive]\nnode = /dev/sr9\n' >"$work/drives.conf"
"$cli" virtual insert --config "$work/drives.conf" --drive 1 "$work/d1" >/dev/null || fail "insert"
grep -q "^disc = $work/d1\$" "$work/drives.conf" || fail "insert writes the disc line"
grep -q "^# lab\$" "$work/drives.conf" || fail "insert keeps comments"
"$cli" virtual show --config "$work/drives.conf" | grep -q "drive 1: 0:1:0, letter W, node /dev/sr9: $work/d1" \
  || fail "show drives"
"$cli" virtual show "$work/d1" | grep -q "status: blank" || fail "show disc"

# A pressed disc made from an image exports the same bytes.
head -c $((40 * 2048)) /dev/urandom >"$work/image.iso"
"$cli" virtual create --template "dvd-rom:$work/image.iso" "$work/rom" >/dev/null || fail "create a ROM disc"
"$cli" virtual export "$work/rom" -o "$work/back.iso" >/dev/null || fail "export"
cmp -s "$work/image.iso" "$work/back.iso" || fail "export gives back the image"
"$cli" virtual export "$work/rom" --track 1 | grep -q "/t01.iso" || fail "export a track"

# An audio CD from a .bin/.cue pair: its tracks, and a sheet it cannot hold.
head -c $((900 * 2352)) /dev/urandom >"$work/cd.bin"
printf 'FILE "cd.bin" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:06:00\n' >"$work/cd.cue"
"$cli" virtual create --template "cd-rom:$work/cd.cue" "$work/acd" | grep -q "CD-ROM of 2 tracks created" \
  || fail "create an audio CD"
"$cli" virtual show "$work/acd" | grep -q "track 2 (session 1): start 450, size 450, recorded 450, audio" \
  || fail "show the audio CD's tracks"
cmp -s "$work/cd.bin" "$work/acd/s01.bin" || fail "the audio CD keeps the .bin"
printf 'FILE "cd.bin" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n' >"$work/data.cue"
if "$cli" virtual create --template "cd-rom:$work/data.cue" "$work/dcd" 2>"$work/err"; then fail "data cue"; fi
grep -q "only AUDIO tracks" "$work/err" || fail "data cue: message"
cmp -s "$work/image.iso" "$work/rom/t01.iso" || fail "the track is the image"

"$cli" virtual eject --config "$work/drives.conf" --drive 1 | grep -q "ejected from drive 1" || fail "eject"
grep -q "^disc" "$work/drives.conf" && fail "eject removes the disc line"
"$cli" virtual eject --config "$work/drives.conf" --drive 1 | grep -q "already empty" || fail "eject again"
if "$cli" virtual insert --config "$work/drives.conf" "$work/nowhere" 2>"$work/err"; then fail "insert nothing"; fi
grep -q "no disc here" "$work/err" || fail "insert nothing: message"
if "$cli" virtual export "$work/d1" --track 1 -o "$work/t1.iso" 2>"$work/err"; then fail "export of a blank disc"; fi
grep -q "no track 1" "$work/err" || fail "export of a blank disc: message"
if "$cli" virtual frobnicate 2>/dev/null; then fail "unknown action"; fi
echo ok
