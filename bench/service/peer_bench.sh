#!/usr/bin/env bash
# CheckLogin against servers that only answer, in one run on one machine:
# vexo-authd beside nginx sending a static JSON file of the same size and
# HAProxy answering a fixed response, all over TLS 1.3 with one cipher suite
# and one certificate, measured by the same wrk script. Rounds alternate their
# order so that a neighbour's load spreads over all three.
#
#   bash bench/service/peer_bench.sh [--build-dir DIR] [--seconds S] [--rounds N]
#                                    [--concurrency "1 16 64 256"] [--idle N]
#
# Prints one line per server, concurrency and round (requests/s, p99, the
# service's CPU per request), then the ratios to nginx, then what an idle
# kept-alive TLS connection costs each server (N connections, one request
# each, then the growth of the resident memory divided by N). Needs nginx, haproxy,
# wrk and openssl (Debian packages); starts and stops everything itself.
set -euo pipefail

build_dir=build/release
seconds=5
rounds=3
concurrency="1 16 64 256"
idle=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --concurrency) concurrency=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    *) echo "peer_bench: unknown option $1" >&2; exit 2 ;;
  esac
done
authd=$build_dir/service/vexo-authd
for tool in nginx haproxy wrk openssl curl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "peer_bench: $tool is missing (apt-get install $tool)" >&2; exit 2; }
done
[ -x "$authd" ] || { echo "peer_bench: no $authd (build it first)" >&2; exit 2; }
export PATH=$PATH:/usr/sbin

dir=$(mktemp -d /tmp/vexoauthd-peer.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "peer_bench: nothing listens on $1" >&2
  exit 1
}

# One certificate for all three, an ECDSA key as a deployment would choose.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
cat "$dir/cert.pem" "$dir/key.pem" >"$dir/both.pem"
chmod 600 "$dir"/*.pem

# The service, with a store of one group and its administrator.
printf 'Peer-Bench-Pass1\n' >"$dir/pw"
"$authd" init --store "$dir/store.db" --group-name Bench --seats 0 --admin-name admin \
  --admin-password-file "$dir/pw" >/dev/null
printf 'keep_alive_timeout_seconds = 120\nmax_connections_per_address = 20000\n' >"$dir/authd.conf"
"$authd" serve --config "$dir/authd.conf" --store "$dir/store.db" --listen 127.0.0.1 --port 0 --port-file "$dir/port" \
  --cert "$dir/cert.pem" --key "$dir/key.pem" >"$dir/authd.out" 2>"$dir/authd.err" &
authd_pid=$!
pids+=("$authd_pid")
for _ in $(seq 200); do [ -s "$dir/port" ] && break; sleep 0.05; done
authd_port=$(cat "$dir/port")
token=$(curl -sf --cacert "$dir/cert.pem" "https://127.0.0.1:$authd_port/v1/Login" \
  -H 'Content-Type: application/json' \
  -d '{"GroupName":"Bench","UserName":"admin","Password":"Peer-Bench-Pass1","ComputerName":"bench"}' |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["SessionToken"])')
answer=$(curl -sf --cacert "$dir/cert.pem" "https://127.0.0.1:$authd_port/v1/CheckLogin" \
  -H 'Content-Type: application/json' -H "Authorization: Bearer $token" -d '{}')
printf '%s' "$answer" >"$dir/answer.json"

# nginx: the same bytes as a static file, one worker per core.
nginx_port=$(free_port)
mkdir -p "$dir/www"
cp "$dir/answer.json" "$dir/www/CheckLogin"
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes auto;
daemon off;
pid $dir/nginx.pid;
error_log $dir/nginx.err warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/nginx-body;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $dir/cert.pem;
    ssl_certificate_key $dir/key.pem;
    ssl_protocols TLSv1.3;
    ssl_conf_command Ciphersuites TLS_AES_128_GCM_SHA256;
    root $dir/www;
    location / {
      default_type application/json;
      error_page 405 =200 \$uri;
    }
  }
}
EOF
nginx -c "$dir/nginx.conf" -e "$dir/nginx.err" &
pids+=("$!")

# HAProxy: a fixed answer from the proxy itself, one thread per core.
haproxy_port=$(free_port)
cat >"$dir/haproxy.cfg" <<EOF
global
  nbthread $(nproc)
  ssl-default-bind-ciphersuites TLS_AES_128_GCM_SHA256
  ssl-default-bind-options ssl-min-ver TLSv1.3
defaults
  mode http
  timeout client 120s
  timeout connect 5s
  timeout server 30s
frontend bench
  bind 127.0.0.1:$haproxy_port ssl crt $dir/both.pem
  http-request return status 200 content-type application/json file $dir/answer.json
EOF
haproxy -f "$dir/haproxy.cfg" -db >"$dir/haproxy.out" 2>&1 &
pids+=("$!")
wait_port "$nginx_port"
wait_port "$haproxy_port"

cat >"$dir/check.lua" <<EOF
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
done = function(summary, latency, requests)
  io.write(string.format("RESULT %d %.3f %.3f\n", summary.requests,
    summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000))
end
EOF

# The service's user and system CPU in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

declare -A rate
run_one() {
  local name=$1 port=$2 c=$3 round=$4 threads before after out cpu_us=""
  threads=$((c < 8 ? c : 8))
  [ "$name" = vexo-authd ] && before=$(cpu_ticks "$authd_pid")
  out=$(wrk -t "$threads" -c "$c" -d "${seconds}s" -s "$dir/check.lua" \
    "https://127.0.0.1:$port/v1/CheckLogin" | awk '/^RESULT/ {print $2, $3, $4}')
  read -r requests rps p99 <<<"$out"
  if [ "$name" = vexo-authd ]; then
    after=$(cpu_ticks "$authd_pid")
    cpu_us=$(awk -v t=$((after - before)) -v hz="$hz" -v n="$requests" \
      'BEGIN { printf "%.0f", n ? t * 1e6 / hz / n : 0 }')
  fi
  rate[$name,$c,$round]=$rps
  printf '%-10s c=%-4s round %s  %10.0f req/s  p99 %7.2f ms  %s\n' "$name" "$c" "$round" "$rps" \
    "$p99" "${cpu_us:+cpu ${cpu_us} us/request}"
}

servers=("vexo-authd:$authd_port" "nginx:$nginx_port" "haproxy:$haproxy_port")
for round in $(seq "$rounds"); do
  for c in $concurrency; do
    # Rotate the order each round.
    for i in 0 1 2; do
      entry=${servers[$(((i + round) % 3))]}
      run_one "${entry%%:*}" "${entry##*:}" "$c" "$round"
    done
  done
done

echo
echo "vexo-authd / nginx, per round:"
for c in $concurrency; do
  line="c=$c:"
  for round in $(seq "$rounds"); do
    line+=$(awk -v a="${rate[vexo-authd,$c,$round]}" -v b="${rate[nginx,$c,$round]}" \
      'BEGIN { printf " %.3f", b ? a / b : 0 }')
  done
  echo "$line"
done

# Idle connections: the resident memory of every process of a server.
rss_kib() {
  local total=0 p
  for p in $(pgrep -f "$1") $(pgrep -P "$(pgrep -d, -f "$1")"); do
    total=$((total + $(awk '/^VmRSS/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
cat >"$dir/idle.py" <<'EOF'
import socket, ssl, sys
port, n, token, cafile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
ctx = ssl.create_default_context(cafile=cafile)
request = ("POST /v1/CheckLogin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Authorization: Bearer %s\r\nContent-Length: 2\r\n\r\n{}" % token).encode()
conns = []
for _ in range(n):
    s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)), server_hostname="127.0.0.1")
    s.sendall(request)
    s.recv(65536)
    conns.append(s)
print("ready", flush=True)
sys.stdin.readline()
EOF
echo
echo "idle kept-alive TLS connections ($idle each):"
ulimit -n 65536 2>/dev/null || true
for entry in "vexo-authd:$authd_port:$dir/authd.conf" "nginx:$nginx_port:$dir/nginx.conf" \
  "haproxy:$haproxy_port:$dir/haproxy.cfg"; do
  IFS=: read -r name port pattern <<<"$entry"
  before=$(rss_kib "$pattern")
  coproc IDLE { python3 "$dir/idle.py" "$port" "$idle" "$token" "$dir/cert.pem"; }
  read -r _ <&"${IDLE[0]}"
  sleep 1
  after=$(rss_kib "$pattern")
  echo >&"${IDLE[1]}"
  wait "$IDLE_PID" 2>/dev/null || true
  awk -v n="$idle" -v a="$after" -v b="$before" -v s="$name" \
    'BEGIN { printf "%-10s %6.1f KB per connection\n", s, (a - b) * 1.024 / n }'
done
