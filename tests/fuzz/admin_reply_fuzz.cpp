// The admin shell's reply handling under arbitrary server replies: the first
// byte picks a command, the rest is decoded as the reply frame and handed to
// the shell's reply checks and that command's printer. Whatever a hostile or
// broken server sends must print something sane or an error, never crash,
// hang or leak.
#include "commands/commands.h"
#include "console/shell.h"
#include "server/exchange.h"
#include "text/fields.h"

#include "vexa/internal/print.h"
#include "vexa/msg.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Every command line whose reply has a printer, in the shapes that change
// what the printer does.
constexpr const char* kLines[] = {
    "info",
    "show server",
    "show config",
    "show buffers",
    "show queues",
    "show topics",
    "show queues a.* static",
    "show topics > dynamic",
    "show queue q",
    "show topic t.a",
    "show queue $TMP$.1",
    "create queue q",
    "create topic t",
    "delete queue q",
    "delete topic t",
    "purge queue q",
    "purge topic t",
    "purge all queues a.*",
    "purge all topics",
    "delete all queues",
    "delete all topics b",
    "setprop queue q secure",
    "addprop topic t secure",
    "removeprop queue q secure",
    "set server statistics=on",
    "set server client_trace=enabled",
    "commit",
    "shutdown",
};
constexpr std::size_t kLineCount = std::size(kLines);

struct Built {
  int id = 0;
  MessagePtr request;
};

std::array<Built, kLineCount>& requests() {
  static std::array<Built, kLineCount> built = [] {
    std::array<Built, kLineCount> result;
    for (std::size_t i = 0; i < kLineCount; ++i) {
      if (admin_build_request(kLines[i], result[i].id, result[i].request) != 0) {
        std::fprintf(stderr, "cannot build request: %s\n", kLines[i]);
        std::abort();
      }
    }
    return result;
  }();
  return built;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The printers write to stdout; keeping it quiet keeps the run fast.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  shell().echo = true;
  requests();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Built& built = requests()[data[0] % kLineCount];
  vexaMsg reply = nullptr;
  if (vex::_vexaMsg_CreateFromBytesEx(&reply, data + 1, size - 1) != VEXA_OK) return 0;
  MessagePtr owned(reply);
  (void)admin_handle_reply(built.request.get(), built.id, reply);
  return 0;
}
