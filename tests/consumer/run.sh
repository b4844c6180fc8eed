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
# The pkg-config file adds no run path (a system install needs none): a
# private prefix is found the way its users find it.
LD_LIBRARY_PATH="$(pkg-config --variable=libdir VexoCUAuthentication)" "$work/consumer-pc"

echo "--- installed libraries"
# Each library of the family is ours by name and carries its ABI version.
libdir=$(pkg-config --variable=libdir VexoCUAuthentication)
count=0
for lib in "$libdir"/lib*.so; do
  soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  if [[ ! $soname =~ ^libVexo[A-Za-z]+\.so\.[0-9]+$ ]]; then
    echo "$lib: SONAME '$soname' is not a versioned libVexo name" >&2
    exit 1
  fi
  count=$((count + 1))
done
[ "$count" -eq 7 ] || { echo "expected the 7 libraries of the family, found $count" >&2; exit 1; }
if pkg-config --libs VexoCUAuthentication | grep -q -- '-rpath'; then
  echo "the pkg-config file forces a run path" >&2
  exit 1
fi
echo "7 libraries with versioned SONAMEs; no forced run path"
