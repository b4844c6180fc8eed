#!/usr/bin/env python3
"""Writes packaging/vexo-authd.conf from the settings block of docs/service.md:
every setting commented out at its default, its explanation on the lines above
(the reader takes no comment after a value). Run after changing that block;
a service test checks that the sample names every setting the reader knows."""
import pathlib
import re

root = pathlib.Path(__file__).resolve().parent.parent
block = re.search(r"```ini\n(.*?)```", (root / "docs/service.md").read_text(), re.S).group(1)
# What the package runs with, set (uncommented) in the conffile: the unit
# names only this file, so that what it says is what runs.
packaged = {
    "listen": "0.0.0.0",
    "port": "8443",
    "tls_certificate": "/etc/vexo/tls/cert.pem",
    "tls_key": "/etc/vexo/tls/key.pem",
    "store": "/var/lib/vexo-authd/authd.db",
}
out = [
    "# /etc/vexo/vexo-authd.conf: settings of the Vexo authentication service.",
    '# One "key = value" a line; "#" begins a comment line (never after a value);',
    "# every key is optional and unknown keys are an error. The commented values",
    '# are the defaults: remove the "#" before a setting to change it. The unit',
    "# runs `vexo-authd serve --config /etc/vexo/vexo-authd.conf`: the address, port,",
    "# certificate and store below are the ones it serves with; an option on the",
    "# command line would win (and the start line says so). Check a change with",
    "# `vexo-authd check-config`; `vexo-authd show-config` prints every value and",
    "# where it came from. Reference: /usr/share/doc/vexo-authd/service.md",
    "",
]
pending = None
for line in block.splitlines():
    m = re.match(r"^([a-z_]+ =[^#]*?)\s*(#\s*(.*))?$", line)
    if m and not line.startswith("#"):
        if m.group(3):
            out.append("# " + m.group(3))
        pending = len(out)
        key = m.group(1).split(" =")[0]
        if key in packaged:
            out.append("# packaged value; default: " + (m.group(1).split("=", 1)[1].strip() or "none"))
            out.append(key + " = " + packaged[key])
        else:
            out.append("#" + m.group(1).rstrip())
    elif line.startswith(" ") and line.strip().startswith("#") and pending is not None:
        out.insert(pending, "# " + line.strip()[1:].strip())
        pending += 1
    else:
        out.append(line)
        pending = None
(root / "packaging/vexo-authd.conf").write_text("\n".join(out) + "\n")
