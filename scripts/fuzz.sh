#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds over its committed seeds:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is a name of fuzz/corpus/ (tagdocument, saml, records, client_answers,
# service_requests, config). SECONDS 0 only replays the seeds. New inputs go to
# build/fuzz/corpus/TARGET (copy the useful ones into fuzz/corpus/TARGET by
# hand, small); a crash leaves its input in build/fuzz/artifacts/TARGET/ and
# the exit status is not 0. Builds the fuzz preset first unless
# VEXOCUA_FUZZ_NO_BUILD is set.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
if [ ! -d "fuzz/corpus/${target}" ]; then
  echo "fuzz.sh: no target ${target} (see fuzz/corpus/)" >&2
  exit 2
fi

if [ -z "${VEXOCUA_FUZZ_NO_BUILD:-}" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${VEXOCUA_FUZZ_JOBS:-8}" >/dev/null
fi

binary=build/fuzz/fuzz/fuzz_${target}
work=build/fuzz/corpus/${target}
artifacts=build/fuzz/artifacts/${target}
mkdir -p "${work}" "${artifacts}"

# Leaks are off: the targets keep process-wide state (the service, the store),
# and a leak is not what a fuzz run is for.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
args=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "-artifact_prefix=${artifacts}/")
if [ "${seconds}" -eq 0 ]; then
  args+=(-runs=0)
else
  args+=("-max_total_time=${seconds}")
fi
exec "${binary}" "${args[@]}" "$@" "${work}" "fuzz/corpus/${target}"
