#!/usr/bin/env bash
# Checks that the project's own C and C++ sources follow .clang-format.
#   scripts/check-format.sh          lists the files that differ; fails if any
#   scripts/check-format.sh --fix    reformats every source in place (pending too)
#   scripts/check-format.sh FILE...  only those files
# The sources are the files git knows (a fresh clone has nothing else).
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format-14}
command -v "${clang_format}" >/dev/null || clang_format=clang-format

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi

if [ "${fix}" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P 8 "${clang_format}" -i
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  if ! "${clang_format}" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files differ from .clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "fix with: scripts/check-format.sh --fix (or clang-format -i FILE)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
