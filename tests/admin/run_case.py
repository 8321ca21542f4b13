#!/usr/bin/env python3
"""Runs one vexaadmin case folder and compares what the process printed.

A case folder holds:
  args         the command line, one argument per line (optional)
  script       copied into the working folder as "script" (optional)
  stdin        fed to standard input (optional; otherwise empty input)
  expected     the exact standard output, or
  expected.re  one regular expression per line of standard output
  stderr       the exact standard error (optional; otherwise it must be empty)
  status       the exit status (optional; 0 by default)
  server       start vexa-testserver first, with these extra arguments (one a
               line; the file may be empty); "$URL" in args, script, stdin and
               the expected texts stands for the URL it listens on
  port         the loopback port the server must listen on (otherwise a free
               one); when another process holds it the case is skipped (exit
               status 77, which CTest reports as skipped)
  files/       copied into the working folder before the server starts (for
               example a configuration file named in "server")

The process runs in a fresh temporary folder without a controlling terminal.
Time stamps ("YYYY-MM-DD hh:mm:ss") in the output are replaced by "<time>"
before comparing.
"""

import difflib
import errno
import os
import signal
import socket
import re
import shutil
import subprocess
import sys
import tempfile

TIME = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")


def read(path, default=None):
    if not os.path.exists(path):
        return default
    with open(path, "rb") as f:
        return f.read()


def normalise(data):
    return TIME.sub(b"<time>", data)


def lines_of(data):
    args = data.decode("utf-8").split("\n")
    if args and args[-1] == "":
        args.pop()
    return args


class Server:
    """A vexa-testserver on a free loopback port, stopped when the case ends."""

    def __init__(self, binary, args, cwd, port=0):
        self.process = subprocess.Popen([binary, "--port", str(port)] + args, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, cwd=cwd, start_new_session=True)
        line = self.process.stdout.readline().decode()
        prefix = "vexa-testserver listening on "
        if not line.startswith(prefix):
            self.stop()
            raise RuntimeError("the test server did not start: %r" % line)
        self.url = line[len(prefix):].strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


SKIPPED = 77


def port_taken(port):
    """Whether a listening socket on 127.0.0.1:port cannot be made now."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        probe.bind(("127.0.0.1", port))
        probe.listen(1)
        return False
    except OSError as error:
        if error.errno in (errno.EADDRINUSE, errno.EACCES):
            return True
        raise
    finally:
        probe.close()


def show_difference(name, expected, actual):
    lines = difflib.unified_diff(
        expected.decode("utf-8", "replace").splitlines(keepends=True),
        actual.decode("utf-8", "replace").splitlines(keepends=True),
        "expected " + name, "actual " + name)
    sys.stdout.writelines(lines)
    print("\nactual bytes:", repr(actual))


def main():
    binary, case = sys.argv[1], sys.argv[2]
    server_binary = sys.argv[3] if len(sys.argv) > 3 else None
    server_args = read(os.path.join(case, "server"))
    args_text = read(os.path.join(case, "args"), b"")
    stdin = read(os.path.join(case, "stdin"), b"")
    status = int(read(os.path.join(case, "status"), b"0").decode().strip())
    expected_err = read(os.path.join(case, "stderr"), b"")
    expected = read(os.path.join(case, "expected"))
    script_text = read(os.path.join(case, "script"))
    port = int(read(os.path.join(case, "port"), b"0").decode().strip())
    if port != 0 and port_taken(port):
        print("port %d is in use by another process: case skipped" % port)
        return SKIPPED

    with tempfile.TemporaryDirectory() as work:
        files = os.path.join(case, "files")
        if os.path.isdir(files):
            shutil.copytree(files, work, dirs_exist_ok=True)
        server = None
        url = b""
        if server_args is not None:
            server = Server(server_binary, lines_of(server_args), work, port)
            url = server.url.encode()
        try:
            def fill(data):
                return data.replace(b"$URL", url) if data is not None else None
            if script_text is not None:
                with open(os.path.join(work, "script"), "wb") as f:
                    f.write(fill(script_text))
            args = lines_of(fill(args_text))
            result = subprocess.run([binary] + args, input=fill(stdin), capture_output=True, cwd=work,
                                    start_new_session=True, timeout=120)
        finally:
            if server is not None:
                server.stop()
        expected = fill(expected)
        expected_err = fill(expected_err)

    ok = True
    out = normalise(result.stdout)
    if expected is not None:
        if out != expected:
            show_difference("stdout", expected, out)
            ok = False
    else:
        patterns = fill(read(os.path.join(case, "expected.re"))).decode("utf-8").splitlines()
        lines = out.decode("utf-8", "replace").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        else:
            print("standard output does not end with a newline")
            ok = False
        if len(lines) != len(patterns) or not all(
                re.fullmatch(p, l) for p, l in zip(patterns, lines)):
            print("standard output does not match expected.re:")
            print("\n".join(lines))
            ok = False
    err = normalise(result.stderr)
    if err != expected_err:
        show_difference("stderr", expected_err, err)
        ok = False
    if result.returncode != status:
        print(f"exit status {result.returncode}, expected {status}")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
