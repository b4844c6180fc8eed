#!/usr/bin/env bash
# Makes the SAML verifier's seeds: responses signed with a fresh key pair by the
# test identity provider (xmlsec1). Only the certificate is kept; the private
# key is thrown away, so no later input can carry a new valid signature and an
# accepted input must name the very user signed under its assertion id here
# (fuzz/saml/signed-users: one "assertion-id TAB user" a line).
# Run once, commit fuzz/saml/ and fuzz/corpus/saml/; running again replaces both.
set -euo pipefail
cd "$(dirname "$0")/.."

issuer="https://idp.fuzz.test/"
audience="urn:vexo:authd"
recipient="https://sp.fuzz.test/acs"
users=(alice@fuzz.test taro "bob <b>&amp;" "carol@fuzz.test")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash tools/vexo-test-idp.sh keygen --dir "$work" --cn fuzz-idp --days 36500 >/dev/null
cp "$work/idp-cert.pem" fuzz/saml/idp-cert.pem
rm -f fuzz/corpus/saml/*
: >fuzz/saml/signed-users
n=0
for user in "${users[@]}"; do
  for sign in assertion response both; do
    n=$((n + 1))
    printf '_fuzz-a%d\t%s\n' "$n" "$user" >>fuzz/saml/signed-users
    extra=()
    # Half of the seeds name the recipient, half leave it out.
    if [ $((n % 2)) -eq 0 ]; then extra=(--recipient "$recipient"); fi
    bash tools/vexo-test-idp.sh response --key "$work/idp-key.pem" --cert "$work/idp-cert.pem" \
      --name-id "$user" --issuer "$issuer" --audience "$audience" --sign "$sign" \
      --not-before 2026-01-01T00:00:00Z --not-on-or-after 2036-01-01T00:00:00Z \
      --issue-instant 2026-01-01T00:00:00Z --assertion-id "_fuzz-a$n" --response-id "_fuzz-r$n" \
      "${extra[@]}" --xml >"fuzz/corpus/saml/signed-$n.xml"
  done
done
echo "made $n signed responses"
