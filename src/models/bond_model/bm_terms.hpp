// The bond model's per-atom bond-order sums and its energy terms, with the
// adjoint contract between them: every energy kernel adds the derivatives of
// its energy by the per-atom sums into their adjoints; the gradient kernels
// add the direct Cartesian gradient at fixed sums; the sum gradient kernels,
// run in reverse order of dependence, carry the adjoints down to the
// positions.
#pragma once

#include "models/bond_model/bm_bond_order.hpp"
#include "models/bond_model/bm_params.hpp"

namespace talvero {

// The molecule as the kernels see it: positions (bohr, atom-major), type
// indices, the parameter record and the atom count.
struct bm_system {
  const double* R;
  const int* type;
  const bmdata_rec* rec;
  int n;
};

// The per-atom sums s, so, sa, sb, sc (N values each).
struct bm_sums {
  double *s, *so, *sa, *sb, *sc;
};

// Read-only view of the sums an angle term uses.
struct bm_sums_view {
  const double *s, *so, *sa, *s8;
};

// Adds u * v to the gradient of atom j and subtracts it from atom i.
inline void bm_add_pair_gradient(double* grad, int j, int i, double u, const double* v) {
  for (int a = 0; a < 3; ++a) {
    grad[3 * j + a] += u * v[a];
    grad[3 * i + a] -= u * v[a];
  }
}

// Bond order of the pair (j first, i second) with x = s, orders (e, f).
void bm_pair_bond_order(bm_bo_result_rec& r, const bm_system& m, const double* s, int j, int i,
                        int e, int f);

// Forward sums (added to; the caller zero-fills).
void bm_raw_bo_sums(double* s, const bm_system& m);
void bm_bo_sums(double* so, double* sa, const double* s, const bm_system& m);
void bm_weighted_bo_sums(double* sb, double* sc, const double* so, const double* s,
                         const bm_system& m);

// Adjoint propagation, in this order after the direct gradients.
void bm_weighted_bo_sums_gradient(double* grad, double* dso, double* ds, const double* dsb,
                                  const double* dsc, const double* so, const double* s,
                                  const bm_system& m);
void bm_bo_sums_gradient(double* grad, double* ds, const double* dso, const double* dsa,
                         const double* s, const bm_system& m);
void bm_raw_bo_sums_gradient(double* grad, const double* ds, const bm_system& m);

// Eighth-power sums s8 = sum of BO^8 and their adjoint propagation (first
// in the gradient phase).
void bm_bo8_sums(double* s8, const double* s, const bm_system& m);
void bm_bo8_sums_gradient(double* grad, double* ds, const double* ds8, const double* s,
                          const bm_system& m);

// Cosine of the angle P-O-Q and, when dP is given, its gradients by P and Q.
void bm_angle_cos(double* c, double* dP, double* dQ, const double* P, const double* Q,
                  const double* O);
// Ec: valence angles.
double bm_ec_energy(double* ds8, double* dsa, double* dso, double* ds, const bm_sums_view& v,
                    const bm_system& m);
void bm_ec_gradient(double* grad, const bm_sums_view& v, const bm_system& m);

// E0: atom energies and the tapered shielded-Morse pair term.
void bm_taper7(double* out, int order, double r, double rc);
void bm_vdw_radial(double* out, int order, double r, double D, double a, double two_h, double w,
                   double p);
double bm_e0_energy(const bm_system& m);
void bm_e0_gradient(double* grad, const bm_system& m);

// Eb: bond energy and bond stabilisation.
double bm_eb_energy(double* ds, const double* s, const bm_system& m);
double bm_eb_stab_energy(double* dso, double* ds, const double* so, const double* s,
                         const bm_system& m);
void bm_eb_gradient(double* grad, const double* s, const bm_system& m);
void bm_eb_stab_gradient(double* grad, const double* so, const double* s, const bm_system& m);

// Ep and Es, functions of the atoms' own sums only.
double bm_ep_term(double* dso, const double* so, const bm_system& m);
double bm_es_term(double* dsb, double* dsc, double* dso, const double* sb, const double* sc,
                  const double* so, const bm_system& m);

// Eq: the charge model's pair interaction, matrix and explicit gradient.
void bm_eq_pair(double* out, const double* Ra, const double* Rb, const double* uaA,
                const double* uaB, int order);
void bm_eq_matrix(double* A, double* chi, const bm_system& m);
void bm_eq_gradient(double* grad, const double* q, const bm_system& m);

} // namespace talvero
