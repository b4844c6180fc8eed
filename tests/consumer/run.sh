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

# Applications are built as C++17 and as C++20.
standards="17 20"

echo "--- find_package"
for std in $standards; do
  cmake -S "$project_dir" -B "$work/cmake-build-$std" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_STANDARD="$std" >/dev/null
  cmake --build "$work/cmake-build-$std" >/dev/null
  "$work/cmake-build-$std/consumer"
done

echo "--- pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig"
# The .pc file names its prefix, absolute; only the library and the two that
# its headers use are linked, the family's others are private.
case "$(pkg-config --cflags VexoCUAuthentication)" in
  "-I$prefix/"*) ;;
  *) echo "pkg-config --cflags is not an absolute path in $prefix" >&2; exit 1 ;;
esac
if pkg-config --libs VexoCUAuthentication | grep -q -- '-lVexoOccapClient'; then
  echo "the family's private libraries are in Libs" >&2
  exit 1
fi
for std in $standards; do
  g++ -std=c++$std -Wall -Wextra -Werror -o "$work/consumer-pc-$std" "$project_dir"/*.cpp \
    $(pkg-config --cflags --libs VexoCUAuthentication)
  # The pkg-config file adds no run path (a system install needs none): a
  # private prefix is found the way its users find it.
  LD_LIBRARY_PATH="$(pkg-config --variable=libdir VexoCUAuthentication)" "$work/consumer-pc-$std"
done

if [ "$(basename "$project_dir")" = project ]; then
  echo "--- every installed header"
  for std in $standards; do
    for header in "$prefix"/include/VexoCUA/*.h; do echo "#include <$(basename "$header")>"; done |
      g++ -std=c++$std -Wall -Wextra -Werror -fsyntax-only -x c++ - \
        $(pkg-config --cflags VexoCUAuthentication) ||
      { echo "the installed headers do not compile as C++$std" >&2; exit 1; }
  done
  echo "$(ls "$prefix"/include/VexoCUA/*.h | wc -l) headers compile as C++17 and C++20"
fi

# The examples of the README, built the two ways an application builds them,
# then run: with nobody logged in and the service unreachable each says so.
examples=$(dirname "$0")/../../examples
if [ -d "$examples" ] && [ "$(basename "$project_dir")" = project ]; then
  echo "--- examples"
  cmake -S "$examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/examples" >/dev/null
  for example in login whoami workgroups; do
    g++ -std=c++17 -Wall -Wextra -Werror -o "$work/examples/$example-pc" "$examples/$example.cpp" \
      $(pkg-config --cflags --libs VexoCUAuthentication)
  done
  export LD_LIBRARY_PATH="$(pkg-config --variable=libdir VexoCUAuthentication)"
  out=$(echo pw | "$work/examples/login" g u 2>&1) && { echo "login: $out" >&2; exit 1; }
  [[ $out == EVX124* ]] || { echo "login: $out" >&2; exit 1; }
  out=$("$work/examples/whoami-pc") && { echo "whoami: $out" >&2; exit 1; }
  [ "$out" = "nobody is logged in" ] || { echo "whoami: $out" >&2; exit 1; }
  out=$("$work/examples/workgroups" 2>&1) && { echo "workgroups: $out" >&2; exit 1; }
  [[ $out == EVX110* ]] || { echo "workgroups: $out" >&2; exit 1; }
  echo "the examples build with CMake and pkg-config and report their failures"
fi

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
