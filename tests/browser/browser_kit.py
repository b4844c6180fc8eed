"""What the browser tests share: free ports, waiting, files, TLS certificates."""

import argparse
import os
import socket
import subprocess
import sys
import time
import unittest


def free_port(host="127.0.0.1"):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds=30.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    return None


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def make_tls_cert(directory, name, ip):
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-days", "1", "-subj", "/CN=" + ip, "-addext", "subjectAltName=IP:" + ip,
         "-keyout", os.path.join(directory, name + "-key.pem"),
         "-out", os.path.join(directory, name + "-cert.pem")],
        check=True, capture_output=True)


def run_tests(module):
    """Runs a test module's cases with its BUILD_DIR from --build-dir DIR."""
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--build-dir", required=True)
    known, rest = parser.parse_known_args()
    module.BUILD_DIR = os.path.abspath(known.build_dir)
    unittest.main(module=module, argv=[sys.argv[0]] + rest, verbosity=2)
