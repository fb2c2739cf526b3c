#!/usr/bin/env bash
# The web client's tests: lint (ESLint, which also keeps imports running one way), unit tables
# (Vitest), then the journeys in Chromium against the zv binary given as ZV_BIN (default
# build/src/zv).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export ZV_BIN="${ZV_BIN:-$root/build/src/zv}"
cd "$root/web"
npx eslint .
npx vitest run
npx vitest run --config vitest.e2e.config.ts
