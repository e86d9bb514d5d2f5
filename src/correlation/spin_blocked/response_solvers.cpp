// The E1(CCD) residual and its solver.
#include "correlation/spin_blocked/response_solvers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

using cck::master;

namespace {

// Depth of the DIIS history. The slot count of ZH and GH, the size of the packed matrix Bm and the
// point where the slot index wraps all follow from it.
constexpr int kMaxDiis = 5;

// One spin block of the linear system. T and V serve only the energy. The weight makes a sum over
// all (a, b, i, j) count each distinct same-spin pair once: an antisymmetric element x occurs four
// times as +x or -x, and 0.25 * 4 x*x = x*x. The ab block has no such copies, hence 1.0.
struct block {
  const char *Z, *B, *G, *ZH, *GH, *T, *V;
  const char *ej, *ei, *ea, *eb;
  sbcc_shape shape;
  double weight;
};

// X1, X2 and A stay empty here and must be assigned before each use.
sbcc_quadratic_records quadratic_work(const sbcc_doubles_records& r) {
  return {{}, {}, {}, {r.Gvvooaa, r.Gvvoobb, r.Gvvooab, nullptr},
          r.Qooooaa, r.Qoooobb, r.Qooooab, r.Qvovoaaaa, r.Qvovobbbb, r.Qvovoaabb, r.Qvovobbaa,
          r.Qvovoabab, r.Qvovobaba, r.Qooa, r.Qoob, r.Qvva, r.Qvvb};
}

} // namespace

// Adds to whatever G holds, so B has to be loaded first. The term -E Z is not formed here; the
// solver adds it.
void sbcc_e1_ccd_residual(const sbcc_doubles_records& r, const sbcc_pair_set& Z,
                          const sbcc_counts& n, int ladder) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  // The disconnected term: G += -<Z, T>_w V.
  double d[3] = {0.0, 0.0, 0.0};
  sbcc_dist_dots(Z.aa, r.Tvvooaa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(Z.bb, r.Tvvoobb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(Z.ab, r.Tvvooab, &d[2], 0, 0, 1, ab);
  // The weights are those of the solver's blocks: d = {4, 8, 1} gives w = -(1 + 2 + 1) = -4.
  const double w = -(0.25 * d[0] + 0.25 * d[1] + d[2]);
  sbcc_dist_combine(r.Gvvooaa, r.Rvvooaa, &w, 0, 0, 1, 1.0, aa);
  sbcc_dist_combine(r.Gvvoobb, r.Rvvoobb, &w, 0, 0, 1, 1.0, bb);
  sbcc_dist_combine(r.Gvvooab, r.Rvvooab, &w, 0, 0, 1, 1.0, ab);
  const char* Vba = rec::sb_Rvvooba;
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, oa, ob, va, vb, 0.0, 1.0);
  // The quadratic terms read the ba blocks of X2 and A, and Z and V each take both roles below, so
  // their ba copies must match ab before those calls.
  sbcc_pair_swap(Z.ba, Z.ab, oa, ob, va, vb, 0.0, 1.0);
  sbcc_pair_swap(Vba, r.Rvvooab, oa, ob, va, vb, 0.0, 1.0);
  // The terms linear in the amplitudes, applied to Z (self-adjoint).
  sbcc_doubles_records rz = r;
  // The linear builder takes its amplitudes from the Tvvoo fields; pointing them at Z in a copy
  // leaves r with T, while the results still go to the same G.
  rz.Tvvooaa = Z.aa, rz.Tvvoobb = Z.bb, rz.Tvvooab = Z.ab, rz.Tvvooba = Z.ba;
  sbcc_doubles_linear_terms(rz, n, 1, ladder);
  // The quadratic terms: intermediates of (T, V) applied to Z, then those
  // of (T, Z) applied to V.
  const sbcc_pair_set T{r.Tvvooaa, r.Tvvoobb, r.Tvvooab, r.Tvvooba};
  const sbcc_pair_set V{r.Rvvooaa, r.Rvvoobb, r.Rvvooab, Vba};
  sbcc_quadratic_records q = quadratic_work(r);
  q.X1 = T, q.X2 = V, q.A = Z;
  sbcc_doubles_quadratic_terms(q, n);
  q.X1 = T, q.X2 = Z, q.A = V;
  sbcc_doubles_quadratic_terms(q, n);
  // Comes last because the builders leave the same-spin blocks without antisymmetry. It acts on
  // all of G, including what was there on entry.
  sbcc_pair_antisymmetrise(r.Gvvooaa, oa, va);
  sbcc_pair_antisymmetrise(r.Gvvoobb, ob, vb);
}

// Solves by evaluating the residual, testing its norm, mixing the history and taking a Jacobi
// step. Both exits come before the update, so the returned Z is the iterate whose norm was printed
// last.
bool sbcc_e1_ccd_solve(const sbcc_e1_ccd_request& q) {
  const sbcc_counts& n = q.n;
  const sbcc_doubles_records& r = q.r;
  if (master()) {
    std::printf("\n\n E1(CCD):\n No=%2d,%2d, Nv=%3d,%3d\n", n.oa, n.ob, n.va, n.vb);
    std::fflush(stdout);
  }
  std::vector<const char*> made;
  auto make = [&](const char* name, int a, int b, int c, int d, int slots = 1,
                  bool replicated = false) {
    sbcc_create_record({name, a, b, c, d, slots, !replicated});
    made.push_back(name);
  };
  make(r.Qooooaa, n.oa, n.oa, n.oa, n.oa);
  make(r.Qoooobb, n.ob, n.ob, n.ob, n.ob);
  make(r.Qooooab, n.oa, n.ob, n.oa, n.ob);
  make(r.Qvovoaaaa, n.va, n.va, n.oa, n.oa);
  make(r.Qvovobbbb, n.vb, n.vb, n.ob, n.ob);
  make(r.Qvovoaabb, n.va, n.vb, n.oa, n.ob);
  make(r.Qvovobbaa, n.vb, n.va, n.ob, n.oa);
  make(r.Qvovoabab, n.va, n.va, n.ob, n.ob);
  make(r.Qvovobaba, n.vb, n.vb, n.oa, n.oa);
  // The traces are replicated, unlike the distributed records around them.
  make(r.Qooa, n.oa, n.oa, 0, 0, 1, true);
  make(r.Qoob, n.ob, n.ob, 0, 0, 1, true);
  make(r.Qvva, n.va, n.va, 0, 0, 1, true);
  make(r.Qvvb, n.vb, n.vb, 0, 0, 1, true);
  make(r.Gvvooaa, n.va, n.va, n.oa, n.oa);
  make(r.Gvvoobb, n.vb, n.vb, n.ob, n.ob);
  make(r.Gvvooab, n.va, n.vb, n.oa, n.ob);
  const std::vector<block> b = {
      {q.Z.aa, q.B.aa, r.Gvvooaa, rec::sb_T2aa, rec::sb_G2aa, r.Tvvooaa, r.Rvvooaa, r.eoa, r.eoa,
       r.eva, r.eva, {n.oa, n.oa, n.va, n.va}, 0.25},
      {q.Z.bb, q.B.bb, r.Gvvoobb, rec::sb_T2bb, rec::sb_G2bb, r.Tvvoobb, r.Rvvoobb, r.eob, r.eob,
       r.evb, r.evb, {n.ob, n.ob, n.vb, n.vb}, 0.25},
      {q.Z.ab, q.B.ab, r.Gvvooab, rec::sb_T2ab, rec::sb_G2ab, r.Tvvooab, r.Rvvooab, r.eoa, r.eob,
       r.eva, r.evb, {n.oa, n.ob, n.va, n.vb}, 1.0}};
  for (const block& k : b)
    make(k.ZH, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, kMaxDiis);
  for (const block& k : b)
    make(k.GH, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, kMaxDiis);

  const auto Gf = [](const block& k) { return k.G; };
  const double E = sbcc_weighted_dot(b, [](const block& k) { return k.T; },
                            [](const block& k) { return k.V; });
  // Starting guess Z = -B / D, which solves the equation with the orbital-energy term alone. The
  // content of Z on entry is overwritten.
  for (const block& k : b)
    sbcc_dist_denominator_combine(k.Z, k.B, k.ej, k.ei, k.ea, k.eb, 0.0, -1.0, k.shape, -1);

  double Bm[kMaxDiis * (kMaxDiis + 1) / 2] = {};
  double c[kMaxDiis] = {};
  int stored = 0, slot = 0, converged = 0;
  double gnorm = 0.0;
  const double one = 1.0;
  // With iterations = 3 the residual is evaluated at it = 0, 1 and 2, with two updates between.
  for (int it = 0;;) {
    for (const block& k : b) sbcc_dist_combine(k.G, k.B, &one, 0, 0, 1, 0.0, k.shape);
    // Just one source supplies the particle-particle ladder: the Rvvvv records here, or the AO
    // step that follows.
    sbcc_e1_ccd_residual(r, q.Z, n, q.ao_ladder ? 0 : 1);
    if (q.ao_ladder) sbcc_ao_ladder_step(*q.ao_ladder, q.N, q.N_core, n.oa, n.ob, n.va, n.vb);
    const double shift = -E;
    for (const block& k : b) sbcc_dist_combine(k.G, k.Z, &shift, 0, 0, 1, 1.0, k.shape);
    const double g = sbcc_weighted_dot(b, Gf, Gf);
    if (master()) {
      gnorm = std::sqrt(g);
      std::printf(" it.%3d: G = %12.10lf\n", it, gnorm);
      std::fflush(stdout);
      converged = q.threshold >= gnorm ? 1 : 0;
    }
    // Only the master tests the norm. Sharing its decision makes all processes leave in the same
    // pass; otherwise their collective calls would no longer match.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged != 0) break;
    if (++it >= q.iterations) break;
    // Z and its residual go to the same slot, since one set of weights later mixes both histories.
    for (const block& k : b) sbcc_dist_combine(k.ZH, k.Z, &one, slot, 0, 1, 0.0, k.shape);
    for (const block& k : b) sbcc_dist_combine(k.GH, k.G, &one, slot, 0, 1, 0.0, k.shape);
    stored = std::min(stored + 1, kMaxDiis);
    // Only the row of the newest residual is computed; the other products stay in Bm from earlier
    // passes.
    double row[kMaxDiis] = {};
    for (const block& k : b) {
      double part[kMaxDiis] = {};
      sbcc_dist_dots(k.GH, k.GH, part, 0, slot, stored, k.shape);
      for (int m = 0; m < stored; ++m) row[m] += k.weight * part[m];
    }
    if (master()) sbcc_diis_weights(Bm, row, c, slot, stored);
    for (const block& k : b) sbcc_dist_combine(k.Z, k.ZH, c, 0, 0, stored, 0.0, k.shape);
    for (const block& k : b) sbcc_dist_combine(k.G, k.GH, c, 0, 0, stored, 0.0, k.shape);
    // Slots run 0, 1, 2, 3, 4, 0, so the sixth entry replaces the oldest.
    slot = (slot + 1) % kMaxDiis;
    // Jacobi step Z = Z - G / D from the mixed pair. D leaves out the shift -E, which enters
    // through the next residual.
    for (const block& k : b)
      sbcc_dist_denominator_combine(k.Z, k.G, k.ej, k.ei, k.ea, k.eb, 1.0, -1.0, k.shape, -1);
  }
  if (converged == 0 && master()) {
    std::printf(" E1(CCD): not converged in %d iterations (residual %.3e above the threshold"
                " %.1e)\n",
                q.iterations, gnorm, q.threshold);
    std::fflush(stdout);
  }
  sbcc_pair_swap(q.Z.ba, q.Z.ab, n.oa, n.ob, n.va, n.vb, 0.0, 1.0);
  // G is among the freed records, so only Z outlives the call.
  for (auto it = made.rbegin(); it != made.rend(); ++it) rec_free(*it);
  return converged != 0;
}

} // namespace talvero
