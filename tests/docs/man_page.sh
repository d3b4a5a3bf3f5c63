#!/usr/bin/env bash
# Checks a manual page against its program: it formats without a single
# warning, renders within 80 columns, carries the program's version, has the
# sections a reader looks for, and documents every option the program
# takes (and, for keyhash, every operation the executable exports).
#
# usage: man_page.sh PAGE PROGRAM [ERROR_TABLE]
# With ERROR_TABLE (listpeek's error_texts.h) every error text in it must
# have an entry of its own in the page.
set -euo pipefail

page=$1
prog=$2
table=${3:-}
name=$(basename "$prog")

for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (Debian: apt-get install groff-base man-db)"
    exit 77
  fi
done

fail=0
problem() { echo "$page: $*"; fail=1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Formatting: every warning category on, none may fire.
if ! groff -ww -z -man "$page" 2>"$tmp/groff.err" || [ -s "$tmp/groff.err" ]; then
  problem "groff -ww -z -man is not clean:"; sed 's/^/  /' "$tmp/groff.err"
fi

# Rendering as a reader sees it, at a fixed width.
if ! MANWIDTH=80 man -l -P cat "$page" >"$tmp/rendered" 2>"$tmp/man.err" || [ -s "$tmp/man.err" ]; then
  problem "man -l is not clean:"; sed 's/^/  /' "$tmp/man.err"
fi
width=$(wc -L <"$tmp/rendered")
[ "$width" -le 80 ] || problem "renders $width columns wide at MANWIDTH=80"

# The version in the header is the program's own.
version=$("$prog" --version | sed -n '1s/^.* (Vornkit) //p')
header=$(sed -n 's/^\.TH .*"Vornkit \([^"]*\)".*/\1/p' "$page")
[ -n "$version" ] && [ "$header" = "$version" ] ||
  problem "header says Vornkit '$header', $name --version says '$version'"

case $name in
  listpeek)
    # The options of its own help text.
    options=$("$prog" --help | sed -n 's/^  \(--[a-z-]*\) .*/\1/p')
    sections="NAME SYNOPSIS DESCRIPTION OPTIONS INPUT OUTPUT EXIT_STATUS DIAGNOSTICS EXAMPLES"
    ;;
  keyhash)
    # The options of its own help text, short forms ("--help, -h") included.
    options=$("$prog" --help | sed -n 's/^  \(--[a-z-]*\)\(, \(-[a-z]\)\)\{0,1\} .*/\1 \3/p')
    sections="NAME SYNOPSIS DESCRIPTION OPTIONS OUTPUT SELF-TEST EXIT_STATUS DIAGNOSTICS
              SECURITY CONTEXT_API EXAMPLES"
    ;;
  *) echo "no checks for $name"; exit 1 ;;
esac
[ -n "$options" ] || problem "could not read the options of $name"
options="$options --"

for section in $sections; do
  roff=$(printf '%s' "$section" | sed 's/_/ /g; s/-/\\\\-/g')
  grep -qx "\\.SH $roff" "$page" || problem "no section ${section//_/ }"
done

# Every option is an entry (.TP tag) of its own, with its argument if it
# takes one, and appears in the synopsis.
awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$page" >"$tmp/tags"
sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' "$tmp/rendered" >"$tmp/synopsis"
for opt in $options; do
  tag=${opt//-/\\-}
  grep -qxF ".B $tag" "$tmp/tags" || grep -qF ".BI $tag \" " "$tmp/tags" ||
    problem "option $opt has no entry"
  grep -qF -- "$opt" "$tmp/synopsis" || problem "option $opt is not in the synopsis"
done

if [ "$name" = keyhash ]; then
  ops=$(nm -D --defined-only "$prog" | awk '$3 ~ /^_vorn_keyhash_/ { print $3 }')
  [ -n "$ops" ] || problem "no exported operations found in $prog"
  for op in $ops; do
    grep -qxF ".B $op" "$tmp/tags" || problem "exported operation $op has no entry"
  done
  tr -s ' \n' '  ' <"$tmp/rendered" | grep -q 'visible to other local users' ||
    problem "no warning that a key on the command line is visible to other users"
fi

# Each text of the table is an entry (.B TEXT, or .BR "TEXT" where a
# period follows); a text with a number in it is one up to the number.
if [ -n "$table" ]; then
  texts=$(sed -n 's/^ *{err::[a-z0-9_]*, reported_by::[a-z]*, "\(.*\)"},$/\1/p' "$table")
  [ -n "$texts" ] || problem "could not read the error texts of $table"
  while IFS= read -r text; do
    case $text in
      *%*) grep -qF ".BI \"${text%%%*}\"" "$page" || problem "error text '$text' has no entry" ;;
      *) grep -qxF ".B $text" "$page" || grep -qF ".BR \"$text\"" "$page" ||
           problem "error text '$text' has no entry" ;;
    esac
  done <<<"$texts"
fi

[ "$fail" -eq 0 ] && echo "$page: ok"
exit "$fail"
