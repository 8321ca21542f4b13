// The sub-commands of `vexa`.
#pragma once

#include <vector>

#include "cli.h"

namespace vexacli {

struct Command {
    const char* name;
    const char* synopsis;     // after "vexa NAME"
    const char* summary;      // one line for the command list
    const char* description;  // a paragraph for the command's -help
    std::vector<Option> options;  // its own options (the connection options follow)
    int (*run)(const Args& args);
};

const std::vector<Command>& commands();

int runBench(const Args& args);
const std::vector<Option>& benchOptions();

}  // namespace vexacli
