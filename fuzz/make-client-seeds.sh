#!/usr/bin/env bash
# Makes the seeds of the client_answers target: the service's real answers to
# the service_requests seeds (one answer per operation, and a refusal where
# one came). Needs the fuzz build; commit fuzz/corpus/client_answers/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/client_answers
rm -rf "$out" && mkdir -p "$out"
VEXOCUA_FUZZ_DUMP_ANSWERS="$PWD/$out" build/fuzz/fuzz/fuzz_service_requests -runs=0 \
  fuzz/corpus/service_requests 2>/dev/null
echo "made $(ls "$out" | wc -l) answers"
# Operations whose requests the seeds do not get right still get an answer of
# the record they read: the nearest real answer under their name.
copy() {
  if [ -f "$out/$1" ] && [ ! -f "$out/$2" ]; then
    { echo "$2"; tail -n +2 "$out/$1"; } >"$out/$2"
  fi
}
copy GetUserList GetUserListWithLoginState
copy GetUserList GetUserListByWorkgroupName
copy GetUserList ExportUserWithDetail
copy GetWorkgroupList ExportWorkgroupWithUsers
copy GetUserGrantAppServiceList GetUserGrantService
copy Login LoginBySSO
copy GetSSOSettings GetSSOSettingsByGroupName
copy GetLoginHistoryList DeleteLoginHistory
