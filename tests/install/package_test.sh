#!/usr/bin/env bash
# Builds the release packages with cpack.  The TGZ must hold exactly what
# `cmake --install` installs, byte for byte.  The DEBs are the three that
# Debian would make: each with sound control data, exactly its own files
# (owned by root, the ELF files stripped, the manual pages compressed, its
# own documentation folder with the copyright file and changelog), the
# library's shlibs, symbols file and ldconfig trigger and no maintainer
# scripts; lintian accepts them.  The programs load no part of the library,
# and their package depends on none.  Then each installs into a scratch
# dpkg root in the order a user would install them, refused where a
# dependency is missing, an outside C program builds against the -dev
# package (CMake and pkg-config, shared and static), and `dpkg -r` leaves
# nothing behind.
#
# usage: package_test.sh BUILDDIR SOURCEDIR VERSION MULTIARCH OPTIMISED CC [CFLAGS]
#   OPTIMISED is 1 for an optimised build, whose calls are fortified.
set -euo pipefail

build=$1
source_dir=$2
version=$3
multiarch=$4
optimised=$5
cc=$6
cflags=${7:-}

# The DEB's dependencies are read from the programs by dpkg-shlibdeps, which
# cpack runs on the files that `file` reports as executables.
for tool in dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file lintian:lintian pkg-config:pkg-config; do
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

arch=$(dpkg --print-architecture)
tgz=$tmp/pkg/vornkit-$version-Linux.tar.gz
[ -f "$tgz" ] || fail "no TGZ: $(ls "$tmp/pkg")"
[ "$(cd "$tmp/pkg" && ls ./*.deb)" = "$(printf './%s\n' \
  "libkeyhash-context-dev_${version}_$arch.deb" \
  "libkeyhash-context1_${version}_$arch.deb" \
  "vornkit_${version}_$arch.deb")" ] || fail "other DEBs than the three: $(ls "$tmp/pkg")"
deb() { echo "$tmp/pkg/$1_${version}_$arch.deb"; }

# --- TGZ: the install, file for file, with the same modes ---------------------
tar -tzvf "$tgz"
mkdir "$tmp/tgz"
tar -xzf "$tgz" -C "$tmp/tgz"
diff -r --no-dereference "$tmp/installed" "$tmp/tgz/vornkit-$version-Linux" || fail "TGZ differs from the install"
(cd "$tmp/installed" && find . \( -type f -o -type l \) -printf '%m %p\n' | sort) >"$tmp/modes.installed"
(cd "$tmp/tgz/vornkit-$version-Linux" && find . \( -type f -o -type l \) -printf '%m %p\n' | sort) >"$tmp/modes.tgz"
diff -u --label installed --label TGZ "$tmp/modes.installed" "$tmp/modes.tgz" ||
  fail "TGZ: file modes differ from the install"

# --- DEBs: control data -------------------------------------------------------
control() { dpkg-deb --field "$(deb "$1")" "$2"; }
control_file() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar -xO "./$2"; }
libc_dep='libc6 (>= [0-9.]*)'
while read -r package section depends; do
  echo "== $package"
  dpkg-deb --info "$(deb "$package")"
  dpkg-deb --contents "$(deb "$package")"
  [ "$(control "$package" Package)" = "$package" ] || fail "$package: package name"
  [ "$(control "$package" Version)" = "$version" ] || fail "$package: version"
  [ "$(control "$package" Architecture)" = "$arch" ] || fail "$package: architecture"
  [ "$(control "$package" Source)" = vornkit ] || fail "$package: source"
  [ "$(control "$package" Section)" = "$section" ] || fail "$package: section $(control "$package" Section)"
  [ -n "$(control "$package" Maintainer)" ] || fail "$package: no maintainer"
  # Each dependency named, in that order; a sanitizer build (built with
  # CFLAGS) depends on the sanitizer runtimes besides.
  depends=${depends//VERSION/$version}
  depends=${depends//LIBC/$libc_dep}
  actual=$(control "$package" Depends)
  if [ -n "$cflags" ]; then
    actual=$(sed 's/, /\n/g' <<<"$actual" | grep -vE '^lib(asan|ubsan|gcc-s|stdc\+\+)[0-9]' |
      sed ':a; N; s/\n/, /; ta')
  fi
  # shellcheck disable=SC2053  # the expected value is a pattern
  [[ $actual == $depends ]] || fail "$package: Depends: $(control "$package" Depends)"
  scripts=$(dpkg-deb --ctrl-tarfile "$(deb "$package")" | tar -t | grep -E 'inst$|rm$' || true)
  [ -z "$scripts" ] || fail "$package: has maintainer scripts: $scripts"
  owners=$(dpkg-deb --contents "$(deb "$package")" | awk '$2 != "root/root"')
  [ -z "$owners" ] || fail "$package: entries not owned by root: $owners"
done <<'EOF'
vornkit utils LIBC
libkeyhash-context1 libs LIBC
libkeyhash-context-dev libdevel libkeyhash-context1 (= VERSION)
EOF

# The shared library: its shlibs entry, its symbols file listing exactly
# the five operations that the library exports, and the trigger that has
# ldconfig run.
[ "$(control_file libkeyhash-context1 shlibs)" = \
  "libkeyhash_context 1 libkeyhash-context1 (>= $version)" ] ||
  fail "shlibs: $(control_file libkeyhash-context1 shlibs)"
[ "$(control_file libkeyhash-context1 triggers)" = "activate-noawait ldconfig" ] ||
  fail "no ldconfig trigger: $(control_file libkeyhash-context1 triggers)"
control_file libkeyhash-context1 symbols >"$tmp/symbols"
head -n 1 "$tmp/symbols" | grep -qxF 'libkeyhash_context.so.1 libkeyhash-context1 #MINVER#' ||
  fail "symbols: first line $(head -n 1 "$tmp/symbols")"
sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$tmp/symbols" | sort >"$tmp/symbols.listed"
printf '%s\n' _vorn_keyhash_file _vorn_keyhash_finalize _vorn_keyhash_new \
  _vorn_keyhash_release _vorn_keyhash_update >"$tmp/symbols.five"
diff -u --label five --label symbols "$tmp/symbols.five" "$tmp/symbols.listed" ||
  fail "the symbols file lists other symbols than the five operations"

# --- DEBs: files --------------------------------------------------------------
lib=usr/lib/$multiarch
while read -r package files; do
  mkdir -p "$tmp/deb/$package"
  dpkg-deb --extract "$(deb "$package")" "$tmp/deb/$package"
  # The name of the per-configuration targets file depends on the build type.
  (cd "$tmp/deb/$package" && find . -mindepth 1 \( -type f -o -type l \) |
    sed 's|^\./||; s|VornkitTargets-[a-z]*\.cmake$|VornkitTargets-CONFIG.cmake|' | sort) \
    >"$tmp/$package.files"
  files=${files//LIB/$lib}
  # shellcheck disable=SC2086  # the list splits into names
  printf '%s\n' ${files//VERSION/$version} usr/share/doc/"$package"/{changelog.gz,copyright} | sort \
    >"$tmp/$package.expected"
  diff -u --label expected --label "$package" "$tmp/$package.expected" "$tmp/$package.files" ||
    fail "$package holds other files than expected"
  doc=$tmp/deb/$package/usr/share/doc/$package
  grep -qxF 'License: Expat' "$doc/copyright" || fail "$package: copyright names no licence"
  grep -qxF ' Permission is hereby granted, free of charge, to any person obtaining a copy' \
    "$doc/copyright" || fail "$package: copyright lacks the licence text"
  zcat "$doc/changelog.gz" | head -n 1 | grep -q "^vornkit ($version) " ||
    fail "$package: changelog starts: $(zcat "$doc/changelog.gz" | head -n 1)"
done <<'EOF'
vornkit usr/bin/keyhash usr/bin/listpeek usr/share/man/man1/keyhash.1.gz usr/share/man/man1/listpeek.1.gz usr/share/bash-completion/completions/keyhash usr/share/bash-completion/completions/listpeek usr/share/zsh/vendor-completions/_vornkit usr/share/doc/vornkit/examples/mistakes.adv usr/share/doc/vornkit/examples/public-key.adv usr/share/doc/vornkit/examples/public-key.canon usr/share/doc/vornkit/examples/public-key.hex usr/share/doc/vornkit/examples/public-key.sums usr/share/doc/vornkit/examples/secret.key
libkeyhash-context1 LIB/libkeyhash_context.so.1 LIB/libkeyhash_context.so.VERSION usr/share/lintian/overrides/libkeyhash-context1
libkeyhash-context-dev usr/include/keyhash.h LIB/libkeyhash_context.so LIB/libkeyhash_context.a LIB/cmake/Vornkit/VornkitConfig.cmake LIB/cmake/Vornkit/VornkitConfigVersion.cmake LIB/cmake/Vornkit/VornkitTargets.cmake LIB/cmake/Vornkit/VornkitTargets-CONFIG.cmake LIB/pkgconfig/keyhash.pc
EOF

# What the files hold: the sources themselves, the pages compressed, and
# the ELF files stripped of everything a program does not run with.
programs=$tmp/deb/vornkit
dev=$tmp/deb/libkeyhash-context-dev
while read -r packaged source_file; do
  cmp "$packaged" "$source_dir/$source_file" || fail "$packaged is not $source_file"
done <<EOF2
$programs/usr/share/bash-completion/completions/keyhash completions/keyhash.bash
$programs/usr/share/bash-completion/completions/listpeek completions/listpeek.bash
$programs/usr/share/zsh/vendor-completions/_vornkit completions/_vornkit
$programs/usr/share/doc/vornkit/examples/public-key.canon examples/public-key.canon
$programs/usr/share/doc/vornkit/examples/secret.key examples/secret.key
$dev/usr/include/keyhash.h include/keyhash.h
EOF2
for page in keyhash listpeek; do
  zcat "$programs/usr/share/man/man1/$page.1.gz" | cmp - "$source_dir/man/$page.1" ||
    fail "the $page page is not man/$page.1"
done
for elf in "$programs"/usr/bin/* "$tmp/deb/libkeyhash-context1/$lib/libkeyhash_context.so.$version"; do
  readelf -SW "$elf" >"$tmp/sections"
  ! grep -oE ' \.(symtab|debug_[a-z]+|comment) ' "$tmp/sections" || fail "$elf is not stripped"
done
readelf -SW "$dev/$lib/libkeyhash_context.a" >"$tmp/sections"
! grep -oE ' \.(debug_[a-z]+|comment) ' "$tmp/sections" || fail "the archive keeps its debugging information"
[ "$(readelf -dW "$tmp/deb/libkeyhash-context1/$lib/libkeyhash_context.so.$version" |
  sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libkeyhash_context.so.1 ] || fail "the library's soname"
[ "$(readlink "$dev/$lib/libkeyhash_context.so")" = libkeyhash_context.so.1 ] ||
  fail "the -dev link points to $(readlink "$dev/$lib/libkeyhash_context.so")"
# What the programs load is what their package depends on.
for program in "$programs"/usr/bin/*; do
  ! readelf -dW "$program" | grep -F '(NEEDED)' | grep -F libkeyhash ||
    fail "$program loads the library, which vornkit does not depend on"
done

# lintian: no error or warning in any of the three, and of the rest (all
# it can say, pedantic too) no hardening or symbols tag, but for the
# unfortified calls of a build that does not optimise; what is left is
# shown for whoever reads the log.
debs=("$(deb vornkit)" "$(deb libkeyhash-context1)" "$(deb libkeyhash-context-dev)")
if ! lintian --fail-on error,warning -EvIL +pedantic --tag-display-limit 0 "${debs[@]}" \
  >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log"
  fail "lintian finds errors or warnings in the DEBs"
fi
echo "== lintian"
cat "$tmp/lintian.log"
unfortified=
[ "$optimised" = 1 ] || unfortified=hardening-no-fortify-functions
! grep -E '^[EWIPX]: [^ ]+ (hardening-|[a-z-]*symbols)' "$tmp/lintian.log" |
  grep -v " ${unfortified:-none} " ||
  fail "lintian reports hardening or symbols tags"

# --- DEBs installed ------------------------------------------------------------
# A scratch dpkg: its own database and root, so the host stays as it is.
# The database starts with the host's entries of the packages the DEBs
# depend on and do not bring (libc6), so that dependencies resolve as on a
# system; their files are on the host.
root=$tmp/root
admin=$tmp/dpkg
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
for package in $(for d in "${debs[@]}"; do dpkg-deb --field "$d" Depends; done |
  tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | sort -u); do
  case $package in
    libkeyhash-context1) ;;
    *) dpkg-query --status "$package" >>"$admin/status" && echo >>"$admin/status" ;;
  esac
done
touch "$admin/available"
scratch_dpkg() { dpkg --admindir="$admin" --instdir="$root" --force-not-root --force-script-chrootless "$@"; }
installs() {
  local what=$1
  shift
  scratch_dpkg "$@" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "$what"; }
}
refuses() {
  local what=$1
  shift
  if scratch_dpkg "$@" >"$tmp/dpkg.log" 2>&1; then
    cat "$tmp/dpkg.log"
    fail "$what"
  fi
  grep -q 'dependency problems\|depends on' "$tmp/dpkg.log" || { cat "$tmp/dpkg.log"; fail "$what: other error"; }
  # A refused install leaves the package unpacked; it is taken out again.
  if [ "$1" = --install ]; then
    scratch_dpkg --purge "$(dpkg-deb --field "$2" Package)" >/dev/null 2>&1 || true
  fi
}

installs "vornkit does not install by itself" --install "$(deb vornkit)"
refuses "libkeyhash-context-dev installs without libkeyhash-context1" --install "$(deb libkeyhash-context-dev)"
installs "libkeyhash-context1 does not install" --install "$(deb libkeyhash-context1)"
installs "libkeyhash-context-dev does not install after libkeyhash-context1" --install "$(deb libkeyhash-context-dev)"
refuses "libkeyhash-context1 is removed under the packages that depend on it" \
  --remove libkeyhash-context1

printf 'hello\n' >"$tmp/hello.txt"
digest=$("$root/usr/bin/keyhash" secret "$tmp/hello.txt")
[ "$digest" = "171b5670f7b4037fb90bef773b022130e48100fdd40ea023730097da9a68f4ff  $tmp/hello.txt" ] ||
  fail "installed keyhash prints '$digest'"
"$root/usr/bin/listpeek" --version | head -n 1 | grep -qxF "listpeek (Vornkit) $version" ||
  fail "installed listpeek --version"

# An outside C program against the -dev package: through find_package, the
# shared library and the archive, and through pkg-config.
cat >"$tmp/expected-output" <<'EOF2'
171b5670f7b4037fb90bef773b022130e48100fdd40ea023730097da9a68f4ff
5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03
EOF2
run_consumer() {
  LD_LIBRARY_PATH="$root/$lib" "$1" "$tmp/hello.txt" >"$tmp/output" || fail "$2: the outside program failed"
  diff -u --label expected --label actual "$tmp/expected-output" "$tmp/output" ||
    fail "$2: the outside program prints other digests"
}
for target in keyhash_context_shared keyhash_context_static; do
  build_dir=$tmp/consumer-$target
  cmake -S "$source_dir/tests/install/consumer" -B "$build_dir" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" \
    -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCONSUMER_LIBRARY="Vornkit::$target" >"$tmp/consumer.log" 2>&1 &&
    cmake --build "$build_dir" >>"$tmp/consumer.log" 2>&1 ||
    { cat "$tmp/consumer.log"; fail "find_package $target: the build failed"; }
  grep -qxF "Vornkit_DIR:PATH=$root/$lib/cmake/Vornkit" "$build_dir/CMakeCache.txt" ||
    fail "find_package $target: found $(grep '^Vornkit_DIR' "$build_dir/CMakeCache.txt")"
  run_consumer "$build_dir/consumer" "find_package $target"
done
export PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig"
unset PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086  # the flags are meant to split into words
"$cc" -std=c99 -Wall -Wextra -Werror $cflags $(pkg-config --cflags keyhash) \
  "$source_dir/tests/install/consumer/consumer.c" $(pkg-config --libs keyhash) -o "$tmp/consumer-pc" ||
  fail "pkg-config: the build failed"
readelf -dW "$tmp/consumer-pc" | grep -qF '(NEEDED)             Shared library: [libkeyhash_context.so.1]' ||
  fail "pkg-config: the outside program does not load the shared library"
run_consumer "$tmp/consumer-pc" "pkg-config"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $cflags $(pkg-config --cflags keyhash) \
  "$source_dir/tests/install/consumer/consumer.c" \
  -Wl,-Bstatic $(pkg-config --static --libs keyhash) -Wl,-Bdynamic -o "$tmp/consumer-pc-static" ||
  fail "pkg-config --static: the build failed"
! readelf -dW "$tmp/consumer-pc-static" | grep -F '(NEEDED)' | grep -F libkeyhash ||
  fail "pkg-config --static: the outside program loads the shared library"
run_consumer "$tmp/consumer-pc-static" "pkg-config --static"

# Removed in the opposite order, the packages leave nothing behind: no
# file, no directory, and no trace in the database.
installs "libkeyhash-context-dev is not removed" --remove libkeyhash-context-dev
installs "libkeyhash-context1 is not removed" --remove libkeyhash-context1
installs "vornkit is not removed" --remove vornkit
left=$(cd "$root" && find . -mindepth 1)
[ -z "$left" ] || fail "dpkg -r leaves behind: $left"
for package in vornkit libkeyhash-context1 libkeyhash-context-dev; do
  state=$(dpkg-query --admindir="$admin" --show --showformat='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [ -z "$state" ] || [ "$state" = "un " ] || fail "$package is left in the database as '$state'"
done

echo "packages: ok"
