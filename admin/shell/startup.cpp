/*
 * Starts and ends the shell process. It decides on JSON output before anything is printed, then
 * fills the shared state, creates the SSL settings and parses the command line into them. Next it
 * replaces the keyboard source with a script source when -script was given, and connects when a
 * server was given. It then runs admin_loop. In a script, leftover changes are committed if a
 * connection is open, and everything is torn down before admin_exit reports the result.
 */
#include "shell/startup.h"

#include "console/line_source.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "server/session.h"
#include "server/ssl_options.h"
#include "shell/completion.h"
#include "shell/loop.h"

#include "vexa/globals.h"

#include <cstdio>
#include <new>

namespace {

constexpr const char* kBanner[] = {
    "",
    "KAVRO Quillon Administration Tool.",
    "Administration shell for the message server,",
    "built on the vexa client library.",
    "",
    "Version 4.4.1 V2 2/21/2007",
    "",
};

void printBanner() {
  for (const char* line : kBanner) std::puts(line);
}

}  // namespace

int admin_main(int argc, char** argv) {
  ShellState& s = shell();
  s.currentUser.clear();
  // JSON output is for programs: no banner and no greeting.
  bool json = admin_json_requested(argc, argv);
  if (!json) printBanner();

  try {
    // Both buffers are filled with zeros, which admin_read_command relies on because it clears
    // only the part the previous line used.
    s.inputLine.assign(kCommandBufferSize, '\0');
    s.lastCommand.assign(kCommandBufferSize, '\0');
  } catch (const std::bad_alloc&) {
    std::puts("Out of memory");
    admin_exit(-2);
  }
  s.scriptMode = false;
  s.lineCounter = 0;
  s.input = make_keyboard_line_source();
  s.defaultUser = "admin";
  if (admin_ssl_create() != 0) {
    std::puts("Out of memory");
    admin_exit(-2);
  }
  admin_wipe(std::span<char>(s.sslPassword));
  s.prompt = "> ";
  admin_set_echo(true);

  admin_parse_command_line(argc, argv);
  // A link that is already installed is kept; otherwise the library link is installed.
  if (admin_server_link() == nullptr) admin_install_server_link(admin_make_library_link());

  if (s.haveScript) {
    // Scripts start with autocommit off.
    s.autocommit = false;
    // "-" reads the script from standard input (a pipe or a here-document).
    std::unique_ptr<LineSource> script = s.scriptPath == "-" ? make_stream_line_source(stdin, false)
                                                             : open_script_line_source(s.scriptPath);
    if (!script) {
      std::printf("Error: can not open file '%s': file not found or permission denied\n",
                  s.scriptPath.c_str());
      admin_exit(-2);
    }
    s.input = std::move(script);
    s.scriptMode = true;
  }

  if (s.haveServer) {
    // Autocommit is turned off during the first connect and then restored to its earlier value.
    bool autocommit = s.autocommit;
    s.autocommit = false;
    int rc = admin_connect(s.serverUrl.c_str(), s.haveCommandUser ? s.commandUser.c_str() : nullptr,
                           s.haveCommandPassword ? s.commandPassword.c_str() : nullptr, false);
    s.autocommit = autocommit;
    // Both passwords are wiped once the connect attempt is over, whether it succeeded or failed.
    admin_wipe(s.commandPassword);
    admin_wipe(std::span<char>(s.sslPassword));
    if (rc != 0) admin_exit(-1);
  }
  admin_wipe(s.commandPassword);

  if (!s.scriptMode) {
    s.input->setCompleter(admin_complete);
    vexa_Open();
    if (!json) std::puts("Type 'help' for commands help, 'exit' to exit:");
  }

  int result = admin_loop();
  admin_wipe(std::span<char>(s.sslPassword));

  if (s.scriptMode) {
    if (s.uncommitted && s.connected) admin_commit();
    admin_teardown();
    s.input.reset();
  }
  // On failure, lineCounter is the number of the script line that stopped the run.
  if (result == 0) admin_exit(0);
  if (s.scriptMode) {
    std::printf("Error occurred executing script file '%s'\n", s.scriptPath.c_str());
    std::printf("Error in line %d: invalid syntax or command failed\n", s.lineCounter);
  }
  admin_exit(-1);
}
