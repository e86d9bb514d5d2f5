// Integral-direct RI-MP2 energy: the occupied-virtual slices of the fitted
// integrals are formed from three-centre rows recomputed atom by atom, so
// that the fitted tensor B(Q, mn) is never held.
//
// Each process takes the rows (P|mn) of the atoms it owns (all n), half-
// transforms them to Z_i(P, m) = sum_n (P|mn) C_ni for the correlated
// occupied orbitals i, and keeps only those. The slice of orbital i,
// X_i(Q, a) = sum_P W(Q, P) sum_m Z_i(P, m) C_ma, is then summed onto its
// owner (process i mod nprocs) and the half-transformed columns of i are
// released, so the peak holds about one half-transformed set per process
// (M L o doubles, L the process's row functions) instead of the tensor.
#pragma once

#include "correlation/mp2/rimp2_energy.hpp"
#include "correlation/mp2/rimp2_gradient.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct lri_rimp2_direct_args {
  lri_rimp2_args base;                // orbitals, energies, counts; base.tensor->factor is W
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit_basis{};
  record_name<int> owners{};          // owner process of each atom's rows ("Kpr")
  record_name<int> pairs{};           // partner atoms of each atom ("Krr")
  double threshold = 1e-10;           // integral neglect threshold (cutij)
};

// Collective. The RI-MP2 energy of a closed-shell or unrestricted reference
// with the three-centre integrals recomputed; the same report as
// lri_rimp2_stored. Returns E2 (master).
double lri_rimp2_direct(const lri_rimp2_direct_args& a);

// Collective. The RI-MP2 gradient of lri_rimp2_gradient with the three-
// centre integrals recomputed in every step: a.tensor holds only the sizes
// and the factor W. Each process keeps the half-transformed integrals
// (P|m k) of its own rows m for the occupied orbitals k and the amplitude
// contraction back-transformed to those rows (M L (no + o) doubles) in place
// of the fitted tensor. Returns E2 (every process).
double lri_rimp2_direct_gradient(const lri_rimp2_gradient_args& a);

} // namespace talvero
