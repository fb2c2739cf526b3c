#!/usr/bin/env bash
# Random 1 MiB ranges of an encrypted 512 MiB video served by zv (decrypting as it serves)
# against nginx serving the same video as a plain file, with wrk. Anchor (nginx) and project
# (zv) run alternately, A B A B, and the medians are compared.
#
# Usage: bench/vault_http_bench.sh <build folder> [pairs] [seconds per run]
set -euo pipefail
build=${1:-build-bench}
pairs=${2:-3}
secs=${3:-4}
bin="$build/bench/vault_http_bench"
work=$(mktemp -d)
chmod 755 "$work"
nginx_pid=""
zv_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$zv_pid" ] && kill "$zv_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=$((512 * 1024 * 1024))
mkdir -p "$work/data" "$work/www/media/plain" "$work/nginx-tmp"
head -c "$size" /dev/urandom >"$work/www/media/plain/video.mp4"
chmod -R a+rX "$work/www"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx as in bench/http_bench.sh: private configuration, foreground, stopped by pid, no cork.
nport=$(free_port)
cat >"$work/nginx.conf" <<NGINX
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off;
  tcp_nodelay on;
  keepalive_requests 10000000;
  client_body_temp_path $work/nginx-tmp/body;
  proxy_temp_path $work/nginx-tmp/proxy;
  fastcgi_temp_path $work/nginx-tmp/fastcgi;
  server {
    listen 127.0.0.1:$nport;
    root $work/www;
  }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

# zv's HTTP layer with the video encrypted and its key unlocked; runs until its input closes.
coproc ZV { exec "$bin" serve "$work/data" "$work/www/media/plain/video.mp4" 2>"$work/zv.log"; }
zv_pid=$ZV_PID
read -r _ video <&"${ZV[0]}"
read -r _ zport <&"${ZV[0]}"
sleep 0.5

cat >"$work/range.lua" <<'LUA'
local size = tonumber(os.getenv("RANGE_SIZE"))
local chunk = tonumber(os.getenv("RANGE_CHUNK"))
function init(args) math.randomseed(os.time() * 1000 + math.floor(os.clock() * 1e6) + #tostring({})) end
function request()
  local s = math.random(0, size - chunk)
  return wrk.format("GET", nil, {["Range"] = "bytes=" .. s .. "-" .. (s + chunk - 1)})
end
function done(summary, latency, requests)
  io.write(string.format("errors %d %d\n", summary.errors.status, summary.errors.read))
end
LUA

# Bytes per second of random ranges; a run with error answers is not a measurement.
range_bps() {
  local out
  out=$(RANGE_SIZE=$size RANGE_CHUNK=1048576 wrk -t2 -c4 -d"${secs}s" -s "$work/range.lua" "$1")
  printf '%s\n' "$out" | python3 -c '
import re, sys
out = sys.stdin.read()
if re.search(r"Non-2xx or 3xx responses", out) or re.search(r"errors [1-9]", out):
    sys.exit("error answers during the run:\n" + out)
v, u = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out).groups()
print(float(v) * {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}[u])
'
}

median() { python3 -c 'import sys,statistics; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

nurl="http://127.0.0.1:$nport/media/plain/video.mp4"
zurl="http://127.0.0.1:$zport/media/$video/video.mp4"
# Both must answer a range with the same bytes before anything is measured.
if ! cmp -s <(curl -sf -r 1000000-1100000 "$nurl") <(curl -sf -r 1000000-1100000 "$zurl"); then
  echo "vault_http_bench: zv and nginx answer the same range differently" >&2
  exit 1
fi
as=()
bs=()
for ((i = 0; i < pairs; i++)); do
  as+=("$(range_bps "$nurl")")
  bs+=("$(range_bps "$zurl")")
  echo "  pair $((i + 1)): nginx ${as[-1]} B/s, zv ${bs[-1]} B/s" >&2
done
a=$(median "${as[@]}")
b=$(median "${bs[@]}")

python3 - "$a" "$b" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import sys
a, b = float(sys.argv[1]), float(sys.argv[2])
print(f"load {sys.argv[3]} at end")
print(f"{'case':58} {'nginx':>10} {'zv':>10} {'ratio':>7}  goal")
print(f"{'encrypted 512 MiB, 1 MiB ranges, 2x4 conns (MiB/s)':58} {a / 2**20:10.2f} "
      f"{b / 2**20:10.2f} {b / a:7.2f}  >= 0.50")
PY
