// Connected-triples energies of a closed-shell reference from doubles
// amplitudes and integral blocks, with the back-contraction of the triples
// into doubles-, vvvo- and vooo-shaped records and the derivatives with
// respect to the orbital energies. The triples amplitudes of one occupied
// triple (P, Q, S) are built, used and dropped; nothing of size o^3 v^3 is
// held.
//
// Blocks (first index fastest): T_m the o sub-blocks v x v of the doubles
// record of dealt index m (T(a,b,l,m) at a + v b + v^2 l); R3_m the v^3
// block of "ci.Rvvvo" (R3(a,b,c,m)); R1_m the o sub-blocks v x o of
// "ci.Rvooo" (R1(a,l,n,m) at a + v l + v o n); R_m those of "ci.Rvvoo".
// Per-triple arrays X(a,b,c) at a + v b + v^2 c.
#pragma once

namespace talvero {

// The records of one triples call. The singles-triples variant also reads
// vvoo and t and writes Gr and Gvo; the plain one leaves them null.
struct dcc_triples_records {
  const char* vvoo = nullptr;  // R, vvoo integrals (singles variant)
  const char* vvvo = nullptr;  // R3
  const char* vooo = nullptr;  // R1
  const char* t = nullptr;     // replicated v x o singles (singles variant)
  const char* T = nullptr;     // doubles amplitudes
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Gr = nullptr;    // dE2/dR (singles variant)
  const char* Gvvvo = nullptr; // dE/dR3
  const char* Gvooo = nullptr; // dE/dR1
  const char* Gvo = nullptr;   // half dE2/dt (singles variant, replicated)
  const char* G = nullptr;     // back-contraction into the doubles shape
  const char* do_ = nullptr;   // dE/de_i (replicated o)
  const char* dv = nullptr;    // dE/de_a (replicated v)
};

// Collective. Overwrites G, Gvvvo, Gvooo, do, dv; returns the triples
// energy on the master (zero elsewhere). Timers "Evvvooo" and
// "vvvvooo terms" run inside (reported by the caller). A vanishing
// orbital-energy denominator stops the run naming the orbitals.
double dcc_triples_energy(const dcc_triples_records& r, int No, int Nv);

struct dcc_triples_st_energies {
  double triples = 0.0; // the energy of dcc_triples_energy
  double singles = 0.0; // the singles-triples energy
};
// Collective; also overwrites Gr and Gvo. Energies on the master.
dcc_triples_st_energies dcc_triples_st_energy(const dcc_triples_records& r, int No, int Nv);

// --- The per-triple steps (in-memory blocks).

// The blocks of one dealt occupied index.
struct dcc_triples_index_blocks {
  const double* T = nullptr;  // o v^2
  const double* R3 = nullptr; // v^3
  const double* R1 = nullptr; // v o^2
  const double* R = nullptr;  // o v^2 (singles variant)
};

// W(a,b,c) of the triple (P, Q, S) from the blocks of P, Q and S.
void dcc_triples_w_build(double* W, const dcc_triples_index_blocks& p,
                         const dcc_triples_index_blocks& q, const dcc_triples_index_blocks& s,
                         int P, int Q, int S, int No, int Nv);

// V(a,b,c), the singles-disconnected array, from the R blocks and t (v x o).
void dcc_triples_singles_term(double* V, const double* R_P, const double* R_Q, const double* R_S,
                              const double* t, int P, int Q, int S, int No, int Nv);

// The energy sums of one triple. Plain: [0] the I^2 term, [1] the W^2
// term. Singles variant: [0], [1] as the plain ones, [2] Iw Iv, [3] V W.
struct dcc_triples_point_out {
  double* Wb = nullptr;   // dE/dW, overwritten
  double* Vb = nullptr;   // dE2/dV (singles variant), overwritten
  double* d_occ = nullptr; // o accumulators (added to)
  double* d_vir = nullptr; // v accumulators (added to)
  double* sums = nullptr;  // 2 or 4 sums (added to)
};
void dcc_triples_point(const double* W, const double* e_occ, const double* e_vir,
                       const dcc_triples_point_out& out, int P, int Q, int S, int Nv);
void dcc_triples_st_point(const double* W, const double* V, const double* e_occ,
                          const double* e_vir, const dcc_triples_point_out& out, int P, int Q,
                          int S, int Nv);

// Finite-difference check of dcc_triples_point (a developer routine): the
// central differences (step 1e-4) of the triple's energy (both sums) by
// every element of W and every virtual orbital energy, against Wb and the
// virtual accumulators of one analytic pass. Prints "dv:" with the
// numerical virtual derivatives and "diff=", then "P:" with the numerical
// W derivatives and "P(diff): max=" with the difference matrix; then runs
// the point routine once more into the caller's out (as a plain call would)
// and returns the two largest differences. point: the routine checked.
struct dcc_triples_point_check_result {
  double vir_diff = 0.0; // largest |numerical - analytic| over the virtual energies
  double w_diff = 0.0;   // largest |numerical - analytic| over W
};
using dcc_triples_point_routine = void (*)(const double*, const double*, const double*,
                                           const dcc_triples_point_out&, int, int, int, int);
dcc_triples_point_check_result
dcc_triples_point_check(const double* W, const double* e_occ, const double* e_vir,
                        const dcc_triples_point_out& out, int P, int Q, int S, int Nv, int No,
                        dcc_triples_point_routine point = dcc_triples_point);

// Accumulator blocks of one index: G o v^2, Gvvvo v^3, Gvooo v o^2, Gr o v^2.
struct dcc_triples_index_accumulators {
  double* G = nullptr;
  double* Gvvvo = nullptr;
  double* Gvooo = nullptr;
  double* Gr = nullptr;
};
void dcc_triples_backcontract(const double* Wb, const dcc_triples_index_blocks& p,
                              const dcc_triples_index_blocks& q,
                              const dcc_triples_index_blocks& s,
                              const dcc_triples_index_accumulators& gp,
                              const dcc_triples_index_accumulators& gq,
                              const dcc_triples_index_accumulators& gs, int P, int Q, int S,
                              int No, int Nv);
void dcc_triples_st_backcontract(const double* Vb, const double* R_P, const double* R_Q,
                                 const double* R_S, const double* t, double* Gr_P, double* Gr_Q,
                                 double* Gr_S, double* Gvo, int P, int Q, int S, int No, int Nv);

} // namespace talvero
