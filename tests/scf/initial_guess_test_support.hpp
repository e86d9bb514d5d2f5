// Inputs of the starting-guess tests: the records the guess driver and the
// atomic calculations read, for a molecule from the basis library, and the
// dense checks of orbital sets (orthonormality, diagonalisation).
#pragma once

#include "../integrals/stage_test_support.hpp"
#include "dft/functionals/functional_names.hpp"
#include "dft/record_names.hpp"
#include "input/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/atom/model_densities.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

namespace talvero::test {

template <class T>
void put(const char* name, const T& v) {
  rec_write(name, 0, &v, sizeof v);
}

// Master: every record of a guess of the given type for the atoms in the
// library set `set`; returns the basis size (0 on other processes).
inline int store_guess_inputs(const std::vector<StageAtom>& atoms, const char* set, int type,
                              int na, int nb, int g = -1, int mix = 0) {
  store_stage_inputs(atoms, set);
  if (!run_state.master) return 0;
  const int zero = 0;
  put(rec::four, zero);
  put(rec::Necp, zero);
  put(rec::fit, zero);
  put(rec::fitxc, zero);
  functional_rec f;
  xc_functional_record_init(&f);
  xc_functional_parse(&f, "HF");
  xc_functional_resolve_cutoffs(&f, 1);
  rec_write(rec::functional, 0, &f, sizeof f);
  std::vector<int> active(1060), core(1060), occupation(1060);
  scf_atom_default_shells(active.data(), core.data(), occupation.data(), 105);
  std::vector<atom_config_rec> config(atoms.size());
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    atom_config_rec& a = config[i];
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    const int z = std::abs(atoms[i].z);
    a.lmax_valence = 9;
    bool set_level = false;
    for (int l = 0; l < 10; ++l) {
      a.active[l] = active[static_cast<std::size_t>(10 * z + l)];
      a.core[l] = core[static_cast<std::size_t>(10 * z + l)];
      a.occupation[l] = occupation[static_cast<std::size_t>(10 * z + l)];
      if (!set_level && a.active[l] == a.core[l]) {
        a.lmax_valence = l - 1;
        set_level = true;
      }
    }
    a.diagonalize = 1;
  }
  rec_write(rec::Atoms, 0, config.data(),
            static_cast<std::int64_t>(config.size() * sizeof(atom_config_rec)));

  int n = 0;
  rec_read(rec::Nbasis, 0, &n, 4);
  scf_data_rec d{};
  d.nbasis = n;
  d.na = na;
  d.nb = nb;
  d.natom = static_cast<int>(atoms.size());
  d.cutij[0] = d.cutij[1] = 1e-12;
  d.restrict_ = na == nb ? 1 : 0;
  put(rec::scf_data, d);
  put(rec::Na, na);
  put(rec::Nb, nb);
  put(rec::closed, na == nb ? 1 : 0);
  put(rec::guess_type, type);
  put(rec::guess_mix, mix);
  put(rec::guess_loc, zero);
  put(rec::guess_g, g);
  std::vector<double> a(SCF_GUESS_ELEMENTS);
  scf_guess_default_exponents(a.data());
  rec_write(rec::guess_a, 0, a.data(), 8 * SCF_GUESS_ELEMENTS);
  std::vector<int> order(static_cast<std::size_t>(2 * n));
  std::iota(order.begin(), order.end(), 0);
  rec_write(rec::guess_na, 0, order.data(), 8LL * n);
  rec_write(rec::guess_nb, 0, order.data(), 8LL * n);
  char save[128] = {}, print[64] = {};
  rec_write(rec::scfsave, 0, save, sizeof save);
  rec_write(rec::PRINT, 0, print, sizeof print);
  return n;
}

// Dense symmetric n x n (column-major) from a packed lower triangle.
inline std::vector<double> unpacked(const std::vector<double>& P, int n) {
  std::vector<double> A(static_cast<std::size_t>(n) * n);
  for (int i = 0, k = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      A[static_cast<std::size_t>(i) * n + j] = A[static_cast<std::size_t>(j) * n + i] =
          P[static_cast<std::size_t>(k)];
  return A;
}

// C^T M C for dense M (n x n) and C (n x m), both column-major; result m x m.
inline std::vector<double> sandwich(const std::vector<double>& C, const std::vector<double>& M,
                                    int n, int m) {
  std::vector<double> MC(static_cast<std::size_t>(n) * m, 0.0);
  std::vector<double> R(static_cast<std::size_t>(m) * m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int k = 0; k < n; ++k) {
      const double c = C[static_cast<std::size_t>(j) * n + k];
      for (int i = 0; i < n; ++i)
        MC[static_cast<std::size_t>(j) * n + i] += M[static_cast<std::size_t>(k) * n + i] * c;
    }
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += C[static_cast<std::size_t>(i) * n + k] * MC[static_cast<std::size_t>(j) * n + k];
      R[static_cast<std::size_t>(j) * m + i] = s;
    }
  return R;
}

// Largest |R - diag(d)| over an m x m matrix (d null: the unit matrix).
inline double max_off_diag(const std::vector<double>& R, const double* d, int m) {
  double worst = 0.0;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const double want = i == j ? (d ? d[i] : 1.0) : 0.0;
      worst = std::max(worst, std::fabs(R[static_cast<std::size_t>(j) * m + i] - want));
    }
  return worst;
}

} // namespace talvero::test
