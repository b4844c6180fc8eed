#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's own sources, that is the
# library, the outside substitutes, the platform layer, the service and the
# tools (not the tests or benchmarks), from the debug build's compile database.
#   scripts/check-tidy.sh [BUILD_DIR]     (default build/debug, configured)
# Fails on any finding; prints the seconds it took.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/debug}
if [ ! -f "${build}/compile_commands.json" ]; then
  echo "check-tidy: no ${build}/compile_commands.json (configure the debug preset first)" >&2
  exit 2
fi
tidy=$(command -v run-clang-tidy-14 || command -v run-clang-tidy)
start=$(date +%s)

# The database is g++'s; clang-tidy parses with clang, which does not know
# g++'s own flags.
db=$(mktemp -d)
trap 'rm -rf "${db}"' EXIT
sed -e 's/ -fno-gnu-unique//g' "${build}/compile_commands.json" >"${db}/compile_commands.json"

mapfile -t files < <(git ls-files '*.cpp' | grep -Ev '^(tests|bench)/' | sed "s|^|${PWD}/|")
"${tidy}" -quiet -p "${db}" -j "${VEXOCUA_TIDY_JOBS:-8}" "${files[@]}" >"${db}/tidy.log" 2>&1 || {
  grep -E 'warning:|error:' -A3 "${db}/tidy.log" | grep -v '^--$' >&2 || cat "${db}/tidy.log" >&2
  echo "check-tidy: findings above ($(($(date +%s) - start)) s)" >&2
  exit 1
}
echo "check-tidy: ${#files[@]} sources clean ($(($(date +%s) - start)) s)"
