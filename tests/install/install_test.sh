#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where, then
# moves the installed tree elsewhere and builds an outside C program against
# the installed header and each form of the library (shared and static),
# through find_package(Vornkit) and through pkg-config, and runs each.
#
# usage: install_test.sh BUILDDIR CONSUMERDIR VERSION LIBDIR INCLUDEDIR CC [CFLAGS]
set -euo pipefail

build=$1
consumer_src=$2
version=$3
libdir=$4
includedir=$5
cc=$6
cflags=${7:-}

for tool in pkg-config:pkg-config man:man-db; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    echo "${tool%%:*} is not installed (Debian package ${tool#*:})"
    exit 77
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }

# Exactly these files, nothing more (the name of the per-configuration
# targets file depends on the build type).
(cd "$tmp/prefix" && find . -type f | sed 's|^\./||; s|VornkitTargets-[a-z]*\.cmake$|VornkitTargets-CONFIG.cmake|' | sort) >"$tmp/installed"
sort >"$tmp/expected" <<EOF
bin/keyhash
bin/listpeek
$includedir/keyhash.h
$libdir/libkeyhash_context.a
$libdir/libkeyhash_context.so.$version
$libdir/cmake/Vornkit/VornkitConfig.cmake
$libdir/cmake/Vornkit/VornkitConfigVersion.cmake
$libdir/cmake/Vornkit/VornkitTargets.cmake
$libdir/cmake/Vornkit/VornkitTargets-CONFIG.cmake
$libdir/pkgconfig/keyhash.pc
share/bash-completion/completions/keyhash
share/bash-completion/completions/listpeek
share/doc/Vornkit/LICENSE
share/doc/Vornkit/examples/mistakes.adv
share/doc/Vornkit/examples/public-key.adv
share/doc/Vornkit/examples/public-key.canon
share/doc/Vornkit/examples/public-key.hex
share/doc/Vornkit/examples/public-key.sums
share/doc/Vornkit/examples/secret.key
share/man/man1/keyhash.1
share/man/man1/listpeek.1
share/zsh/site-functions/_vornkit
EOF
diff -u --label expected --label installed "$tmp/expected" "$tmp/installed" ||
  fail "the install holds other files than expected"
# The shared library's usual symlinks: the soname, which programs load,
# and the name that links against it.
(cd "$tmp/prefix" && find . -type l -printf '%p -> %l\n' | sed 's|^\./||' | sort) >"$tmp/links"
sort >"$tmp/expected-links" <<EOF
$libdir/libkeyhash_context.so -> libkeyhash_context.so.1
$libdir/libkeyhash_context.so.1 -> libkeyhash_context.so.$version
EOF
diff -u --label expected --label installed "$tmp/expected-links" "$tmp/links" ||
  fail "the install holds other symlinks than expected"
for f in bin/keyhash bin/listpeek; do
  [ -x "$tmp/prefix/$f" ] || fail "$f is not executable"
done
for f in "$includedir/keyhash.h" "$libdir/libkeyhash_context.a" share/man/man1/keyhash.1; do
  [ ! -x "$tmp/prefix/$f" ] || fail "$f is executable"
done

# The pages are where man looks for them.
for page in listpeek keyhash; do
  found=$(man --manpath="$tmp/prefix/share/man" -w "$page")
  [ "$found" = "$tmp/prefix/share/man/man1/$page.1" ] || fail "man finds $page at '$found'"
done

# Nothing in the installed tree may depend on where it was installed.
mv "$tmp/prefix" "$tmp/moved"
prefix=$tmp/moved

printf 'hello\n' >"$tmp/hello.txt"
"$prefix/bin/listpeek" --version | head -n 1 | grep -qxF "listpeek (Vornkit) $version" ||
  fail "installed listpeek --version"
digest=$("$prefix/bin/keyhash" secret "$tmp/hello.txt")
[ "$digest" = "171b5670f7b4037fb90bef773b022130e48100fdd40ea023730097da9a68f4ff  $tmp/hello.txt" ] ||
  fail "installed keyhash prints '$digest'"

# What the outside program prints: the HMAC of "hello\n" under "secret",
# then the SHA-256 of the file.
cat >"$tmp/expected-output" <<'EOF'
171b5670f7b4037fb90bef773b022130e48100fdd40ea023730097da9a68f4ff
5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03
EOF
# Runs an outside program and checks its output and how it was linked:
# shared means it loads libkeyhash_context.so.1, static that it does not.
check_consumer() {
  local program=$1 linkage=$2 what=$3
  "$program" "$tmp/hello.txt" >"$tmp/output" || fail "$what: the outside program failed"
  diff -u --label expected --label actual "$tmp/expected-output" "$tmp/output" ||
    fail "$what: the outside program prints other digests"
  local needed
  needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(libkeyhash.*\)\]/\1/p')
  case $linkage in
    shared) [ "$needed" = libkeyhash_context.so.1 ] || fail "$what: needs '$needed', not the shared library" ;;
    static) [ -z "$needed" ] || fail "$what: needs $needed, not linked with the archive" ;;
  esac
}

# find_package, from a C-only project that knows nothing of this source
# tree: Vornkit::keyhash_context follows the project's BUILD_SHARED_LIBS,
# the other two targets name their form whatever it says.
while read -r shared_libs target linkage; do
  what="find_package $target, BUILD_SHARED_LIBS=$shared_libs"
  build_dir=$tmp/consumer-$target-$shared_libs
  cmake -S "$consumer_src" -B "$build_dir" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DBUILD_SHARED_LIBS="$shared_libs" -DCONSUMER_LIBRARY="Vornkit::$target" \
    >"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "$what: configure failed"; }
  grep -qxF "Vornkit_DIR:PATH=$prefix/$libdir/cmake/Vornkit" "$build_dir/CMakeCache.txt" ||
    fail "$what: found Vornkit elsewhere: $(grep '^Vornkit_DIR' "$build_dir/CMakeCache.txt")"
  cmake --build "$build_dir" >>"$tmp/consumer.log" 2>&1 ||
    { cat "$tmp/consumer.log"; fail "$what: build failed"; }
  check_consumer "$build_dir/consumer" "$linkage" "$what"
done <<'EOF'
ON keyhash_context shared
OFF keyhash_context static
OFF keyhash_context_shared shared
ON keyhash_context_static static
EOF

# pkg-config, searching the installed tree only: the plain flags link the
# shared library, the --static ones (here for the library alone) the archive.
export PKG_CONFIG_LIBDIR="$prefix/$libdir/pkgconfig"
unset PKG_CONFIG_PATH
[ "$(pkg-config --modversion keyhash)" = "$version" ] || fail "pkg-config --modversion keyhash"
# shellcheck disable=SC2046,SC2086  # the flags are meant to split into words
"$cc" -std=c99 -Wall -Wextra -Werror $cflags $(pkg-config --cflags keyhash) \
  "$consumer_src/consumer.c" $(pkg-config --libs keyhash) -o "$tmp/consumer-pc" ||
  fail "pkg-config: build failed"
LD_LIBRARY_PATH="$prefix/$libdir" check_consumer "$tmp/consumer-pc" shared "pkg-config --libs"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -Werror $cflags $(pkg-config --cflags keyhash) \
  "$consumer_src/consumer.c" -Wl,-Bstatic $(pkg-config --static --libs keyhash) -Wl,-Bdynamic \
  -o "$tmp/consumer-pc-static" || fail "pkg-config --static: build failed"
check_consumer "$tmp/consumer-pc-static" static "pkg-config --static --libs"

echo "install: ok"
