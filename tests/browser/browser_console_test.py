#!/usr/bin/python3
"""The administrators' web console of vexo-authd, in a real browser and over HTTP.

One vexo-authd (TLS, a fresh store with a group of named users, another
group, and a big group of 10,000 seats) and headless Chromium driven by selenium. Every task done
through a page is checked through the protocol, as an application would see
it. The HTTP-level cases check the headers and cookies of every page, the
CSRF token and the group of a form. Screenshots of the main pages, at both
window sizes, are kept under the build directory (tests/browser/console-screenshots).

Usage: browser_console_test.py --build-dir DIR [unittest options]
"""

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

GROUP = "Tenant A"
OTHER_GROUP = "Tenant B"
BIG_GROUP = "Tenant Big"  # its administrator and 10,000 seats
PASSWORDS = {"admin": "Adm1n-Secret!", "alice": "Al1ce-Secret!", "bob": "B0b-Secret!",
             "carol": "Car0l-Secret!", "dave": "Dav3-Secret!", "erin": "Er1n-Secret!"}
SEATS = 10000
IDP_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tools", "vexo-test-idp.sh")
IDP_ISSUER = "https://idp.vexo.test/metadata"
IDP_PASSWORD = "Idp-Pass-42"
SIZES = [(1280, 800), (390, 844)]
BUILD_DIR = None


from browser_kit import free_port, make_tls_cert, read, run_tests, wait_for  # noqa: E402


class Service:
    """A vexo-authd on a fresh store, and the protocol's requests to it."""

    def __init__(self, directory, extra_config=""):
        self.dir = directory
        # A port known before the start: the console's ACS address names it.
        self.port = free_port()
        self.url = "https://127.0.0.1:%d" % self.port
        self.authd = os.path.join(BUILD_DIR, "service", "vexo-authd")
        make_tls_cert(directory, "service", "127.0.0.1")
        with open(os.path.join(directory, "authd.conf"), "w", encoding="ascii") as f:
            # The address throttle stays out of the way of the many sign-ins
            # from loopback; the account throttle starts after two failures.
            f.write("hash_allow_weak_for_tests = true\nhash_memory_kib = 64\n"
                    "hash_iterations = 1\nthrottle_address_limit = 100000\n"
                    "throttle_account_limit = 2\nthrottle_first_delay_seconds = 30\n"
                    "sso_recipient = %s/console/sso/acs\n" % self.url + extra_config)
        self.store = ["--store", os.path.join(directory, "store.db"), "--config",
                      os.path.join(directory, "authd.conf")]
        self.tls = ssl.create_default_context(cafile=os.path.join(directory, "service-cert.pem"))

    def run(self, *args, stdin=None):
        subprocess.run([self.authd] + list(args) + self.store, input=stdin, text=True,
                       check=True, capture_output=True)

    def start(self):
        self.log = open(os.path.join(self.dir, "authd.log"), "w", encoding="utf-8")
        self.process = subprocess.Popen(
            [self.authd, "serve", "--port", str(self.port),
             "--port-file", os.path.join(self.dir, "port"),
             "--cert", os.path.join(self.dir, "service-cert.pem"),
             "--key", os.path.join(self.dir, "service-key.pem")] + self.store,
            stdout=subprocess.DEVNULL, stderr=self.log)
        port = wait_for(lambda: read(os.path.join(self.dir, "port")).strip())
        assert port, "the service did not start: " + read(os.path.join(self.dir, "authd.log"))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()

    def http(self, method, path, body=None, headers=None):
        """One request; the status, the headers (a list of pairs) and the body."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=60)
        try:
            conn.request(method, path, body, headers or {})
            answer = conn.getresponse()
            return answer.status, answer.getheaders(), answer.read().decode()
        finally:
            conn.close()

    def call(self, operation, body, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        status, _, text = self.http("POST", "/v1/" + operation, json.dumps(body), headers)
        answer = json.loads(text or "{}")
        answer["_status"] = status
        return answer

    def login(self, user, password=None, group=GROUP):
        return self.call("Login", {"GroupName": group, "UserName": user,
                                   "Password": password or PASSWORDS[user],
                                   "ComputerName": "PC-1"})

    def user(self, name, group=GROUP):
        token = self.login("admin", group=group)["SessionToken"]
        users = self.call("GetUserList", {}, token)["UserList"]
        self.call("Logout", {}, token)
        return next(u for u in users if u["UserName"] == name)


def cookie_of(headers, name):
    for key, value in headers:
        if key.lower() == "set-cookie" and value.startswith(name + "="):
            return value
    return None


class ConsoleCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vexo-console.")
        os.chmod(cls.dir, 0o700)
        cls.service = Service(cls.dir)
        s = cls.service
        s.run("init", "--group-name", GROUP, "--admin-password-file", "-", "--seats", "3",
              stdin=PASSWORDS["admin"] + "\n")
        s.run("add-group", "--group-name", BIG_GROUP, "--admin-password-file", "-",
              "--seats", str(SEATS), stdin=PASSWORDS["admin"] + "\n")
        for name in ("alice", "bob", "dave", "erin"):
            s.run("add-user", "--group", GROUP, "--user-name", name, "--password-file", "-",
                  stdin=PASSWORDS[name] + "\n")
        s.run("add-user", "--group", GROUP, "--user-name", "carol", "--password-file", "-",
              "--must-change", stdin=PASSWORDS["carol"] + "\n")
        s.run("add-group", "--group-name", OTHER_GROUP, "--admin-password-file", "-",
              "--seats", "1", stdin=PASSWORDS["admin"] + "\n")
        s.run("add-user", "--group", OTHER_GROUP, "--user-name", "zed", "--password-file", "-",
              stdin=PASSWORDS["alice"] + "\n")
        s.run("add-service", "--key", "ledger", "--kind", "app", "--name", "Ledger")
        s.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)


class ConsoleHttp(ConsoleCase):
    """The console's answers as HTTP: headers, cookies, tokens, groups."""

    def sign_in(self, user, group=GROUP):
        status, headers, _ = self.service.http("GET", "/console/sign-in")
        self.assertEqual(200, status)
        pre = cookie_of(headers, "vexo_console_signin").split(";")[0].split("=", 1)[1]
        body = urllib.parse.urlencode({"csrf": pre, "group": group, "user": user,
                                       "password": PASSWORDS[user]})
        status, headers, _ = self.service.http(
            "POST", "/console/sign-in", body,
            {"Content-Type": "application/x-www-form-urlencoded",
             "Cookie": "vexo_console_signin=" + pre})
        self.assertEqual(303, status)
        self.assertEqual("/console/", dict(headers)["Location"])
        session = cookie_of(headers, "vexo_console")
        self.assertIsNotNone(session)
        return session.split(";")[0].split("=", 1)[1], session

    def get(self, path, token):
        return self.service.http("GET", path, headers={"Cookie": "vexo_console=" + token})

    def post(self, path, token, fields):
        return self.service.http("POST", path, urllib.parse.urlencode(fields),
                                 {"Content-Type": "application/x-www-form-urlencoded",
                                  "Cookie": "vexo_console=" + token})

    def csrf(self, token):
        _, _, page = self.get("/console/policy", token)
        marker = 'name="csrf" value="'
        return page[page.index(marker) + len(marker):].split('"', 1)[0]

    def test_every_page_carries_the_security_headers(self):
        token, cookie = self.sign_in("admin")
        for attribute in ("Secure", "HttpOnly", "SameSite=Strict", "Path=/console"):
            self.assertIn(attribute, cookie.split("; "))
        general, _ = self.sign_in("alice")
        bob = self.service.user("bob")["UserKeyName"]
        cases = [
            ("sign-in", "/console/sign-in", None, 200),
            ("home", "/console/", token, 200),
            ("users", "/console/users?q=bob&sort=last&dir=desc", token, 200),
            ("user", "/console/user?key=" + bob, token, 200),
            ("history", "/console/history", token, 200),
            ("events", "/console/events?kind=login_failed", token, 200),
            ("policy", "/console/policy", token, 200),
            ("style sheet", "/console/assets/console.css", None, 200),
            ("no such page", "/console/nowhere", token, 404),
            ("signed out", "/console/users", None, 303),
            ("general user", "/console/users", general, 403),
            ("history CSV", "/console/history?format=csv", token, 200),
        ]
        for name, path, who, status in cases:
            with self.subTest(name):
                got, headers, body = (self.get(path, who) if who
                                      else self.service.http("GET", path))
                self.assertEqual(status, got, body[:300])
                h = {k.lower(): v for k, v in headers}
                self.assertIn("default-src 'self'", h["content-security-policy"])
                self.assertIn("frame-ancestors 'none'", h["content-security-policy"])
                self.assertEqual("DENY", h["x-frame-options"])
                self.assertEqual("no-referrer", h["referrer-policy"])
                self.assertEqual("no-store", h["cache-control"])
                self.assertNotIn(token, body)
                self.assertNotIn(token, h.get("location", ""))
                if h["content-type"].startswith("text/html"):
                    self.assertNotIn("<script>", body)
                    self.assertNotIn(" style=", body)

    def test_a_form_without_its_token_is_refused(self):
        token, _ = self.sign_in("admin")
        other, _ = self.sign_in("admin")
        bob = self.service.user("bob")["UserKeyName"]
        cases = [
            ("no token", {"key": bob, "action": "lock"}),
            ("an empty token", {"key": bob, "action": "lock", "csrf": ""}),
            ("another session's token", {"key": bob, "action": "lock", "csrf": self.csrf(other)}),
        ]
        for name, fields in cases:
            with self.subTest(name):
                status, _, body = self.post("/console/user", token, fields)
                self.assertEqual(403, status, body[:300])
                self.assertFalse(self.service.user("bob")["AccountLockFlag"])
        # The sign-in form is bound to its cookie as well.
        body = urllib.parse.urlencode({"csrf": "x" * 43, "group": GROUP, "user": "admin",
                                       "password": PASSWORDS["admin"]})
        status, headers, _ = self.service.http(
            "POST", "/console/sign-in", body,
            {"Content-Type": "application/x-www-form-urlencoded",
             "Cookie": "vexo_console_signin=" + "y" * 43})
        self.assertEqual(403, status)
        self.assertIsNone(cookie_of(headers, "vexo_console"))

    def test_another_groups_user_is_not_found(self):
        token, _ = self.sign_in("admin")
        zed = self.service.user("zed", group=OTHER_GROUP)["UserKeyName"]
        for action in ("lock", "logout", "reset"):
            with self.subTest(action):
                status, _, body = self.post(
                    "/console/user", token, {"key": zed, "action": action, "csrf": self.csrf(token),
                                             "new_password": "N3w-Secret!!",
                                             "confirm_password": "N3w-Secret!!"})
                self.assertEqual(404, status, body[:300])
        status, _, _ = self.get("/console/user?key=" + zed, token)
        self.assertEqual(404, status)
        self.assertFalse(self.service.user("zed", group=OTHER_GROUP)["AccountLockFlag"])
        self.assertEqual(200, self.service.login("zed", PASSWORDS["alice"], OTHER_GROUP)["_status"])

    def test_a_refused_change_keeps_nothing(self):
        token, _ = self.sign_in("admin")
        bob = self.service.user("bob")
        admin = self.service.user("admin")
        cases = [
            ("a bad e-mail address", bob, {"action": "details", "user_name": "bob",
                                           "display_name": "Changed", "email": "not an address",
                                           "authority": "2", "data_access": "2"},
             "EOWCC_INVALID_EMAIL_DATA"),
            ("one's own lock", admin, {"action": "lock"}, "EOWCC_INVALID_OPERATION"),
            ("one's own authority", admin, {"action": "details", "user_name": "admin",
                                            "display_name": "Changed", "authority": "2",
                                            "data_access": "1"},
             "EOWCC_NOCHANGE_USERAUTHORITYTYPE"),
        ]
        # The last login moves with the admin logins the checks themselves make.
        def state(name):
            return {k: v for k, v in self.service.user(name).items() if k != "ExtraInfo1"}
        for name, user, fields, code in cases:
            with self.subTest(name):
                before = state(user["UserName"])
                status, _, page = self.post("/console/user", token, dict(
                    fields, key=user["UserKeyName"], csrf=self.csrf(token)))
                self.assertGreaterEqual(status, 400)
                self.assertIn(code, page)
                self.assertEqual(before, state(user["UserName"]))

    def test_a_refusal_reads_as_the_catalogue_with_the_english_line(self):
        token, _ = self.sign_in("admin")
        bob = self.service.user("bob")
        fields = urllib.parse.urlencode({
            "action": "details", "key": bob["UserKeyName"], "user_name": "bob",
            "display_name": "Changed", "email": "not an address", "authority": "2",
            "data_access": "2", "csrf": self.csrf(token)})
        japanese = "EVX114 e-mailに不正な文字が使用されました。"
        english = "The e-mail address contains characters that are not allowed."
        for language, lead, line in (("ja", japanese, english), ("en", english, japanese)):
            with self.subTest(language):
                status, _, page = self.service.http(
                    "POST", "/console/user", fields,
                    {"Content-Type": "application/x-www-form-urlencoded",
                     "Cookie": "vexo_console=" + token, "Accept-Language": language})
                self.assertEqual(400, status)
                alert = page[page.index('role="alert"'):].split("</p>", 1)[0]
                self.assertLess(alert.index(lead), alert.index(line))
                self.assertIn("EOWCC_INVALID_EMAIL_DATA", alert)

    def test_signing_out_ends_the_service_session(self):
        token, _ = self.sign_in("admin")
        status, headers, _ = self.post("/console/sign-out", token, {"csrf": self.csrf(token)})
        self.assertEqual(303, status)
        self.assertIn("Max-Age=0", cookie_of(headers, "vexo_console"))
        self.assertEqual(401, self.service.call("CheckLogin", {}, token)["_status"])
        status, _, _ = self.get("/console/", token)
        self.assertEqual(303, status)

    def test_the_setting_switches_the_console_off(self):
        directory = tempfile.mkdtemp(dir=self.dir)
        off = Service(directory, "console = false\n")
        off.run("init", "--group-name", GROUP, "--admin-password-file", "-", "--seats", "0",
                stdin=PASSWORDS["admin"] + "\n")
        off.start()
        try:
            self.assertEqual(404, off.http("GET", "/console/sign-in")[0])
            self.assertEqual(200, off.login("admin")["_status"])
        finally:
            off.stop()


class ConsoleBrowser(ConsoleCase):
    """The pages in headless Chromium."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as DriverService
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for a in ("--headless", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--ignore-certificate-errors", "--lang=en-US",
                  "--user-data-dir=" + os.path.join(cls.dir, "chromium")):
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(
            service=DriverService(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
            options=options)
        cls.driver.set_page_load_timeout(60)
        cls.shots = os.path.join(BUILD_DIR, "tests", "browser", "console-screenshots")
        os.makedirs(cls.shots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        super().tearDownClass()

    def setUp(self):
        self.driver.set_window_size(*SIZES[0])
        self.open("/console/sign-in")
        self.driver.delete_all_cookies()

    def open(self, path):
        self.driver.get(self.service.url + path)

    def by_id(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def submit(self, element, keys=None):
        """Clicks (or types keys into) element and waits for the next page."""
        from selenium.webdriver.support.ui import WebDriverWait
        page = self.driver.find_element("tag name", "html")
        if keys is None:
            element.click()
        else:
            element.send_keys(keys)
        def gone(_):
            # Chromium names a replaced page's node in more than one way.
            try:
                page.is_enabled()
                return False
            except Exception:  # pylint: disable=broad-except
                return True
        WebDriverWait(self.driver, 60).until(gone)
        WebDriverWait(self.driver, 60).until(
            lambda d: d.execute_script("return document.readyState") == "complete")

    def active_id(self):
        return self.driver.switch_to.active_element.get_attribute("id")

    def sign_in(self, user, password=None, group=GROUP):
        self.open("/console/sign-in")
        self.by_id("group").send_keys(group)
        self.by_id("user").send_keys(user)
        self.by_id("password").send_keys(password or PASSWORDS[user])
        self.submit(self.by_id("sign-in"))

    def main_text(self):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.TAG_NAME, "main").text

    def check_layout(self, name):
        """No horizontal scrolling at either size; a screenshot of each."""
        for width, height in SIZES:
            self.driver.set_window_size(width, height)
            overflow = self.driver.execute_script(
                "const d = document.documentElement;"
                "const wide = [...document.querySelectorAll('table')]"
                "  .filter(t => t.scrollWidth > t.parentElement.clientWidth + 1).length;"
                "return [d.scrollWidth - d.clientWidth, wide];")
            self.assertEqual([0, 0], [max(0, overflow[0]), overflow[1]],
                             "%s at %dx%d scrolls sideways" % (name, width, height))
            self.driver.save_screenshot(
                os.path.join(self.shots, "%s-%dx%d.png" % (name, width, height)))
        self.driver.set_window_size(*SIZES[0])

    def labelled(self):
        """Every visible form field has a label that names it."""
        return self.driver.execute_script(
            "return [...document.querySelectorAll('input:not([type=hidden]),select')]"
            "  .filter(e => !e.labels || e.labels.length === 0).map(e => e.id || e.name);")

    def test_keyboard_sign_in_and_the_main_pages_at_10000_users(self):
        from selenium.webdriver.common.keys import Keys
        self.open("/console/sign-in")
        self.assertEqual([], self.labelled())
        self.check_layout("sign-in")
        self.assertEqual("group", self.active_id())  # the first field has the focus
        order = []
        for text in (BIG_GROUP, "admin", PASSWORDS["admin"]):
            self.driver.switch_to.active_element.send_keys(text)
            order.append(self.active_id())
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
        order.append(self.active_id())
        self.assertEqual(["group", "user", "password", "sign-in"], order)
        self.submit(self.driver.switch_to.active_element, Keys.ENTER)
        self.assertEqual(str(SEATS + 1), self.by_id("user-count").text)
        self.assertIn("Failed logins", self.main_text())
        self.check_layout("home")

        # The users page at 10,000 users: the first page, then search and sort.
        started = time.monotonic()
        self.open("/console/users")
        wall = time.monotonic() - started
        timing = self.driver.execute_script(
            "const t = performance.timing;"
            "return [t.responseStart - t.requestStart, t.loadEventEnd - t.navigationStart];")
        print("\nconsole users page at %d users: server %d ms, loaded %d ms, wall %.0f ms"
              % (SEATS + 1, timing[0], timing[1], wall * 1000), file=sys.stderr)
        self.assertEqual("%d / %d" % (SEATS + 1, SEATS + 1), self.by_id("user-count").text)
        self.assertIn("/ %d" % ((SEATS + 1 + 49) // 50), self.by_id("page-of").text)
        self.check_layout("users")
        self.submit(self.by_id("q"), "seat9999" + Keys.ENTER)
        self.assertEqual("1 / %d" % (SEATS + 1), self.by_id("user-count").text)
        self.assertIn("seat9999", self.by_id("users").text)
        from selenium.webdriver.common.by import By
        first = lambda: self.driver.find_element(By.CSS_SELECTOR, "#users tbody tr td").text
        token = self.service.login("admin", group=BIG_GROUP)["SessionToken"]
        names = sorted((u["UserName"] for u in self.service.call("GetUserList", {}, token)
                        ["UserList"]), key=str.lower)
        self.open("/console/users?sort=name&dir=asc")
        self.assertEqual(names[0], first())
        self.open("/console/users?sort=name&dir=desc")
        self.assertEqual(names[-1], first())
        self.submit(self.driver.find_element(By.CSS_SELECTOR, "a[rel=next]"))
        self.assertIn("2 /", self.by_id("page-of").text)

    def test_a_user_is_locked_reset_and_logged_out_through_the_page(self):
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        bob = self.service.user("bob")
        token = self.service.login("bob")["SessionToken"]
        self.sign_in("admin")
        self.open("/console/user?key=" + bob["UserKeyName"])
        self.assertEqual([], self.labelled())
        self.assertIn("Logged in", self.by_id("login-state").text)
        self.check_layout("user")
        # Keyboard only: the skip link first, then on to the lock button.
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        self.assertEqual("Skip to the content", self.driver.switch_to.active_element.text)
        for _ in range(30):
            if self.active_id() == "lock":
                break
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual("lock", self.active_id())
        self.submit(self.driver.switch_to.active_element, Keys.ENTER)
        self.assertEqual("Locked", self.by_id("lock-state").text)
        self.assertTrue(self.service.user("bob")["AccountLockFlag"])
        self.assertEqual(401, self.service.call("CheckLogin", {}, token)["_status"])
        self.assertEqual("EOWCC_LOCKED_ACCOUNT", self.service.login("bob")["code"])
        self.submit(self.by_id("unlock"))
        self.assertEqual("Not locked", self.by_id("lock-state").text)
        self.assertFalse(self.service.user("bob")["AccountLockFlag"])

        self.by_id("new_password").send_keys("N3w-B0b-Secret!")
        self.by_id("confirm_password").send_keys("N3w-B0b-Secret!")
        self.submit(self.by_id("reset"))
        self.assertEqual("Yes", self.by_id("must-change").text)
        self.assertEqual("EOWCC_MUST_CHANGE_PASSOWRD",
                         self.service.login("bob", "N3w-B0b-Secret!")["code"])
        answer = self.service.call("LoginAndChangePassword", {
            "GroupName": GROUP, "UserName": "bob", "OldPassword": "N3w-B0b-Secret!",
            "NewPassword": PASSWORDS["bob"] + "2", "ComputerName": "PC-2"})
        self.assertEqual(200, answer["_status"])
        self.open("/console/user?key=" + bob["UserKeyName"])
        self.submit(self.by_id("force-logout"))
        self.assertIn("Not logged in", self.by_id("login-state").text)
        self.assertEqual(401, self.service.call("CheckLogin", {}, answer["SessionToken"])["_status"])

    def test_a_password_that_must_change_is_changed_at_sign_in(self):
        self.sign_in("carol")
        self.assertIn("must be changed", self.main_text())
        self.assertEqual([], self.labelled())
        self.check_layout("change-password")
        self.by_id("password").send_keys(PASSWORDS["carol"])
        self.by_id("new_password").send_keys("Car0l-N3w-Secret!")
        self.by_id("confirm_password").send_keys("Car0l-N3w-Secret!")
        self.submit(self.by_id("change"))
        self.assertEqual("carol", self.by_id("account-name").text)
        self.assertEqual(200, self.service.login("carol", "Car0l-N3w-Secret!")["_status"])

    def test_a_general_user_sees_their_own_account_only(self):
        self.sign_in("alice")
        self.assertEqual("alice", self.by_id("account-name").text)
        self.assertIn("web-console", self.by_id("own-history").text)
        self.check_layout("account")
        for path in ("/console/users", "/console/history", "/console/events", "/console/policy"):
            with self.subTest(path):
                self.open(path)
                self.assertIn("Only the group's administrators", self.main_text())

    def test_the_throttles_wait_and_the_groups_security_events(self):
        for _ in range(3):
            self.sign_in("dave", "wrong-password")
        self.assertRegex(self.by_id("wait").text, r"wait \d+ seconds")
        self.check_layout("sign-in-throttled")
        self.sign_in("admin")
        # Today's bar of the chart holds the failures.
        summary = self.by_id("login-chart").get_attribute("aria-label")
        self.assertGreaterEqual(int(summary.split("Failed logins: ")[1]), 2, summary)
        self.open("/console/events?user=dave")
        text = self.by_id("events").text
        self.assertIn("login_failed", text)
        self.assertIn("throttle_started", text)
        self.check_layout("events")
        cookie = self.driver.get_cookie("vexo_console")["value"]
        status, headers, csv = self.service.http(
            "GET", "/console/events?format=csv&user=dave", headers={"Cookie": "vexo_console=" + cookie})
        self.assertEqual(200, status)
        self.assertTrue(dict(headers)["Content-Type"].startswith("text/csv"))
        self.assertIn(",login_failed,dave,", csv)
        # The other group's failures are not this group's.
        self.service.login("zed", "wrong", OTHER_GROUP)
        status, _, csv = self.service.http(
            "GET", "/console/events?format=csv", headers={"Cookie": "vexo_console=" + cookie})
        self.assertNotIn("zed", csv)

    def test_the_login_history_is_filtered_and_exported(self):
        self.service.login("erin")
        self.sign_in("admin")
        self.open("/console/history?user=erin")
        self.assertIn("PC-1", self.by_id("history").text)
        self.assertEqual("1", self.by_id("row-count").text)
        self.check_layout("history")
        cookie = self.driver.get_cookie("vexo_console")["value"]
        href = self.by_id("csv").get_attribute("href")
        status, _, csv = self.service.http(
            "GET", urllib.parse.urlsplit(href).path + "?" + urllib.parse.urlsplit(href).query,
            headers={"Cookie": "vexo_console=" + cookie})
        self.assertEqual(200, status)
        lines = csv.strip().split("\r\n")
        self.assertEqual("OperationDate,UserName,UserDisplayName,OperationType,ComputerName,"
                         "IpAddress", lines[0])
        self.assertEqual(2, len(lines))
        self.assertIn(",erin,", lines[1])
        self.open("/console/history?account=1")
        self.assertEqual("0", self.by_id("row-count").text)

    def test_the_password_policy_is_set_through_the_page(self):
        self.sign_in("admin")
        self.open("/console/policy")
        self.assertIn("off", self.main_text())
        self.assertEqual([], self.labelled())
        self.check_layout("policy")
        lock = self.by_id("AccountLockInputErrorCount")
        lock.clear()
        lock.send_keys("5")
        self.submit(self.by_id("save-policy"))
        self.assertIn("saved", self.main_text())
        token = self.service.login("admin")["SessionToken"]
        policy = self.service.call("GetPasswordPolicy", {}, token)
        self.assertEqual(5, policy["AccountLockInputErrorCount"])
        self.assertEqual(0, policy["PasswordHistoryCount"])
        # The protocol's own limit, refused with its code and nothing kept.
        lock = self.by_id("AccountLockInputErrorCount")
        lock.clear()
        lock.send_keys("99")
        self.submit(self.by_id("save-policy"))
        self.assertIn("EOWCC_ACCOUNTLOK_MAX_HISTORY_COUNT_OVERFLOW", self.main_text())
        self.assertEqual(5, self.service.call("GetPasswordPolicy", {}, token)
                         ["AccountLockInputErrorCount"])
        lock = self.by_id("AccountLockInputErrorCount")
        lock.clear()
        lock.send_keys("0")
        self.submit(self.by_id("save-policy"))
        self.assertIn("saved", self.main_text())

    def test_workgroups_and_their_members_through_the_pages(self):
        self.sign_in("admin")
        self.open("/console/workgroups")
        self.assertEqual([], self.labelled())
        self.by_id("name").send_keys("sales")
        self.by_id("display_name").send_keys("Sales team")
        self.submit(self.by_id("add-workgroup"))
        self.assertEqual("sales", self.by_id("workgroup-name").text)
        self.by_id("member").send_keys("alice")
        self.submit(self.by_id("add-member"))
        self.assertEqual("1", self.by_id("member-count").text)
        self.check_layout("workgroup")
        token = self.service.login("admin")["SessionToken"]
        members = self.service.call("GetUserListByWorkgroupName", {"WorkgroupName": "sales"}, token)
        self.assertEqual(["alice"], [u["UserName"] for u in members["UserList"]])
        # The protocol's refusal, shown with its code.
        self.by_id("member").send_keys("nobody")
        self.submit(self.by_id("add-member"))
        self.assertIn("EOWCC_USER_NOT_FOUND", self.main_text())
        self.submit(self.by_id("delete-workgroup"))
        self.assertIn("deleted", self.main_text())
        self.assertEqual([], self.service.call("GetWorkgroupList", {}, token)["WorkgroupList"])

    def test_a_seat_becomes_a_person(self):
        from selenium.webdriver.common.by import By
        self.sign_in("admin")
        self.open("/console/users?seats=1&sort=name&dir=asc")
        seat = self.driver.find_element(By.CSS_SELECTOR, "#users tbody tr td a")
        seat_name = seat.text
        self.submit(seat)
        self.by_id("new_user_name").send_keys("frank")
        self.submit(self.by_id("initialize"))
        self.assertEqual("frank", self.by_id("user-name").text)
        for field, text in (("display_name", "Frank F."), ("email", "frank@example.com")):
            self.by_id(field).clear()
            self.by_id(field).send_keys(text)
        self.submit(self.by_id("save-details"))
        self.by_id("new_password").send_keys("Fr4nk-Secret!")
        self.by_id("confirm_password").send_keys("Fr4nk-Secret!")
        self.submit(self.by_id("reset"))
        frank = self.service.user("frank")
        self.assertEqual(("Frank F.", "frank@example.com", True),
                         (frank["UserDisplayName"], frank["EMail"],
                          frank["PasswordChangeRequestFlag"]))
        self.assertNotIn(seat_name, [u["UserName"] for u in self.service.call(
            "GetUserList", {}, self.service.login("admin")["SessionToken"])["UserList"]])
        self.assertEqual("EOWCC_MUST_CHANGE_PASSOWRD",
                         self.service.login("frank", "Fr4nk-Secret!")["code"])

    def test_a_csv_import_is_previewed_and_all_or_nothing(self):
        self.sign_in("admin")
        self.open("/console/import")
        self.assertEqual([], self.labelled())
        bad = ("UserName,UserDisplayName,EMail\r\n"
               "gina,Gina G.,gina@example.com\r\n"
               "hank,Hank H.,not an address\r\n"
               "alice,Alice A.,alice@example.com\r\n")
        self.by_id("csv").send_keys(bad)
        self.submit(self.by_id("preview"))
        self.assertEqual("1", self.by_id("problem-count").text)
        self.assertIn("EOWCC_INVALID_EMAIL_DATA", self.by_id("import-rows").text)
        self.assertEqual([], self.driver.find_elements("id", "apply"))
        self.check_layout("import")
        # Posted for applying anyway: refused whole.
        cookie = self.driver.get_cookie("vexo_console")["value"]
        csrf = self.driver.find_element("name", "csrf").get_attribute("value")
        status, _, _ = self.service.http(
            "POST", "/console/import",
            urllib.parse.urlencode({"csrf": csrf, "action": "apply", "csv": bad}),
            {"Content-Type": "application/x-www-form-urlencoded",
             "Cookie": "vexo_console=" + cookie})
        self.assertEqual(422, status)
        names = [u["UserName"] for u in self.service.call(
            "GetUserList", {}, self.service.login("admin")["SessionToken"])["UserList"]]
        self.assertNotIn("gina", names)
        self.assertEqual("", self.service.user("alice")["UserDisplayName"])
        good = bad.replace("not an address", "hank@example.com")
        self.by_id("csv").clear()
        self.by_id("csv").send_keys(good)
        self.submit(self.by_id("preview"))
        self.assertEqual("0", self.by_id("problem-count").text)
        self.assertNotIn("gina", [u["UserName"] for u in self.service.call(
            "GetUserList", {}, self.service.login("admin")["SessionToken"])["UserList"]])
        self.submit(self.by_id("apply"))
        self.assertIn("Every row was applied", self.main_text())
        self.assertEqual("Gina G.", self.service.user("gina")["UserDisplayName"])
        self.assertEqual("hank@example.com", self.service.user("hank")["EMail"])
        self.assertEqual("Alice A.", self.service.user("alice")["UserDisplayName"])
        status, _, csv = self.service.http("GET", "/console/users.csv",
                                           headers={"Cookie": "vexo_console=" + cookie})
        self.assertEqual(200, status)
        self.assertIn("gina,Gina G.,,gina@example.com,2,2,", csv)

    def test_sso_settings_and_the_sign_in_through_the_identity_provider(self):
        d = os.path.join(self.dir, "idp")
        subprocess.run(["bash", IDP_SCRIPT, "keygen", "--dir", d], check=True, capture_output=True)
        make_tls_cert(d, "tls", "127.0.0.2")
        log = open(os.path.join(d, "idp.log"), "w", encoding="utf-8")
        idp = subprocess.Popen(
            ["bash", IDP_SCRIPT, "serve", "--key", os.path.join(d, "idp-key.pem"),
             "--cert", os.path.join(d, "idp-cert.pem"), "--issuer", IDP_ISSUER,
             "--user", "zed:%s:zed@idp.vexo.test" % IDP_PASSWORD, "--listen", "127.0.0.2",
             "--port-file", os.path.join(d, "port"), "--tls-cert", os.path.join(d, "tls-cert.pem"),
             "--tls-key", os.path.join(d, "tls-key.pem"), "--sp-entity-id", "urn:vexo:authd",
             "--acs-url", self.service.url + "/console/sso/acs"],
            stdout=subprocess.DEVNULL, stderr=log)
        try:
            port = wait_for(lambda: read(os.path.join(d, "port")).strip())
            self.assertTrue(port, read(os.path.join(d, "idp.log")))
            self.sso_through_the_pages("https://127.0.0.2:%s/sso" % port,
                                       read(os.path.join(d, "idp-cert.pem")),
                                       os.path.join(d, "idp-cert.pem"))
        finally:
            idp.terminate()
            idp.wait(10)
            log.close()

    def sso_through_the_pages(self, idp_url, cert, cert_path):
        self.sign_in("admin", group=OTHER_GROUP)
        self.open("/console/sso")
        self.assertEqual([], self.labelled())
        self.assertEqual(self.service.url + "/console/sso/acs", self.by_id("acs").text)
        self.by_id("use_sso").click()
        self.by_id("issuer").send_keys(IDP_ISSUER)
        self.by_id("url").send_keys(idp_url)
        self.by_id("cert_key").send_keys(cert)
        self.submit(self.by_id("check-cert"))
        fingerprint = subprocess.run(
            ["openssl", "x509", "-in", cert_path, "-noout", "-fingerprint", "-sha256"],
            check=True, capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        self.assertEqual(fingerprint, self.by_id("cert-fingerprint").text)
        self.assertIn("CN=", self.by_id("cert-subject").text)
        self.assertNotIn("expired", self.by_id("cert-not-after").text)
        token = self.service.login("admin", group=OTHER_GROUP)["SessionToken"]
        self.assertFalse(self.service.call("GetSSOSettings", {}, token)["UseSSO"])
        self.check_layout("sso")
        self.submit(self.by_id("save-sso"))
        self.assertIn("saved", self.main_text())
        stored = self.service.call("GetSSOSettings", {}, token)
        self.assertEqual((True, IDP_ISSUER, idp_url), (stored["UseSSO"], stored["Issuer"],
                                                       stored["Url"]))
        # zed's name at the IdP, through the user page.
        zed = self.service.user("zed", group=OTHER_GROUP)
        self.open("/console/user?key=" + zed["UserKeyName"])
        self.by_id("idp_name_id").send_keys("zed@idp.vexo.test")
        self.submit(self.by_id("save-details"))
        self.assertEqual("zed@idp.vexo.test",
                         self.service.user("zed", group=OTHER_GROUP)["IdpNameId"])
        self.driver.delete_all_cookies()
        self.open("/console/sign-in")
        self.by_id("sso-group").send_keys(OTHER_GROUP)
        self.by_id("sso-sign-in").click()
        wait_for(lambda: self.driver.current_url.startswith(idp_url)
                 and self.driver.find_elements("id", "username"))
        self.assertTrue(self.driver.current_url.startswith(idp_url), self.driver.current_url)
        self.by_id("username").send_keys("zed")
        self.by_id("password").send_keys(IDP_PASSWORD)
        self.by_id("submit").click()
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, 60).until(
            lambda d: d.current_url == self.service.url + "/console/"
            and d.find_elements("id", "account-name"))
        self.assertEqual("zed", self.by_id("account-name").text)

    def test_a_service_is_granted_through_the_page(self):
        self.sign_in("admin")
        self.open("/console/grants")
        self.assertIn("ledger", self.by_id("services").text)
        self.open("/console/grant?key=ledger")
        self.assertEqual([], self.labelled())
        self.check_layout("grant")
        from selenium.webdriver.support.ui import Select
        Select(self.by_id("setting")).select_by_value("4")
        self.by_id("add_user").send_keys("erin")
        self.submit(self.by_id("save-grant"))
        self.assertIn("erin", self.by_id("granted-users").text)
        token = self.service.login("admin")["SessionToken"]
        grant = self.service.call("GetUserGrantService", {"ServiceKeyName": "ledger"}, token)
        self.assertEqual(4, grant["UgsAuthorityType"])
        self.assertEqual([self.service.user("erin")["UserKeyName"]], grant["UserKeyNameList"])
        self.submit(self.driver.find_element("css selector", "#granted-users button"))
        grant = self.service.call("GetUserGrantService", {"ServiceKeyName": "ledger"}, token)
        self.assertEqual((4, []), (grant["UgsAuthorityType"], grant["UserKeyNameList"]))

    def test_the_language_follows_the_browser_and_the_switch(self):
        self.open("/console/sign-in")
        self.assertEqual("en", self.driver.find_element("tag name", "html").get_attribute("lang"))
        self.submit(self.driver.find_element("css selector", "a.lang"))
        self.assertEqual("ja", self.driver.find_element("tag name", "html").get_attribute("lang"))
        self.assertIn("サインイン", self.driver.title)
        self.check_layout("sign-in-ja")
        status, _, page = self.service.http("GET", "/console/sign-in",
                                            headers={"Accept-Language": "ja,en;q=0.5"})
        self.assertIn('<html lang="ja">', page)


if __name__ == "__main__":
    run_tests(sys.modules[__name__])
