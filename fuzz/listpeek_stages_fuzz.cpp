// libFuzzer target: listpeek's check mode with its fast stage on and off,
// in-process. Every input gives the same lines, standard error and exit
// status both ways. The first input byte picks the run: bit 0 --decimal,
// bit 1 --assume-hex, bit 2 two inputs (split where the next byte says),
// bits 6-7 how many bytes each read(2) may return.

#include <cstdint>
#include <string>
#include <vector>

#include "check/check.h"
#include "listpeek_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  std::vector<std::string> texts = {rest};
  if ((mode & 4) != 0 && !rest.empty()) {
    const size_t split = static_cast<unsigned char>(rest[0]) % (rest.size() + 1);
    texts = {rest.substr(0, split), rest.substr(split)};
  }
  std::vector<std::string> args = {"--check"};
  if ((mode & 1) != 0) args.emplace_back("--decimal");
  if ((mode & 2) != 0) args.emplace_back("--assume-hex");
  const listpeek_fuzz::Inputs inputs(texts, false);

  listpeek_fuzz::pick_read_limit(mode >> 6, size);
  listpeek::check_stage::fast_stage = true;
  const vornkit::test::InProcessRun fast = inputs.run(args);
  listpeek::check_stage::fast_stage = false;
  const vornkit::test::InProcessRun plain = inputs.run(args);
  listpeek::check_stage::fast_stage = true;
  if (fast.out != plain.out)
    listpeek_fuzz::fail("the fast stage's lines differ; the grammar's alone:\n" + plain.out,
                        fast.out);
  if (fast.err != plain.err || fast.status != plain.status)
    listpeek_fuzz::fail("the fast stage's status or diagnostics differ", fast.err + plain.err);
  return 0;
}
