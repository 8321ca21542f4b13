#!/usr/bin/env python3
"""A man page against its program: man_check.py PAGE PROGRAM

The page's roff comments name the arguments that make the program print its
usage text (".\\" usage-args: ARGS", one line per invocation). Every option the
usage text shows must be described in the page's OPTIONS section, and every
option described there must appear in the usage text, unless the page lists it
in a ".\\" not-in-usage: OPTION..." comment (an option the program accepts but
its usage text leaves out). The page must also have the usual sections, name
its program, and format without warnings.
"""
import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w\-])(--?[A-Za-z?][\w\-]*)")
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"]


def plain(roff):
    """The text of a roff line without escapes and font changes."""
    text = re.sub(r"\\f[BIRP]", "", roff)
    text = text.replace("\\-", "-").replace("\\&", "").replace('"', " ")
    return re.sub(r"^\.(B|I|BI|IB|BR|RB|IR|RI)\s", "", text)


def sections(lines):
    result, current = {}, None
    for line in lines:
        m = re.match(r'\.SH\s+"?([^"]+?)"?\s*$', line)
        if m:
            current = m.group(1)
            result[current] = []
        elif current:
            result[current].append(line)
    return result


def main(page, program):
    problems = []
    lines = open(page, encoding="utf-8").read().splitlines()
    name = os.path.splitext(os.path.basename(page))[0]
    parts = sections(lines)
    for section in SECTIONS:
        if section not in parts:
            problems.append("no %s section" % section)
    name_line = plain(" ".join(parts.get("NAME", [])))
    if not name_line.startswith(name + " - "):
        problems.append("the NAME section must begin with '%s \\- '" % name)

    documented = set()
    body = parts.get("OPTIONS", [])
    for i, line in enumerate(body):
        if line.startswith(".TP") and i + 1 < len(body):
            documented.update(OPTION.findall(plain(body[i + 1])))
    synopsis = set(OPTION.findall(plain("\n".join(parts.get("SYNOPSIS", [])))))
    for option in sorted(synopsis - documented):
        problems.append("the synopsis shows %s, which OPTIONS does not describe" % option)

    invocations, unlisted = [], set()
    for line in lines:
        m = re.match(r'\.\\"\s*usage-args:(.*)$', line)
        if m:
            invocations.append(m.group(1).split())
        m = re.match(r'\.\\"\s*not-in-usage:(.*)$', line)
        if m:
            unlisted.update(m.group(1).split())
    if not invocations:
        problems.append('no ".\\" usage-args:" comment says how the program prints its usage')
    usage = ""
    for args in invocations:
        result = subprocess.run([program] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60)
        usage += result.stdout
    shown = set(OPTION.findall(usage))
    if invocations and not shown:
        problems.append("%s printed no options for %s:\n%s" % (name, invocations, usage))
    for option in sorted(shown - documented):
        problems.append("the usage text shows %s, which OPTIONS does not describe" % option)
    for option in sorted(documented - shown - unlisted):
        problems.append("OPTIONS describes %s, which the usage text does not show" % option)
    for option in sorted(unlisted & shown):
        problems.append("%s is marked not-in-usage but the usage text shows it" % option)

    if shutil.which("groff"):
        result = subprocess.run(["groff", "-man", "-ww", "-z", page], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0 or result.stdout.strip():
            problems.append("groff warns:\n" + result.stdout)

    if problems:
        print("%s:\n  %s" % (page, "\n  ".join(problems)))
        return 1
    print("%s: %d options, all in the usage text of %s" % (page, len(documented), name))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
