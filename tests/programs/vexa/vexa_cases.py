#!/usr/bin/env python3
"""vexa as a process against a vexa-testserver process.

Usage: vexa_cases.py <vexa> <case name> <vexa-testserver>
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "admin"))
from run_case import Server  # noqa: E402
from ssl_process_cases import SslServer, make_certificates  # noqa: E402

WAIT = 60  # seconds; generous, only a hung process reaches it


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Run:
    def __init__(self, vexa, server_binary, work):
        self.vexa, self.server_binary, self.work = vexa, server_binary, work
        self.servers = []

    def server(self, *args):
        s = Server(self.server_binary, list(args), self.work)
        self.servers.append(s)
        return s.url

    def vexa_run(self, args, stdin=b"", env=None):
        full_env = dict(os.environ)
        for name in ("VEXA_SERVER", "VEXA_USER", "VEXA_PASSWORD"):
            full_env.pop(name, None)
        full_env.update(env or {})
        return subprocess.run([self.vexa] + args, input=stdin, capture_output=True, cwd=self.work,
                              start_new_session=True, timeout=WAIT * 2, env=full_env)

    def ok(self, args, stdin=b"", env=None):
        r = self.vexa_run(args, stdin, env)
        check(r.returncode == 0, "vexa %s: exit status %d\nstdout %r\nstderr %r"
              % (" ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def fails(self, args, status, stderr_part, stdin=b""):
        r = self.vexa_run(args, stdin)
        check(r.returncode == status, "vexa %s: exit status %d, expected %d\nstderr %r"
              % (" ".join(args), r.returncode, status, r.stderr))
        check(stderr_part.encode() in r.stderr, "vexa %s: %r not in stderr %r"
              % (" ".join(args), stderr_part, r.stderr))
        return r

    def start(self, args):
        return subprocess.Popen([self.vexa] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=self.work, start_new_session=True)

    def finish(self, process):
        try:
            out, err = process.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            process.kill()
            out, err = process.communicate()
            raise Failure("process did not end: %r %r" % (out, err))
        return process.returncode, out, err

    def close(self):
        for s in self.servers:
            s.stop()


def json_lines(data):
    return [json.loads(line) for line in data.decode("utf-8").splitlines()]


def receive_json(run, url, queue, count):
    r = run.ok(["receive", "-server", url, "-queue", queue, "-count", str(count), "-timeout", str(WAIT), "-json"])
    messages = json_lines(r.stdout)
    check(len(messages) == count, "%d messages, expected %d: %r" % (len(messages), count, r.stdout))
    return messages


def properties_and_headers_round_trip(run):
    url = run.server()
    text = "line one\nquote \" backslash \\ tab \t bell \x07 caf\u00e9 \U0001F600"
    run.ok(["send", "-server", url, "-queue", "q.props",
            "-p", "inferredInt=42", "-p", "inferredLong=5000000000", "-p", "inferredDouble=2.5",
            "-p", "inferredBool=true", "-p", "inferredText=hello world",
            "-p", "b:byte=-7", "-p", "s:short=300", "-p", "i:int=-5", "-p", "l:long=7",
            "-p", "f:float=1.5", "-p", "d:double=-0.25", "-p", "t:string=123", "-p", "flag:boolean=false",
            "-correlation", "corr-1", "-replyto", "topic:answers", "-priority", "7", "-ttl", "600000",
            "-delivery", "non_persistent", "-jmstype", "kind-a", text])
    (m,) = receive_json(run, url, "q.props", 1)
    check(m["bodyType"] == "text" and m["body"] == text, "body %r" % m.get("body"))
    check(m["destination"] == "queue:q.props", "destination %r" % m.get("destination"))
    check(m["correlationID"] == "corr-1", "correlation %r" % m.get("correlationID"))
    check(m["replyTo"] == "topic:answers", "reply-to %r" % m.get("replyTo"))
    check(m["priority"] == 7 and m["deliveryMode"] == "non_persistent", "priority/mode %r" % m)
    check(m["type"] == "kind-a", "type %r" % m.get("type"))
    check(m["expiration"] > m["timestamp"] > 0, "expiration %r timestamp %r" % (m["expiration"], m["timestamp"]))
    check(m["messageID"].startswith("ID:"), "message ID %r" % m.get("messageID"))
    expected = {
        "inferredInt": (42, "int"), "inferredLong": (5000000000, "long"), "inferredDouble": (2.5, "double"),
        "inferredBool": (True, "boolean"), "inferredText": ("hello world", "string"),
        "b": (-7, "byte"), "s": (300, "short"), "i": (-5, "int"), "l": (7, "long"), "f": (1.5, "float"),
        "d": (-0.25, "double"), "t": ("123", "string"), "flag": (False, "boolean"),
    }
    for name, (value, kind) in expected.items():
        got = (m["properties"].get(name), m["propertyTypes"].get(name))
        check(got == (value, kind) and type(got[0]) is type(value), "%s: %r, expected %r" % (name, got, (value, kind)))
    check(list(m["properties"]) == list(expected), "property order %r" % list(m["properties"]))


def bodies_round_trip(run):
    url = run.server()
    body = {"name": "w\u00fcrfel\n", "count": 3, "big": 9007199254740993, "ratio": 0.1, "ok": True,
            "nested": {"deep": {"x": -1}}, "ints": [1, 2, 3], "mixed": ["a", 1, False]}
    run.ok(["send", "-server", url, "-queue", "q.bodies", "-body", "map", json.dumps(body)])
    run.ok(["send", "-server", url, "-queue", "q.bodies", "-body", "bytes", "-file", "-"], stdin=b"\x00\x01\xffraw")
    # One message per line of standard input; the lines keep their blanks.
    run.ok(["send", "-server", url, "-queue", "q.bodies", "-lines"], stdin=b"first\n  second \n")
    messages = receive_json(run, url, "q.bodies", 4)
    check(messages[0]["bodyType"] == "map" and messages[0]["body"] == body, "map %r" % messages[0]["body"])
    check(messages[1]["bodyType"] == "bytes" and messages[1]["body"] == "AAH/cmF3", "bytes %r" % messages[1])
    check([m["body"] for m in messages[2:]] == ["first", "  second "], "lines %r" % messages[2:])
    # Text output: the bodies as they are.
    run.ok(["send", "-server", url, "-queue", "q.text", "one", "two"])
    r = run.ok(["receive", "-server", url, "-queue", "q.text", "-count", "2", "-timeout", str(WAIT)])
    check(r.stdout == b"one\ntwo\n", "text output %r" % r.stdout)


def browse_leaves_queue_unchanged(run):
    url = run.server()
    run.ok(["send", "-server", url, "-queue", "q.browse", "-p", "n=1", "a"])
    run.ok(["send", "-server", url, "-queue", "q.browse", "-p", "n=2", "b"])
    run.ok(["send", "-server", url, "-queue", "q.browse", "-p", "n=3", "c"])
    first = run.ok(["browse", "-server", url, "-queue", "q.browse"]).stdout
    second = run.ok(["browse", "-server", url, "-queue", "q.browse"]).stdout
    check(first == b"a\nb\nc\n" and second == first, "browse %r then %r" % (first, second))
    only = run.ok(["browse", "-server", url, "-queue", "q.browse", "-selector", "n >= 2", "-json"]).stdout
    check([m["body"] for m in json_lines(only)] == ["b", "c"], "selected %r" % only)
    limited = run.ok(["browse", "-server", url, "-queue", "q.browse", "-count", "1"]).stdout
    check(limited == b"a\n", "-count 1 %r" % limited)
    taken = receive_json(run, url, "q.browse", 3)
    check([m["body"] for m in taken] == ["a", "b", "c"], "received %r" % taken)
    check(run.ok(["browse", "-server", url, "-queue", "q.browse"]).stdout == b"", "queue not empty after receive")


def selector_filters(run):
    url = run.server()
    for color, text in (("red", "r1"), ("blue", "b1"), ("red", "r2"), ("blue", "b2")):
        run.ok(["send", "-server", url, "-queue", "q.sel", "-p", "color=" + color, text])
    r = run.ok(["receive", "-server", url, "-queue", "q.sel", "-selector", "color = 'red'", "-count", "2",
                "-timeout", str(WAIT)])
    check(r.stdout == b"r1\nr2\n", "selected %r" % r.stdout)
    # Nothing else matches: the count is not reached in time, a failure.
    run.fails(["receive", "-server", url, "-queue", "q.sel", "-selector", "color = 'red'", "-count", "1",
               "-timeout", "0.5"], 1, "received 0 of 1 message(s) within 0.5 s")
    left = run.ok(["browse", "-server", url, "-queue", "q.sel"]).stdout
    check(left == b"b1\nb2\n", "left on the queue %r" % left)
    run.fails(["receive", "-server", url, "-queue", "q.sel", "-selector", "color = = 'red'", "-timeout", "5"], 1,
              "cannot receive from queue:q.sel")


def request_reply_across_processes(run):
    url = run.server()
    responder = run.start(["reply", "-server", url, "-queue", "q.service", "-count", "1", "-text", "pong",
                           "-timeout", str(WAIT)])
    r = run.ok(["request", "-server", url, "-queue", "q.service", "-correlation", "c-7", "-json",
                "-timeout", str(WAIT), "ping"])
    status, out, err = run.finish(responder)
    check(status == 0, "reply: exit status %d, %r" % (status, err))
    (reply,) = json_lines(r.stdout)
    check(reply["body"] == "pong" and reply["correlationID"] == "c-7", "reply %r" % reply)
    check(reply["destination"].startswith("queue:"), "reply destination %r" % reply["destination"])
    # Echoing: the request comes back, correlated by its message ID.
    responder = run.start(["reply", "-server", url, "-queue", "q.service", "-count", "1", "-timeout", str(WAIT)])
    r = run.ok(["request", "-server", url, "-queue", "q.service", "-p", "k=v", "-timeout", str(WAIT), "echo me"])
    status, out, err = run.finish(responder)
    check(status == 0 and r.stdout == b"echo me\n", "echo %r, responder %d %r" % (r.stdout, status, err))
    # Nobody answers: a failure after the time-out.
    run.fails(["request", "-server", url, "-queue", "q.nobody", "-timeout", "0.3", "hello"], 1,
              "no reply within 0.3 s")


def bench_counts_every_message(run):
    url = run.server()
    csv = os.path.join(run.work, "figures-%d.csv" % os.getpid())
    r = run.ok(["bench", "-server", url, "-queue", "q.bench", "-count", "300", "-size", "64",
                "-producers", "2", "-consumers", "2", "-csv", csv])
    out = r.stdout.decode()
    for line in ("sent:       300 messages", "received:   300 messages", "lost:       0", "duplicated: 0"):
        check(line in out, "%r not in %r" % (line, out))
    check("latency:    p50 " in out and "p99.9 " in out, "no latency line in %r" % out)
    check(r.stderr == b"", "a progress line without a terminal: %r" % r.stderr)
    with open(csv) as f:
        rows = f.read().splitlines()
    check(rows[0].startswith("time_s,sent,received,") and len(rows) >= 2, "csv %r" % rows)
    check(rows[-1].split(",")[1:3] == ["300", "300"], "last csv row %r" % rows[-1])
    # A topic: each of two subscribers gets every message, through listeners.
    r = run.ok(["bench", "-server", url, "-topic", "t.bench", "-count", "100", "-consumers", "2",
                "-listener", "-body", "text", "-delivery", "reliable"])
    out = r.stdout.decode()
    check("sent:       100 messages" in out and "received:   200 messages" in out and "lost:       0" in out,
          "topic bench %r" % out)
    # Producers only, sharing one connection.
    r = run.ok(["bench", "-server", url, "-queue", "q.sink", "-count", "50", "-consumers", "0",
                "-producers", "2", "-shared"])
    check("sent:       50 messages" in r.stdout.decode() and b"received" not in r.stdout, "sink %r" % r.stdout)


def bench_reports_loss(run):
    url = run.server("--drop-every", "10")
    r = run.vexa_run(["bench", "-server", url, "-queue", "q.lossy", "-count", "100", "-wait", "2"])
    out = r.stdout.decode()
    check(r.returncode == 1, "exit status %d: %r %r" % (r.returncode, out, r.stderr))
    check("sent:       100 messages" in out and "received:   90 messages" in out and "lost:       10" in out,
          "loss report %r" % out)
    check(b"10 message(s) lost" in r.stderr, "stderr %r" % r.stderr)


def usage_and_failures(run):
    for command in ("send", "receive", "browse", "request", "reply", "bench"):
        r = run.ok([command, "-help"])
        text = r.stdout.decode()
        check(text.startswith("Usage: vexa %s " % command) and "\nConnection options:\n" in text
              and "  -server URL" in text, "%s -help: %r" % (command, text[:200]))
    check(run.ok(["--help"]).stdout.startswith(b"Usage: vexa COMMAND"), "vexa --help")
    run.fails([], 2, "Usage: vexa COMMAND")
    run.fails(["frobnicate"], 2, "unknown command 'frobnicate'")
    run.fails(["send", "hello"], 2, "give either -queue NAME or -topic NAME")
    run.fails(["send", "-queue"], 2, "option '-queue' needs a value")
    run.fails(["send", "-queue", "q", "-bogus", "x"], 2, "unknown option '-bogus'")
    run.fails(["send", "-queue", "q", "-p", "n:int=12x", "x"], 2, "property n: '12x' is no int")
    run.fails(["send", "-queue", "q", "-p", "n:colour=1", "x"], 2, "unknown type 'colour'")
    run.fails(["send", "-queue", "q", "-priority", "10", "x"], 2, "-priority takes a whole number from 0 to 9")
    run.fails(["send", "-queue", "q", "-body", "map", "{\"a\": [1,}"], 1, "line 1, column 10")
    run.fails(["receive", "-queue", "q", "-durable", "d"], 2, "-durable needs -topic")
    run.fails(["bench", "-size", "10"], 2, "-size takes a whole number from 48")
    # Nobody listens on this port: a clear failure, no hang.
    url = run.server()
    port = url.rsplit(":", 1)[1]
    run.servers[-1].stop()
    run.servers.pop()
    run.fails(["send", "-server", "tcp://127.0.0.1:" + port, "-queue", "q", "x"], 1,
              "cannot connect to tcp://127.0.0.1:" + port)


def passwords(run):
    url = run.server("--user", "bob:s3cret")
    run.fails(["send", "-server", url, "-user", "bob", "-password", "wrong", "-queue", "q", "x"], 1, "cannot connect")
    run.ok(["send", "-server", url, "-user", "bob", "-queue", "q.pw", "from-env"], env={"VEXA_PASSWORD": "s3cret"})
    # The password is gone from the command line while the program runs.
    receiver = run.start(["receive", "-server", url, "-user", "bob", "-password", "s3cret", "-queue", "q.pw",
                          "-count", "2", "-timeout", str(WAIT)])
    try:
        deadline = time.monotonic() + WAIT
        while True:
            with open("/proc/%d/cmdline" % receiver.pid, "rb") as f:
                cmdline = f.read()
            if b"-queue" in cmdline and b"s3cret" not in cmdline:
                break
            check(time.monotonic() < deadline, "password still visible: %r" % cmdline)
            time.sleep(0.01)
        run.ok(["send", "-server", url, "-user", "bob", "-password", "s3cret", "-queue", "q.pw", "second"])
    finally:
        status, out, err = run.finish(receiver)
    check(status == 0 and out == b"from-env\nsecond\n", "receive: %d %r %r" % (status, out, err))


def over_ssl(run):
    make_certificates(run.work)
    server = SslServer(run.server_binary, run.work)
    run.servers.append(server)
    url = server.url("localhost")
    run.ok(["send", "-server", url, "-ssl_trusted", "ca.pem", "-queue", "q.ssl", "checked"])
    run.ok(["send", "-server", url, "-queue", "q.ssl", "unchecked"])  # without trusted certificates any server
    run.fails(["send", "-server", url, "-ssl_trusted", "other-ca.pem", "-queue", "q.ssl", "refused"], 1,
              "cannot connect to " + url)
    # The library reads the file when it connects.
    run.fails(["send", "-server", url, "-ssl_trusted", "missing.pem", "-queue", "q.ssl", "x"], 1,
              "Unable to open file 'missing.pem'")
    r = run.ok(["receive", "-server", url, "-ssl_trusted", "ca.pem", "-queue", "q.ssl", "-count", "2",
                "-timeout", str(WAIT)])
    check(r.stdout == b"checked\nunchecked\n", "received over SSL %r" % r.stdout)


CASES = {f.__name__: f for f in (
    properties_and_headers_round_trip, bodies_round_trip, browse_leaves_queue_unchanged, selector_filters,
    request_reply_across_processes, bench_counts_every_message, bench_reports_loss, usage_and_failures, passwords, over_ssl,
)}


def main():
    vexa, name, server_binary = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory() as work:
        run = Run(vexa, server_binary, work)
        try:
            CASES[name](run)
        except Failure as e:
            print("FAILED: %s" % e)
            return 1
        finally:
            run.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
