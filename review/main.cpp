// The rebill program: run in the directory that holds the billing files; it
// takes no arguments. Exit code 0 after an orderly end, the error number
// after an input or output failure, 255 after Ctrl-C.
#include <cstdio>

#include "platform/runtime.h"
#include "review/review.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s  (no arguments; run it in the directory that holds the .BLL files)\n",
                 argv[0]);
    return 1;
  }
  EndProgram(RunRebill());
}
