#!/usr/bin/env python3
"""scripts/try as a first-time user runs it, on a tree that is already built:
it says each step, starts the server on the default port when that is free and
on another one (saying so) when it is not, and reaches the shell's prompt.

Usage: try_case.py <scripts/try> <build tree>
"""

import os
import re
import socket
import sys

from process_cases import Failure, Skipped, Terminal, check, run_named
from run_case import port_taken

STEPS = [
    b"try: checking the packages the build needs",
    b"try: building vexaadmin and vexa-testserver in ",
    b"try: starting vexa-testserver on port 7222\n",
]


def run_try(script, expect_port):
    term = Terminal(script, [])
    try:
        term.read_until(b"try: opening vexaadmin")
        term.read_until(b"> ")
        term.send(b"show queues\n")
        term.read_until(b"> ")
        term.send(b"exit\n")
        output = term.finish()
    finally:
        term.close()
    check(term.status == 0, "exit status %d: %r" % (term.status, output))
    at = 0
    for step in STEPS:
        found = output.find(step, at)
        check(found >= 0, "step %r missing or out of order in %r" % (step, output))
        at = found + len(step)
    listening = re.search(rb"try: vexa-testserver is listening on tcp://127\.0\.0\.1:(\d+) ", output)
    check(listening is not None, "no URL: %r" % output)
    port = int(listening.group(1))
    moved = b"try: port 7222 is in use; starting vexa-testserver on a free port instead\n" in output
    if expect_port == 7222:
        check(port == 7222 and not moved, "port %d, output %r" % (port, output))
    else:
        check(port != 7222 and moved, "port %d, output %r" % (port, output))
    # The build step lets its progress show (ninja's own line).
    check(b"ninja: no work to do." in output or b"Linking" in output or b"Building" in output,
          "no build progress: %r" % output)
    check(b"bye\n" in output, "the shell did not end: %r" % output)


def try_reaches_the_shell(script, build_dir):
    os.environ["VEXA_BUILD_DIR"] = build_dir
    # Default port taken (by this test, or by somebody else): a free port.
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # As the server does: connections of earlier runs still closing do not count.
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        try:
            holder.bind(("127.0.0.1", 7222))
            holder.listen(1)
            ours = True
        except OSError:
            ours = False
        run_try(script, expect_port=0)
    finally:
        holder.close()
    if not ours or port_taken(7222):
        raise Skipped("port 7222 is held by another program: the default-port run is left out")
    run_try(script, expect_port=7222)


if __name__ == "__main__":
    sys.exit(run_named(try_reaches_the_shell, sys.argv[1], sys.argv[2]))
