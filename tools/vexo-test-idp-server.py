#!/usr/bin/env python3
"""vexo-test-idp-server.py: a small HTTPS SAML identity provider for tests.

Started by `vexo-test-idp.sh serve`. GET /sso takes an AuthnRequest of the
HTTP-Redirect binding (SAMLRequest deflated, Base64, URL-encoded; RelayState)
and shows a login form. POST /login checks the user's password and answers
with an auto-submitting form that posts a SAML response, signed by xmlsec1
through `vexo-test-idp.sh response`, and the RelayState to the request's
AssertionConsumerServiceURL. Test keys and passwords only; loopback only.
"""

import argparse
import base64
import html
import http.server
import os
import secrets
import ssl
import subprocess
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

NS_PROTOCOL = "urn:oasis:names:tc:SAML:2.0:protocol"
NS_ASSERTION = "urn:oasis:names:tc:SAML:2.0:assertion"
MAX_REQUEST_BYTES = 64 * 1024


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--script", required=True, help="vexo-test-idp.sh, which signs responses")
    p.add_argument("--key", required=True, help="the IdP's private key (PEM)")
    p.add_argument("--cert", required=True, help="the IdP's certificate (PEM)")
    p.add_argument("--issuer", required=True, help="the IdP's entity id")
    p.add_argument("--user", action="append", default=[], metavar="NAME:PASSWORD:NAMEID",
                   help="a user who may log in, and the NameID the response names")
    p.add_argument("--listen", default="127.0.0.1", help="loopback address to listen on")
    p.add_argument("--port", type=int, default=0, help="port (0: a free one)")
    p.add_argument("--port-file", help="file to write the bound port to")
    p.add_argument("--tls-cert", required=True, help="the server's TLS certificate (PEM)")
    p.add_argument("--tls-key", required=True, help="the server's TLS key (PEM)")
    p.add_argument("--acs-url", action="append", default=[],
                   help="an allowed AssertionConsumerServiceURL (repeatable; default: any "
                        "http://127.0.0.1:PORT/acs)")
    p.add_argument("--sp-entity-id",
                   help="the only service provider (AuthnRequest Issuer) served; default any")
    p.add_argument("--valid-minutes", type=int, default=5)
    a = p.parse_args()
    if not a.listen.startswith("127."):
        p.error("--listen must be a loopback address")
    a.users = {}
    for u in a.user:
        parts = u.split(":", 2)
        if len(parts) != 3 or not all(parts):
            p.error("--user takes NAME:PASSWORD:NAMEID")
        a.users[parts[0]] = (parts[1], parts[2])
    return a


def read_authn_request(query):
    """The fields of a Redirect-binding AuthnRequest, or an error text."""
    fields = urllib.parse.parse_qs(query, strict_parsing=False)
    if len(fields.get("SAMLRequest", [])) != 1:
        return None, "no SAMLRequest"
    try:
        deflated = base64.b64decode(fields["SAMLRequest"][0], validate=True)
        xml = zlib.decompressobj(-15).decompress(deflated, MAX_REQUEST_BYTES)
    except Exception as e:  # noqa: BLE001 - any broken encoding is the same answer
        return None, "SAMLRequest is not deflated Base64: %s" % e
    if b"<!DOCTYPE" in xml or b"<!ENTITY" in xml:
        return None, "a DOCTYPE in the request"
    try:
        root = ET.fromstring(xml)
    except ET.ParseError as e:
        return None, "the request is not XML: %s" % e
    if root.tag != "{%s}AuthnRequest" % NS_PROTOCOL:
        return None, "not an AuthnRequest"
    issuer = root.find("{%s}Issuer" % NS_ASSERTION)
    request = {
        "id": root.get("ID", ""),
        "acs": root.get("AssertionConsumerServiceURL", ""),
        "issuer": issuer.text if issuer is not None and issuer.text else "",
        "relay": fields.get("RelayState", [""])[0],
    }
    if not request["id"] or not request["acs"] or not request["issuer"]:
        return None, "the request lacks its ID, ACS URL or Issuer"
    return request, None


def acs_allowed(args, url):
    if args.acs_url:
        return url in args.acs_url
    parts = urllib.parse.urlsplit(url)
    return (parts.scheme == "http" and parts.hostname == "127.0.0.1" and parts.port
            and parts.path == "/acs" and not parts.query)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "vexo-test-idp"
    pending = {}  # form token -> the request it answers
    lock = threading.Lock()

    def log_message(self, fmt, *a):
        sys.stderr.write("vexo-test-idp: %s %s\n" % (self.address_string(), fmt % a))

    def page(self, status, title, body):
        data = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title></head>"
                "<body>%s</body></html>" % (html.escape(title), body)).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def login_form(self, token, error=""):
        message = "<p id='error'>%s</p>" % html.escape(error) if error else ""
        self.page(200, "Vexo Test IdP: sign in",
                  "<h1>Sign in</h1>%s<form method='post' action='/login'>"
                  "<input type='hidden' name='token' value='%s'>"
                  "<label>User <input id='username' name='username' autofocus></label>"
                  "<label>Password <input id='password' name='password' type='password'>"
                  "</label><button id='submit' type='submit'>Sign in</button></form>"
                  % (message, html.escape(token)))

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path != "/sso":
            return self.page(404, "Not found", "<p>Not found</p>")
        request, error = read_authn_request(query)
        if error:
            return self.page(400, "Bad request", "<p>%s</p>" % html.escape(error))
        args = self.server.args
        if args.sp_entity_id and request["issuer"] != args.sp_entity_id:
            return self.page(403, "Unknown service provider",
                             "<p>%s is not registered</p>" % html.escape(request["issuer"]))
        if not acs_allowed(args, request["acs"]):
            return self.page(403, "Unknown ACS URL",
                             "<p>%s is not registered</p>" % html.escape(request["acs"]))
        token = secrets.token_hex(16)
        with self.lock:
            self.pending[token] = request
        self.login_form(token)

    def do_POST(self):
        if self.path != "/login":
            return self.page(404, "Not found", "<p>Not found</p>")
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_REQUEST_BYTES:
            return self.page(413, "Too large", "<p>Too large</p>")
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
        token = form.get("token", [""])[0]
        with self.lock:
            request = self.pending.get(token)
        if request is None:
            return self.page(400, "Expired", "<p>This sign-in is not known; start again.</p>")
        args = self.server.args
        user = args.users.get(form.get("username", [""])[0])
        if user is None or not secrets.compare_digest(user[0], form.get("password", [""])[0]):
            return self.login_form(token, "Wrong user name or password.")
        with self.lock:
            self.pending.pop(token, None)
        signed = subprocess.run(
            ["bash", args.script, "response", "--key", args.key, "--cert", args.cert,
             "--name-id", user[1], "--issuer", args.issuer, "--audience", request["issuer"],
             "--recipient", request["acs"], "--in-response-to", request["id"],
             "--valid-minutes", str(args.valid_minutes)],
            capture_output=True, text=True, timeout=60, check=False)
        if signed.returncode != 0:
            sys.stderr.write(signed.stderr)
            return self.page(500, "Cannot sign", "<p>The response could not be signed.</p>")
        self.page(200, "Vexo Test IdP: signed in",
                  "<form method='post' action='%s'>"
                  "<input type='hidden' name='SAMLResponse' value='%s'>"
                  "<input type='hidden' name='RelayState' value='%s'>"
                  "<noscript><button type='submit'>Continue</button></noscript></form>"
                  "<script>document.forms[0].submit()</script>"
                  % (html.escape(request["acs"]), html.escape(signed.stdout.strip()),
                     html.escape(request["relay"])))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    args = parse_args()
    server = Server((args.listen, args.port), Handler)
    server.args = args
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls_cert, args.tls_key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write("%d\n" % server.server_address[1])
        os.replace(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
