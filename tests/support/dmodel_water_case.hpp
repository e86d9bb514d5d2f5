// Input of the density-model analysis tests: the valence minimal-basis Fock
// matrix of water (O: s, p; H: s; packed) from an SCF, the coordinates in
// bohr, four occupied orbitals; and a run of the analysis in a child
// process.
#pragma once

#include "analysis/mbf_density/dmodel_analysis.hpp"
#include "test_support.hpp"

#include <string>
#include <vector>

namespace talvero::test::dmodel_water {

inline const std::vector<double> kFock = {
    -1.03273165, -0.04770093, -0.17324003, 0.0,        0.0,         -0.39123677, 0.0,
    0.0,         0.0,         0.00476209,  -0.37853445, 0.35227308, 0.0,         -0.47882790,
    0.10409126,  -0.37853445, 0.35227308,  0.0,        0.47882790,  -0.01517964, 0.10409126};
inline const std::vector<double> kXyz = {0.0, 0.0,      0.22166,  0.0,     1.43091,
                                         -0.88666, 0.0, -1.43091, -0.88666};
inline const std::vector<int> kOffs = {0, 4, 5, 6};
constexpr int kN = 6, kNo = 4;
inline const double kSwitch[2] = {25.0, 1.0};

struct Output {
  int status;
  std::string out;
};

// The analysis of sub-code t with the weights 1, 1, 1.
inline Output analysis(int t, const std::vector<double>& F, const std::vector<int>& offs, int No,
                       const double* rr, const double* xyz = kXyz.data()) {
  const double w[3] = {1.0, 1.0, 1.0};
  const int G = static_cast<int>(offs.size()) - 1;
  const ChildResult r = run_in_child([&] {
    init_runtime(8, 1);
    oos_density_model_analysis(F.data(), xyz, offs.data(), w, rr, No, G, t);
  });
  return {r.status, r.out};
}

} // namespace talvero::test::dmodel_water
