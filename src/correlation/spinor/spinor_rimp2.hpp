// Two-spinor RI-MP2 energy after the density-fitted complex HF: the
// integrals (aj|bi) assembled from fitted virtual-occupied three-index
// quantities, no four-index array formed.
//
// Orbital order of "Ca" and "ea": Nc core, No active occupied, then the Nv
// virtual spinors; Nocc = Nc + No. Three-index records of spinor_ri.hpp; M
// fit functions, the inverse metric packed symmetric (M(M+1)/2 doubles).
//
// Distributed records: orbital i (0 .. Nocc-1) on process i mod P, slot
// i div P, each slot an M x Nv complex matrix (fit index fastest):
//   "Rmvo" R_i(P, a) = sum_mu X(P; mu, i) C(mu, Nocc + a),
//   "Qmvo" Q_i = Vinv R_i (active occupied slots only are written).
#pragma once

namespace talvero {

struct spinor_rimp2_records {
  const char* values;         // "Vmnn"
  const char* index;          // "Imnn"
  const char* inverse_metric; // "Vmm"
  const char* orbitals;       // "Ca"
  const char* energies;       // "ea"
  const char* half_values;    // "Rmon"
  const char* half_index;     // "Imon"
  const char* rmvo;           // "Rmvo"
  const char* qmvo;           // "Qmvo"
};

// Collective. *energy enters as E0 and leaves as E0 + E2 (master); prints
// " E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n". The work records exist
// only during the call.
void mcm_spinor_rimp2(const spinor_rimp2_records& r, double* energy, int Nc, int No, int N, int M);

// Collective: creates `out` ("Rmvo") from the half-transformed pair of
// mcm_ri_transform_mno over orbitals 0 .. Nocc-1, with the Nv virtual
// columns from first + Nocc of the orbital record. Orbital batches of B per
// pass over the pair, B from the smallest free memory of all processes
// (batch > 0 forces B = batch).
void mcm_rimp2_transform_mvo(const char* out, const char* half_index, const char* half_values,
                             const char* orbitals, int first, int Nocc, int Nv, int batch = 0);

// Collective: creates `out` ("Qmvo") and writes Q_i = Vinv R_i for the
// active occupied orbitals this process owns.
void mcm_rimp2_metric_apply(const char* out, const char* rmvo, const char* inverse_metric, int Nc,
                            int No, int Nv, int M);

// Collective. E2 = 1/4 sum_ijab |H_ij(a, b) - H_ij(b, a)|^2 / (e_i + e_j - e_a - e_b),
// H_ij = R_j^T Q_i, over active occupied i, j and virtual a, b (master's *e2).
void mcm_rimp2_pair_energies(const char* rmvo, const char* qmvo, const char* energies, double* e2,
                             int Nc, int No, int Nv, int M);

} // namespace talvero
