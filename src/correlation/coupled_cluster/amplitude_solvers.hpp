// DIIS-accelerated amplitude solvers of the closed-shell distributed family:
// CID (AO ladder or stored vvvv integrals), CCD, CISD and CCSD, and the
// first-order (left-hand) equations of CCD and CCSD. All collective: every
// process passes the same request. The history length K must lie in 1..8
// and the iteration limit be at least 1; other values stop the run with a
// message naming the `ci` key. A solver that reaches its limit prints a
// not-converged line and returns converged = 0.
#pragma once

namespace talvero {

// Outcome of one solver call, the same on every process.
struct dcc_solver_result {
  int converged = 0;   // 1 when the residual norm reached the threshold
  int passes = 0;      // passes run
  double energy = 0.0; // correlation energy of the last pass (0 for E1)
  double residual = 0.0; // residual norm of the last pass
};

// Largest DIIS history of these solvers; the excited-state solver keeps
// its own, longer one (the second value of key ndiis, default
// dcc_diis_states).
inline constexpr int dcc_max_diis = 8;
inline constexpr int dcc_max_diis_states = 64;
inline constexpr int dcc_diis_states = 32;

// What sets the iteration limit of the family's solvers, for the line of a
// solver that stops at it.
inline constexpr const char* dcc_ci_iterations_limit =
    "key iterations of the ci group, by default the SCF limit";

// CID with the particle-particle ladder over the stored AO integrals.
struct dcc_cid_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* oooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* T = nullptr;
  double threshold = 0.0;
  const char* Z = nullptr;    // T / (1 + <T|T~>) on return
  const char* G = nullptr;    // residual, created and freed here
  const char* Tao = nullptr;  // AO amplitude work record
  const char* Zao = nullptr;  // AO form of Z on return
  const char* Gao = nullptr;  // AO ladder work record
  const char* eri = nullptr;  // stored AO integral record
  const char* coef = nullptr; // MO coefficients (n x n)
  const double* reference_energy = nullptr;
  double* total_energy = nullptr; // written on the master
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int iterations = 0;
  int K = 0;
};
dcc_solver_result dcc_solve_cid(const dcc_cid_request& r);

// CID over the stored MO vvvv integrals; residual "ci.Gvvoo".
struct dcc_cid_stored_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* oooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvv = nullptr;
  double threshold = 0.0;
  const char* T = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  int N = 0;
  int V = 0;
  int iterations = 0;
  int K = 0;
};
dcc_solver_result dcc_solve_cid_stored(const dcc_cid_stored_request& r);

// CCD; ao_ladder nonzero: the ladder over the stored AO integrals, else over
// vvvv. The residual is the projection of (H - E0) exp(T) Phi0.
struct dcc_ccd_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* oooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvv = nullptr;
  double threshold = 0.0;
  const char* T = nullptr;
  const char* G = nullptr;
  const char* Woooo = nullptr; // work records, created and freed here
  const char* Wvvoo = nullptr;
  const char* Xoo = nullptr;
  const char* Xvv = nullptr;
  const char* Tao = nullptr;
  const char* Gao = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int ao_ladder = 0;
  int iterations = 0;
  int K = 0;
};
dcc_solver_result dcc_solve_ccd(const dcc_ccd_request& r);

// CCSD. G1, G2, A, B and the Q records are created and freed here. T2
// holds the coefficients of the doubly excited determinants in exp(T) Phi0,
// t2 + t1 t1 (T2[a,b,i,j] = t(ab,ij) + T1[a,i] T1[b,j]), the residuals the
// projections of (H - E0) exp(T) Phi0; the energy is 2 <T1|Fvo> + <T2|R~>.
struct dcc_ccsd_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  double threshold = 0.0;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
  const char* T1 = nullptr;
  const char* T2 = nullptr;
  const char* G1 = nullptr;
  const char* G2 = nullptr;
  const char* A = nullptr;
  const char* B = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvo = nullptr;
  const char* Qvv = nullptr;
  const char* Tao = nullptr;
  const char* Gao = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int ao_ladder = 0;
  int iterations = 0;
  int K = 0;
};
dcc_solver_result dcc_solve_ccsd(const dcc_ccsd_request& r);

// CISD (always 5 history slots); residuals "ci.Gvo", "ci.Gvvoo".
struct dcc_cisd_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  double threshold = 0.0;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
  const char* T1 = nullptr;
  const char* T2 = nullptr;
  const char* Z = nullptr; // T2 / (1 + nT) with the AO ladder
  const char* Tao = nullptr;
  const char* Zao = nullptr;
  const char* Gao = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int ao_ladder = 0;
  int iterations = 0;
};
dcc_solver_result dcc_solve_cisd(const dcc_cisd_request& r);

// First-order equations of CCD for Z2 with right-hand side Y2.
struct dcc_e1_ccd_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* oooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvv = nullptr;
  double threshold = 0.0;
  const char* T2 = nullptr;
  const char* Z2 = nullptr;
  const char* Y2 = nullptr;
  const char* G2 = nullptr;
  const char* Woooo = nullptr;
  const char* Wvvoo = nullptr;
  const char* Xoo = nullptr;
  const char* Xvv = nullptr;
  const char* Tao = nullptr;
  const char* Gao = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int ao_ladder = 0;
  int iterations = 0;
  int K = 0;
};
dcc_solver_result dcc_solve_e1_ccd(const dcc_e1_ccd_request& r);

// First-order equations of CCSD for (Z1, Z2) with right-hand side (Y1, Y2);
// start nonzero: start from -Y / D, else from T / (1 + nT).
struct dcc_e1_ccsd_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  double threshold = 0.0;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
  const char* T1 = nullptr;
  const char* T2 = nullptr;
  const char* Z1 = nullptr;
  const char* Z2 = nullptr;
  const char* Y1 = nullptr;
  const char* Y2 = nullptr;
  const char* G1 = nullptr;
  const char* G2 = nullptr;
  const char* A = nullptr;
  const char* B = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvo = nullptr;
  const char* Qvv = nullptr;
  const char* Tao = nullptr;
  const char* Gao = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int start = 0;
  int ao_ladder = 0;
  int iterations = 0;
  int K = 0;
};
dcc_solver_result dcc_solve_e1_ccsd(const dcc_e1_ccsd_request& r);

// Excited states on top of the CCSD amplitudes (T1, T2): the right vectors
// of the n_states lowest singlet states of the CCSD Jacobian together, by a
// subspace iteration for a non-symmetric matrix started from n_starts CIS
// singles vectors (slots of `starts`; none: the one in U1), each with its
// first-order doubles, following as many states as it has starts until
// those above the asked ones are settled there; the selected state
// `target` (from 0, in order of energy) leaves its right vector in (U1,
// U2, unit length) and its total energy in total_energy. Then (with
// `left`) its left vector (V1, V2) of the same eigenvalue by a DIIS
// iteration, scaled so that <V | U> = 1. The trial vectors and their
// images ("ci.T1K", "ci.T2K", "ci.G1K", "ci.G2K": at most the starts plus 8
// per asked state, then the subspace restarts from the followed states'
// vectors), the residual G1, G2, the work records and the left iteration's
// DIIS history (K slots) are created and freed here.
struct dcc_ccsd_state_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  double threshold = 0.0;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* vvvv = nullptr;
  const char* T1 = nullptr;
  const char* T2 = nullptr;
  const char* U1 = nullptr;
  const char* U2 = nullptr;
  const char* V1 = nullptr;
  const char* V2 = nullptr;
  const char* G1 = nullptr;
  const char* G2 = nullptr;
  const char* A = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvo = nullptr;
  const char* Qvv = nullptr;
  const char* Tao = nullptr; // right iteration: AO ladder work and result
  const char* Gao = nullptr;
  const char* Zao = nullptr; // left iteration: AO ladder work and result
  const char* Yao = nullptr;
  const char* eri = nullptr;
  const char* coef = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr; // the state's total energy (master)
  int n = 0;
  int c0 = 0;
  int N = 0;
  int V = 0;
  int ao_ladder = 0;
  int iterations = 0;
  int K = 0; // DIIS history of the left iteration, 1 .. dcc_max_diis_states
  int left = 1; // 0: the right vector alone (no density follows)
  const char* starts = nullptr; // CIS singles vectors (V x N, 2 <x | x> = 1)
  int n_starts = 1;
  int n_states = 1;                // states solved together, at most n_starts
  int target = 0;                  // the selected one, from 0
  double* state_energies = nullptr; // master: their total energies (n_states)
};
// The CIS states that start the n_states lowest CCSD excited states: more
// than the states, since correlation reorders them (N occupied, V virtual
// orbitals).
int dcc_ccsd_state_starts(int n_states, int N, int V);
// The CIS states solved for those starts: room above them for the rest of
// a degenerate set that the last start opens (a set of five whole).
int dcc_ccsd_state_start_slots(int n_states, int N, int V);
struct dcc_ccsd_state_result {
  dcc_solver_result right, left;
  double overlap = 0.0; // <V | U> after the left iteration
};
dcc_ccsd_state_result dcc_solve_ccsd_state(const dcc_ccsd_state_request& r);

} // namespace talvero
