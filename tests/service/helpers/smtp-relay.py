#!/usr/bin/python3
"""A local SMTP relay for the service's mail tests (aiosmtpd).

  smtp-relay.py --port N --dir DIR [--cert PEM --key PEM] [--refuse] [--no-starttls]

Listens on 127.0.0.1:N (0: a free port, written to DIR/port), offers STARTTLS
with the given certificate and requires it before MAIL unless --no-starttls,
and writes each accepted message to DIR/msg-<n>.eml. --refuse answers every
recipient with 550. Runs until SIGTERM.
"""
import argparse
import asyncio
import os
import signal
import socket
import ssl
import threading

from aiosmtpd.smtp import SMTP


class Handler:
    def __init__(self, directory, refuse):
        self.directory = directory
        self.refuse = refuse
        self.count = 0
        self.lock = threading.Lock()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        path = os.path.join(self.directory, f"msg-{n}.eml")
        with open(path + ".tmp", "wb") as f:
            f.write(f"X-Envelope-From: {envelope.mail_from}\r\n".encode())
            f.write(f"X-Envelope-To: {','.join(envelope.rcpt_tos)}\r\n".encode())
            f.write(f"X-Tls: {'yes' if session.ssl else 'no'}\r\n".encode())
            f.write(envelope.original_content)
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--refuse", action="store_true")
    ap.add_argument("--no-starttls", action="store_true")
    args = ap.parse_args()

    kwargs = {}
    if not args.no_starttls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        kwargs = {"tls_context": context, "require_starttls": True}
    handler = Handler(args.dir, args.refuse)
    # Bound here, so that port 0 gives a free port without a race.
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", args.port))
    sock.listen(16)
    port = sock.getsockname()[1]

    async def serve():
        loop = asyncio.get_running_loop()
        stop = asyncio.Event()
        loop.add_signal_handler(signal.SIGTERM, stop.set)
        server = await loop.create_server(
            lambda: SMTP(handler, hostname="relay.test", **kwargs), sock=sock)
        with open(os.path.join(args.dir, "port.tmp"), "w") as f:
            f.write(str(port))
        os.rename(os.path.join(args.dir, "port.tmp"), os.path.join(args.dir, "port"))
        await stop.wait()
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
