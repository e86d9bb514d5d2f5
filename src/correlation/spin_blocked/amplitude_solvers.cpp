// The doubles iteration of the spin-blocked CCD and CID solvers.
#include "correlation/spin_blocked/amplitude_solvers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::master;

namespace {

// Depth of the DIIS history, which fixes the number of T and G vectors kept per record, the size
// of B, c and row, and the wrap of slot. All of these use this constant, so a new depth needs a
// change here alone, at the cost of one more stored T and G per block and singles part for each
// step up.
constexpr int kMaxDiis = 5;

// One doubles block: its amplitude, integral, residual and history records,
// its shape and its weight in the scalar products.
struct block {
  // The members are filled by position in blocks_of, so their order here and there must agree.
  const char *T, *R, *G, *TH, *GH;
  const char *ej, *ei, *ea, *eb;
  sbcc_shape shape;
  // The same-spin blocks span the full i, j and a, b ranges, so an antisymmetric amplitude shows
  // up four times with equal square: ij, ji, ab and ba. The weight 0.25 counts it once. The
  // mixed-spin block has no such repeats and takes 1.0.
  double weight;
};

// Returns the blocks in the order aa, bb, ab. The second-order printout and the CCSD energy parts
// index them by that order. In the ab block the energies and the extents both alternate alpha,
// beta.
std::vector<block> blocks_of(const sbcc_doubles_records& r, const sbcc_counts& n) {
  return {
      {r.Tvvooaa, r.Rvvooaa, r.Gvvooaa, rec::sb_T2aa, rec::sb_G2aa, r.eoa, r.eoa, r.eva, r.eva,
       {n.oa, n.oa, n.va, n.va}, 0.25},
      {r.Tvvoobb, r.Rvvoobb, r.Gvvoobb, rec::sb_T2bb, rec::sb_G2bb, r.eob, r.eob, r.evb, r.evb,
       {n.ob, n.ob, n.vb, n.vb}, 0.25},
      {r.Tvvooab, r.Rvvooab, r.Gvvooab, rec::sb_T2ab, rec::sb_G2ab, r.eoa, r.eob, r.eva, r.evb,
       {n.oa, n.ob, n.va, n.vb}, 1.0},
  };
}

// One singles part: amplitudes, Fock block, residual, histories, energies
// and the shape (v x o).
struct singles_part {
  const char *T, *F, *G, *TH, *GH, *eo, *ev;
  int o, v;
};

// The pointer q.singles, not the method, decides whether singles take part. When it is null the
// vector is empty, loops over it do nothing and weighted1 returns 0, so the doubles-only methods
// need no branches of their own.
std::vector<singles_part> singles_of(const sbcc_doubles_solve_request& q) {
  if (!q.singles) return {};
  const sbcc_singles_records& s = *q.singles;
  return {{s.Tvoa, s.Fvoa, s.Gvoa, rec::sb_T1a, rec::sb_G1a, q.r.eoa, q.r.eva, q.n.oa, q.n.va},
          {s.Tvob, s.Fvob, s.Gvob, rec::sb_T1b, rec::sb_G1b, q.r.eob, q.r.evb, q.n.ob, q.n.vb}};
}

// <X, Y> over a singles part on the master (0 elsewhere).
double dot1(const char* x, const char* y, const singles_part& p) {
  // The factor 0.5 is the weight of a singles part in the scalar products. The DIIS row in solve
  // applies the same 0.5 by hand because it bypasses this function; the two must stay equal or the
  // extrapolation would use another metric than the energy and the norm.
  double d = 0.0;
  drec_dot2_replicated(x, y, &d, 0, 0, 1, p.v, p.o);
  return run_state.master ? 0.5 * d : 0.0;
}

// x and y are selectors that map a part to a record name, so one routine serves <T,T>, <T,F>,
// <T,G> and <G,G>.
template <class X, class Y>
double weighted1(const std::vector<singles_part>& s, X x, Y y) {
  double sum = 0.0;
  for (const singles_part& p : s) sum += dot1(x(p), y(p), p);
  return sum;
}

// The lines of the second-order energy.
struct second_order_labels {
  // These strings are used as printf formats: header takes four ints (oa, ob, va, vb) and the
  // others one double each.
  const char *header, *aa, *bb, *ab, *total;
};

enum class doubles_method { ccd, cid, cisd, ccsd };

// The texts, padding included, are the names passed to timer_op both for the reset in solve and
// for the report, so both loops run over this one array.
constexpr const char* kGroupTimers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms",
                                        "vvvoo  terms", "vvoooo terms", "vvvooo terms",
                                        "vvvvoo terms"};

// Runs one iteration scheme for four methods: make work records, set first-order amplitudes, then
// repeat residual, energy, convergence test, DIIS and Jacobi step. CISD and CCSD need q.singles,
// and CCSD also q.ccsd, since both are dereferenced without a test. T is overwritten at the start,
// so its content on entry is not used as a guess. Returns whether the threshold was met, with the
// same value on every process.
bool solve(const sbcc_doubles_solve_request& q, doubles_method method) {
  const sbcc_counts& n = q.n;
  const sbcc_doubles_records& r = q.r;
  const bool ccd = method == doubles_method::ccd;
  const bool ccsd = method == doubles_method::ccsd;
  const bool cisd = method == doubles_method::cisd;
  const bool quadratic = ccd || ccsd;
  const char* name = ccsd ? "CCSD" : ccd ? "CCD" : cisd ? "CISD" : "CID";
  const second_order_labels lab =
      ccsd ? second_order_labels{"\n\n CCSD:\n No=%2d,%2d, Nv=%3d,%3d\n", "    E(2)aa = %14.10lf\n",
                                 "    E(2)bb = %14.10lf\n", "    E(2)ab = %14.10lf\n",
                                 "    E(2)   = %14.10lf\n"}
      : cisd ? second_order_labels{"\n\n CISD:\n No=%2d,%2d, Nv=%3d,%3d\n", "     E(2)aa= %14.10lf\n",
                                 "     E(2)bb= %14.10lf\n", "     E(2)ab= %14.10lf\n",
                                 "     E(2)  = %14.10lf\n"}
      : ccd ? second_order_labels{"\n\n CCD:\n No=%2d,%2d, Nv=%3d,%3d\n", " E(2)aa    = %14.10lf\n",
                                " E(2)bb    = %14.10lf\n", " E(2)ab    = %14.10lf\n",
                                " E(2)      = %14.10lf\n"}
          : second_order_labels{"\n\n CID:\n No=%2d,%2d, Nv=%3d,%3d\n", "     E(2)aa= %14.10lf\n",
                                "     E(2)bb= %14.10lf\n", "     E(2)ab= %14.10lf\n",
                                "     E(2)  = %14.10lf\n"};
  if (master()) {
    std::printf(lab.header, n.oa, n.ob, n.va, n.vb);
    std::fflush(stdout);
  }
  if (ccsd) {
    for (const char* t : kGroupTimers) timer_op(t, '0');
    timer_op("CCSD Energy", '0');
    // This '-' is matched by the '+' in report_ccsd_timers, which runs after solve has returned.
    timer_op("CCSD Energy", '-');
  }
  // Holds the residual, intermediate and history records for the length of this call. T, R and the
  // Fock blocks are not added here: they belong to the request, and T still holds the amplitudes
  // after the return.
  sbcc_created_records work;
  if (ccsd) {
    const sbcc_ccsd_records& c = *q.ccsd;
    work.add(c.Avvooaa, n.va, n.va, n.oa, n.oa);
    work.add(c.Avvoobb, n.vb, n.vb, n.ob, n.ob);
    work.add(c.Avvooab, n.va, n.vb, n.oa, n.ob);
    work.add(c.Avvooba, n.vb, n.va, n.ob, n.oa);
  }
  // The Q intermediates are made for CCD and CCSD; CID and CISD skip them.
  if (quadratic) {
    work.add(r.Qooooaa, n.oa, n.oa, n.oa, n.oa);
    work.add(r.Qoooobb, n.ob, n.ob, n.ob, n.ob);
    work.add(r.Qooooab, n.oa, n.ob, n.oa, n.ob);
  }
  if (ccsd) {
    const sbcc_ccsd_records& c = *q.ccsd;
    work.add(c.Qvoooaa, n.va, n.oa, n.oa, n.oa);
    work.add(c.Qvooobb, n.vb, n.ob, n.ob, n.ob);
    work.add(c.Qvoooab, n.va, n.ob, n.oa, n.ob);
    work.add(c.Qvoooba, n.vb, n.oa, n.ob, n.oa);
  }
  if (quadratic) {
    work.add(r.Qvovoaaaa, n.va, n.va, n.oa, n.oa);
    work.add(r.Qvovobbbb, n.vb, n.vb, n.ob, n.ob);
    work.add(r.Qvovoaabb, n.va, n.vb, n.oa, n.ob);
    work.add(r.Qvovobbaa, n.vb, n.va, n.ob, n.oa);
    work.add(r.Qvovoabab, n.va, n.va, n.ob, n.ob);
    work.add(r.Qvovobaba, n.vb, n.vb, n.oa, n.oa);
    work.add(r.Qooa, n.oa, n.oa, 0, 0, 1, true);
    work.add(r.Qoob, n.ob, n.ob, 0, 0, 1, true);
    work.add(r.Qvva, n.va, n.va, 0, 0, 1, true);
    work.add(r.Qvvb, n.vb, n.vb, 0, 0, 1, true);
  }
  if (ccsd) {
    work.add(q.ccsd->Qvoa, n.va, n.oa, 0, 0, 1, true);
    work.add(q.ccsd->Qvob, n.vb, n.ob, 0, 0, 1, true);
  }
  const std::vector<singles_part> s1 = singles_of(q);
  for (const singles_part& p : s1) work.add(p.G, p.v, p.o, 0, 0, 1, true);
  work.add(r.Gvvooaa, n.va, n.va, n.oa, n.oa);
  work.add(r.Gvvoobb, n.vb, n.vb, n.ob, n.ob);
  work.add(r.Gvvooab, n.va, n.vb, n.oa, n.ob);
  const std::vector<block> b = blocks_of(r, n);
  for (const singles_part& p : s1) work.add(p.TH, p.v, p.o, 0, 0, kMaxDiis, true);
  for (const block& k : b) work.add(k.TH, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, kMaxDiis);
  for (const singles_part& p : s1) work.add(p.GH, p.v, p.o, 0, 0, kMaxDiis, true);
  for (const block& k : b) work.add(k.GH, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, kMaxDiis);

  // First-order amplitudes and the second-order energy.
  double e1[2] = {0.0, 0.0}, e2[3];
  for (std::size_t k = 0; k < s1.size(); ++k) {
    const singles_part& p = s1[k];
    // The factor 0.0 drops the old T, giving T = -F / D, the same form as the Jacobi step with its
    // factor 1.0.
    drec_singles_denominator_combine(p.T, p.F, p.eo, p.ev, p.o, p.v, 0.0, -1.0, -1);
    e1[k] = dot1(p.T, p.F, p);
  }
  for (int k = 0; k < 3; ++k) {
    sbcc_dist_denominator_combine(b[k].T, b[k].R, b[k].ej, b[k].ei, b[k].ea, b[k].eb, 0.0, -1.0,
                                  b[k].shape, -1);
    e2[k] = b[k].weight * sbcc_dist_dot(b[k].T, b[k].R, b[k].shape);
  }
  if (master()) {
    if (cisd) std::printf("     E(2)a = %14.10lf\n     E(2)b = %14.10lf\n", e1[0], e1[1]);
    if (ccsd) std::printf("    E(2)a  = %14.10lf\n    E(2)b  = %14.10lf\n", e1[0], e1[1]);
    std::printf(lab.aa, e2[0]);
    std::printf(lab.bb, e2[1]);
    std::printf(lab.ab, e2[2]);
    std::printf(lab.total, e1[0] + e1[1] + e2[0] + e2[1] + e2[2]);
    std::fflush(stdout);
  }

  // Packed triangle of the symmetric matrix of residual products, 5 * 6 / 2 = 15 numbers. It
  // persists over the iterations because a pass recomputes just the row of the vector it replaces.
  double B[kMaxDiis * (kMaxDiis + 1) / 2] = {};
  double c[kMaxDiis] = {};
  // slot is the history position to write next and stored the number of filled ones. After five
  // passes stored stays at 5 and slot returns to 0, so the oldest pair is overwritten.
  int stored = 0, slot = 0, converged = 0;
  double gnorm = 0.0;
  const auto T = [](const block& k) { return k.T; };
  const auto Rr = [](const block& k) { return k.R; };
  const auto G = [](const block& k) { return k.G; };
  const auto T1 = [](const singles_part& p) { return p.T; };
  const auto F1 = [](const singles_part& p) { return p.F; };
  const auto G1 = [](const singles_part& p) { return p.G; };
  // There is no test at the top, so the residual and energy are evaluated at least once, even for
  // q.iterations of 0. Both exits come before T is changed, so the T left behind is the one that
  // the last energy and residual norm describe.
  for (int it = 0;;) {
    const double nrm = weighted1(s1, T1, T1) + sbcc_weighted_dot(b, T, T);
    const double eT = weighted1(s1, T1, F1) + sbcc_weighted_dot(b, T, Rr);
    // Either the residual routine is told to include the MO ladder or the AO ladder step below
    // runs, not both. That step must come before eG, which needs the complete residual.
    const int mo_ladder = q.ao_ladder ? 0 : 1;
    if (ccsd) sbcc_ccsd_residual(r, *q.singles, *q.ccsd, n, mo_ladder);
    else if (cisd) sbcc_cisd_residual(r, *q.singles, n);
    else if (ccd) sbcc_ccd_residual(r, n, mo_ladder);
    else sbcc_cid_residual(r, n, mo_ladder);
    if (q.ao_ladder)
      sbcc_ao_ladder_step(*q.ao_ladder, q.N, q.N_core, n.oa, n.ob, n.va, n.vb);
    const double eG = weighted1(s1, T1, G1) + sbcc_weighted_dot(b, T, G);
    // The quotient (<T,R> + <T,G>) / (1 + <T,T>), where 1 is the reference. With eT = -0.20, eG =
    // -0.02 and nrm = 0.10, E is -0.22 / 1.10 = -0.20. Adding -E * T to G then turns <T,G> into
    // -0.02 + 0.20 * 0.10 = 0. Other processes hold 0 here, as the dots are summed for the master.
    const double E = master() ? (eT + eG) / (1.0 + nrm) : 0.0;
    const double shift = -E;
    for (const singles_part& p : s1)
      drec_combine_replicated(p.G, p.T, &shift, 0, 0, 1, 1.0, p.v, p.o);
    for (const block& k : b) sbcc_dist_combine(k.G, k.T, &shift, 0, 0, 1, 1.0, k.shape);
    const double g = weighted1(s1, G1, G1) + sbcc_weighted_dot(b, G, G);
    if (master()) {
      gnorm = std::sqrt(g);
      *q.e_out = q.e_ref + E;
      std::printf(" it.%3d: E = %14.10lf, T = %10.8lf, G = %12.10lf\n", it, E, std::sqrt(nrm),
                  gnorm);
      std::fflush(stdout);
      // A norm equal to the threshold counts as converged. A NaN norm compares false, so the loop
      // goes on to the iteration limit and reports failure.
      converged = q.threshold >= gnorm ? 1 : 0;
    }
    // gnorm is known to the master alone, so its verdict is broadcast. All processes must leave on
    // the same pass, or some would enter the shared record operations below without the others.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged != 0) break;
    if (++it >= q.iterations) break;

    // Store T and G in the history, one new row of B, extrapolate.
    const double one = 1.0;
    // The shifted G is stored together with the T it was computed from, and this must happen
    // before both are overwritten by the extrapolation. The factor 0.0 replaces whatever the slot
    // held.
    for (const singles_part& p : s1) {
      drec_combine_replicated(p.TH, p.T, &one, slot, 0, 1, 0.0, p.v, p.o);
      drec_combine_replicated(p.GH, p.G, &one, slot, 0, 1, 0.0, p.v, p.o);
    }
    for (const block& k : b) sbcc_dist_combine(k.TH, k.T, &one, slot, 0, 1, 0.0, k.shape);
    for (const block& k : b) sbcc_dist_combine(k.GH, k.G, &one, slot, 0, 1, 0.0, k.shape);
    // Raised before the products are taken, so that the new vector's own norm is part of the row:
    // on the first pass slot is 0, stored is 1 and row[0] is <G,G>.
    stored = std::min(stored + 1, kMaxDiis);
    double row[kMaxDiis] = {};
    for (const singles_part& p : s1) {
      double part[kMaxDiis] = {};
      drec_dot2_replicated(p.GH, p.GH, part, 0, slot, stored, p.v, p.o);
      for (int m = 0; m < stored; ++m) row[m] += 0.5 * part[m];
    }
    for (const block& k : b) {
      double part[kMaxDiis] = {};
      sbcc_dist_dots(k.GH, k.GH, part, 0, slot, stored, k.shape);
      for (int m = 0; m < stored; ++m) row[m] += k.weight * part[m];
    }
    // B and c are updated on the master; elsewhere c keeps its initial zeros.
    if (master()) sbcc_diis_weights(B, row, c, slot, stored);
    // T and G are mixed with the same weights, so the Jacobi step below applies the extrapolated
    // residual to the matching extrapolated amplitudes.
    for (const singles_part& p : s1) {
      drec_combine_replicated(p.T, p.TH, c, 0, 0, stored, 0.0, p.v, p.o);
      drec_combine_replicated(p.G, p.GH, c, 0, 0, stored, 0.0, p.v, p.o);
    }
    for (const block& k : b) sbcc_dist_combine(k.T, k.TH, c, 0, 0, stored, 0.0, k.shape);
    for (const block& k : b) sbcc_dist_combine(k.G, k.GH, c, 0, 0, stored, 0.0, k.shape);
    // Advanced only now, since the store, the products and the weights above all refer to the slot
    // just written.
    slot = (slot + 1) % kMaxDiis;
    // Jacobi step T = T - G / D.
    for (const singles_part& p : s1)
      drec_singles_denominator_combine(p.T, p.G, p.eo, p.ev, p.o, p.v, 1.0, -1.0, -1);
    for (const block& k : b)
      sbcc_dist_denominator_combine(k.T, k.G, k.ej, k.ei, k.ea, k.eb, 1.0, -1.0, k.shape, -1);
  }
  if (ccsd) {
    // The weighted parts of <T, R> and the norms of the last amplitudes.
    double part[5], t1 = 0.0, t2 = 0.0;
    // The five parts add up to <T,R>, while E also contains <T,G> with the shifted G. The printed
    // parts therefore sum to E(c) only as far as the residual has vanished. The dots run on every
    // process and just the printing is left to the master.
    for (std::size_t k = 0; k < 2; ++k) {
      part[k] = dot1(s1[k].T, s1[k].F, s1[k]);
      t1 += dot1(s1[k].T, s1[k].T, s1[k]);
    }
    for (int k = 0; k < 3; ++k) {
      part[2 + k] = b[k].weight * sbcc_dist_dot(b[k].T, b[k].R, b[k].shape);
      t2 += b[k].weight * sbcc_dist_dot(b[k].T, b[k].T, b[k].shape);
    }
    if (master()) {
      std::printf(" E(CCSD) = %17.10lf\n E(c)   = %13.10lf\n", *q.e_out, *q.e_out - q.e_ref);
      std::printf(" E(c)a  = %13.10lf\n E(c)b  = %13.10lf\n E(c)aa = %13.10lf\n"
                  " E(c)bb = %13.10lf\n E(c)ab = %13.10lf\n",
                  part[0], part[1], part[2], part[3], part[4]);
      std::printf(" T1 = %12.10lf, T2 = %12.10lf\n", std::sqrt(t1), std::sqrt(t2));
      std::fflush(stdout);
    }
  }
  // Missing the threshold is not fatal: the last energy stays in *q.e_out, and the caller learns
  // of it from the false return.
  if (converged == 0 && master()) {
    std::printf(" %s: not converged in %d iterations (residual %.3e above the threshold %.1e)\n",
                name, q.iterations, gnorm, q.threshold);
    std::fflush(stdout);
  }
  return converged != 0;
}

// The timers of a CCSD run reported after its records are freed.
void report_ccsd_timers() {
  for (const char* t : kGroupTimers) timer_op(t, 'r');
  timer_op("CCSD Energy", '+');
  timer_op("CCSD Energy", 'r');
}

} // namespace

bool sbcc_ccd_solve(const sbcc_doubles_solve_request& q) { return solve(q, doubles_method::ccd); }
bool sbcc_cid_solve(const sbcc_doubles_solve_request& q) { return solve(q, doubles_method::cid); }
bool sbcc_cisd_solve(const sbcc_doubles_solve_request& q) { return solve(q, doubles_method::cisd); }
// The report waits until solve has returned, so the "CCSD Energy" interval also covers the release
// of the work records.
bool sbcc_ccsd_solve(const sbcc_doubles_solve_request& q) {
  const bool converged = solve(q, doubles_method::ccsd);
  report_ccsd_timers();
  return converged;
}

} // namespace talvero
