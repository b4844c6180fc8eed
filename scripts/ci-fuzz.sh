#!/usr/bin/env bash
# CI's fuzzing: every target of fuzz/corpus/ replays its seeds and then fuzzes
# for SECONDS, all targets at once. A crash fails the run; its input stays in
# build/fuzz/artifacts/TARGET/. Prints each target's inputs and execs/s.
# The seed of the mutations is fixed, so a run that passed on a commit passes
# again there (a slower machine runs a prefix of the same inputs); exploring
# anew is scripts/fuzz.sh's job, whose seed is random.
#   scripts/ci-fuzz.sh SECONDS     (the fuzz preset must be built)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-50}
logs=build/fuzz/logs
rm -rf "${logs}" && mkdir -p "${logs}"
start=$(date +%s)
declare -A pids
for dir in fuzz/corpus/*/; do
  target=$(basename "${dir}")
  VEXOCUA_FUZZ_NO_BUILD=1 bash scripts/fuzz.sh "${target}" "${seconds}" -seed=20270104 >"${logs}/${target}.log" 2>&1 &
  pids[${target}]=$!
done
failed=0
for target in $(printf '%s\n' "${!pids[@]}" | sort); do
  if wait "${pids[${target}]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${logs}/${target}.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "${logs}/${target}.log")
  seeds=$(find "fuzz/corpus/${target}" -type f | wc -l)
  printf '  %-18s %-6s seeds %4s  inputs %9s  execs/s %7s\n' "${target}" "${status}" "${seeds}" \
    "${runs:-?}" "${rate:-?}"
  if [ "${status}" = FAILED ]; then
    grep -E 'ERROR|fuzz property|SUMMARY|Test unit written' "${logs}/${target}.log" | head -20 >&2 || true
    echo "  ${target}: log ${logs}/${target}.log, inputs in build/fuzz/artifacts/${target}/" >&2
  fi
done
echo "=== fuzz: $(($(date +%s) - start)) s"
exit "${failed}"
