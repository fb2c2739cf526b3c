#!/usr/bin/env bash
# The web client's benchmarks against the server of the build folder given as $1 (it needs the
# zv program and the web_catalogue tool): the player, then the library on 100,000 and on
# 1,000,000 videos. The generated catalogues are kept in the build folder for later runs.
set -euo pipefail
build=${1:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

node bench/web/player_bench.mjs "$build/src/zv"
for n in 100000 1000000; do
  "$build/bench/web_catalogue" "$build/web-bench-work" "$work/web.db" "$n"
  node bench/web/library_bench.mjs "$build/src/zv" "$work/web.db" "$work/web"
done
