#!/usr/bin/python3
"""A real SMTP server for the tests, on the loopback address: STARTTLS with a certificate made for
the run, AUTH (PLAIN and LOGIN) for one user, a recipient the server refuses. Each message it takes
is written to the folder as <n>.eml. Prints the port once it listens; stops on SIGTERM.

usage: smtp_server.py FOLDER USER PASSWORD   (its certificate is FOLDER/cert.pem)
       smtp_server.py FOLDER --plain            (no TLS, no login: for a program under Wine)
"""
import asyncio, os, signal, ssl, subprocess, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP

folder = sys.argv[1]
plain = sys.argv[2:3] == ["--plain"]
user, password = (b"", b"") if plain else (sys.argv[2].encode(), sys.argv[3].encode())
cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
if not plain and not os.path.exists(cert):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
context = None
if not plain:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)


class Handler:
    count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("abgelehnt@"):
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        path = os.path.join(folder, "%d.eml" % Handler.count)
        with open(path + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(path + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos))
        os.rename(path + ".tmp", path)
        return "250 Message accepted"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    return AuthResult(success=ok, handled=False)


import socket
with socket.socket() as probe:  # a free port of the loopback address
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
if plain:
    controller = Controller(Handler(), hostname="127.0.0.1", port=port)
else:
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, tls_context=context, require_starttls=True,
                            authenticator=authenticator, auth_required=True, auth_require_tls=True)
controller.start()
print(port, flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
