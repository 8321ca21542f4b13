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

The process runs in a fresh temporary folder without a controlling terminal.
Time stamps ("YYYY-MM-DD hh:mm:ss") in the output are replaced by "<time>"
before comparing.
"""

import difflib
import os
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


def show_difference(name, expected, actual):
    lines = difflib.unified_diff(
        expected.decode("utf-8", "replace").splitlines(keepends=True),
        actual.decode("utf-8", "replace").splitlines(keepends=True),
        "expected " + name, "actual " + name)
    sys.stdout.writelines(lines)
    print("\nactual bytes:", repr(actual))


def main():
    binary, case = sys.argv[1], sys.argv[2]
    args_text = read(os.path.join(case, "args"), b"").decode("utf-8")
    args = [line for line in args_text.split("\n")]
    if args and args[-1] == "":
        args.pop()
    stdin = read(os.path.join(case, "stdin"), b"")
    status = int(read(os.path.join(case, "status"), b"0").decode().strip())
    expected_err = read(os.path.join(case, "stderr"), b"")

    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(case, "script")
        if os.path.exists(script):
            shutil.copyfile(script, os.path.join(work, "script"))
        result = subprocess.run([binary] + args, input=stdin, capture_output=True, cwd=work,
                                start_new_session=True, timeout=120)

    ok = True
    out = normalise(result.stdout)
    expected = read(os.path.join(case, "expected"))
    if expected is not None:
        if out != expected:
            show_difference("stdout", expected, out)
            ok = False
    else:
        patterns = read(os.path.join(case, "expected.re")).decode("utf-8").splitlines()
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
