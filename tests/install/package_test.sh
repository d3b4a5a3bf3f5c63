#!/usr/bin/env bash
# Builds the release packages with cpack, lists their contents, and checks
# that the TGZ holds exactly what `cmake --install` installs, byte for byte,
# and the DEB what `cmake --install --strip` installs, with the copyright
# file and changelog that Debian expects and the manual pages compressed;
# that the DEB carries sound control data for its programs and shared
# library and root-owned files; and that lintian finds no error in it.
#
# usage: package_test.sh BUILDDIR VERSION
set -euo pipefail

build=$1
version=$2

# The DEB's dependencies are read from the programs by dpkg-shlibdeps, which
# cpack runs on the files that `file` reports as executables.
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file lintian:lintian; do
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
cmake --install "$build" --prefix "$tmp/installed-stripped" --strip >/dev/null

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

# The shared library: its shlibs entry, and the trigger that updates the
# loader's cache.
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs)" = "libkeyhash_context 1 vornkit (>= $version)" ] ||
  fail "DEB shlibs: $(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs)"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] ||
  fail "DEB has no ldconfig trigger"

# Every entry of the DEB is owned by root, whoever built it.
owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root"')
[ -z "$owners" ] || fail "DEB entries not owned by root: $owners"

# The same files as the install, with the same contents and modes: the DEB
# installs under /usr, the TGZ unpacks into one directory.
mkdir "$tmp/deb" "$tmp/tgz"
dpkg-deb --extract "$deb" "$tmp/deb"
tar -xzf "$tgz" -C "$tmp/tgz"
same_tree() {
  diff -r --no-dereference "$2" "$3" || fail "$1 differs from the install"
  (cd "$2" && find . \( -type f -o -type l \) -printf '%m %p\n' | sort) >"$tmp/modes.installed"
  (cd "$3" && find . \( -type f -o -type l \) -printf '%m %p\n' | sort) >"$tmp/modes.package"
  diff -u --label installed --label "$1" "$tmp/modes.installed" "$tmp/modes.package" ||
    fail "$1: file modes differ from the install"
}
same_tree TGZ "$tmp/installed" "$tmp/tgz/vornkit-$version-Linux"

# Debian's own files, which the install does not have: taken out of the
# extracted DEB, and its manual pages uncompressed, the rest must be the
# stripped install.
debian_doc=$tmp/deb/usr/share/doc/vornkit
[ "$(ls "$debian_doc")" = "$(printf 'changelog.gz\ncopyright')" ] ||
  fail "DEB's /usr/share/doc/vornkit holds: $(ls "$debian_doc")"
grep -qxF 'License: Expat' "$debian_doc/copyright" || fail "DEB copyright names no licence"
grep -qxF ' Permission is hereby granted, free of charge, to any person obtaining a copy' \
  "$debian_doc/copyright" || fail "DEB copyright lacks the licence text"
zcat "$debian_doc/changelog.gz" | head -n 1 | grep -q "^vornkit ($version) " ||
  fail "DEB changelog starts: $(zcat "$debian_doc/changelog.gz" | head -n 1)"
rm -r "$debian_doc"
for page in "$tmp"/deb/usr/share/man/man1/*; do
  case $page in
    *.1.gz) gunzip "$page" ;;
    *) fail "DEB has an uncompressed manual page: $page" ;;
  esac
done
same_tree DEB "$tmp/installed-stripped" "$tmp/deb/usr"
[ "$(ls "$tmp/deb")" = usr ] || fail "DEB installs outside /usr: $(ls "$tmp/deb")"

# lintian's errors are things that Debian does not accept in a package;
# its warnings are shown for whoever reads the log.
if ! lintian --fail-on error --no-tag-display-limit "$deb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"
  fail "lintian finds errors in the DEB"
fi
echo "== lintian"
cat "$tmp/lintian.log"

echo "packages: ok"
