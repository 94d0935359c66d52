#!/usr/bin/env bash
# cmake --install into a scratch DESTDIR: every file the table names is there
# (a row whose source is not in the source tree is skipped, and said so),
# nothing else is, the installed programs do not point into the build
# folder, and the desktop entry, AppStream metadata and MIME type pass the
# validators distributions run on them.
set -u
src=$NORVANE_SOURCE_DIR
build=$NORVANE_BINARY_DIR
lib=$NORVANE_PRIVATE_LIBDIR
bin=$NORVANE_BINDIR
scratch=$(mktemp -d "${TMPDIR:-/tmp}/norvane-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=/usr
root="$scratch/root"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

if ! DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log"
  fail "cmake --install"
  exit 1
fi
tree="$root$prefix"

# installed path (under the prefix) | the source it comes from ("-": built)
rows=(
  "$bin/norvane|-"
  "$bin/norvane-cli|-"
  "$lib/libnorvane_virtual_aspi.so|-"
  "$lib/libnorvane_virtual_shim.so|virtual/sg_shim.cpp"
  "share/applications/norvane.desktop|resources/norvane.desktop"
  "share/mime/packages/norvane-project.xml|resources/norvane-project.xml"
  "share/metainfo/io.github.norvane.norvane.metainfo.xml|resources/norvane.metainfo.xml"
  "share/doc/norvane/manual.html|docs/manual.html"
  "share/doc/norvane/troubleshooting.html|docs/troubleshooting.html"
  "share/doc/norvane/copyright|packaging/copyright"
  "share/man/man1/norvane.1.gz|docs/man/norvane.1"
  "share/man/man1/norvane-cli.1.gz|docs/man/norvane-cli.1"
  "share/bash-completion/completions/norvane-cli|resources/bash-completion/norvane-cli"
  "share/icons/hicolor/scalable/apps/norvane.svg|resources/icons/hicolor/scalable/apps/norvane.svg"
)
for size in 16 22 24 32 48 64 128 256; do
  rows+=("share/icons/hicolor/${size}x${size}/apps/norvane.png|resources/icons/hicolor/${size}x${size}/apps/norvane.png")
done
# Any further icon size the source tree has is installed as well.
while read -r icon; do
  [[ -n $icon ]] && rows+=("share/${icon#resources/}|$icon")
done < <(cd "$src" && find resources/icons/hicolor -path '*/apps/norvane.*' 2>/dev/null | sort)

expected="$scratch/expected"
: >"$expected"
for row in "${rows[@]}"; do
  path=${row%%|*}
  from=${row#*|}
  if [[ $from != - && ! -e "$src/$from" ]]; then
    echo "skipped: $path ($from is not in the source tree)"
    continue
  fi
  # Manual pages may be installed compressed.
  if [[ $path == share/man/* && ! -e "$tree/$path" && -e "$tree/$path.gz" ]]; then path=$path.gz; fi
  echo "$path" >>"$expected"
  if [[ ! -f "$tree/$path" ]]; then
    fail "missing $prefix/$path"
  else
    echo "ok: $prefix/$path"
  fi
done

# Nothing is installed that the table does not name (static libraries,
# headers, test programs).
(cd "$tree" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$scratch/installed"
sort -u -o "$expected" "$expected"
while read -r extra; do
  [[ -n $extra ]] && fail "installed but not expected: $prefix/$extra"
done < <(comm -13 "$expected" "$scratch/installed")
if [[ -e "$root/usr/local" || -n $(find "$root" -maxdepth 1 -mindepth 1 ! -name usr) ]]; then
  fail "files outside the prefix: $(cd "$root" && find . -maxdepth 2 | tr '\n' ' ')"
fi

# The installed programs carry no search path into the build folder, and the
# libraries are shared objects.
for f in "$bin/norvane" "$bin/norvane-cli" "$lib/libnorvane_virtual_aspi.so"; do
  [[ -f "$tree/$f" ]] || continue
  if readelf -d "$tree/$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$f has a search path into the build folder: $(readelf -d "$tree/$f" | grep -E 'R(UN)?PATH')"
  fi
done
if [[ -f "$tree/$lib/libnorvane_virtual_aspi.so" ]] && ! readelf -h "$tree/$lib/libnorvane_virtual_aspi.so" | grep -q 'DYN'; then
  fail "$lib/libnorvane_virtual_aspi.so is not a shared object"
fi

# The validators.
desktop="$tree/share/applications/norvane.desktop"
if ! out=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $out ]]; then
  fail "desktop-file-validate: $out"
else
  echo "ok: desktop-file-validate"
fi
metainfo="$tree/share/metainfo/io.github.norvane.norvane.metainfo.xml"
if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
else
  echo "ok: appstreamcli validate"
fi
# The metadata names the installed desktop entry and programs.
grep -q '<launchable type="desktop-id">norvane.desktop</launchable>' "$metainfo" || fail "metainfo does not launch norvane.desktop"
for b in norvane norvane-cli; do
  grep -q "<binary>$b</binary>" "$metainfo" || fail "metainfo does not name $b"
  [[ -x "$tree/$bin/$b" ]] || fail "$bin/$b is not executable"
done
# The MIME type compiles into a database, and the desktop entry's own type is in it.
if ! out=$(update-mime-database "$tree/share/mime" 2>&1); then
  fail "update-mime-database: $out"
elif ! grep -q '^application/x-norvane-project' "$tree/share/mime/types"; then
  fail "application/x-norvane-project is not in the MIME database"
else
  echo "ok: MIME database"
fi
exit $status
