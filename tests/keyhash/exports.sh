#!/bin/sh
# Checks the symbols of the keyhash executable: its dynamic symbol table
# holds the five context operations, no other symbol anywhere carries their
# prefix (but for the compiler's local aliases of them), and the internal
# steps of the hash are not global.
set -eu
exe=$1

expected='T _vorn_keyhash_file
T _vorn_keyhash_finalize
T _vorn_keyhash_new
T _vorn_keyhash_release
T _vorn_keyhash_update'

dynamic=$(nm -D --defined-only "$exe" | awk '$3 ~ /_vorn_keyhash_/ { print $2, $3 }' | sort)
if [ "$dynamic" != "$expected" ]; then
  echo "dynamic symbols with the prefix:"; echo "$dynamic"
  echo "expected:"; echo "$expected"
  exit 1
fi

# The compiler may add a local alias of an operation that the library calls
# itself (NAME.localalias, at the same address); that is the same function.
all=$(nm "$exe" | awk '$NF ~ /_vorn_keyhash_/ { addr[$NF] = $1; type[$NF] = $2 }
  END {
    for (name in addr) {
      base = name; sub(/\.localalias$/, "", base)
      if (base != name && type[name] == "t" && addr[base] == addr[name]) continue
      print type[name], name
    }
  }' | sort -u)
if [ "$all" != "$expected" ]; then
  echo "symbols with the prefix:"; echo "$all"
  exit 1
fi

# Global (upper-case type) definitions of transform, finalize or selftest
# would make them callable from outside.
leaked=$(nm -C --defined-only "$exe" | awk '$2 ~ /^[A-Z]$/' |
  grep -E ' (.*[^_A-Za-z0-9])?(transform|finalize|selftest)\(' || true)
if [ -n "$leaked" ]; then
  echo "internal functions with external linkage:"; echo "$leaked"
  exit 1
fi
echo "keyhash exports: ok"
