#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/, then runs each from a scratch copy of its seed corpus (fuzz/corpus/<target>/) for
# SECONDS seconds. Fails when any target finds a crash, a leak, a timeout or an allocation over the
# limit; the input that did it is kept in build-fuzz/artifacts/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]      (60 seconds and every target by default)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

scripts/apt-install.sh clang libclang-rt-14-dev cmake ninja-build pkg-config \
  libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev libexif-dev libwebp-dev libheif-dev libde265-dev libdav1d-dev zlib1g-dev libcurl4-openssl-dev

build_dir=${ZEMPLO_FUZZ_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMPLO_FUZZ=ON \
  -DZEMPLO_BUILD_UI=OFF -DZEMPLO_BUILD_TESTS=OFF -DZEMPLO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build_dir/artifacts"
mkdir -p "$artifacts"
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t/tmp"
  cp -r "fuzz/corpus/$t" "$scratch/$t/corpus"
  log="$build_dir/fuzz-$t.log"
  echo "== $t: $seconds s"
  status=0
  TMPDIR="$scratch/$t/tmp" "$build_dir/fuzz/fuzz_$t" "$scratch/$t/corpus" \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=5 -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
  echo "   executions ${runs:-?}, peak RSS ${rss:-?} MB, exit $status"
  if [ "$status" -ne 0 ]; then
    grep -E "ERROR|SUMMARY|Test unit written|check failed|out-of-memory|timeout" "$log" | head -20 || true
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (logs in $build_dir/fuzz-*.log)" >&2
  exit 1
fi
echo "fuzzing: no faults"
