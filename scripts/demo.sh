#!/usr/bin/env bash
# The main job, end to end on this machine: installs what is missing, builds,
# starts vexo-authd on loopback with a fresh store and a generated certificate,
# provisions a demo group, logs in with `vexocua login ... -- COMMAND`, shows
# the login from other processes, administers the group, logs out and stops
# the service. Everything lives in a temporary directory (store, certificate,
# session, configuration, login cache) that is removed at the end, and nothing
# is left running. It checks its own output: exit 0 only when every expected
# line was printed.
#
#   scripts/demo.sh                      install what it needs (as root), build in build/demo first
#   scripts/demo.sh --build-dir DIR      use the programs already built in DIR
#   scripts/demo.sh --root ROOT          use the programs installed under ROOT (ROOT/usr/...)
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/demo.sh [--build-dir DIR | --root ROOT]

Without --build-dir: installs the missing Debian packages that the build and the
run need (scripts/install-deps.sh --run), builds the programs without the tests
(release, in build/demo) and runs the demo with them.
With --build-dir DIR: runs the demo with DIR/service/vexo-authd and DIR/tools/vexocua
as they are (no install, no build).
With --root ROOT: runs the demo with the programs the Debian packages installed
under ROOT (ROOT/usr/sbin/vexo-authd, ROOT/usr/bin/vexocua and the libraries in
ROOT/usr/lib), e.g. a throwaway root made with dpkg-deb -x; / for the system's.
EOF
}

script=$(readlink -f "${BASH_SOURCE[0]}")
repo=$(cd "$(dirname "$script")/.." && pwd)
export DEMO_REPO=$repo

# One argument as a reader would type it, the demo's directory shortened to
# $DEMO_DIR and the repository's path left out.
quote() {
  local a=$1
  # shellcheck disable=SC2016 # the name itself, unexpanded
  [ -n "${DEMO_DIR:-}" ] && a=${a//"$DEMO_DIR"/'$DEMO_DIR'}
  a=${a#"$DEMO_REPO/"}
  if [[ $a =~ ^[A-Za-z0-9_./:=@%+,\$-]+$ ]]; then
    printf '%s' "$a"
  else
    printf "'%s'" "${a//\'/\'\\\'\'}"
  fi
}

# Shows a command as typed, then runs it; its output goes to the screen and to
# the log that the checks read at the end.
show() {
  local line="" a
  for a in "$@"; do line+="${line:+ }$(quote "$a")"; done
  printf '\n$ %s\n' "$line" | tee -a "$DEMO_LOG"
  "$@" 2>&1 | tee -a "$DEMO_LOG"
  return "${PIPESTATUS[0]}"
}
say() { printf '\n== %s\n' "$*" | tee -a "$DEMO_LOG"; }

# ---------------------------------------------------------------------------
# The commands that run while the administrator's login is held: each one is
# a process of its own that finds the login in the session.
if [ "${1:-}" = "--in-session" ]; then
  show vexocua whoami
  show vexocua users change alice --display-name "Alice Liddell" --email alice@example.com
  show vexocua workgroups add sales --display-name "Sales team"
  show vexocua workgroups add-member sales alice
  show vexocua workgroups add-member sales bob
  show vexocua workgroups list --with-users
  show vexocua users list --login-state
  show vexocua history list
  exit 0
fi

build_dir=""
root_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; build_dir=$2; shift 2 ;;
    --build-dir=*) build_dir=${1#--build-dir=}; shift ;;
    --root) [ $# -ge 2 ] || { usage >&2; exit 2; }; root_dir=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ -n "$root_dir" ]; then
  root_dir=$(cd "$root_dir" && pwd)
  mkdir -p "${TMPDIR:-/tmp}/vexocua-demo-bin.$$"
  programs="${TMPDIR:-/tmp}/vexocua-demo-bin.$$"
  # The packaged layout: the service in sbin, the tool in bin; the same names
  # in the two places the checks below look.
  mkdir -p "$programs/service" "$programs/tools"
  ln -sf "$root_dir/usr/sbin/vexo-authd" "$programs/service/vexo-authd"
  ln -sf "$root_dir/usr/bin/vexocua" "$programs/tools/vexocua"
  if [ "$root_dir" != "/" ]; then
    export LD_LIBRARY_PATH="$root_dir/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  fi
  build_dir=$programs
elif [ -z "$build_dir" ]; then
  # Only what the build and this run need: no test, benchmark or fuzz tools.
  bash "$repo/scripts/install-deps.sh" --run
  echo "== Building the programs (release, no tests) in build/demo"
  (cd "$repo" && cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DVEXOCUA_BUILD_TESTS=OFF \
    -DVEXOCUA_BUILD_BENCH=OFF >/dev/null && cmake --build build/demo -j "$(nproc)")
  build_dir=$repo/build/demo
fi
build_dir=$(cd "$build_dir" && pwd)
for program in "$build_dir/service/vexo-authd" "$build_dir/tools/vexocua"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build it first (cmake --build $build_dir)" >&2
    exit 1
  fi
done
command -v openssl >/dev/null || { echo "demo: openssl is missing (scripts/install-deps.sh --run)" >&2; exit 1; }
export PATH="$build_dir/tools:$build_dir/service:$PATH"

umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/vexocua-demo.XXXXXX")
export DEMO_DIR=$work DEMO_LOG=$work/demo.log
: >"$DEMO_LOG"
echo "DEMO_DIR=$work (store, certificate, session, configuration; removed at the end)" |
  tee -a "$DEMO_LOG"
service_pid=""
holder_pid=""

# Whatever happens, nothing stays running and nothing stays on disk.
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [ -n "$holder_pid" ] && kill -0 "$holder_pid" 2>/dev/null; then
    XDG_RUNTIME_DIR=$work/session-alice vexocua logout >/dev/null 2>&1 || true
    for _ in $(seq 50); do kill -0 "$holder_pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$holder_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$holder_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$holder_pid" 2>/dev/null || true
  fi
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  [ -n "$root_dir" ] && rm -rf "$programs"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A private desktop session, configuration and login cache for the demo, so
# that it neither sees nor disturbs a login of the real session.
mkdir -m 700 "$work/session" "$work/session-alice" "$work/config" "$work/state"
export XDG_RUNTIME_DIR=$work/session XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
# The product's own edition, whatever /etc/vexo/oem-mode says.
export VEXO_OEM_MODE=1

say "Starting vexo-authd on loopback with a fresh store and a generated certificate"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
printf '%s\n' 'Adm1n-Demo!2026' >"$work/admin.pw"
printf '%s\n' 'Alice-Demo!2026' >"$work/alice.pw"
printf '%s\n' 'Bob-Demo!2026' >"$work/bob.pw"
store=$work/authd.db
show vexo-authd init --store "$store" --group-name demo --group-display-name "Demo Company" \
  --seats 2 --admin-name admin --admin-password-file "$work/admin.pw"
show vexo-authd add-user --store "$store" --group demo --user-name alice \
  --password-file "$work/alice.pw"
show vexo-authd add-user --store "$store" --group demo --user-name bob \
  --authority intermediate --password-file "$work/bob.pw"
vexo-authd serve --store "$store" --cert "$work/cert.pem" --key "$work/key.pem" \
  --listen 127.0.0.1 --port 0 --port-file "$work/port" >"$work/serve.out" 2>"$work/serve.log" &
service_pid=$!
for _ in $(seq 200); do
  [ -s "$work/port" ] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$work/serve.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/port" ] || { echo "demo: vexo-authd did not start" >&2; exit 1; }
port=$(cat "$work/port")
echo "vexo-authd listening on https://127.0.0.1:$port" | tee -a "$DEMO_LOG"

# Where the client finds the service, and the certificate it trusts for it
# (docs/client.md).
export VEXO_AUTH_SERVICE_URL=https://127.0.0.1:$port
export VEXO_AUTH_CA_BUNDLE=$work/cert.pem

say "alice logs in on another desktop session; a background process holds her login"
show env XDG_RUNTIME_DIR="$work/session-alice" vexocua --json login -g demo -u alice \
  --password-file "$work/alice.pw" --background
holder_pid=$(sed -n 's/.*"HolderPid": *\([0-9][0-9]*\).*/\1/p' "$DEMO_LOG" | tail -n 1)
[ -n "$holder_pid" ] || { echo "demo: the background login named no holder process" >&2; exit 1; }

say "admin logs in and runs commands with the login; each is a process of its own"
show vexocua login -g demo -u admin --password-file "$work/admin.pw" -- bash "$script" --in-session

say "The login ended with the command: the session has no login any more"
if show vexocua whoami; then
  echo "demo: whoami still finds a login" >&2
  exit 1
fi

say "alice logs out from her session"
show env XDG_RUNTIME_DIR="$work/session-alice" vexocua logout
for _ in $(seq 100); do kill -0 "$holder_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$holder_pid" 2>/dev/null; then
  echo "demo: alice's holder process $holder_pid did not end" >&2
  exit 1
fi
holder_pid=""

say "Stopping vexo-authd"
kill -TERM "$service_pid"
service_rc=0
wait "$service_pid" || service_rc=$?
service_pid=""
echo "vexo-authd stopped (exit status $service_rc)" | tee -a "$DEMO_LOG"

# ---------------------------------------------------------------------------
# The demo's own check: each line below must have been printed.
expected=(
  '^group demo key [0-9a-f]+$'
  '^vexo-authd listening on https://127\.0\.0\.1:[0-9]+$'
  '"HolderPid": *[0-9]+'
  '^User: +admin$'
  '^Group: +demo$'
  '^Authority: +administrator$'
  '^sales +Sales team +.*alice'
  '^admin +.* yes +'
  '^alice +Alice Liddell +general +yes +'
  '^bob +.* no +'
  '^[0-9-]+ [0-9:]+ +admin +.*login'
  '^[0-9-]+ [0-9:]+ +alice +.*login'
  'EVX110'
  '^vexo-authd stopped \(exit status 0\)$'
)
missing=0
for pattern in "${expected[@]}"; do
  if ! grep -Eq -- "$pattern" "$DEMO_LOG"; then
    echo "demo: expected a line matching: $pattern" >&2
    missing=$((missing + 1))
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "demo: FAILED ($missing expected lines missing)" >&2
  exit 1
fi
printf '\ndemo: done; all %d checks passed, nothing left running\n' "${#expected[@]}"
