/*
 * Lays the quantities fitted for one molecule end to end in a single block of rows and records
 * where each starts and how long it is. A running cursor fixes the order, so code that fills or
 * weights such a block must use the same offsets; the final cursor value is the row count.
 */
#include "models/model_fit/fit_reference.hpp"

namespace talvero {

fit_layout qm_fit_layout(const fit_ref_rec& ref, int flag_c, int level) {
  fit_layout L;
  const int N = ref.N;
  int at = 0;
  auto take = [&at](int length) {
    const int start = at;
    at += length;
    return start;
  };
  L.energy = take(1);
  L.n_gradient = 3 * N;
  L.gradient = take(L.n_gradient);
  // These two blocks shift everything behind them: for N = 2 the dipole starts at row 7 without
  // them and at 7 + 18 + 21 = 46 with them.
  if (ref.deriv_level >= 2) {
    L.n_dipole_derivs = 9 * N;
    L.dipole_derivs = take(L.n_dipole_derivs);
    L.n_hessian = 3 * N * (3 * N + 1) / 2;
    L.hessian = take(L.n_hessian);
  }
  L.dipole = take(3);
  L.polarisability = take(6);
  L.c6 = take(1);
  L.n_charges = N;
  L.charges = take(N);
  if (flag_c) {
    L.n_mdf = ref.G;
    L.mdf = take(L.n_mdf);
    L.n_mdf_pairs = ref.G * (ref.G + 1) / 2;
    L.mdf_pairs = take(L.n_mdf_pairs);
  }
  if (ref.bond_count > 0) {
    L.n_bonds = ref.bond_count;
    L.bonds = take(L.n_bonds);
  }
  if (level >= 1) {
    L.mbf2_blocks = (ref.single ? 1 : 2) * (level >= 2 ? 2 : 1);
    L.n_mbf2 = L.mbf2_blocks * (ref.n * (ref.n + 1) / 2);
    L.mbf2 = take(L.n_mbf2);
    if (ref.r_size > 0) {
      L.n_mbf_r = ref.r_size;
      L.mbf_r = take(L.n_mbf_r);
    }
    if (ref.z_size > 0) {
      L.n_mbf_z = ref.z_size;
      L.mbf_z = take(L.n_mbf_z);
    }
  }
  L.n_esp = ref.M;
  L.esp = take(L.n_esp);
  if (ref.esp_mode == 2) {
    L.n_esp_pairs = ref.M * (ref.M + 1) / 2;
    L.esp_pairs = take(L.n_esp_pairs);
  }
  L.count = at;
  return L;
}

} // namespace talvero
