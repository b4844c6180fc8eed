#!/usr/bin/env bash
# Compares the client's readers of answers in two builds: every input of the
# given corpus folders (default: the client_answers seeds) is read by the
# fuzz_client_answers target of this tree and by that of REVISION built with
# this tree's harness, and the results (what each call delivered, or its code
# and message) must be the same. Usage:
#   fuzz/compare-client-answers.sh REVISION [CORPUS_DIR...]
# Needs the fuzz build of this tree (cmake --preset fuzz); builds REVISION in
# a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
revision=${1:?a revision to compare with}
shift
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(fuzz/corpus/client_answers)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git archive "$revision" | tar -x -C "$work"
cp fuzz/FuzzClientAnswers.cpp "$work/fuzz/"
(cd "$work" && cmake --preset fuzz >/dev/null &&
  cmake --build --preset fuzz -j4 --target fuzz_client_answers >/dev/null)
mapfile -t inputs < <(find "${dirs[@]}" -type f | sort)
results() {
  # One zone for both: the local-time texts depend on it. Without leak
  # detection no input is run twice.
  VEXOCUA_FUZZ_PRINT_RESULTS=1 TZ=Asia/Tokyo "$1" -detect_leaks=0 "${inputs[@]}" 2>/dev/null |
    grep -a -v -e '^Running' -e '^Executed' -e '^INFO' -e '^\*\*\*'
}
results "$work/build/fuzz/fuzz/fuzz_client_answers" >"$work/before.txt"
results build/fuzz/fuzz/fuzz_client_answers >"$work/after.txt"
echo "${#inputs[@]} inputs, $(wc -l <"$work/after.txt") results"
if ! diff "$work/before.txt" "$work/after.txt"; then
  echo "the readers differ" >&2
  exit 1
fi
echo "the readers agree"
