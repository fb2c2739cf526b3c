#!/usr/bin/env bash
# Runs every benchmark against the build folder given as $1. Each prints a table of anchor,
# project, ratio and goal.
set -euo pipefail
build=${1:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== start-up =="
"$build/bench/startup_bench" "$build/src/zv" "$build/bench/bare_listen" "$work"

echo "== http =="
bash bench/http_bench.sh "$build"

echo "== sharing =="
"$build/bench/share_bench" "$work/share"

echo "== lock =="
"$build/bench/auth_bench" "$work/auth"

echo "== media =="
"$build/bench/media_bench" "$work/media" 3

echo "== vault =="
"$build/bench/vault_bench" "$work/vault"
bash bench/vault_http_bench.sh "$build"

echo "== encryption =="
"$build/bench/encryption_bench" "$work/encryption"

echo "== store =="
"$build/bench/store_bench" "$work/store" 5

echo "== api =="
# The catalogue and the job's source video are kept in the build folder for later runs.
"$build/bench/api_bench" "$build/src/zv" "$build/api-bench-work"

echo "== jobs =="
"$build/bench/jobs_bench" "$work/jobs"

echo "== upload =="
"$build/bench/upload_bench" "$build/src/zv" "$work/upload"

echo "== web player =="
node bench/web/player_bench.mjs "$build/src/zv"

echo "== web library =="
# The generated catalogue is kept in the build folder for later runs.
"$build/bench/web_catalogue" "$build/web-bench-work" "$work/web.db"
node bench/web/library_bench.mjs "$build/src/zv" "$work/web.db" "$work/web"
