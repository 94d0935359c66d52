#!/usr/bin/env bash
# Lets the Linux kernel read an image: boots the installed Debian kernel under
# QEMU (software emulation) with a tiny busybox initramfs, attaches the image
# as a virtio disc, mounts it read-only as iso9660 (Rock Ridge, then with
# norock for the Joliet view), runs `md5sum -c MD5SUMS` from the mount's root
# and lists the tree with `ls -lnR`.
#
# Usage: kernel_reader.sh IMAGE [WORKDIR]
# Prints, on stdout, the sections the guest wrote between the markers:
#   ==== BEGIN <name> ====
#   ...
#   ==== END <name> rc=<exit status> ====
# for the names mount-rr, md5sum-rr, ls-rr, mount-joliet, md5sum-joliet,
# ls-joliet and dmesg (the kernel's log of the reading, where isofs reports
# what it rejects). Exits 0 when the guest finished (whatever it found), 2
# when the kernel, QEMU or busybox is missing, 3 when the guest did not
# finish. NORVANE_KERNEL_TIMEOUT (seconds, 240) bounds the boot.
set -euo pipefail

image="${1:?usage: kernel_reader.sh IMAGE [WORKDIR]}"
work="${2:-}"
timeout_seconds="${NORVANE_KERNEL_TIMEOUT:-240}"

die() {
  echo "kernel_reader: $2" >&2
  exit "$1"
}

[ -r "$image" ] || die 2 "cannot read $image"
command -v qemu-system-x86_64 >/dev/null || die 2 "qemu-system-x86_64 missing (package qemu-system-x86)"
command -v cpio >/dev/null || die 2 "cpio missing"
command -v modinfo >/dev/null || PATH="$PATH:/sbin:/usr/sbin"
command -v modinfo >/dev/null || die 2 "modinfo missing (package kmod)"
busybox=/bin/busybox
# grep reads the whole list: with -q it would stop at the match, and the
# SIGPIPE busybox then gets fails the pipeline under pipefail.
if ! { [ -x "$busybox" ] && "$busybox" --list 2>/dev/null | grep -x insmod >/dev/null; }; then
  die 2 "busybox-static missing"
fi
# A dynamically linked busybox would need its libraries in the initramfs.
if ldd "$busybox" >/dev/null 2>&1; then die 2 "$busybox is not static (package busybox-static)"; fi

# The newest installed kernel that has its modules.
kernel="" version=""
for k in $(printf '%s\n' /boot/vmlinuz-* | sort -V -r); do
  v="${k#/boot/vmlinuz-}"
  if [ -f "$k" ] && [ -d "/lib/modules/$v" ]; then
    kernel="$k" version="$v"
    break
  fi
done
[ -n "$kernel" ] || die 2 "no /boot/vmlinuz-* with /lib/modules (package linux-image-amd64)"
[ -r "$kernel" ] || die 2 "cannot read $kernel"

if [ -z "$work" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
root="$work/initramfs"
rm -rf "$root"
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/mnt" "$root/tmp"
cp "$busybox" "$root/bin/busybox"
for applet in sh mount umount md5sum ls find stat cat insmod poweroff mkdir sleep echo dmesg; do
  ln -s busybox "$root/bin/$applet"
done

# The modules that read the image, each after what it depends on (isofs and
# its nls, the virtio PCI transport and the virtio disc). Modules built into
# the kernel have no file and need no loading.
order=()
declare -A seen=()
add_module() {
  local name="$1" dep file
  [ -n "${seen[$name]:-}" ] && return 0
  seen[$name]=1
  file="$(modinfo -k "$version" -F filename "$name" 2>/dev/null || true)"
  case "$file" in
  "" | "(builtin)") return 0 ;;
  esac
  for dep in $(modinfo -k "$version" -F depends "$name" | tr ',' ' '); do
    add_module "$dep"
  done
  order+=("$file")
}
for m in isofs nls_utf8 virtio_pci virtio_blk; do
  file="$(modinfo -k "$version" -F filename "$m" 2>/dev/null || true)"
  [ -n "$file" ] || die 2 "kernel $version has no module $m"
  add_module "$m"
done
: >"$root/modules/order"
for file in "${order[@]}"; do
  base="$(basename "$file")"
  case "$file" in
  *.ko.xz) xz -dc "$file" >"$root/modules/${base%.xz}" ;;
  *.ko.zst) zstd -qdc "$file" >"$root/modules/${base%.zst}" ;;
  *.ko.gz) gzip -dc "$file" >"$root/modules/${base%.gz}" ;;
  *) cp "$file" "$root/modules/$base" ;;
  esac
  echo "${base%.ko*}.ko" >>"$root/modules/order"
done

cat >"$root/init" <<'EOF'
#!/bin/sh
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Kernel messages would interleave with the sections on the console: they
# are kept in the log and printed in a section of their own at the end.
dmesg -n 1
for m in $(cat /modules/order); do
  insmod /modules/$m || echo "insmod $m failed"
done
# The disc appears once the virtio driver has probed it.
n=0
while [ ! -b /dev/vda ] && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done

echo
section() { # name, command...
  name=$1
  shift
  echo "==== BEGIN $name ===="
  "$@" 2>&1
  echo "==== END $name rc=$? ===="
}
view() { # name, mount options
  mkdir -p /mnt/$1
  section mount-$1 mount -t iso9660 -o $2 /dev/vda /mnt/$1
  if [ -d /mnt/$1 ] && cd /mnt/$1; then
    section md5sum-$1 md5sum -c MD5SUMS
    section ls-$1 ls -lnR .
    cd /
  fi
  umount /mnt/$1 2>/dev/null
}
# From here on the log holds only what the reading brought.
dmesg -c >/dev/null
view rr ro
view joliet ro,norock
section dmesg dmesg
echo "==== READER DONE ===="
poweroff -f
EOF
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"

console="$work/console.log"
rm -f "$console"
# The image is attached read-only (snapshot): the guest can change nothing.
set +e
timeout --kill-after=10 "$timeout_seconds" qemu-system-x86_64 \
  -accel tcg -m 256 -smp 1 -nographic -no-reboot -nodefaults \
  -kernel "$kernel" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3" \
  -serial "file:$console" -monitor none \
  -drive "file=$image,format=raw,if=virtio,readonly=on" \
  </dev/null >"$work/qemu.log" 2>&1
qemu_rc=$?
set -e
if ! grep -q '^==== READER DONE ====' "$console" 2>/dev/null; then
  echo "kernel_reader: the guest did not finish (qemu exit $qemu_rc); console:" >&2
  tail -n 40 "$console" >&2 2>/dev/null || true
  cat "$work/qemu.log" >&2 || true
  exit 3
fi
# The serial console ends lines with CR LF, and the firmware and the kernel
# send terminal resets that may share a line with the guest's first marker.
tr -d '\r' <"$console" | sed -e 's/\x1bc//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' |
  sed -n '/^==== BEGIN /,/^==== END /p'
