#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# As root it installs them; otherwise it prints the exact command and stops.
set -euo pipefail

packages=(
  g++ cmake make pkg-config binutils openssl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev
  libxml2-dev libxmlsec1-dev xmlsec1 libcpp-httplib-dev libcli11-dev libboost1.74-dev
  tinyproxy squid locales
  zlib1g-dev python3 chromium chromium-driver python3-selenium
  libpq-dev postgresql haproxy
  scdoc man-db dpkg-dev lintian systemd python3-aiosmtpd
  prometheus
  clang-14 libclang-rt-14-dev libfuzzer-14-dev clang-format-14 clang-tidy-14
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools googletest wine wine64
  libgcrypt-mingw-w64-dev
)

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
