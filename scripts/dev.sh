#!/usr/bin/env bash
# Development: zv in development mode (the API only, on 127.0.0.1:8420) and the Vite dev server
# on http://127.0.0.1:5173, which proxies /api and /media to it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-build}"
ZV_DEV=1 ZV_ADDR="${ZV_ADDR:-127.0.0.1:8420}" ZV_DATA_DIR="${ZV_DATA_DIR:-$root/data}" "$root/$build/src/zv" &
zv=$!
trap 'kill "$zv" 2>/dev/null || true' EXIT
cd "$root/web"
ZV_BACKEND="http://${ZV_ADDR:-127.0.0.1:8420}" npm run dev
