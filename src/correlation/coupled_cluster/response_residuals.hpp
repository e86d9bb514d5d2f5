// Residuals of the first-order (left-hand, lambda-type) equations of CCD and
// CCSD, the two-space CCD residual and the excited-state CCSD assemblers.
// All collective; the residual records hold the right-hand side on entry.
#pragma once

#include "correlation/coupled_cluster/residual_records.hpp"

namespace talvero {

// G2 += CCD left-hand terms of Z2 at the amplitudes T2. Reads eo, ev (Foo,
// Fvv with noncanonical), oooo, vvoo, vovo, vvvv (may be null), T2, Z2;
// work records Qoo, Qvv, Qoooo, Qvvoo.
void dcc_ccd_response_residual(const dcc_residual_records& r);

// (G1, G2) += CCSD left-hand terms of (Z1, Z2) at (T1, T2). Reads eo, ev,
// Fvo, the seven integral records (vvvv may be null), T1, T2, Z1, Z2; work
// records Qoo, Qvv, Qvo, Qoooo, Qvooo, Qvvoo, A, B.
void dcc_ccsd_response_residual(const dcc_residual_records& r);

// Records of the two-space CCD residual: the large space (No_large occupied,
// Nv_large virtual orbitals) and its leading No x Nv subspace.
struct dcc_two_space_records {
  const char* FOO = nullptr;
  const char* FVV = nullptr;
  const char* RVVOO = nullptr;
  const char* TVVOO = nullptr;
  const char* ZVVOO = nullptr;
  const char* GVVOO = nullptr;
  const char* Roooo = nullptr;
  const char* Rvvoo = nullptr;
  const char* Rvovo = nullptr;
  const char* Rvvvv = nullptr;
  const char* Tvvoo = nullptr;
  const char* Zvvoo = nullptr;
  const char* Gvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvv = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvvoo = nullptr;
  int No_large = 0;
  int Nv_large = 0;
  int No = 0;
  int Nv = 0;
};

// GVVOO = two-space CCD left-hand residual of ZVVOO.
void dcc_ccd_two_space_residual(const dcc_two_space_records& r);

// Records of the excited-state CCSD assemblers (state vectors U, V,
// right-hand sides Y) on top of the common residual records.
struct dcc_state_records {
  dcc_residual_records base;
  const char* U1 = nullptr;
  const char* U2 = nullptr;
  const char* V1 = nullptr;
  const char* V2 = nullptr;
  const char* Y1 = nullptr;
  const char* Y2 = nullptr;
};

// (G1, G2) = the excited-state left-hand terms of (V1, V2) at (T1, T2):
// the transposed CCSD Jacobian, with the doubles A = T2 - T1 T1. Reads eo,
// ev, Fvo, the seven integral records (vvvv may be null), T1, T2, V1, V2;
// work records Qoo, Qvv, Qvo, Qoooo, Qvooo, Qvvoo, A.
void dcc_ccsdsd_residual(const dcc_state_records& r);

// (G1, G2) = the right excited-state terms of (U1, U2) at (T1, T2): the
// CCSD Jacobian times U, with the doubles A = T2 - T1 T1. Reads eo, ev,
// Fvo, the seven integral records (vvvv may be null: the caller adds the
// ladder), T1, T2, U1, U2; work records Qoo, Qvv, Qvo, Qoooo, Qvooo,
// Qvvoo, A.
void dcc_residual_ccsd_state(const dcc_state_records& r);

// G2 = the pair-symmetrised doubles that the singles U1 alone generate
// through Fvo, vvvo and vooo (the start of the excited-state doubles).
void dcc_residual_ccsd_state_extra(const char* Fvo, const char* vooo, const char* vvvo,
                                   const char* U1, const char* G2, int N, int V);

// (Y1, Y2) = right-hand sides of the first-order equations of the state
// with right vector (U1, U2) and left vector (V1, V2) at the singles T1
// (the Jacobian is linear in T2). Reads Fvo, vooo, vvoo, vvvo, T1, U1, U2,
// V1, V2; creates and frees the work records Qoo, Qvo, Qvv, Qoooo, Qvooo,
// Qvvoo, which must not exist on entry.
void dcc_ccsdsd_response_rhs(const dcc_state_records& r);

} // namespace talvero
