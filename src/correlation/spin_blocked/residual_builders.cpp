// The doubles residual builders as fixed sequences of kernel calls: the
// start G = R, the terms linear in T (orbital-energy term, hole-hole ladder,
// rings, particle-particle ladder), the quadratic terms of CCD through ring,
// occupied-occupied, virtual-virtual and hole-hole intermediates, and the
// antisymmetrisation of the same-spin blocks. Ring and quadratic terms are
// added without their permutations; the final antisymmetriser (a quarter of
// the four permuted copies) supplies them, so their factors carry the 4.
#include "correlation/spin_blocked/residual_builders.hpp"

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"

namespace talvero {

namespace {

using R = sbcc_ring_counts;

// G2 = R for the three blocks.
void start_from_integrals(const sbcc_doubles_records& r, const sbcc_counts& n) {
  const double one = 1.0;
  sbcc_dist_combine(r.Gvvooaa, r.Rvvooaa, &one, 0, 0, 1, 0.0, {n.oa, n.oa, n.va, n.va});
  sbcc_dist_combine(r.Gvvoobb, r.Rvvoobb, &one, 0, 0, 1, 0.0, {n.ob, n.ob, n.vb, n.vb});
  sbcc_dist_combine(r.Gvvooab, r.Rvvooab, &one, 0, 0, 1, 0.0, {n.oa, n.ob, n.va, n.vb});
}

} // namespace

void sbcc_doubles_linear_terms(const sbcc_doubles_records& r, const sbcc_counts& n,
                               int energy_term, int ladder) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // Orbital-energy term G += (e_a + e_b - e_j - e_i) T.
  if (energy_term != 0) {
    sbcc_dist_denominator_combine(r.Gvvooaa, r.Tvvooaa, r.eoa, r.eoa, r.eva, r.eva, 1.0, 1.0,
                                  {oa, oa, va, va}, 1);
    sbcc_dist_denominator_combine(r.Gvvoobb, r.Tvvoobb, r.eob, r.eob, r.evb, r.evb, 1.0, 1.0,
                                  {ob, ob, vb, vb}, 1);
    sbcc_dist_denominator_combine(r.Gvvooab, r.Tvvooab, r.eoa, r.eob, r.eva, r.evb, 1.0, 1.0,
                                  {oa, ob, va, vb}, 1);
  }
  // Hole-hole ladder.
  sbcc_xijkl_yabkl(r.Gvvooaa, r.Rooooaa, r.Tvvooaa, oa, oa, va, 0.5, va);
  sbcc_xijkl_yabkl(r.Gvvoobb, r.Roooobb, r.Tvvoobb, ob, ob, vb, 0.5, vb);
  sbcc_xijkl_yabkl(r.Gvvooab, r.Rooooab, r.Tvvooab, oa, ob, va, 1.0, vb);
  // Rings.
  sbcc_xacik_ycbkj(r.Gvvooaa, r.Rvovoaa, r.Tvvooaa, R{oa, oa, oa, va, va, va, -1, 1, 1}, -4.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvoobb, r.Rvovobb, r.Tvvoobb, R{ob, ob, ob, vb, vb, vb, -1, 1, 1}, -4.0, 1.0);
  sbcc_xacik_ybcjk(r.Gvvooaa, r.Rvvooab, r.Tvvooab, R{oa, oa, ob, va, va, vb, 1, -1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvoobb, r.Rvvooab, r.Tvvooab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Rvvooab, r.Tvvoobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xacik_ybcjk(r.Gvvooab, r.Tvvooab, r.Rvovobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, -1.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Tvvooaa, r.Rvvooab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Rvovoaa, r.Tvvooab, R{oa, ob, oa, va, vb, va, -1, 1, 1}, -1.0, 1.0);
  sbcc_xacik_ybcjk(r.Gvvooab, r.Tvvooab, r.Rvovoab, R{oa, ob, ob, vb, va, va, -1, 1, -1}, -1.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Rvovoba, r.Tvvooab, R{oa, ob, oa, vb, va, vb, -1, -1, -1}, -1.0,
                   1.0);
  // Particle-particle ladder (packed for the same-spin blocks).
  if (ladder != 0) {
    sbcc_xabcd_ycdij(r.Gvvooaa, r.Rvvvvaa, r.Tvvooaa, oa, oa, va, 0.5, va, 1);
    sbcc_xabcd_ycdij(r.Gvvoobb, r.Rvvvvbb, r.Tvvoobb, ob, ob, vb, 0.5, vb, 1);
    sbcc_xabcd_ycdij(r.Gvvooab, r.Rvvvvab, r.Tvvooab, oa, ob, va, 1.0, vb, 0);
  }
}

namespace {

// The terms quadratic in T2.
void quadratic_doubles(const sbcc_doubles_records& r, const sbcc_counts& n) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // Ring intermediates.
  sbcc_xacik_ycbkj(r.Qvovoaaaa, r.Rvvooaa, r.Tvvooaa, R{oa, oa, oa, va, va, va, 1, 1, 1}, 0.5, 0.0);
  sbcc_xacik_ycbkj(r.Qvovoaaaa, r.Rvvooab, r.Tvvooba, R{oa, oa, ob, va, va, vb, 1, 1, 1}, 0.5, 1.0);
  sbcc_xacik_ycbkj(r.Qvovobbbb, r.Rvvoobb, r.Tvvoobb, R{ob, ob, ob, vb, vb, vb, 1, 1, 1}, 0.5, 0.0);
  sbcc_xcaki_ycbkj(r.Qvovobbbb, r.Rvvooab, r.Tvvooab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 0.5, 1.0);
  sbcc_xacik_ycbkj(r.Qvovoaabb, r.Rvvooaa, r.Tvvooab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 0.5, 0.0);
  sbcc_xacik_ycbkj(r.Qvovoaabb, r.Rvvooab, r.Tvvoobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 0.5, 1.0);
  sbcc_xacik_ycbkj(r.Qvovobbaa, r.Rvvoobb, r.Tvvooba, R{ob, oa, ob, vb, va, vb, 1, 1, 1}, 0.5, 0.0);
  sbcc_xcaki_ycbkj(r.Qvovobbaa, r.Rvvooab, r.Tvvooaa, R{ob, oa, oa, vb, va, va, 1, 1, 1}, 0.5, 1.0);
  sbcc_xcaki_ycbkj(r.Qvovoabab, r.Rvvooab, r.Tvvooab, R{ob, ob, oa, va, va, vb, -1, -1, 1}, 0.5, 0.0);
  sbcc_xacik_ycbkj(r.Qvovobaba, r.Rvvooab, r.Tvvooba, R{oa, oa, ob, vb, vb, va, -1, -1, 1}, 0.5, 0.0);
  // Their occupied and virtual traces and the scalar term.
  drec_block_traces(r.Qvovoaaaa, r.Qooa, oa, va, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(r.Qvovoaaaa, r.Qvva, oa, va, 1, 1.0, 0.0);
  drec_block_traces(r.Qvovobbbb, r.Qoob, ob, vb, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(r.Qvovobbbb, r.Qvvb, ob, vb, 1, 1.0, 0.0);
  drec_block_traces(r.Qvovoabab, r.Qoob, ob, va, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(r.Qvovoabab, r.Qvva, ob, va, 1, 1.0, 1.0);
  drec_block_traces(r.Qvovobaba, r.Qooa, oa, vb, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(r.Qvovobaba, r.Qvvb, oa, vb, 1, 1.0, 1.0);
  double ta = 0.0, tb = 0.0;
  drec_trace_replicated(r.Qooa, &ta, oa);
  drec_trace_replicated(r.Qoob, &tb, ob);
  const double w = 0.5 * (ta + tb);
  sbcc_dist_combine(r.Gvvooaa, r.Tvvooaa, &w, 0, 0, 1, 1.0, {oa, oa, va, va});
  sbcc_dist_combine(r.Gvvoobb, r.Tvvoobb, &w, 0, 0, 1, 1.0, {ob, ob, vb, vb});
  sbcc_dist_combine(r.Gvvooab, r.Tvvooab, &w, 0, 0, 1, 1.0, {oa, ob, va, vb});
  // Virtual-virtual and occupied-occupied terms.
  sbcc_wca_xcqi(r.Gvvooaa, r.Tvvooaa, r.Qvva, oa, oa, va, -2.0, va, 1);
  sbcc_wca_xcqi(r.Gvvoobb, r.Tvvoobb, r.Qvvb, ob, ob, vb, -2.0, vb, 1);
  sbcc_wca_xcqi(r.Gvvooab, r.Tvvooab, r.Qvva, oa, ob, va, -1.0, vb, 1);
  sbcc_xacji_wcb(r.Gvvooab, r.Tvvooab, r.Qvvb, oa, ob, va, -1.0, vb, 1);
  sbcc_xabki_wkj(r.Gvvooaa, r.Tvvooaa, r.Qooa, oa, oa, va, -2.0, va);
  sbcc_xabki_wkj(r.Gvvoobb, r.Tvvoobb, r.Qoob, ob, ob, vb, -2.0, vb);
  sbcc_xabki_wkj(r.Gvvooab, r.Tvvooab, r.Qooa, oa, ob, va, -1.0, vb);
  sbcc_xabkj_wji(r.Gvvooab, r.Tvvooab, r.Qoob, oa, ob, va, -1.0, vb);
  // Ring terms through the intermediates.
  sbcc_xcaki_ycbkj(r.Gvvooaa, r.Qvovoaaaa, r.Tvvooaa, R{oa, oa, oa, va, va, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvoobb, r.Qvovobbbb, r.Tvvoobb, R{ob, ob, ob, vb, vb, vb, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooaa, r.Qvovobbaa, r.Tvvooba, R{oa, oa, ob, va, va, vb, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvoobb, r.Qvovoaabb, r.Tvvooab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooab, r.Qvovoaaaa, r.Tvvooab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooab, r.Tvvooaa, r.Qvovoaabb, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooab, r.Qvovobbaa, r.Tvvoobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooab, r.Tvvooba, r.Qvovobbbb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooab, r.Qvovobaba, r.Tvvooab, R{oa, ob, oa, vb, va, vb, 1, -1, -1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvooab, r.Tvvooba, r.Qvovoabab, R{oa, ob, ob, vb, va, va, -1, 1, -1}, 1.0, 1.0);
  // Hole-hole ladder intermediate.
  sbcc_xabkl_yabij(r.Qooooaa, r.Tvvooaa, r.Rvvooaa, oa, oa, va, 0.5, 0.0, va);
  sbcc_xabkl_yabij(r.Qoooobb, r.Tvvoobb, r.Rvvoobb, ob, ob, vb, 0.5, 0.0, vb);
  sbcc_xabkl_yabij(r.Qooooab, r.Tvvooab, r.Rvvooab, oa, ob, va, 1.0, 0.0, vb);
  sbcc_xijkl_yabkl(r.Gvvooaa, r.Qooooaa, r.Tvvooaa, oa, oa, va, 0.5, va);
  sbcc_xijkl_yabkl(r.Gvvoobb, r.Qoooobb, r.Tvvoobb, ob, ob, vb, 0.5, vb);
  sbcc_xijkl_yabkl(r.Gvvooab, r.Qooooab, r.Tvvooab, oa, ob, va, 1.0, vb);
}

// G1 = F + (e_a - e_i) T1 and G2 = R.
void start_singles_and_doubles(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                               const sbcc_counts& n) {
  const double one = 1.0;
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, n.oa, n.ob, n.va, n.vb, 0.0, 1.0);
  drec_combine_replicated(s.Gvoa, s.Fvoa, &one, 0, 0, 1, 0.0, n.va, n.oa);
  drec_combine_replicated(s.Gvob, s.Fvob, &one, 0, 0, 1, 0.0, n.vb, n.ob);
  start_from_integrals(r, n);
  drec_singles_denominator_combine(s.Gvoa, s.Tvoa, r.eoa, r.eva, n.oa, n.va, 1.0, 1.0, 1);
  drec_singles_denominator_combine(s.Gvob, s.Tvob, r.eob, r.evb, n.ob, n.vb, 1.0, 1.0, 1);
}

// The singles residual terms and the doubles terms linear in T1.
void singles_terms(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                   const sbcc_counts& n) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  sbcc_xabji_tbi(r.Rvovoaa, s.Tvoa, s.Gvoa, oa, oa, va, -1.0, 1.0, va, -1);
  sbcc_xabji_tbi(r.Rvovobb, s.Tvob, s.Gvob, ob, ob, vb, -1.0, 1.0, vb, -1);
  sbcc_xabji_tbi(r.Rvvooab, s.Tvob, s.Gvoa, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabij_tai(r.Rvvooab, s.Tvoa, s.Gvob, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(r.Tvvooaa, s.Fvoa, s.Gvoa, oa, oa, va, 1.0, 1.0, va, 1);
  sbcc_xabji_tbi(r.Tvvoobb, s.Fvob, s.Gvob, ob, ob, vb, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(r.Tvvooab, s.Fvob, s.Gvoa, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabij_tai(r.Tvvooab, s.Fvoa, s.Gvob, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xbijk_ybajk(s.Rvoooaa, r.Tvvooaa, s.Gvoa, oa, oa, va, -0.5, 1.0, va);
  sbcc_xbijk_ybajk(s.Rvooobb, r.Tvvoobb, s.Gvob, ob, ob, vb, -0.5, 1.0, vb);
  sbcc_xbijk_ybajk(s.Rvoooab, r.Tvvooab, s.Gvob, oa, ob, va, -1.0, 1.0, vb);
  sbcc_xbijk_ybajk(s.Rvoooba, r.Tvvooba, s.Gvoa, ob, oa, vb, -1.0, 1.0, va);
  sbcc_xbcaj_ybcij(s.Rvvvoaa, r.Tvvooaa, s.Gvoa, oa, oa, va, 0.5, 1.0, va);
  sbcc_xbcaj_ybcij(s.Rvvvobb, r.Tvvoobb, s.Gvob, ob, ob, vb, 0.5, 1.0, vb);
  sbcc_xbcaj_ybcij(s.Rvvvoab, r.Tvvooab, s.Gvoa, oa, ob, va, 1.0, 1.0, vb);
  sbcc_xbcaj_ybcij(s.Rvvvoba, r.Tvvooba, s.Gvob, ob, oa, vb, 1.0, 1.0, va);
  sbcc_outer_singles(r.Gvvooaa, s.Tvoa, s.Fvoa, oa, oa, va, 4.0, 1.0, va, 1);
  sbcc_outer_singles(r.Gvvoobb, s.Tvob, s.Fvob, ob, ob, vb, 4.0, 1.0, vb, 1);
  sbcc_outer_singles(r.Gvvooab, s.Tvoa, s.Fvob, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_outer_singles(r.Gvvooab, s.Fvoa, s.Tvob, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabci_wcj(r.Gvvooaa, s.Rvvvoaa, s.Tvoa, oa, oa, va, 2.0, va);
  sbcc_xabci_wcj(r.Gvvoobb, s.Rvvvobb, s.Tvob, ob, ob, vb, 2.0, vb);
  sbcc_xabci_wcj(r.Gvvooab, s.Rvvvoab, s.Tvoa, oa, ob, va, 1.0, vb);
  sbcc_xbacj_wci(r.Gvvooab, s.Rvvvoba, s.Tvob, oa, ob, va, 1.0, vb);
  sbcc_xakji_wbk(r.Gvvooaa, s.Rvoooaa, s.Tvoa, oa, oa, va, -2.0, va);
  sbcc_xakji_wbk(r.Gvvoobb, s.Rvooobb, s.Tvob, ob, ob, vb, -2.0, vb);
  sbcc_xakji_wbk(r.Gvvooab, s.Rvoooab, s.Tvob, oa, ob, va, -1.0, vb);
  sbcc_wak_xbkij(r.Gvvooab, s.Rvoooba, s.Tvoa, oa, ob, va, -1.0, vb);
}

void antisymmetrise_same_spin(const sbcc_doubles_records& r, const sbcc_counts& n) {
  sbcc_pair_antisymmetrise(r.Gvvooaa, n.oa, n.va);
  sbcc_pair_antisymmetrise(r.Gvvoobb, n.ob, n.vb);
}

} // namespace

void sbcc_cid_residual(const sbcc_doubles_records& r, const sbcc_counts& n, int ladder) {
  start_from_integrals(r, n);
  sbcc_doubles_linear_terms(r, n, 1, ladder);
  antisymmetrise_same_spin(r, n);
}

void sbcc_cisd_residual(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                        const sbcc_counts& n) {
  start_singles_and_doubles(r, s, n);
  singles_terms(r, s, n);
  sbcc_doubles_linear_terms(r, n, 1, 1);
  antisymmetrise_same_spin(r, n);
}

void sbcc_ccd_residual(const sbcc_doubles_records& r, const sbcc_counts& n, int ladder) {
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, n.oa, n.ob, n.va, n.vb, 0.0, 1.0);
  start_from_integrals(r, n);
  sbcc_doubles_linear_terms(r, n, 1, ladder);
  quadratic_doubles(r, n);
  antisymmetrise_same_spin(r, n);
}

} // namespace talvero
