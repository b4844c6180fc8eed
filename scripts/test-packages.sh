#!/usr/bin/env bash
# Builds the Debian packages (the package preset and CPack), checks them with
# lintian (no error, no warning), installs them into a throwaway root and
# checks what they installed: the systemd unit (systemd-analyze verify and its
# security exposure), the shlibs and dependencies (>=, never one pinned
# version), the documents the headers cite, the conffile as the one source of
# what serve runs, the maintainer scripts run against that root (DPKG_ROOT):
# restart on upgrade, purge keeps the store unless asked; the man pages, the
# bash completion against each command's --help, and the main job's demo run
# with the installed programs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

echo "=== package: configure, build, cpack"
cmake --preset package >/dev/null
cmake --build --preset package -j "${VEXOCUA_CI_JOBS:-$(nproc)}" >/dev/null
rm -f build/package/*.deb build/package/*.ddeb
(cd build/package && cpack -G DEB >/dev/null)
debs=(build/package/*.deb)
printf '  %s\n' "${debs[@]##*/}"

echo "=== package: lintian"
lintian_out=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lintian_out" ] && printf '%s\n' "$lintian_out" | sed 's/^/  /'
if printf '%s\n' "$lintian_out" | grep -q '^[EW]: '; then
  echo "package: lintian reports errors or warnings" >&2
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

echo "=== package: shlibs and dependencies"
shlibs=$(dpkg-deb -I build/package/libvexocuauthentication0_*.deb shlibs)
printf '%s\n' "$shlibs" | sed 's/^/  /'
if printf '%s\n' "$shlibs" | grep -v '(>= [0-9]' | grep -q .; then
  echo "package: the shlibs pin an exact version instead of >=" >&2
  exit 1
fi
for d in build/package/vexocua_*.deb build/package/vexo-authd_*.deb; do
  depends=$(dpkg-deb -f "$d" Depends)
  if printf '%s\n' "$depends" | grep -q 'libvexo[a-z0-9-]* (= '; then
    echo "package: ${d##*/} pins the library: $depends" >&2
    exit 1
  fi
done

echo "=== package: the -dev package carries every document its headers cite"
for cited in $(grep -rhoE 'docs/[a-z-]+\.md' "$root/usr/include" | sort -u); do
  [ -f "$root/usr/share/doc/libvexocuauthentication-dev/${cited#docs/}" ] || {
    echo "package: the headers cite $cited, which libvexocuauthentication-dev lacks" >&2
    exit 1
  }
done

echo "=== package: the unit runs what the conffile says"
grep -qx 'ExecStart=/usr/sbin/vexo-authd serve --config /etc/vexo/vexo-authd.conf' "$unit" || {
  echo "package: the unit's ExecStart names more than the configuration file" >&2
  exit 1
}
conffile=$root/etc/vexo/vexo-authd.conf
authd=$root/usr/sbin/vexo-authd
# The packaged values, with their line in the conffile as their source.
for key in store listen tls_certificate tls_key; do
  line=$(grep -n "^$key = " "$conffile" | cut -d: -f1)
  shown=$("$authd" show-config --config "$conffile" | grep "^$key = ")
  case "$shown" in
    *"# $conffile:$line") printf '  %s\n' "$shown" | tr -s ' ' ;;
    *)
      echo "package: show-config does not name $conffile:$line for $key: $shown" >&2
      exit 1
      ;;
  esac
done
# The maintainer scripts against the throwaway root (DPKG_ROOT), with
# systemctl and deb-systemd-invoke recording what they were asked.
ctl=$root/DEBIAN-vexo-authd
dpkg-deb -e build/package/vexo-authd_*.deb "$ctl"
fake=$root/fake-bin
mkdir -p "$fake" "$root/run/systemd/system"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$root/systemd-calls" >"$fake/$tool"
  chmod +x "$fake/$tool"
done
maint() { DPKG_ROOT=$root PATH=$fake:$PATH sh "$ctl/$1" "${@:2}"; }
maint postinst configure
[ -d "$root/var/lib/vexo-authd" ] || { echo "package: postinst made no state directory" >&2; exit 1; }
if grep -q try-restart "$root/systemd-calls" 2>/dev/null; then
  echo "package: a first install started the service" >&2
  exit 1
fi
# serve with the conffile alone opens the conffile's store: the same file
# with the root's paths (a chroot's view), a certificate and a free port.
sed -e "s#^\(store\|tls_certificate\|tls_key\) = /#\1 = $root/#" -e 's/^port = .*/port = 0/' \
  -e 's/^listen = .*/listen = 127.0.0.1/' "$conffile" >"$root/rooted.conf"
printf 'port_file = %s\nhash_memory_kib = 8\nhash_iterations = 1\nhash_allow_weak_for_tests = true\n' \
  "$root/port" >>"$root/rooted.conf"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -keyout "$root/etc/vexo/tls/key.pem" -out "$root/etc/vexo/tls/cert.pem" >/dev/null 2>&1
printf 'Adm1n-Package!1\n' | "$authd" init --config "$root/rooted.conf" --group-name pkg \
  --admin-password-file - >/dev/null
"$authd" serve --config "$root/rooted.conf" >"$root/serve.out" 2>"$root/serve.err" &
serve_pid=$!
for _ in $(seq 200); do [ -s "$root/port" ] && break; sleep 0.05; done
kill -TERM "$serve_pid"
wait "$serve_pid" || true
grep -q "serving store $root/var/lib/vexo-authd/authd.db on 127.0.0.1:[0-9]* TLS on" "$root/serve.err" || {
  echo "package: serve --config did not serve the conffile's store:" >&2
  cat "$root/serve.err" >&2
  exit 1
}
echo "  serve --config opened $root/var/lib/vexo-authd/authd.db"

echo "=== package: upgrade restarts a running service; purge keeps the store unless asked"
maint prerm upgrade 0.1.0
maint postinst configure 0.1.0
grep -qx 'deb-systemd-invoke try-restart vexo-authd.service' "$root/systemd-calls" || {
  echo "package: the upgrade did not restart the service" >&2
  exit 1
}
if grep -q 'stop' "$root/systemd-calls"; then
  echo "package: prerm stopped the service on an upgrade" >&2
  exit 1
fi
maint prerm remove
maint postrm remove
maint postrm purge 2>/dev/null
[ -f "$root/var/lib/vexo-authd/authd.db" ] || { echo "package: purge removed the store unasked" >&2; exit 1; }
touch "$root/var/lib/vexo-authd/remove-on-purge"
maint postrm purge
[ ! -e "$root/var/lib/vexo-authd" ] || { echo "package: purge kept the store it was asked to remove" >&2; exit 1; }
echo "  try-restart on upgrade; purge kept the store, and removed it once asked"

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
