// vexa: a command-line client of the message server, built on the public C
// API only: send, receive, browse, request, reply and bench.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli.h"
#include "commands.h"

using namespace vexacli;

namespace {

// Lists every command from commands() with its name padded to nine columns. main writes the list
// to stdout when help is asked for and to stderr after a mistake.
void printCommands(FILE* out) {
    std::fprintf(out, "Usage: vexa COMMAND [options]\n\nCommands:\n");
    for (const auto& c : commands()) std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\n'vexa COMMAND -help' describes a command and its options.\n"
                 "Exit status: 0 success, 1 failure, 2 command-line mistake.\n");
}

}  // namespace

// The first argument is either a help flag, a version flag or a command name. Everything after it
// is parsed by Args from index 2, with the connection options added to the command's own.
int main(int argc, char** argv) {
    if (argc < 2) {
        printCommands(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    if (name == "-help" || name == "--help" || name == "-h" || name == "help") {
        printCommands(stdout);
        return kExitOk;
    }
    if (name == "-version" || name == "--version") {
        std::printf("vexa %s\n", vexa_Version());
        return kExitOk;
    }
    const Command* command = nullptr;
    // There is no break, so if two commands shared a name, the later one would be chosen.
    for (const auto& c : commands())
        if (name == c.name) command = &c;
    if (command == nullptr) {
        std::fprintf(stderr, "vexa: unknown command '%s'\n", name.c_str());
        printCommands(stderr);
        return kExitUsage;
    }
    vexaErrorContext errors = 0;
    vexaErrorContext_Create(&errors);
    // Each caught exception maps to one exit status: UsageError to kExitUsage, and Failure and
    // std::bad_alloc to kExitFailure. The flush, forgetSecrets and closing of the error context
    // run after any of them.
    int status = kExitFailure;
    try {
        Args args(argc, argv, 2, withConnectionOptions(command->options));
        if (args.help()) {
            printUsage(command->name, command->synopsis, command->description, command->options);
            status = kExitOk;
        } else {
            status = command->run(args);
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vexa %s: %s\nTry 'vexa %s -help'.\n", command->name, e.what(), command->name);
        status = kExitUsage;
    } catch (const Failure& e) {
        std::fprintf(stderr, "vexa %s: %s\n", command->name, e.what());
        status = kExitFailure;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "vexa %s: out of memory\n", command->name);
        status = kExitFailure;
    }
    std::fflush(stdout);
    forgetSecrets();
    vexaErrorContext_Close(errors);
    return status;
}
