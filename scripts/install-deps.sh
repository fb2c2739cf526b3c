#!/usr/bin/env bash
# Installs the Debian packages zv needs, and only those that are missing.
# Usage: scripts/install-deps.sh [build|web|bench|fuzz|lint]...   (build is always included)
# web: Node.js and npm for the web client (only when node/npm are not on PATH already, whatever
# installed them) and Debian's Chromium for its browser tests.
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libcrypt-dev
  libre2-dev libutf8proc-dev libuchardet-dev libfmt-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg
)
bench_pkgs=(wrk nginx-light)
fuzz_pkgs=(clang-19 libclang-rt-19-dev)
lint_pkgs=(clang-tidy-19)
web_pkgs=(chromium)
command -v node >/dev/null 2>&1 || web_pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || web_pkgs+=(npm)

want=("${build_pkgs[@]}")
for group in "$@"; do
  case "$group" in
    build) ;;
    web) want+=("${web_pkgs[@]}") ;;
    bench) want+=("${bench_pkgs[@]}") ;;
    fuzz) want+=("${fuzz_pkgs[@]}") ;;
    lint) want+=("${lint_pkgs[@]}") ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
