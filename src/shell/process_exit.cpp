// Ending the process.
#include "shell/process_exit.hpp"

#include <cstdio>
#include <cstdlib>

namespace ombrelith::shell {

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void exit_with_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  exit_now(101);
}

}  // namespace ombrelith::shell
