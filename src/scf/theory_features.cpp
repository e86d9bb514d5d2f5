/*
 * Answers whether a theory word needs a feature by testing the method table's need bits, or its
 * family entry for "DFT"; a missing family entry or an unrecognised feature name gives 0.
 */
#include "scf/theory_features.hpp"

#include "methods/method_table.hpp"

#include <string_view>

namespace talvero {

int needs_feature(const char* theory, const char* feature) {
  const std::string_view f(feature);
  const unsigned needs = method_needs(theory);
  if (f == "DFT") {
    const method_entry* e = method_family(theory);
    return e ? e->functional : 0;
  }
  if (f == "GRID") return (needs & method_need::grid) != 0;
  if (f == "FIT") return (needs & method_need::fit_set) != 0;
  if (f == "CI") return (needs & method_need::distributed) != 0;
  if (f == "DUAL") return (needs & method_need::second_basis) != 0;
  return 0;
}

} // namespace talvero
