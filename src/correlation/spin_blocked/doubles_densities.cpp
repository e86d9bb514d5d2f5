// Density blocks of the spin-blocked CID and CISD.
#include "correlation/spin_blocked/doubles_densities.hpp"

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <vector>

namespace talvero {

// Builds the one- and two-particle density blocks of doubles and singles-doubles wave functions
// from their amplitude records. sbcc_doubles_density_terms is the shared core: it forms the
// products of two doubles sets X and Y, scaled by f. The CID, CISD and CCD drivers first work out
// a norm or overlap, refresh the ba records with sbcc_pair_swap and fill the vvoo blocks, and only
// then call the core, which reads Y.ba and adds to Gvvooab. sbcc_singles_density_terms supplies
// separately the terms that involve C1.
void sbcc_doubles_density_terms(const sbcc_doubles_density_records& r, const sbcc_pair_set& X,
                                const sbcc_pair_set& Y, const sbcc_counts& n, double f,
                                bool add_1p, bool add_all, bool novvvv, bool one_particle) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // b1 multiplies the old contents at the first write into the one-particle and same-spin vovo
  // blocks, b0 does so for oooo, vvvv and mixed vovo. Zero discards them, 1 adds to them. With
  // add_1p alone, b1 = 1 and b0 = 0: blocks already begun by singles products survive and the
  // others start afresh.
  const double b1 = add_1p || add_all ? 1.0 : 0.0, b0 = add_all ? 1.0 : 0.0;
  if (one_particle) {
  // Summing over both orders of an antisymmetric same-spin pair counts it twice, hence 0.5; mixed
  // pairs take the full f. The mixed call comes second and so always adds.
  sbcc_xabik_yabjk(X.aa, Y.aa, r.Dooa, oa, oa, va, -0.5 * f, b1, va);
  sbcc_xabik_yabjk(X.ab, Y.ab, r.Dooa, oa, ob, va, -f, 1.0, vb);
  sbcc_xabik_yabjk(X.bb, Y.bb, r.Doob, ob, ob, vb, -0.5 * f, b1, vb);
  sbcc_xabki_yabkj(X.ab, Y.ab, r.Doob, oa, ob, va, -f, 1.0, vb);
  sbcc_xacij_ybcij(X.aa, Y.aa, r.Dvva, oa, oa, va, 0.5 * f, b1, va, 1);
  sbcc_xacij_ybcij(X.ab, Y.ab, r.Dvva, oa, ob, va, f, 1.0, vb, 1);
  sbcc_xacij_ybcij(X.bb, Y.bb, r.Dvvb, ob, ob, vb, 0.5 * f, b1, vb, 1);
  // The free virtual is now the second one of the ab record, so vb and va trade places and the
  // last argument turns to -1.
  sbcc_xacij_ybcij(X.ab, Y.ab, r.Dvvb, oa, ob, vb, f, 1.0, va, -1);
  }

  sbcc_xabkl_yabij(r.Gooooaa, X.aa, Y.aa, oa, oa, va, 0.125 * f, b0, va);
  sbcc_xabkl_yabij(r.Goooobb, X.bb, Y.bb, ob, ob, vb, 0.125 * f, b0, vb);
  // The energy convention weights this block by 4, so 0.25 f counts as f there.
  sbcc_xabkl_yabij(r.Gooooab, X.ab, Y.ab, oa, ob, va, 0.25 * f, b0, vb);
  sbcc_xacik_ycbkj(r.Gvovoaa, X.aa, Y.aa, {oa, oa, oa, va, va, va, 1, 1, -1}, -f, b1);
  // Needs Y.ba to match Y.ab; X.ba is not read in this function.
  sbcc_xacik_ycbkj(r.Gvovoaa, X.ab, Y.ba, {oa, oa, ob, va, va, vb, 1, 1, -1}, -f, 1.0);
  sbcc_xacik_ycbkj(r.Gvovobb, X.bb, Y.bb, {ob, ob, ob, vb, vb, vb, 1, 1, -1}, -f, b1);
  sbcc_xcaki_ycbkj(r.Gvovobb, X.ab, Y.ab, {ob, ob, oa, vb, vb, va, 1, 1, -1}, -f, 1.0);
  sbcc_xcaki_ycbkj(r.Gvovoab, X.ab, Y.ab, {ob, ob, oa, va, va, vb, -1, -1, 1}, -f, b0);
  sbcc_xacik_ycbkj(r.Gvovoba, X.ab, Y.ba, {oa, oa, ob, vb, vb, va, -1, -1, 1}, -f, b0);
  // Both calls add whatever the flags say, so Gvvooab must already hold its reference part.
  sbcc_xacik_ycbkj(r.Gvvooab, X.ab, Y.bb, {oa, ob, ob, va, vb, vb, 1, 1, 1}, 0.5 * f, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, X.aa, Y.ab, {oa, ob, oa, va, vb, va, 1, 1, 1}, 0.5 * f, 1.0);
  if (novvvv) return;
  sbcc_xabij_ycdij(r.Gvvvvaa, X.aa, Y.aa, oa, oa, va, 0.125 * f, b0, va);
  sbcc_xabij_ycdij(r.Gvvvvbb, X.bb, Y.bb, ob, ob, vb, 0.125 * f, b0, vb);
  sbcc_xabij_ycdij(r.Gvvvvab, X.ab, Y.ab, oa, ob, va, 0.25 * f, b0, vb);
}

namespace {

sbcc_pair_set vector_of(const sbcc_doubles_density_records& r) {
  return {r.C2aa, r.C2bb, r.C2ab, r.C2ba};
}

} // namespace

void sbcc_cid_density(const sbcc_doubles_density_records& r, const sbcc_counts& n, bool novvvv) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  double d[3] = {0.0, 0.0, 0.0};
  sbcc_dist_dots(r.C2aa, r.C2aa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(r.C2bb, r.C2bb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(r.C2ab, r.C2ab, &d[2], 0, 0, 1, ab);
  // Same-spin records hold each distinct amplitude four times up to sign, once per order of i, j
  // and of a, b, hence the weights 0.25. With d = {0.4, 0.4, 0.3} the norm is 1 + 0.1 + 0.1 + 0.3
  // = 1.5 and f = 0.3333.
  double f = 0.5 / (1.0 + 0.25 * d[0] + 0.25 * d[1] + d[2]); // master
  sbcc_pair_swap(r.C2ba, r.C2ab, oa, ob, va, vb, 0.0, 1.0);
  sbcc_dist_combine(r.Gvvooaa, r.C2aa, &f, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(r.Gvvoobb, r.C2bb, &f, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(r.Gvvooab, r.C2ab, &f, 0, 0, 1, 0.0, ab);
  // Turns 0.5/norm into 1/norm, 0.6667 in the example, for the product terms. The broadcast
  // follows because the core takes f by value on every process.
  f *= 2.0;
  message(&f, 1, MSG_DOUBLE, 0, 'b');
  sbcc_doubles_density_terms(r, vector_of(r), vector_of(r), n, f, false, false, novvvv, true);
}

void sbcc_cisd_density(const sbcc_doubles_density_records& r,
                       const sbcc_singles_density_records& s, const sbcc_counts& n) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  double s1[2] = {0.0, 0.0}, d[3] = {0.0, 0.0, 0.0};
  drec_dot2_replicated(s.C1a, s.C1a, &s1[0], 0, 0, 1, va, oa);
  drec_dot2_replicated(s.C1b, s.C1b, &s1[1], 0, 0, 1, vb, ob);
  sbcc_dist_dots(r.C2aa, r.C2aa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(r.C2bb, r.C2bb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(r.C2ab, r.C2ab, &d[2], 0, 0, 1, ab);
  double norm = 1.0 + 0.5 * s1[0] + 0.5 * s1[1] + 0.25 * d[0] + 0.25 * d[1] + d[2];
  // Here the norm itself is broadcast, so the three factors derived from it agree on every
  // process.
  message(&norm, 1, MSG_DOUBLE, 0, 'b');
  sbcc_pair_swap(r.C2ba, r.C2ab, oa, ob, va, vb, 0.0, 1.0);

  // Reference-times-vector terms.
  const double w1 = 2.0 / norm, w2 = 0.5 / norm, f = 1.0 / norm;
  drec_combine_replicated(s.Dvoa, s.C1a, &w1, 0, 0, 1, 0.0, va, oa);
  drec_combine_replicated(s.Dvob, s.C1b, &w1, 0, 0, 1, 0.0, vb, ob);
  sbcc_dist_combine(r.Gvvooaa, r.C2aa, &w2, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(r.Gvvoobb, r.C2bb, &w2, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(r.Gvvooab, r.C2ab, &w2, 0, 0, 1, 0.0, ab);

  // Singles-singles terms.
  drec_product_atb(r.Dooa, s.C1a, s.C1a, oa, va, -f, 0.0);
  drec_product_atb(r.Doob, s.C1b, s.C1b, ob, vb, -f, 0.0);
  drec_product_abt(r.Dvva, s.C1a, s.C1a, oa, va, f, 0.0);
  drec_product_abt(r.Dvvb, s.C1b, s.C1b, ob, vb, f, 0.0);
  sbcc_outer_singles(r.Gvovoaa, s.C1a, s.C1a, oa, oa, va, f, 0.0, va, -1);
  sbcc_outer_singles(r.Gvovobb, s.C1b, s.C1b, ob, ob, vb, f, 0.0, vb, -1);
  sbcc_outer_singles(r.Gvvooab, s.C1a, s.C1b, oa, ob, va, 0.5 * f, 1.0, vb, 1);

  // Singles-doubles terms.
  sbcc_xabji_tbi(r.C2aa, s.C1a, s.Dvoa, oa, oa, va, 2.0 * f, 1.0, va, 1);
  sbcc_xabji_tbi(r.C2bb, s.C1b, s.Dvob, ob, ob, vb, 2.0 * f, 1.0, vb, 1);
  sbcc_xabji_tbi(r.C2ab, s.C1b, s.Dvoa, oa, ob, va, 2.0 * f, 1.0, vb, 1);
  sbcc_xabij_tai(r.C2ab, s.C1a, s.Dvob, oa, ob, va, 2.0 * f, 1.0, vb, 1);
  sbcc_xabji_wbk(s.Gvoooaa, r.C2aa, s.C1a, oa, oa, va, -f, 0.0, va);
  sbcc_xabji_wbk(s.Gvooobb, r.C2bb, s.C1b, ob, ob, vb, -f, 0.0, vb);
  sbcc_xabji_wbk(s.Gvoooab, r.C2ab, s.C1b, oa, ob, va, -2.0 * f, 0.0, vb);
  // The ba blocks read C2ba, so the swap above must have run.
  sbcc_xabji_wbk(s.Gvoooba, r.C2ba, s.C1a, ob, oa, vb, -2.0 * f, 0.0, va);
  sbcc_xabji_wcj(s.Gvvvoaa, r.C2aa, s.C1a, oa, oa, va, f, 0.0, va);
  sbcc_xabji_wcj(s.Gvvvobb, r.C2bb, s.C1b, ob, ob, vb, f, 0.0, vb);
  sbcc_xabji_wcj(s.Gvvvoab, r.C2ab, s.C1a, oa, ob, va, 2.0 * f, 0.0, vb);
  sbcc_xabji_wcj(s.Gvvvoba, r.C2ba, s.C1b, ob, oa, vb, 2.0 * f, 0.0, va);

  sbcc_doubles_density_terms(r, vector_of(r), vector_of(r), n, f, true, false, false, true);
}

void sbcc_ccd_density(const sbcc_doubles_density_records& r, const sbcc_pair_set& Z2,
                      const sbcc_quadratic_records& work, const sbcc_counts& n, bool novvvv,
                      bool full, bool acc) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  const sbcc_pair_set T2 = vector_of(r);
  double d[3] = {0.0, 0.0, 0.0};
  sbcc_dist_dots(Z2.aa, T2.aa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(Z2.bb, T2.bb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(Z2.ab, T2.ab, &d[2], 0, 0, 1, ab);
  // Overlaps d = {0.2, 0.2, 0.1} give 0.25 * (1 - 0.2) = 0.2 as the factor of T2. Z2 joins the
  // same blocks with a fixed quarter, after the T2 term has replaced their old contents.
  const double f = 0.25 * (1.0 - (0.25 * d[0] + 0.25 * d[1] + d[2])); // master
  sbcc_pair_swap(T2.ba, T2.ab, oa, ob, va, vb, 0.0, 1.0);
  // Both sets need a current ba record, because the two core calls exchange the operands and each
  // reads the ba record of its second one.
  sbcc_pair_swap(Z2.ba, Z2.ab, oa, ob, va, vb, 0.0, 1.0);
  // The reference terms of the vvoo block.
  const double quarter = 0.25;
  sbcc_dist_combine(r.Gvvooaa, T2.aa, &f, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(r.Gvvoobb, T2.bb, &f, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(r.Gvvooab, T2.ab, &f, 0, 0, 1, 0.0, ab);
  sbcc_dist_combine(r.Gvvooaa, Z2.aa, &quarter, 0, 0, 1, 1.0, aa);
  sbcc_dist_combine(r.Gvvoobb, Z2.bb, &quarter, 0, 0, 1, 1.0, bb);
  sbcc_dist_combine(r.Gvvooab, Z2.ab, &quarter, 0, 0, 1, 1.0, ab);
  // Both operand orders of the one- and two-particle terms.
  if (!full) {
    const double s1 = acc ? 1.0 : 0.0;
    sbcc_dist_density_diagonals(Z2.aa, T2.aa, r.Dooa, r.Dooa, r.Dvva, r.Dvva, 0.25, s1, aa);
    sbcc_dist_density_diagonals(Z2.bb, T2.bb, r.Doob, r.Doob, r.Dvvb, r.Dvvb, 0.25, s1, bb);
    sbcc_dist_density_diagonals(Z2.ab, T2.ab, r.Dooa, r.Doob, r.Dvva, r.Dvvb, 1.0, 1.0, ab);
  }
  // Each order gets 0.5, so the sum is the symmetrised product. The first call replaces the old
  // blocks and the second must add, or one half would be lost.
  sbcc_doubles_density_terms(r, Z2, T2, n, 0.5, false, false, novvvv, full);
  sbcc_doubles_density_terms(r, T2, Z2, n, 0.5, true, true, novvvv, full);

  // The A intermediate: the quadratic terms with the intermediates of
  // (Z2, T2) applied to T2, antisymmetrised, a quarter into the vvoo block.
  const sbcc_pair_set& A = work.G;
  sbcc_created_records made;
  auto make = [&](const char* name, int a, int b, int c, int e, bool replicated = false) {
    made.add(name, a, b, c, e, 1, replicated);
  };
  make(A.aa, va, va, oa, oa);
  make(A.bb, vb, vb, ob, ob);
  make(A.ab, va, vb, oa, ob);
  make(work.Qooooaa, oa, oa, oa, oa);
  make(work.Qoooobb, ob, ob, ob, ob);
  make(work.Qooooab, oa, ob, oa, ob);
  make(work.Qvovoaaaa, va, va, oa, oa);
  make(work.Qvovobbbb, vb, vb, ob, ob);
  make(work.Qvovoaabb, va, vb, oa, ob);
  make(work.Qvovobbaa, vb, va, ob, oa);
  make(work.Qvovoabab, va, va, ob, ob);
  make(work.Qvovobaba, vb, vb, oa, oa);
  make(work.Qooa, oa, oa, 0, 0, true);
  make(work.Qoob, ob, ob, 0, 0, true);
  make(work.Qvva, va, va, 0, 0, true);
  make(work.Qvvb, vb, vb, 0, 0, true);
  sbcc_dist_combine(A.aa, A.aa, nullptr, 0, 0, 0, 0.0, aa);
  sbcc_dist_combine(A.bb, A.bb, nullptr, 0, 0, 0, 0.0, bb);
  sbcc_dist_combine(A.ab, A.ab, nullptr, 0, 0, 0, 0.0, ab);
  // The operands are set on a copy, which leaves the caller's table as it was. The copy names the
  // same result records, so A below sees what the quadratic terms wrote.
  sbcc_quadratic_records q = work;
  q.X1 = Z2;
  q.X2 = T2;
  q.A = T2;
  sbcc_doubles_quadratic_terms(q, n);
  // Only the same-spin parts have an exchange partner. This must precede the additions so that
  // Gvvooaa and Gvvoobb stay antisymmetric.
  sbcc_pair_antisymmetrise(A.aa, oa, va);
  sbcc_pair_antisymmetrise(A.bb, ob, vb);
  sbcc_dist_combine(r.Gvvooaa, A.aa, &quarter, 0, 0, 1, 1.0, aa);
  sbcc_dist_combine(r.Gvvoobb, A.bb, &quarter, 0, 0, 1, 1.0, bb);
  sbcc_dist_combine(r.Gvvooab, A.ab, &quarter, 0, 0, 1, 1.0, ab);
}

void sbcc_singles_density_terms(const sbcc_doubles_density_records& r,
                                const sbcc_singles_density_records& s, const sbcc_counts& n,
                                bool acc) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // Each density record below is written once, so one factor serves them all: 0 replaces, 1 adds
  // to earlier terms.
  const double keep = acc ? 1.0 : 0.0;
  drec_diagonal_density_update(s.C1a, s.C1a, r.Dooa, r.Dvva, oa, va, 1.0, keep);
  drec_diagonal_density_update(s.C1b, s.C1b, r.Doob, r.Dvvb, ob, vb, 1.0, keep);
  sbcc_pair_swap(r.C2ba, r.C2ab, oa, ob, va, vb, 0.0, 1.0);
  // The factors equal those of the CISD singles-doubles terms with f = 1, as no norm is applied
  // here.
  sbcc_xabji_wbk(s.Gvoooaa, r.C2aa, s.C1a, oa, oa, va, -1.0, keep, va);
  sbcc_xabji_wbk(s.Gvooobb, r.C2bb, s.C1b, ob, ob, vb, -1.0, keep, vb);
  sbcc_xabji_wbk(s.Gvoooab, r.C2ab, s.C1b, oa, ob, va, -2.0, keep, vb);
  sbcc_xabji_wbk(s.Gvoooba, r.C2ba, s.C1a, ob, oa, vb, -2.0, keep, va);
  sbcc_xabji_wcj(s.Gvvvoaa, r.C2aa, s.C1a, oa, oa, va, 1.0, keep, va);
  sbcc_xabji_wcj(s.Gvvvobb, r.C2bb, s.C1b, ob, ob, vb, 1.0, keep, vb);
  sbcc_xabji_wcj(s.Gvvvoab, r.C2ab, s.C1a, oa, ob, va, 2.0, keep, vb);
  sbcc_xabji_wcj(s.Gvvvoba, r.C2ba, s.C1b, ob, oa, vb, 2.0, keep, va);
}

} // namespace talvero
