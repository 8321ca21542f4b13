#!/usr/bin/env python3
"""vexaadmin over SSL: the shell's SSL options against the test server's SSL
listener, with certificates made here by the openssl tool.

Usage: ssl_process_cases.py <vexaadmin> <case name> <vexa-testserver>
"""

import os
import subprocess
import sys
import tempfile

from process_cases import BANNER, WAIT, Failure, check, run_named
from run_case import Server


def make_certificates(work):
    """A CA, a server certificate for "localhost" from it, and a CA nobody used."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=work, check=True, capture_output=True, timeout=WAIT)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", "2", "-subj", "/CN=test-ca")
    openssl("req", "-x509", *ec, "-keyout", "other-key.pem", "-out", "other-ca.pem", "-days", "2",
            "-subj", "/CN=other-ca")
    openssl("req", *ec, "-keyout", "server-key.pem", "-out", "server.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem", "-CAcreateserial",
            "-out", "server.pem", "-days", "2")


class SslServer:
    """vexa-testserver with an SSL listener on a free port."""

    def __init__(self, server_binary, work):
        self.server = Server(server_binary, ["--ssl-cert", "server.pem", "--ssl-key", "server-key.pem",
                                             "--ssl-port", "0"], work)
        line = self.server.process.stdout.readline().decode()
        prefix = "vexa-testserver listening on ssl://127.0.0.1:"
        if not line.startswith(prefix):
            self.server.stop()
            raise Failure("no SSL listener: %r" % line)
        self.port = int(line[len(prefix):])

    def url(self, host):
        return "ssl://%s:%d" % (host, self.port)

    def stop(self):
        self.server.stop()


def admin(binary, work, args, script):
    with open(os.path.join(work, "script"), "w") as f:
        f.write(script)
    return subprocess.run([binary] + args + ["-user", "admin", "-password", "", "-script", "script"],
                          capture_output=True, cwd=work, start_new_session=True, timeout=WAIT * 2)


UNVERIFIED = b"Warning: server certificate not verified: no -ssl_trusted given\n"


def expect(result, stdout, status=0, stderr=b""):
    what = " ".join(result.args[1:])
    check(result.stdout == stdout, "%s: stdout differs:\n%r\nexpected:\n%r" % (what, result.stdout, stdout))
    check(result.stderr == stderr, "%s: stderr differs: %r, expected %r" % (what, result.stderr, stderr))
    check(result.returncode == status, "%s: exit status %d, expected %d" % (what, result.returncode, status))


def admin_over_ssl(binary, server_binary):
    # Requests and replies over the SSL link; the checks of the server
    # certificate decide whether the shell gets connected at all.
    with tempfile.TemporaryDirectory() as work:
        make_certificates(work)
        server = SslServer(server_binary, work)
        try:
            by_name = server.url("localhost")
            by_address = server.url("127.0.0.1")
            script = "create queue sslq\ndelete queue sslq\n"
            connected = admin(binary, work, ["-server", by_name, "-ssl_trusted", "ca.pem"], script)
            expect(connected, BANNER + ("Connected to: %s\n" % by_name).encode() +
                   b"Command: create queue sslq\nQueue 'sslq' has been created\n" +
                   b"Command: delete queue sslq\nQueue 'sslq' has been deleted\n" +
                   b"Warning: command script did not commit changes before exiting\nTrying to commit now...\n" +
                   b"Configuration has been saved\n")

            # A refused certificate gets its own status, and the reason follows.
            refused = b"Failed connect to '%s': error=%d, message=%s\nError: Failed to connect to the server at %s: %s\n"
            untrusted = admin(binary, work, ["-server", by_name, "-ssl_trusted", "other-ca.pem"], "")
            # A failed connect ends a script run with status 255.
            expect(untrusted, BANNER + refused % (by_name.encode(), 150, b"Invalid certificate", by_name.encode(),
                                                  b"server certificate refused: unable to get local issuer "
                                                  b"certificate"), 255)
            mismatch = admin(binary, work, ["-server", by_address, "-ssl_trusted", "ca.pem"], "")
            expect(mismatch, BANNER + refused % (by_address.encode(), 150, b"Invalid certificate", by_address.encode(),
                                                 b"SSL handshake failed: host name verification failed: "
                                                 b"host=[127.0.0.1], expected name=[(null)], "
                                                 b"certificate name=[localhost]"), 255)

            # The name the certificate must carry, or no name check at all.
            for options in (["-ssl_hostname", "localhost"], ["-ssl_noverifyhostname"], []):
                trusted = ["-ssl_trusted", "ca.pem"] if options else []
                result = admin(binary, work, ["-server", by_address] + trusted + options, "whoami\n")
                # Without a trusted certificate any server is accepted, with a warning.
                expect(result, BANNER + ("Connected to: %s\n" % by_address).encode() +
                       b"Command: whoami\nYou are 'admin'\n", stderr=b"" if trusted else UNVERIFIED)
        finally:
            server.stop()


def main():
    binary, name, server_binary = sys.argv[1], sys.argv[2], sys.argv[3]
    cases = {"admin_over_ssl": admin_over_ssl}
    return run_named(cases[name], binary, server_binary)


if __name__ == "__main__":
    sys.exit(main())
