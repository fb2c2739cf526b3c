#!/usr/bin/env bash
# Media serving against nginx on the same 1 GiB file, with wrk; the 404 fallback against
# nginx's own 404; a small JSON detail answer against a bare Beast server sending the same
# bytes; the library listing under 200 connections beside the same page built by the store
# and the JSON encoder alone in one thread; memory and delivery delay of 2000 open event
# streams.
# Anchor (nginx) and project (zv) run alternately, A B A B, and the medians are compared.
#
# Usage: bench/http_bench.sh <build folder> [pairs] [seconds per run] [seconds of the listing]
set -euo pipefail
build=${1:-build-bench}
pairs=${2:-3}
secs=${3:-4}
list_secs=${4:-30}
bin="$build/bench/http_bench"
work=$(mktemp -d)
chmod 755 "$work"
nginx_pid=""
zv_pid=""
beast_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$zv_pid" ] && kill "$zv_pid" 2>/dev/null || true
  [ -n "$beast_pid" ] && kill "$beast_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

size=$((1024 * 1024 * 1024))
mkdir -p "$work/data/library/abcdefgh" "$work/www" "$work/nginx-tmp"
head -c "$size" /dev/urandom >"$work/data/library/abcdefgh/video.mp4"
# About 1,000 videos, so that the listing's first page is a realistic 60 cards.
"$bin" catalogue "$work/data/zv.db" 1000
video_id=$("$bin" sample "$work/data/zv.db")
echo "not much here" >"$work/www/small.txt"
chmod -R a+rX "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx with a private configuration, in the foreground of its own process, stopped by pid.
# tcp_nopush stays off: with it, every keep-alive range answer of this nginx stalls for about
# 40 ms waiting for the cork to lift, which would make the anchor meaningless.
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
    location /media/ { alias $work/data/library/; }
  }
}
NGINX
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!

# zv's HTTP layer, serving the same folder; it runs until its standard input closes.
coproc ZV { exec "$bin" serve "$work/data" 2>"$work/zv.log"; }
zv_pid=$ZV_PID
read -r _ zport <&"${ZV[0]}"
sleep 0.5

# The detail answer's bytes, served by a bare Beast server as the anchor of small answers.
curl -s -o "$work/detail.json" "http://127.0.0.1:$zport/api/videos/$video_id"
coproc BEAST { exec "$bin" beast "$work/detail.json" 2>"$work/beast.log"; }
beast_pid=$BEAST_PID
read -r _ bport <&"${BEAST[0]}"

cat >"$work/range.lua" <<'LUA'
local size = tonumber(os.getenv("RANGE_SIZE"))
local chunk = tonumber(os.getenv("RANGE_CHUNK"))
function init(args) math.randomseed(os.time() * 1000 + math.floor(os.clock() * 1e6) + #tostring({})) end
function request()
  local s = math.random(0, size - chunk)
  return wrk.format("GET", nil, {["Range"] = "bytes=" .. s .. "-" .. (s + chunk - 1)})
end
LUA

# wrk_metric <threads> <conns> <url> <metric: rps|bps|p99ms> [lua]
wrk_metric() {
  local t=$1 c=$2 url=$3 metric=$4 lua=${5:-}
  local out
  if [ -n "$lua" ]; then
    out=$(wrk -t"$t" -c"$c" -d"${secs}s" --latency -s "$lua" "$url")
  else
    out=$(wrk -t"$t" -c"$c" -d"${secs}s" --latency "$url")
  fi
  printf '%s\n' "$out" | python3 -c '
import re, sys
out = sys.stdin.read()
m = sys.argv[1]
if m == "rps":
    print(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
elif m == "bps":
    v, u = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out).groups()
    print(float(v) * {"B": 1, "KB": 1024, "MB": 1024**2, "GB": 1024**3}[u])
else:
    v, u = re.search(r"\s99%\s+([\d.]+)(\w+)", out).groups()
    print(float(v) * {"us": 1e-3, "ms": 1, "s": 1000, "m": 60000}[u])
' "$metric"
}

curl_bps() { curl -s -o /dev/null -w '%{speed_download}' "$1"; }

median() { python3 -c 'import sys,statistics; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

nurl="http://127.0.0.1:$nport"
zurl="http://127.0.0.1:$zport"
media="/media/abcdefgh/video.mp4"
declare -A A B
run_pairs() {  # name, then a command template with {base} for the server's URL
  local name=$1
  shift
  local as=() bs=()
  for ((i = 0; i < pairs; i++)); do
    as+=("$(eval "${*//\{base\}/$nurl}")")
    bs+=("$(eval "${*//\{base\}/$zurl}")")
  done
  A[$name]=$(median "${as[@]}")
  B[$name]=$(median "${bs[@]}")
}

export RANGE_SIZE=$size
run_pairs r1m 'RANGE_CHUNK=1048576 wrk_metric 2 4 "{base}$media" bps "$work/range.lua"'
run_pairs r64k 'RANGE_CHUNK=65536 wrk_metric 2 16 "{base}$media" rps "$work/range.lua"'
run_pairs p99 'RANGE_CHUNK=65536 wrk_metric 1 1 "{base}$media" p99ms "$work/range.lua"'
run_pairs whole 'curl_bps "{base}$media"'
# Two anchors with their own URLs: the 404s, and the detail answer against Beast.
pair_urls() {  # name, anchor URL, project URL, connections
  local as=() bs=()
  for ((i = 0; i < pairs; i++)); do
    as+=("$(wrk_metric 2 "$4" "$2" rps)")
    bs+=("$(wrk_metric 2 "$4" "$3" rps)")
  done
  A[$1]=$(median "${as[@]}")
  B[$1]=$(median "${bs[@]}")
}
pair_urls f404 "$nurl/no-such-file" "$zurl/api/no-such-endpoint" 64
pair_urls json "http://127.0.0.1:$bport/api/videos/$video_id" "$zurl/api/videos/$video_id" 64

python3 - "${A[r1m]}" "${B[r1m]}" "${A[r64k]}" "${B[r64k]}" "${A[p99]}" "${B[p99]}" \
  "${A[whole]}" "${B[whole]}" "${A[f404]}" "${B[f404]}" "${A[json]}" "${B[json]}" <<'PY'
import sys
v = [float(x) for x in sys.argv[1:]]
rows = [
    ("1 MiB ranges, 2x4 conns (MiB/s)", v[0] / 2**20, v[1] / 2**20, v[1] / v[0], ">= 0.90"),
    ("64 KiB ranges, 16 conns (req/s)", v[2], v[3], v[3] / v[2], ">= 0.70"),
    ("64 KiB ranges, 1 conn p99 (ms)", v[4], v[5], v[5] / v[4], "<= 2.0"),
    ("whole file, 1 stream (MiB/s)", v[6] / 2**20, v[7] / 2**20, v[7] / v[6], ">= 0.90"),
    ("404 fallback vs nginx 404, 64 conns (req/s)", v[8], v[9], v[9] / v[8], "report"),
    ("JSON detail vs bare Beast, 64 conns (req/s)", v[10], v[11], v[11] / v[10], ">= 0.50"),
]
print(f"{'case':46} {'nginx':>10} {'zv':>10} {'ratio':>7}  goal")
for name, a, b, r, goal in rows:
    print(f"{name:46} {a:10.2f} {b:10.2f} {r:7.2f}  {goal}")
PY

echo
echo "== library listing, 200 conns for ${list_secs}s, GET /api/videos?limit=60 =="
out=$(wrk -t2 -c200 -d"${list_secs}s" --latency "$zurl/api/videos?limit=60")
printf '%s\n' "$out" | python3 -c '
import re, sys
out = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
v, u = re.search(r"\s99%\s+([\d.]+)(\w+)", out).groups()
p99 = float(v) * {"us": 1e-3, "ms": 1, "s": 1000, "m": 60000}[u]
errs = sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", out))
m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
errs += int(m.group(1)) if m else 0
print(f"zv: {rps:.0f} req/s, p99 {p99:.1f} ms (goal <= 200), errors {errs} (goal 0)")
'
printf 'store and JSON alone, one thread: '
"$bin" pages "$work/data" 5

echo
echo "== event streams (2000 open) =="
"$bin" events "$zport" "$zv_pid" 2000 50
