// MP2 over stored integrals with the correlated occupied orbitals
// re-canonicalised with the Fock matrix plus the exchange-correlation
// potential of a polynomial-expansion functional ("functional" record) of
// the SCF density, the virtual ones with the Fock matrix alone; optionally
// the derivatives of the correlation energy with respect to the
// functional's coefficients, and their check against finite differences.
#pragma once

#include "runtime/record_name.hpp"

#include <functional>

namespace talvero {

struct lri_mp2_df_args {
  const char* integrals = nullptr; // every process's stored AO integral record
  double* energy = nullptr;        // master: the reference energy on entry, the total on return
  int ncore = 0, oa = 0, ob = 0, nbf = 0;
  int restrict_ = 1;               // nonzero with oa == ob: closed shell; 0: unrestricted
};

// A restricted open shell (restrict_ != 0 with oa != ob) runs in the
// unrestricted form, its beta orbitals the first nc + ob of the one set: the
// master copies "Ca" and "ea" (n orbitals) over "Cb" and "eb"; returns 0,
// the restrict flag to run with. Other references: nothing is copied and
// restrict_ comes back unchanged. Collective (the master works).
int lri_df_open_shell_form(int restrict_, int oa, int ob, int n);

// Collective. Records read: "Molecule", "Basis", "functional", "Ca" ("Cb"),
// "ea" ("eb"), "Fa" ("Fb"); "Grid" and "grid_W" are built when grid != 0.
// The re-canonicalised orbitals and energies replace "Ca"/"ea" (and the
// beta ones); "Da" ("Db") receive the MO-basis MP2 density. With a gradient
// record name, the master writes one derivative per expansion coefficient
// there. Returns E2 on the master.
double lri_mp2_df(const lri_mp2_df_args& a, record_name<double> gradient, int grid);

// (A restricted open shell is taken to the unrestricted form first, see
// lri_df_open_shell_form, in lri_mp2_df and lri_mp2_df_param.)
// Collective. lri_mp2_df with the analytic derivatives, each compared with
// the central difference of two more runs (coefficient +- h, h = 0.001 p_k,
// or 0.001 for p_k = 0): " g(%2d)=<difference quotient>,<analytic minus
// quotient>", then "PT2>E=" with the correlation energy and one "PT2>g="
// line per coefficient.
void lri_mp2_df_param(const lri_mp2_df_args& a);

// The derivative check of a run(energy slot, gradient record or null, grid
// flag) that adds its correlation energy to the slot: the master's energy
// on entry and on return as for lri_mp2_df_param.
void lri_df_param_check(double* energy,
                        const std::function<void(double*, record_name<double>, int)>& run);

} // namespace talvero
