#!/usr/bin/env python3
"""The API reference builds from the public headers without a warning.

  docs_check.py SOURCE_DIR WORK_DIR

Runs doxygen with the project's Doxyfile over the headers as they are (must
pass), then over a copy with one undocumented function added (must fail and
name it), so that the check itself is known to bite.
"""
import os
import shutil
import subprocess
import sys

PROBE = "vexaUndocumented_Probe"


def doxygen(source, out):
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, VEXA_SOURCE_DIR=source, VEXA_DOCS_DIR=out, VEXA_VERSION="check")
    result = subprocess.run(["doxygen", os.path.join(source, "libvex", "Doxyfile")], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    return result.returncode, result.stdout


def main(source, work):
    work = os.path.join(work, "docs-check-%d" % os.getpid())
    shutil.rmtree(work, ignore_errors=True)
    try:
        code, output = doxygen(source, os.path.join(work, "out"))
        if code != 0 or output.strip():
            print("doxygen reports (every public item needs a doc comment):\n" + output)
            return 1
        if not os.path.isfile(os.path.join(work, "out", "html", "index.html")):
            print("doxygen wrote no HTML")
            return 1

        # The same check over headers with one undocumented declaration must fail.
        probe = os.path.join(work, "probe")
        shutil.copytree(os.path.join(source, "libvex", "include"), os.path.join(probe, "libvex", "include"))
        shutil.copy(os.path.join(source, "libvex", "Doxyfile"), os.path.join(probe, "libvex", "Doxyfile"))
        header = os.path.join(probe, "libvex", "include", "vexa", "errctx.h")
        text = open(header).read()
        cut = text.rindex("#ifdef __cplusplus\n}")
        open(header, "w").write(text[:cut] + "VEXA_API vexa_status %s(void);\n\n" % PROBE + text[cut:])
        code, output = doxygen(probe, os.path.join(work, "probe-out"))
        if code == 0 or PROBE not in output:
            print("an undocumented function went unnoticed (exit %d):\n%s" % (code, output))
            return 1
        print("the API reference builds without warnings; an undocumented function fails it")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])))
