#!/bin/sh
# Checks the two forms of the context library: the shared library has the
# soname libkeyhash_context.so.1 and exports the five context operations and
# nothing else; the static archive makes only those five visible outside it,
# and is position-independent, so that it links into a shared object.
#
# usage: library_exports.sh SHARED_LIBRARY ARCHIVE CC
set -eu
shared=$1
archive=$2
cc=$3

expected='T _vorn_keyhash_file
T _vorn_keyhash_finalize
T _vorn_keyhash_new
T _vorn_keyhash_release
T _vorn_keyhash_update'
status=0

soname=$(readelf -dW "$shared" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [ "$soname" != libkeyhash_context.so.1 ]; then
  echo "soname: '$soname'"; status=1
fi

dynamic=$(nm -D --defined-only "$shared" | awk '{ print $2, $3 }' | sort)
if [ "$dynamic" != "$expected" ]; then
  echo "dynamic symbols of the shared library:"; echo "$dynamic"; status=1
fi

# Global or weak definitions of default visibility, over all the archive's
# members (readelf -s: Num Value Size Type Bind Vis Ndx Name).
visible=$(readelf -sW "$archive" |
  awk '($5 == "GLOBAL" || $5 == "WEAK") && $6 == "DEFAULT" && $7 != "UND" { print "T", $8 }' | sort)
if [ "$visible" != "$expected" ]; then
  echo "visible definitions in the archive:"; echo "$visible"; status=1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if ! "$cc" -shared -o "$tmp/whole.so" -Wl,--whole-archive "$archive" -Wl,--no-whole-archive \
    2>"$tmp/link.log"; then
  echo "the archive does not link into a shared object:"; cat "$tmp/link.log"; status=1
fi

[ $status -eq 0 ] && echo "library exports: ok"
exit $status
