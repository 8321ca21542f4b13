#!/usr/bin/env python3
"""The installed tree, as an application programmer meets it.

  install_test.py install BUILD PREFIX          cmake --install BUILD into an empty PREFIX
  install_test.py layout PREFIX VERSION         the files, links and soname of the tree
  install_test.py symbols PREFIX                libvex.so exports exactly the declared functions
  install_test.py cmake PREFIX SOURCE FLAGS     builds SOURCE with find_package(vexa), runs it
  install_test.py pkgconfig PREFIX SOURCE FLAGS builds SOURCE/consumer.c with pkg-config, runs it

FLAGS are the compiler flags the library was built with that its users must
share (the sanitizers); the programs run against the installed vexa-testserver.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, **kw):
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if result.returncode != 0:
        fail("%s exited with %d:\n%s" % (" ".join(args), result.returncode, result.stdout))
    return result.stdout


def libdir(prefix):
    found = glob.glob(os.path.join(prefix, "lib*", "**", "libvex.a"), recursive=True)
    if len(found) != 1:
        fail("expected one libvex.a under %s, found %s" % (prefix, found))
    return os.path.dirname(found[0])


def install(build, prefix):
    shutil.rmtree(prefix, ignore_errors=True)
    os.makedirs(prefix)
    run(["cmake", "--install", build, "--prefix", prefix])


def layout(prefix, version):
    major = version.split(".")[0]
    lib = libdir(prefix)
    must = ["include/vexa/vexa.h", "include/vexa/version.h", "include/vexa/export.h"]
    must += ["bin/" + p for p in ("vexaadmin", "vexaQueueSender", "logtee", "vexa-testserver")]
    for path in must:
        if not os.path.isfile(os.path.join(prefix, path)):
            fail("missing " + path)
    for page in glob.glob(os.path.join(HERE, "..", "..", "man", "*.1")):
        if not os.path.isfile(os.path.join(prefix, "share/man/man1", os.path.basename(page))):
            fail("man page %s not installed" % os.path.basename(page))
    if os.path.exists(os.path.join(prefix, "include/vexa/internal")):
        fail("the internal headers were installed")
    for header in glob.glob(os.path.join(prefix, "include/vexa/*.h")):
        for line in open(header):
            m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if m and not os.path.isfile(os.path.join(prefix, "include", m.group(1))):
                fail("%s includes %s, which is not installed" % (header, m.group(1)))
    # libvex.so -> libvex.so.MAJOR -> libvex.so.VERSION
    so = os.path.join(lib, "libvex.so")
    if os.readlink(so) != "libvex.so." + major or os.readlink(so + "." + major) != "libvex.so." + version:
        fail("shared library links: %s -> %s" % (so, os.path.realpath(so)))
    soname = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", run(["readelf", "-d", so]))
    if not soname or soname.group(1) != "libvex.so." + major:
        fail("soname is %s, not libvex.so.%s" % (soname and soname.group(1), major))
    for path in ("pkgconfig/vexa.pc", "cmake/vexa/vexaConfig.cmake", "cmake/vexa/vexaConfigVersion.cmake"):
        if not os.path.isfile(os.path.join(lib, path)):
            fail("missing %s in %s" % (path, lib))
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(lib, "pkgconfig"))
    got = run(["pkg-config", "--modversion", "vexa"], env=env).strip()
    if got != version:
        fail("pkg-config says version %s, the project is %s" % (got, version))
    print("layout of %s: ok" % prefix)


def declared_functions(include):
    """Every function the public C headers declare, and those declared without VEXA_API."""
    names, unmarked = set(), set()
    for header in sorted(glob.glob(os.path.join(include, "vexa", "*.h"))):
        text = open(header).read()
        text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
        text = re.sub(r"//[^\n]*", " ", text)
        text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
        for statement in re.split(r"[;{}]", text):
            statement = " ".join(statement.split())
            if statement.startswith("typedef"):
                continue
            m = re.match(r"^(?:extern\s+)?(.*?)\b(vexa\w*)\s*\(", statement)
            if m:
                names.add(m.group(2))
                if "VEXA_API" not in m.group(1).split():
                    unmarked.add(m.group(2))
    return names, unmarked


def symbols(prefix):
    lib = libdir(prefix)
    out = run(["nm", "-D", "--defined-only", os.path.join(lib, "libvex.so")])
    exported = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            exported.add(parts[2].split("@")[0])
    declared, unmarked = declared_functions(os.path.join(prefix, "include"))
    problems = []
    if unmarked:
        problems.append("declared without VEXA_API: " + ", ".join(sorted(unmarked)))
    if exported - declared:
        problems.append("exported but not declared in a public header: " + ", ".join(sorted(exported - declared)))
    if declared - exported:
        problems.append("declared but not exported: " + ", ".join(sorted(declared - exported)))
    if problems:
        fail("\n".join(problems))
    print("libvex.so exports the %d declared functions and nothing else" % len(exported))


def start_server(prefix):
    server = subprocess.Popen([os.path.join(prefix, "bin", "vexa-testserver"), "--port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline()
    m = re.match(r"vexa-testserver listening on (\S+)", line)
    if not m:
        server.kill()
        fail("the installed vexa-testserver printed %r" % line)
    return server, m.group(1)


def run_consumers(prefix, programs):
    server, url = start_server(prefix)
    try:
        for program in programs:
            body = "from %s" % os.path.basename(program)
            env = dict(os.environ, LD_LIBRARY_PATH=libdir(prefix))
            result = subprocess.run([program, url, body], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    text=True, timeout=120, env=env)
            expected = re.compile(r'received "%s" with libvex [0-9.]+ \(major [0-9]+\), reporting version '
                                  r'4\.4\.1\n$' % re.escape(body))
            if result.returncode != 0 or not expected.match(result.stdout):
                fail("%s exited with %d and printed:\n%s" % (program, result.returncode, result.stdout))
            print(result.stdout, end="")
    finally:
        server.terminate()
        server.wait(timeout=60)


def linked_libvex(program):
    """Whether the program needs libvex.so at run time."""
    return "libvex.so" in run(["readelf", "-d", program])


def cmake_build(prefix, source, flags):
    work = tempfile.mkdtemp(prefix="vexa-consumer-%d-" % os.getpid())
    try:
        run(["cmake", "-S", source, "-B", work, "-G", "Ninja", "-DCMAKE_PREFIX_PATH=" + prefix,
             "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_FLAGS=" + flags, "-DCMAKE_EXE_LINKER_FLAGS=" + flags])
        run(["cmake", "--build", work])
        shared, static = os.path.join(work, "consumer_shared"), os.path.join(work, "consumer_static")
        if not linked_libvex(shared) or linked_libvex(static):
            fail("vexa::vex must link libvex.so and vexa::vex_static libvex.a")
        run_consumers(prefix, [shared, static])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pkgconfig_build(prefix, source, flags):
    work = tempfile.mkdtemp(prefix="vexa-consumer-%d-" % os.getpid())
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(libdir(prefix), "pkgconfig"))
    try:
        cflags = run(["pkg-config", "--cflags", "vexa"], env=env).split()
        libs = run(["pkg-config", "--libs", "vexa"], env=env).split()
        static_libs = run(["pkg-config", "--libs", "--static", "vexa"], env=env).split()
        # Linking statically means picking libvex.a over libvex.so for -lvex.
        static_libs = [x for l in static_libs for x in (["-Wl,-Bstatic", "-lvex", "-Wl,-Bdynamic"]
                                                        if l == "-lvex" else [l])]
        src = os.path.join(source, "consumer.c")
        shared, static = os.path.join(work, "consumer_shared"), os.path.join(work, "consumer_static")
        run(["cc"] + flags.split() + cflags + [src, "-o", shared] + libs)
        run(["cc"] + flags.split() + cflags + [src, "-o", static] + static_libs)
        if not linked_libvex(shared) or linked_libvex(static):
            fail("pkg-config --libs must link libvex.so, and with --static libvex.a")
        run_consumers(prefix, [shared, static])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    if len(argv) < 3:
        fail(__doc__)
    what, prefix = argv[1], os.path.abspath(argv[2])
    if what == "install":
        install(argv[2], os.path.abspath(argv[3]))
    elif what == "layout":
        layout(prefix, argv[3])
    elif what == "symbols":
        symbols(prefix)
    elif what == "cmake":
        cmake_build(prefix, argv[3], argv[4] if len(argv) > 4 else "")
    elif what == "pkgconfig":
        pkgconfig_build(prefix, argv[3], argv[4] if len(argv) > 4 else "")
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
