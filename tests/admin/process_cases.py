#!/usr/bin/env python3
"""vexaadmin runs that need generated input or a pseudo-terminal.

Usage: process_cases.py <vexaadmin> <case name>
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

from run_case import SKIPPED, Server, port_taken

BANNER = (b"\nKAVRO Quillon Administration Tool.\nAdministration shell for the message server,\n"
          b"built on the vexa client library.\n\nVersion 4.4.1 V2 2/21/2007\n\n")
TYPE_HELP = b"Type 'help' for commands help, 'exit' to exit:\n"
LIMIT = 39999
WAIT = 60  # seconds; generous, only a hung process reaches it


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def script_failure(line):
    return (b"Error occurred executing script file 'script'\n"
            b"Error in line %d: invalid syntax or command failed\n" % line)


def run(binary, args, script=None, stdin=b""):
    with tempfile.TemporaryDirectory() as work:
        if script is not None:
            with open(os.path.join(work, "script"), "wb") as f:
                f.write(script)
        return subprocess.run([binary] + args, input=stdin, capture_output=True, cwd=work,
                              start_new_session=True, timeout=WAIT * 2)


def expect_run(result, stdout, status):
    check(result.stdout == stdout, "stdout differs:\n%r\nexpected:\n%r" % (result.stdout[-400:],
                                                                         stdout[-400:]))
    check(result.stderr == b"", "unexpected stderr: %r" % result.stderr)
    check(result.returncode == status, "exit status %d, expected %d" % (result.returncode, status))


class Terminal:
    """vexaadmin on a pseudo-terminal of its own (its controlling terminal)."""

    # A "dumb" terminal reads plain lines; only the editing case asks for more,
    # so that no case depends on the terminal of whoever runs the tests.
    def __init__(self, binary, args, term="dumb"):
        pid, fd = os.forkpty()
        if pid == 0:
            try:
                os.environ["TERM"] = term
                os.execv(binary, [binary] + args)
            finally:
                os._exit(127)
        self.pid, self.fd, self.output, self.status = pid, fd, b"", None

    def read_until(self, text):
        deadline = time.monotonic() + WAIT
        while text not in self.output:
            left = deadline - time.monotonic()
            check(left > 0, "timed out waiting for %r; got %r" % (text, self.output))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                check(chunk, "output ended before %r; got %r" % (text, self.output))
                self.output += chunk

    def echo_on(self):
        return bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)

    def wait_echo_off(self, what):
        # The prompt is written just before echo goes off.
        deadline = time.monotonic() + WAIT
        while self.echo_on():
            check(time.monotonic() < deadline, "echo is on while %s is read" % what)
            time.sleep(0.01)

    def wait_reading(self, what):
        # A Ctrl-C typed before the program blocks in its read is taken by its
        # handler and the read then waits for more input: wait for the read.
        read_call = {"x86_64": "0", "aarch64": "63"}.get(os.uname().machine)
        deadline = time.monotonic() + WAIT
        while read_call is not None:
            try:
                with open("/proc/%d/syscall" % self.pid) as f:
                    words = f.read().split()
            except OSError:
                return  # this system does not tell
            if words and words[0] == read_call:
                return
            check(time.monotonic() < deadline, "%s is never read" % what)
            time.sleep(0.01)

    def send(self, data):
        os.write(self.fd, data)

    def finish(self):
        deadline = time.monotonic() + WAIT
        while True:
            left = deadline - time.monotonic()
            check(left > 0, "process did not end; got %r" % self.output)
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.5))
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                self.output += chunk
                if chunk:
                    continue
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.output.replace(b"\r\n", b"\n")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        os.close(self.fd)


def long_line_refused_in_script(binary):
    line = b"echo " + b"x" * (LIMIT + 1 - 5)
    result = run(binary, ["-script", "script"], script=b"echo\n" + line + b"\necho\n")
    expect_run(result, BANNER + b"Command: echo\nEcho is ON\n"
               b"Error: line 2 is too long, at most 39999 characters are allowed\n"
               + script_failure(2), 255)


def long_line_tail_never_runs(binary):
    # Read in pieces, the tail "echo off" would run as a command of its own.
    line = b"time" + b" " * (LIMIT - 4) + b"echo off"
    result = run(binary, [], stdin=line + b"\necho\n")
    expect_run(result, BANNER + TYPE_HELP + b"> Error: line 1 is too long, at most 39999 "
               b"characters are allowed\n> Echo is ON\n> ", 255)


def longest_line_accepted(binary):
    line = b"echo" + b" " * (LIMIT - 7) + b"off"
    check(len(line) == LIMIT, "bad test line")
    result = run(binary, ["-script", "script"], script=line + b"\necho\n")
    expect_run(result, BANNER + b"Command: " + line + b"\nEcho is OFF\n", 0)


HELP_TOPICS = [
    "create", "delete", "show", "show queues", "show topics", "show durables",
    "show connections", "show jndinames", "show stat", "show consumers", "add",
    "remove", "addprop", "removeprop", "setprop", "purge", "rotatelog", "grant",
    "revoke", "showacl", "permissions", "protect", "commit", "autocommit",
    "timeout", "connect", "disconnect", "set server", "set", "echo", "time",
    "exit", "shutdown", "updatecrl", "info", "compact", "transaction", "whoami", "format", "json",
    "buffers", "routes", "ssl",
]


def help_topics_follow_one_layout(binary):
    # Every topic text: the rule, the command, its description, an empty line
    # and the syntax, values in one column, the rule again; nothing wider
    # than a terminal.
    rule = "-" * 70
    script = "".join("help %s\n" % t for t in HELP_TOPICS).encode()
    result = run(binary, ["-script", "script"], script=script)
    check(result.returncode == 0, "exit status %d" % result.returncode)
    text = result.stdout.decode()
    blocks = text.split("Command: help ")[1:]
    check(len(blocks) == len(HELP_TOPICS), "%d texts for %d topics" % (len(blocks), len(HELP_TOPICS)))
    for topic, block in zip(HELP_TOPICS, blocks):
        lines = block.rstrip("\n").split("\n")[1:]
        where = "help %s: %r" % (topic, lines[:4])
        check(lines[0] == rule and lines[-1] == rule, where)
        check(lines[1].startswith(" Command:     ") and lines[1][14] != " ", where)
        check(lines[2].startswith(" Description: ") and lines[2][14] != " ", where)
        check(lines[3] == "" and lines[4].startswith(" Syntax:      "), where)
        check(all(len(line) <= 80 for line in lines), "help %s is wider than 80 columns" % topic)
        for line in lines:
            if line[:1] == " " and line[1:2] != " " and ":" in line[:14]:
                check(len(line) > 14 and line[13] == " " and line[14] != " ", "help %s: %r" % (topic, line))


def mangle_dialogue(binary, first, second):
    term = Terminal(binary, ["-mangle"])
    try:
        term.read_until(b"Enter phrase to mangle:")
        term.wait_echo_off("the phrase")
        term.send(first + b"\n")
        term.read_until(b"Confirm phrase to mangle: ")
        term.wait_echo_off("the confirmation")
        term.send(second + b"\n")
        output = term.finish()
        check(term.echo_on(), "echo stayed off")
        check(first not in output and second not in output, "a phrase was echoed: %r" % output)
        return term.status, output
    finally:
        term.close()


def mangle_prompts_without_echo(binary):
    status, output = mangle_dialogue(binary, b"secret", b"secret")
    check(status == 0, "exit status %d" % status)
    check(output.startswith(BANNER + b"Enter phrase to mangle:"), "banner and prompt: %r" % output)
    check(re.search(rb"\n\$man\$[A-Za-z0-9+-]{27}\n$", output), "no mangled text: %r" % output)


def mangle_mismatch(binary):
    status, output = mangle_dialogue(binary, b"secret", b"secreT")
    check(status == 254, "exit status %d" % status)
    check(output.endswith(b"\nError: Phrases do not match\n"), "output: %r" % output)
    check(b"$man$" not in output, "mangled anyway: %r" % output)


def mangle_interrupted_restores_echo(binary):
    term = Terminal(binary, ["-mangle"])
    try:
        term.read_until(b"Enter phrase to mangle:")
        term.wait_echo_off("the phrase")
        term.wait_reading("the phrase")
        term.send(b"sec\x03")
        output = term.finish()
        check(term.status == 254, "exit status %d: %r" % (term.status, output))
        check(output.endswith(b"Error: Failed to get the phrase to mangle\n"), "output: %r" % output)
        check(term.echo_on(), "echo stayed off after Ctrl-C")
    finally:
        term.close()


def mangle_prompted_phrase_too_long(binary):
    # Refused at the first prompt: never mangled shortened.
    term = Terminal(binary, ["-mangle"])
    try:
        term.read_until(b"Enter phrase to mangle:")
        term.wait_echo_off("the phrase")
        term.send(b"p" * 300 + b"\n")
        output = term.finish()
        check(term.status == 254, "exit status %d" % term.status)
        check(output.endswith(b"\nError: Failed to get the phrase to mangle\n"), "output: %r" % output)
        check(b"ppp" not in output and b"$man$" not in output, "output: %r" % output)
        check(term.echo_on(), "echo stayed off")
    finally:
        term.close()


def unmangle(text):
    """Restores a "$man$" text, written from the documented block layout."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "libvex",
                          "include", "vexa", "internal", "mangle.h")
    with open(header) as f:
        offset = int(re.search(r"kManglePasswordOffset = (0x[0-9A-Fa-f]+|\d+)", f.read()).group(1), 0)
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-"
    check(text.startswith("$man$"), "no prefix: %r" % text)
    chars = [alphabet.index(c) for c in text[5:]]
    block = bytearray()
    for i in range(0, len(chars), 4):
        group = chars[i:i + 4]
        value = 0
        for c in group:
            value = (value << 6) | c
        count = {4: 3, 3: 2, 2: 1}[len(group)]
        block += value.to_bytes(count, "big")
    length = ((((block[0] ^ block[3]) << 8) | (block[1] ^ block[2])) - offset) % 65536
    check(len(block) >= 4 + length, "block too short")
    keys = [block[0], block[1]]
    out = bytearray()
    for j in range(4, 4 + length):
        out.append(block[j] ^ keys[j % 2])
        keys[j % 2] = ((keys[j % 2] >> 1) | (keys[j % 2] << 7)) & 0xFF
    return out.decode("utf-8")


def mangle_phrase_round_trip(binary):
    for phrase in ["pass phrase", "-server", "\u00e9t\u00e9", "m" * 255]:
        result = run(binary, ["-mangle", phrase])
        check(result.returncode == 0, "exit status %d" % result.returncode)
        check(result.stdout.startswith(BANNER), "banner: %r" % result.stdout)
        text = result.stdout[len(BANNER):].decode()
        check(text.endswith("\n") and text.count("\n") == 1, "one line: %r" % text)
        check(unmangle(text[:-1]) == phrase, "%r does not give %r back" % (text, phrase))


def connect_prompts_for_password(binary):
    term = Terminal(binary, ["-server", "tcp://127.0.0.1:1"])
    try:
        term.read_until(b"Login name (admin): ")
        term.send(b"bob\n")
        term.read_until(b"Password: ")
        term.wait_echo_off("the password")
        term.send(b"hidden-pw\n")
        output = term.finish()
        check(term.status == 255, "exit status %d" % term.status)
        check(b"hidden-pw" not in output, "password echoed: %r" % output)
        check(output.endswith(b"Failed connect to 'tcp://127.0.0.1:1': error=11, message=Server not connected\n"),
              "output: %r" % output)
        check(term.echo_on(), "echo stayed off")
    finally:
        term.close()


def ssl_files_accepted(binary):
    # Certificates, keys and a PKCS#12 identity made here; the options only
    # record them, so start-up goes on to the script.
    with tempfile.TemporaryDirectory() as work:
        def openssl(*args):
            subprocess.run(["openssl"] + list(args), cwd=work, check=True, capture_output=True,
                           timeout=WAIT)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca-key.pem",
                "-out", "ca.pem", "-days", "2", "-subj", "/CN=test-ca")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "client-key.pem",
                "-out", "client.pem", "-days", "2", "-subj", "/CN=client")
        openssl("pkcs12", "-export", "-in", "client.pem", "-inkey", "client-key.pem",
                "-out", "client.p12", "-passout", "pass:p12-secret")
        with open(os.path.join(work, "script"), "w") as f:
            f.write("exit\n")
        result = subprocess.run(
            [binary, "-ssl_trusted", "ca.pem", "-ssl_trusted", "client.pem", "-ssl_identity",
             "client.p12", "-ssl_password", "p12-secret", "-ssl_issuer", "ca.pem", "-ssl_key",
             "client-key.pem", "-ssl_hostname", "client", "-ssl_noverifyhostname", "-script",
             "script"], capture_output=True, cwd=work, start_new_session=True, timeout=WAIT)
    expect_run(result, BANNER + b"Command: exit\n", 0)


def keyboard_history(binary):
    # On a terminal, an earlier line comes back with the up arrow; a line that
    # may carry a password is never kept.
    term = Terminal(binary, [], term="xterm")
    try:
        term.read_until(b"to exit:\r\n> ")
        term.send(b"timeout 7\n")
        term.read_until(b"Timeout set to 7 seconds\r\n> ")
        term.send(b"cc tcp://127.0.0.1:1 admin secret\n")
        term.read_until(b"message=Server not connected\r\n> ")
        term.send(b"\x1b[A\n")
        term.read_until(b"> ")
        term.send(b"exit\n")
        output = term.finish()
        check(term.status == 0, "exit status %d: %r" % (term.status, output))
        check(output.count(b"Timeout set to 7 seconds\n") == 2, "output: %r" % output)
        check(output.count(b"Server not connected") == 1, "output: %r" % output)
        check(output.endswith(b"bye\n"), "output: %r" % output)
    finally:
        term.close()


def password_hidden_from_command_line(binary):
    process = subprocess.Popen([binary, "-password", "top-secret", "-ssl_password", "key-secret"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               start_new_session=True)
    try:
        seen = b""
        deadline = time.monotonic() + WAIT
        while b"> " not in seen:
            check(time.monotonic() < deadline, "no prompt: %r" % seen)
            chunk = os.read(process.stdout.fileno(), 4096)
            check(chunk, "output ended: %r" % seen)
            seen += chunk
        with open("/proc/%d/cmdline" % process.pid, "rb") as f:
            cmdline = f.read()
        check(b"top-secret" not in cmdline and b"key-secret" not in cmdline,
              "secret visible: %r" % cmdline)
        check(b"-password" in cmdline, "the options themselves stay: %r" % cmdline)
        process.stdin.close()
        check(process.wait(WAIT) == 255, "exit status %d" % process.returncode)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


class Piped:
    """vexaadmin reading commands from a pipe, its output read as it comes."""

    def __init__(self, binary, args, cwd=None):
        self.process = subprocess.Popen([binary] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True)
        self.output = b""

    def send(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def read_until(self, text):
        deadline = time.monotonic() + WAIT
        fd = self.process.stdout.fileno()
        while text not in self.output:
            left = deadline - time.monotonic()
            check(left > 0, "timed out waiting for %r; got %r" % (text, self.output))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 4096)
                check(chunk, "output ended before %r; got %r" % (text, self.output))
                self.output += chunk

    def finish(self):
        self.process.stdin.close()
        rest = self.process.stdout.read()
        self.output += rest
        return self.process.wait(WAIT)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class Skipped(Exception):
    pass


def with_server(server_binary, args, run, port=0):
    if port != 0 and port_taken(port):
        raise Skipped("port %d is in use by another process" % port)
    with tempfile.TemporaryDirectory() as work:
        server = Server(server_binary, args, work, port)
        try:
            return run(server, work)
        finally:
            server.stop()


def delete_asks_at_the_terminal(binary, server_binary):
    # Interactive confirmations go through the terminal; no and yes decide.
    # Each line is typed only once the shell waits for it, since the terminal
    # echoes type-ahead at once.
    def run(server, work):
        url = server.url.encode()
        prompt = url + b"> "
        term = Terminal(binary, [])
        try:
            term.read_until(b"to exit:\r\n> ")
            term.send(b"cc " + url + b"\n")
            term.read_until(b"Connected to: " + url + b"\r\n" + prompt)
            term.send(b"create queue q\n")
            term.read_until(b"Queue 'q' has been created\r\n" + prompt)
            term.send(b"delete queue q\n")
            term.read_until(b"delete queue q\r\nAre you sure (yes,no)? ")
            term.send(b"no\n")
            term.read_until(b"Command aborted\r\n" + prompt)
            term.send(b"purge queue q\n")
            term.read_until(b"purge queue q\r\nAre you sure (yes,no)? ")
            term.send(b"y\n")
            term.read_until(b"Queue 'q' has been purged\r\n" + prompt)
            term.send(b"expertmode\n")
            term.read_until(b"admin tool and restart it.\r\n" + prompt)
            term.send(b"delete queue q\n")
            term.read_until(b"Queue 'q' has been deleted\r\n" + prompt)
            term.send(b"exit\n")
            output = term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output))
            tail = output[output.index(b"admin tool and restart it.\n"):]
            check(b"Queue 'q' has been deleted\n" in tail and tail.endswith(b"bye\n"),
                  "after expert mode: %r" % tail)
            check(output.count(b"Are you sure") == 2, "questions: %r" % output)
        finally:
            term.close()
    with_server(server_binary, [], run)


def lost_connection_then_not_connected(binary, server_binary):
    # The server drops the link instead of answering: the listener says so and
    # the next command finds no connection.
    def run(server, work):
        url = server.url.encode()
        shell = Piped(binary, [])
        try:
            shell.send(b"cc " + url + b"\nshow queues\n")
            shell.read_until(b"\nDisconnected from " + url + b"\n\n> ")
            shell.send(b"show queues\n")
            shell.read_until(b"Error: not connected, use 'connect' first.\n")
            status = shell.finish()
            check(status == 255, "exit status %d" % status)
            check(b"Queue Name" not in shell.output, "output: %r" % shell.output)
        finally:
            shell.close()
    with_server(server_binary, ["--admin-fault", "drop@12"], run)


def late_reply_dropped_by_next_command(binary, server_binary):
    # The reply to the create comes a second after the time-out; the show that
    # follows must print its own reply, not the create's.
    def run(server, work):
        url = server.url.encode()
        shell = Piped(binary, [])
        try:
            shell.send(b"cc " + url + b"\ntimeout 5\ncreate queue q\n")
            shell.read_until(b"Error: time out waiting for server response\n")
            time.sleep(1.5)  # the late reply is now waiting in the reply queue
            shell.send(b"show queue q\n")
            shell.read_until(b"Pending Msgs Size:")
            shell.finish()
            check(b" Queue:                 q\n Type:                  static\n" in shell.output,
                  "output: %r" % shell.output)
            check(b"not found" not in shell.output, "output: %r" % shell.output)
        finally:
            shell.close()
    with_server(server_binary, ["--admin-fault", "late:6000@18"], run)


def committed_configuration_survives_a_restart(binary, server_binary):
    # commit writes the server's configuration file; a server started again
    # from it shows the committed destinations and the settings it was given.
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "server.conf")
        with open(config, "wb") as f:
            f.write(b"set ssl_trusted a.pem \"b c.pem\"\nset ldap_url ldap://x\n")
        server = Server(server_binary, ["--config", config], work)
        try:
            script = (b"create queue q.kept secure,maxbytes=1MB\ncreate topic t.kept failsafe\n"
                      b"set server log_trace=DEFAULT,+SSL,-ACL console_trace=INFO\n"
                      b"commit\ncreate queue q.lost\n")
            result = run(binary, ["-server", server.url, "-script", "script"], script=script)
        finally:
            server.stop()
        check(result.returncode == 0, "exit status %d: %r" % (result.returncode, result.stdout))
        check(result.stdout.count(b"Configuration has been saved\n") == 2, "output: %r" % result.stdout)
        with open(config, "rb") as f:
            saved = f.read()
        check(b"q.kept" in saved and b"t.kept" in saved, "configuration file: %r" % saved)
        check(b"\nset ssl_trusted a.pem \"b c.pem\"\n" in saved, "configuration file: %r" % saved)

        server = Server(server_binary, ["--config", config], work)
        try:
            result = run(binary, ["-server", server.url, "-script", "script"],
                         script=b"show queue q.kept\nshow topics\nshow config\n")
        finally:
            server.stop()
        check(result.returncode == 0, "exit status %d: %r" % (result.returncode, result.stdout))
        out = result.stdout
        check(b" Properties:            secure,prefetch=5,maxbytes=1MB\n" in out.replace(b"*prefetch", b"prefetch"),
              "output: %r" % out)
        check(re.search(rb"\n  t\.kept +--\+------ ", out), "topics: %r" % out)
        check(b"\n  ssl_trusted                      = a.pem\n  ssl_trusted                      = b c.pem\n"
              in out and b"\n  ldap_url                         = ldap://x\n" in out, "configuration: %r" % out)
        check(b"\n  log_trace                        = DEFAULT,+SSL,-ACL\n"
              b"  console_trace                    = INFO\n" in out, "configuration: %r" % out)


def connect_without_words_prompts(binary, server_binary):
    # connect alone asks for the login name (offering admin) and the password,
    # then reaches the local server on the default port.
    def run(server, work):
        term = Terminal(binary, [])
        try:
            term.read_until(b"to exit:\r\n> ")
            term.send(b"connect\n")
            term.read_until(b"connect\r\nLogin name (admin): ")
            term.send(b"\n")
            term.read_until(b"Password: ")
            term.wait_echo_off("the password")
            term.send(b"\n")
            term.read_until(b"Connected to: tcp://localhost:7222\r\ntcp://localhost:7222> ")
            # Each line is typed after the prompt is back: the terminal echoes
            # what is typed ahead at once, before the answer to the line before.
            term.send(b"whoami\n")
            term.read_until(b"You are 'admin'\r\ntcp://localhost:7222> ")
            term.send(b"exit\n")
            output = term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output))
            check(output.endswith(b"tcp://localhost:7222> whoami\nYou are 'admin'\ntcp://localhost:7222> exit\nbye\n"),
                  "output: %r" % output)
        finally:
            term.close()
    with_server(server_binary, [], run, port=7222)


def typed(term, line, prompt):
    """Types a line once the shell waits, and waits for the next prompt."""
    start = len(term.output)
    term.send(line + b"\n")
    deadline = time.monotonic() + WAIT
    while prompt not in term.output[start + len(line):]:
        check(time.monotonic() < deadline, "no prompt after %r: %r" % (line, term.output[start:]))
        ready, _, _ = select.select([term.fd], [], [], 0.5)
        if ready:
            chunk = os.read(term.fd, 4096)
            check(chunk, "output ended after %r: %r" % (line, term.output[start:]))
            term.output += chunk


def history_lasts_without_secrets(binary, server_binary):
    # The history file keeps what was typed, never a line with a password,
    # only for its owner; the next session recalls its lines.
    def run(server, work):
        path = os.path.join(work, "history")
        os.environ["VEXAADMIN_HISTORY"] = path
        url = server.url.encode()
        prompt = url + b"> "
        term = Terminal(binary, [], term="xterm")
        try:
            term.read_until(b"to exit:\r\n> ")
            typed(term, b"cc " + url, prompt)
            typed(term, b"create queue q1", prompt)
            typed(term, b"set password bob secret", prompt)
            term.send(b"exit\n")
            output = term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output))
        finally:
            term.close()
        check(os.path.exists(path), "no history file")
        mode = os.stat(path).st_mode & 0o777
        check(mode == 0o600, "history file mode %o" % mode)
        with open(path, "rb") as f:
            stored = f.read()
        check(b"create" in stored and b"q1" in stored, "history file: %r" % stored)
        check(b"secret" not in stored and b"password" not in stored and b"cc" not in stored,
              "a secret reached the history file: %r" % stored)

        # Up twice: "exit", then "create queue q1" (the password line was never kept).
        term = Terminal(binary, [], term="xterm")
        try:
            term.read_until(b"to exit:\r\n> ")
            term.send(b"\x1b[A")
            term.read_until(b"exit")
            term.send(b"\x1b[A")
            term.read_until(b"create queue q1")
            term.send(b"\n")
            term.read_until(b"Error: not connected, use 'connect' first.")
            term.send(b"exit\n")
            output = term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output))
        finally:
            term.close()
    with_server(server_binary, [], run)


def tab_completes_words_and_names(binary, server_binary):
    # Tab at the keyboard: a verb, a sub-command, a property word, a queue name
    # made earlier in the session, and one made after the names were fetched.
    # The editor redraws only what changed, so each completed line is judged by
    # what it does when run.
    def run(server, work):
        url = server.url.encode()
        prompt = url + b"> "
        term = Terminal(binary, [], term="xterm")
        try:
            term.read_until(b"to exit:\r\n> ")
            typed(term, b"cc " + url, prompt)
            typed(term, b"whoa\t", prompt)
            check(b"You are 'admin'" in term.output, "verb not completed: %r" % term.output)
            typed(term, b"show parent\tadmin", prompt)
            check(b"User 'admin' does not belong to any groups" in term.output,
                  "sub-command not completed: %r" % term.output)
            typed(term, b"create queue q1 maxb\t10MB", prompt)
            check(b"Queue 'q1' has been created" in term.output, "output: %r" % term.output)
            mark = len(term.output)
            typed(term, b"show queue q\t", prompt)
            shown = term.output[mark:]
            check(b"Queue:                 q1" in shown and b"maxbytes=10MB" in shown,
                  "name or property word not completed: %r" % shown)
            # The names were fetched; a queue made now is offered all the same.
            typed(term, b"create queue q2", prompt)
            mark = len(term.output)
            term.send(b"purge queue q\t")
            deadline = time.monotonic() + WAIT
            while not (b"q1" in term.output[mark:] and b"q2" in term.output[mark:]):
                check(time.monotonic() < deadline, "both names not listed: %r" % term.output[mark:])
                ready, _, _ = select.select([term.fd], [], [], 0.5)
                if ready:
                    term.output += os.read(term.fd, 4096)
            term.send(b"\x15")
            term.send(b"exit\n")
            output = term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output))
        finally:
            term.close()
    with_server(server_binary, [], run)

def run_named(function, *args):
    """Runs one case; the exit status for CTest: 0 passed, 1 failed, SKIPPED."""
    try:
        function(*args)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    except Skipped as reason:
        print("skipped:", reason)
        return SKIPPED
    return 0


def main():
    # No case writes the history file of whoever runs the tests.
    os.environ["VEXAADMIN_HISTORY"] = ""
    binary, name = sys.argv[1], sys.argv[2]
    server_binary = sys.argv[3] if len(sys.argv) > 3 else None
    function = globals()[name]
    if function.__code__.co_argcount == 2:
        return run_named(function, binary, server_binary)
    return run_named(function, binary)


if __name__ == "__main__":
    sys.exit(main())
