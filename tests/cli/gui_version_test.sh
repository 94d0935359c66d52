#!/usr/bin/env bash
# norvane --version answers without a display: it opens no window and asks
# no running instance, so it works over ssh and in package checks.
set -u
norvane=$1
version=$2
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=/nonexistent "$norvane" --version 2>&1)
code=$?
if [ $code -ne 0 ] || [ "$out" != "norvane $version" ]; then
  echo "FAIL: norvane --version gave exit $code and: $out"
  exit 1
fi
