// The spin-blocked CCSD densities as fixed sequences of kernel calls: the
// reference terms, the singles terms, the doubles-doubles terms (shared with
// CCD), the terms of A = T2 - 2/3 T1 T1 with Z, and the second A
// intermediate of the quadratic terms (shared with the CCSD residual),
// a quarter of it into the vvoo block.
#include "correlation/spin_blocked/ccsd_densities.hpp"

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

// The reference, singles and T2 x Z1, Z2 x T1 terms (steps 2 to 5).
void singles_terms(const sbcc_ccsd_density_records& r, const sbcc_counts& n, bool full,
                   bool acc, double ZT) {
  const sbcc_doubles_density_records& g = r.g;
  const sbcc_singles_density_records& s = r.s;
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  // keep scales the old contents at the first write to a target, and c0 is the reference constant.
  // With acc false they are 0 and 1, so the integrals still in the records are overwritten; with
  // acc true they are 1 and 0. Later writes to the same target use 1.0, so moving a first write
  // behind another one would lose terms.
  const double keep = acc ? 1.0 : 0.0, c0 = acc ? 0.0 : 1.0, one = 1.0, quarter = 0.25;
  const char *T1a = s.C1a, *T1b = s.C1b, *Z1a = r.Z1a, *Z1b = r.Z1b;
  const sbcc_pair_set T2{g.C2aa, g.C2bb, g.C2ab, g.C2ba};
  const sbcc_pair_set& Z2 = r.Z2;
  // Dvo and the vvoo block from the amplitudes and Z (the weights formed on
  // the master).
  const double w1 = c0 - ZT, w2 = 0.25 * (c0 - ZT);
  // With acc false and ZT = 0.14 the weights are w1 = 0.86 and w2 = 0.215. The vo blocks start
  // from beta 0.0 whatever acc is, whereas the vvoo blocks below start from keep.
  drec_combine_replicated(s.Dvoa, T1a, &w1, 0, 0, 1, 0.0, va, oa);
  drec_combine_replicated(s.Dvob, T1b, &w1, 0, 0, 1, 0.0, vb, ob);
  drec_combine_replicated(s.Dvoa, Z1a, &one, 0, 0, 1, 1.0, va, oa);
  drec_combine_replicated(s.Dvob, Z1b, &one, 0, 0, 1, 1.0, vb, ob);
  sbcc_dist_combine(g.Gvvooaa, T2.aa, &w2, 0, 0, 1, keep, aa);
  sbcc_dist_combine(g.Gvvoobb, T2.bb, &w2, 0, 0, 1, keep, bb);
  sbcc_dist_combine(g.Gvvooab, T2.ab, &w2, 0, 0, 1, keep, ab);
  sbcc_dist_combine(g.Gvvooaa, Z2.aa, &quarter, 0, 0, 1, 1.0, aa);
  sbcc_dist_combine(g.Gvvoobb, Z2.bb, &quarter, 0, 0, 1, 1.0, bb);
  sbcc_dist_combine(g.Gvvooab, Z2.ab, &quarter, 0, 0, 1, 1.0, ab);
  // Doo and Dvv from Z1 and T1.
  if (full) {
    drec_product_atb(g.Dooa, Z1a, T1a, oa, va, -1.0, keep);
    drec_product_atb(g.Doob, Z1b, T1b, ob, vb, -1.0, keep);
    drec_product_abt(g.Dvva, Z1a, T1a, oa, va, 1.0, keep);
    drec_product_abt(g.Dvvb, Z1b, T1b, ob, vb, 1.0, keep);
    // A product of Z1 with T1 is not symmetric by itself, so the full blocks are symmetrised after
    // the products are in. With acc true the earlier contents of the blocks pass through the same
    // step.
    drec_symmetrize_square(g.Dooa, oa);
    drec_symmetrize_square(g.Doob, ob);
    drec_symmetrize_square(g.Dvva, va);
    drec_symmetrize_square(g.Dvvb, vb);
  } else {
    drec_diagonal_density_update(Z1a, T1a, g.Dooa, g.Dvva, oa, va, 1.0, keep);
    drec_diagonal_density_update(Z1b, T1b, g.Doob, g.Dvvb, ob, vb, 1.0, keep);
  }
  // The singles outer products of Z1 and T1 in the vovo and vvoo blocks.
  sbcc_outer_singles(g.Gvovoaa, Z1a, T1a, oa, oa, va, 0.5, keep, va, -1);
  sbcc_outer_singles(g.Gvovobb, Z1b, T1b, ob, ob, vb, 0.5, keep, vb, -1);
  sbcc_outer_singles(g.Gvvooab, Z1a, T1b, oa, ob, va, 0.25, 1.0, vb, 1);
  // These repeat the products above with Z1 and T1 exchanged at equal weight, so both orders enter
  // alike. The same-spin vovo blocks had their first write above and now take beta 1.0.
  sbcc_outer_singles(g.Gvovoaa, T1a, Z1a, oa, oa, va, 0.5, 1.0, va, -1);
  sbcc_outer_singles(g.Gvovobb, T1b, Z1b, ob, ob, vb, 0.5, 1.0, vb, -1);
  sbcc_outer_singles(g.Gvvooab, T1a, Z1b, oa, ob, va, 0.25, 1.0, vb, 1);
  // T2 x Z1, then Z2 x T1.
  struct pair_of {
    sbcc_pair_set X;
    const char *Wa, *Wb;
    double beta;
  };
  // Two passes: T2 with Z1, then Z2 with T1. The vooo and vvvo blocks are first written in the
  // first pass, hence its beta keep, and added to in the second. The vo blocks were started at the
  // top of the function and take 1.0 in both passes.
  for (const pair_of& p : {pair_of{T2, Z1a, Z1b, keep}, pair_of{Z2, T1a, T1b, 1.0}}) {
    sbcc_xabji_tbi(p.X.aa, p.Wa, s.Dvoa, oa, oa, va, 1.0, 1.0, va, 1);
    sbcc_xabji_tbi(p.X.bb, p.Wb, s.Dvob, ob, ob, vb, 1.0, 1.0, vb, 1);
    // The mixed doubles feed both vo blocks: contracting the beta pair index with Wb gives an
    // alpha block, contracting the alpha one with Wa gives a beta block.
    sbcc_xabji_tbi(p.X.ab, p.Wb, s.Dvoa, oa, ob, va, 1.0, 1.0, vb, 1);
    sbcc_xabij_tai(p.X.ab, p.Wa, s.Dvob, oa, ob, va, 1.0, 1.0, vb, 1);
    sbcc_xabji_wbk(s.Gvoooaa, p.X.aa, p.Wa, oa, oa, va, -0.5, p.beta, va);
    sbcc_xabji_wbk(s.Gvooobb, p.X.bb, p.Wb, ob, ob, vb, -0.5, p.beta, vb);
    sbcc_xabji_wbk(s.Gvoooab, p.X.ab, p.Wb, oa, ob, va, -1.0, p.beta, vb);
    sbcc_xabji_wbk(s.Gvoooba, p.X.ba, p.Wa, ob, oa, vb, -1.0, p.beta, va);
    sbcc_xabji_wcj(s.Gvvvoaa, p.X.aa, p.Wa, oa, oa, va, 0.5, p.beta, va);
    sbcc_xabji_wcj(s.Gvvvobb, p.X.bb, p.Wb, ob, ob, vb, 0.5, p.beta, vb);
    sbcc_xabji_wcj(s.Gvvvoab, p.X.ab, p.Wa, oa, ob, va, 1.0, p.beta, vb);
    sbcc_xabji_wcj(s.Gvvvoba, p.X.ba, p.Wb, ob, oa, vb, 1.0, p.beta, va);
  }
}

// The terms of the first A intermediate, A = T2 - 2/3 T1 T1, with Z1 and Z2
// (steps 8 to 13).
void first_a_terms(const sbcc_ccsd_density_records& r, const sbcc_counts& n) {
  const sbcc_doubles_density_records& g = r.g;
  const sbcc_singles_density_records& s = r.s;
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  const sbcc_shape ba{ob, oa, vb, va};
  const char *T1a = s.C1a, *T1b = s.C1b, *Z1a = r.Z1a, *Z1b = r.Z1b;
  const sbcc_pair_set T2{g.C2aa, g.C2bb, g.C2ab, g.C2ba};
  const sbcc_pair_set &Z2 = r.Z2, &A = r.A;
  // Despite its name, third holds -2/3, the weight of the T1 T1 product in A.
  const double one = 1.0, third = -2.0 / 3.0;
  // A = T2 + singles products, and its terms in the vvoo block.
  sbcc_dist_combine(A.aa, T2.aa, &one, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(A.bb, T2.bb, &one, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(A.ab, T2.ab, &one, 0, 0, 1, 0.0, ab);
  sbcc_dist_combine(A.ba, T2.ba, &one, 0, 0, 1, 0.0, ba);
  sbcc_outer_singles(A.aa, T1a, T1a, oa, oa, va, third, 1.0, va, 0);
  sbcc_outer_singles(A.bb, T1b, T1b, ob, ob, vb, third, 1.0, vb, 0);
  sbcc_outer_singles(A.ab, T1a, T1b, oa, ob, va, third, 1.0, vb, 1);
  sbcc_outer_singles(A.ba, T1b, T1a, ob, oa, vb, third, 1.0, va, 1);
  // Qvo = A Z1. Each spin block is the sum of a same-spin and a mixed contribution, and the call
  // with beta 0.0 must come first because it clears what the record held.
  sbcc_xabji_tbi(A.aa, Z1a, r.Qvoa, oa, oa, va, 1.0, 0.0, va, 1);
  sbcc_xabji_tbi(A.ab, Z1b, r.Qvoa, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(A.bb, Z1b, r.Qvob, ob, ob, vb, 1.0, 0.0, vb, 1);
  sbcc_xabij_tai(A.ab, Z1a, r.Qvob, oa, ob, va, 1.0, 1.0, vb, 1);
  drec_product_abt(r.Qvva, Z1a, T1a, oa, va, 1.0, 0.0);
  drec_product_abt(r.Qvvb, Z1b, T1b, ob, vb, 1.0, 0.0);
  drec_product_atb(r.Qooa, Z1a, T1a, oa, va, 1.0, 0.0);
  drec_product_atb(r.Qoob, Z1b, T1b, ob, vb, 1.0, 0.0);
  {
    double ta = 0.0, tb = 0.0;
    // The trace of Z1^T T1 is the overlap of the singles, so it weights A as a whole: traces of
    // 0.02 and 0.02 give w = 0.01. It has to be taken here, before the Qoo records are reused for
    // the Z2 A product below.
    drec_trace_replicated(r.Qooa, &ta, oa);
    drec_trace_replicated(r.Qoob, &tb, ob);
    const double w = 0.25 * (ta + tb);
    sbcc_dist_combine(g.Gvvooaa, A.aa, &w, 0, 0, 1, 1.0, aa);
    sbcc_dist_combine(g.Gvvoobb, A.bb, &w, 0, 0, 1, 1.0, bb);
    sbcc_dist_combine(g.Gvvooab, A.ab, &w, 0, 0, 1, 1.0, ab);
  }
  sbcc_outer_singles(g.Gvvooaa, T1a, r.Qvoa, oa, oa, va, 0.25, 1.0, va, 0);
  sbcc_outer_singles(g.Gvvooaa, r.Qvoa, T1a, oa, oa, va, 0.25, 1.0, va, 0);
  sbcc_outer_singles(g.Gvvoobb, T1b, r.Qvob, ob, ob, vb, 0.25, 1.0, vb, 0);
  sbcc_outer_singles(g.Gvvoobb, r.Qvob, T1b, ob, ob, vb, 0.25, 1.0, vb, 0);
  sbcc_outer_singles(g.Gvvooab, T1a, r.Qvob, oa, ob, va, 0.25, 1.0, vb, 1);
  sbcc_outer_singles(g.Gvvooab, r.Qvoa, T1b, oa, ob, va, 0.25, 1.0, vb, 1);
  // A is multiplied by Qvv on a virtual index and by Qoo on an occupied one. The same-spin blocks
  // write one of the two index placements at -0.5 and leave the other to the antisymmetrisation at
  // the end of sbcc_ccsd_density; the mixed block has no such step and writes both placements at
  // -0.25.
  sbcc_wca_xcqi(g.Gvvooaa, A.aa, r.Qvva, oa, oa, va, -0.5, va, 1);
  sbcc_wca_xcqi(g.Gvvoobb, A.bb, r.Qvvb, ob, ob, vb, -0.5, vb, 1);
  sbcc_wca_xcqi(g.Gvvooab, A.ab, r.Qvva, oa, ob, va, -0.25, vb, 1);
  sbcc_xacji_wcb(g.Gvvooab, A.ab, r.Qvvb, oa, ob, va, -0.25, vb, 1);
  sbcc_xabki_wkj(g.Gvvooaa, A.aa, r.Qooa, oa, oa, va, -0.5, va);
  sbcc_xabki_wkj(g.Gvvoobb, A.bb, r.Qoob, ob, ob, vb, -0.5, vb);
  sbcc_xabki_wkj(g.Gvvooab, A.ab, r.Qooa, oa, ob, va, -0.25, vb);
  sbcc_xabkj_wji(g.Gvvooab, A.ab, r.Qoob, oa, ob, va, -0.25, vb);
  // Z2 A through the occupied intermediate, into Z2 and the vooo block.
  sbcc_xabik_yabjk(Z2.aa, A.aa, r.Qooa, oa, oa, va, 1.0, 0.0, va);
  // From here Qoo holds Z2 A summed over virtual pairs, no longer Z1^T T1. The mixed contribution
  // weighs twice the same-spin one, because the unrestricted sum over two equal-spin virtuals
  // meets every pair twice.
  sbcc_xabik_yabjk(Z2.ab, A.ab, r.Qooa, oa, ob, va, 2.0, 1.0, vb);
  sbcc_xabik_yabjk(Z2.bb, A.bb, r.Qoob, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabki_yabkj(Z2.ab, A.ab, r.Qoob, oa, ob, va, 2.0, 1.0, vb);
  // The same-spin vooo blocks get both placements of the occupied indices with opposite signs,
  // which keeps them antisymmetric. The mixed blocks have a single placement at double weight.
  sbcc_outer_vaj_wyi(s.Gvoooaa, T1a, r.Qooa, oa, oa, va, -0.25, 1);
  sbcc_outer_vaj_wyi(s.Gvoooaa, T1a, r.Qooa, oa, oa, va, 0.25, -1);
  sbcc_outer_vaj_wyi(s.Gvooobb, T1b, r.Qoob, ob, ob, vb, -0.25, 1);
  sbcc_outer_vaj_wyi(s.Gvooobb, T1b, r.Qoob, ob, ob, vb, 0.25, -1);
  sbcc_outer_vaj_wyi(s.Gvoooab, T1a, r.Qoob, oa, ob, va, -0.5, 1);
  sbcc_outer_vaj_wyi(s.Gvoooba, T1b, r.Qooa, ob, oa, vb, -0.5, 1);
  // The ring intermediates of (Z2, A) and their pair-diagonal sums.
  sbcc_quadratic_records q{};
  // The ring builder needs just the two amplitude sets and the six ring targets here; the other
  // fields of q stay null from the value initialisation.
  q.X1 = Z2, q.X2 = A;
  q.Qvovoaaaa = r.Raaaa, q.Qvovobbbb = r.Rbbbb, q.Qvovoaabb = r.Raabb;
  q.Qvovobbaa = r.Rbbaa, q.Qvovoabab = r.Rabab, q.Qvovobaba = r.Rbaba;
  sbcc_ring_intermediates(q, n, 1.0);
  // Qvv is overwritten with the sum of the ring blocks over equal occupied indices: alpha occupied
  // from Raaaa, then beta occupied from Rabab. The terms above that read Qvv as Z1 T1^T must
  // therefore be finished.
  drec_sum_diagonal_pair_blocks(r.Raaaa, r.Qvva, oa, va, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(r.Rabab, r.Qvva, ob, va, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(r.Rbbbb, r.Qvvb, ob, vb, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(r.Rbaba, r.Qvvb, oa, vb, 1, 1.0, 1.0);
  // The three-index intermediates of Z2 and T1.
  sbcc_xabji_wbk(r.Q3aa, Z2.aa, T1a, oa, oa, va, 1.0, 0.0, va);
  sbcc_xabji_wbk(r.Q3bb, Z2.bb, T1b, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabji_wbk(r.Q3ab, Z2.ab, T1b, oa, ob, va, 1.0, 0.0, vb);
  sbcc_xabji_wbk(r.Q3ba, Z2.ba, T1a, ob, oa, vb, 1.0, 0.0, va);
  // Qvo changes meaning as well: it becomes the trace of the three-index products Z2 T1 and no
  // longer holds A Z1. The vvvo and vooo terms below need this second form.
  sbcc_trace_xaiji(r.Q3aa, r.Qvoa, oa, oa, va, 1.0, 0.0);
  sbcc_trace_xaiji(r.Q3ab, r.Qvoa, oa, ob, va, 1.0, 1.0);
  sbcc_trace_xaiji(r.Q3bb, r.Qvob, ob, ob, vb, 1.0, 0.0);
  sbcc_trace_xaiji(r.Q3ba, r.Qvob, ob, oa, vb, 1.0, 1.0);
  // The vvvo block.
  sbcc_outer_wyj_vxi(s.Gvvvoaa, r.Qvva, T1a, oa, va, va, 0.25, -1, 1);
  sbcc_outer_wyj_vxi(s.Gvvvoaa, r.Qvva, T1a, oa, va, va, -0.25, -1, -1);
  sbcc_outer_wyj_vxi(s.Gvvvobb, r.Qvvb, T1b, ob, vb, vb, 0.25, -1, 1);
  sbcc_outer_wyj_vxi(s.Gvvvobb, r.Qvvb, T1b, ob, vb, vb, -0.25, -1, -1);
  sbcc_outer_wyj_vxi(s.Gvvvoab, r.Qvva, T1b, ob, va, vb, 0.5, -1, 1);
  sbcc_outer_wyj_vxi(s.Gvvvoba, r.Qvvb, T1a, oa, vb, va, 0.5, -1, 1);
  sbcc_xabji_wcj(s.Gvvvoaa, A.aa, r.Qvoa, oa, oa, va, 0.5, 1.0, va);
  sbcc_xabji_wcj(s.Gvvvobb, A.bb, r.Qvob, ob, ob, vb, 0.5, 1.0, vb);
  sbcc_xabji_wcj(s.Gvvvoab, A.ab, r.Qvoa, oa, ob, va, 1.0, 1.0, vb);
  sbcc_xabji_wcj(s.Gvvvoba, A.ba, r.Qvob, ob, oa, vb, 1.0, 1.0, va);
  sbcc_wak_xjbki(s.Gvvvoaa, r.Raaaa, T1a, oa, oa, va, 0.5, 1.0, va, va, 1);
  sbcc_wak_xjbki(s.Gvvvoaa, r.Raaaa, T1a, oa, oa, va, -0.5, 1.0, va, va, -1);
  sbcc_wak_xjbki(s.Gvvvobb, r.Rbbbb, T1b, ob, ob, vb, 0.5, 1.0, vb, vb, 1);
  sbcc_wak_xjbki(s.Gvvvobb, r.Rbbbb, T1b, ob, ob, vb, -0.5, 1.0, vb, vb, -1);
  // A mixed vvvo block has two distinct ring contributions in place of the two signed placements
  // of a same-spin block: Raabb closed with T1a at +1, and Rabab closed with T1b at -1.
  sbcc_wak_xjbki(s.Gvvvoab, r.Raabb, T1a, oa, ob, va, 1.0, 1.0, vb, va, 1);
  sbcc_wak_xjbki(s.Gvvvoab, r.Rabab, T1b, ob, ob, vb, -1.0, 1.0, va, va, -1);
  sbcc_wak_xjbki(s.Gvvvoba, r.Rbbaa, T1b, ob, oa, vb, 1.0, 1.0, va, vb, 1);
  sbcc_wak_xjbki(s.Gvvvoba, r.Rbaba, T1a, oa, oa, va, -1.0, 1.0, vb, vb, -1);
  sbcc_xabjk_ycijk(s.Gvvvoaa, A.aa, r.Q3aa, oa, oa, va, -0.25, va);
  sbcc_xabjk_ycijk(s.Gvvvobb, A.bb, r.Q3bb, ob, ob, vb, -0.25, vb);
  sbcc_xabjk_ycijk(s.Gvvvoab, A.ab, r.Q3ab, oa, ob, va, -1.0, vb);
  sbcc_xabjk_ycijk(s.Gvvvoba, A.ba, r.Q3ba, ob, oa, vb, -1.0, va);
  // The oooo intermediate of (Z2, A) and its vooo terms.
  sbcc_xabkl_yabij(r.Q4aa, Z2.aa, A.aa, oa, oa, va, 1.0, 0.0, va);
  sbcc_xabkl_yabij(r.Q4bb, Z2.bb, A.bb, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabkl_yabij(r.Q4ab, Z2.ab, A.ab, oa, ob, va, 2.0, 0.0, vb);
  // Q4ba is the index-swapped copy of Q4ab, so that the ba block of vooo can go through the same
  // kernel as the others. It has to follow the line that forms Q4ab.
  sbcc_pair_swap(r.Q4ba, r.Q4ab, oa, ob, oa, ob, 0.0, 1.0);
  sbcc_wak_xklji(s.Gvoooaa, r.Q4aa, T1a, oa, oa, va, 0.25);
  sbcc_wak_xklji(s.Gvooobb, r.Q4bb, T1b, ob, ob, vb, 0.25);
  sbcc_wak_xklji(s.Gvoooab, r.Q4ab, T1a, oa, ob, va, 0.5);
  sbcc_wak_xklji(s.Gvoooba, r.Q4ba, T1b, ob, oa, vb, 0.5);
  sbcc_xabji_wbk(s.Gvoooaa, A.aa, r.Qvoa, oa, oa, va, -0.5, 1.0, va);
  sbcc_xabji_wbk(s.Gvooobb, A.bb, r.Qvob, ob, ob, vb, -0.5, 1.0, vb);
  sbcc_xabji_wbk(s.Gvoooab, A.ab, r.Qvob, oa, ob, va, -1.0, 1.0, vb);
  sbcc_xabji_wbk(s.Gvoooba, A.ba, r.Qvoa, ob, oa, vb, -1.0, 1.0, va);
  sbcc_xcpqi_wcj(s.Gvoooaa, r.Raaaa, T1a, oa, oa, va, 0.5, va);
  sbcc_xcpqj_wci(s.Gvoooaa, r.Raaaa, T1a, oa, oa, va, -0.5, va);
  sbcc_xcpqi_wcj(s.Gvooobb, r.Rbbbb, T1b, ob, ob, vb, 0.5, vb);
  sbcc_xcpqj_wci(s.Gvooobb, r.Rbbbb, T1b, ob, ob, vb, -0.5, vb);
  sbcc_xcpqi_wcj(s.Gvoooab, r.Rabab, T1a, oa, ob, va, 1.0, va);
  sbcc_xcpqj_wci(s.Gvoooab, r.Rbbaa, T1b, oa, ob, va, -1.0, vb);
  sbcc_xcpqi_wcj(s.Gvoooba, r.Rbaba, T1b, ob, oa, vb, 1.0, vb);
  sbcc_xcpqj_wci(s.Gvoooba, r.Raabb, T1a, ob, oa, vb, -1.0, va);
}

} // namespace

// The order is fixed by shared records. The overlap ZT and the ba blocks come first, since
// singles_terms needs both; the doubles terms then add to one-particle blocks that singles_terms
// has started; first_a_terms builds A and uses it up; after that A is cleared and serves as the
// target of the quadratic terms. The Q and R records are overwritten between these stages, so no
// stage may rely on what an earlier one left in them.
void sbcc_ccsd_density(const sbcc_ccsd_density_records& r, const sbcc_counts& n, bool full,
                       bool acc) {
  timer_op("CCSD D.M.", '0');
  timer_op("CCSD D.M.", '-');
  const sbcc_doubles_density_records& g = r.g;
  const sbcc_singles_density_records& s = r.s;
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  const sbcc_pair_set T2{g.C2aa, g.C2bb, g.C2ab, g.C2ba};
  const sbcc_pair_set &Z2 = r.Z2, &A = r.A;
  {
    sbcc_created_records work;
    work.add(A.aa, va, va, oa, oa);
    work.add(A.bb, vb, vb, ob, ob);
    work.add(A.ab, va, vb, oa, ob);
    work.add(A.ba, vb, va, ob, oa);
    work.add(r.Q4aa, oa, oa, oa, oa);
    work.add(r.Q4bb, ob, ob, ob, ob);
    work.add(r.Q4ab, oa, ob, oa, ob);
    work.add(r.Q4ba, ob, oa, ob, oa);
    work.add(r.Q3aa, va, oa, oa, oa);
    work.add(r.Q3bb, vb, ob, ob, ob);
    work.add(r.Q3ab, va, ob, oa, ob);
    work.add(r.Q3ba, vb, oa, ob, oa);
    work.add(r.Raaaa, va, va, oa, oa);
    work.add(r.Rbbbb, vb, vb, ob, ob);
    work.add(r.Raabb, va, vb, oa, ob);
    work.add(r.Rbbaa, vb, va, ob, oa);
    work.add(r.Rabab, va, va, ob, ob);
    work.add(r.Rbaba, vb, vb, oa, oa);
    // The arguments after the four dimensions are the number of slots and the replicated flag;
    // these six small matrices are replicated because the drec kernels that take them work on
    // replicated records.
    work.add(r.Qooa, oa, oa, 0, 0, 1, true);
    work.add(r.Qoob, ob, ob, 0, 0, 1, true);
    work.add(r.Qvoa, va, oa, 0, 0, 1, true);
    work.add(r.Qvob, vb, ob, 0, 0, 1, true);
    work.add(r.Qvva, va, va, 0, 0, 1, true);
    work.add(r.Qvvb, vb, vb, 0, 0, 1, true);

    // The overlaps <Z, C> of the singles and doubles.
    double d1[2] = {0.0, 0.0}, d2[3] = {0.0, 0.0, 0.0};
    drec_dot2_replicated(r.Z1a, s.C1a, &d1[0], 0, 0, 1, va, oa);
    drec_dot2_replicated(r.Z1b, s.C1b, &d1[1], 0, 0, 1, vb, ob);
    sbcc_dist_dots(Z2.aa, T2.aa, &d2[0], 0, 0, 1, aa);
    sbcc_dist_dots(Z2.bb, T2.bb, &d2[1], 0, 0, 1, bb);
    sbcc_dist_dots(Z2.ab, T2.ab, &d2[2], 0, 0, 1, ab);
    // The doubles weights are 1/4 for the same-spin blocks and 1 for the mixed one. With d1 =
    // {0.02, 0.02} and d2 = {0.04, 0.04, 0.1} the sum is 0.01 + 0.01 + 0.01 + 0.01 + 0.1 = 0.14.
    const double ZT = 0.5 * d1[0] + 0.5 * d1[1] + 0.25 * d2[0] + 0.25 * d2[1] + d2[2]; // master
    // Scale 0.0 discards the old ba blocks. They must match their ab blocks before singles_terms,
    // which reads X.ba for the vooo and vvvo targets.
    sbcc_pair_swap(T2.ba, T2.ab, oa, ob, va, vb, 0.0, 1.0);
    sbcc_pair_swap(Z2.ba, Z2.ab, oa, ob, va, vb, 0.0, 1.0);

    singles_terms(r, n, full, acc, ZT);
    // The doubles-doubles terms of (Z2, T2) and (T2, Z2); the
    // mixed vovo blocks start from zero.
    if (!full) {
      // Diagonals are updated here; with full set, the flag passed to sbcc_doubles_density_terms
      // covers the one-particle blocks instead. Same-spin calls name each diagonal twice because
      // both indices of the pair have that spin.
      sbcc_dist_density_diagonals(Z2.aa, T2.aa, g.Dooa, g.Dooa, g.Dvva, g.Dvva, 0.25, 1.0, aa);
      sbcc_dist_density_diagonals(Z2.bb, T2.bb, g.Doob, g.Doob, g.Dvvb, g.Dvvb, 0.25, 1.0, bb);
      sbcc_dist_density_diagonals(Z2.ab, T2.ab, g.Dooa, g.Doob, g.Dvva, g.Dvvb, 1.0, 1.0, ab);
    }
    if (acc) {
      // A combination of zero terms with scale 0.0 clears the record, which is why the weight
      // pointer may be null.
      sbcc_dist_combine(g.Gvovoab, g.Gvovoab, nullptr, 0, 0, 0, 0.0, {ob, ob, va, va});
      sbcc_dist_combine(g.Gvovoba, g.Gvovoba, nullptr, 0, 0, 0, 0.0, {oa, oa, vb, vb});
    }
    const bool novvvv = g.Gvvvvaa == nullptr;
    sbcc_doubles_density_terms(g, Z2, T2, n, 0.5, true, acc, novvvv, full);
    // The second call exchanges Z2 and T2, so each order enters with weight 0.5. It passes acc as
    // true whatever the caller chose, since it must add to the result of the first call.
    sbcc_doubles_density_terms(g, T2, Z2, n, 0.5, true, true, novvvv, full);

    first_a_terms(r, n);

    // The quadratic doubles terms with the intermediates of
    // (Z2, T2) applied to T2 and the two-sided T1 terms of Z2, into A.
    for (const auto& [name, shape] : {std::pair{A.aa, aa}, {A.bb, bb}, {A.ab, ab}})
      sbcc_dist_combine(name, name, nullptr, 0, 0, 0, 0.0, shape);
    // The fields are, in order, the two sets that form the intermediates (Z2, T2), the set they
    // are applied to (T2) and the target A. The target's ba entry is null, and the Q4, R, Qoo and
    // Qvv records are reused as work space.
    sbcc_quadratic_records q{Z2,     T2,     T2,     {A.aa, A.bb, A.ab, nullptr},
                             r.Q4aa, r.Q4bb, r.Q4ab, r.Raaaa,
                             r.Rbbbb, r.Raabb, r.Rbbaa, r.Rabab,
                             r.Rbaba, r.Qooa, r.Qoob, r.Qvva,
                             r.Qvvb};
    sbcc_doubles_quadratic_terms(q, n);
    // The CCSD residual kernel is reused by filling its record sets with other roles: Z2 stands
    // where the vvoo integrals are expected and A where the residual is. Fields not assigned here
    // stay null.
    sbcc_doubles_records d{};
    d.Rvvooaa = Z2.aa, d.Rvvoobb = Z2.bb, d.Rvvooab = Z2.ab;
    d.Gvvooaa = A.aa, d.Gvvoobb = A.bb, d.Gvvooab = A.ab;
    d.Qooooaa = r.Q4aa, d.Qoooobb = r.Q4bb, d.Qooooab = r.Q4ab;
    d.Qooa = r.Qooa, d.Qoob = r.Qoob;
    sbcc_singles_records t1{};
    t1.Tvoa = s.C1a, t1.Tvob = s.C1b;
    sbcc_ccsd_records c{};
    c.Qvoa = r.Qvoa, c.Qvob = r.Qvob;
    sbcc_ccsd_singles_square_terms(d, t1, c, n);

    // A quarter of A into the vvoo blocks, which are then antisymmetrised.
    const double quarter = 0.25;
    sbcc_dist_combine(g.Gvvooaa, A.aa, &quarter, 0, 0, 1, 1.0, aa);
    sbcc_dist_combine(g.Gvvoobb, A.bb, &quarter, 0, 0, 1, 1.0, bb);
    sbcc_dist_combine(g.Gvvooab, A.ab, &quarter, 0, 0, 1, 1.0, ab);
    // This step completes the terms that were written with one index placement, so it must follow
    // the last addition to the same-spin vvoo blocks. The mixed block has no equal-spin pair to
    // antisymmetrise.
    sbcc_pair_antisymmetrise(g.Gvvooaa, oa, va);
    sbcc_pair_antisymmetrise(g.Gvvoobb, ob, vb);
  } // the work records are freed here, in reverse order
  timer_op("CCSD D.M.", '+');
  timer_op("CCSD D.M.", 'r');
}

} // namespace talvero
