#!/usr/bin/env bash
# The manual pages: free of groff and man warnings, and complete: every
# command norvane-cli lists and every option its usage names is described in
# norvane-cli.1, and so are the exit codes and the JSON events.
set -u
cli=$1
man_dir=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in "$man_dir/norvane-cli.1" "$man_dir/norvane.1"; do
  out=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$out" ] || fail "groff warns about $page: $out"
  if command -v man >/dev/null; then
    out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$out" ] || fail "man warns about $page: $out"
  fi
done

# The page's text with groff's escaped hyphens as plain ones.
text=$(sed 's/\\-/-/g' "$man_dir/norvane-cli.1")
commands=$("$cli" --help | sed -n 's/^  \([a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "norvane-cli --help lists no commands"
for c in $commands; do
  grep -q "^\.SS \"$c[ \"]" <<<"$text" || fail "no section for the command $c"
  for option in $("$cli" help "$c" | grep -o -- '\(^\|[[ |]\)--\?[a-zA-Z][a-zA-Z0-9-]*' | sed 's/^[[ |]//' | sort -u); do
    grep -q -- "$option\b" <<<"$text" || fail "$c's option $option is not described"
  done
done
for code in 0 1 2 3 4; do
  sed -n '/^\.SH EXIT STATUS/,/^\.SH JSON/p' <<<"$text" | grep -qx "\.B $code" || fail "exit code $code is not described"
done
for event in start progress log result end; do
  sed -n '/^\.SH JSON EVENTS/,/^\.SH ENVIRONMENT/p' <<<"$text" | grep -qx "\.B $event" ||
    fail "the JSON event $event is not described"
done
# The window program's command words, as its page lists them.
gui=$(sed 's/\\-/-/g' "$man_dir/norvane.1")
for word in A AB B R RB C E I FLY BISO DUDA; do
  sed -n '/^\.SH COMMAND WORDS/,/^\.SH OPTIONS/p' <<<"$gui" | grep -qx "\.B $word" || fail "the word $word is not described"
done
exit $failed
