/*
 * Runs admin_main; running out of memory prints a message and leaves through admin_exit(-2).
 */
#include "console/shell.h"
#include "shell/startup.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
  try {
    return admin_main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::puts("Error: out of memory");
    admin_exit(-2);
  }
}
