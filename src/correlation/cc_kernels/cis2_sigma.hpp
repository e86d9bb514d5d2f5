// The second-order sigma vector of one CIS(2) subspace vector in one pass
// over the distributed doubles records, with four collectives in all.
#pragma once

#include "correlation/cc_kernels/record_algebra.hpp"

namespace talvero {

// Record names of one sigma step: orbital energies, Fvo and the transformed
// integrals (read), Qoo/Qvv (built for index 0, read otherwise), Qvo, Tvo
// (the vector) and Yvo (its sigma), the doubles work records Tvvoo and
// Yvvoo.
struct dcc_cis2_sigma_records {
  const char* eo;
  const char* ev;
  const char* Fvo;
  const char* Rvooo;
  const char* Rvovo;
  const char* Rvvoo;
  const char* Rvvvo;
  const char* Qoo;
  const char* Qvv;
  const char* Qvo;
  const char* Tvo;
  const char* Yvo;
  const char* Tvvoo;
  const char* Yvvoo;
};

// Collective. With T = Tvo, R2 = -Rvvoo / D the reference's first-order
// doubles and t2 = -sym(h Rvvoo + F T + T F + 2 Rvvvo T - 2 Rvooo T) / D
// those of the vector (D = e_a + e_b - e_i - e_j):
//   Yvo  = h F + (e_a - e_i) T + 2 Rvvoo T - Rvovo^T T          (singles)
//        + t2~ F - Rvooo t2~ + Rvvvo t2~                        (doubles)
//        + E2 T - Qvv T - T Qoo + 0.5 R2~ (Rvvoo~ T) + 0.5 Rvvoo~ (R2~ T),
//   *out = <t2 | Rvvoo~> and E2 = <R2 | Rvvoo~> (X~ = 2X - X^T over the
// virtual pair), Yvo and *out on the master. Index 0 builds and symmetrises
// Qoo = Rvvoo R2~ (over a, b, k) and Qvv = Rvvoo R2~ (over c, i, j). On exit
// Yvvoo holds the symmetrised numerators of t2, Tvvoo holds R2 and Qvo the
// vector R2~ T. Every partial sum of a process goes into one buffer: the
// vector, F and the energies are broadcast together, the two contractions
// the last terms need are summed in one exchange, and the rest in one sum
// onto the master; the pair symmetrisation of the doubles trades blocks
// between owners. The two v^3 products of the occupied slices left over by
// the dealing are cut by rows over all processes, with a copy of Rvvvo kept
// on every process between calls (one more sum of two flags per call, and
// posted exchanges of the row parts with the owners). What depends on the
// reference alone (Rvvoo~ and R2~ of the own slices, their share of E2) is
// kept on each process between calls while Rvvoo, Tvvoo and the orbital
// energies are unchanged, and Tvvoo is then not written again.
void dcc_cis2_sigma(const dcc_cis2_sigma_records& r, double* out, int h, int o, int v, int index);

// The least free memory stack (doubles, on each process) the step runs in.
// Given only that, it keeps no copy (Rvvvo and the reference's spin-adapted
// pair slices between calls, those and the Rvvvo slices between its
// halves) and reads or forms each again where it is used.
std::int64_t dcc_cis2_sigma_least_doubles(int o, int v);

} // namespace talvero
