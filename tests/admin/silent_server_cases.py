#!/usr/bin/env python3
"""vexaadmin against a server that stops answering: after "time out waiting for
server response" the shell still ends when told to, reading a pipe and at a
terminal. A relay in front of the server goes silent: the links stay open and
nothing is answered any more. The time-out is set before the shell connects,
so that the connection's own requests (the closes on the way out) wait no
longer than the shell's commands do.

Usage: silent_server_cases.py <vexaadmin> <case name> <vexa-testserver>
"""

import os
import select
import socket
import sys
import threading
import time

from process_cases import WAIT, Piped, Terminal, check, run_named, with_server

TIMED_OUT = b"Error: time out waiting for server response\n"
# A table header that only a reply from the server prints.
TABLE = b"Queue Name"


class SilentRelay:
    """A loopback relay in front of the server that can go silent: from then on
    it keeps every link open and passes no byte either way, as a server that
    stops answering does."""

    def __init__(self, server_url):
        host, port = server_url.split("://", 1)[1].rsplit(":", 1)
        self.target = (host, int(port))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.url = "tcp://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.silent = threading.Event()
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(self.target)
            self.sockets += [client, upstream]
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(source, sink), daemon=True).start()

    def _pump(self, source, sink):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                return
            if not data:
                return
            if not self.silent.is_set():
                try:
                    sink.sendall(data)
                except OSError:
                    return

    def close(self):
        for s in self.sockets:
            s.close()


def finish(shell):
    """The piped shell's exit status once its output ended; a shell that hangs
    in its close fails after the harness's generous bound."""
    shell.process.stdin.close()
    deadline = time.monotonic() + WAIT
    fd = shell.process.stdout.fileno()
    while True:
        left = deadline - time.monotonic()
        check(left > 0, "the shell did not end; got %r" % shell.output[-300:])
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            shell.output += chunk
    return shell.process.wait(WAIT)


def with_relay(server_binary, run):
    def relayed(server, work):
        relay = SilentRelay(server.url)
        try:
            run(relay, work)
        finally:
            relay.close()
    with_server(server_binary, [], relayed)


def script_ends_after_a_time_out(binary, server_binary):
    # A failed command ends the script; the close that follows must end too.
    def run(relay, work):
        shell = Piped(binary, ["-script", "-"], cwd=work)
        try:
            shell.send(b"timeout 5\nconnect " + relay.url.encode() + b"\nshow queues\n")
            shell.read_until(TABLE)
            relay.silent.set()
            shell.send(b"show queues\nexit\n")
            shell.read_until(TIMED_OUT)
            status = finish(shell)
            check(status == 255, "exit status %d: %r" % (status, shell.output[-300:]))
            check(b"Error in line 4:" in shell.output, "output: %r" % shell.output[-300:])
        finally:
            shell.close()
    with_relay(server_binary, run)


def piped_shell_exits_after_a_time_out(binary, server_binary):
    def run(relay, work):
        url = relay.url.encode()
        shell = Piped(binary, [], cwd=work)
        try:
            shell.send(b"timeout 5\ncc " + url + b"\n")
            shell.read_until(b"Connected to: " + url + b"\n")
            shell.send(b"show queues\n")
            shell.read_until(TABLE)
            relay.silent.set()
            shell.send(b"show queues\n")
            shell.read_until(TIMED_OUT)
            shell.send(b"exit\n")
            status = finish(shell)
            check(status == 0, "exit status %d: %r" % (status, shell.output[-300:]))
            check(shell.output.endswith(b"bye\n"), "output: %r" % shell.output[-300:])
        finally:
            shell.close()
    with_relay(server_binary, run)


def terminal_shell_exits_after_a_time_out(binary, server_binary):
    def run(relay, work):
        url = relay.url.encode()
        term = Terminal(binary, [])
        try:
            term.read_until(b"to exit:\r\n> ")
            term.send(b"timeout 5\n")
            term.read_until(b"Timeout set to 5 seconds\r\n> ")
            term.send(b"cc " + url + b"\n")
            term.read_until(b"Connected to: " + url + b"\r\n" + url + b"> ")
            term.send(b"show queues\n")
            term.read_until(TABLE)
            term.read_until(url + b"> ")
            relay.silent.set()
            term.output = b""
            term.send(b"show queues\n")
            term.read_until(TIMED_OUT.replace(b"\n", b"\r\n") + url + b"> ")
            term.send(b"exit\n")
            output = term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output[-300:]))
            check(output.endswith(b"bye\n"), "output: %r" % output[-300:])
        finally:
            term.close()
    with_relay(server_binary, run)


def main():
    os.environ["VEXAADMIN_HISTORY"] = ""
    binary, name, server_binary = sys.argv[1], sys.argv[2], sys.argv[3]
    return run_named(globals()[name], binary, server_binary)


if __name__ == "__main__":
    sys.exit(main())
