#!/usr/bin/env bash
# Builds the web client into web/dist when its sources changed since the last build; the
# server build then embeds web/dist. Installs the npm packages when they are missing or
# package-lock.json changed.
set -euo pipefail
cd "$(dirname "$0")/../web"

if ! command -v npm >/dev/null 2>&1; then
  echo "build-web: npm not found (scripts/install-deps.sh web installs it)" >&2
  exit 1
fi

if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

# The stamp's name begins with "." so the server does not serve it.
stamp=dist/.built
if [ -f "$stamp" ] && [ -z "$(find index.html package.json package-lock.json vite.config.ts tsconfig.json \
    public src scripts -newer "$stamp" -print -quit)" ]; then
  exit 0
fi
npm run --silent build
touch "$stamp"
