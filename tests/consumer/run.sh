#!/usr/bin/env bash
# Installs the built tree into a private prefix, then builds and runs the
# consumer project against it with find_package and with pkg-config.
set -euo pipefail
build_dir=$1
project_dir=$2
work=$3

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
# A session directory of its own, so that no real login is seen or touched.
export XDG_RUNTIME_DIR="$work/session"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# The one call that reaches the client goes to a closed loopback port, never
# to a service this machine may be configured for.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
export VEXO_AUTH_SERVICE_URL="https://127.0.0.1:1"
unset VEXO_AUTH_CA_BUNDLE
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

echo "--- find_package"
cmake -S "$project_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "--- pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
g++ -std=c++20 -o "$work/consumer-pc" "$project_dir"/*.cpp \
  $(pkg-config --cflags --libs VexoCUAuthentication)
"$work/consumer-pc"
