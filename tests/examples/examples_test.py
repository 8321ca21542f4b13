#!/usr/bin/env python3
"""The examples of samples/examples run against a vexa-testserver.

  examples_test.py CASE EXAMPLES_DIR TESTSERVER

Each case starts its own server on a free port, runs one or more example
programs and compares what they printed, line by line, with what the example
promises.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

EXAMPLES = TESTSERVER = None


class Server:
    def __init__(self, args=()):
        self.process = subprocess.Popen([TESTSERVER, "--port", "0"] + list(args), stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.urls = []
        wanted = 2 if "--ssl-cert" in args else 1
        while len(self.urls) < wanted:
            line = self.process.stdout.readline()
            m = re.match(r"vexa-testserver listening on (\S+)", line)
            if not m:
                self.stop()
                raise SystemExit("FAIL: vexa-testserver printed %r" % line)
            self.urls.append(m.group(1))
        self.url = self.urls[0]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=60)


def run(program, *args, status=0):
    path = os.path.join(EXAMPLES, program)
    result = subprocess.run([path] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=180)
    if result.returncode != status:
        raise SystemExit("FAIL: %s %s exited with %d, not %d\nstdout:\n%s\nstderr:\n%s" %
                         (program, " ".join(args), result.returncode, status, result.stdout, result.stderr))
    return result.stdout


def expect(output, lines, what):
    got = output.splitlines()
    if got != lines:
        raise SystemExit("FAIL: %s printed\n  %s\ninstead of\n  %s" % (what, "\n  ".join(got), "\n  ".join(lines)))


def producer_and_receiver(server):
    expect(run("receive_timeout", server.url, "examples.orders", "200"), ["no message within 200 ms"],
           "receive_timeout on an empty queue")
    expect(run("producer", server.url, "examples.orders", "3"),
           ['sent "message %d"' % i for i in (1, 2, 3)], "producer")
    expect(run("receive_timeout", server.url, "examples.orders", "30000", "3"),
           ['received "message %d" (number %d)' % (i, i) for i in (1, 2, 3)], "receive_timeout")
    # The queue is empty again: the receivers took the messages for good.
    expect(run("receive_timeout", server.url, "examples.orders", "200"), ["no message within 200 ms"],
           "receive_timeout after the queue was emptied")


def listener(server):
    expect(run("listener", server.url, "examples.events", "4"),
           ['listener got "event %d"' % i for i in (1, 2, 3, 4)] + ["the listener received 4 of 4 messages"],
           "listener")


def request_reply(server):
    expect(run("request_reply", server.url, "examples.service", "hello", "temporary queues"),
           ['request-1: "hello" -> "HELLO"', 'request-2: "temporary queues" -> "TEMPORARY QUEUES"'],
           "request_reply")


def durable_subscriber(server):
    expect(run("durable_subscriber", server.url, "examples.news"),
           ['subscribed as "news-reader"', "subscriber closed", 'published "first while away"',
            'published "second while away"', "subscriber back",
            'kept for the subscriber: "first while away"', 'kept for the subscriber: "second while away"',
            "unsubscribed"], "durable_subscriber")


def transacted(server):
    expect(run("transacted", server.url, "examples.ledger"),
           ["two sends rolled back", "one send committed", 'received: "kept"', "receive rolled back",
            'received again: "kept" (redelivered)', "receive committed"], "transacted")
    # Nothing else reached the queue: the rolled-back sends never existed.
    expect(run("receive_timeout", server.url, "examples.ledger", "200"), ["no message within 200 ms"],
           "receive_timeout after the transactions")


def browser(server):
    expect(run("browser", server.url, "examples.browsed", "first", "second", "third"),
           ['browsed "first"', 'browsed "second"', 'browsed "third"', "3 messages browsed",
            "3 messages still there for a consumer"], "browser")


def cpp_request_reply(server):
    expect(run("cpp_request_reply", server.url, "examples.cpp.service", "hello", "chrono"),
           ['request-1: "hello" -> "HELLO"', 'request-2: "chrono" -> "CHRONO"', "an empty queue name: Invalid argument"],
           "cpp_request_reply")


def readme_example(server):
    # EXAMPLES is the folder of the README's example program here.
    expect(run("readme_example", server.url), ["received: hello"], "the README's example")


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=vexa-example-ca")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj",
            "/CN=vexa-example-server")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert, "-days", "2")
    return ca, cert, key


def ssl_client(_):
    folder = tempfile.mkdtemp(prefix="vexa-examples-%d-" % os.getpid())
    server = None
    try:
        ca, cert, key = make_certificates(folder)
        server = Server(["--ssl-cert", cert, "--ssl-key", key, "--ssl-port", "0"])
        ssl_url = server.urls[1]
        expect(run("ssl_client", ssl_url, ca, "vexa-example-server"),
               ["connected to %s" % ssl_url, 'received "sealed" over SSL'], "ssl_client")
        # The same server under a name its certificate does not carry is refused.
        out = run("ssl_client", ssl_url, ca, "someone-else", status=1)
        if not out.startswith("refused: "):
            raise SystemExit("FAIL: ssl_client with a wrong host name printed %r" % out)
    finally:
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


def fault_tolerant(server):
    # A port that nobody listens on stands for a server that is down.
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    down = "tcp://127.0.0.1:%d" % probe.getsockname()[1]
    probe.close()
    expect(run("fault_tolerant", "%s,%s" % (down, server.url)),
           ["connected to %s" % server.url, 'received "still here"'], "fault_tolerant")


CASES = {f.__name__: f for f in (producer_and_receiver, listener, request_reply, durable_subscriber, transacted,
                                 browser, ssl_client, fault_tolerant, cpp_request_reply, readme_example)}


def main(argv):
    global EXAMPLES, TESTSERVER
    if len(argv) != 4 or argv[1] not in CASES:
        print(__doc__ + "\ncases: " + " ".join(CASES))
        return 2
    EXAMPLES, TESTSERVER = argv[2], argv[3]
    case = CASES[argv[1]]
    if case is ssl_client:
        case(None)
    else:
        server = Server()
        try:
            case(server)
        finally:
            server.stop()
    print("%s: ok" % argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
