#!/usr/bin/env bash
# Builds the Debian packages (the package preset and CPack), checks them with
# lintian, installs them into a throwaway root and checks what they installed:
# the systemd unit (systemd-analyze verify and its security exposure), the
# man pages, the bash completion against each command's --help, and the main
# job's demo run with the installed programs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

echo "=== package: configure, build, cpack"
cmake --preset package >/dev/null
cmake --build --preset package -j "$(nproc)" >/dev/null
rm -f build/package/*.deb build/package/*.ddeb
(cd build/package && cpack -G DEB >/dev/null)
debs=(build/package/*.deb)
printf '  %s\n' "${debs[@]##*/}"

echo "=== package: lintian"
lintian_out=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lintian_out" ] && printf '%s\n' "$lintian_out" | sed 's/^/  /'
if printf '%s\n' "$lintian_out" | grep -q '^E: '; then
  echo "package: lintian reports errors" >&2
  exit 1
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/vexocua-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
multiarch=$(gcc -print-multiarch)
export LD_LIBRARY_PATH="$root/usr/lib/$multiarch"

echo "=== package: the systemd unit"
unit=$root/usr/lib/systemd/system/vexo-authd.service
# The unit names the installed program; verified with that program in the throwaway root.
sed "s|/usr/sbin/vexo-authd|$root/usr/sbin/vexo-authd|" "$unit" >"$root/vexo-authd.service"
systemd-analyze verify --man=no "$root/vexo-authd.service"
systemd-analyze security --offline=yes "$root/vexo-authd.service" 2>/dev/null |
  grep 'Overall exposure' | sed 's/^/  /'

echo "=== package: man pages"
for page in "$root/usr/share/man/man1/vexocua.1.gz" "$root/usr/share/man/man8/vexo-authd.8.gz"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "package: ${page##*/} renders with warnings:" >&2
    printf '%s\n' "$warnings" >&2
    exit 1
  fi
done

echo "=== package: bash completion against --help"
# The words of one help page: its subcommands and its long options.
help_words() {
  "$@" --help | awk '
    /^[A-Z][A-Za-z ]*:$/ { section = $0; next }
    section == "Subcommands:" && /^  [a-z]/ { print $1 }
    section == "Options:" && /^  -/ {
      n = split($1, names, ",")
      for (i = 1; i <= n; i++) if (names[i] ~ /^--/) print names[i]
    }' | sort -u
}
# What the installed completion offers after PROGRAM PATH... and an empty word.
completion_words() {
  local program=$1 file=$2
  shift 2
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@" ""); COMP_CWORD=$#
    complete -p "$1" | grep -q . || exit 1
    fn=$(complete -p "$1" | sed -E "s/.*-F ([^ ]+).*/\1/")
    "$fn"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$file" "$program" "$@" | sort -u
}
check_completion() {
  local program=$1 binary=$2 file=$3
  shift 3
  local want got sub
  want=$(help_words "$binary" "$@")
  got=$(completion_words "$program" "$file" "$@")
  if [ "$want" != "$got" ]; then
    echo "package: completion of '$program $*' differs from its --help:" >&2
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || true
    exit 1
  fi
  for sub in $("$binary" "$@" --help | awk '/^[A-Z][A-Za-z ]*:$/ {s=$0; next} s=="Subcommands:" && /^  [a-z]/ {print $1}'); do
    check_completion "$program" "$binary" "$file" "$@" "$sub"
  done
}
completions=$root/usr/share/bash-completion/completions
check_completion vexocua "$root/usr/bin/vexocua" "$completions/vexocua"
check_completion vexo-authd "$root/usr/sbin/vexo-authd" "$completions/vexo-authd"
echo "  completion matches --help for every command of vexocua and vexo-authd"

echo "=== package: the demo with the installed programs"
unset LD_LIBRARY_PATH
bash "$repo/scripts/demo.sh" --root "$root" | tail -1
