#!/usr/bin/env bash
# vexo-test-idp.sh: a test identity provider for trying single sign-on at the desk.
#
# It makes an IdP key pair with a self-signed certificate (openssl) and issues
# SAML 2.0 responses for a user, signed by the xmlsec1 command-line tool, so the
# signatures come from an independent implementation and not from our verifier.
# Nothing here talks to the network. Never use these keys for anything real.
#
# Usage:
#   vexo-test-idp.sh keygen --dir DIR [--cn NAME] [--days N] [--bits N]
#       Writes DIR/idp-key.pem (private key, mode 0600), DIR/idp-cert.pem (the
#       certificate: paste it into the group's CertKey) and DIR/idp-pubkey.pem.
#
#   vexo-test-idp.sh response --key KEY.pem --cert CERT.pem --name-id NAMEID
#                             --issuer ENTITYID --audience SP-ENTITYID [options]
#       Prints the Base64 SAML response (what the browser posts as
#       SAMLResponse) on stdout. Options:
#         --recipient URL          Destination / SubjectConfirmationData Recipient
#         --in-response-to ID      the AuthnRequest answered (Response and
#                                  SubjectConfirmationData InResponseTo)
#         --valid-minutes N        validity from now (default 5)
#         --not-before T           Conditions NotBefore (default: now - 60 s)
#         --not-on-or-after T      Conditions NotOnOrAfter (default: now + valid)
#         --confirmation-not-on-or-after T
#                                  SubjectConfirmationData NotOnOrAfter
#                                  (default: as --not-on-or-after)
#         --issue-instant T        (default: now)
#         --assertion-id ID        (default: a random _id)
#         --response-id ID         (default: a random _id)
#         --status URI             top-level StatusCode (default Success)
#         --sign assertion|response|both|none   what carries the signature
#                                  (default assertion)
#         --key-info x509|keyvalue|none   what the signature's KeyInfo carries
#                                  (default x509; the verifier ignores it)
#         --sign-method NAME       rsa-sha256 (default), rsa-sha384, rsa-sha512,
#                                  rsa-sha1
#         --digest-method NAME     sha256 (default), sha384, sha512, sha1
#         --reference-uri URI      Reference URI (default "#" + the signed ID)
#         --transforms "URI ..."   Reference transforms (default enveloped
#                                  signature, then exclusive c14n)
#         --xml                    print the signed XML instead of Base64
#       Times T are xs:dateTime texts such as 2030-01-01T00:00:00Z.
#       The odd options exist so that tests can produce correctly signed
#       responses that a careful service provider must still refuse.
#
#   vexo-test-idp.sh serve --key KEY.pem --cert CERT.pem --issuer ENTITYID
#                          --user NAME:PASSWORD:NAMEID [--user ...] [options]
#       A small HTTPS identity provider (python3): GET /sso takes an
#       AuthnRequest of the HTTP-Redirect binding, shows a login form, and
#       after a good password posts a response signed by xmlsec1 (as above) to
#       the request's AssertionConsumerServiceURL with an auto-submitting form.
#       See vexo-test-idp-server.py --help for its options (--listen, --port,
#       --port-file, --tls-cert, --tls-key, --acs-url, --sp-entity-id).
#
# Example (see docs/sso.md):
#   tools/vexo-test-idp.sh keygen --dir /tmp/idp
#   tools/vexo-test-idp.sh response --key /tmp/idp/idp-key.pem \
#       --cert /tmp/idp/idp-cert.pem --name-id alice@example.test \
#       --issuer https://idp.example.test/ --audience https://vexo-authd.example.test/ \
#       > /tmp/idp/response.b64
set -euo pipefail

readonly NS_PROTOCOL="urn:oasis:names:tc:SAML:2.0:protocol"
readonly NS_ASSERTION="urn:oasis:names:tc:SAML:2.0:assertion"
readonly NS_DSIG="http://www.w3.org/2000/09/xmldsig#"
readonly URI_ENVELOPED="http://www.w3.org/2000/09/xmldsig#enveloped-signature"
readonly URI_EXC_C14N="http://www.w3.org/2001/10/xml-exc-c14n#"

die() {
    echo "vexo-test-idp: $*" >&2
    exit 2
}

need() {
    command -v "$1" >/dev/null 2>&1 || die "the '$1' tool is needed (Debian package $2)"
}

xml_escape() {
    printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'
}

utc_time() {  # seconds from now -> xs:dateTime
    date -u -d "@$(($(date -u +%s) + $1))" +%Y-%m-%dT%H:%M:%SZ
}

random_id() {
    echo "_$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
}

cmd_keygen() {
    local dir="" cn="Vexo Test IdP" days=3650 bits=2048
    while [ $# -gt 0 ]; do
        case $1 in
            --dir) dir=$2; shift 2 ;;
            --cn) cn=$2; shift 2 ;;
            --days) days=$2; shift 2 ;;
            --bits) bits=$2; shift 2 ;;
            *) die "keygen: unknown option $1" ;;
        esac
    done
    [ -n "$dir" ] || die "keygen: --dir is required"
    need openssl openssl
    mkdir -p "$dir"
    (
        umask 077
        openssl req -x509 -newkey "rsa:$bits" -nodes -sha256 -days "$days" \
            -subj "/CN=$cn" -keyout "$dir/idp-key.pem" -out "$dir/idp-cert.pem" 2>/dev/null
    ) || die "keygen: openssl failed"
    openssl pkey -in "$dir/idp-key.pem" -pubout -out "$dir/idp-pubkey.pem" 2>/dev/null ||
        die "keygen: openssl pkey failed"
    chmod 0644 "$dir/idp-cert.pem" "$dir/idp-pubkey.pem"
    echo "$dir/idp-cert.pem"
}

sign_method_uri() {
    case $1 in
        rsa-sha256) echo "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256" ;;
        rsa-sha384) echo "http://www.w3.org/2001/04/xmldsig-more#rsa-sha384" ;;
        rsa-sha512) echo "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512" ;;
        rsa-sha1) echo "http://www.w3.org/2000/09/xmldsig#rsa-sha1" ;;
        *) die "unknown --sign-method $1" ;;
    esac
}

digest_method_uri() {
    case $1 in
        sha256) echo "http://www.w3.org/2001/04/xmlenc#sha256" ;;
        sha384) echo "http://www.w3.org/2001/04/xmldsig-more#sha384" ;;
        sha512) echo "http://www.w3.org/2001/04/xmlenc#sha512" ;;
        sha1) echo "http://www.w3.org/2000/09/xmldsig#sha1" ;;
        *) die "unknown --digest-method $1" ;;
    esac
}

# A signature template that xmlsec1 fills in: $1 the reference URI.
signature_template() {
    local uri=$1 t
    printf '<ds:Signature xmlns:ds="%s"><ds:SignedInfo>' "$NS_DSIG"
    printf '<ds:CanonicalizationMethod Algorithm="%s"/>' "$URI_EXC_C14N"
    printf '<ds:SignatureMethod Algorithm="%s"/>' "$SIGN_METHOD_URI"
    printf '<ds:Reference URI="%s"><ds:Transforms>' "$(xml_escape "$uri")"
    for t in $TRANSFORMS; do
        printf '<ds:Transform Algorithm="%s"/>' "$(xml_escape "$t")"
    done
    printf '</ds:Transforms><ds:DigestMethod Algorithm="%s"/>' "$DIGEST_METHOD_URI"
    printf '<ds:DigestValue></ds:DigestValue></ds:Reference></ds:SignedInfo>'
    printf '<ds:SignatureValue></ds:SignatureValue>'
    case $KEY_INFO in
        x509) printf '<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>' ;;
        keyvalue) printf '<ds:KeyInfo><ds:KeyValue/></ds:KeyInfo>' ;;
        none) ;;
        *) die "unknown --key-info $KEY_INFO" ;;
    esac
    printf '</ds:Signature>'
}

# Signs the first ds:Signature of file $1 in place; $2 the element that holds the ID.
xmlsec_sign() {
    local file=$1 element=$2
    xmlsec1 --sign --privkey-pem "$KEY,$CERT" --id-attr:ID "$element" \
        --enabled-reference-uris same-doc,empty --output "$file.signed" "$file" \
        >/dev/null 2>"$file.err" || {
        cat "$file.err" >&2
        die "xmlsec1 could not sign"
    }
    sed '1{/^<?xml/d}' "$file.signed" >"$file"
}

cmd_response() {
    local name_id="" issuer="" audience="" recipient="" valid_minutes=5 in_response_to=""
    local not_before="" not_on_or_after="" confirmation_not_on_or_after="" issue_instant=""
    local assertion_id="" response_id="" status="urn:oasis:names:tc:SAML:2.0:status:Success"
    local sign=assertion reference_uri="" xml_out=0 sign_method=rsa-sha256 digest_method=sha256
    KEY="" CERT="" KEY_INFO=x509 TRANSFORMS="$URI_ENVELOPED $URI_EXC_C14N"
    local reference_set=0
    while [ $# -gt 0 ]; do
        case $1 in
            --key) KEY=$2; shift 2 ;;
            --cert) CERT=$2; shift 2 ;;
            --name-id) name_id=$2; shift 2 ;;
            --issuer) issuer=$2; shift 2 ;;
            --audience) audience=$2; shift 2 ;;
            --recipient) recipient=$2; shift 2 ;;
            --in-response-to) in_response_to=$2; shift 2 ;;
            --valid-minutes) valid_minutes=$2; shift 2 ;;
            --not-before) not_before=$2; shift 2 ;;
            --not-on-or-after) not_on_or_after=$2; shift 2 ;;
            --confirmation-not-on-or-after) confirmation_not_on_or_after=$2; shift 2 ;;
            --issue-instant) issue_instant=$2; shift 2 ;;
            --assertion-id) assertion_id=$2; shift 2 ;;
            --response-id) response_id=$2; shift 2 ;;
            --status) status=$2; shift 2 ;;
            --sign) sign=$2; shift 2 ;;
            --key-info) KEY_INFO=$2; shift 2 ;;
            --sign-method) sign_method=$2; shift 2 ;;
            --digest-method) digest_method=$2; shift 2 ;;
            --reference-uri) reference_uri=$2; reference_set=1; shift 2 ;;
            --transforms) TRANSFORMS=$2; shift 2 ;;
            --xml) xml_out=1; shift ;;
            *) die "response: unknown option $1" ;;
        esac
    done
    [ -n "$name_id" ] || die "response: --name-id is required"
    [ -n "$issuer" ] || die "response: --issuer is required"
    [ -n "$audience" ] || die "response: --audience is required"
    case $sign in assertion | response | both | none) ;; *) die "unknown --sign $sign" ;; esac
    if [ "$sign" != none ]; then
        [ -n "$KEY" ] && [ -n "$CERT" ] || die "response: --key and --cert are required"
        need xmlsec1 xmlsec1
    fi
    SIGN_METHOD_URI=$(sign_method_uri "$sign_method")
    DIGEST_METHOD_URI=$(digest_method_uri "$digest_method")

    [ -n "$issue_instant" ] || issue_instant=$(utc_time 0)
    [ -n "$not_before" ] || not_before=$(utc_time -60)
    [ -n "$not_on_or_after" ] || not_on_or_after=$(utc_time $((valid_minutes * 60)))
    [ -n "$confirmation_not_on_or_after" ] || confirmation_not_on_or_after=$not_on_or_after
    [ -n "$assertion_id" ] || assertion_id=$(random_id)
    [ -n "$response_id" ] || response_id=$(random_id)

    WORK=$(mktemp -d "${TMPDIR:-/tmp}/vexo-test-idp.XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
    local work=$WORK

    local e_issuer e_recipient e_in_response_to
    e_issuer=$(xml_escape "$issuer")
    e_recipient=$(xml_escape "$recipient")
    e_in_response_to=$(xml_escape "$in_response_to")

    # The assertion, signed on its own when asked: exclusive c14n makes its
    # digest independent of the response it is placed in.
    {
        printf '<saml:Assertion xmlns:saml="%s" ID="%s" Version="2.0" IssueInstant="%s">' \
            "$NS_ASSERTION" "$(xml_escape "$assertion_id")" "$issue_instant"
        printf '<saml:Issuer>%s</saml:Issuer>' "$e_issuer"
        if [ "$sign" = assertion ] || [ "$sign" = both ]; then
            if [ $reference_set = 1 ]; then
                signature_template "$reference_uri"
            else
                signature_template "#$assertion_id"
            fi
        fi
        printf '<saml:Subject>'
        printf '<saml:NameID Format="urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified">%s</saml:NameID>' \
            "$(xml_escape "$name_id")"
        printf '<saml:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:bearer">'
        printf '<saml:SubjectConfirmationData NotOnOrAfter="%s"' "$confirmation_not_on_or_after"
        [ -z "$recipient" ] || printf ' Recipient="%s"' "$e_recipient"
        [ -z "$in_response_to" ] || printf ' InResponseTo="%s"' "$e_in_response_to"
        printf '/></saml:SubjectConfirmation></saml:Subject>'
        printf '<saml:Conditions NotBefore="%s" NotOnOrAfter="%s">' "$not_before" "$not_on_or_after"
        printf '<saml:AudienceRestriction><saml:Audience>%s</saml:Audience></saml:AudienceRestriction>' \
            "$(xml_escape "$audience")"
        printf '</saml:Conditions>'
        printf '<saml:AuthnStatement AuthnInstant="%s"><saml:AuthnContext>' "$issue_instant"
        printf '<saml:AuthnContextClassRef>urn:oasis:names:tc:SAML:2.0:ac:classes:PasswordProtectedTransport</saml:AuthnContextClassRef>'
        printf '</saml:AuthnContext></saml:AuthnStatement>'
        printf '</saml:Assertion>'
    } >"$work/assertion.xml"
    if [ "$sign" = assertion ] || [ "$sign" = both ]; then
        xmlsec_sign "$work/assertion.xml" "$NS_ASSERTION:Assertion"
    fi

    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n'
        printf '<samlp:Response xmlns:samlp="%s" xmlns:saml="%s" ID="%s" Version="2.0" IssueInstant="%s"' \
            "$NS_PROTOCOL" "$NS_ASSERTION" "$(xml_escape "$response_id")" "$issue_instant"
        [ -z "$recipient" ] || printf ' Destination="%s"' "$e_recipient"
        [ -z "$in_response_to" ] || printf ' InResponseTo="%s"' "$e_in_response_to"
        printf '>'
        printf '<saml:Issuer>%s</saml:Issuer>' "$e_issuer"
        if [ "$sign" = response ] || [ "$sign" = both ]; then
            if [ $reference_set = 1 ]; then
                signature_template "$reference_uri"
            else
                signature_template "#$response_id"
            fi
        fi
        printf '<samlp:Status><samlp:StatusCode Value="%s"/></samlp:Status>' "$(xml_escape "$status")"
        cat "$work/assertion.xml"
        printf '</samlp:Response>\n'
    } >"$work/response.xml"
    if [ "$sign" = response ] || [ "$sign" = both ]; then
        xmlsec_sign "$work/response.xml" "$NS_PROTOCOL:Response"
        { printf '<?xml version="1.0" encoding="UTF-8"?>\n'; cat "$work/response.xml"; } \
            >"$work/response.final"
        mv "$work/response.final" "$work/response.xml"
    fi

    if [ $xml_out = 1 ]; then
        cat "$work/response.xml"
    else
        base64 -w0 "$work/response.xml"
        echo
    fi
}

case ${1:-} in
    keygen) shift; cmd_keygen "$@" ;;
    response) shift; cmd_response "$@" ;;
    serve)
        shift
        need python3 python3
        exec python3 "$(dirname "$0")/vexo-test-idp-server.py" --script "$0" "$@"
        ;;
    -h | --help | help | "") sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" ;;
    *) die "unknown command $1 (keygen, response, serve)" ;;
esac
