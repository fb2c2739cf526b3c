#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-19 and runs each for a bounded time.
# FUZZ_SECONDS (default 60) is the time given to each target.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DZV_BUILD_TESTS=OFF -DZV_BUILD_FUZZ=ON >/dev/null
# Only the fuzz programs and what they link: the server itself is not needed here.
targets=$(cut -d'|' -f1 "$build/fuzzers.txt" | tr '\n' ' ')
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets
status=0
while IFS='|' read -r target corpus; do
  [ -n "$target" ] || continue
  exe=$(find "$build/src" -type f -name "$target" -perm -u+x | head -n 1)
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $target ($seconds s) =="
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 "$work" 2>&1 | tail -n 12; then
    status=1
  fi
  rm -rf "$work"
done < "$build/fuzzers.txt"
exit $status
