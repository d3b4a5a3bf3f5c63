#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under ASan + UBSan and runs
# each for a given time on its corpus.
#
#   fuzz/run.sh SECONDS [TARGET...]        e.g.  fuzz/run.sh 60
#
# Targets: the NAME of each fuzz/NAME_fuzz.cpp (listpeek_dump,
# listpeek_check, listpeek_roundtrip, listpeek_stages, keyhash,
# keyhash_list), all of them when none is named. They run side by side, one
# process each, or FUZZ_JOBS processes each (libFuzzer's fork mode). The
# build goes to FUZZ_BUILD_DIR (default build/fuzz), where each target also
# keeps its growing corpus (corpus-TARGET/, seeded from fuzz/corpus/TARGET/,
# or fuzz/corpus/PRODUCT/ for the targets of a product that share their
# seeds, which is only read), its log (TARGET.log) and any input that made
# it fail (artifacts/). The exit status is non-zero if a target failed; its log
# names the input, and `BUILD/TARGET_fuzz INPUT` runs it again.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
seconds="$1"
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/*_fuzz.cpp; do
    name="$(basename "$src" _fuzz.cpp)"
    targets+=("$name")
  done
fi
build="${FUZZ_BUILD_DIR:-$(dirname "$here")/build/fuzz}"
jobs="${FUZZ_JOBS:-1}"

cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --parallel --target "${targets[@]/%/_fuzz}" >/dev/null

# Inputs of a few KiB already reach every state, fill the output buffer and
# cross line and read boundaries; longer ones only slow the runs down. The
# dump writes some 50 bytes for each byte of input, and the fuzzer reads
# them all back: its inputs are shorter.
declare -A max_len=([listpeek]=2048 [listpeek_dump]=768 [keyhash]=4096)

# The seeds and dictionary of a target, or else of its product.
own_or_product() {  # own_or_product PATH-PREFIX TARGET SUFFIX
  if [ -e "$1$2$3" ]; then echo "$1$2$3"; elif [ -e "$1${2%%_*}$3" ]; then echo "$1${2%%_*}$3"; fi
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus-$t" "$build/artifacts"
  args=(-max_total_time="$seconds" -max_len="${max_len[$t]:-${max_len[${t%%_*}]:-4096}}" -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  dict=$(own_or_product "$here/" "$t" .dict)
  [ -n "$dict" ] && args+=(-dict="$dict")
  seeds=$(own_or_product "$here/corpus/" "$t" "")
  [ "$jobs" -gt 1 ] && args+=(-fork="$jobs")
  echo "fuzzing $t for ${seconds}s ($jobs process(es)); log: $build/$t.log"
  ( cd "$build" && exec "./${t}_fuzz" "${args[@]}" "corpus-$t" $seeds ) >"$build/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  # The last progress line carries the executions and coverage (cov: edges,
  # ft: features).
  summary="$(grep -E '^#[0-9]+' "$build/$t.log" | tail -1 || true)"
  echo "$t: $result  $summary"
  if [ "$result" = FAILED ]; then
    grep -E 'ERROR|runtime error|_fuzz: |Test unit written' "$build/$t.log" | head -20 || true
  fi
done
exit "$status"
