// Density blocks of the spin-blocked CID.
#include "correlation/spin_blocked/doubles_densities.hpp"

#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

namespace talvero {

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

  const char *Caa = r.C2aa, *Cbb = r.C2bb, *Cab = r.C2ab, *Cba = r.C2ba;
  sbcc_xabik_yabjk(Caa, Caa, r.Dooa, oa, oa, va, -0.5 * f, 0.0, va);
  sbcc_xabik_yabjk(Cab, Cab, r.Dooa, oa, ob, va, -f, 1.0, vb);
  sbcc_xabik_yabjk(Cbb, Cbb, r.Doob, ob, ob, vb, -0.5 * f, 0.0, vb);
  sbcc_xabki_yabkj(Cab, Cab, r.Doob, oa, ob, va, -f, 1.0, vb);
  sbcc_xacij_ybcij(Caa, Caa, r.Dvva, oa, oa, va, 0.5 * f, 0.0, va, 1);
  sbcc_xacij_ybcij(Cab, Cab, r.Dvva, oa, ob, va, f, 1.0, vb, 1);
  sbcc_xacij_ybcij(Cbb, Cbb, r.Dvvb, ob, ob, vb, 0.5 * f, 0.0, vb, 1);
  sbcc_xacij_ybcij(Cab, Cab, r.Dvvb, oa, ob, vb, f, 1.0, va, -1);

  sbcc_xabkl_yabij(r.Gooooaa, Caa, Caa, oa, oa, va, 0.125 * f, 0.0, va);
  sbcc_xabkl_yabij(r.Goooobb, Cbb, Cbb, ob, ob, vb, 0.125 * f, 0.0, vb);
  sbcc_xabkl_yabij(r.Gooooab, Cab, Cab, oa, ob, va, 0.25 * f, 0.0, vb);
  sbcc_xacik_ycbkj(r.Gvovoaa, Caa, Caa, {oa, oa, oa, va, va, va, 1, 1, -1}, -f, 0.0);
  sbcc_xacik_ycbkj(r.Gvovoaa, Cab, Cba, {oa, oa, ob, va, va, vb, 1, 1, -1}, -f, 1.0);
  sbcc_xacik_ycbkj(r.Gvovobb, Cbb, Cbb, {ob, ob, ob, vb, vb, vb, 1, 1, -1}, -f, 0.0);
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

} // namespace talvero
