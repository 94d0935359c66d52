#!/usr/bin/env bash
# The Debian package: built with cpack from the build folder, with its
# control fields and dependencies, no lintian errors, and unpacked into a
# scratch root whose norvane-cli starts and finds the virtual recorder's
# library that the package installed, not the one in the build folder.
set -u
build=$NORVANE_BINARY_DIR
version=$NORVANE_VERSION
scratch=$(mktemp -d "${TMPDIR:-/tmp}/norvane-deb-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  fail "cpack -G DEB"
  exit 1
fi
deb=$(ls "$scratch"/pkg/norvane_*.deb 2>/dev/null | head -n 1)
if [[ -z $deb ]]; then
  fail "cpack made no norvane_*.deb: $(ls "$scratch/pkg")"
  exit 1
fi
echo "package: $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }

# Control fields.
[[ $(field Package) == norvane ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version), expected $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
for f in Section Priority Maintainer Description; do
  [[ -n $(field "$f") ]] || fail "no $f field"
done
# Dependencies: what dpkg-shlibdeps found in the programs (the C library,
# Qt), and FFmpeg, which the programs load by soname at run time, named as
# Debian names the packages of the sonames the build used.
depends=$(field Depends)
echo "Depends: $depends"
wanted=(libc6 libstdc++6 libqt6widgets6 libudev1)
for lib in libavformat libavcodec libavutil libswresample; do
  major=$(pkg-config --modversion "$lib" | cut -d. -f1)
  wanted+=("$lib$major")
done
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/^ *//; s/ *$//' | sort -u)
for pkg in "${wanted[@]}"; do
  grep -qxF "$pkg" <<<"$names" || fail "Depends lacks $pkg"
done
# Every dependency is a package installed here, where the programs were
# built and run (a misspelt name would make the package uninstallable).
for pkg in $names; do
  [[ $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null) == "install ok installed" ]] ||
    fail "Depends names $pkg, which is not an installed package"
done

# Files belong to root, and the documentation folder has what Debian asks.
if dpkg-deb -c "$deb" | awk '{print $2}' | grep -v '^root/root$' | grep -q .; then
  fail "files not owned by root/root: $(dpkg-deb -c "$deb" | awk '$2 != "root/root"' | head -3)"
fi
for f in ./usr/share/doc/norvane/copyright ./usr/share/doc/norvane/changelog.gz; do
  dpkg-deb -c "$deb" | awk '{print $6}' | grep -qx "$f" || fail "package lacks $f"
done

# lintian: no errors; the warnings are printed for the record.
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1
cat "$scratch/lintian.log"
if grep -q '^E: ' "$scratch/lintian.log"; then
  fail "lintian reports errors"
else
  echo "ok: lintian reports no errors"
fi

# Unpacked into a scratch root and run from there, with a scratch home.
root="$scratch/root"
dpkg -x "$deb" "$root" || fail "dpkg -x"
cli="$root/usr/bin/norvane-cli"
home="$scratch/home"
mkdir -p "$home"
run() {
  env -u NORVANE_ASPI_LIBRARY -u NORVANE_VIRTUAL_CONFIG -u NORVANE_VIRTUAL_DISC -u XDG_CONFIG_HOME \
    -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" "$cli" "$@"
}
lib="$(cd "$root" && find . -name libnorvane_virtual_aspi.so | sed 's|^\.||')"
[[ -n $lib ]] || fail "the package has no libnorvane_virtual_aspi.so"
# command | exit code | text its output must hold
cases=(
  "--version|0|norvane-cli $version"
  "help|0|Usage: norvane-cli COMMAND"
  "devices|0|transport: library $root$lib"
  "devices --library-only|0|drives: 1"
  "no-such-command|2|unknown command"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args code text <<<"$c"
  # shellcheck disable=SC2086
  out=$(run $args 2>&1)
  got=$?
  if [[ $got -ne $code ]]; then
    fail "norvane-cli $args: exit $got, expected $code; output: $out"
  elif ! grep -qF -- "$text" <<<"$out"; then
    fail "norvane-cli $args: output lacks '$text': $out"
  else
    echo "ok: norvane-cli $args"
  fi
done
# Running the installed programs writes nothing beside them.
if [[ -n $(find "$root/usr/bin" -mindepth 1 ! -name norvane ! -name norvane-cli) ]]; then
  fail "files appeared beside the programs: $(ls "$root/usr/bin")"
fi
# The desktop program finds every library it links.
if ldd "$root/usr/bin/norvane" | grep -q 'not found'; then
  fail "norvane: $(ldd "$root/usr/bin/norvane" | grep 'not found')"
fi
exit $status
