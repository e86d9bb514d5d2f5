// Reference data of one molecule of a parametrisation and the residual
// layout: the order and lengths of the blocks in which a molecule's computed
// values, reference values, residuals, weights and derivative rows are kept.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

// The reference values of one molecule and what is derived from them once
// per run (gradient metric, minimal-basis vectors, point weights). Arrays
// are sized by the reader; absent blocks stay empty.
struct fit_ref_rec {
  double energy = 0.0;
  double ew = -1.0;          // "mbf" value ew
  double q = 0.0;            // "mbf" value q
  double dipole[3] = {};
  double polarisability[6] = {};  // packed 3 x 3
  double c6 = 0.0;           // sqrt(|e|) of group "e2r6"
  std::vector<double> gradient;          // 3N
  std::vector<double> dipole_derivs;     // 9N
  std::vector<double> hessian;           // packed 3N
  std::vector<double> mode_eigenvalues;  // 3N, ascending
  std::vector<double> gradient_metric;   // packed 3N, P
  std::vector<double> charges;           // N
  std::vector<double> mdf_values;        // G
  std::vector<double> mdf_pairs;         // packed G
  std::vector<double> mdf_metric;        // packed G, V
  std::vector<double> bond_orders;       // N(N-1)/2
  std::vector<double> points;            // 3M
  std::vector<double> point_weights;     // M
  std::vector<double> point_values;      // M
  std::vector<double> esp_pairs;         // packed M
  std::vector<double> steric_gradients;  // 3M
  std::vector<double> fa, fb;            // packed n each
  std::vector<double> r4, z4;            // packed pairs of packed pairs
  std::vector<double> eigenvectors;      // 2 n^2: two sets of n vectors of n values
  std::vector<double> eigenvalues;       // 2n
  std::vector<double> o_values;          // n
  std::vector<std::int32_t> mdf_orders;  // N, -1: none
  std::vector<std::int32_t> basis_offsets;  // N + 1
  std::int32_t N = 0;
  std::int32_t M = 0;            // ESP or steric points
  std::int32_t single = 1;       // 1 without fb
  std::int32_t deriv_level = 0;  // 0, 1 or 2, set by the driver
  std::int32_t esp_mode = 1;     // -1 steric, 1 values only, 2 values and pairs
  std::int32_t bond_count = 0;   // N(N-1)/2 or 0
  std::int32_t n = 0;            // minimal-basis size
  std::int32_t n_x = 0;          // extra functions
  std::int32_t r_size = 0;       // t(t+1)/2 when present, else 0
  std::int32_t z_size = 0;
  std::int32_t G = 0;            // mdf count
  std::int32_t n_alpha = 0;      // set by the driver before reading
  std::int32_t n_beta = 0;
  std::int32_t kw = 0;
  std::int32_t d_order = 0;      // the weight record's d order, copied by the driver
};

// Offsets (-1 when absent) and lengths of the blocks of one molecule's
// residual layout; count is the molecule's residual count.
struct fit_layout {
  int energy = 0;
  int gradient = 0, n_gradient = 0;
  int dipole_derivs = -1, n_dipole_derivs = 0;
  int hessian = -1, n_hessian = 0;
  int dipole = 0;          // 3
  int polarisability = 0;  // 6
  int c6 = 0;              // 1
  int charges = 0, n_charges = 0;
  int mdf = -1, n_mdf = 0;
  int mdf_pairs = -1, n_mdf_pairs = 0;
  int bonds = -1, n_bonds = 0;
  int mbf2 = -1, n_mbf2 = 0;   // k2 packed n x n blocks, k2 = blocks * packed size
  int mbf2_blocks = 0;         // (single ? 1 : 2) * (level >= 2 ? 2 : 1)
  int mbf_r = -1, n_mbf_r = 0;
  int mbf_z = -1, n_mbf_z = 0;
  int esp = 0, n_esp = 0;
  int esp_pairs = -1, n_esp_pairs = 0;
  int count = 0;
};

// The layout of a molecule with reference ref under the run-wide switches
// flag_c (mdf terms present) and level (extent of the minimal-basis terms).
fit_layout qm_fit_layout(const fit_ref_rec& ref, int flag_c, int level);

} // namespace talvero
