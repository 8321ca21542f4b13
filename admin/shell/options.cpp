// The command line: options, their order of comparison, and the usage text.
#include "shell/startup.h"

#include "console/shell.h"
#include "server/ssl_options.h"
#include "text/output.h"
#include "text/words.h"

#include <cstdio>
#include <cstring>
#include <span>

namespace {

// Printed line by line by admin_print_usage. Its order is independent of the order in which
// options are compared.
constexpr const char* kUsage[] = {
    "Usage:  vexaadmin [<arguments>]",
    "",
    "   where <arguments> are:",
    "",
    "   -help                    - print this help screen",
    "   -server   <server-url>   - connect to specified server",
    "   -user     <user-name>    - use this user name to connect to server",
    "   -password <password>     - use this password to connect to server",
    "   -script   <script-file>  - execute specified script file and quit",
    "   -ignore                  - ignore errors when executing script file",
    "   -format   <text|json>    - print the output of show, info and showacl",
    "                              as text (the default) or as one JSON",
    "                              document per command",
    "",
    "   -mangle   [password]     - mangle the password and quit. Mangled string",
    "                              in the output can be set as a value of server",
    "                              password or server SSL password in the server",
    "                              configuration file. If the password is not",
    "                              entered it is prompted for.",
    "",
    "   SSL parameters (for SSL connection only):",
    "",
    "   -ssl_trusted  <filename> - file containing trusted certificate(s).",
    "                              This parameter may be entered more than",
    "                              once if required.",
    "   -ssl_identity <filename> - file containing client certificate and",
    "                              optionally extra issuer certificate(s) and",
    "                              private key.",
    "   -ssl_issuer   <filename> - file containing extra issuer certificate(s)",
    "                              for client-side identity.",
    "   -ssl_password <password> - private key or PKCS12 password. If not",
    "                              specified the password is prompted for",
    "                              if it is required.",
    "   -ssl_key <filename>      - file containing private key.",
    "   -ssl_noverifyhostname    - do not verify host name against the name",
    "                              in the certificate.",
    "   -ssl_hostname <name>     - name expected in the certificate sent by host.",
    "   -ssl_trace               - show loaded certificates and certificates",
    "                              sent by the host.",
    "   -ssl_debug_trace         - show additional tracing, useful for debugging.",
    "",
    " If no trusted certificates were specified in the parameters, then vexaadmin",
    " will trust any server. If it is not desirable then at least one ssl_trusted",
    " parameter must be specified.",
    "",
    " Parameter -script may be combined with -server, -user and -password.",
    " Parameter -ignore instructs to ignore errors while executing the",
    " script file. This only affects errors in command execution but not",
    " syntax errors in the script.",
    " ",
    " Examples:",
    "   vexaadmin -script admin-script.txt",
    "   vexaadmin -server tcp://localhost:7222",
    "   vexaadmin -server tcp://localhost:7222 -user admin -password secret",
};

constexpr const char* kUseHelp = "Use -help parameter for usage instructions";

// Word stands for an argument that matches no option; admin_parse_command_line treats it as a
// server URL.
enum class Option {
  Server,
  Script,
  User,
  Password,
  Ignore,
  Format,
  Mangle,
  SslTrace,
  SslDebugTrace,
  SslTrusted,
  SslNoVerifyHostName,
  SslHostName,
  SslIdentity,
  SslIssuer,
  SslKey,
  SslPassword,
  Word,
};

// When takesArgument is set, the following argv word is consumed as the option's argument,
// whatever it is.
struct OptionName {
  const char* name;
  Option option;
  bool takesArgument;
};

// Compared in this order; the first match wins.
constexpr OptionName kOptions[] = {
    {"-server", Option::Server, true},
    {"-script", Option::Script, true},
    {"-user", Option::User, true},
    {"-password", Option::Password, true},
    {"-ignore", Option::Ignore, false},
    {"-format", Option::Format, true},
    {"-mangle", Option::Mangle, false},
    {"-ssl_trace", Option::SslTrace, false},
    {"-ssl_debug_trace", Option::SslDebugTrace, false},
    {"-ssl_trusted", Option::SslTrusted, true},
    {"-ssl_noverifyhostname", Option::SslNoVerifyHostName, false},
    {"-ssl_hostname", Option::SslHostName, true},
    {"-ssl_identity", Option::SslIdentity, true},
    {"-ssl_issuer", Option::SslIssuer, true},
    {"-ssl_key", Option::SslKey, true},
    {"-ssl_password", Option::SslPassword, true},
};

// A linear scan with admin_same_word. A null result means the word is not an option.
const OptionName* findOption(const char* word) {
  for (const OptionName& option : kOptions) {
    if (admin_same_word(word, option.name)) return &option;
  }
  return nullptr;
}

// Used for every command-line error that ends the process with -2.
[[noreturn]] void fail(const char* message) {
  std::puts(message);
  admin_exit(-2);
}

// Keeps nothing of a secret in the process's visible command line.
void hideArgument(char* argument) { admin_wipe(std::span<char>(argument, std::strlen(argument))); }

// rc comes from the SSL setter. On failure the message names both the file and the option that
// gave it.
void fileOption(int rc, const char* file, const char* option) {
  if (rc == 0) return;
  std::printf("Error: unable to open or load file '%s' specified by %s\n", file, option);
  admin_exit(-2);
}

}  // namespace

void admin_print_usage() {
  for (const char* line : kUsage) std::puts(line);
}

// A pre-scan run before any output. Option arguments are skipped, so in `-script -format json` the
// word -format is the script's name, and json is a bare word. The last -format wins, and any value
// other than json gives false here. Invalid values are reported later by admin_parse_command_line.
bool admin_json_requested(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const OptionName* option = findOption(argv[i]);
    if (option == nullptr || !option->takesArgument || i + 1 >= argc) continue;
    if (option->option == Option::Format) json = admin_same_word(argv[i + 1], "json");
    ++i;
  }
  return json;
}

// Help options are recognised only as the first argument. Later on the line, -help is not in
// kOptions and is taken as a bare word.
void admin_parse_command_line(int argc, char** argv) {
  if (argc < 2) return;
  ShellState& s = shell();
  if (admin_same_word(argv[1], "-help") || admin_same_word(argv[1], "-h") ||
      admin_same_word(argv[1], "-?")) {
    admin_print_usage();
    admin_exit(0);
  }

  // counted grows once per option or bare word. An option and its argument count as one, and so do
  // -mangle and its phrase.
  int counted = 0;
  bool mangle = false;
  char* phrase = nullptr;
  for (int i = 1; i < argc; ++counted) {
    char* word = argv[i];
    const OptionName* option = findOption(word);
    char* argument = nullptr;
    if (option != nullptr && option->takesArgument) {
      // Options that take an argument need the next word. A trailing `-server` ends the process.
      if (i + 1 >= argc) {
        std::printf("Error: %s requires an argument\n", word);
        admin_exit(-2);
      }
      argument = argv[i + 1];
      i += 2;
    } else {
      i += 1;
    }
    switch (option == nullptr ? Option::Word : option->option) {
      case Option::Server:
        // A bare word taken earlier as the server also counts here.
        if (s.haveServer) fail("Error: server specified twice");
        s.serverUrl = argument;
        s.haveServer = true;
        break;
      case Option::Script:
        s.scriptPath = argument;
        s.haveScript = true;
        break;
      case Option::User:
        s.commandUser = argument;
        s.haveCommandUser = true;
        // The default user is the name cut to kDefaultUserSize - 1 characters.
        s.defaultUser = s.commandUser.substr(0, kDefaultUserSize - 1);
        break;
      case Option::Password:
        // When -password is given more than once, the earlier value is wiped before it is
        // replaced.
        admin_wipe(s.commandPassword);
        s.commandPassword = argument;
        s.haveCommandPassword = true;
        hideArgument(argument);
        break;
      case Option::Ignore:
        s.ignoreErrors = true;
        break;
      case Option::Format:
        if (admin_same_word(argument, "json")) {
          admin_set_json_format(true);
        } else if (admin_same_word(argument, "text")) {
          admin_set_json_format(false);
        } else {
          std::printf("Error: invalid output format '%s'\n", argument);
          fail(kUseHelp);
        }
        break;
      case Option::Mangle:
        mangle = true;
        // The following word, whatever it is, becomes the phrase. When -mangle is last, the phrase
        // stays null and admin_mangle prompts for it.
        if (i < argc) phrase = argv[i++];
        break;
      case Option::SslTrace:
        admin_ssl_set_trace(true);
        break;
      case Option::SslDebugTrace:
        admin_ssl_set_debug_trace(true);
        break;
      case Option::SslTrusted:
        // Files are loaded as they are met; a failure ends the process at once.
        fileOption(admin_ssl_add_trusted(argument), argument, word);
        break;
      case Option::SslNoVerifyHostName:
        admin_ssl_set_verify_host_name(false);
        break;
      case Option::SslHostName:
        if (admin_ssl_set_expected_host_name(argument) != 0) fail("Error: out of memory");
        break;
      case Option::SslIdentity:
        fileOption(admin_ssl_set_identity(argument), argument, word);
        break;
      case Option::SslIssuer:
        fileOption(admin_ssl_add_issuer(argument), argument, word);
        break;
      case Option::SslKey:
        fileOption(admin_ssl_set_private_key(argument), argument, word);
        break;
      case Option::SslPassword: {
        std::size_t length = std::strlen(argument);
        // The length must leave at least one byte after the copied text. The old value is wiped
        // before the copy.
        if (length >= kSslPasswordSize) fail("Error: ssl password is too long");
        admin_wipe(std::span<char>(s.sslPassword));
        std::memcpy(s.sslPassword.data(), argument, length);
        hideArgument(argument);
        break;
      }
      // A word that is not an option is taken as the server URL, but only if no server was given
      // yet.
      case Option::Word:
        if (s.haveServer) {
          std::printf("Error: invalid command line parameter '%s'\n", word);
          fail(kUseHelp);
        }
        s.serverUrl = word;
        s.haveServer = true;
        break;
    }
  }

  // Mangling waits until the whole line is parsed. For example, `-mangle secret` counts 1 and
  // mangles, while `-server x -mangle` counts 2 and fails, after the -server value was already
  // stored. admin_mangle ends the process.
  if (!mangle) return;
  if (counted > 1) {
    std::puts("Error: -mangle can not be combined with other parameters");
    fail(kUseHelp);
  }
  admin_mangle(phrase);
}
