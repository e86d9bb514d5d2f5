// Complete-active-space SCF: the CI step in the active space with the
// current orbitals, the generalised Fock matrix, the orbital gradient and
// the exact orbital Hessian-vector product (with the response of the CI
// states when the CI is solved by full diagonalisation), and the driver
// that takes second-order orbital steps in a Krylov subspace with a trust
// radius.
//
// Orbitals: N x N column-major, orbital k in column k; nc closed, no active
// and nv = N - nc - no virtual orbitals in this order.
//
// Rotation vector (NX = nc no + nv nc + nv no doubles; the complete active
// space is invariant under active-active rotations), blocks in this order:
// active-closed (t, i) at t + no i, virtual-closed (a, i) at a + nv i,
// virtual-active (a, t) at a + nv t. kappa is the antisymmetric N x N matrix
// with kappa(p, q) = x_pq in these blocks and kappa(q, p) = -x_pq; a step
// turns C into C exp(kappa) (to first order C + C kappa).
//
// Generalised Fock matrix G (N x (nc + no), AO rows): closed column i is
// F_t C_i (F_t = F_c + F_a, the core plus active Fock matrix); active column
// t is 1/2 sum_u (F_c C_u) gamma_ut + 1/2 sum_uvw (mu u|vw) Gamma_tuvw. With
// G' = C^T G the orbital gradient is g_pq = G'_pq - G'_qp, a quarter of the
// derivative of the energy with respect to x_pq.
#pragma once

#include "correlation/ci/ci_strings.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

// direction > 0 packs the n x n column-major M into K[t(t-1)/2 + u] =
// (M(u, t) - M(t, u)) / 2 for t > u; otherwise unpacks K into M
// (M(t, u) = K, M(u, t) = -K, zero diagonal).
void mcscf_pack_antisymmetric(double* M, double* K, int n, int direction);

// Dimensions of the orbital spaces and the rotation vector.
struct mcscf_spaces {
  int N = 0, nc = 0, no = 0, nv = 0;
  // Nonzero with a level-truncated CI: the rotation vector holds after the
  // active-closed block the no(no-1)/2 active-active values x_tu (t > u, at
  // t(t-1)/2 + u; kappa(t, u) = x_tu); those inside one occupation class of
  // the reference (closed-shell nb, open na - nb, empty) stay zero.
  int E = 0;
  int na = 0, nb = 0; // active electrons, for the classes when E is set
  int NX() const { return nc * no + E * no * (no - 1) / 2 + nv * nc + nv * no; }
  int npair() const { return no * (no + 1) / 2; }
};

// The CAS-SCF problem on the master: integrals, orbitals, CI and densities
// of the current macro-iteration. Other processes hold the dimensions and
// the settings only.
struct mcscf_casscf_state {
  mcscf_spaces s;
  int na = 0, nb = 0;     // active alpha and beta electrons
  int M = 1;              // states of the averaged functional
  int diag = 1;           // CI by full diagonalisation, CI response in the Hessian
  int ci_response = 0;    // without diag: the CI response solved for the held states
  int level = -1;         // excitation level of a truncated CI (below 0: complete space)
  std::int64_t NT = 0;    // determinants
  record_name<mixed_layout> eri{};
  double e_nuc = 0.0;
  double ci_threshold = 1e-8;
  std::vector<double> weights; // M
  // Master.
  std::vector<double> h;        // N x N core Hamiltonian
  std::vector<double> C, e;     // orbitals, orbital energies
  std::vector<double> Fc, Fa, Ft; // N x N core, active and total Fock matrices
  double e_core = 0.0;          // nuclear repulsion plus closed-shell energy
  std::vector<double> J;        // npair x N x N: (mu nu|tu) per pair tu (t >= u)
  std::vector<double> K;        // no^2 x N x N: K[t no + u](mu, nu) = (mu t|nu u)
  std::vector<double> T;        // npair x N x no: (mu u|vw) at pair vw, column u
  std::vector<double> hact;     // no x no active one-electron operator C_o^T F_c C_o
  std::vector<double> gact;     // no^4 active (tu|vw) at ((t no + u) no + v) no + w
  std::vector<double> ci, eci;  // CI vectors (vector k at k NT) and total energies
  // Level-truncated CI: where its determinants (the layout of st.ci) sit in
  // the complete active space; empty for the complete space.
  dci_level_space_map map;
  std::vector<double> gamma, Gamma; // averaged one- (no^2) and two-particle (no^4) densities
  std::vector<double> G;        // N x (nc + no) generalised Fock matrix
};

// First-order quantities of one orbital rotation (master).
struct mcscf_casscf_response {
  std::vector<double> C1;         // C kappa
  std::vector<double> gamma1, Gamma1; // CI-response densities (zero without diag or ci_response)
  std::vector<double> G1;         // first-order change of G
};

// Collective. The core Fock matrix and energy, the active operator and the
// active integrals (hact, gact, with J, K and T) of the orbitals st.C.
void mcscf_frozen_core_hamiltonian(mcscf_casscf_state& st);

// Collective. Integral transformation, core and active Hamiltonians, the
// CI of the M lowest states (all NT with diag; the states of the reference
// spin first), the averaged densities, the active and total Fock matrices
// and G, for the orbitals in st.C (master). With diag a level-truncated
// space is solved by the explicit CI step, its states in its own layout
// (st.map).
void corr_casscf_ci_step(mcscf_casscf_state& st);

// Master: the active and total Fock matrices and G of the densities
// st.gamma and st.Gamma (with Fc, J, K and T of the frozen-core step).
void mcscf_casscf_fock_matrices(mcscf_casscf_state& st);

// The work records of the CAS-SCF driver ("mc." records), created on the
// master in this order at its start and freed in reverse order at its end.
// After each CI step it writes the zeroth-order quantities (see below), with
// each Hessian product the first-order ones ("mc.C1", "mc.G1no", "mc.D1oo",
// "mc.P1oooo"), and for a relaxed target its densities ("mc.Doo",
// "mc.Poooo", "mc.Gno", "mc.Fnno"); the kernels work in them while they
// exist. AO matrices packed lower-triangular, dense matrices column-major,
// active pairs tu = t(t+1)/2 + u (t >= u), densities in the packed forms of
// the CI kernels.
struct mcscf_casscf_work_record {
  record_name<double> name;
  std::int64_t doubles = 0;
};
std::vector<mcscf_casscf_work_record> mcscf_casscf_work_records(const mcscf_casscf_state& st);

// Master: the records of the last CI step: "mc.Dnnc" (first half C_c C_c^T),
// "mc.Fnnc" (F_c), "mc.F0nno" (F_c + F_a), per pair tu "mc.Rnnoo" (mu nu|tu)
// (packed), "mc.Rnono" (mu u|nu t) at mu + N nu and "mc.Rnooo" (mu v|tu)
// (N x no), "mc.Hoo", "mc.Roooo", the averaged densities "mc.D0oo" and
// "mc.P0oooo", the CI vectors "mc.TCI" and energies "mc.ECI" (all NT with
// diag, else the M states) and G in "mc.G0no".
void mcscf_casscf_write_records(const mcscf_casscf_state& st);

// Master: the NX gradient values of G and C; returns the largest |g|.
double mcscf_casscf_orbital_gradient(double* g, const mcscf_casscf_state& st);

// Master: inverse shifted orbital-energy differences in rotation-vector
// order; every shifted denominator is at least 0.125.
void mcscf_orbital_preconditioner(double* A, const double* e, const mcscf_spaces& s);

// Master: C1 = C kappa(x).
void mcscf_rotation_orbital_response(double* C1, const double* x, const double* C,
                                     const mcscf_spaces& s);

// Collective. The first-order change G1 of G (and the CI-response densities)
// along C1 = C kappa; C1 is read from r.C1 on the master.
void mcscf_casscf_response_step(mcscf_casscf_response& r, const mcscf_casscf_state& st);

// Master: y = d/de g(C + e C kappa(x)), from G, G1 and x.
void mcscf_hessian_vector_product(double* y, const double* x, const mcscf_casscf_state& st,
                                  const mcscf_casscf_response& r);

// Master: applies the step x to C by plane rotations (active against
// closed, virtual against closed, virtual against active). With E = 1 the
// vector holds after the active-closed block the no(no-1)/2 active-active
// values x_tu (t > u, at t(t-1)/2 + u; to first order C_u gains x_tu C_t and
// C_t loses x_tu C_u), applied after the active-closed rotations.
void mcscf_rotate_orbitals(const double* x, double* C, const mcscf_spaces& s, int E = 0);

// Master: block canonicalisation with the total Fock matrix F (N x N AO).
// mode 0 diagonalises the virtual block only (closed and active energies
// are the diagonal elements); mode -1 all three blocks; mode -2 the closed
// and the virtual block.
void mcscf_canonicalize_orbitals(const double* F, double* C, double* e, const mcscf_spaces& s,
                                 int mode);

// Collective. The Newton step of the orbital gradient of the CI step in st
// (layout of st.s) that follows the stationary point near the orbitals,
// minimum or saddle point: the least residual |H x + g| in a subspace of
// preconditioned residuals (orbital energies st.e), H the orbital Hessian
// (with the response of the CI states only with st.diag). Ends at the
// residual threshold or min(NX, 48) vectors. Master: the step in x; returns
// the number of vectors (0: the preconditioned gradient is below the
// threshold).
int mcscf_newton_orbital_step(mcscf_casscf_state& st, double threshold, std::vector<double>& x);

// Curvature of the orbital Hessian (of the quarter-derivative gradient)
// that counts as negative: weaker values near a flat minimum are round-off
// of the CI and of the gradient.
constexpr double mcscf_negative_curvature = -1e-4;

// Saddle points of the orbital rotations that a run leaves before it gives
// up.
constexpr int mcscf_max_saddle_escapes = 4;

// Master: the line of a saddle point of the orbital rotations kept as the
// solution (the escape key at 0), with the averaged energy and the lowest
// curvature.
void mcscf_print_kept_saddle(double energy, double curvature);

// Master: the side (+1 or -1) of a step of the given length along the unit
// rotation d (layout s) of curvature theta < 0, out of a saddle point of
// the orbitals C. Downhill when the slope g.d changes the energy of the
// step by more than a thousandth of what the curvature gains. A smaller
// slope is round-off (a rotation that lowers the symmetry of the orbitals
// has none, and its rounding differs with the process count): the side is
// then the one where a fixed generic measure of the AO form C kappa C^T of
// d grows, which does not depend on the phases of the orbitals either, so
// that every run takes the same side.
double mcscf_escape_side(const mcscf_spaces& s, const double* C, const double* d, double slope,
                         double theta, double length);

// Collective. The lowest curvature of the energy of the CI step in st under
// the orbital rotations (layout st.s): a Davidson iteration over the orbital
// Hessian from a fixed generic vector, until the lowest pair is converged
// (residual 1e-4) or min(NX, 48) products are spent. With
// st.diag the Hessian takes the response of the CI states: the curvature of
// the energy whose CI follows the orbitals. Otherwise the CI is held; that
// Hessian lies above the relaxed one for an average whose weights do not
// grow with the state, so that a negative curvature still proves a saddle
// point, and for other weights the check returns 0. Returns the curvature
// on every process; the master receives the unit direction in d and its
// product H d in hd.
double mcscf_lowest_orbital_curvature(mcscf_casscf_state& st, std::vector<double>& d,
                                      std::vector<double>& hd);

// Trust radius of the second-order orbital steps (master). It starts at
// 0.125 and then follows how well the quadratic model of the last step
// predicted the change of the averaged energy: a model that held (ratio
// above 3/4) for a step that reached the radius doubles it, up to
// kMaxRadius; a poor one (below 1/4) quarters it, down to kMinRadius. A
// fixed radius of 0.125 keeps the far-from-converged steps, whose model
// holds well, to many short steps. The gradient and Hessian of the rotation
// vector are a quarter of the energy derivatives, so the model change is
// 4 (g.x + x.Hx / 2).
//
// Once the run has left a saddle point (descend_only), a descent step that
// raised the averaged energy by more than round-off is rejected: the caller
// goes back to the orbitals before it, and the steps are held to a quarter
// of its length (a cap that doubles again with each step that reaches it
// and whose model holds). Without that the grown steps that follow the
// model far beyond its range there (where CI roots come close) climb back
// towards the saddle point and descend again in a cycle that never ends.
// Before it the steps are taken as they come: a rise on the way from the
// start may cross into the basin of the lower solution (level-truncated
// spaces have many stationary points close together).
class mcscf_orbital_trust {
public:
  static constexpr double kStartRadius = 0.125;
  static constexpr double kMaxRadius = 0.5;
  static constexpr double kMinRadius = kStartRadius / 16;
  static constexpr double kFarGradient = 1e-3;
  // A cap below this after a rejection: no step lowers the energy.
  static constexpr double kMinCap = 1e-6;
  static constexpr double kNoCap = 1e300;

  // The radius of the next step at the largest gradient element gmax:
  // the grown radius only far from a stationary point (gmax above
  // kFarGradient), the start radius near one, so that the steps that decide
  // which stationary point is reached stay those of the start radius; never
  // above the cap of rejected steps.
  double radius(double gmax) const {
    return std::min(cap_, fixed_ || (gmax <= kFarGradient && !grow_near_) ? kStartRadius : radius_);
  }

  // The grown radius near a stationary point too: after a step that left a
  // saddle point, the stationary point to reach is decided.
  void grow_near_stationary_points() { grow_near_ = true; }

  // From here on steps that raise the energy are rejected.
  void descend_only() { descend_only_ = true; }

  // A level-truncated space with active-active rotations keeps the start
  // radius: its energy is not invariant under those rotations and has more
  // stationary points close together.
  void keep_start_radius() { fixed_ = true; }

  // The averaged energy of the new orbitals: adapts the radius to the step
  // that led to them. False: that step was a descent step and raised the
  // energy by more than round-off; it is rejected (the energy of reference
  // stays that of the orbitals before it) and the cap is a quarter of its
  // length. Always true before descend_only.
  bool arrived(double energy);

  // The step x with the gradient g and the product hx = H x. descent: the
  // step is to lower the energy (a Newton step that follows a stationary
  // point, saddle point or not, is never rejected).
  void stepped(const std::vector<double>& g, const std::vector<double>& x,
               const std::vector<double>& hx, bool descent = true);

  // The averaged energy of the last accepted orbitals.
  double energy() const { return energy_; }

  // Round-off of the averaged energy at the last accepted orbitals.
  double noise() const { return 1e-10 * std::max(1.0, std::fabs(energy_)); }

  // Whether a step of the given length along curvature theta < 0 from a
  // stationary point would lower the energy by more than round-off: only
  // then can the energy confirm the negative curvature.
  bool confirms(double theta, double length) const {
    return -2.0 * theta * length * length > noise();
  }

  // The longest step that rejected steps leave (kNoCap: none).
  double cap() const { return cap_; }

  // Rejected steps have shrunk the cap below kMinCap.
  bool exhausted() const { return cap_ < kMinCap; }

private:
  bool fixed_ = false;
  bool grow_near_ = false;
  bool descent_ = false;
  bool descend_only_ = false;
  double radius_ = kStartRadius;
  double cap_ = kNoCap;
  double energy_ = 0.0;
  double predicted_ = 0.0; // model change of the last step, 0: none
  double length_ = 0.0;
};

// Collective. The second-order orbital step of the CI step in st (layout
// st.s) within the radius, as the CAS-SCF driver takes it: H x = -g in a
// Krylov subspace grown to the residual threshold or min(NX, 48) vectors (H
// with the response of the CI states only with st.diag), one " subspace"
// line per product. Master: the step in x and H x in hx; returns the number
// of vectors (0: the preconditioned gradient is below the threshold).
int mcscf_trust_orbital_step(mcscf_casscf_state& st, double threshold, double radius,
                             std::vector<double>& x, std::vector<double>& hx);

struct mcscf_casscf_args {
  const char* word = "CASSCF";     // names the run in its stops
  record_name<mixed_layout> eri{}; // every process's stored integral record
  double e_nuc = 0.0;
  double conv = 1e-6;        // on the largest gradient element
  int N = 0, nc = 0, no = 0, na = 0, nb = 0; // na, nb: active electrons
  int M = 1;                 // states of the average
  std::vector<double> weights; // master: M weights (sum 1)
  int diag = 1;
  int level = -1;            // CI excitation level (below 0 or at the full level: complete space)
  int Niter = 32;
  // Nonzero: "D" and "W" receive the one-particle and energy-weighted
  // densities and the stored integral record the AO two-particle density of
  // state target (relaxed by the orbital response of the average when the
  // target does not carry all the weight), for the gradient.
  int final_density = 0;
  // Nonzero (with final_density): "Da" and "Db" receive the core plus active
  // spin densities of a target that carries all the weight, whose densities
  // need no orbital response (the target of the local potentials).
  int spin_densities = 0;
  int target = 0; // the state of the gradient
  // Another state (not below 0, not target): the densities are those of the
  // state-pair vector of target and target2, the derivative of
  // <target|H|target2> with the CI vectors held and the orbitals relaxed
  // (no nuclear repulsion term).
  int target2 = -1;
  // Nonzero: "Ca" holds the converged orbitals of a nearby geometry (the
  // last evaluation of a job). Newton steps follow their stationary point,
  // saddle point of the orbital Hessian or not, until a step would leave
  // the trust radius; then the trust-radius steps of a fresh start go on.
  int follow = 0;
  // Zero: a saddle point of the orbital rotations that meets the threshold
  // is the solution (a line says so) instead of being left along its
  // negative curvature.
  int escape = 1;
};

struct mcscf_casscf_result {
  std::vector<double> energies; // master: M total energies of the last CI step
  int iterations = 0;
  int converged = 0;
  double gmax = 0.0;
  // Below zero: the lowest curvature of the orbital rotations at a point
  // that met the gradient threshold but is a saddle point (not converged).
  double saddle = 0.0;
};

// Collective. Starts from the orbitals of "Ca"; leaves the final orbitals in
// "Ca", their block energies in "ea", the AO one-particle density (active
// plus twice closed) in "D".
mcscf_casscf_result mcscf_casscf_driver(const mcscf_casscf_args& a);

} // namespace talvero

namespace talvero {

// Collective. An average of M states (state=target,M) needs M states of
// the CI space of st (st.NT determinants): more stop the run with a message
// that names the theory word, before any integral is transformed.
void mcscf_check_state_count(const char* word, int target, int M, const mcscf_casscf_state& st);

// Collective: the lines " CI State k: E = ... S^2 = ..." of the M states of
// the last CI step of st (master).
void mcscf_print_ci_states(const mcscf_casscf_state& st, int M);

// Collective. For the gradient of the averaged energy of a converged
// (variational) wave function: "Ca" from st.C, "D", "W" and the AO
// two-particle density over the stored integral record st.eri.
void mcscf_write_gradient_densities(mcscf_casscf_state& st);

// Collective: "Da" and "Db", the closed plus the state-averaged active
// spin densities.
void mcscf_spin_densities(const mcscf_casscf_state& st);

// Collective. The densities over basis functions of the converged MCSCF
// (orbitals st.C, averaged active densities, generalised Fock matrix st.G),
// packed: "D" = 2 C_c C_c^T + C_a gamma C_a^T and half of it in "mc.Do";
// "Da", "Db" = C_c C_c^T + C_a gamma_a,b C_a^T with the state-averaged
// active spin densities of the CI vectors; "W" = 2 C_o L C_o^T over the
// closed and active orbitals C_o with L = -C_o^T G, symmetric from its lower
// triangle.
void mcscf_gradient_densities(const mcscf_casscf_state& st);

struct corr_mcscf_args {
  const char* word = "MCSCF";      // names the run in its stops
  record_name<mixed_layout> eri{}; // every process's stored integral record
  double e_nuc = 0.0;
  double conv = 1e-6;        // on the largest gradient element
  int N = 0, nc = 0, no = 0, na = 0, nb = 0; // na, nb: active electrons
  int K = -1;                // CI excitation level (complete space when at or above the full level)
  int M = 1;
  std::vector<double> weights; // master: M weights (sum 1)
  int target = 0;            // the selected state (named in the stops)
  int Niter = 32;
  int final_density = 0;     // nonzero: the densities of the gradient (see above)
  // Nonzero: "Ca" holds the converged orbitals of a nearby geometry. A
  // complete active space then takes Newton steps that follow their
  // stationary point (see mcscf_newton_orbital_step) until one would exceed
  // 0.125; the quasi-Newton steps go on from there.
  int follow = 0;
  int escape = 1; // zero: a saddle point that meets the threshold is the solution
};

// Collective. MCSCF: determinant CI of the active space (of excitation
// level K) alternating with quasi-Newton orbital steps, then natural active
// orbitals and a last CI. Orbitals that meet the threshold but show negative
// curvature of the orbital rotations (a saddle point) are left along it,
// with the second-order steps of CAS-SCF from there on. Starts from "Ca";
// leaves the orbitals in "Ca" and the AO one-particle density in "D".
// Returns the M state energies of the last CI (master) and, on every
// process, whether the largest gradient element fell below conv at a
// minimum before the iteration limit (saddle: the curvature of one that the
// run could not leave).
mcscf_casscf_result corr_mcscf_driver(const corr_mcscf_args& a);

} // namespace talvero

namespace talvero {

// Developer checks of the CAS-SCF derivatives; collective, print on the
// master and return the largest deviation there.
//
// The orbital Hessian from the products of the NX unit rotation vectors:
// prints "H:", H - H^T and "H: max=" with its largest |element| (zero at a
// stationary point up to rounding); returns that maximum.
double mcscf_check_hessian(const mcscf_casscf_state& st);

// G against a quarter of the central differences (step 1e-4) of the
// weighted energy in every occupied coefficient, and the response G1 of
// unit coefficient changes against the differences of G; prints "G0:" and
// "H0:" (analytic minus numerical) and returns the larger maximum. The
// orbitals are restored exactly; st holds the CI step of them afterwards.
double mcscf_check_gradient_fd(mcscf_casscf_state& st);

// The energy-weighted density "W" of the driver against central differences
// (step 1e-4) of the energy of state a.target in every packed element of the
// overlap "S" (halved off the diagonal, where an element stands for two).
// The difference runs start from the orbitals of "Ca" as given and keep the
// stored integrals; the analytic run comes last, as its gradient densities
// replace the stored integrals. Prints "W(i,n) = analytic, analytic minus
// numerical" and "W: max=" of the difference transformed with Q = S C;
// returns that maximum. "S" is restored exactly.
double mcscf_check_density_fd(const mcscf_casscf_args& a);

} // namespace talvero
