#include "scf/theory_features.hpp"

#include <initializer_list>
#include <string_view>

namespace talvero {
namespace {

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list)
    if (word == w) return true;
  return false;
}

} // namespace

int needs_feature(const char* theory, const char* feature) {
  const std::string_view t(theory);
  const std::string_view f(feature);
  // DFCIS runs the fitted-density Kohn-Sham SCF first and OSDFT is one, so
  // both need the functional, the grid and the fit basis as "DFT" does.
  if (f == "DFT") {
    if (t == "DFT_N4") return 2;
    return is_one_of(t, {"DFT", "TDDFT", "DFT_CNO", "LEDFT", "LE1DFT", "RIDFT", "DFCIS",
                         "OSDFT"}) ? 1 : 0;
  }
  if (f == "GRID")
    return t.starts_with("R_") || is_one_of(t, {"DFT", "TDDFT", "DFT_N4", "DFT_CNO", "RIDFT",
                                                "LEDFT", "LE1DFT", "RIHFDF", "DFCIS", "OSDFT"});
  if (f == "FIT")
    return t.starts_with("RI") ||
           is_one_of(t, {"DFT", "TDDFT", "OSDFT", "DFT_CNO", "LEDFT", "LE1DFT", "LEHF", "LEHF_N3",
                         "LEMP2_N3", "LE2HF_N3", "LE2MP2_N3", "TEST_VMNN", "TEST_VNNNN", "DFCIS"});
  if (f == "CI")
    return is_one_of(t, {"MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "PT3", "PT4DQ", "PT4SDQ",
                         "PT4SDTQ", "CCD", "CID", "CISD", "CCD4S", "CCD4ST", "CCSD4T#1",
                         "CCSD4T#2", "CCSD4T", "CCSD", "CCSDSD", "CCD&MP2", "LCCD+MP2"});
  if (f == "DUAL") return is_one_of(t, {"CCD&MP2", "SN_CCD&MP2", "SN_CCSD&MP2"});
  return 0;
}

} // namespace talvero
