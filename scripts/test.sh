#!/usr/bin/env bash
# Everything CI does, from a fresh clone on a fresh Debian 12 machine:
# install what is missing; check the format; configure, build and run every
# test in the debug build and in the sanitizer build; clang-tidy over the
# project's own sources; the threaded tests under ThreadSanitizer; the Windows
# DLL cross-built with mingw-w64 and its tests run under wine; every fuzz
# target's seeds replayed and each target fuzzed briefly, all at once.
# Each stage prints its seconds. VEXOCUA_CI_FUZZ_SECONDS sets the fuzzing time
# of each target (default 50; all run in parallel).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test

# VEXOCUA_CI_JOBS caps the parallel jobs on a shared machine.
jobs=${VEXOCUA_CI_JOBS:-$(nproc)}
stage_start=0
stage() {
  echo "=== $1"
  stage_start=$(date +%s)
}
stage_end() { echo "=== $1: $(($(date +%s) - stage_start)) s"; }

stage "format"
bash scripts/check-format.sh
stage_end "format"

for preset in debug sanitize; do
  stage "${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  stage_end "${preset}: build"
  stage "${preset}: tests"
  ctest --preset "${preset}" -j "${jobs}"
  stage_end "${preset}: tests"
done

stage "clang-tidy"
VEXOCUA_TIDY_JOBS=${jobs} bash scripts/check-tidy.sh build/debug
stage_end "clang-tidy"

stage "tsan: configure, build, threaded tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${jobs}"
ctest --preset tsan -j "${jobs}"
stage_end "tsan"

stage "mingw: configure, build, tests under wine"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "${jobs}"
# Under wine a test that fails is run once more (ctest names it in the output):
# wine itself hangs or loses its CA import now and then on a loaded machine
# (a 120 s hang of a test that passes 24 of 24 times alone). A fault of ours
# fails twice.
ctest --preset mingw -j "${jobs}" --repeat until-pass:2
stage_end "mingw"

# The 32-bit DLL is only built: running it would need wine32 (the i386 architecture).
stage "mingw-i686: configure and build"
cmake --preset mingw-i686 >/dev/null
cmake --build --preset mingw-i686 -j "${jobs}"
stage_end "mingw-i686"

stage "fuzz: configure and build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${jobs}"
stage_end "fuzz: build"
bash scripts/ci-fuzz.sh "${VEXOCUA_CI_FUZZ_SECONDS:-50}"

stage "packages: build, lintian, install into a throwaway root, demo"
bash scripts/test-packages.sh
stage_end "packages"
