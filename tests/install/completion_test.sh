#!/usr/bin/env bash
# Installs the programs and their shell completion into a scratch prefix,
# has bash-completion find and load each program's completion there as it
# does on first use of the command, and runs the completion function on
# partial words: options complete, other words are left to file names.
# Each program's completion offers exactly the options its --help lists.
# Then zsh, with the installed functions, completes partial options too.
#
# usage: completion_test.sh BUILDDIR
set -euo pipefail

build=$1
loader=/usr/share/bash-completion/bash_completion
if [ ! -f "$loader" ]; then
  echo "bash-completion is not installed (Debian package bash-completion)"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }

# Prints what completing the last of the words gives, one reply a line, in
# a bash that has only bash-completion and the scratch prefix's share
# directory to load completions from.
complete_words() {
  XDG_DATA_DIRS=$tmp/prefix/share BASH_COMPLETION_USER_DIR=$tmp/none \
    bash --norc --noprofile -c '
      source "$1"
      shift
      __load_completion "$1" || { echo "no completion loaded for $1"; exit 1; }
      registration=$(complete -p "$1") || exit 1
      function=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$registration")
      COMP_WORDS=("$@")
      COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"
      COMP_POINT=${#COMP_LINE}
      COMPREPLY=()
      "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}"
    ' bash "$loader" "$@" | sed '/^$/d' | sort
}

# The program, then the words of the command line; the replies after
# "=>", or "(none)" where completion falls back to file names.
while read -r line; do
  words=${line%% => *}
  expected=${line#* => }
  # shellcheck disable=SC2086  # the words split as bash would split them
  actual=$(complete_words $words | tr '\n' ' ' | sed 's/ $//')
  [ -n "$actual" ] || actual="(none)"
  [ "$actual" = "$expected" ] || fail "completing '$words' gives '$actual', not '$expected'"
done <<'EOF'
keyhash --ch => --check
keyhash --key => --key-file
keyhash --s => --status --strict
keyhash --t => --tag
keyhash --w => --warn
keyhash --rec => --recursive
keyhash --files => --files-from --files0-from
keyhash --files-from ./fi => (none)
keyhash key -- --ch => (none)
keyhash ./fi => (none)
listpeek --de => --decimal
listpeek --a => --advanced --assume-hex
listpeek --check --v => --verbose --version
listpeek ./fi => (none)
EOF

# The options the programs list, the short ones too ("--help, -h"), are the
# ones their completion offers for a lone "-".
for program in keyhash listpeek; do
  "$tmp/prefix/bin/$program" --help |
    awk '/^  -/ { print $1; if ($1 ~ /,$/) print $2 }' | tr -d , | sort >"$tmp/help"
  complete_words "$program" - >"$tmp/offered"
  diff -u --label "$program --help" --label completion "$tmp/help" "$tmp/offered" ||
    fail "the completion of $program offers other options than its --help lists (completions/$program.bash)"
done

# zsh, where it is installed: the programs' options from their --help.
if command -v zsh >/dev/null; then
  # The program, the partial option, and the line completion makes of it.
  while read -r program partial completed; do
    zsh -f "$(dirname "$0")/zsh_complete.zsh" "$tmp/prefix/share/zsh/site-functions" \
      "$tmp/prefix/bin" "$program $completed" "$program $partial" >"$tmp/zsh.log" 2>&1 ||
      { cat -v "$tmp/zsh.log"; fail "zsh does not complete '$program $partial' to '$completed'"; }
  done <<'EOF'
keyhash --ch --check
keyhash --key --key-file
keyhash --rec --recursive
keyhash --files0 --files0-from
keyhash --ta --tag
listpeek --de --decimal
listpeek --as --assume-hex
EOF
else
  echo "zsh is not installed: its completion is not tried"
fi

echo "completion: ok"
