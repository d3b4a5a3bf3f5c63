#!/usr/bin/env bash
# bench/run.sh: the Vornkit benchmark in one command.
#
# Builds keyhash and listpeek as released (CMake Release) twice, with the
# SHA-extensions fast path and with VORNKIT_PORTABLE_ONLY=ON; generates the
# input files deterministically; runs each tool side by side with the tools
# people use today (hyperfine, files in the page cache, output to
# /dev/null); measures every program's peak resident memory on the inputs
# and on inputs ten times smaller; times the SHA-256 compression alone
# (Google Benchmark) and the lanes' kernel; and prints one table.  See bench/README.md.
#
# Settings (environment):
#   VORNKIT_BENCH_BUILD      build and results directory (build/bench)
#   VORNKIT_BENCH_DATA       where the generated inputs go (BUILD/data)
#   VORNKIT_BENCH_RUNS       timed runs per command (5), after one warm-up
#   VORNKIT_BENCH_SLOW_RUNS  timed runs of hexdump -C, which takes about
#                            20 s on 100 MB (3)
#   VORNKIT_BENCH_PAIRS      alternating pairs per CPU class (9)
# listpeek --check is timed against sexp-conv (nettle-bin, installed with
# apt-get when missing) and the dump, on the canonical, the dense canonical
# and the advanced inputs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORNKIT_BENCH_BUILD:-$root/build/bench}
data=${VORNKIT_BENCH_DATA:-$build/data}
runs=${VORNKIT_BENCH_RUNS:-5}
slow_runs=${VORNKIT_BENCH_SLOW_RUNS:-3}
results=$build/results
key=vornkit-bench-key

say() { printf '== %s\n' "$*" >&2; }

# --- tools ------------------------------------------------------------------
# Debian packages: hyperfine, time (/usr/bin/time), xxd, bsdextrautils
# (hexdump), openssl, coreutils (sha256sum), libbenchmark-dev, cmake, g++.
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v xxd >/dev/null || missing+=(xxd)
command -v hexdump >/dev/null || missing+=(bsdextrautils)
command -v openssl >/dev/null || missing+=(openssl)
# The multi-buffer library, a peer of the lanes' kernel row (x86 only).
if [ "$(uname -m)" = x86_64 ] && ! dpkg -s libipsec-mb-dev >/dev/null 2>&1; then
  missing+=(libipsec-mb-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}" >&2
fi
for tool in cmake python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed" >&2; exit 1; }
done

# --- builds -----------------------------------------------------------------
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
for variant in release portable; do
  portable=OFF
  [ "$variant" = portable ] && portable=ON
  say "building $variant (VORNKIT_PORTABLE_ONLY=$portable)"
  cmake -S "$root/bench" -B "$build/$variant" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DVORNKIT_PORTABLE_ONLY=$portable >/dev/null
  cmake --build "$build/$variant" --parallel >/dev/null
done
keyhash=$build/release/vornkit/keyhash
keyhash_portable=$build/portable/vornkit/keyhash
listpeek=$build/release/vornkit/listpeek
gen=$build/release/gen_inputs

# --- inputs -----------------------------------------------------------------
# name kind size; the second of each pair is ten times smaller.
mkdir -p "$data" "$results"
inputs=(
  "random-1g random 1073741824"
  "random-1g-small random 107374182"
  "canonical-100m canonical 100000000"
  "canonical-100m-small canonical 10000000"
  "advanced-20m advanced 20000000"
  "advanced-20m-small advanced 2000000"
  "dense-100m dense 100000000"
  "dense-100m-small dense 10000000"
)
for entry in "${inputs[@]}"; do
  read -r name kind size <<<"$entry"
  file=$data/$name
  if [ ! -f "$file" ] || [ "$gen" -nt "$file" ]; then
    say "generating $file"
    "$gen" "$kind" "$file" "$size"
  fi
done
rand=$data/random-1g canon=$data/canonical-100m adv=$data/advanced-20m dense=$data/dense-100m

# Page cache: read everything once, so no run waits for the disk.
find "$data" -type f -exec cat {} + >/dev/null

# The digests agree before anything is timed.
fast=$("$keyhash" "$key" "$rand" | cut -d' ' -f1)
slow=$("$keyhash_portable" "$key" "$rand" | cut -d' ' -f1)
peer=$(openssl dgst -sha256 -hmac "$key" "$rand" | sed 's/.*= *//')
if [ "$fast" != "$peer" ] || [ "$slow" != "$peer" ]; then
  echo "bench: digests differ: keyhash $fast, portable $slow, openssl $peer" >&2
  exit 1
fi

# --- whole programs ---------------------------------------------------------
hf() {  # hf RESULT RUNS COMMAND...
  local out=$1 n=$2
  shift 2
  hyperfine --shell=none --warmup 1 --runs "$n" --export-json "$results/$out.json" "$@" >&2
}
say "timing keyhash on $rand"
hf keyhash "$runs" \
  "$keyhash $key $rand" \
  "openssl dgst -sha256 -hmac $key $rand" \
  "sha256sum $rand" \
  "$keyhash_portable $key $rand"
say "timing listpeek on $canon"
hf canonical "$runs" "$listpeek $canon" "xxd $canon"
hf canonical-hexdump "$slow_runs" "hexdump -C $canon"
say "timing listpeek --verbose on $adv"
hf advanced "$runs" "$listpeek --verbose $adv" "xxd $adv"

# --- peak resident memory ---------------------------------------------------
# Three runs each under /usr/bin/time (%M: the largest resident set, KiB),
# on the input and on the one ten times smaller; the median of the three,
# because a run's peak moves by some 200 KiB with the moment a second
# thread's pages are touched.
say "measuring peak resident memory"
rss=$results/rss.tsv
: >"$rss"
while IFS='|' read -r id cmd; do
  for suffix in "" -small; do
    c=${cmd//@SUFFIX@/$suffix}
    peaks=()
    for _ in 1 2 3; do
      # shellcheck disable=SC2086  # the command is split into words on purpose
      /usr/bin/time -f %M -o "$results/rss.tmp" $c >/dev/null
      peaks+=("$(tail -n 1 "$results/rss.tmp")")
    done
    which=full
    [ -n "$suffix" ] && which=small
    printf '%s\t%s\t%s\n' "$id" "$which" \
      "$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n 2p)" >>"$rss"
  done
done <<EOF
keyhash|$keyhash $key $rand@SUFFIX@
openssl|openssl dgst -sha256 -hmac $key $rand@SUFFIX@
sha256sum|sha256sum $rand@SUFFIX@
keyhash-portable|$keyhash_portable $key $rand@SUFFIX@
listpeek-canonical|$listpeek $canon@SUFFIX@
xxd-canonical|xxd $canon@SUFFIX@
hexdump-canonical|hexdump -C $canon@SUFFIX@
listpeek-advanced|$listpeek --verbose $adv@SUFFIX@
xxd-advanced|xxd $adv@SUFFIX@
EOF
rm -f "$results/rss.tmp"

# --- listpeek --check -------------------------------------------------------
# Check mode on the canonical file, in one run with the one peer that
# validates, sexp-conv -s canonical (Debian nettle-bin; it reads standard
# input only, so all three commands go through the shell alike), and with
# the dump; then the peak memory of check mode and sexp-conv on both sizes.
if ! command -v sexp-conv >/dev/null; then
  say "installing nettle-bin"
  sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q nettle-bin >&2
fi
# Both accept the file before anything is timed.
"$listpeek" --check "$canon" || { echo "bench: listpeek --check finds errors in $canon" >&2; exit 1; }
sexp-conv -s canonical <"$canon" >/dev/null || { echo "bench: sexp-conv rejects $canon" >&2; exit 1; }
say "timing listpeek --check on $canon"
hyperfine --warmup 1 --runs "$runs" --export-json "$results/check.json" \
  "$listpeek --check $canon" "sexp-conv -s canonical <$canon" "$listpeek $canon" >&2
# The same three on data where check mode cannot skip: 100 MB of canonical
# lists dense in atoms of 1 to 20 bytes, and the advanced-form input.
# sexp-conv aborts on \x escapes in quoted strings, so both tools read a
# copy of the advanced input with those escapes written in octal: the same
# structure in the same number of bytes.
advoct=$data/advanced-20m-octal
for suffix in "" -small; do
  if [ ! -f "$advoct$suffix" ] || [ "$adv$suffix" -nt "$advoct$suffix" ]; then
    sed 's/\\x41/\\101/g; s/\\x7e/\\176/g' "$adv$suffix" >"$advoct$suffix"
  fi
done
cat "$advoct" "$advoct-small" >/dev/null
for f in "$dense" "$advoct"; do
  "$listpeek" --check "$f" || { echo "bench: listpeek --check finds errors in $f" >&2; exit 1; }
  sexp-conv -s canonical <"$f" >/dev/null || { echo "bench: sexp-conv rejects $f" >&2; exit 1; }
done
say "timing listpeek --check on $dense"
hyperfine --warmup 1 --runs "$runs" --export-json "$results/check-dense.json" \
  "$listpeek --check $dense" "sexp-conv -s canonical <$dense" "$listpeek $dense" >&2
say "timing listpeek --check on $advoct"
hyperfine --warmup 1 --runs "$runs" --export-json "$results/check-advanced.json" \
  "$listpeek --check $advoct" "sexp-conv -s canonical <$advoct" "$listpeek $advoct" >&2
while IFS='|' read -r id input; do
  for suffix in "" -small; do
    which=full
    [ -n "$suffix" ] && which=small
    /usr/bin/time -f %M -o "$results/rss.tmp" "$listpeek" --check "$input$suffix" >/dev/null
    printf '%s\t%s\t%s\n' "listpeek-check$id" "$which" "$(tail -n 1 "$results/rss.tmp")" >>"$rss"
    /usr/bin/time -f %M -o "$results/rss.tmp" sexp-conv -s canonical <"$input$suffix" >/dev/null
    printf '%s\t%s\t%s\n' "sexp-conv$id" "$which" "$(tail -n 1 "$results/rss.tmp")" >>"$rss"
  done
done <<EOF
|$canon
-dense|$dense
-advanced|$advoct
EOF
rm -f "$results/rss.tmp"

# --- the compression alone --------------------------------------------------
say "timing the SHA-256 transforms (Google Benchmark)"
"$build/release/sha256_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/transforms.json" --benchmark_out_format=json >/dev/null
openssl speed -mr -seconds 3 -bytes 16384 -evp sha256 2>/dev/null >"$results/openssl-speed.txt"

# --- CPU classes: ours against OpenSSL with the same features hidden --------
# One row per class of x86-64 CPU: keyhash held to that class's transform by
# VORNKIT_KEYHASH_TRANSFORM, openssl to the same instructions by
# OPENSSL_ia32cap; then the portable-only build against sha256sum.  The two
# commands of a row run in alternation (ab.py), so that the machine's drift
# falls on both; the ratio is the median of the pairs' ratios.  A class
# whose transform this build or this CPU lacks is left out.  Then the
# compression alone beside openssl speed under the same masks, and against
# libcrypto under the same mask taking turns in one process (compress_ab).
say "timing keyhash per CPU class against openssl with the same features hidden"
pairs=${VORNKIT_BENCH_PAIRS:-9}
built=$("$build/release/sha256_bench" --benchmark_list_tests 2>/dev/null |
  sed -n 's|^sha256_compress/\([^/]*\)/.*|\1|p' | sort -u)
classes=$results/classes.tsv
: >"$classes"
small=$data/random-1g-small
want=$(openssl dgst -sha256 -hmac "$key" "$small" | sed 's/.*= *//')
# class|transform|OPENSSL_ia32cap|target; the portable row's mask is the
# one for openssl speed: every SIMD path hidden (SSSE3, AVX, AVX2, SHA).
while IFS='|' read -r class transform mask target; do
  if ! grep -qx -- "$transform" <<<"$built"; then
    say "  no $transform transform in this build or on this CPU: $class left out"
    continue
  fi
  if [ "$transform" = portable ]; then
    ours=("$keyhash_portable" "$key")
    peer=(sha256sum)
  else
    ours=(env "VORNKIT_KEYHASH_TRANSFORM=$transform" "$keyhash" "$key")
    [ "$transform" = sha-ni ] && ours=(env -u VORNKIT_KEYHASH_TRANSFORM "$keyhash" "$key")
    peer=(env "OPENSSL_ia32cap=$mask" openssl dgst -sha256 -hmac "$key")
    [ -z "$mask" ] && peer=(env -u OPENSSL_ia32cap openssl dgst -sha256 -hmac "$key")
    got=$("${ours[@]}" "$small" </dev/null | cut -d' ' -f1)
    if [ "$got" != "$want" ]; then
      echo "bench: $class: keyhash gives $got, openssl $want" >&2
      exit 1
    fi
  fi
  say "  $class: ${ours[*]} FILE against ${peer[*]} FILE"
  python3 "$root/bench/ab.py" "$results/class-$transform.json" "$pairs" \
    "${ours[@]}" "$rand" -- "${peer[@]}" "$rand" </dev/null
  # An empty OPENSSL_ia32cap would hide everything: no mask, no variable.
  speed=(env "OPENSSL_ia32cap=$mask")
  [ -z "$mask" ] && speed=(env -u OPENSSL_ia32cap)
  "${speed[@]}" openssl speed -mr -seconds 3 -bytes 16384 -evp sha256 2>/dev/null \
    </dev/null >"$results/openssl-speed-$transform.txt"
  "${speed[@]}" "$build/release/compress_ab" "$transform" </dev/null \
    >"$results/compress-$transform.txt"
  # A transform with a two-message form: the pair against one message.
  if [ "$transform" = sha-ni ]; then
    "$build/release/compress_ab" --pair "$transform" </dev/null >"$results/compress-pair-$transform.txt"
  fi
  printf '%s\t%s\t%s\t%s\n' "$class" "$transform" "${mask:--}" "$target" >>"$classes"
done <<EOF
SHA extensions|sha-ni||1.2
AVX2|avx2|:~0x20000000|0.95
SSSE3|ssse3|~0x1000000000000000:~0x20000020|0.95
AVX|avx|:~0x20000020|0.95
portable|portable|~0x1000020000000000:~0x20000020|1.3
EOF

# --- the lanes' kernel ------------------------------------------------------
# HMAC-SHA256 of 2,048 messages of 32 KiB in memory on one core, through
# every lane form, against libcrypto and the multi-buffer library's AVX2
# job manager (where libipsec-mb-dev is installed), taking turns.
say "timing the lanes' kernel (lanes_bench)"
taskset -c 0 "$build/release/lanes_bench" "$pairs" </dev/null >"$results/lanes.txt"
# The lane kernels alone, every lane its own 16 KiB, against libcrypto's one
# stream over the same bytes with the SHA extensions hidden, taking turns.
for transform in avx2 avx512; do
  grep -qx -- "$transform" <<<"$built" || continue
  taskset -c 0 env OPENSSL_ia32cap=:~0x20000000 "$build/release/compress_ab" --lanes "$transform" \
    </dev/null >"$results/compress-lanes-$transform.txt"
done

# --- many files -------------------------------------------------------------
# keyhash over many files against the pipeline users write today, xargs
# running openssl on every CPU, and on one file against openssl alone.  The
# inputs are cut from one generated file (fixed seed): 200 files of 8 MiB
# and 20,000 of 4 KiB.  Each row runs its two commands in alternation,
# after one warm-up each; the ratio is the median of the pairs' ratios of
# wall time, and the CPU time (user + system, the children included) is
# kept too.  The rows again on two CPUs (taskset -c 0,1 on both sides) show
# what machines with few cores get.  The busy row runs while every CPU
# already runs an openssl speed of its own.
say "timing keyhash over many files"
many=$data/many
if [ ! -f "$many/done" ] || [ "$gen" -nt "$many/done" ]; then
  say "generating $many"
  rm -rf "$many"
  mkdir -p "$many/big" "$many/small"
  "$gen" random "$many/source" $((200 * 8 * 1024 * 1024))
  split -b $((8 * 1024 * 1024)) -d -a 3 "$many/source" "$many/big/"
  head -c $((20000 * 4096)) "$many/source" | split -b 4096 -d -a 5 - "$many/small/"
  rm "$many/source"
  touch "$many/done"
fi
(cd "$many" && "$keyhash" "$key" small/* >small.sums)
cat "$many"/big/* "$many"/small/* >/dev/null
many_pairs=${VORNKIT_BENCH_MANY_PAIRS:-$pairs}
cpus=$(nproc)
# id|A command|B command, each run by sh -c in the inputs' folder.
many_rows() {  # many_rows SUFFIX TASKSET XARGS-PROCESSES
  local t=$2 pipe="xargs -0 -P$3 -n"
  echo "8m$1|$t $keyhash $key big/*|printf '%s\\0' big/* | $t $pipe 14 openssl dgst -sha256 -hmac $key"
  echo "4k$1|$t $keyhash $key small/*|printf '%s\\0' small/* | $t $pipe 1400 openssl dgst -sha256 -hmac $key"
  echo "check-4k$1|$t $keyhash --check $key small.sums|printf '%s\\0' small/* | $t $pipe 1400 openssl dgst -sha256 -hmac $key"
  echo "one-1g$1|$t $keyhash $key $rand|$t openssl dgst -sha256 -hmac $key $rand"
}
many_ab() {  # many_ab [SEPARATOR] <ROWS: each row's pairs, into results/many-ID.json
  while IFS=${1:-|} read -r ident a b; do
    (cd "$many" && python3 "$root/bench/ab.py" "$results/many-$ident.json" "$many_pairs" \
      sh -c "$a" -- sh -c "$b" </dev/null)
  done
}
# The lane classes: keyhash held to the AVX2 lanes (8), the AVX-512 lanes
# (16) or the SSSE3 lanes (4), openssl to the same instructions with the
# SHA extensions hidden (and AVX and AVX2 too for SSSE3), on one core and
# (AVX2) on every core against the pipeline.
class_rows() {
  local mask=":~0x20000000" entry t m
  for entry in "avx2 $mask" "avx512 $mask" "ssse3 ~0x1000000000000000:~0x20000020"; do
    read -r t m <<<"$entry"
    grep -qx -- "$t" <<<"$built" || continue
    echo "class-$t-one-core|taskset -c 0 env VORNKIT_KEYHASH_TRANSFORM=$t $keyhash $key big/*|taskset -c 0 env OPENSSL_ia32cap=$m openssl dgst -sha256 -hmac $key big/*"
  done
  if grep -qx avx2 <<<"$built"; then
    echo "class-avx2-8m|env VORNKIT_KEYHASH_TRANSFORM=avx2 $keyhash $key big/*|printf '%s\\0' big/* | xargs -0 -P$cpus -n 14 env OPENSSL_ia32cap=$mask openssl dgst -sha256 -hmac $key"
  fi
}
{
  many_rows "" "" "$cpus"
  echo "one-core|taskset -c 0 $keyhash $key big/*|taskset -c 0 openssl dgst -sha256 -hmac $key big/*"
  class_rows
} | many_ab
if [ "$cpus" -ge 2 ]; then
  many_rows "-2" "taskset -c 0,1" 2 | many_ab
fi
busy=()
for _ in $(seq "$cpus"); do
  openssl speed -seconds 60 sha256 >/dev/null 2>&1 &
  busy+=($!)
done
sleep 1
echo "one-1g-busy|$keyhash $key $rand|openssl dgst -sha256 -hmac $key $rand" | many_ab
kill "${busy[@]}" 2>/dev/null || true
wait "${busy[@]}" 2>/dev/null || true

# --- a tree -----------------------------------------------------------------
# keyhash over a tree in one run against find feeding xargs, which runs
# openssl on every CPU: the tree is generated from a fixed seed
# (gen_inputs tree), 30,000 files of random bytes in 300 directories nested
# up to 8 deep, about 3.5 GB, most files of 1 to 16 KiB and one in a
# hundred of 1 to 32 MiB.  keyhash walks it itself (--recursive), and takes
# find's names through a pipe (--files0-from=-).  The rows alternate as
# the many-file rows do, and again on two CPUs (taskset -c 0,1 on every
# command of both sides, xargs -P2).
say "timing keyhash over a tree"
tree=$data/tree
# The generator's summary of the tree stays beside it, for every results
# directory that times the same tree.
if [ ! -f "$tree.done" ] || [ ! -f "$tree.txt" ] || [ "$gen" -nt "$tree.done" ]; then
  say "generating $tree"
  rm -rf "$tree" "$tree.done"
  "$gen" tree "$tree" 30000 >"$tree.txt"
  touch "$tree.done"
fi
cp "$tree.txt" "$results/tree.txt"
find "$tree" -type f -exec cat {} + >/dev/null
# Both list the same digests (the tree's names sort alike either way).
"$keyhash" --recursive "$key" "$tree" >"$results/tree.sums"
find "$tree" -type f -print0 | xargs -0 -n 500 openssl dgst -sha256 -hmac "$key" |
  sed 's/^HMAC-SHA2-256(\(.*\))= \(.*\)$/\2  \1/' | LC_ALL=C sort -k 2 | cmp -s - "$results/tree.sums" ||
  { echo "bench: keyhash and openssl differ over $tree" >&2; exit 1; }
tree_rows() {  # tree_rows SUFFIX TASKSET XARGS-PROCESSES: rows split by tabs
  local t=$2
  local peer="$t find $tree -type f -print0 | $t xargs -0 -P$3 -n 500 openssl dgst -sha256 -hmac $key"
  printf '%s\t%s\t%s\n' "tree$1" "$t $keyhash --recursive $key $tree" "$peer"
  printf '%s\t%s\t%s\n' "tree-find$1" \
    "$t find $tree -type f -print0 | $t $keyhash --files0-from=- $key" "$peer"
}
tree_rows "" "" "$cpus" | many_ab $'\t'
if [ "$cpus" -ge 2 ]; then
  tree_rows "-2" "taskset -c 0,1" 2 | many_ab $'\t'
fi

# --- the table --------------------------------------------------------------
{
  echo "runs=$runs"
  echo "slow_runs=$slow_runs"
  echo "pairs=$pairs"
  echo "many_pairs=$many_pairs"
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
  echo "cpus=$(nproc)"
  echo "compiler=$(grep -m1 CMAKE_CXX_COMPILER: "$build/release/CMakeCache.txt" | sed 's/.*=//')"
  for entry in "${inputs[@]}"; do
    read -r name _ _ <<<"$entry"
    echo "size_$name=$(stat -c %s "$data/$name")"
  done
} >"$results/meta.txt"
python3 "$root/bench/report.py" "$results"
