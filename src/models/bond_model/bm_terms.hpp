// The bond model's per-atom bond-order sums and its energy terms, with the
// adjoint contract between them: every energy kernel adds the derivatives of
// its energy by the per-atom sums into their adjoints; the gradient kernels
// add the direct Cartesian gradient at fixed sums; the sum gradient kernels,
// run in reverse order of dependence, carry the adjoints down to the
// positions. The Hessian kernels add the second derivatives at fixed sums,
// the mixed derivatives by positions and sums and the second derivatives by
// the sums; the driver combines them with the sums' derivative columns.
#pragma once

#include "models/bond_model/bm_bond_order.hpp"
#include "models/bond_model/bm_local_jet.hpp"
#include "models/bond_model/bm_params.hpp"

namespace talvero {

// The molecule as the kernels see it: positions (bohr, atom-major), type
// indices, the parameter record and the atom count.
template <class T>
struct bm_system_t {
  const T* R;
  const int* type;
  const bmdata_rec* rec;
  int n;
};
using bm_system = bm_system_t<double>;

// The per-atom sums s, so, sa, sb, sc (N values each).
template <class T>
struct bm_sums_t {
  T *s, *so, *sa, *sb, *sc;
};
using bm_sums = bm_sums_t<double>;

// Read-only view of the sums an angle term uses.
template <class T>
struct bm_sums_view_t {
  const T *s, *so, *sa, *s8;
};
using bm_sums_view = bm_sums_view_t<double>;

// Adds u * v to the gradient of atom j and subtracts it from atom i.
template <class T>
inline void bm_add_pair_gradient(T* grad, int j, int i, const bm_arg<T>& u, const T* v) {
  for (int a = 0; a < 3; ++a) {
    grad[3 * j + a] += u * v[a];
    grad[3 * i + a] -= u * v[a];
  }
}

// Bond order of the pair (j first, i second) with x = s, orders (e, f).
template <class T>
void bm_pair_bond_order(bm_bo_result<T>& r, const bm_system_t<T>& m, const T* s, int j, int i,
                        int e, int f);

// The pair's total corrected bond order at orders (e, f): the pi blocks
// added so that block 0 holds the total order and block 1 the total pi order.
template <class T>
void bm_pair_total_order(bm_bo_result<T>& r, const bm_system_t<T>& m, const T* s, int j, int i,
                         int e, int f) {
  bm_pair_bond_order(r, m, s, j, i, e, f);
  bm_bo_total(r, e >= 2 ? kBmBoBlock : (e >= 1 ? 6 : 3));
}

// Forward sums (added to; the caller zero-fills).
template <class T>
void bm_raw_bo_sums(T* s, const bm_system_t<T>& m);
template <class T>
void bm_bo_sums(T* so, T* sa, const T* s, const bm_system_t<T>& m);
template <class T>
void bm_weighted_bo_sums(T* sb, T* sc, const T* so, const T* s, const bm_system_t<T>& m);

// Adjoint propagation, in this order after the direct gradients.
template <class T>
void bm_weighted_bo_sums_gradient(T* grad, T* dso, T* ds, const T* dsb, const T* dsc, const T* so,
                                  const T* s, const bm_system_t<T>& m);
template <class T>
void bm_bo_sums_gradient(T* grad, T* ds, const T* dso, const T* dsa, const T* s,
                         const bm_system_t<T>& m);
template <class T>
void bm_raw_bo_sums_gradient(T* grad, const T* ds, const bm_system_t<T>& m);

// x^8 and, by order, 8 x^7 and 56 x^6.
void bm_pow8(double* out, int order, double x);

// Eighth-power sums s8 = sum of BO^8 and their adjoint propagation (first
// in the gradient phase).
template <class T>
void bm_bo8_sums(T* s8, const T* s, const bm_system_t<T>& m);
template <class T>
void bm_bo8_sums_gradient(T* grad, T* ds, const T* ds8, const T* s, const bm_system_t<T>& m);

// Cosine of the angle P-O-Q and, when dP is given, its gradients by P and Q.
template <class T>
void bm_angle_cos(T* c, bm_arg<T>* dP, bm_arg<T>* dQ, const T* P, const T* Q, const T* O);
// Ec: valence angles. An angle whose bond damping factor 1 - exp(-a BO^p)
// of either bond is below this value is skipped: its energy is at most that
// fraction of its angle well.
constexpr double kBmAngleDampCutoff = 0x1p-50;
// Ez: a chain bond whose raw decays are 0 in every channel has a bond order
// that is exactly 0 with all its derivatives; when also its companion weight
// G(0) is below this value (G peaks at 1), every chain through it adds
// exactly 0 through F and at most this fraction of its T2 through G, and is
// skipped by the energy, gradient and Hessian kernels alike. The two angle
// sums skip the angles through such a bond at a centre whose two Gaussians
// are below this value at bond order 0.
constexpr double kBmEzNullWeight = 1e-20;
// Whether Ez and the angle sums skip them (on by default; the tests
// compare both).
bool& bm_ez_skip_enabled();
// The ez entry of the chain j-l-k-i of these types (central pair k, l; tw
// the index of the wildcard type, -1 without one): its own entry, the
// wildcard entry of the central pair when it is absent, or null when there
// is none or its amplitudes are all 0.
const double* bm_ez_chain_entry(const bmdata_rec* p, int tw, int tj, int tl, int tk, int ti);
// Ec: valence angles.
template <class T>
T bm_ec_energy(T* ds8, T* dsa, T* dso, T* ds, const bm_sums_view_t<T>& v, const bm_system_t<T>& m);
template <class T>
void bm_ec_gradient(T* grad, const bm_sums_view_t<T>& v, const bm_system_t<T>& m);

// The two angle sums printed after Ec (set, with their adjoints added).
template <class T>
void bm_ec_extra_energy(T* Eu1, T* Eu2, T* dso, T* ds, const T* so, const T* s,
                        const bm_system_t<T>& m);
template <class T>
void bm_ec_extra_gradient(T* grad, const T* so, const T* s, const bm_system_t<T>& m);

// Torsion values of the chain P1-P3-P4-P2 (axis P3-P4): [0] the product of
// the sines of the two bond angles at the axis and the cosine of the
// dihedral angle, [1] the product of the squared sines; when d1 is given,
// their gradients by P1, P2, P3 (3 values for [0], then 3 for [1]; those by
// P4 are minus the sum).
template <class T>
void bm_torsion_geometry(T* out, bm_arg<T>* d1, bm_arg<T>* d2, bm_arg<T>* d3, const T* P1,
                         const T* P2, const T* P3, const T* P4);

// Adds x * a_l * b_k to element 3k + l of the 3 x 3 block M.
void bm_outer3_add(double* M, const double* a, const double* b, double x);

// The angle cosine with second derivatives: PP and QQ symmetric blocks
// (packed xx, xy, yy, xz, yz, zz), PQ the mixed block (element (a, b) =
// d2c / dP_a dQ_b at 3b + a). Null dP: the value only; null PP: no second
// derivatives.
void bm_angle_cos(double* c, double* dP, double* dQ, double* PP, double* PQ, double* QQ,
                  const double* P, const double* Q, const double* O);

// The torsion values with second derivatives by P1, P2, P3: h11, h22, h33
// symmetric blocks (6 per value, value 0 first), h12, h13, h23 mixed blocks
// (9 per value, the lower-numbered point first, layout of bm_angle_cos).
// Null d1: the values only; null h11: no second derivatives.
void bm_torsion_geometry(double* out, double* d1, double* d2, double* d3, double* h11, double* h12,
                         double* h22, double* h13, double* h23, double* h33, const double* P1,
                         const double* P2, const double* P3, const double* P4);

// Ey: three-body term (bond order of b-i, distance b-j, angle j-b-i).
template <class T>
T bm_ey_energy(T* ds, const T* s, const bm_system_t<T>& m);
template <class T>
void bm_ey_gradient(T* grad, const T* s, const bm_system_t<T>& m);

// Ez: four-body term of the chains j-l-k-i and its companion sum (set).
template <class T>
void bm_ez_energy(T* Ez, T* Ez2, T* dso, T* ds, const T* so, const T* s, const bm_system_t<T>& m);
template <class T>
void bm_ez_gradient(T* grad, const T* so, const T* s, const bm_system_t<T>& m);

// E0: atom energies and the tapered shielded-Morse pair term.
template <class T>
void bm_taper7(T* out, int order, bm_arg<T> r, double rc);
template <class T>
void bm_vdw_radial(T* out, int order, bm_arg<T> r, double D, double a, double two_h, double w,
                   double p);
template <class T>
T bm_e0_energy(const bm_system_t<T>& m);
template <class T>
void bm_e0_gradient(T* grad, const bm_system_t<T>& m);

// Eb: bond energy and bond stabilisation.
template <class T>
T bm_eb_energy(T* ds, const T* s, const bm_system_t<T>& m);
template <class T>
T bm_eb_stab_energy(T* dso, T* ds, const T* so, const T* s, const bm_system_t<T>& m);
template <class T>
void bm_eb_gradient(T* grad, const T* s, const bm_system_t<T>& m);
template <class T>
void bm_eb_stab_gradient(T* grad, const T* so, const T* s, const bm_system_t<T>& m);

// Ep and Es, functions of the atoms' own sums only.
template <class T>
T bm_ep_term(T* dso, const T* so, const bm_system_t<T>& m);
template <class T>
T bm_es_term(T* dsb, T* dsc, T* dso, const T* sb, const T* sc, const T* so,
             const bm_system_t<T>& m);

// Eq: the charge model's pair interaction, matrix and explicit gradient.
template <class T>
void bm_eq_pair(T* out, const T* Ra, const T* Rb, const double* uaA, const double* uaB, int order);
template <class T>
void bm_eq_matrix(T* A, T* chi, const bm_system_t<T>& m);
template <class T>
void bm_eq_gradient(T* grad, const T* q, const bm_system_t<T>& m);

// One E0 pair's tapered energy T W with, by order, its gradient by R_i (3)
// and second-derivative block by R_i (6, packed xx, xy, yy, xz, yz, zz; the
// block by R_j is the same, the mixed block its negative).
void bm_vdw_pair(double* out, const double* Ri, const double* Rj, const double* ub,
                 const double* uaT, const double* uaU, int order);

// Direct Hessians (added to the packed 3N x 3N H) of the E0 pair term and
// of the charge-model energy at fixed charges q; the latter also adds
// d(A q)_m / dR_c into G (3N x N, element (c, m) at c N + m).
void bm_e0_hessian(double* H, const bm_system& m);
void bm_eq_hessian(double* H, double* G, const double* q, const bm_system& m);
// The shielding (r^3 + g^3)^(-1/3) of the charge-model pair interaction with
// its first and second derivatives by r.
void bm_eq_shielded_r(double* out, int order, double r, double g);

// The analytic Hessian. The forward sums with their derivative columns J_q
// (3N x N, total derivatives dq_a / dR_c at c N + a); null columns give
// the sums alone.
void bm_raw_bo_sums(double* s, double* J_s, const bm_system& m);
void bm_bo_sums(double* so, double* sa, double* J_so, double* J_sa, const double* s,
                const double* J_s, const bm_system& m);
void bm_weighted_bo_sums(double* sb, double* sc, double* J_sb, double* J_sc, const double* so,
                         const double* s, const double* J_so, const double* J_s,
                         const bm_system& m);
void bm_bo8_sums(double* s8, double* J_s8, const double* s, const double* J_s, const bm_system& m);

// Every Hessian kernel adds its second derivatives at fixed per-atom sums
// into H, its mixed derivatives by positions and sums into the chain
// columns, and its second derivatives by the sums into S (bm_hessian_sink).
// The sum kernels weight the second derivatives of their functions with the
// adjoints completed by the gradient phase.
void bm_raw_bo_sums_hessian(double* H, const double* ds, const bm_system& m);
void bm_bo_sums_hessian(const bm_hessian_sink& sink, const double* dso, const double* dsa,
                        const double* s, const bm_system& m);
void bm_weighted_bo_sums_hessian(const bm_hessian_sink& sink, const double* dsb,
                                 const double* dsc, const double* so, const double* s,
                                 const bm_system& m);
void bm_bo8_sums_hessian(const bm_hessian_sink& sink, const double* ds8, const double* s,
                         const bm_system& m);
void bm_eb_hessian(const bm_hessian_sink& sink, const double* s, const bm_system& m);
void bm_eb_stab_hessian(const bm_hessian_sink& sink, const double* so, const double* s,
                        const bm_system& m);
void bm_ec_hessian(const bm_hessian_sink& sink, const bm_sums_view& v, const bm_system& m);
void bm_ec_extra_hessian(const bm_hessian_sink& sink, const double* so, const double* s,
                         const bm_system& m);
void bm_ey_hessian(const bm_hessian_sink& sink, const double* s, const bm_system& m);
void bm_ez_hessian(const bm_hessian_sink& sink, const double* so, const double* s,
                   const bm_system& m);
// Ep and Es with, when sink is given, their second derivatives by the
// atoms' own sums added into S.
double bm_ep_term(double* dso, const double* so, const bm_system& m, const bm_hessian_sink* sink);
double bm_es_term(double* dsb, double* dsc, double* dso, const double* sb, const double* sc,
                  const double* so, const bm_system& m, const bm_hessian_sink* sink);
// The chain terms: C_q += 1/2 S J (whole columns), then H += J_q C_q^T +
// C_q J_q^T for every quantity.
void bm_hessian_chain_assembly(double* H, double* const* C, const double* const* J,
                               const double* S, int n);

} // namespace talvero
