#!/usr/bin/python3
"""Browser single sign-on of `vexocua login --sso`, end to end.

A real vexo-authd (TLS, a fresh store), the project's test identity provider
(tools/vexo-test-idp.sh serve: HTTPS on 127.0.0.2, responses signed by
xmlsec1) and headless Chromium driven by selenium: the tool opens the IdP's
page (its browser command hands the URL to the test), the browser signs in
there and posts the answer to the tool's loopback ACS, and the tool logs in.
Then the answers the tool must refuse, each with its message: a wrong
RelayState, a POST from another address, a response to another request, no
answer in time; and a response sent twice, which the tool names.

Usage: browser_sso_test.py --build-dir DIR [unittest options]
"""

import base64
import html.parser
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IDP_SCRIPT = os.path.join(SOURCE_DIR, "tools", "vexo-test-idp.sh")
GROUP = "Tenant A"
ADMIN_PASSWORD = "Adm1n-Secret!"
ALICE_PASSWORD = "Al1ce-Secret!"
IDP_PASSWORD = "Idp-Pass-42"
ALICE_ID = "alice@idp.vexo.test"
IDP_ISSUER = "https://idp.vexo.test/metadata"
ENTITY_ID = "urn:vexo:authd"  # the service's default
BUILD_DIR = None


from browser_kit import free_port, make_tls_cert, read, run_tests, wait_for  # noqa: E402


class FormReader(html.parser.HTMLParser):
    """The first form of a page: its action and its inputs."""

    def __init__(self):
        super().__init__()
        self.action = None
        self.fields = {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form" and self.action is None:
            self.action = a.get("action")
        elif tag == "input" and a.get("name"):
            self.fields[a["name"]] = a.get("value", "")


class BrowserSso(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vexo-browser-sso.")
        os.chmod(cls.dir, 0o700)
        d = cls.dir
        cls.authd = os.path.join(BUILD_DIR, "service", "vexo-authd")
        cls.tool = os.path.join(BUILD_DIR, "tools", "vexocua")
        subprocess.run(["bash", IDP_SCRIPT, "keygen", "--dir", os.path.join(d, "idp")],
                       check=True, capture_output=True)
        make_tls_cert(d, "service", "127.0.0.1")
        make_tls_cert(d, "idp-tls", "127.0.0.2")
        cls.acs_port = free_port()
        cls.acs_url = "http://127.0.0.1:%d/acs" % cls.acs_port
        with open(os.path.join(d, "authd.conf"), "w", encoding="ascii") as f:
            f.write("hash_allow_weak_for_tests = true\nhash_memory_kib = 64\n"
                    "hash_iterations = 1\nsso_acs_urls = https://app.vexo.test/acs %s\n"
                    % cls.acs_url)
        store = ["--store", os.path.join(d, "store.db"), "--config",
                 os.path.join(d, "authd.conf")]
        subprocess.run([cls.authd, "init", "--group-name", GROUP, "--admin-password-file", "-"]
                       + store, input=ADMIN_PASSWORD + "\n", text=True, check=True,
                       capture_output=True)
        subprocess.run([cls.authd, "add-user", "--group", GROUP, "--user-name", "alice",
                        "--password-file", "-"] + store, input=ALICE_PASSWORD + "\n",
                       text=True, check=True, capture_output=True)
        cls.authd_log = open(os.path.join(d, "authd.log"), "w", encoding="utf-8")
        cls.service = subprocess.Popen(
            [cls.authd, "serve", "--port", "0", "--port-file", os.path.join(d, "port"),
             "--cert", os.path.join(d, "service-cert.pem"),
             "--key", os.path.join(d, "service-key.pem")] + store,
            stdout=subprocess.DEVNULL, stderr=cls.authd_log)
        cls.idp_log = open(os.path.join(d, "idp.log"), "w", encoding="utf-8")
        cls.idp = subprocess.Popen(
            ["bash", IDP_SCRIPT, "serve", "--key", os.path.join(d, "idp", "idp-key.pem"),
             "--cert", os.path.join(d, "idp", "idp-cert.pem"), "--issuer", IDP_ISSUER,
             "--user", "alice:%s:%s" % (IDP_PASSWORD, ALICE_ID), "--listen", "127.0.0.2",
             "--port-file", os.path.join(d, "idp-port"),
             "--tls-cert", os.path.join(d, "idp-tls-cert.pem"),
             "--tls-key", os.path.join(d, "idp-tls-key.pem"), "--sp-entity-id", ENTITY_ID],
            stdout=subprocess.DEVNULL, stderr=cls.idp_log)
        port = wait_for(lambda: read(os.path.join(d, "port")).strip())
        idp_port = wait_for(lambda: read(os.path.join(d, "idp-port")).strip())
        assert port and idp_port, "the service or the IdP did not start"
        cls.service_url = "https://127.0.0.1:" + port
        cls.idp_url = "https://127.0.0.2:%s/sso" % idp_port
        cls.tls = ssl.create_default_context(cafile=os.path.join(d, "service-cert.pem"))
        cls.idp_tls = ssl.create_default_context(cafile=os.path.join(d, "idp-tls-cert.pem"))
        # The group's SSO settings and alice's name at the IdP, as its administrator.
        token = cls.call("Login", {"GroupName": GROUP, "UserName": "admin",
                                   "Password": ADMIN_PASSWORD, "ComputerName": "PC-1"})
        token = token["SessionToken"]
        cls.call("SetSSOSettings", {"UseSSO": True, "Issuer": IDP_ISSUER, "Url": cls.idp_url,
                                    "CertKey": read(os.path.join(d, "idp", "idp-cert.pem"))},
                 token)
        users = cls.call("GetUserList", {}, token)["UserList"]
        alice = next(u for u in users if u["UserName"] == "alice")
        user = {k: alice[k] for k in (
            "UserKeyName", "UserName", "UserDisplayName", "UserDisplayNameF", "EMail",
            "UserAuthorityType", "DataAccessAuthority", "NewDeviceNotificationFlag",
            "PasswordChangeRequestFlag", "AccountLockFlag", "AllowVantelAccountLoginFlag")}
        user.update({"IdpNameId": ALICE_ID, "Password": ""})
        cls.call("UpdateUserInfoWithDetail",
                 {"OldUserName": "alice", "OldPassword": None, "User": user,
                  "UserKeyNameUpdateFlag": False, "UserDetail": None}, token)
        cls.call("Logout", {}, token)

    @classmethod
    def tearDownClass(cls):
        for p in (cls.service, cls.idp):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        cls.authd_log.close()
        cls.idp_log.close()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def call(cls, operation, body, token=None):
        request = urllib.request.Request(
            cls.service_url + "/v1/" + operation, data=json.dumps(body).encode(),
            headers={"Content-Type": "application/json"})
        if token:
            request.add_header("Authorization", "Bearer " + token)
        with urllib.request.urlopen(request, context=cls.tls, timeout=30) as answer:
            return json.loads(answer.read() or b"{}")

    def setUp(self):
        self.case = tempfile.mkdtemp(dir=self.dir)
        os.chmod(self.case, 0o700)
        os.mkdir(os.path.join(self.case, "run"), 0o700)
        self.url_file = os.path.join(self.case, "url.txt")
        browser = os.path.join(self.case, "browser.sh")
        with open(browser, "w", encoding="ascii") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" > '%s.tmp' && mv '%s.tmp' '%s'\n"
                    % (self.url_file, self.url_file, self.url_file))
        os.chmod(browser, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(self.case, "run"),
                        XDG_CONFIG_HOME=os.path.join(self.case, "config"),
                        XDG_STATE_HOME=os.path.join(self.dir, "state"),
                        VEXO_AUTH_SERVICE_URL=self.service_url,
                        VEXO_AUTH_CA_BUNDLE=os.path.join(self.dir, "service-cert.pem"),
                        VEXOCUA_BROWSER=browser, VEXOCUA_ACS_PORT=str(self.acs_port),
                        LC_ALL="C.UTF-8")

    def start_tool(self, *extra, command=("true",)):
        args = [self.tool, "login", "-g", GROUP, "--sso"] + list(extra)
        if command:
            args += ["--"] + list(command)
        return subprocess.Popen(args, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def finish(self, tool, seconds=60):
        out, err = tool.communicate(timeout=seconds)
        return tool.returncode, out, err

    def opened_url(self):
        url = wait_for(lambda: read(self.url_file).strip())
        self.assertTrue(url, "the tool did not open a URL")
        return url

    def sign_in_without_browser(self, url):
        """What the browser would do, in Python: the IdP's form, then its answer."""
        with urllib.request.urlopen(url, context=self.idp_tls, timeout=30) as page:
            form = FormReader()
            form.feed(page.read().decode())
        login = urllib.parse.urlencode({"token": form.fields["token"], "username": "alice",
                                        "password": IDP_PASSWORD}).encode()
        base = urllib.parse.urlsplit(url)
        with urllib.request.urlopen("https://%s/login" % base.netloc, data=login,
                                    context=self.idp_tls, timeout=60) as page:
            answer = FormReader()
            answer.feed(page.read().decode())
        self.assertEqual(self.acs_url, answer.action)
        return answer.fields

    def post_to_acs(self, fields, source="127.0.0.1"):
        body = urllib.parse.urlencode(fields)
        conn = http.client.HTTPConnection("127.0.0.1", self.acs_port, timeout=10,
                                          source_address=(source, 0))
        try:
            conn.request("POST", "/acs", body,
                         {"Content-Type": "application/x-www-form-urlencoded"})
            return conn.getresponse().status
        except OSError:
            return None  # the tool may close first; its own output says what it did
        finally:
            conn.close()

    def test_the_browser_signs_in_at_the_idp_and_the_tool_logs_in(self):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait

        log_start = len(read(os.path.join(self.dir, "authd.log")))
        tool = self.start_tool(command=(self.tool, "--json", "whoami"))
        url = self.opened_url()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
        self.assertTrue(url.startswith(self.idp_url + "?SAMLRequest="), url)
        self.assertEqual(32, len(query["RelayState"][0]))

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for a in ("--headless", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--ignore-certificate-errors",
                  "--user-data-dir=" + os.path.join(self.case, "chromium")):
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")
                                                  or "/usr/bin/chromedriver"),
                                  options=options)
        try:
            driver.set_page_load_timeout(60)
            driver.get(url)
            driver.find_element(By.ID, "username").send_keys("alice")
            driver.find_element(By.ID, "password").send_keys(IDP_PASSWORD)
            driver.find_element(By.ID, "submit").click()
            WebDriverWait(driver, 60).until(lambda d: d.title == "vexocua: Signed in")
            self.assertIn("You can close this window", driver.page_source)
        finally:
            driver.quit()
        code, out, err = self.finish(tool)
        self.assertEqual(0, code, err)
        who = json.loads(out)
        self.assertEqual("alice", who["UserName"])
        self.assertEqual(GROUP, who["GroupName"])
        self.assertNotIn("sso-refused", read(os.path.join(self.dir, "authd.log"))[log_start:])

    def test_the_background_form_holds_the_sso_login(self):
        tool = self.start_tool("--background", command=None)
        self.assertEqual(200, self.post_to_acs(self.sign_in_without_browser(self.opened_url())))
        code, out, err = self.finish(tool)
        self.assertEqual(0, code, err)
        # The line names the user, whom only the identity provider knew.
        self.assertIn("Logged in to " + GROUP + " as alice", out)
        who = subprocess.run([self.tool, "--json", "whoami"], env=self.env, text=True,
                             capture_output=True, timeout=60)
        self.assertEqual("alice", json.loads(who.stdout)["UserName"], who.stderr)
        bye = subprocess.run([self.tool, "logout"], env=self.env, text=True,
                             capture_output=True, timeout=60)
        self.assertEqual(0, bye.returncode, bye.stderr)

    def test_answers_that_are_not_for_this_login_are_refused(self):
        other_request = subprocess.run(
            ["bash", IDP_SCRIPT, "response", "--key", os.path.join(self.dir, "idp", "idp-key.pem"),
             "--cert", os.path.join(self.dir, "idp", "idp-cert.pem"), "--name-id", ALICE_ID,
             "--issuer", IDP_ISSUER, "--audience", ENTITY_ID, "--recipient", self.acs_url,
             "--in-response-to", "_0123456789abcdef0123456789abcdef"],
            check=True, capture_output=True, text=True).stdout.strip()
        cases = [
            ("wrong RelayState", lambda f: dict(f, RelayState="0" * 32),
             "RelayState is not the one this login sent"),
            ("response to another request", lambda f: dict(f, SAMLResponse=other_request),
             "answers another request"),
            ("unsolicited response", lambda f: dict(f, SAMLResponse=base64.b64encode(
                base64.b64decode(other_request).replace(
                    b' InResponseTo="_0123456789abcdef0123456789abcdef"', b"")).decode()),
             "answers no request"),
            ("no SAMLResponse", lambda f: {"RelayState": f["RelayState"]},
             "carries no SAMLResponse"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                if os.path.exists(self.url_file):
                    os.remove(self.url_file)
                tool = self.start_tool()
                fields = self.sign_in_without_browser(self.opened_url())
                self.post_to_acs(change(fields))
                code, _, err = self.finish(tool)
                self.assertEqual(3, code, err)
                self.assertIn("refused the identity provider's answer", err)
                self.assertIn(message, err)

    def test_a_post_from_another_address_is_refused_and_the_login_goes_on(self):
        tool = self.start_tool()
        fields = self.sign_in_without_browser(self.opened_url())
        self.assertEqual(403, self.post_to_acs(fields, source="127.0.0.2"))
        self.assertEqual(200, self.post_to_acs(fields))
        code, _, err = self.finish(tool)
        self.assertEqual(0, code, err)
        self.assertIn("refused a request from 127.0.0.2", err)

    def test_no_answer_in_time(self):
        started = time.monotonic()
        tool = self.start_tool("--sso-timeout", "2", "--no-browser")
        code, _, err = self.finish(tool)
        self.assertEqual(3, code, err)
        self.assertIn("no answer from the identity provider within 2 seconds", err)
        self.assertIn("open this address in a browser", err)
        self.assertFalse(os.path.exists(self.url_file), "--no-browser started the browser")
        self.assertLess(time.monotonic() - started, 30)

    def test_a_response_sent_twice_is_named(self):
        response = subprocess.run(
            ["bash", IDP_SCRIPT, "response", "--key", os.path.join(self.dir, "idp", "idp-key.pem"),
             "--cert", os.path.join(self.dir, "idp", "idp-cert.pem"), "--name-id", ALICE_ID,
             "--issuer", IDP_ISSUER, "--audience", ENTITY_ID, "--recipient", self.acs_url],
            check=True, capture_output=True, text=True).stdout
        path = os.path.join(self.case, "response.b64")
        with open(path, "w", encoding="ascii") as f:
            f.write(response)
        login = [self.tool, "login", "-g", GROUP, "--saml-response", path, "--", "true"]
        first = subprocess.run(login, env=self.env, text=True, capture_output=True, timeout=60)
        self.assertEqual(0, first.returncode, first.stderr)
        again = subprocess.run(login, env=self.env, text=True, capture_output=True, timeout=60)
        self.assertEqual(3, again.returncode, again.stderr)
        self.assertIn("EVX154", again.stderr)
        self.assertIn("this response was already used", again.stderr)
        # The operator reads why; the response itself is not in the log.
        log = wait_for(lambda: "reason=\"replayed" in read(os.path.join(self.dir, "authd.log"))
                       and read(os.path.join(self.dir, "authd.log")))
        self.assertTrue(log)
        self.assertIn('sso-refused group="%s"' % GROUP, log)
        self.assertNotIn(response.strip()[:200], log)


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
