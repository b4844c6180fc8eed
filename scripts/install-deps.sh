#!/usr/bin/env bash
# Installs the Debian packages that are missing for what it is asked for:
#   --run   building the programs (no tests) and running the demo: the main job
#   --test  everything: the tests, the benchmarks, the fuzzers, the package
#           checks, the Windows build under wine (the default)
# As root it installs them; otherwise it prints the exact command and stops.
set -euo pipefail

# The release build without tests and the demo: the compiler, the libraries
# the programs link, and openssl for the demo's certificate.
run_packages=(
  g++ cmake make pkg-config openssl ca-certificates
  libsodium-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev
  libxml2-dev libxmlsec1-dev libcli11-dev libboost1.74-dev libpq-dev libsystemd-dev zlib1g-dev
  libicu-dev libkainjow-mustache-dev
)
# What the tests, the benchmarks, the fuzzers and the package checks add.
test_packages=(
  binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  xmlsec1 libcpp-httplib-dev
  tinyproxy squid locales
  python3 chromium chromium-driver python3-selenium
  postgresql haproxy
  scdoc man-db dpkg-dev lintian systemd python3-aiosmtpd
  prometheus
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14 clang-tidy-14
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools googletest wine wine64
  libgcrypt-mingw-w64-dev
)

case "${1:---test}" in
  --run) packages=("${run_packages[@]}") ;;
  --test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/install-deps.sh [--run | --test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
