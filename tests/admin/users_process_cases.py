#!/usr/bin/env python3
"""vexaadmin runs for users and groups that need a terminal or a server restart.

Usage: users_process_cases.py <vexaadmin> <case name> <vexa-testserver>
"""

import os
import sys
import tempfile

from process_cases import BANNER, Terminal, check, run, run_named, with_server
from run_case import Server


def set_password_prompts_without_echo(binary, server_binary):
    # set password without a password asks twice at the terminal with echo
    # off; different answers change nothing, equal ones let the user log in.
    def session(server, work):
        url = server.url.encode()
        term = Terminal(binary, [])
        try:
            term.read_until(b"to exit:\r\n> ")
            term.send(b"cc " + url + b"\n")
            term.read_until(b"Connected to: " + url + b"\r\n" + url + b"> ")
            term.send(b"create user bob password=old\n")
            term.read_until(b"User 'bob' has been created\r\n")
            seen = b""
            for first, second, answer in ((b"new-pw", b"other-pw", b"Error: Passwords do not match\r\n"),
                                          (b"new-pw", b"new-pw", b"Password of user 'bob' has been modified\r\n")):
                seen += term.output
                term.output = b""
                term.send(b"set password bob\n")
                term.read_until(b"Enter user password: ")
                term.wait_echo_off("the password")
                term.send(first + b"\n")
                term.read_until(b"Confirm user password: ")
                term.wait_echo_off("the confirmation")
                term.send(second + b"\n")
                term.read_until(answer)
            term.send(b"commit\nexit\n")
            output = seen + term.finish()
            check(term.status == 0, "exit status %d: %r" % (term.status, output))
            check(term.echo_on(), "echo stayed off")
            check(b"new-pw" not in output and b"other-pw" not in output, "password echoed: %r" % output)
        finally:
            term.close()
        for password, expected in ((b"old", b"Failed connect to '%s': invalid user or password\n" % url),
                                   (b"new-pw", b"Connected to: %s\nCommand: whoami\nYou are 'bob'\n" % url)):
            result = run(binary, ["-server", server.url, "-user", "bob", "-password", password.decode(),
                                  "-script", "script"], script=b"whoami\n")
            check(result.stdout == BANNER + expected, "login with %r: %r" % (password, result.stdout))
    with_server(server_binary, [], session)


def users_survive_a_restart(binary, server_binary):
    # commit writes users with their passwords and descriptions, groups with
    # their members and the permissions; a server started again from the file
    # has them all, and the users log in with their passwords.
    script = (b"create user bob \"Bob B\" password=s3cret\ncreate user carol\ncreate group devs Developers\n"
              b"add member devs bob,carol\ncreate queue q.a\ngrant queue q.a group=devs send,browse\n"
              b"grant admin user=bob view-all\n")
    show = b"show users\nshow members devs\nshowacl queue q.a\nshowacl admin\n"
    expected = (b"Command: show users\n"
                b" User Name         Description\n"
                b" admin             \n"
                b" bob               Bob B\n"
                b" carol             \n"
                b"Command: show members devs\n"
                b"Members of group 'devs':\n"
                b" User Name         Description\n"
                b" bob               Bob B\n"
                b" carol             \n"
                b"Command: showacl queue q.a\n"
                b"Principal         Permissions for queue 'q.a'\n"
                b"Group=devs        send,browse\n"
                b"Command: showacl admin\n"
                b"Principal         Administrative Permissions\n"
                b" User=bob         view-all\n")
    state = {}

    def first(server, work):
        state["config"] = os.path.join(work, "server.conf")
        result = run(binary, ["-server", server.url, "-script", "script"], script=script)
        check(result.returncode == 0, "exit status %d: %r" % (result.returncode, result.stdout))
        with open(state["config"], "rb") as f:
            state["saved"] = f.read()

    def again(server):
        result = run(binary, ["-server", server.url, "-script", "script"], script=show)
        check(result.stdout.endswith(expected), "after the restart: %r" % result.stdout)
        result = run(binary, ["-server", server.url, "-user", "bob", "-password", "s3cret", "-script", "script"],
                     script=b"show users\n")
        check(result.returncode == 0 and b" bob               Bob B\n" in result.stdout,
              "bob as a viewer: %r" % result.stdout)

    with_server(server_binary, ["--config", "server.conf"], first)
    check(b"s3cret" not in state["saved"], "clear password in the file: %r" % state["saved"])
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "server.conf"), "wb") as f:
            f.write(state["saved"])
        server = Server(server_binary, ["--config", "server.conf"], work)
        try:
            again(server)
        finally:
            server.stop()


def main():
    binary, name, server_binary = sys.argv[1], sys.argv[2], sys.argv[3]
    cases = {"set_password_prompts_without_echo": set_password_prompts_without_echo,
             "users_survive_a_restart": users_survive_a_restart}
    return run_named(cases[name], binary, server_binary)


if __name__ == "__main__":
    sys.exit(main())
