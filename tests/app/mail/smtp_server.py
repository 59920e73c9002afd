#!/usr/bin/python3
"""An SMTP server on loopback for the mail tests.

usage: smtp_server.py FOLDER starttls|plain

"starttls": offers STARTTLS with a certificate for 127.0.0.1 made here
(FOLDER/ca.pem is the certificate to trust) and takes AUTH only after it.
"plain": offers no STARTTLS and would take AUTH in clear.

Prints the port on the first line of standard output, then serves until
standard input closes. Every AUTH attempt is appended to FOLDER/auth.log;
every message received is written to FOLDER/message-N.eml, its envelope
to FOLDER/envelope-N.txt.
"""
import asyncio
import os
import socket
import ssl
import subprocess
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword, SMTP

folder, mode = sys.argv[1], sys.argv[2]
received = 0


def make_certificate():
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "ca.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global received
        received += 1
        with open(os.path.join(folder, "message-%d.eml" % received), "wb") as out:
            out.write(envelope.original_content)
        with open(os.path.join(folder, "envelope-%d.txt" % received), "w") as out:
            out.write(envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                out.write(rcpt + "\n")
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    with open(os.path.join(folder, "auth.log"), "a") as log:
        if isinstance(auth_data, LoginPassword):
            log.write("%s %s %s tls=%s\n" % (mechanism, auth_data.login.decode(), auth_data.password.decode(),
                                              session.ssl is not None))
        else:
            log.write("%s %r\n" % (mechanism, auth_data))
    ok = isinstance(auth_data, LoginPassword) and auth_data.password == b"geheim wachtwoord"
    return AuthResult(success=ok)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class TestController(Controller):
    def factory(self):
        if mode == "starttls":
            return SMTP(self.handler, tls_context=self.context, require_starttls=True,
                        auth_require_tls=True, authenticator=authenticator)
        return SMTP(self.handler, auth_require_tls=False, authenticator=authenticator)


context = make_certificate() if mode == "starttls" else None
port = free_port()
controller = TestController(Handler(), hostname="127.0.0.1", port=port)
controller.context = context
controller.start()
print(port, flush=True)
sys.stdin.read()
controller.stop()
