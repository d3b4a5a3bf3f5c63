#!/usr/bin/env bash
# Builds the release packages with cpack, lists their contents, and checks
# that each holds exactly what `cmake --install` installs, byte for byte,
# and that the DEB carries sound control data and root-owned files.
#
# usage: package_test.sh BUILDDIR VERSION
set -euo pipefail

build=$1
version=$2

# The DEB's dependencies are read from the programs by dpkg-shlibdeps, which
# cpack runs on the files that `file` reports as executables.
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "${tool%%:*} is not installed (Debian package ${tool#*:})"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# cpack first: it brings the build up to date before it packages, and the
# install that the packages are compared with must see the same build.
cpack --config "$build/CPackConfig.cmake" -G "DEB;TGZ" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack failed"; }
cmake --install "$build" --prefix "$tmp/installed" >/dev/null

deb=$(echo "$tmp"/pkg/vornkit_"$version"_*.deb)
tgz=$tmp/pkg/vornkit-$version-Linux.tar.gz
[ -f "$deb" ] || fail "no DEB: $(ls "$tmp/pkg")"
[ -f "$tgz" ] || fail "no TGZ: $(ls "$tmp/pkg")"

echo "== $(basename "$deb")"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "== $(basename "$tgz")"
tar -tzvf "$tgz"

# Control data.
[ "$(dpkg-deb --field "$deb" Package)" = vornkit ] || fail "DEB package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "DEB version"
[ "$(dpkg-deb --field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "DEB architecture"
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "DEB does not depend on libc6"
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "DEB has no maintainer"

# Every entry of the DEB is owned by root, whoever built it.
owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"')
[ -z "$owners" ] || fail "DEB entries not owned by root: $owners"

# The same files as the install, with the same contents and modes: the DEB
# installs under /usr, the TGZ unpacks into one directory.
mkdir "$tmp/deb" "$tmp/tgz"
dpkg-deb --extract "$deb" "$tmp/deb"
tar -xzf "$tgz" -C "$tmp/tgz"
same_tree() {
  diff -r "$tmp/installed" "$2" || fail "$1 differs from the install"
  (cd "$tmp/installed" && find . -type f -printf '%m %p\n' | sort) >"$tmp/modes.installed"
  (cd "$2" && find . -type f -printf '%m %p\n' | sort) >"$tmp/modes.package"
  diff -u --label installed --label "$1" "$tmp/modes.installed" "$tmp/modes.package" ||
    fail "$1: file modes differ from the install"
}
same_tree DEB "$tmp/deb/usr"
same_tree TGZ "$tmp/tgz/vornkit-$version-Linux"
[ "$(ls "$tmp/deb")" = usr ] || fail "DEB installs outside /usr: $(ls "$tmp/deb")"

echo "packages: ok"
