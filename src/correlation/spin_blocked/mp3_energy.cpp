// Second- and third-order energies of the spin-blocked family.
#include "correlation/spin_blocked/mp3_energy.hpp"

#include <cstdio>
#include <initializer_list>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

// Computes the second- and third-order energies block by block over the aa, bb and ab spin cases,
// which share one table of records, shapes and weights. T comes from the integrals R by
// denominator division, G then receives the linear doubles terms of T, and the dots of T with R
// and with G give the two energies. When density records are passed, the same table drives a
// second stage that turns G into second-order amplitudes and overwrites the integral records with
// densities. That stage must therefore come after both energies and before G is freed.
struct mp3_block {
  const char *T, *R, *G, *ej, *ei, *ea, *eb;
  sbcc_shape shape;
  double weight;
};

// The second-order amplitudes from G, then the one- and two-particle
// densities: Z = Z2 + T / 2 and P = (T + Z2) / 2 enter the one-particle
// blocks as Z . T and the vvoo pair density, T . T the others.
void mp3_densities(const sbcc_doubles_records& r, const sbcc_counts& n,
                   const sbcc_mp3_density_records& d, const mp3_block (&b)[3]) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const char* Z[3] = {d.Zvvooaa, d.Zvvoobb, d.Zvvooab};
  const char* P[3] = {r.Rvvooaa, r.Rvvoobb, r.Rvvooab};
  // Z first holds the plain second-order amplitudes -G / D; the T / 2 share is added further down,
  // once P has taken its half of them.
  for (int k = 0; k < 3; ++k)
    sbcc_dist_denominator_combine(Z[k], b[k].G, b[k].ej, b[k].ei, b[k].ea, b[k].eb, 0.0, -1.0,
                                  b[k].shape, -1);
  // The ba ordering of the mixed-spin amplitudes has to exist before the ring contractions below
  // that read Tba.
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, oa, ob, va, vb, 0.0, 1.0);
  const double half = 0.5;
  // From here the vvoo integrals are gone, since scale 0 overwrites them. For one element with T =
  // -0.1 and Z2 = -0.1, P becomes -0.05 - 0.05 = -0.1, and Z then becomes -0.1 - 0.05 = -0.15.
  // Swapping the last two loops would feed T / 2 into P a second time.
  for (int k = 0; k < 3; ++k) sbcc_dist_combine(P[k], b[k].T, &half, 0, 0, 1, 0.0, b[k].shape);
  for (int k = 0; k < 3; ++k) sbcc_dist_combine(P[k], Z[k], &half, 0, 0, 1, 1.0, b[k].shape);
  for (int k = 0; k < 3; ++k) sbcc_dist_combine(Z[k], b[k].T, &half, 0, 0, 1, 1.0, b[k].shape);

  const char *Taa = r.Tvvooaa, *Tbb = r.Tvvoobb, *Tab = r.Tvvooab, *Tba = r.Tvvooba;
  // The one-particle blocks get a same-spin term that starts from zero and a mixed-spin term added
  // on top, so the same-spin call must come first. Symmetrising waits until both are in.
  sbcc_xabik_yabjk(d.Zvvooaa, Taa, d.Dooa, oa, oa, va, -1.0, 0.0, va);
  sbcc_xabik_yabjk(d.Zvvooab, Tab, d.Dooa, oa, ob, va, -2.0, 1.0, vb);
  sbcc_xabik_yabjk(d.Zvvoobb, Tbb, d.Doob, ob, ob, vb, -1.0, 0.0, vb);
  sbcc_xabki_yabkj(d.Zvvooab, Tab, d.Doob, oa, ob, va, -2.0, 1.0, vb);
  sbcc_xacij_ybcij(d.Zvvooaa, Taa, d.Dvva, oa, oa, va, 1.0, 0.0, va, 1);
  sbcc_xacij_ybcij(d.Zvvooab, Tab, d.Dvva, oa, ob, va, 2.0, 1.0, vb, 1);
  sbcc_xacij_ybcij(d.Zvvoobb, Tbb, d.Dvvb, ob, ob, vb, 1.0, 0.0, vb, 1);
  sbcc_xacij_ybcij(d.Zvvooab, Tab, d.Dvvb, oa, ob, vb, 2.0, 1.0, va, -1);
  drec_symmetrize_square(d.Dooa, oa);
  drec_symmetrize_square(d.Doob, ob);
  drec_symmetrize_square(d.Dvva, va);
  drec_symmetrize_square(d.Dvvb, vb);

  sbcc_xabkl_yabij(r.Rooooaa, Taa, Taa, oa, oa, va, 0.125, 0.0, va);
  sbcc_xabkl_yabij(r.Roooobb, Tbb, Tbb, ob, ob, vb, 0.125, 0.0, vb);
  sbcc_xabkl_yabij(r.Rooooab, Tab, Tab, oa, ob, va, 0.25, 0.0, vb);
  // The first contraction into a vovo record clears the integrals with 0.0 and a second one adds
  // with 1.0; exchanging such a pair would lose one part.
  sbcc_xacik_ycbkj(r.Rvovoaa, Taa, Taa, {oa, oa, oa, va, va, va, 1, 1, -1}, -1.0, 0.0);
  sbcc_xacik_ycbkj(r.Rvovoaa, Tab, Tba, {oa, oa, ob, va, va, vb, 1, 1, -1}, -1.0, 1.0);
  sbcc_xacik_ycbkj(r.Rvovobb, Tbb, Tbb, {ob, ob, ob, vb, vb, vb, 1, 1, -1}, -1.0, 0.0);
  sbcc_xcaki_ycbkj(r.Rvovobb, Tab, Tab, {ob, ob, oa, vb, vb, va, 1, 1, -1}, -1.0, 1.0);
  sbcc_xcaki_ycbkj(r.Rvovoab, Tab, Tab, {ob, ob, oa, va, va, vb, -1, -1, 1}, -1.0, 0.0);
  sbcc_xacik_ycbkj(r.Rvovoba, Tab, Tba, {oa, oa, ob, vb, vb, va, -1, -1, 1}, -1.0, 0.0);
  // These two calls keep the old contents with 1.0 because Rvvooab already holds P.
  sbcc_xacik_ycbkj(r.Rvvooab, Tab, Tbb, {oa, ob, ob, va, vb, vb, 1, 1, 1}, 0.5, 1.0);
  sbcc_xacik_ycbkj(r.Rvvooab, Taa, Tab, {oa, ob, oa, va, vb, va, 1, 1, 1}, 0.5, 1.0);
  sbcc_xabij_ycdij(r.Rvvvvaa, Taa, Taa, oa, oa, va, 0.125, 0.0, va);
  sbcc_xabij_ycdij(r.Rvvvvbb, Tbb, Tbb, ob, ob, vb, 0.125, 0.0, vb);
  sbcc_xabij_ycdij(r.Rvvvvab, Tab, Tab, oa, ob, va, 0.25, 0.0, vb);
}

} // namespace

void sbcc_mp3_energy(const sbcc_doubles_records& r, const sbcc_counts& n, double e_ref,
                     double* e_out, const sbcc_mp3_density_records* density) {
  const bool master = run_state.master != 0;
  if (master) {
    std::printf("\n\n MP3:\n No=%2d,%2d, Nv=%3d,%3d\n", n.oa, n.ob, n.va, n.vb);
    std::fflush(stdout);
  }
  for (const char* t : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(t, '0');
  // A same-spin block stores every a, b and i, j ordering, so a distinct pair a < b, i < j appears
  // four times and the weight is 0.25. Mixed-spin elements are distinct and count once.
  const mp3_block b[3] = {
      {r.Tvvooaa, r.Rvvooaa, r.Gvvooaa, r.eoa, r.eoa, r.eva, r.eva, {n.oa, n.oa, n.va, n.va}, 0.25},
      {r.Tvvoobb, r.Rvvoobb, r.Gvvoobb, r.eob, r.eob, r.evb, r.evb, {n.ob, n.ob, n.vb, n.vb}, 0.25},
      {r.Tvvooab, r.Rvvooab, r.Gvvooab, r.eoa, r.eob, r.eva, r.evb, {n.oa, n.ob, n.va, n.vb}, 1.0},
  };
  // The record takes its extents as a, b, j, i, while sbcc_shape lists j, i, a, b.
  for (const mp3_block& k : b)
    sbcc_create_record({k.G, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, 1});

  double e2[3], e3[3];
  for (int k = 0; k < 3; ++k) {
    sbcc_dist_denominator_combine(b[k].T, b[k].R, b[k].ej, b[k].ei, b[k].ea, b[k].eb, 0.0, -1.0,
                                  b[k].shape, -1);
    e2[k] = b[k].weight * sbcc_dist_dot(b[k].T, b[k].R, b[k].shape);
  }
  const double E2 = e2[0] + e2[1] + e2[2];
  if (master) {
    std::printf(" E(2)aa = %15.10lf\n E(2)bb = %15.10lf\n E(2)ab = %15.10lf\n E(2)   = %15.10lf\n",
                e2[0], e2[1], e2[2], E2);
    std::fflush(stdout);
  }
  // V T: the linear doubles terms on zeroed residuals, antisymmetrised.
  for (const mp3_block& k : b) sbcc_dist_combine(k.G, k.G, nullptr, 0, 0, 0, 0.0, k.shape);
  sbcc_doubles_linear_terms(r, n, 0, 1);
  sbcc_pair_antisymmetrise(r.Gvvooaa, n.oa, n.va);
  sbcc_pair_antisymmetrise(r.Gvvoobb, n.ob, n.vb);
  for (int k = 0; k < 3; ++k) e3[k] = b[k].weight * sbcc_dist_dot(b[k].T, b[k].G, b[k].shape);
  const double E3 = e3[0] + e3[1] + e3[2];
  // The dots return 0 away from the master, so E2 and E3 are meaningful here alone and other
  // processes leave *e_out as it was.
  if (master) {
    *e_out = E2 + e_ref + E3;
    std::printf(" E(3)aa = %15.10lf\n E(3)bb = %15.10lf\n E(3)ab = %15.10lf\n E(3)   = %15.10lf\n",
                e3[0], e3[1], e3[2], E3);
    std::printf(" E(c)   = %15.10lf\n E      = %15.10lf\n", E2 + E3, *e_out);
    std::fflush(stdout);
  }
  if (density != nullptr) mp3_densities(r, n, *density, b);
  for (int k = 2; k >= 0; --k) rec_free(b[k].G);
  for (const char* t : {"vvoooo terms", "vvvooo terms", "vvvvoo terms"}) timer_op(t, 'r');
}

} // namespace talvero
