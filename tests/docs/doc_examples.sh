#!/usr/bin/env bash
# Runs the examples shown in the documentation and compares what they print
# with what the documentation says they print.
#
# usage: doc_examples.sh BINDIR SOURCEDIR FILE...
#
# An example is a block whose first line starts with "$ ": in Markdown a
# fenced block, in a manual page an .EX/.EE block.  Each "$ " line is a
# command, and the lines up to the next command or the end of the block are
# its standard output.  Commands run in a scratch directory that has the
# examples/ directory of the source tree, with BINDIR first on the PATH.
set -euo pipefail

bindir=$1
srcdir=$2
shift 2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work"
ln -s "$srcdir/examples" "$tmp/work/examples"

# Splits FILE into $tmp/ex/N.cmd and $tmp/ex/N.out, one pair per command.
extract() {
  rm -rf "$tmp/ex"
  mkdir "$tmp/ex"
  case $1 in
    *.md) kind=md ;;
    *) kind=man ;;
  esac
  awk -v kind="$kind" -v dir="$tmp/ex" '
    function unescape(s) {
      # The few roff escapes the examples use, in an order that keeps an
      # escaped backslash from starting another escape.
      gsub(/\\-/, "-", s); gsub(/\\\(aq/, "\047", s); gsub(/\\\(ga/, "`", s)
      gsub(/\\\(ha/, "^", s); gsub(/\\\(ti/, "~", s); gsub(/\\&/, "", s)
      gsub(/\\e/, "\\", s)
      return s
    }
    function start_block() { inblock = 1; first = 1; active = 0 }
    function end_block() { inblock = 0; active = 0 }
    {
      line = $0
      if (kind == "md") {
        if (line ~ /^```/) { if (inblock) end_block(); else start_block(); next }
      } else {
        if (line ~ /^\.EX/) { start_block(); next }
        if (line ~ /^\.EE/) { end_block(); next }
      }
      if (!inblock) next
      if (kind == "man") line = unescape(line)
      if (first) { first = 0; if (line !~ /^\$ /) { inblock = 0; next } }
      if (line ~ /^\$ /) {
        n++
        active = 1
        printf "%s\n", substr(line, 3) > (dir "/" n ".cmd")
        printf "" > (dir "/" n ".out")
        next
      }
      if (active) printf "%s\n", line >> (dir "/" n ".out")
    }
  ' "$1"
}

status=0
checked=0
for doc in "$@"; do
  extract "$doc"
  for cmdfile in "$tmp"/ex/*.cmd; do
    [ -e "$cmdfile" ] || continue
    expected=${cmdfile%.cmd}.out
    cmd=$(cat "$cmdfile")
    checked=$((checked + 1))
    if ! (cd "$tmp/work" && PATH="$bindir:$PATH" bash -c "$cmd") >"$tmp/actual" 2>"$tmp/stderr"; then
      echo "$(basename "$doc"): \$ $cmd"
      echo "  failed:"; sed 's/^/    /' "$tmp/stderr"
      status=1
      continue
    fi
    if ! diff -u --label documented --label actual "$expected" "$tmp/actual" >"$tmp/diff"; then
      echo "$(basename "$doc"): \$ $cmd"
      echo "  prints other than documented:"
      sed 's/^/    /' "$tmp/diff"
      status=1
    fi
  done
done

if [ "$checked" -eq 0 ]; then
  echo "no examples found in: $*"
  exit 1
fi
[ "$status" -eq 0 ] && echo "$checked documented examples print what they show"
exit "$status"
