#!/usr/bin/env python3
"""The JSON form of the query commands against the text form.

Usage: json_cases.py <vexaadmin> <case name> <vexa-testserver> [<vexa>]

Each case runs its script twice, each time against a fresh test server: once
as it is (text), once with -format json. Every line of the JSON run that a
query command printed must be one JSON document that holds the values the text
run shows for the same command; both runs end with the same exit status.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from run_case import Server

WAIT = 120

# Values the two runs cannot share (they depend on the moment).
MOMENT = {"Process Id", "Uptime"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def size_text(n):
    """How the text form shows a byte size."""
    if n >= 1073741824:
        return "%.1f GB" % (n / 1073741824.0)
    if n >= 1048576:
        return "%.1f MB" % (n / 1048576.0)
    return "%.1f Kb" % (n / 1024.0)


def byte_text(n):
    """How the text form shows a setting in bytes ("64KB", "10MB", "1536")."""
    for unit, scale in (("GB", 1 << 30), ("MB", 1 << 20), ("KB", 1 << 10)):
        if n and n % scale == 0:
            return "%d%s" % (n // scale, unit)
    return str(n)


def run(binary, server_binary, script, args=(), server_args=(), stdin=None):
    """Runs vexaadmin on `script` against a fresh server: (stdout lines, status).
    A server argument naming a file of this folder is a copy in the run's own
    folder, which the server may rewrite."""
    with tempfile.TemporaryDirectory() as work:
        here = os.path.dirname(os.path.abspath(__file__))
        server_args = list(server_args)
        for i, arg in enumerate(server_args):
            if os.path.isfile(os.path.join(here, arg)):
                server_args[i] = shutil.copy(os.path.join(here, arg), work)
        server = Server(server_binary, server_args, work)
        try:
            command = [binary, "-server", server.url] + list(args)
            if stdin is None:
                with open(os.path.join(work, "script"), "w") as f:
                    f.write(script)
                command += ["-script", "script"]
                data = b""
            else:
                command += ["-script", "-"]
                data = script.encode()
            result = subprocess.run(command, input=data, capture_output=True, cwd=work,
                                    start_new_session=True, timeout=WAIT)
        finally:
            server.stop()
    check(result.stderr == b"", "unexpected stderr: %r" % result.stderr)
    return result.stdout.decode("utf-8").split("\n")[:-1], result.returncode


def documents(lines):
    """The JSON documents among the lines, each parsed (a line that looks like
    one and does not parse fails the case)."""
    docs = []
    for line in lines:
        if line.startswith("{") or line.startswith("["):
            try:
                docs.append(json.loads(line))
            except ValueError as error:
                raise Failure("not a JSON document: %r (%s)" % (line, error))
    return docs


def outputs(lines, command):
    """The text lines each run of `command` printed (after its echo)."""
    found, current = [], None
    for line in lines:
        if line.startswith("Command: "):
            current = [] if line == "Command: " + command else None
            if current is not None:
                found.append(current)
        elif line.startswith(("Warning: command script", "Trying to commit", "Configuration has been saved")):
            current = None
        elif current is not None:
            current.append(line)
    return found


def shown(value, text):
    """Whether a JSON value is what the text form shows as `text`."""
    if value is None:
        return text in ("", "none", "-") or re.fullmatch(r"<[a-z ]+>", text) is not None
    if isinstance(value, bool):
        return text in ("enabled", "disabled", "true", "false", "yes", "no", "+", "-") and (
            value == (text in ("enabled", "true", "yes", "+")))
    if isinstance(value, int):
        number = re.match(r"-?\d+", text)
        if re.fullmatch(r"-?\d+\.\d{3}", text):  # seconds in the text, milliseconds in JSON
            return round(float(text) * 1000) == value
        return (text.startswith(size_text(value)) or text.startswith(byte_text(value)) or
                (number is not None and int(number.group()) == value))
    if isinstance(value, str):
        return text == value or text.startswith(value + " ") or text.startswith(value + "@")
    if isinstance(value, dict):
        first = next(iter(value.values()))
        return shown(first, text)
    if isinstance(value, list):
        return all(("\"%s\"" % v if isinstance(v, str) else str(v)) in text or
                   (isinstance(v, dict) and v.get("Name", "") in text) for v in value)
    return False


def compare_view(doc, text_lines):
    check(isinstance(doc, dict), "a view is an object: %r" % doc)
    labels = 0
    for line in text_lines:
        # " Label:   value" or " label      = value"
        m = re.match(r" ([^:=]+?)\s*=\s(.*)$", line) or re.match(r" ([^:]+):\s+(.*)$", line)
        if not m:
            continue
        label, text = m.group(1), m.group(2)
        check(label in doc, "label %r is not in %r" % (label, doc))
        labels += 1
        if label not in MOMENT:
            check(shown(doc[label], text), "%s: JSON %r, text %r" % (label, doc[label], text))
    check(labels >= 2 and labels <= len(doc), "the text shows %d fields, JSON %d" % (labels, len(doc)))


def compare_destinations(doc, text_lines):
    check(isinstance(doc, list), "a table is an array: %r" % doc)
    rows = text_lines[1:]
    check(len(doc) == len(rows), "%d rows in JSON, %d in text" % (len(doc), len(rows)))
    for row, line in zip(doc, rows):
        mark, name, flags, pre, rcvrs, msgs = line[0], *line[2:].split()[:5]
        check(row["Mark"] == (None if mark == " " else mark), "mark %r, text %r" % (row["Mark"], mark))
        check(row["Queue Name"] == name and row["SNFGXIBCT"] == flags, "%r against %r" % (row, line))
        check(str(row["Pre"]) == pre.rstrip("*") and row["Rcvrs"] == int(rcvrs) and row["Msgs"] == int(msgs),
              "%r against %r" % (row, line))
        check(line.endswith(size_text(row["Size"])), "size %r against %r" % (row["Size"], line))


def count_text(n):
    """How the text form shows a count of bytes in a table ("0", "12", "1K")."""
    for unit, scale in (("G", 1 << 30), ("M", 1 << 20), ("K", 1 << 10)):
        if n >= scale:
            return "%d%s" % ((n + scale // 2) // scale, unit)
    return str(n)


def compare_rows(doc, text_lines):
    """A table: one row object per text row after the header line, each value
    of the row found in its text row."""
    check(isinstance(doc, list), "a table is an array: %r" % doc)
    rows = text_lines[1:]
    check(len(doc) == len(rows) and rows, "%d rows in JSON, %d in text:\n%r" % (len(doc), len(rows), text_lines))
    for row, line in zip(doc, rows):
        tokens = line.split()
        for label, value in row.items():
            if isinstance(value, bool) or value is None:
                continue
            if isinstance(value, int):
                check(str(value) in tokens or count_text(value) in tokens or size_text(value) in line,
                      "%s=%r is not in %r" % (label, value, line))
            elif isinstance(value, list):
                check(all('"%s"' % v in line for v in value), "%s=%r is not in %r" % (label, value, line))
            else:
                check(str(value) in line, "%s=%r is not in %r" % (label, value, line))


def compare_acl(doc, text_lines):
    check(isinstance(doc, list), "an acl is an array: %r" % doc)
    rows = text_lines[1:]
    check(len(doc) == len(rows) and rows, "%d rows in JSON, %d in text" % (len(doc), len(rows)))
    for row, line in zip(doc, rows):
        who, perms = line.split()
        kind, _, name = who.partition("=")
        check(row["Type"] == kind, "type %r against %r" % (row, line))
        check(row.get("Principal", row.get("Target")) == (name or None), "name %r against %r" % (row, line))
        check(",".join(row["Permissions"]) == perms, "permissions %r against %r" % (row, line))


def compare_ledger(doc, text_lines):
    check(isinstance(doc, list) and doc, "a ledger is an array of subjects: %r" % doc)
    subjects = [line[len(" Subject: "):] for line in text_lines if line.startswith(" Subject: ")]
    check([entry["Subject"] for entry in doc] == subjects, "subjects %r against %r" % (doc, subjects))
    names = [line.split()[0] for line in text_lines if line.startswith("     ") and not line.startswith("     name")]
    check([listener["name"] for entry in doc for listener in entry["listeners"]] == names,
          "listeners %r against %r" % (doc, names))


def expect_error(text, status):
    def compare(doc, text_lines):
        check(doc == {"error": text, "status": status}, "error document %r" % doc)
        check(text_lines and text_lines[0] in (text, "Error: " + text), "text form %r" % text_lines)
    return compare


SETUP = "create queue q1 maxbytes=10MB,secure\ncreate queue q.two\ncreate user bob\n" \
        "grant queue q1 user=bob send,receive,browse\ngrant admin user=bob view-all\n"

# name: (script, [(query, comparison)], server arguments)
CASES = {
    "table_show_queues": (SETUP + "show queues\n", [("show queues", compare_destinations)], ()),
    "view_show_queue": (SETUP + "show queue q1\n", [("show queue q1", compare_view)], ()),
    "view_info": (SETUP + "info\n", [("info", compare_view)], ()),
    "showacl": (SETUP + "showacl queue q1\nshowacl user bob\nshowacl admin\n",
                [("showacl queue q1", compare_acl), ("showacl user bob", compare_acl),
                 ("showacl admin", compare_acl)], ()),
    "users_and_durables": (SETUP + "create group g1 \"the group\"\nadd member g1 bob\ncreate durable t1 d1\n"
                           "show users\nshow groups\nshow user bob\nshow group g1\nshow members g1\n"
                           "show durables\nshow durable d1\n",
                           [("show users", compare_rows), ("show groups", compare_rows),
                            ("show user bob", compare_view), ("show group g1", compare_view),
                            ("show members g1", lambda d, t: compare_rows(d, t[1:])),
                            ("show durables", compare_rows), ("show durable d1", compare_view)], ()),
    "factories_routes_bridges": (SETUP + "create factory f1 queue url=tcp://h:7222\ncreate jndiname j1 queue q1\n"
                                 "create route B url=tcp://hostb:7222 zone_type=1hop\n"
                                 "create bridge source=topic:t1 target=queue:q1 selector=\"a > 1\"\n"
                                 "show factories\nshow factory f1\nshow jndinames\nshow routes\nshow route B\n"
                                 "show bridges\nshow bridge topic t1\nshow buffers\n",
                                 [("show factories", compare_rows), ("show factory f1", compare_view),
                                  ("show jndinames", compare_rows), ("show routes", compare_rows),
                                  ("show route B", compare_view), ("show bridges", compare_rows),
                                  ("show bridge topic t1", compare_rows), ("show buffers", compare_view)], ()),
    "transports": ("create dxcmlistener cm1 l1 orders.>\ncreate dxcmlistener cm1 l2 orders.new\n"
                   "show transports\nshow transport cm1\nshow dxcmlisteners\nshow dxcmtransportledger cm1\n",
                   [("show transports", compare_rows), ("show transport cm1", compare_view),
                    ("show dxcmlisteners", compare_rows), ("show dxcmtransportledger cm1", compare_ledger)],
                   ("--config", "cases/transports/files/server.conf")),
    "error_not_found": ("show queue nosuch\n",
                        [("show queue nosuch", expect_error("Queue 'nosuch' not found", 35))], ()),
    "error_of_the_shell": ("show queue\n",
                           [("show queue", expect_error("Destination name not specified", 5))], ()),
    "error_of_the_server": ("show queues\n",
                            [("show queues", expect_error("not allowed: here", 27))],
                            ("--admin-fault", "status:27:not allowed: here@12")),
}


def run_case(binary, server_binary, name):
    script, queries, server_args = CASES[name]
    text_lines, text_status = run(binary, server_binary, script, server_args=server_args)
    json_lines, json_status = run(binary, server_binary, script, ("-format", "json"), server_args)
    check(text_status == json_status, "exit status %d in text, %d in JSON" % (text_status, json_status))
    check(not any(line.startswith("Command: ") for line in json_lines), "a command echoed in JSON form")
    check("KAVRO Quillon Administration Tool." not in json_lines, "the banner in JSON form")
    docs = documents(json_lines)
    check(len(docs) == len(queries), "%d documents for %d queries:\n%s" % (len(docs), len(queries),
                                                                           "\n".join(json_lines)))
    check(all(len(line) == 0 or line[0] not in "[{" or json.loads(line) is not None for line in json_lines),
          "a document spans lines")
    for (query, compare), doc in zip(queries, docs):
        texts = outputs(text_lines, query)
        check(len(texts) == 1, "the text run printed %r %d times" % (query, len(texts)))
        compare(doc, texts[0])


def switch_mid_script(binary, server_binary):
    """`format json` and `format text` between commands of one script, read from standard input."""
    script = "create queue q1\nshow queue q1\nformat json\nshow queue q1\nshow queues\nformat\n" \
             "format text\nshow queue q1\n"
    lines, status = run(binary, server_binary, script, stdin=True)
    check(status == 0, "exit status %d" % status)
    texts = outputs(lines, "show queue q1")
    check(len(texts) == 2, "two echoed runs of show queue q1 in text form: %r" % lines)
    first, last = texts[0], texts[1]
    check("Command: format json" in lines and "Command: format text" not in lines, "echoes: %r" % lines)
    switched = lines.index("Command: format json")
    between = lines[switched + 1:lines.index("Command: show queue q1", switched)]
    docs = documents(between)
    check(len(between) == 3 and len(docs) == 2, "two documents and the format line: %r" % between)
    check(between[2] == "Format is JSON", "format without a word: %r" % between[2])
    compare_view(docs[0], first[:len(first)])
    check(isinstance(docs[1], list) and any(row["Queue Name"] == "q1" for row in docs[1]), "rows %r" % docs[1])
    check(first == last, "the text form changed after format text:\n%r\n%r" % (first, last))


def show_message_found(binary, server_binary, client_binary):
    """show message of stored messages (a text with properties, a map) in both forms."""
    with tempfile.TemporaryDirectory() as work:
        server = Server(server_binary, [], work)
        try:
            def send(*args):
                result = subprocess.run([client_binary, "send", "-server", server.url, "-queue", "q1",
                                         "-verbose"] + list(args), capture_output=True, timeout=WAIT)
                check(result.returncode == 0, "vexa send: %r" % result.stderr)
                ids = re.findall(r"ID:\S+", result.stdout.decode())
                check(len(ids) == 1, "one message ID: %r" % result.stdout)
                return ids[0]
            text_id = send("-correlation", "c1", "-replyto", "topic:t1", "-jmstype", "kind \"x\"",
                           "-p", "n:int=-5", "-p", "f:double=0.25", "-p", "b:boolean=true", "-p", "s=h\u00e9",
                           "say \"hi\"\tthere")
            map_id = send("-body", "map", "-delivery", "reliable", '{"a": 1, "b": "x", "c": true}')
            script = "show message %s\nshow message %s\nshow message ID:nosuch\n" % (text_id, map_id)
            results = []
            for args in ((), ("-format", "json")):
                command = [binary, "-server", server.url, "-script", "-"] + list(args)
                result = subprocess.run(command, input=script.encode(), capture_output=True, cwd=work,
                                        start_new_session=True, timeout=WAIT)
                check(result.stderr == b"", "unexpected stderr: %r" % result.stderr)
                results.append((result.stdout.decode("utf-8").split("\n")[:-1], result.returncode))
        finally:
            server.stop()
    (text_lines, text_status), (json_lines, json_status) = results
    check(text_status == json_status, "exit status %d in text, %d in JSON" % (text_status, json_status))
    docs = documents(json_lines)
    check(len(docs) == 3, "three documents: %r" % json_lines)
    text, mapped, missing = docs
    shown_text = outputs(text_lines, "show message " + text_id)
    check(len(shown_text) == 1 and "JMSMessageID={%s}" % text_id in shown_text[0][0] and
          "Body={string:'say \"hi\"\tthere'}" in shown_text[0][0], "text form %r" % shown_text)
    check(text["Type"] == "TextMessage", "type %r" % text)
    header = text["Header"]
    check(header["JMSMessageID"] == text_id and header["JMSCorrelationID"] == "c1" and
          header["JMSType"] == "kind \"x\"" and header["JMSDestination"] == {"QUEUE": "q1"} and
          header["JMSReplyTo"] == {"TOPIC": "t1"} and header["JMSDeliveryMode"] == "PERSISTENT" and
          header["JMSPriority"] == 4 and isinstance(header["JMSTimestamp"], int) and
          "{%d}" % header["JMSTimestamp"] in shown_text[0][0], "header %r" % header)
    check(text["Properties"] == {"n": -5, "f": 0.25, "b": True, "s": "h\u00e9"}, "properties %r" % text["Properties"])
    check(text["Body"] == 'say "hi"\tthere', "body %r" % text["Body"])
    check(mapped["Type"] == "MapMessage" and mapped["Header"]["JMSDeliveryMode"] == "RELIABLE" and
          mapped["Body"] == {"a": 1, "b": "x", "c": True}, "map message %r" % mapped)
    check(missing == {"error": "Message 'ID:nosuch' not found", "status": 35}, "missing %r" % missing)


def main():
    binary, name, server_binary = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        if name == "format_switches_mid_script":
            switch_mid_script(binary, server_binary)
        elif name == "show_message_found":
            show_message_found(binary, server_binary, sys.argv[4])
        else:
            run_case(binary, server_binary, name)
    except Failure as failure:
        print("%s: %s" % (name, failure))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
