#!/usr/bin/env bash
# Everything CI does, from a fresh clone on a fresh Debian 12 machine:
# install what is missing, then configure, build and run every test, in the
# debug build and in the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in debug sanitize; do
  echo "=== ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "=== ${preset}: tests"
  ctest --preset "${preset}" -j "${jobs}"
done

bash scripts/test-packages.sh
