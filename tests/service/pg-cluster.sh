#!/usr/bin/env bash
# A private PostgreSQL cluster for the service tests: initdb and pg_ctl in a
# temporary directory, a Unix socket only (no TCP port), run as an
# unprivileged user when we are root (PostgreSQL refuses to run as root).
#   pg-cluster.sh start FILE   starts one and writes its directory to FILE
#   pg-cluster.sh stop FILE    stops the one named in FILE and removes it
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
[ -n "$cmd" ] && [ -n "$file" ] || { echo "usage: $0 start|stop FILE" >&2; exit 2; }

case "$cmd" in
start)
  if [ -f "$file" ] && [ -S "$(cat "$file")/.s.PGSQL.5432" ]; then
    "$0" stop "$file" || true
  fi
  dir=$(mktemp -d /tmp/vexoauthd-pg-XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown nobody: "$dir"
  chmod 700 "$dir"
  cd "$dir"
  as_owner "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C \
    --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  # Members of vexo_pw_users log in with a password, everyone else without:
  # the tests of the store's password sources need both.
  sed -i '1i local all +vexo_pw_users scram-sha-256' "$dir/data/pg_hba.conf"
  # Speed over durability: a test cluster is thrown away, and the service's
  # own crash tests kill the service, never the database. PG_CLUSTER_DURABLE=1
  # (the benchmark) keeps PostgreSQL's durable defaults.
  fast="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  [ "${PG_CLUSTER_DURABLE:-0}" = 1 ] && fast=""
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-k $dir -c listen_addresses= -c max_connections=600 $fast -c shared_buffers=32MB" \
    start >/dev/null || { cat "$dir/server.log" >&2; exit 1; }
  "$bindir/psql" -q -h "$dir" -U postgres -d postgres -c "CREATE ROLE vexo_pw_users NOLOGIN" \
    >/dev/null
  echo "$dir" >"$file.tmp"
  mv "$file.tmp" "$file"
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
  echo "usage: $0 start|stop FILE" >&2
  exit 2
  ;;
esac
