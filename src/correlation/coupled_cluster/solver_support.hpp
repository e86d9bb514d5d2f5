// The DIIS amplitude iteration shared by the closed-shell amplitude solvers:
// setting checks, record lifetimes, closed-shell scalar products, the
// circular DIIS history and the preconditioned step. Internal to the room.
#pragma once

#include <vector>

#include "correlation/coupled_cluster/amplitude_solvers.hpp"

namespace talvero::ccs {

// Every process: stops the run with a message naming the `ci` key when the
// history length K lies outside 1..largest (the amplitude solvers'
// dcc_max_diis unless given) or the iteration limit is below 1.
void check_settings(int K, int iterations, int largest = dcc_max_diis);

// Records created in order and freed in reverse order when the scope ends.
class record_scope {
public:
  record_scope() = default;
  record_scope(const record_scope&) = delete;
  record_scope& operator=(const record_scope&) = delete;
  ~record_scope();
  void create(const char* name, int a, int b, int c, int d, int slots = 1);
  // A record created elsewhere that the scope frees with its own.
  void add(const char* name) { names_.push_back(name); }
  // Replicated rows x cols record.
  void create_replicated(const char* name, int rows, int cols, int slots = 1) {
    create(name, rows, cols, 0, 0, slots);
  }
  // Doubles record (V, V, N, N) dealt over the last index.
  void create_doubles(const char* name, int N, int V, int slots = 1) {
    create(name, V, V, N, N, slots);
  }

private:
  std::vector<const char*> names_;
};

// Amplitudes T and residual G of one solver: the doubles part (distributed)
// and, for the singles-and-doubles solvers, the singles part (replicated
// V x N). T1 null: doubles only.
struct vector_parts {
  const char* T2 = nullptr;
  const char* G2 = nullptr;
  const char* T1 = nullptr;
  const char* G1 = nullptr;
};

// <X | Y~> over doubles records and 2 <X | Y> over singles records: the
// value on the master, 0 elsewhere.
double dot_doubles(const char* X, const char* Y, int N, int V);
double dot_singles(const char* X, const char* Y, int N, int V);
// The master's value on every process.
double broadcast(double x);
int broadcast(int x);

// Z = Z + w Y over doubles or singles records (w counts on the master).
void add_doubles(const char* Z, const char* Y, double w, int N, int V);
void add_singles(const char* Z, const char* Y, double w, int N, int V);
// Z = w Y.
void set_doubles(const char* Z, const char* Y, double w, int N, int V);
void set_singles(const char* Z, const char* Y, double w, int N, int V);

// First-order start X = -Y / D (doubles, and singles when X1 is given).
void first_order(const char* X2, const char* Y2, const char* X1, const char* Y1, const char* eo,
                 const char* ev, int N, int V);

// The circular DIIS history: "ci.T1K", "ci.G1K" (with singles), "ci.T2K" and
// "ci.G2K" of K slots, created on construction and freed in reverse order.
// `scaled`: the weights of diis_coefficients_scaled, which keep the short
// residuals of a long history (the excited-state solver's).
class diis_history {
public:
  diis_history(int N, int V, int K, bool singles, bool scaled = false);
  diis_history(const diis_history&) = delete;
  diis_history& operator=(const diis_history&) = delete;
  // Stores T and G in the current slot, replaces both by their DIIS
  // extrapolation, prints the " diis:" line and advances the slot.
  void extrapolate(const vector_parts& v);
  // Starts the history again at slot 0 with no vector kept.
  void restart() { slot_ = filled_ = 0; }

private:
  record_scope records_;
  int N_, V_, K_;
  bool singles_, scaled_;
  int slot_ = 0, filled_ = 0;
  std::vector<double> B_; // master: packed K x K residual overlaps
  std::vector<double> c_;
};

// The residual norm below which a CI iteration leaves the Ritz vectors of
// ritz_history for DIIS.
inline constexpr double kRitzResidual = 1e-5;
// The residual norm below which a coupled-cluster iteration leaves DIIS for
// the Ritz vectors (until kRitzResidual).
inline constexpr double kRitzStart = 1e-2;

// The subspace of the passes of a CI in intermediate normalisation (CID,
// CISD: the vector |0> + T, the residual G = R + H T - E T with R the
// inhomogeneity, H relative to the reference energy). DIIS on (T, G) only
// shortens the residual, which vanishes at every root with a reference
// part: on stretched bonds, whose roots lie within 1e-4 hartree of each
// other (F2 at twice its bond length, STO-3G), it led CID and CISD to the
// third root of the reference's symmetry. The kept passes and the reference
// span a subspace whose lowest Ritz vector replaces the pass's (T, G): a
// Davidson iteration with the denominator step as its correction, whose
// energies are upper bounds and which follows the lowest root the
// reference reaches, to a residual of kRitzResidual: the kept passes then
// become too alike for the subspace to resolve the last digits, and DIIS
// finishes on the root reached. The records "ci.T1K", "ci.T2K" keep the
// vectors and "ci.G1K", "ci.G2K" their images H T, K slots, as the DIIS
// history does (the two are not used together). The coupled-cluster
// iterations take the same steps with the images of their full residual,
// terms not linear in T included: the projected matrix is then not
// symmetric and the Ritz pair is its lowest real one with a reference part
// (a Galerkin step, which keeps the solution of the equations as its fixed
// point). DIIS alone stalled on the plateau of stretched F2 (CCD, CCSD:
// three roots within 5e-4 hartree, equal to the CI ones with one virtual
// orbital) and jumped with coefficients of 1e3 to the third root.
class ritz_history {
public:
  // linear: a CI (H symmetric); else the images hold the coupled-cluster
  // terms not linear in T and the projected matrix is not symmetric.
  ritz_history(int N, int V, int K, bool singles, bool linear = true);
  ritz_history(const ritz_history&) = delete;
  ritz_history& operator=(const ritz_history&) = delete;
  // Stores T and H T = G + E T - R in the current slot and replaces T and
  // G by the lowest Ritz vector (reference coefficient 1) and its residual;
  // returns its energy on every process (E counts on the master). Where no
  // Ritz vector has a reference part, T and G stay and E is returned.
  double extrapolate(const vector_parts& v, double E, const char* R1, const char* R2);

private:
  record_scope records_;
  int N_, V_, K_;
  bool singles_, linear_;
  int slot_ = 0, filled_ = 0;
  std::vector<double> S_, M_, h_; // master: K x K overlaps and <T_k|H T_l>, K couplings
};

// The step T = T - A^-1 G of the doubles solvers over orbitals whose Fock
// blocks are not diagonal (the local words' localised orbitals), with
// A T = Fvv T + T Fvv - T Foo - Foo T the Fock part of the residual: in the
// eigenbasis of Foo and Fvv A is the denominator of the eigenvalues, so the
// step is the canonical one carried to the local orbitals. The step with
// the diagonal of the Fock blocks alone ignores their off-diagonal part and
// leaves DIIS a contraction of about 0.75 per pass (stretched water 6-31G,
// localised occupied and virtual orbitals: 66 passes to 1e-10 against 21
// for canonical CCD). The eigenvectors and work records are created on
// construction (Foo, Fvv: replicated N x N and V x V records) and freed in
// reverse order.
class fock_basis_step {
public:
  fock_basis_step(const char* Foo, const char* Fvv, int N, int V);
  fock_basis_step(const fock_basis_step&) = delete;
  fock_basis_step& operator=(const fock_basis_step&) = delete;
  // T = T - A^-1 G over the doubles of v (doubles-only solvers); the step
  // is masked with the pair domains when they are given.
  void apply(const vector_parts& v, const char* domains = nullptr) const;

private:
  // Z = X with its four indices carried by the eigenvectors (forward: local
  // to eigenbasis), through the work record W.
  void transform(const char* Z, const char* X, const char* W, bool forward) const;
  record_scope records_;
  int N_, V_;
};

// One pass's figures of the energy-quotient iteration.
struct pass_figures {
  double nT = 0.0, eR = 0.0, eG = 0.0, E = 0.0, nG = 0.0;
};

// The iteration of the CI and CC solvers: per pass the residual (callback),
// the energy quotient E = (eR + eG) / (1 + nT), G = G - E T, the residual
// norm, the iteration line (format with it, E, sqrt nT, sqrt nG), the
// convergence test, the Ritz or DIIS extrapolation and the step T = T - G / D.
struct energy_iteration {
  const char* eo = nullptr;
  const char* ev = nullptr;
  vector_parts v;
  const char* R1 = nullptr; // singles inhomogeneity (Fvo) for eR
  const char* R2 = nullptr; // doubles inhomogeneity (vvoo) for eR
  int N = 0, V = 0, K = 0, iterations = 0;
  double threshold = 0.0;
  const char* line = nullptr;
  const char* method = nullptr; // name in the not-converged line
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  const fock_basis_step* fock = nullptr; // as in pair_energy_iteration
  // A CI (the equations linear in T, H symmetric): the pass's vector is the
  // lowest Ritz vector of the kept passes with the reference (ritz_history)
  // until the residual is below kRitzResidual, then the DIIS combination.
  // The coupled-cluster equations: DIIS until kRitzStart, the Ritz vectors
  // until kRitzResidual, then DIIS.
  bool ci = false;
};

template <class F>
dcc_solver_result run_energy_iteration(const energy_iteration& s, F&& residual,
                                       pass_figures* last = nullptr);

// The iteration of the first-order (left-hand) equations: per pass G = Y,
// the left-hand terms of Z (callback), G = G - ec Z, the residual norm and
// the line " it.%3d: G = ...", the convergence test, DIIS on (Z, G) and the
// step Z = Z - G / D. v holds Z as its T parts.
struct response_iteration {
  const char* eo = nullptr;
  const char* ev = nullptr;
  vector_parts v;
  const char* Y1 = nullptr;
  const char* Y2 = nullptr;
  double ec = 0.0; // counts on the master
  int N = 0, V = 0, K = 0, iterations = 0;
  double threshold = 0.0;
  const char* method = nullptr;
  const fock_basis_step* fock = nullptr; // as in pair_energy_iteration
};

template <class F>
dcc_solver_result run_response_iteration(const response_iteration& s, F&& terms);

// The doubles iteration whose energy is the pair sum <T|R> over the pair
// integrals R (the CCD tails of the MP2-started solvers): per pass the
// residual G (callback), E = <T|R>, the line s.line (it, E, |T|, |G|), the
// convergence test, DIIS on (T, G) and T = T - G / D. No pass is made for
// an iteration limit of 0 or less: E stays s.start_energy. The caller
// reports a non-converged end (its lines follow the loop).
struct pair_energy_iteration {
  const char* eo = nullptr;
  const char* ev = nullptr;
  vector_parts v; // doubles only
  const char* R2 = nullptr;
  int N = 0, V = 0, iterations = 0;
  double threshold = 0.0;
  double start_energy = 0.0;
  const char* line = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  // Non-diagonal Fock blocks: the step in their eigenbasis (null: T - G / D).
  const fock_basis_step* fock = nullptr;
  const char* domains = nullptr; // pair domains of that step (null: none)
};

template <class F>
dcc_solver_result run_pair_energy_iteration(const pair_energy_iteration& s,
                                            diis_history& history, F&& residual);

// Not-converged line on the master.
void report_not_converged(const char* method, int passes, double residual, double threshold);

// Every process: a solver that ended at its limit (r.converged 0) stops the
// run with status 1 and no result, the line naming the equations
// ("CCSD equations"), the passes made, the last residual norm and what set
// the limit.
void require_converged(const dcc_solver_result& r, const char* equations,
                       const char* limit = dcc_ci_iterations_limit);

// Figures of the amplitudes (nT, eR) in the closed-shell metric, master.
double norm2(const vector_parts& v, int N, int V);
double inhomogeneity_product(const vector_parts& v, const char* R1, const char* R2, int N, int V);
// G = G - E T over both parts; E counts on the master.
void shift_residual(const vector_parts& v, double E, int N, int V);
double residual_norm2(const vector_parts& v, int N, int V);
double residual_product(const vector_parts& v, int N, int V);
// T = T - G / D over both parts.
void denominator_step(const vector_parts& v, const char* eo, const char* ev, int N, int V);

} // namespace talvero::ccs

#include "correlation/coupled_cluster/solver_support_loop.hpp"
