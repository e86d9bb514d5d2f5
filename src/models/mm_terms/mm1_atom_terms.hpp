// Per-atom energy terms of theory MM_1: the constant and exponential parts of
// the charge energy, the coordination energy, and the energy of the squared
// "tb" environment-moment norms (less the partners' own shares).
//
// Derivative matrices hold 3N coordinate rows, the quantity fastest: the
// derivative of quantity v by coordinate x at v + m x (m values per row).
// Matrices of coefficient derivatives (named dg...) that the Hessian
// assembly symmetrises hold half of the derivative where noted.
#pragma once

#include "models/mm/mm_params.hpp"

namespace talvero {

// Energy constants of every atom: e of the "ea" entry, less u1 q0 + u2 q0^2/2
// and (u3 nonzero) the exponential remainder at q0 of the "qa" entry, so
// that the charge energy of an atom is e + F(q) - F(q0).
void mm_atom_constants_mm1(double *energy, const int *type, mmdata_rec *record, int n);

// The part of (u2/k^2)(e^(k x) - 1 - k x), k = u3/u2, beyond its quadratic
// term: out[0] value, out[1] (order >= 1) and out[2] (order >= 2) its first
// and second derivatives by x.
void mm_exp_charge_remainder(double *out, int order, double x, double u2, double u3);

// Adds the exponential remainder of every atom whose "qa" u3 is not 0 (a
// NaN is not 0) at its charge q; phi += its first derivative, hq += half of
// its second derivative (either may be null).
void mm_charge_anharmonic_mm1(double *energy, double *phi, double *hq, const double *q,
                              const int *type, mmdata_rec *record, int n);

// Inputs and outputs of the coordination energy
//   us Cn + us2 Cn^2 / 2 + uss (Cn^2 - S)
// of every atom ("qa" us, us2, uss). gCn, gS: energy derivatives by Cn and S;
// dgCn (3N x N): half of the coordinate derivative of gCn, from dCn.
struct mm_coordination_energy_io {
  double *energy = nullptr;
  double *gCn = nullptr;
  double *gS = nullptr; // written with gCn
  double *dgCn = nullptr;
  const double *Cn = nullptr;
  const double *S = nullptr;
  const double *dCn = nullptr; // read with dgCn
  const int *type = nullptr;
};
void mm_coordination_energy_mm1(const mm_coordination_energy_io &io, mmdata_rec *record, int n);

// Per-rank norm differences Sc_k = |T_k|^2 - Sa_k of the atoms with Lt > 0
// (T: the atom's "tb" environment moment, ranks 1..Lt, layout of the
// environment moments; Sa, Sc: one value per rank), their coordinate
// derivatives dSc, and the back-transfer of gSc = dE/dSc to gT and gSa.
// dgSc is the full coordinate derivative of gSc; dgT and dgSa receive half
// of the coordinate derivatives of the gT and gSa contributions. Every
// array may be null; outputs are added to (Sc and dSc are written).
struct mm_tb_norms_io {
  double *Sc = nullptr;
  double *dSc = nullptr;
  const double *gSc = nullptr;
  const double *dgSc = nullptr;
  const double *T = nullptr;
  const double *Sa = nullptr;
  const double *dT = nullptr;
  const double *dSa = nullptr;
  double *gT = nullptr;
  double *gSa = nullptr; // written with gT
  double *dgT = nullptr;
  double *dgSa = nullptr; // written with dgT
  const int *Lt = nullptr;
};
void mm_tb_norms(const mm_tb_norms_io &io, int n);

// Energy sum_k (u_k + us_k Cn) Sc_k of the atoms with Lt > 0 ("pa" u1..u3
// and u1s..u3s). gSc += the weights, gCn += sum_k us_k Sc_k; dgSc += the full
// coordinate derivative of the weights, dgCn += half of that of gCn.
struct mm_tb_norm_terms_io {
  double *energy = nullptr;
  double *gSc = nullptr;
  double *gCn = nullptr; // written with gSc
  double *dgSc = nullptr;
  double *dgCn = nullptr; // written with dgSc
  const double *Sc = nullptr;
  const double *Cn = nullptr;
  const double *dSc = nullptr;
  const double *dCn = nullptr;
  const int *type = nullptr;
  const int *Lt = nullptr;
};
void mm_tb_norm_terms_mm1(const mm_tb_norm_terms_io &io, mmdata_rec *record, int n);

} // namespace talvero
