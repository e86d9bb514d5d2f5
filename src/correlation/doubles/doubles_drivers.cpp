// The closed-shell doubles iteration shared by CCD and CID: transformation
// of the stored integrals into dealt pair blocks, first-order amplitudes,
// then residual, CI-like energy, DIIS over four slots and the denominator
// step until the residual norm drops below the threshold; for CID the
// response part after it (densities, Lagrangian, orbital response and the
// AO two-particle density); the unrestricted CCD and CID.
#include "correlation/doubles/doubles_drivers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/open_shell_transform.hpp"
#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_densities.hpp"
#include "correlation/doubles/doubles_open.hpp"
#include "correlation/doubles/doubles_terms.hpp"
#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/incore/incore_pdm.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/mp2/zvector.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "numeric/linear_algebra/reference_ritz.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

// These strings are the keys of the timers: the reset, start, stop and report calls must use the
// same text, so they are kept as constants.
constexpr const char* kStageOooo = "CI contributions <ij||kl>";
constexpr const char* kStageRing = "CI contributions <ac||ik>";
constexpr const char* kStageVvvv = "CI contributions <ab||cd>";
constexpr const char* kStageCc = "CC contributions";

// Spin parts of a closed-shell dot product: the same-spin part p (equal for
// both spins) and the opposite-spin part q; the total is 2p + q.
struct SpinDot {
  // p is 1/4 sum (X^T - X)(Y^T - Y) and q is sum X Y, so 2p + q equals the sum of (2X - X^T) Y.
  // For X = Y with a single off-diagonal element 1, p = 0.5, q = 1 and the total is 2.
  double p = 0.0, q = 0.0;
  double total() const { return 2.0 * p + q; }
};

// Collective: every process must make the call, but p and q count on the master alone. kx and ky
// choose the copy, which matters for the four-slot history records.
SpinDot dot_drivers(const char* X, const char* Y, int no, int nv, int kx = 0, int ky = 0) {
  SpinDot d;
  mcscf_dist_amplitude_dot(X, Y, &d.p, &d.q, kx, ky, no, nv);
  return d;
}

void timed(const char* stage, bool report, auto&& work) {
  // The work runs between the start and stop marks on every process. The callers pass report on
  // the first pass, so the stage time is listed after one iteration and again at the end of the
  // run.
  timer_op(stage, '-');
  work();
  timer_op(stage, '+');
  if (report) timer_op(stage, 'r');
}

// Holds a reference to the caller's arguments, so it must not outlive them. no and nv leave out
// the nc core orbitals.
struct Closed {
  const doubles_driver_args& a;
  bool ccd;
  int no, nv;
};

void print_header(const Closed& c) {
  if (!run_state.master) return;
  // NT counts all index quadruples (i, a, j, b) without using symmetry: no = 5 and nv = 2 give 10
  // * 10 = 100.
  const int NT = (c.no * c.nv) * (c.no * c.nv);
  std::printf(c.ccd ? "\n\n Coupled Cluster Equations with Double Substitutions:\n"
                    : "\n\n Configuration Interaction with Double Substitutions:\n");
  std::printf(" Nc= %2d, Noa= %2d, Nob= %2d, Nva= %3d, Nvb= %3d, NT= %d\n", c.a.nc, c.no, c.no,
              c.nv, c.nv, NT);
  std::fflush(stdout);
}

// The integral pair blocks of the occupied orbitals.
void transform_integrals(const Closed& c) {
  const doubles_driver_args& a = c.a;
  timer_op("integral transformation (nn|nj)", '0');
  timer_op("integral transformation (nn|nj)", '-');
  // The steps form a chain: the first-index record Rnnnop feeds the second-index step, whose two
  // records feed the final block transformation. Rnnnop stays afterwards because the CID response
  // part still needs it.
  dcc_transform_ao_eri_first_index(rec::Rnnnop, a.integrals, a.Ca, a.n, a.nc, c.no);
  timer_op("integral transformation (nn|nj)", '+');
  timer_op("integral transformation (nn|nj)", 'r');
  timer_op("integral transformation (ai|bj)", '0');
  timer_op("integral transformation (ai|bj)", '-');
  corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, a.Ca, a.n, a.nc, c.no);
  // Fills the vovo, vvoo and oooo records, which closed_shell_doubles has created before this
  // call.
  corr_dist_block_transform(rec::Rvovopq, rec::Rvvoopq, rec::Roooopq, rec::Rnonopq, rec::Rnnoopq,
                            a.Ca, a.n, a.nc, c.no, c.nv);
  timer_op("integral transformation (ai|bj)", '+');
  timer_op("integral transformation (ai|bj)", 'r');
}

// G = K + D T + the CI terms (+ the CC terms).
void residual_drivers(const Closed& c, bool first) {
  const doubles_driver_args& a = c.a;
  const int no = c.no, nv = c.nv;
  // With c = 0 the old G isn't read, so each pass starts afresh from the integrals K.
  mcscf_dist_amplitude_combine(rec::Gvovopq, rec::Rvovopq, 0, 0, no, nv, 0.0, 1.0, 0);
  // Mode 1 multiplies by Delta instead of dividing: this adds the orbital-energy part of the
  // Hamiltonian acting on T. The later step divides the finished residual by the same Delta.
  mcscf_dist_amplitude_update(rec::Gvovopq, rec::Tvovopq, a.ea, a.nc, no, nv, 1.0, 1.0, 1);
  timed(kStageOooo, first, [&] {
    mcscf_doubles_oooo_ladder(rec::Gvovopq, rec::Tvovopq, rec::Roooopq, no, nv);
  });
  timed(kStageRing, first, [&] {
    mcscf_doubles_ring_term(rec::Gvovopq, rec::Tvovopq, rec::Rvvoopq, rec::Rvovopq, no, nv);
  });
  timed(kStageVvvv, first, [&] {
    mcscf_doubles_vvvv_ao_ladder(rec::Gvovopq, rec::Tvovopq, a.integrals, a.Ca,
                                 c.ccd ? rec::Anonopq : rec::Ann, rec::Dnn, rec::Fnn, a.nc, no,
                                 nv, a.n);
    corr_dist_transpose_blocks(rec::Gvovopq, no, nv);
  });
  // The terms up to here are linear in T and complete the CID case. The shift -E T is still absent
  // in both methods; the caller subtracts it once the energy is known.
  if (!c.ccd) return;
  timed(kStageCc, first, [&] {
    // The intermediates depend on the current T, so they are rebuilt in each pass and must be
    // ready before the two quadratic terms that read them.
    corr_ccd_oooo_intermediate(rec::Qoooopq, rec::Rvovopq, rec::Tvovopq, no, nv);
    corr_ccd_ring_intermediates(rec::Rvovopq, rec::Tvovopq, rec::Qvovopp, rec::Qvovop, rec::Qoopp,
                                rec::Qvvpp, no, nv);
    mcscf_ccd_quadratic_oooo(rec::Gvovopq, rec::Tvovopq, rec::Qoooopq, no, nv);
    mcscf_ccd_quadratic_ovov(rec::Gvovopq, rec::Tvovopq, rec::Qvovopp, rec::Qvovop, rec::Qoopp,
                             rec::Qvvpp, no, nv);
  });
}

// The residual norm below which the CID iteration leaves the Ritz vectors
// for DIIS (the last passes become too alike to resolve the last digits).
inline constexpr double kCidRitzResidual = 1e-5;

// DIIS history of four slots (packed overlaps B, next slot s, n in use),
// with the energy E of each slot's amplitudes (the CID Ritz step).
struct Diis {
  // B is the packed lower triangle of a 4 x 4 matrix, 4 * 5 / 2 = 10 elements, with (r, k), r >=
  // k, at r(r + 1)/2 + k; slots 3 and 1 meet at 7.
  double B[10] = {};
  double E[4] = {};
  // s is the slot to be written next and runs 0, 1, 2, 3, 0; n grows to 4 and stays there, so the
  // oldest slot is the one replaced.
  int s = 0, n = 0;
};

// CID in intermediate normalisation: while the residual is above
// kRitzResidual the step starts from the lowest Ritz vector of the kept
// amplitudes with the reference in place of the DIIS combination (DIIS asks
// only for a short residual, which vanishes at every root with a reference
// part: on F2 at twice its bond length, STO-3G, it jumped to the third of
// three roots within 5e-4 hartree). A slot holds T_k and its residual
// G_k = K + A T_k - E_k T_k, so A T_k = G_k + E_k T_k - K. Returns false
// (nothing changed) when no Ritz vector has a reference part.
bool ritz_combine(const Closed& c, const Diis& d) {
  // The caller has stored the newest slot before this call, so m is at least 1; the loop that
  // rebuilds T and G relies on that for its overwriting first pass.
  const int no = c.no, nv = c.nv, m = d.n;
  const std::size_t packed = std::size_t(m) * std::size_t(m + 1) / 2;
  std::vector<double> S(packed, 0.0), H(packed, 0.0), h(std::size_t(m), 0.0);
  // h_k = <K|T_k> is the coupling of slot k to the reference. Like the dots below, it is
  // meaningful on the master, while all processes must take part in forming it.
  for (int k = 0; k < m; ++k)
    h[std::size_t(k)] = dot_drivers(rec::Rvovopq, rec::TpqK, no, nv, 0, k).total();
  for (int k = 0; k < m; ++k)
    for (int l = 0; l <= k; ++l) {
      // Only k >= l is formed, in packed order: k = 2, l = 1 goes to 3 + 1 = 4.
      const double skl = dot_drivers(rec::TpqK, rec::TpqK, no, nv, k, l).total();
      const double tg = dot_drivers(rec::TpqK, rec::GpqK, no, nv, k, l).total();
      const std::size_t at = std::size_t(k * (k + 1) / 2 + l);
      S[at] = skl;
      // This is <T_k|A T_l> obtained from stored records, without applying A again: A T_l = G_l +
      // E_l T_l - K, and the dot of T_k with K is h_k.
      H[at] = tg + d.E[l] * skl - h[std::size_t(k)];
    }
  int found = 0;
  std::vector<double> w(std::size_t(m), 0.0);
  double E = 0.0;
  // Only the master has valid overlaps, so it alone solves the small problem; w and E stay zero
  // elsewhere.
  if (run_state.master) {
    const reference_ritz_result r = reference_ritz_lowest(S.data(), h.data(), H.data(), m);
    if (r.found) {
      found = 1;
      E = r.energy;
      for (int k = 0; k < m; ++k) w[std::size_t(k)] = r.c[std::size_t(k)];
    }
  }
  // The combinations below are collective, so all processes must agree on whether to go on; a
  // branch taken by the master alone would leave it waiting.
  message(&found, 1, MSG_INT, 0, 'b');
  if (!found) return false;
  // T = sum c_k T_k; G = K + A T - E T = sum c_k G_k + sum c_k (E_k - E) T_k
  // + (1 - sum c_k) K. The weights, E and the E_k count on the master only:
  // the combination takes its factors from there.
  double sum = 0.0;
  for (int k = 0; k < m; ++k) {
    // The factor 0 for the first slot overwrites the old T and G without reading them; later slots
    // add to the result.
    const double keep = k == 0 ? 0.0 : 1.0, ck = w[std::size_t(k)];
    sum += ck;
    mcscf_dist_amplitude_combine(rec::Tvovopq, rec::TpqK, 0, k, no, nv, keep, ck, 0);
    mcscf_dist_amplitude_combine(rec::Gvovopq, rec::GpqK, 0, k, no, nv, keep, ck, 0);
    // Must follow the G_k combination, which at k = 0 overwrites G and would wipe out this term.
    // It replaces the old shift E_k by the new common one E.
    mcscf_dist_amplitude_combine(rec::Gvovopq, rec::TpqK, 0, k, no, nv, 1.0, ck * (d.E[k] - E), 0);
  }
  // Each G_k contains K once, so their weighted sum contains it sum c_k times. With weights
  // summing to 0.9 another 0.1 K is added, which leaves exactly one K in the residual.
  mcscf_dist_amplitude_combine(rec::Gvovopq, rec::Rvovopq, 0, 0, no, nv, 1.0, 1.0 - sum, 0);
  return true;
}

// E: the energy of the amplitudes in Tvovopq (on the master); residual: the
// norm of their residual in Gvovopq (on every process).
void extrapolate(const Closed& c, Diis& d, double E, double residual) {
  const int no = c.no, nv = c.nv;
  // The count rises before the overlaps are formed, so the slot about to be filled is included in
  // them.
  d.n = std::min(d.n + 1, 4);
  // The energy must be kept with its slot, because ritz_combine needs the E_k that was subtracted
  // in G_k to recover A T_k.
  d.E[d.s] = E;
  // T and its residual go into the same slot number, so that one set of weights can later be
  // applied to both.
  mcscf_dist_amplitude_combine(rec::TpqK, rec::Tvovopq, d.s, 0, no, nv, 0.0, 1.0, 0);
  mcscf_dist_amplitude_combine(rec::GpqK, rec::Gvovopq, d.s, 0, no, nv, 0.0, 1.0, 0);
  // Just the row and column of the new slot change. After the wrap to s = 0 with four slots in
  // use, the elements 0, 1, 3 and 6 are renewed and the other six stay valid.
  for (int m = 0; m < d.n; ++m) {
    const double b = dot_drivers(rec::GpqK, rec::GpqK, no, nv, m, d.s).total();
    const int r = std::max(m, d.s), k = std::min(m, d.s);
    d.B[r * (r + 1) / 2 + k] = b;
  }
  // The residual was broadcast and found is shared inside ritz_combine, so all processes take the
  // same branch. If no Ritz vector is accepted, T and G are untouched and the DIIS combination
  // below still works on the full history.
  if (!c.ccd && residual > kCidRitzResidual && ritz_combine(c, d)) {
    d.s = (d.s + 1) % 4;
    return;
  }
  // The weights of the master decide: the combinations take their scalar factors from there, so
  // the defaults on the other processes have no effect.
  double w[4] = {1.0, 0.0, 0.0, 0.0};
  if (run_state.master) {
    diis_coefficients(d.B, w, d.n);
    if (!c.ccd) diis_print(w, d.s, d.n);
  }
  // Advanced after the DIIS printout, which shows the slot just filled.
  d.s = (d.s + 1) % 4;
  // Combining T and G with the same weights gives the extrapolated amplitudes and their matching
  // residual; the caller then applies the denominator step to this pair.
  for (int m = 0; m < d.n; ++m) {
    const double keep = m == 0 ? 0.0 : 1.0;
    mcscf_dist_amplitude_combine(rec::Tvovopq, rec::TpqK, 0, m, no, nv, keep, w[m], 0);
    mcscf_dist_amplitude_combine(rec::Gvovopq, rec::GpqK, 0, m, no, nv, keep, w[m], 0);
  }
}

// The format needs eight floating-point fields, in the order aa, bb, ab, total, each an energy and
// a norm. The same-spin values are passed twice because alpha and beta are equal here. For the
// master, where the dots are valid.
void print_parts(const char* f, const SpinDot& e, const SpinDot& t) {
  std::printf(f, e.p, std::sqrt(t.p), e.p, std::sqrt(t.p), e.q, std::sqrt(t.q), e.total(),
              std::sqrt(t.total()));
}

// The response part of closed-shell CID from the converged amplitudes T
// (reference weight c0^2): the normalised amplitudes S = c0^2 T, the
// one-particle density in the orbital basis over "Da", the two-particle
// density blocks, the orbital Lagrangian "Ynop", the orbital response (the
// relaxed densities "Da", "D" and "W"), and the stored integral record
// rewritten into the AO two-particle density. The records above the
// integral pair blocks are this part's; the pair blocks stay for the
// caller to free.
void cid_response(const Closed& c, double c02) {
  const doubles_driver_args& a = c.a;
  const int no = c.no, nv = c.nv, n = a.n;
  // S differs from T by the factor c0^2 alone, so products S T carry the normalisation of the wave
  // function once. The master's c02 is the one that counts.
  mcscf_dist_amplitude_combine(rec::Svovopq, rec::Tvovopq, 0, 0, no, nv, 0.0, c02, 0);
  mcscf_cid_one_particle_density(rec::Svovopq, rec::Tvovopq, a.Da, a.nc, no, nv);
  mcscf_density_oooo(rec::Svovopq, rec::Tvovopq, rec::Poooopq, no, nv);
  // Starts P_vovo as 2(2S - S^T), the part linear in the amplitudes; the ring routine then adds
  // the quadratic part.
  mcscf_dist_amplitude_combine(rec::Pvovopq, rec::Svovopq, 0, 0, no, nv, 0.0, 2.0, 1);
  // Both factors are zero, so neither record is read and P_vvoo is simply filled with zeros, which
  // the additions in the ring routine need.
  mcscf_dist_amplitude_combine(rec::Pvvoopq, rec::Svovopq, 0, 0, no, nv, 0.0, 0.0, 0);
  mcscf_density_vvoo_vovo(rec::Svovopq, rec::Tvovopq, rec::Pvvoopq, rec::Pvovopq, no, nv);
  icc_open_shell_transform_step({rec::Pvovopq, rec::Pvvoopq, rec::Poooopq, rec::Pnonopq,
                                 rec::Pnnoopq, rec::Rnonopq, rec::Rnnoopq, a.Ca, rec::Ynop},
                                n, a.nc, no, nv);
  // Reads Rnnnop while it still holds the first-index integrals; further down the same record is
  // overwritten with pair densities.
  mcscf_cid_lagrangian_occ(rec::Pnonopq, rec::Pnnoopq, rec::Rnnnop, rec::Ynop, n, a.nc, no);
  // Works from the stored AO integrals, so it must come before that record is turned into the
  // two-particle density. The same holds for the orbital response solver below.
  mcscf_cid_lagrangian_vvvv(rec::Svovopq, rec::Tvovopq, a.integrals, a.Ca, rec::Ynop, rec::Ann,
                            rec::Dnn, rec::Fnn, a.nc, no, nv, n);

  timer_op("Response Contributions", '0');
  timer_op("Response Contributions", '-');
  mcscf_zvector_args z;
  // Alpha and beta fields name the same records, since a closed shell has one set of orbitals,
  // energies and densities; closed = 1 tells the solver so.
  z.D0a = z.D0b = rec::D0p;
  z.Da = z.Db = a.Da;
  z.D = a.D;
  z.Wa = z.Wb = rec::Woop;
  z.W = a.W;
  z.Ya = z.Yb = rec::Ynop;
  z.Ca = z.Cb = a.Ca;
  z.ea = z.eb = a.ea;
  z.integrals = a.integrals;
  // The response equations get the same threshold as the amplitude iteration.
  z.threshold = a.threshold;
  z.nc = a.nc;
  z.na = z.nb = no;
  z.N = n;
  z.closed = 1;
  mcscf_zvector_solve(z);
  timer_op("Response Contributions", '+');
  timer_op("Response Contributions", 'r');

  // The pair densities with their occupied index in the atomic basis take
  // the place of the first-index integrals; the separable part, the pair
  // blocks and the particle-particle ladder make the AO two-particle
  // density over the stored integral record.
  icc_cid_density_backtransform(rec::Pnonopq, rec::Pnnoopq, rec::Rnnnop, a.Ca, n, a.nc, 0.0, no);
  // From this call on, the integral record no longer serves as integrals: anything that needs them
  // must have run before. The calls after it work on the growing density.
  mcscf_stored_pair_density(a.integrals, rec::D0p, a.Da, n);
  icc_transform_ao_eri_batches(rec::Rnnnop, a.integrals, a.Ca, n, a.nc, no);
  mcscf_cid_vvvv_density_ao(rec::Svovopq, rec::Tvovopq, a.integrals, a.Ca, rec::Ann, rec::Dnn,
                            a.nc, no, nv, n);
  // These two came from the back-transformation step and aren't among the records of
  // alloc_response_densities, so they are released here.
  for (const char* r : {rec::Pnnoopq.text, rec::Pnonopq.text}) rec_free(r);
}

// The records of the response part: the Lagrangian (a replicated record of
// the back-transformation step, held on the master, a stub on the other
// processes) and the master's orbital-basis densities first, the
// amplitude-shaped densities beside the amplitudes.
void alloc_response_records(const Closed& c) {
  // 64-bit sizes keep the products from overflowing int. np is the length of a packed symmetric
  // matrix: n = 10 gives 55 doubles, or 440 bytes.
  const std::int64_t n = c.a.n, np = n * (n + 1) / 2;
  drec_create(rec::Ynop, c.a.n, c.a.n, 0, 0, 1);
  // Just the master holds the packed matrices, so free_response_records must use the same test.
  if (run_state.master) {
    rec_alloc(rec::Woop, 8 * np);
    rec_alloc(rec::D0p, 8 * np);
  }
}

// Must run on every process before cid_response. The oooo record takes no in place of nv, which
// gives no^3 doubles per owned index, the block length mcscf_density_oooo writes.
void alloc_response_densities(const Closed& c) {
  mcscf_dist_amplitude_record_alloc(rec::Svovopq, c.no, c.nv, 1);
  mcscf_dist_amplitude_record_alloc(rec::Poooopq, c.no, c.no, 1);
  mcscf_dist_amplitude_record_alloc(rec::Pvovopq, c.no, c.nv, 1);
  mcscf_dist_amplitude_record_alloc(rec::Pvvoopq, c.no, c.nv, 1);
}

// Releases in the reverse order of creation, a pattern closed_shell_doubles follows for all its
// records.
void free_response_densities() {
  for (const char* r : {rec::Pvvoopq.text, rec::Pvovopq.text, rec::Poooopq.text,
                        rec::Svovopq.text})
    rec_free(r);
}

void free_response_records() {
  // Mirrors alloc_response_records: the master's two matrices go first, then the Lagrangian, which
  // each process has created.
  if (run_state.master)
    for (const char* r : {rec::D0p.text, rec::Woop.text}) rec_free(r);
  rec_free(rec::Ynop);
}

double closed_shell_doubles(const doubles_driver_args& a, bool ccd) {
  // The virtual count is what remains after core and occupied orbitals: n = 10, nc = 2, noa = 5
  // leave 3. nob isn't used; check_reference has made sure that it equals noa.
  const Closed c{a, ccd, a.noa, a.n - a.nc - a.noa};
  const int no = c.no, nv = c.nv;
  // CID solves its orbital response when the caller names the densities.
  const bool response = !ccd && a.Da && a.D && a.W;
  print_header(c);
  const char* total_timer = ccd ? "Coupled Cluster Equations" : "Configuration Interaction";
  timer_op(total_timer, '0');
  timer_op(total_timer, '-');
  // The small occupied and virtual intermediate matrices live on the master; the release near the
  // end repeats this condition.
  if (ccd && run_state.master) {
    rec_alloc(rec::Qoopp, 8 * std::int64_t(no) * no);
    rec_alloc(rec::Qooqq, 8 * std::int64_t(no) * no);
    rec_alloc(rec::Qvvpp, 8 * std::int64_t(nv) * nv);
    rec_alloc(rec::Qvvqq, 8 * std::int64_t(nv) * nv);
  }
  if (response) alloc_response_records(c);
  // The allocations are collective, unlike the master's matrices above. An oooo record is an
  // amplitude record with no in place of nv.
  mcscf_dist_amplitude_record_alloc(rec::Roooopq, no, no, 1);
  mcscf_dist_amplitude_record_alloc(rec::Rvovopq, no, nv, 1);
  mcscf_dist_amplitude_record_alloc(rec::Rvvoopq, no, nv, 1);
  mcscf_dist_amplitude_record_alloc(rec::Tvovopq, no, nv, 1);
  if (ccd) {
    mcscf_dist_amplitude_record_alloc(rec::Qoooopq, no, no, 1);
    mcscf_dist_amplitude_record_alloc(rec::Qvovopp, no, nv, 1);
    mcscf_dist_amplitude_record_alloc(rec::Qvovop, no, nv, 1);
  }
  mcscf_dist_amplitude_record_alloc(rec::Gvovopq, no, nv, 1);
  if (response) alloc_response_densities(c);
  transform_integrals(c);
  for (const char* s : {kStageOooo, kStageRing, kStageVvvv, kStageCc}) timer_op(s, '0');

  // First-order amplitudes and the second-order energy.
  mcscf_dist_amplitude_update(rec::Tvovopq, rec::Rvovopq, a.ea, a.nc, no, nv, 0.0, -1.0, -1);
  // <K|T> with the first-order amplitudes is the second-order energy, and <T|T> the squared norm
  // printed beside it.
  SpinDot kt = dot_drivers(rec::Rvovopq, rec::Tvovopq, no, nv);
  SpinDot tt = dot_drivers(rec::Tvovopq, rec::Tvovopq, no, nv);
  if (run_state.master) {
    print_parts(" E2aa = %12.8lf  T2aa = %10.8lf\n E2bb = %12.8lf  T2bb = %10.8lf\n"
                " E2ab = %12.8lf  T2ab = %10.8lf\n E2   = %12.8lf  T2   = %10.8lf\n",
                kt, tt);
    std::fflush(stdout);
  }
  // Four copies match the four slots of Diis; the slot number is the copy index in the combine and
  // dot calls.
  mcscf_dist_amplitude_record_alloc(rec::TpqK, no, nv, 4);
  mcscf_dist_amplitude_record_alloc(rec::GpqK, no, nv, 4);

  // Updated on the master alone, so the other processes keep 0. With no iterations allowed the
  // loop is skipped and the energy record of the caller gains nothing.
  double E = 0.0;
  Diis diis;
  for (int k = 0; k < a.iterations; ++k) {
    if (k == 0 && run_state.master) {
      std::printf(" Iteration %2d:\n", k);
      std::fflush(stdout);
    }
    // G now holds the residual without the energy shift, which is what the energy expression below
    // expects.
    residual_drivers(c, k == 0);
    tt = dot_drivers(rec::Tvovopq, rec::Tvovopq, no, nv);
    kt = dot_drivers(rec::Rvovopq, rec::Tvovopq, no, nv);
    const SpinDot gt = dot_drivers(rec::Gvovopq, rec::Tvovopq, no, nv);
    // G already contains K, so the sum is 2<K|T> + <T|A T> for CID, divided by the norm 1 + <T|T>.
    // For one amplitude -0.05 with K = 0.1, A = 2 and unit weight this is (-0.01 + 0.005) / 1.0025
    // = -0.0049875.
    if (run_state.master) E = (kt.total() + gt.total()) / (1.0 + tt.total());
    // Completes the residual as G - E T. It has to come after the energy, whose formula uses the
    // unshifted G.
    mcscf_dist_amplitude_combine(rec::Gvovopq, rec::Tvovopq, 0, 0, no, nv, 1.0, -E, 0);
    const SpinDot gg = dot_drivers(rec::Gvovopq, rec::Gvovopq, no, nv);
    int converged = 0;
    if (run_state.master) {
      std::printf(" Eaa = %12.8lf Taa = %12.8lf Gaa = %12.8lf\n"
                  " Ebb = %12.8lf Tbb = %12.8lf Gbb = %12.8lf\n"
                  " Eab = %12.8lf Tab = %12.8lf Gab = %12.8lf\n"
                  " E   = %12.8lf T   = %12.8lf G   = %12.8lf\n",
                  kt.p, std::sqrt(tt.p), std::sqrt(gg.p), kt.p, std::sqrt(tt.p), std::sqrt(gg.p),
                  kt.q, std::sqrt(tt.q), std::sqrt(gg.q), E, std::sqrt(tt.total()),
                  std::sqrt(gg.total()));
      std::fflush(stdout);
      // The test uses the norm of the total residual, both spins and the mixed part together, and
      // can be decided on the master alone, where the dots are valid.
      converged = std::sqrt(gg.total()) <= a.threshold ? 1 : 0;
    }
    // The flag is shared so that all processes leave the loop in the same pass; otherwise the next
    // collective call wouldn't match.
    message(&converged, 1, MSG_INT, 0, 'b');
    // Leaving before the step keeps T, its norm tt and E consistent with each other, also when the
    // pass limit ends the loop. The code after the loop uses all three.
    if (converged || k == a.iterations - 1) break;
    // Every process takes the same branch of the step: the residual from the
    // master (E counts there only, as the dots do).
    double residual = std::sqrt(gg.total());
    message(&residual, 1, MSG_DOUBLE, 0, 'b');
    // Changes both T and G: the denominator step that follows starts from the combined amplitudes
    // and uses the combined residual.
    extrapolate(c, diis, E, residual);
    mcscf_dist_amplitude_update(rec::Tvovopq, rec::Gvovopq, a.ea, a.nc, no, nv, 1.0, -1.0, -1);
    if (run_state.master) {
      std::printf(" Iteration %2d:\n", k + 1);
      std::fflush(stdout);
    }
  }

  for (const char* s : {kStageOooo, kStageRing, kStageVvvv, kStageCc}) timer_op(s, 'r');
  double c02 = 1.0;
  if (run_state.master) {
    // c0^2 = 1 / (1 + <T|T>) turns intermediate normalisation into unit norm: <T|T> = 0.04 gives
    // 0.9615, and T0 prints as 0.9806. Other processes keep 1.0, which has no effect because
    // factors come from the master.
    c02 = 1.0 / (tt.total() + 1.0);
    if (!ccd) std::printf(" T0  = %12.8lf\n", std::sqrt(c02));
    *a.energy += E;
    std::printf(" Total Energy = %16.10lf\n", *a.energy);
    std::fflush(stdout);
  }
  // The history holds eight amplitude-sized copies; it goes before the response part creates
  // further records.
  for (const char* r : {rec::GpqK.text, rec::TpqK.text}) rec_free(r);
  if (response) cid_response(c, c02);
  // These intermediate integral records are released after the response part because that part
  // reads them and reuses Rnnnop for densities.
  for (const char* r : {rec::Rnnoopq.text, rec::Rnonopq.text, rec::Rnnnop.text}) rec_free(r);
  if (response) free_response_densities();
  rec_free(rec::Gvovopq);
  if (ccd)
    for (const char* r : {rec::Qvovop.text, rec::Qvovopp.text, rec::Qoooopq.text}) rec_free(r);
  for (const char* r : {rec::Tvovopq.text, rec::Rvvoopq.text, rec::Rvovopq.text, rec::Roooopq.text})
    rec_free(r);
  if (ccd && run_state.master)
    for (const char* r : {rec::Qvvqq.text, rec::Qvvpp.text, rec::Qooqq.text, rec::Qoopp.text})
      rec_free(r);
  if (response) free_response_records();
  timer_op(total_timer, '+');
  timer_op(total_timer, 'r');
  // The correlation energy is meaningful on the master; the other processes return 0.
  return E;
}

// The records of the unrestricted path.
const dist_spin_records kT{rec::Tvovopp, rec::Tvovoqq, rec::Tvovopq};
// The three blocks have the layout of kT, so the same dot and update routines serve amplitudes,
// residuals and integrals.
const dist_spin_records kG{rec::Gvovopp, rec::Gvovoqq, rec::Gvovopq};
// The vovo integrals viewed as a three-block quantity. The same records appear in kR, so they are
// released once, under their record names.
const dist_spin_records kK{rec::Rvovopp, rec::Rvovoqq, rec::Rvovopq};
const open_integral_records kR{rec::Roooopp, rec::Rooooqq, rec::Roooopq, rec::Rvovopp,
                               rec::Rvovoqq, rec::Rvovopq, rec::Rvvoopp, rec::Rvvooqq,
                               rec::Rvvoopq, rec::Rvvooqp};
// Holds intermediates for both spin orders of the mixed case. They are built inside the iteration
// and don't exist if no pass was made.
const open_intermediate_records kQ{rec::Qoooopp, rec::Qooooqq, rec::Qoooopq,
                                   rec::Qvovopp, rec::Qvovoqq, rec::Qvovopq,
                                   rec::Qvovoqp, rec::Qvovop,  rec::Qvovoq};

// The spin factors are already in the three parts, so the total is a plain sum, unlike 2p + q in
// SpinDot, where one same-spin part stands for two.
struct OpenDot {
  double v[3] = {0.0, 0.0, 0.0};
  double total() const { return v[0] + v[1] + v[2]; }
};

OpenDot dot_open(const dist_spin_records& X, const dist_spin_records& Y,
                 const dist_spin_sizes& z) {
  OpenDot d;
  mcscf_dist_amplitude_dot_open(X, Y, d.v, z);
  return d;
}

// Unrestricted CCD: three spin blocks side by side, plain denominator
// steps.
double open_shell_ccd(const doubles_driver_args& a) {
  // Each spin has its own virtual count over the same n orbitals and nc core orbitals.
  const dist_spin_sizes z{a.noa, a.nob, a.n - a.nc - a.noa, a.n - a.nc - a.nob};
  if (run_state.master) {
    // The mixed block counts once here: noa = 2, nob = 1, nva = 3, nvb = 4 give 36 + 16 + 24 = 76.
    // The leading 1LL makes the outer products 64-bit.
    const long long NT = 1LL * (z.noa * z.nva) * (z.noa * z.nva) +
                         1LL * (z.nob * z.nvb) * (z.nob * z.nvb) +
                         1LL * z.noa * z.nob * z.nva * z.nvb;
    std::printf("\n\n Coupled Cluster Equations with Double Substitutions:\n"
                " Nc= %2d, Noa= %2d, Nob= %2d, Nva= %3d, Nvb= %3d, NT= %lld\n",
                a.nc, z.noa, z.nob, z.nva, z.nvb, NT);
    std::fflush(stdout);
  }
  const char* total_timer = "Coupled Cluster Equations";
  timer_op(total_timer, '0');
  timer_op(total_timer, '-');
  if (run_state.master) {
    rec_alloc(rec::Qoopp, 8 * std::int64_t(z.noa) * z.noa);
    rec_alloc(rec::Qooqq, 8 * std::int64_t(z.nob) * z.nob);
    rec_alloc(rec::Qvvpp, 8 * std::int64_t(z.nva) * z.nva);
    rec_alloc(rec::Qvvqq, 8 * std::int64_t(z.nvb) * z.nvb);
  }
  timer_op("integral transformation (nn|nj)", '0');
  timer_op("integral transformation (nn|nj)", '-');
  // One first-index record per spin, each with that spin's coefficients and occupied count; the
  // pair transformation below needs both.
  dcc_transform_ao_eri_first_index(rec::Rnnnop, a.integrals, a.Ca, a.n, a.nc, z.noa);
  dcc_transform_ao_eri_first_index(rec::Rnnnoq, a.integrals, a.Cb, a.n, a.nc, z.nob);
  timer_op("integral transformation (nn|nj)", '+');
  timer_op("integral transformation (nn|nj)", 'r');
  timer_op("integral transformation (ai|bj)", '0');
  timer_op("integral transformation (ai|bj)", '-');
  corr_open_transform_ccd(kR, rec::Rnnnop, rec::Rnnnoq, a.Ca, a.Cb, a.n, a.nc, z);
  timer_op("integral transformation (ai|bj)", '+');
  timer_op("integral transformation (ai|bj)", 'r');
  for (const char* s : {kStageOooo, kStageRing, kStageVvvv, kStageCc}) timer_op(s, '0');

  // With a = 0 this gives T = -K / Delta in all three blocks and creates the T records, so they
  // have no separate allocation.
  mcscf_dist_amplitude_update_open(kT, kK, 0.0, -1.0, a.ea, a.eb, a.nc, z, -1);
  OpenDot kt = dot_open(kK, kT, z), tt = dot_open(kT, kT, z);
  auto print_first = [&] {
    std::printf(" E2aa = %12.8lf  T2aa = %10.8lf\n E2bb = %12.8lf  T2bb = %10.8lf\n"
                " E2ab = %12.8lf  T2ab = %10.8lf\n E2   = %12.8lf  T2   = %10.8lf\n",
                kt.v[0], std::sqrt(tt.v[0]), kt.v[1], std::sqrt(tt.v[1]), kt.v[2],
                std::sqrt(tt.v[2]), kt.total(), std::sqrt(tt.total()));
    std::fflush(stdout);
  };
  if (run_state.master) print_first();
  const open_ladder_records ladder{a.integrals, a.Ca,         a.Cb,     rec::Anonopp,
                                   rec::Anonoqq, rec::Anonopq, rec::Dnn, rec::Fnn};

  // The sizes follow the dealing: aa by alpha, bb and ab by beta. With noa = 3, nob = 2 and two
  // processes, process 0 has two alpha slots but one beta slot.
  rec_alloc(kG.aa, 8 * std::int64_t(dist_slots(z.noa)) * z.noa * z.nva * z.nva);
  rec_alloc(kG.bb, 8 * std::int64_t(dist_slots(z.nob)) * z.nob * z.nvb * z.nvb);
  rec_alloc(kG.ab, 8 * std::int64_t(dist_slots(z.nob)) * z.noa * z.nva * z.nvb);

  double E = 0.0;
  for (int k = 0; k < a.iterations; ++k) {
    if (k == 0 && run_state.master) {
      std::printf(" Iteration %2d:\n", k);
      std::fflush(stdout);
    }
    const bool first = k == 0;
    // The pair of factors 0 and 1 starts G from the integrals in each pass; the terms that follow
    // add to it.
    ri_dist_vovo_combine(kG.aa, kG.bb, kG.ab, kK.aa, kK.bb, kK.ab, 0.0, 1.0, z.noa, z.nob, z.nva,
                         z.nvb);
    mcscf_dist_amplitude_update_open(kG, kT, 1.0, 1.0, a.ea, a.eb, a.nc, z, 1);
    timed(kStageOooo, first, [&] { mcscf_doubles_oooo_ladder_open(kG, kT, kR, z); });
    timed(kStageRing, first, [&] { mcscf_doubles_ring_term_open(kG, kT, kR, z); });
    timed(kStageVvvv, first,
          [&] { mcscf_doubles_vvvv_ao_ladder_open(kG, kT, ladder, a.nc, a.n, z); });
    timed(kStageCc, first, [&] {
      // Both sets of intermediates come from the current T and must precede the quadratic terms in
      // this block.
      corr_ccd_oooo_intermediates_open(kQ, kR, kT, z);
      corr_ccd_ring_intermediates_open(kQ, kR, kT, z);
      mcscf_ccd_quadratic_oooo_open(kG, kT, kQ, z);
      mcscf_ccd_quadratic_ovov_open(kG, kT, kQ, z);
    });
    tt = dot_open(kT, kT, z);
    kt = dot_open(kK, kT, z);
    const OpenDot gt = dot_open(kG, kT, z);
    // Same expression as in the closed-shell loop: G includes K but not yet the shift -E T, which
    // is subtracted right after.
    if (run_state.master) E = (kt.total() + gt.total()) / (1.0 + tt.total());
    ri_dist_vovo_combine(kG.aa, kG.bb, kG.ab, kT.aa, kT.bb, kT.ab, 1.0, -E, z.noa, z.nob, z.nva,
                         z.nvb);
    const OpenDot gg = dot_open(kG, kG, z);
    int converged = 0;
    if (run_state.master) {
      std::printf(" Eaa = %12.8lf Taa = %12.8lf Gaa = %12.8lf\n"
                  " Ebb = %12.8lf Tbb = %12.8lf Gbb = %12.8lf\n"
                  " Eab = %12.8lf Tab = %12.8lf Gab = %12.8lf\n"
                  " E   = %12.8lf T   = %12.8lf G   = %12.8lf\n",
                  kt.v[0], std::sqrt(tt.v[0]), std::sqrt(gg.v[0]), kt.v[1], std::sqrt(tt.v[1]),
                  std::sqrt(gg.v[1]), kt.v[2], std::sqrt(tt.v[2]), std::sqrt(gg.v[2]), E,
                  std::sqrt(tt.total()), std::sqrt(gg.total()));
      std::fflush(stdout);
      converged = std::sqrt(gg.total()) <= a.threshold ? 1 : 0;
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    // As in the closed-shell path, the exit comes before the step, so E and T belong together.
    // Reaching the last allowed pass ends the loop in the same way.
    if (converged || k == a.iterations - 1) break;
    // T := T - G / Delta without extrapolation, so this path needs no history records.
    mcscf_dist_amplitude_update_open(kT, kG, 1.0, -1.0, a.ea, a.eb, a.nc, z, -1);
    if (run_state.master) {
      std::printf(" Iteration %2d:\n", k + 1);
      std::fflush(stdout);
    }
  }

  for (const char* s : {kStageOooo, kStageRing, kStageVvvv, kStageCc}) timer_op(s, 'r');
  if (run_state.master) {
    *a.energy += E;
    std::printf(" Total Energy = %16.10lf\n", *a.energy);
    std::fflush(stdout);
  }
  // Intermediates exist once an iteration ran.
  for (const char* r : {rec::Qvovoq.text, rec::Qvovop.text, rec::Qvovoqp.text, rec::Qvovopq.text,
                        rec::Qvovoqq.text, rec::Qvovopp.text, rec::Qoooopq.text,
                        rec::Qooooqq.text, rec::Qoooopp.text, rec::Gvovopq.text,
                        rec::Gvovoqq.text, rec::Gvovopp.text, rec::Tvovopq.text,
                        rec::Tvovoqq.text, rec::Tvovopp.text, rec::Rvvoopq.text,
                        rec::Rvvooqq.text, rec::Rvvooqp.text, rec::Rvvoopp.text,
                        rec::Rvovopq.text, rec::Rvovoqq.text, rec::Rvovopp.text,
                        rec::Roooopq.text, rec::Rooooqq.text, rec::Roooopp.text,
                        rec::Rnnnoq.text, rec::Rnnnop.text})
    if (rec_exists(r)) rec_free(r);
  // These matrices were created on the master before the loop, so they exist here whatever the
  // number of passes.
  if (run_state.master)
    for (const char* r : {rec::Qvvqq.text, rec::Qvvpp.text, rec::Qooqq.text, rec::Qoopp.text})
      rec_free(r);
  timer_op(total_timer, '+');
  timer_op(total_timer, 'r');
  return E;
}

// Unrestricted CID over spin pairs: the alpha pair (pp, qp) dealt over the
// alpha occupied orbitals and the beta pair (qq, pq) over the beta ones, the
// mixed amplitudes held in both; plain denominator steps.
struct CidPairs {
  // A reference to the caller's arguments, valid as long as they are.
  const doubles_driver_args& a;
  int noa, nob, nva, nvb;
  // Both size sets list the other spin before the dealt one: the alpha pair is dealt over noa, so
  // nob and nvb come first. zb is za with the spins exchanged.
  doubles_pair_sizes za() const { return {nob, noa, nvb, nva}; }
  doubles_pair_sizes zb() const { return {noa, nob, nva, nvb}; }
};

// Both pairs: T := a T + b R / Delta (mode -1) or a T + b R Delta.
void update_pairs(const CidPairs& c, record_name<double> Tpp, record_name<double> Tqp, record_name<double> Tqq,
                  record_name<double> Tpq, record_name<double> Rpp, record_name<double> Rqp, record_name<double> Rqq,
                  record_name<double> Rpq, double a, double b, int mode) {
  // The first energy record belongs to the other spin and the second to the dealt one, in step
  // with the order of the sizes. Exchanging just one of them would mismatch energies and orbitals
  // in Delta.
  mcscf_dist_amplitude_update_pair({Tpp, Tqp, Rpp, Rqp, c.a.eb, c.a.ea, a, b, c.a.nc, c.nob, c.noa,
                                    c.nvb, c.nva, mode});
  // The beta pair gets the same a, b and mode, so the two stored halves of the mixed amplitudes
  // move together.
  mcscf_dist_amplitude_update_pair({Tqq, Tpq, Rqq, Rpq, c.a.ea, c.a.eb, a, b, c.a.nc, c.noa, c.nob,
                                    c.nva, c.nvb, mode});
}

// Spin parts of <X|Y>: aa, bb and the mixed part (both halves).
OpenDot dot_pairs(const CidPairs& c, record_name<double> Xpp, record_name<double> Xqp, record_name<double> Xqq,
                  record_name<double> Xpq, record_name<double> Ypp, record_name<double> Yqp, record_name<double> Yqq,
                  record_name<double> Ypq) {
  OpenDot d;
  // Each pair call returns half of its mixed sum. If both halves of the record agree and the full
  // sum is 0.6, then m1 = m2 = 0.3 and v[2] is again 0.6.
  double m1 = 0.0, m2 = 0.0;
  mcscf_dist_amplitude_dot_pair(Xpp, Xqp, Ypp, Yqp, &d.v[0], &m1, c.nob, c.noa, c.nvb, c.nva);
  mcscf_dist_amplitude_dot_pair(Xqq, Xpq, Yqq, Ypq, &d.v[1], &m2, c.noa, c.nob, c.nva, c.nvb);
  d.v[2] = m1 + m2;
  return d;
}

double open_shell_cid(const doubles_driver_args& a) {
  const CidPairs c{a, a.noa, a.nob, a.n - a.nc - a.noa, a.n - a.nc - a.nob};
  if (run_state.master) {
    // t counts the single excitations of both spins. Its square takes the mixed block twice, once
    // for each stored half: noa = 2, nva = 3, nob = 1, nvb = 4 give 10 * 10 = 100.
    const long long t = 1LL * c.nva * c.noa + 1LL * c.nvb * c.nob;
    std::printf("\n\n Configuration Interaction with Double Substitutions:\n"
                " Nc= %2d, Noa= %2d, Nob= %2d, Nva= %3d, Nvb= %3d, NT= %lld\n",
                a.nc, c.noa, c.nob, c.nva, c.nvb, t * t);
    std::fflush(stdout);
  }
  const char* total_timer = "Configuration Interaction";
  timer_op(total_timer, '0');
  timer_op(total_timer, '-');
  timer_op("integral transformation (nn|nj)", '0');
  timer_op("integral transformation (nn|nj)", '-');
  dcc_transform_ao_eri_first_index(rec::Rnnnop, a.integrals, a.Ca, a.n, a.nc, c.noa);
  dcc_transform_ao_eri_first_index(rec::Rnnnoq, a.integrals, a.Cb, a.n, a.nc, c.nob);
  timer_op("integral transformation (nn|nj)", '+');
  timer_op("integral transformation (nn|nj)", 'r');
  timer_op("integral transformation (ai|bj)", '0');
  timer_op("integral transformation (ai|bj)", '-');
  // One call per pair: the first-index record of the dealt spin, then the coefficients and sizes
  // with the other spin first. The second call exchanges the spins.
  corr_open_transform_one_spin({rec::Roooopp, rec::Rooooqp, rec::Rvovopp, rec::Rvovoqp,
                                rec::Rvvoopp, rec::Rvvooqp},
                               rec::Rnnnop, a.Cb, a.Ca, a.n, a.nc, c.nob, c.noa, c.nvb, c.nva);
  corr_open_transform_one_spin({rec::Rooooqq, rec::Roooopq, rec::Rvovoqq, rec::Rvovopq,
                                rec::Rvvooqq, rec::Rvvoopq},
                               rec::Rnnnoq, a.Ca, a.Cb, a.n, a.nc, c.noa, c.nob, c.nva, c.nvb);
  timer_op("integral transformation (ai|bj)", '+');
  timer_op("integral transformation (ai|bj)", 'r');
  // Three stages here: the coupled-cluster terms have no part in CID.
  for (const char* s : {kStageOooo, kStageRing, kStageVvvv}) timer_op(s, '0');

  const auto Tpp = rec::Tvovopp, Tqp = rec::Tvovoqp, Tqq = rec::Tvovoqq, Tpq = rec::Tvovopq;
  const auto Gpp = rec::Gvovopp, Gqp = rec::Gvovoqp, Gqq = rec::Gvovoqq, Gpq = rec::Gvovopq;
  const auto Rpp = rec::Rvovopp, Rqp = rec::Rvovoqp, Rqq = rec::Rvovoqq, Rpq = rec::Rvovopq;
  // T = -K / Delta for both pairs; the missing T records are created by the update.
  update_pairs(c, Tpp, Tqp, Tqq, Tpq, Rpp, Rqp, Rqq, Rpq, 0.0, -1.0, -1);
  OpenDot rt = dot_pairs(c, Rpp, Rqp, Rqq, Rpq, Tpp, Tqp, Tqq, Tpq);
  OpenDot tt = dot_pairs(c, Tpp, Tqp, Tqq, Tpq, Tpp, Tqp, Tqq, Tpq);
  if (run_state.master) {
    std::printf(" E2aa = %12.8lf  T2aa = %10.8lf\n E2bb = %12.8lf  T2bb = %10.8lf\n"
                " E2ab = %12.8lf  T2ab = %10.8lf\n E2   = %12.8lf  T2   = %10.8lf\n",
                rt.v[0], std::sqrt(tt.v[0]), rt.v[1], std::sqrt(tt.v[1]), rt.v[2],
                std::sqrt(tt.v[2]), rt.total(), std::sqrt(tt.total()));
    std::fflush(stdout);
  }

  double E = 0.0;
  for (int k = 0; k < a.iterations; ++k) {
    if (k == 0 && run_state.master) {
      std::printf(" Iteration %2d:\n", k);
      std::fflush(stdout);
    }
    const bool first = k == 0;
    // With a = 0 and b = 1 this sets G to the integrals, and the first pass also creates the G
    // records. That is why the release below has to test for their existence.
    mcscf_dist_record_axpby_pair(Gpp, Gqp, Rpp, Rqp, c.nob, c.noa, 0.0, 1.0, c.nvb, c.nva);
    mcscf_dist_record_axpby_pair(Gqq, Gpq, Rqq, Rpq, c.noa, c.nob, 0.0, 1.0, c.nva, c.nvb);
    // Adds T Delta to both pairs (mode 1), so G carries the orbital-energy part before the other
    // CI terms.
    update_pairs(c, Gpp, Gqp, Gqq, Gpq, Tpp, Tqp, Tqq, Tpq, 1.0, 1.0, 1);
    timed(kStageOooo, first, [&] {
      mcscf_doubles_oooo_ladder_pair({Gpp, Gqp}, {Tpp, Tqp}, rec::Roooopp, rec::Rooooqp, c.za());
      mcscf_doubles_oooo_ladder_pair({Gqq, Gpq}, {Tqq, Tpq}, rec::Rooooqq, rec::Roooopq, c.zb());
    });
    timed(kStageRing, first, [&] {
      // The ring term of a pair also needs the same-spin amplitudes of the other spin: Tqq enters
      // the alpha pair, Tpp the beta pair.
      mcscf_doubles_ring_term_pair({Gpp, Gqp}, Tqq, {Tpp, Tqp},
                                   {rec::Rvvooqq, rec::Rvvoopp, rec::Rvvooqp, rec::Rvvoopq,
                                    rec::Rvovoqp},
                                   c.za());
      mcscf_doubles_ring_term_pair({Gqq, Gpq}, Tpp, {Tqq, Tpq},
                                   {rec::Rvvoopp, rec::Rvvooqq, rec::Rvvoopq, rec::Rvvooqp,
                                    rec::Rvovopq},
                                   c.zb());
    });
    timed(kStageVvvv, first, [&] {
      // The same-spin ladders name one G record twice and end with the flag 1. The mixed ladder
      // runs once from Tpq with the flag 0 and is given both Gpq and Gqp, so the two halves are
      // served together.
      mcscf_doubles_vvvv_ao_ladder_spin({Gpp, Gpp, Tpp, a.integrals, a.Ca, a.Ca, rec::Ann,
                                         rec::Dnn, rec::Fnn, a.nc, c.noa, c.noa, c.nva, c.nva,
                                         a.n, 1});
      mcscf_doubles_vvvv_ao_ladder_spin({Gqq, Gqq, Tqq, a.integrals, a.Cb, a.Cb, rec::Ann,
                                         rec::Dnn, rec::Fnn, a.nc, c.nob, c.nob, c.nvb, c.nvb,
                                         a.n, 1});
      mcscf_doubles_vvvv_ao_ladder_spin({Gpq, Gqp, Tpq, a.integrals, a.Ca, a.Cb, rec::Ann,
                                         rec::Dnn, rec::Fnn, a.nc, c.noa, c.nob, c.nva, c.nvb,
                                         a.n, 0});
    });
    tt = dot_pairs(c, Tpp, Tqp, Tqq, Tpq, Tpp, Tqp, Tqq, Tpq);
    rt = dot_pairs(c, Rpp, Rqp, Rqq, Rpq, Tpp, Tqp, Tqq, Tpq);
    const OpenDot gt = dot_pairs(c, Gpp, Gqp, Gqq, Gpq, Tpp, Tqp, Tqq, Tpq);
    // The Rayleigh quotient of the CID wave function, from G without its shift. It relies on rt,
    // tt and gt being formed from the same T.
    if (run_state.master) E = (rt.total() + gt.total()) / (1.0 + tt.total());
    // The shift -E T must reach both pairs, or the two halves of the mixed residual would differ.
    mcscf_dist_record_axpby_pair(Gpp, Gqp, Tpp, Tqp, c.nob, c.noa, 1.0, -E, c.nvb, c.nva);
    mcscf_dist_record_axpby_pair(Gqq, Gpq, Tqq, Tpq, c.noa, c.nob, 1.0, -E, c.nva, c.nvb);
    const OpenDot gg = dot_pairs(c, Gpp, Gqp, Gqq, Gpq, Gpp, Gqp, Gqq, Gpq);
    int converged = 0;
    if (run_state.master) {
      std::printf(" Eaa = %12.8lf Taa = %12.8lf Gaa = %12.8lf\n"
                  " Ebb = %12.8lf Tbb = %12.8lf Gbb = %12.8lf\n"
                  " Eab = %12.8lf Tab = %12.8lf Gab = %12.8lf\n"
                  " E   = %12.8lf T   = %12.8lf G   = %12.8lf\n",
                  rt.v[0], std::sqrt(tt.v[0]), std::sqrt(gg.v[0]), rt.v[1], std::sqrt(tt.v[1]),
                  std::sqrt(gg.v[1]), rt.v[2], std::sqrt(tt.v[2]), std::sqrt(gg.v[2]), E,
                  std::sqrt(tt.total()), std::sqrt(gg.total()));
      std::fflush(stdout);
      converged = std::sqrt(gg.total()) <= a.threshold ? 1 : 0;
    }
    // All processes get the master's decision, since the pair dots are valid there alone.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged || k == a.iterations - 1) break;
    // A plain denominator step on both pairs with the residual just tested; the next pass rebuilds
    // G from the integrals.
    update_pairs(c, Tpp, Tqp, Tqq, Tpq, Gpp, Gqp, Gqq, Gpq, 1.0, -1.0, -1);
    if (run_state.master) {
      std::printf(" Iteration %2d:\n", k + 1);
      std::fflush(stdout);
    }
  }

  for (const char* s : {kStageOooo, kStageRing, kStageVvvv}) timer_op(s, 'r');
  if (run_state.master) {
    // tt belongs to the final amplitudes because the loop ends before a step; T0 is the weight of
    // the reference after normalisation.
    std::printf(" T0  = %12.8lf\n", std::sqrt(1.0 / (tt.total() + 1.0)));
    *a.energy += E;
    std::printf(" Total Energy = %16.10lf\n", *a.energy);
    std::fflush(stdout);
  }
  // The G records are created inside the loop, so with zero passes they are absent; the integral
  // records below always come from the transformation and are released without a test.
  for (const char* r : {Gpq, Gqq, Gqp, Gpp, Tpq, Tqq, Tqp, Tpp})
    if (rec_exists(r)) rec_free(r);
  for (const char* r : {rec::Rvvoopq.text, rec::Rvvooqq.text, rec::Rvovopq.text,
                        rec::Rvovoqq.text, rec::Roooopq.text, rec::Rooooqq.text,
                        rec::Rvvooqp.text, rec::Rvvoopp.text, rec::Rvovoqp.text,
                        rec::Rvovopp.text, rec::Rooooqp.text, rec::Roooopp.text,
                        rec::Rnnnoq.text, rec::Rnnnop.text})
    rec_free(r);
  timer_op(total_timer, '+');
  timer_op(total_timer, 'r');
  return E;
}

// A restricted reference needs equal alpha and beta occupations here.
void check_reference(const doubles_driver_args& a, const char* word) {
  // The closed-shell path takes noa for both spins, so noa = 5 with nob = 4 can't be handled
  // there. Unrestricted input passes whatever its occupations.
  if (a.restricted != 0 && a.noa != a.nob) {
    if (run_state.master)
      std::printf("\n %s: a restricted reference needs equal alpha and beta occupations\n", word);
    // Called outside the master's test, so every process reaches the stop and none goes on alone.
    run_stop_all();
  }
}

} // namespace

double mcscf_ccd_old(const doubles_driver_args& a) {
  // The check comes before any record is created. restricted == 0 selects the three-block path
  // even when both occupations are equal.
  check_reference(a, "CCD_OLD");
  if (a.restricted == 0) return open_shell_ccd(a);
  return closed_shell_doubles(a, true);
}

double mcscf_cid_driver(const doubles_driver_args& a) {
  check_reference(a, "CID_OLD");
  // The unrestricted path computes the energy and amplitudes alone: the density records Da, D and
  // W take effect just in the closed-shell path, and there only if all three are named.
  if (a.restricted == 0) return open_shell_cid(a);
  return closed_shell_doubles(a, false);
}

} // namespace talvero
