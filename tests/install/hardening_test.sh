#!/usr/bin/env bash
# Reads the built programs and shared library and fails unless each carries
# the hardening it is built with: stack protector, fortified calls (on
# optimised builds), control-flow protection on x86-64, position-independent
# code, full RELRO with immediate binding, and a stack that cannot be run.
#
# usage: hardening_test.sh FORTIFY PROGRAM... -- LIBRARY...
#   FORTIFY is 1 when the build is optimised, and fortified calls are due.
set -euo pipefail

fortify=$1
shift
programs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  programs+=("$1")
  shift
done
[ $# -gt 0 ] || { echo "usage: $0 FORTIFY PROGRAM... -- LIBRARY..."; exit 2; }
shift
libraries=("$@")

for tool in readelf objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (Debian package binutils)"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# What every ELF file here must have, program or library.
check_common() {
  local elf=$1 name
  name=$(basename "$elf")
  readelf -hW "$elf" >"$tmp/header"
  readelf -lW "$elf" >"$tmp/segments"
  readelf -dW "$elf" >"$tmp/dynamic"
  readelf --dyn-syms -W "$elf" >"$tmp/symbols"

  grep -q ' GNU_RELRO ' "$tmp/segments" || fail "$name: no RELRO segment (-z relro)"
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' "$tmp/dynamic" ||
    fail "$name: symbols bound lazily, not at start-up (-z now)"
  local stack
  stack=$(awk '$1 == "GNU_STACK" { print $(NF - 1) }' "$tmp/segments")
  [ "$stack" = RW ] || fail "$name: stack segment '${stack:-missing}', not RW (-z noexecstack)"
  grep -q ' UND __stack_chk_fail' "$tmp/symbols" ||
    fail "$name: no stack protector (-fstack-protector-strong)"
}

# x86-64: each function that an indirect jump may enter starts with endbr64.
check_cf_protection() {
  local elf=$1 function=$2 first
  objdump -d --no-show-raw-insn --disassemble="$function" "$elf" >"$tmp/code"
  first=$(awk -v f="<$function>:" '$2 == f { getline; print $2; exit }' "$tmp/code")
  [ "$first" = endbr64 ] ||
    fail "$(basename "$elf"): $function starts with '${first:-nothing}', not endbr64 (-fcf-protection)"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
readelf -hW "${programs[0]}" >"$tmp/header"
machine=$(awk -F: '$1 ~ /Machine/ { gsub(/^ +/, "", $2); print $2 }' "$tmp/header")

for program in "${programs[@]}"; do
  check_common "$program"
  name=$(basename "$program")
  grep -Eq 'Type: +DYN' "$tmp/header" || fail "$name: not position-independent (-pie)"
  grep -Eq '\(FLAGS_1\).*PIE' "$tmp/dynamic" || fail "$name: not marked as a PIE"
  if [ "$fortify" = 1 ]; then
    grep -Eq ' UND __[a-z_]+_chk(@|$)' "$tmp/symbols" ||
      fail "$name: calls no fortified function (-D_FORTIFY_SOURCE)"
  fi
  [ "$machine" != "Advanced Micro Devices X86-64" ] || check_cf_protection "$program" main
done

# No fortify check for the library: every copy and read in it has a size
# the compiler proves in bounds, so its fortified build keeps the plain
# calls and nothing in the file tells the two builds apart.  It is compiled
# with the flags of the programs, which are set once for the whole tree.
for library in "${libraries[@]}"; do
  check_common "$library"
  if [ "$machine" = "Advanced Micro Devices X86-64" ]; then
    for function in _vorn_keyhash_new _vorn_keyhash_update _vorn_keyhash_finalize \
      _vorn_keyhash_release _vorn_keyhash_file; do
      check_cf_protection "$library" "$function"
    done
  fi
done

[ $failures -eq 0 ] || exit 1
echo "hardening: ok"
