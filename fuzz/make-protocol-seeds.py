#!/usr/bin/env python3
"""Makes the seeds of the service_requests target from docs/protocol.md: one
request per operation, its fields from the request table with a plausible value
of the documented type, named as the fuzz store knows them (group "fuzzgroup",
administrator "admin"). Run from anywhere; commit fuzz/corpus/service_requests/."""
import json
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "fuzz", "corpus", "service_requests")

TEXTS = {
    "GroupName": "fuzzgroup", "UserName": "admin", "OldUserName": "admin",
    "NewUserName": "admin2", "Password": "Fuzz-admin-pass-1",
    "OldPassword": "Fuzz-admin-pass-1", "NewPassword": "Fuzz-new-pass-2",
    "ComputerName": "FUZZ-PC", "WorkgroupName": "wg1", "WorkgroupDisplayName": "WG 1",
    "EMail": "a@fuzz.test", "Issuer": "https://idp.fuzz.test/",
    "Url": "https://idp.fuzz.test/sso", "ServiceKeyName": "svc1",
    "SamlResponse": "PHNhbWxwOlJlc3BvbnNlLz4=",
}


def value(name, kind):
    kind = kind.lower()
    if name in TEXTS:
        return TEXTS[name]
    if kind.startswith("date"):
        return "2026-01-01T00:00:00Z"
    if kind.startswith("integer"):
        return 1
    if kind.startswith("flag"):
        return True
    if kind.startswith("array of integers"):
        return [0, 1]
    if kind.startswith("array"):
        return ["x"]
    if kind.startswith("object") or kind.startswith("user"):
        return {}
    return "fuzz"


def guess(name):
    if name.endswith("Flag") or name.startswith("Use") or name == "NewDeviceNotification":
        return "flag"
    if re.search(r"(Count|Month|Type|Setting|Authority)$", name):
        return "integer"
    if name.endswith("List"):
        return "array"
    return "text"


def main():
    doc = open(os.path.join(ROOT, "docs", "protocol.md"), encoding="utf-8").read()
    sections = re.split(r"^### `POST /v1/([A-Za-z]+)`\s*$", doc, flags=re.M)
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        os.remove(os.path.join(OUT, old))
    n = 0
    for i in range(1, len(sections), 2):
        op, text = sections[i], sections[i + 1]
        body = {}
        table = re.search(r"\| request field \| type \|[^\n]*\n\|[-|]+\|\n((?:\|.*\|\n)+)", text)
        if table:
            for row in table.group(1).splitlines():
                cells = [c.strip() for c in row.strip("|").split("|")]
                field = re.match(r"`([A-Za-z0-9]+)`", cells[0])
                if field:
                    body[field.group(1)] = value(field.group(1), cells[1] if len(cells) > 1 else "")
        else:
            # Prose form: "Request: `A`, `B` (texts). Response: ..."
            prose = re.search(r"Request:(.*?)Response:", text, flags=re.S)
            for field in re.findall(r"`([A-Z][A-Za-z0-9]+)`", prose.group(1) if prose else ""):
                body[field] = value(field, guess(field))
        for name, payload in ((op, body), ("-" + op, body)):
            n += 1
            with open(os.path.join(OUT, "%s%s" % ("anon-" if name[0] == "-" else "", op)), "w") as f:
                f.write(name + "\n" + json.dumps(body, ensure_ascii=False))
    print("made %d requests" % n)


main()
