#!/usr/bin/env bash
# A private PostgreSQL cluster for the service tests: initdb and pg_ctl in a
# temporary directory, a Unix socket only (no TCP port), run as an
# unprivileged user when we are root (PostgreSQL refuses to run as root).
#   pg-cluster.sh start FILE   starts one and writes its directory to FILE
#   pg-cluster.sh stop FILE    stops the one named in FILE and removes it
#   pg-cluster.sh restart FILE restarts the one named in FILE (fast shutdown),
#                              with the options it was started with
#   pg-cluster.sh start FILE --tls-port PORT
#                              also listens on 127.0.0.1:PORT for TLS only, with
#                              a self-signed certificate (DIR/server.crt) for
#                              127.0.0.1; plain TCP connections are rejected
set -euo pipefail

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "pg-cluster.sh: PostgreSQL is not installed (scripts/install-deps.sh)" >&2
  exit 1
fi

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

cmd=${1:-}
file=${2:-}
tls_port=
if [ "${3:-}" = --tls-port ]; then tls_port=${4:-}; fi
[ -n "$cmd" ] && [ -n "$file" ] || { echo "usage: $0 start|stop|restart FILE" >&2; exit 2; }

case "$cmd" in
start)
  if [ -f "$file" ] && [ -d "$(cat "$file")" ]; then
    "$0" stop "$file" || true
  fi
  dir=$(mktemp -d /tmp/vexoauthd-pg-XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown nobody: "$dir"
  chmod 700 "$dir"
  cd "$dir"
  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C \
    --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }
  # Members of vexo_pw_users log in with a password, everyone else without:
  # the tests of the store's password sources need both.
  sed -i '1i local all +vexo_pw_users scram-sha-256' "$dir/data/pg_hba.conf"
  tls=""
  if [ -n "$tls_port" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
      -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
      -keyout "$dir/server.key" -out "$dir/server.crt" >/dev/null 2>&1
    chmod 600 "$dir/server.key"
    chmod 644 "$dir/server.crt"
    [ "$(id -u)" -eq 0 ] && chown nobody: "$dir/server.key" "$dir/server.crt"
    # Before initdb's own lines, which would let plain TCP in.
    sed -i -e '1i hostnossl all all 127.0.0.1/32 reject' -e '1i hostssl all all 127.0.0.1/32 trust' \
      "$dir/data/pg_hba.conf"
    tls="-c listen_addresses=127.0.0.1 -c ssl=on -c ssl_cert_file=$dir/server.crt \
         -c ssl_key_file=$dir/server.key"
    # The socket file is named after the port.
    tls="$tls -c port=$tls_port"
  fi
  # Speed over durability: a test cluster is thrown away, and the service's
  # own crash tests kill the service, never the database. PG_CLUSTER_DURABLE=1
  # (the benchmark) keeps PostgreSQL's durable defaults.
  fast="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  [ "${PG_CLUSTER_DURABLE:-0}" = 1 ] && fast=""
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -c listen_addresses= -c max_connections=600 $fast -c shared_buffers=32MB $tls" \
    start >/dev/null || { cat "$dir/server.log" >&2; cd /; rm -rf "$dir"; exit 1; }
  "$bindir/psql" -q -h "$dir" -p "${tls_port:-5432}" -U postgres -d postgres \
    -c "CREATE ROLE vexo_pw_users NOLOGIN" >/dev/null
  echo "$dir" >"$file.tmp"
  mv "$file.tmp" "$file"
  ;;
restart)
  dir=$(cat "$file")
  case "$dir" in /tmp/vexoauthd-pg-*) ;; *) echo "not a test cluster: $dir" >&2; exit 1 ;; esac
  cd "$dir"
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 restart >/dev/null
  ;;
stop)
  [ -f "$file" ] || exit 0
  dir=$(cat "$file")
  rm -f "$file"
  case "$dir" in /tmp/vexoauthd-pg-*) ;; *) echo "not a test cluster: $dir" >&2; exit 1 ;; esac
  cd /
  as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
  ;;
*)
  echo "usage: $0 start|stop|restart FILE" >&2
  exit 2
  ;;
esac
