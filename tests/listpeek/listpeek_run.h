// The listpeek program as the command-line tests run it: the path of the
// built program, the fixtures, and a runner that feeds standard input.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"

namespace vornkit::test {

inline const std::string kListpeek = LISTPEEK_PATH;
inline const std::string kFixtures = std::string(VORNKIT_FIXTURES) + "/";

inline RunResult listpeek(const std::vector<std::string> &args, const std::string &input = "",
                          RunOptions options = {}) {
  options.stdin_data = input;
  return run_program(kListpeek, args, options);
}

// The dump of a lone "(".
inline const std::string kOpenParen =
    "00000000  28                                                |(|\n";

}  // namespace vornkit::test
