#!/usr/bin/env bash
# The bash completion, sourced into a plain bash as bash-completion loads
# it: it registers for norvane-cli, offers every command norvane-cli lists
# and, for each, every option its usage names, and completes option values.
set -u
cli=$1
completion=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }

shopt -s extglob
# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: $completion does not load"; exit 1; }

registered=$(complete -p norvane-cli 2>&1)
[[ $registered == *"-F _norvane_cli"*"norvane-cli" ]] || fail "not registered: $registered"

# COMPREPLY for a command line whose last word is being typed.
replies() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _norvane_cli norvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}
expect() {  # expect WANTED WORDS...: WANTED among the replies
  local wanted=$1
  shift
  replies "$@" | grep -qx -- "$wanted" || fail "'$*' does not offer $wanted (offers: $(replies "$@" | tr '\n' ' '))"
}
refuse() {  # refuse UNWANTED WORDS...
  local unwanted=$1
  shift
  ! replies "$@" | grep -qx -- "$unwanted" || fail "'$*' offers $unwanted"
}

commands=$("$cli" --help | sed -n 's/^  \([a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "norvane-cli --help lists no commands"
for c in $commands; do
  expect "$c" norvane-cli "${c:0:1}"
  expect "$c" norvane-cli help "${c:0:1}"
  [ "$c" = virtual ] && continue  # its options follow an action word
  for option in $("$cli" help "$c" | grep -o -- '\(^\|[[ |]\)--\?[a-zA-Z][a-zA-Z0-9-]*' | sed 's/^[[ |]//' | sort -u); do
    expect "$option" norvane-cli "$c" "$option"
  done
done
expect --version norvane-cli --v
expect create norvane-cli virtual c
expect dvd+rw norvane-cli virtual create --template dvd+
refuse --verify norvane-cli burn-iso --v
refuse --full norvane-cli burn --f
exit $failed
