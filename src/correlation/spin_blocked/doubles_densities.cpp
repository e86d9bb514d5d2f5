// Density blocks of the spin-blocked CID and CISD.
#include "correlation/spin_blocked/doubles_densities.hpp"

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

namespace talvero {

namespace {

// The doubles-doubles terms of CID and CISD with the weight f = 1 / norm;
// the one-particle blocks and the same-spin vovo blocks are added to when
// add is set.
void doubles_terms(const sbcc_doubles_density_records& r, const sbcc_counts& n, double f,
                   bool add, bool novvvv) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const double b0 = add ? 1.0 : 0.0;
  const char *Caa = r.C2aa, *Cbb = r.C2bb, *Cab = r.C2ab, *Cba = r.C2ba;
  sbcc_xabik_yabjk(Caa, Caa, r.Dooa, oa, oa, va, -0.5 * f, b0, va);
  sbcc_xabik_yabjk(Cab, Cab, r.Dooa, oa, ob, va, -f, 1.0, vb);
  sbcc_xabik_yabjk(Cbb, Cbb, r.Doob, ob, ob, vb, -0.5 * f, b0, vb);
  sbcc_xabki_yabkj(Cab, Cab, r.Doob, oa, ob, va, -f, 1.0, vb);
  sbcc_xacij_ybcij(Caa, Caa, r.Dvva, oa, oa, va, 0.5 * f, b0, va, 1);
  sbcc_xacij_ybcij(Cab, Cab, r.Dvva, oa, ob, va, f, 1.0, vb, 1);
  sbcc_xacij_ybcij(Cbb, Cbb, r.Dvvb, ob, ob, vb, 0.5 * f, b0, vb, 1);
  sbcc_xacij_ybcij(Cab, Cab, r.Dvvb, oa, ob, vb, f, 1.0, va, -1);

  sbcc_xabkl_yabij(r.Gooooaa, Caa, Caa, oa, oa, va, 0.125 * f, 0.0, va);
  sbcc_xabkl_yabij(r.Goooobb, Cbb, Cbb, ob, ob, vb, 0.125 * f, 0.0, vb);
  sbcc_xabkl_yabij(r.Gooooab, Cab, Cab, oa, ob, va, 0.25 * f, 0.0, vb);
  sbcc_xacik_ycbkj(r.Gvovoaa, Caa, Caa, {oa, oa, oa, va, va, va, 1, 1, -1}, -f, b0);
  sbcc_xacik_ycbkj(r.Gvovoaa, Cab, Cba, {oa, oa, ob, va, va, vb, 1, 1, -1}, -f, 1.0);
  sbcc_xacik_ycbkj(r.Gvovobb, Cbb, Cbb, {ob, ob, ob, vb, vb, vb, 1, 1, -1}, -f, b0);
  sbcc_xcaki_ycbkj(r.Gvovobb, Cab, Cab, {ob, ob, oa, vb, vb, va, 1, 1, -1}, -f, 1.0);
  sbcc_xcaki_ycbkj(r.Gvovoab, Cab, Cab, {ob, ob, oa, va, va, vb, -1, -1, 1}, -f, 0.0);
  sbcc_xacik_ycbkj(r.Gvovoba, Cab, Cba, {oa, oa, ob, vb, vb, va, -1, -1, 1}, -f, 0.0);
  sbcc_xacik_ycbkj(r.Gvvooab, Cab, Cbb, {oa, ob, ob, va, vb, vb, 1, 1, 1}, 0.5 * f, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, Caa, Cab, {oa, ob, oa, va, vb, va, 1, 1, 1}, 0.5 * f, 1.0);
  if (novvvv) return;
  sbcc_xabij_ycdij(r.Gvvvvaa, Caa, Caa, oa, oa, va, 0.125 * f, 0.0, va);
  sbcc_xabij_ycdij(r.Gvvvvbb, Cbb, Cbb, ob, ob, vb, 0.125 * f, 0.0, vb);
  sbcc_xabij_ycdij(r.Gvvvvab, Cab, Cab, oa, ob, va, 0.25 * f, 0.0, vb);
}

} // namespace

void sbcc_cid_density(const sbcc_doubles_density_records& r, const sbcc_counts& n, bool novvvv) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  double d[3] = {0.0, 0.0, 0.0};
  sbcc_dist_dots(r.C2aa, r.C2aa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(r.C2bb, r.C2bb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(r.C2ab, r.C2ab, &d[2], 0, 0, 1, ab);
  double f = 0.5 / (1.0 + 0.25 * d[0] + 0.25 * d[1] + d[2]); // master
  sbcc_pair_swap(r.C2ba, r.C2ab, oa, ob, va, vb, 0.0, 1.0);
  sbcc_dist_combine(r.Gvvooaa, r.C2aa, &f, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(r.Gvvoobb, r.C2bb, &f, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(r.Gvvooab, r.C2ab, &f, 0, 0, 1, 0.0, ab);
  f *= 2.0;
  message(&f, 1, MSG_DOUBLE, 0, 'b');
  doubles_terms(r, n, f, false, novvvv);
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
  sbcc_xabji_wbk(s.Gvoooba, r.C2ba, s.C1a, ob, oa, vb, -2.0 * f, 0.0, va);
  sbcc_xabji_wcj(s.Gvvvoaa, r.C2aa, s.C1a, oa, oa, va, f, 0.0, va);
  sbcc_xabji_wcj(s.Gvvvobb, r.C2bb, s.C1b, ob, ob, vb, f, 0.0, vb);
  sbcc_xabji_wcj(s.Gvvvoab, r.C2ab, s.C1a, oa, ob, va, 2.0 * f, 0.0, vb);
  sbcc_xabji_wcj(s.Gvvvoba, r.C2ba, s.C1b, ob, oa, vb, 2.0 * f, 0.0, va);

  doubles_terms(r, n, f, true, false);
}

} // namespace talvero
