// Prints the synthetic H/O two-electron parameter section of the tests as a
// "$qmdata" section for bench/qm_n2_chain_bench.py: with "first" the set of
// the large-system SCF on its first function set only, with "second" the
// same set with the second function set (s on H, s and p on O) and every
// second-set record filled in. The model line (default "m 2 K 0 0 0")
// replaces the set's own. No timing of its own.
// Run: build/bench/qm_set2_section_bench first|second ["m 3 K 0 0 0"]
#include "models/qm_params/qm_text.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  using namespace talvero;
  if (argc < 2 || (std::strcmp(argv[1], "first") != 0 && std::strcmp(argv[1], "second") != 0)) {
    std::fprintf(stderr, "usage: qm_set2_section_bench first|second [model line]\n");
    return 1;
  }
  const std::string model = argc > 2 ? argv[2] : "m 2 K 0 0 0";
  if (model.rfind("m ", 0) != 0 || model.size() < 9) {
    std::fprintf(stderr, "qm_set2_section_bench: the model line must read like \"m 2 K 0 0 0\"\n");
    return 1;
  }
  test::init_runtime(64, 16);
  if (std::strcmp(argv[1], "first") == 0) {
    std::fputs(test::qm_section_with("m 2 K 0 0 0", model, test::qm_large_two_electron_section()).c_str(), stdout);
    std::fputs("\n", stdout);
    return 0;
  }
  qm_write_params(test::qm_large_second_set(model, "1.0", false), "$qmdata");
  return 0;
}
