// The E1(CCSD) residual as a fixed sequence of kernel calls, and its
// solver. The residual adds to the right-hand side: the disconnected term,
// the terms linear in Z (the CISD terms of the CCSD residual, which are
// their own transposes), the terms of intermediates of T applied to Z and
// of intermediates of T and Z applied to the integrals, then antisymmetrises
// the same-spin blocks.
#include "correlation/spin_blocked/ccsd_response.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::master;

namespace {

using R = sbcc_ring_counts;

// The record roles of the residual under the names of its formulas.
struct roles {
  // Short names for the formulas: eo and ev orbital energies, F1 the vo Fock blocks, K, V and X
  // the vooo, vvoo and vvvo integrals, G1 and G the residuals. A to P are work records: Qo, Qk and
  // Qr are the oooo, vooo and vovo intermediates, and Po, Pv and P1 the oo, vv and vo matrices.
  const char *eoa, *eob, *eva, *evb;
  const char *F1a, *F1b;
  const char *Kaa, *Kbb, *Kba, *Kab;
  const char *Vaa, *Vbb, *Vab, *Vba;
  const char *Xaa, *Xbb, *Xba, *Xab;
  const char *T1a, *T1b, *Taa, *Tbb, *Tab, *Tba;
  const char *Z1a, *Z1b, *Zaa, *Zbb, *Zab, *Zba;
  const char *G1a, *G1b, *Gaa, *Gbb, *Gab;
  const char *Aaa, *Abb, *Aab, *Aba;
  const char *Uaa, *Ubb, *Uab;
  const char *Qoaa, *Qobb, *Qoab;
  const char *Qkaa, *Qkbb, *Qkab, *Qkba;
  const char *Qraaaa, *Qrbbbb, *Qraabb, *Qrbbaa, *Qrabab, *Qrbaba;
  const char *Poa, *Pob, *Pva, *Pvb, *P1a, *P1b;
};

// The fields are filled by position and have one type, so an exchanged pair would compile and give
// wrong numbers. Note that K and X list ba before ab, while the other four-block groups list ab
// first.
roles roles_of(const sbcc_e1_ccsd_records& e) {
  const sbcc_doubles_records& d = e.d;
  const sbcc_singles_records& s = e.s;
  const sbcc_ccsd_records& c = e.c;
  return {d.eoa,       d.eob,       d.eva,       d.evb,       s.Fvoa,      s.Fvob,
          s.Rvoooaa,   s.Rvooobb,   s.Rvoooba,   s.Rvoooab,   d.Rvvooaa,   d.Rvvoobb,
          d.Rvvooab,   e.Vba,       s.Rvvvoaa,   s.Rvvvobb,   s.Rvvvoba,   s.Rvvvoab,
          s.Tvoa,      s.Tvob,      d.Tvvooaa,   d.Tvvoobb,   d.Tvvooab,   d.Tvvooba,
          e.Z1a,       e.Z1b,       e.Z.aa,      e.Z.bb,      e.Z.ab,      e.Z.ba,
          s.Gvoa,      s.Gvob,      d.Gvvooaa,   d.Gvvoobb,   d.Gvvooab,   c.Avvooaa,
          c.Avvoobb,   c.Avvooab,   c.Avvooba,   e.Uaa,       e.Ubb,       e.Uab,
          d.Qooooaa,   d.Qoooobb,   d.Qooooab,   c.Qvoooaa,   c.Qvooobb,   c.Qvoooab,
          c.Qvoooba,   d.Qvovoaaaa, d.Qvovobbbb, d.Qvovoaabb, d.Qvovobbaa, d.Qvovoabab,
          d.Qvovobaba, d.Qooa,      d.Qoob,      d.Qvva,      d.Qvvb,      c.Qvoa,
          c.Qvob};
}

// trace(Poa) + trace(Pob), the same on every process.
double occupied_trace(const roles& x, const sbcc_counts& n) {
  // Reads whatever Poa and Pob hold at the time of the call. They are reused several times, so a
  // call belongs directly to the stage that last filled them.
  double ta = 0.0, tb = 0.0;
  drec_trace_replicated(x.Poa, &ta, n.oa);
  drec_trace_replicated(x.Pob, &tb, n.ob);
  return ta + tb;
}

// Rows 1-6: the disconnected term, the swapped mixed blocks and the singles
// orbital-energy term.
void start_terms(const roles& x, const sbcc_counts& n) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  double s[2] = {0.0, 0.0}, d[3] = {0.0, 0.0, 0.0};
  drec_dot2_replicated(x.Z1a, x.T1a, &s[0], 0, 0, 1, va, oa);
  drec_dot2_replicated(x.Z1b, x.T1b, &s[1], 0, 0, 1, vb, ob);
  sbcc_dist_dots(x.Zaa, x.Taa, &d[0], 0, 0, 1, aa);
  sbcc_dist_dots(x.Zbb, x.Tbb, &d[1], 0, 0, 1, bb);
  sbcc_dist_dots(x.Zab, x.Tab, &d[2], 0, 0, 1, ab);
  // Minus the overlap of Z and T, with weights 1/4 for the same-spin and 1 for the mixed doubles;
  // an overlap of 0.14 adds -0.14 F1 to the singles and -0.14 V to the doubles residual.
  const double w0 = -(0.5 * s[0] + 0.5 * s[1] + 0.25 * d[0] + 0.25 * d[1] + d[2]);
  drec_combine_replicated(x.G1a, x.F1a, &w0, 0, 0, 1, 1.0, va, oa);
  drec_combine_replicated(x.G1b, x.F1b, &w0, 0, 0, 1, 1.0, vb, ob);
  sbcc_dist_combine(x.Gaa, x.Vaa, &w0, 0, 0, 1, 1.0, aa);
  sbcc_dist_combine(x.Gbb, x.Vbb, &w0, 0, 0, 1, 1.0, bb);
  sbcc_dist_combine(x.Gab, x.Vab, &w0, 0, 0, 1, 1.0, ab);
  // Z changes between iterations, so its ba block has to be rebuilt at every residual call. Later
  // stages read Tba, Zba and Vba, which makes this a precondition for them.
  sbcc_pair_swap(x.Tba, x.Tab, oa, ob, va, vb, 0.0, 1.0);
  sbcc_pair_swap(x.Zba, x.Zab, oa, ob, va, vb, 0.0, 1.0);
  sbcc_pair_swap(x.Vba, x.Vab, oa, ob, va, vb, 0.0, 1.0);
  // The closing argument 1 multiplies Z1 by the orbital-energy difference; divide() passes -1 to
  // the same kernel to divide by it.
  drec_singles_denominator_combine(x.G1a, x.Z1a, x.eoa, x.eva, oa, va, 1.0, 1.0, 1);
  drec_singles_denominator_combine(x.G1b, x.Z1b, x.eob, x.evb, ob, vb, 1.0, 1.0, 1);
}

// Rows 29-115: A = T2 - 2/3 T1 T1, the singles and pair intermediates of
// A with Z1 and with the integrals, and the pair intermediate U.
void singles_products(const roles& x, const sbcc_counts& n) {
  // The P, Qk, Qo and Qr records are refilled several times below, and each block of calls depends
  // on the latest filling. A call may be moved only within the span between two fillings of the
  // records it reads.
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const sbcc_shape aa{oa, oa, va, va}, bb{ob, ob, vb, vb}, ab{oa, ob, va, vb};
  const sbcc_shape ba{ob, oa, vb, va};
  const double one = 1.0, third = -2.0 / 3.0;
  // A is T2 plus -2/3 of the T1 T1 product (the constant named third); the first four calls
  // overwrite, the next four add.
  sbcc_dist_combine(x.Aaa, x.Taa, &one, 0, 0, 1, 0.0, aa);
  sbcc_dist_combine(x.Abb, x.Tbb, &one, 0, 0, 1, 0.0, bb);
  sbcc_dist_combine(x.Aab, x.Tab, &one, 0, 0, 1, 0.0, ab);
  sbcc_dist_combine(x.Aba, x.Tba, &one, 0, 0, 1, 0.0, ba);
  sbcc_outer_singles(x.Aaa, x.T1a, x.T1a, oa, oa, va, third, 1.0, va, 0);
  sbcc_outer_singles(x.Abb, x.T1b, x.T1b, ob, ob, vb, third, 1.0, vb, 0);
  sbcc_outer_singles(x.Aab, x.T1a, x.T1b, oa, ob, va, third, 1.0, vb, 1);
  sbcc_outer_singles(x.Aba, x.T1b, x.T1a, ob, oa, vb, third, 1.0, va, 1);
  // P1 = A Z1, from a same-spin and a mixed part for each spin. Beta 0.0 clears the old matrix, so
  // the same-spin call leads.
  sbcc_xabji_tbi(x.Aaa, x.Z1a, x.P1a, oa, oa, va, 1.0, 0.0, va, 1);
  sbcc_xabji_tbi(x.Abb, x.Z1b, x.P1b, ob, ob, vb, 1.0, 0.0, vb, 1);
  sbcc_xabji_tbi(x.Aab, x.Z1b, x.P1a, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabij_tai(x.Aab, x.Z1a, x.P1b, oa, ob, va, 1.0, 1.0, vb, 1);
  // Po and Pv become the products of V with A, contracted down to an occupied and a virtual pair.
  // The mixed parts count twice, since the sum over two equal-spin indices meets each pair twice.
  sbcc_xabik_yabjk(x.Vaa, x.Aaa, x.Poa, oa, oa, va, 1.0, 0.0, va);
  sbcc_xabik_yabjk(x.Vab, x.Aab, x.Poa, oa, ob, va, 2.0, 1.0, vb);
  sbcc_xabik_yabjk(x.Vbb, x.Abb, x.Pob, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabki_yabkj(x.Vab, x.Aab, x.Pob, oa, ob, va, 2.0, 1.0, vb);
  sbcc_xacij_ybcij(x.Vaa, x.Aaa, x.Pva, oa, oa, va, 1.0, 0.0, va, 1);
  sbcc_xacij_ybcij(x.Vab, x.Aab, x.Pva, oa, ob, va, 2.0, 1.0, vb, 1);
  sbcc_xacij_ybcij(x.Vbb, x.Abb, x.Pvb, ob, ob, vb, 1.0, 0.0, vb, 1);
  sbcc_xacij_ybcij(x.Vab, x.Aab, x.Pvb, oa, ob, vb, 2.0, 1.0, va, -1);
  {
    // The trace of V A, scaled by 1/4, multiplies Z1; the next four calls subtract half of Pv Z1
    // and Z1 Po. This has to happen while Po and Pv still hold V A.
    const double w = 0.25 * occupied_trace(x, n);
    drec_combine_replicated(x.G1a, x.Z1a, &w, 0, 0, 1, 1.0, va, oa);
    drec_combine_replicated(x.G1b, x.Z1b, &w, 0, 0, 1, 1.0, vb, ob);
  }
  drec_rec_times_square(x.G1a, x.Pva, x.Z1a, oa, va, -1, -0.5);
  drec_rec_times_square(x.G1b, x.Pvb, x.Z1b, ob, vb, -1, -0.5);
  drec_product_ab(x.G1a, x.Poa, x.Z1a, oa, va, -1, -0.5, 1.0);
  drec_product_ab(x.G1b, x.Pob, x.Z1b, ob, vb, -1, -0.5, 1.0);
  // V applied to P1 = A Z1. After these four calls P1 is free and is refilled with V T1.
  sbcc_xabji_tbi(x.Vaa, x.P1a, x.G1a, oa, oa, va, 1.0, 1.0, va, 1);
  sbcc_xabji_tbi(x.Vab, x.P1b, x.G1a, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Vbb, x.P1b, x.G1b, ob, ob, vb, 1.0, 1.0, vb, 1);
  sbcc_xabij_tai(x.Vab, x.P1a, x.G1b, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Vaa, x.T1a, x.P1a, oa, oa, va, 1.0, 0.0, va, 1);
  sbcc_xabji_tbi(x.Vbb, x.T1b, x.P1b, ob, ob, vb, 1.0, 0.0, vb, 1);
  sbcc_xabji_tbi(x.Vab, x.T1b, x.P1a, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabij_tai(x.Vab, x.T1a, x.P1b, oa, ob, va, 1.0, 1.0, vb, 1);
  // Pv = T1 Z1^T and Po = T1^T Z1, so the trace taken next is the overlap of T1 and Z1.
  drec_product_abt(x.Pva, x.T1a, x.Z1a, oa, va, 1.0, 0.0);
  drec_product_abt(x.Pvb, x.T1b, x.Z1b, ob, vb, 1.0, 0.0);
  drec_product_atb(x.Poa, x.T1a, x.Z1a, oa, va, 1.0, 0.0);
  drec_product_atb(x.Pob, x.T1b, x.Z1b, ob, vb, 1.0, 0.0);
  {
    const double tr = occupied_trace(x, n);
    // Beta 0.0 starts U afresh in each residual call; the later writes to U in this function add
    // to it.
    sbcc_dist_combine(x.Uaa, x.Vaa, &tr, 0, 0, 1, 0.0, aa);
    sbcc_dist_combine(x.Ubb, x.Vbb, &tr, 0, 0, 1, 0.0, bb);
    sbcc_dist_combine(x.Uab, x.Vab, &tr, 0, 0, 1, 0.0, ab);
  }
  // The same-spin blocks write one index order and carry the weight of the others, 4 for an outer
  // product and 2 for a one-index product, because the antisymmetrisation supplies the missing
  // orders. The mixed block writes out its orders at weight 1.
  sbcc_outer_singles(x.Uaa, x.Z1a, x.P1a, oa, oa, va, 4.0, 1.0, va, 1);
  sbcc_outer_singles(x.Ubb, x.Z1b, x.P1b, ob, ob, vb, 4.0, 1.0, vb, 1);
  sbcc_outer_singles(x.Uab, x.Z1a, x.P1b, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_outer_singles(x.Uab, x.P1a, x.Z1b, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_wca_xcqi(x.Uaa, x.Vaa, x.Pva, oa, oa, va, -2.0, va, 1);
  sbcc_wca_xcqi(x.Ubb, x.Vbb, x.Pvb, ob, ob, vb, -2.0, vb, 1);
  sbcc_wca_xcqi(x.Uab, x.Vab, x.Pva, oa, ob, va, -1.0, vb, 1);
  sbcc_xacji_wcb(x.Uab, x.Vab, x.Pvb, oa, ob, va, -1.0, vb, 1);
  sbcc_xabki_wkj(x.Uaa, x.Vaa, x.Poa, oa, oa, va, -2.0, va);
  sbcc_xabki_wkj(x.Ubb, x.Vbb, x.Pob, ob, ob, vb, -2.0, vb);
  sbcc_xabki_wkj(x.Uab, x.Vab, x.Poa, oa, ob, va, -1.0, vb);
  sbcc_xabkj_wji(x.Uab, x.Vab, x.Pob, oa, ob, va, -1.0, vb);
  // Qo = Z A over virtual pairs, again with the mixed block at double weight. It stays valid until
  // the K T1 products replace it further down.
  sbcc_xabkl_yabij(x.Qoaa, x.Zaa, x.Aaa, oa, oa, va, 1.0, 0.0, va);
  sbcc_xabkl_yabij(x.Qobb, x.Zbb, x.Abb, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabkl_yabij(x.Qoab, x.Zab, x.Aab, oa, ob, va, 2.0, 0.0, vb);
  {
    sbcc_quadratic_records q{};
    q.X1 = {x.Zaa, x.Zbb, x.Zab, x.Zba}, q.X2 = {x.Aaa, x.Abb, x.Aab, x.Aba};
    q.Qvovoaaaa = x.Qraaaa, q.Qvovobbbb = x.Qrbbbb, q.Qvovoaabb = x.Qraabb;
    q.Qvovobbaa = x.Qrbbaa, q.Qvovoabab = x.Qrabab, q.Qvovobaba = x.Qrbaba;
    sbcc_ring_intermediates(q, n, 1.0); // 52-56
  }
  // Po and Pv are now the two partial traces of the Z A ring blocks: a trace over virtuals gives
  // Po, a sum over equal occupied indices gives Pv. Qrbaba supplies the beta virtuals for Poa, and
  // Qrabab the beta occupied for Pva.
  drec_block_traces(x.Qraaaa, x.Poa, oa, va, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(x.Qraaaa, x.Pva, oa, va, 1, 1.0, 0.0);
  drec_block_traces(x.Qrbbbb, x.Pob, ob, vb, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(x.Qrbbbb, x.Pvb, ob, vb, 1, 1.0, 0.0);
  drec_block_traces(x.Qrabab, x.Pob, ob, va, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(x.Qrabab, x.Pva, ob, va, 1, 1.0, 1.0);
  drec_block_traces(x.Qrbaba, x.Poa, oa, vb, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(x.Qrbaba, x.Pvb, oa, vb, 1, 1.0, 1.0);
  {
    // The same three-part pattern as for V A and Z1 above, now with the Z A matrices and F1.
    const double w = 0.25 * occupied_trace(x, n);
    drec_combine_replicated(x.G1a, x.F1a, &w, 0, 0, 1, 1.0, va, oa);
    drec_combine_replicated(x.G1b, x.F1b, &w, 0, 0, 1, 1.0, vb, ob);
  }
  drec_rec_times_square(x.G1a, x.Pva, x.F1a, oa, va, -1, -0.5);
  drec_rec_times_square(x.G1b, x.Pvb, x.F1b, ob, vb, -1, -0.5);
  drec_product_ab(x.G1a, x.Poa, x.F1a, oa, va, -1, -0.5, 1.0);
  drec_product_ab(x.G1b, x.Pob, x.F1b, ob, vb, -1, -0.5, 1.0);
  sbcc_xabji_tbi(x.Qraaaa, x.F1a, x.G1a, oa, oa, va, 1.0, 1.0, va, 1);
  sbcc_xabji_tbi(x.Qrbbbb, x.F1b, x.G1b, ob, ob, vb, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Qraabb, x.F1b, x.G1a, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Qrbbaa, x.F1a, x.G1b, ob, oa, vb, 1.0, 1.0, va, 1);
  // The contractions of X and K with the Z A intermediates follow: Pv and Po first, then Qo, then
  // the ring blocks Qr. They read these records before the next refill.
  sbcc_xkaji_wjk(x.Xaa, x.Pva, x.G1a, oa, va, va, 0.5);
  sbcc_xkaji_wjk(x.Xbb, x.Pvb, x.G1b, ob, vb, vb, 0.5);
  sbcc_xkaji_wjk(x.Xba, x.Pvb, x.G1a, oa, vb, va, 0.5);
  sbcc_xkaji_wjk(x.Xab, x.Pva, x.G1b, ob, va, vb, 0.5);
  sbcc_xakji_wki(x.Kaa, x.Poa, x.G1a, oa, oa, va, -0.5);
  sbcc_xakji_wki(x.Kbb, x.Pob, x.G1b, ob, ob, vb, -0.5);
  sbcc_xakji_wki(x.Kab, x.Pob, x.G1a, oa, ob, va, -0.5);
  sbcc_xakji_wki(x.Kba, x.Poa, x.G1b, ob, oa, vb, -0.5);
  sbcc_xajkl_yijkl(x.Kaa, x.Qoaa, x.G1a, oa, oa, va, 0.25);
  sbcc_xajkl_yijkl(x.Kbb, x.Qobb, x.G1b, ob, ob, vb, 0.25);
  sbcc_xajkl_yijkl(x.Kab, x.Qoab, x.G1a, oa, ob, va, 0.5);
  // There is no ba copy of Qo here; the kernel reads Qoab with both index pairs swapped instead.
  sbcc_xajkl_yjilk(x.Kba, x.Qoab, x.G1b, ob, oa, vb, 0.5);
  sbcc_xabcj_ycbij(x.Xaa, x.Qraaaa, x.G1a, oa, oa, va, 1.0, va, va, 1);
  sbcc_xabcj_ycbij(x.Xbb, x.Qrbbbb, x.G1b, ob, ob, vb, 1.0, vb, vb, 1);
  sbcc_xabcj_ycbij(x.Xab, x.Qraabb, x.G1a, oa, ob, va, 1.0, vb, va, 1);
  sbcc_xabcj_ycbij(x.Xba, x.Qrbbaa, x.G1b, ob, oa, vb, 1.0, va, vb, 1);
  sbcc_xabcj_ycbij(x.Xba, x.Qrbaba, x.G1a, oa, oa, va, -1.0, vb, vb, -1);
  sbcc_xabcj_ycbij(x.Xab, x.Qrabab, x.G1b, ob, ob, vb, -1.0, va, va, -1);
  sbcc_xbjik_yabjk(x.Kaa, x.Qraaaa, x.G1a, oa, oa, va, 1.0);
  sbcc_xbjik_yabjk(x.Kbb, x.Qrbbbb, x.G1b, ob, ob, vb, 1.0);
  sbcc_xbjik_yabjk(x.Kab, x.Qrabab, x.G1a, oa, ob, va, 1.0);
  sbcc_xbjik_yabjk(x.Kba, x.Qrbaba, x.G1b, ob, oa, vb, 1.0);
  sbcc_xbjki_yabjk(x.Kba, x.Qraabb, x.G1a, oa, ob, va, -1.0, vb);
  sbcc_xbjki_yabjk(x.Kab, x.Qrbbaa, x.G1b, ob, oa, vb, -1.0, va);
  // Qk holds X A for the next three groups: its trace goes into P1 and is contracted with Z, then
  // Qk itself is contracted with Z. The trace replaces the V T1 matrix, which the U terms above
  // have already used.
  sbcc_xbcak_ybcij(x.Qkaa, x.Xaa, x.Aaa, oa, oa, va, 1.0, va);
  sbcc_xbcak_ybcij(x.Qkbb, x.Xbb, x.Abb, ob, ob, vb, 1.0, vb);
  sbcc_xbcak_ybcij(x.Qkab, x.Xab, x.Aab, oa, ob, va, 2.0, vb);
  sbcc_xbcak_ybcij(x.Qkba, x.Xba, x.Aba, ob, oa, vb, 2.0, va);
  sbcc_trace_xaiji(x.Qkaa, x.P1a, oa, oa, va, 1.0, 0.0);
  sbcc_trace_xaiji(x.Qkab, x.P1a, oa, ob, va, 1.0, 1.0);
  sbcc_trace_xaiji(x.Qkbb, x.P1b, ob, ob, vb, 1.0, 0.0);
  sbcc_trace_xaiji(x.Qkba, x.P1b, ob, oa, vb, 1.0, 1.0);
  sbcc_xabji_tbi(x.Zaa, x.P1a, x.G1a, oa, oa, va, 0.5, 1.0, va, 1);
  sbcc_xabji_tbi(x.Zab, x.P1b, x.G1a, oa, ob, va, 0.5, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Zbb, x.P1b, x.G1b, ob, ob, vb, 0.5, 1.0, vb, 1);
  sbcc_xabij_tai(x.Zab, x.P1a, x.G1b, oa, ob, va, 0.5, 1.0, vb, 1);
  sbcc_xbijk_ybajk(x.Qkaa, x.Zaa, x.G1a, oa, oa, va, -0.25, 1.0, va);
  sbcc_xbijk_ybajk(x.Qkbb, x.Zbb, x.G1b, ob, ob, vb, -0.25, 1.0, vb);
  sbcc_xbijk_ybajk(x.Qkab, x.Zab, x.G1b, oa, ob, va, -0.5, 1.0, vb);
  sbcc_xbijk_ybajk(x.Qkba, x.Zba, x.G1a, ob, oa, vb, -0.5, 1.0, va);
  // P1 is filled once more, with K A contracted to a vo matrix, and enters with -0.5 where the
  // trace of X A entered with +0.5.
  sbcc_xbijk_ybajk(x.Kaa, x.Aaa, x.P1a, oa, oa, va, 1.0, 0.0, va);
  sbcc_xbijk_ybajk(x.Kbb, x.Abb, x.P1b, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xbijk_ybajk(x.Kab, x.Aab, x.P1b, oa, ob, va, 2.0, 1.0, vb);
  sbcc_xbijk_ybajk(x.Kba, x.Aba, x.P1a, ob, oa, vb, 2.0, 1.0, va);
  sbcc_xabji_tbi(x.Zaa, x.P1a, x.G1a, oa, oa, va, -0.5, 1.0, va, 1);
  sbcc_xabji_tbi(x.Zab, x.P1b, x.G1a, oa, ob, va, -0.5, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Zbb, x.P1b, x.G1b, ob, ob, vb, -0.5, 1.0, vb, 1);
  sbcc_xabij_tai(x.Zab, x.P1a, x.G1b, oa, ob, va, -0.5, 1.0, vb, 1);
  // Qk is overwritten with Z T1, and P1 with its trace. Both are needed unchanged until the X Qk
  // products that end the next group of U terms.
  sbcc_xabji_wbk(x.Qkaa, x.Zaa, x.T1a, oa, oa, va, 1.0, 0.0, va);
  sbcc_xabji_wbk(x.Qkbb, x.Zbb, x.T1b, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabji_wbk(x.Qkab, x.Zab, x.T1b, oa, ob, va, 1.0, 0.0, vb);
  sbcc_xabji_wbk(x.Qkba, x.Zba, x.T1a, ob, oa, vb, 1.0, 0.0, va);
  sbcc_trace_xaiji(x.Qkaa, x.P1a, oa, oa, va, 1.0, 0.0);
  sbcc_trace_xaiji(x.Qkab, x.P1a, oa, ob, va, 1.0, 1.0);
  sbcc_trace_xaiji(x.Qkbb, x.P1b, ob, ob, vb, 1.0, 0.0);
  sbcc_trace_xaiji(x.Qkba, x.P1b, ob, oa, vb, 1.0, 1.0);
  // Pv and Po now pair T1 with F1, so the trace below is the scalar product of T1 and F1. The
  // terms that follow mirror the earlier V terms of U, with Z in place of V and F1 in place of Z1.
  drec_product_abt(x.Pva, x.T1a, x.F1a, oa, va, 1.0, 0.0);
  drec_product_abt(x.Pvb, x.T1b, x.F1b, ob, vb, 1.0, 0.0);
  drec_product_atb(x.Poa, x.T1a, x.F1a, oa, va, 1.0, 0.0);
  drec_product_atb(x.Pob, x.T1b, x.F1b, ob, vb, 1.0, 0.0);
  {
    const double tr = occupied_trace(x, n);
    sbcc_dist_combine(x.Uaa, x.Zaa, &tr, 0, 0, 1, 1.0, aa);
    sbcc_dist_combine(x.Ubb, x.Zbb, &tr, 0, 0, 1, 1.0, bb);
    sbcc_dist_combine(x.Uab, x.Zab, &tr, 0, 0, 1, 1.0, ab);
  }
  sbcc_outer_singles(x.Uaa, x.F1a, x.P1a, oa, oa, va, 4.0, 1.0, va, 1);
  sbcc_outer_singles(x.Ubb, x.F1b, x.P1b, ob, ob, vb, 4.0, 1.0, vb, 1);
  sbcc_outer_singles(x.Uab, x.F1a, x.P1b, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_outer_singles(x.Uab, x.P1a, x.F1b, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_wca_xcqi(x.Uaa, x.Zaa, x.Pva, oa, oa, va, -2.0, va, 1);
  sbcc_wca_xcqi(x.Ubb, x.Zbb, x.Pvb, ob, ob, vb, -2.0, vb, 1);
  sbcc_wca_xcqi(x.Uab, x.Zab, x.Pva, oa, ob, va, -1.0, vb, 1);
  sbcc_xacji_wcb(x.Uab, x.Zab, x.Pvb, oa, ob, va, -1.0, vb, 1);
  sbcc_xabki_wkj(x.Uaa, x.Zaa, x.Poa, oa, oa, va, -2.0, va);
  sbcc_xabki_wkj(x.Ubb, x.Zbb, x.Pob, ob, ob, vb, -2.0, vb);
  sbcc_xabki_wkj(x.Uab, x.Zab, x.Poa, oa, ob, va, -1.0, vb);
  sbcc_xabkj_wji(x.Uab, x.Zab, x.Pob, oa, ob, va, -1.0, vb);
  sbcc_xakji_wbk(x.Uaa, x.Kaa, x.P1a, oa, oa, va, -2.0, va);
  sbcc_xakji_wbk(x.Ubb, x.Kbb, x.P1b, ob, ob, vb, -2.0, vb);
  sbcc_xakji_wbk(x.Uab, x.Kab, x.P1b, oa, ob, va, -1.0, vb);
  sbcc_wak_xbkij(x.Uab, x.Kba, x.P1a, oa, ob, va, -1.0, vb);
  sbcc_xabci_wcj(x.Uaa, x.Xaa, x.P1a, oa, oa, va, 2.0, va);
  sbcc_xabci_wcj(x.Ubb, x.Xbb, x.P1b, ob, ob, vb, 2.0, vb);
  sbcc_xabci_wcj(x.Uab, x.Xab, x.P1a, oa, ob, va, 1.0, vb);
  sbcc_xbacj_wci(x.Uab, x.Xba, x.P1b, oa, ob, va, 1.0, vb);
  // Products of K with Qk = Z T1 over one occupied index of either spin. For the mixed block the
  // roles of K and Qk are exchanged in turn, so that both electrons get the term; the same-spin
  // blocks rely on the factor 4 and the antisymmetrisation.
  sbcc_xalik_ybkjl(x.Ubb, x.Kbb, x.Qkbb, ob, ob, ob, -4.0, vb, vb);
  sbcc_xalik_ybkjl(x.Ubb, x.Kba, x.Qkba, ob, ob, oa, -4.0, vb, vb);
  sbcc_xalik_ybkjl(x.Uaa, x.Kaa, x.Qkaa, oa, oa, oa, -4.0, va, va);
  sbcc_xalik_ybkjl(x.Uaa, x.Kab, x.Qkab, oa, oa, ob, -4.0, va, va);
  sbcc_xalik_ybkjl(x.Uab, x.Kab, x.Qkbb, oa, ob, ob, -1.0, va, vb);
  sbcc_xalik_ybkjl(x.Uab, x.Qkab, x.Kbb, oa, ob, ob, -1.0, va, vb);
  sbcc_xalik_ybkjl(x.Uab, x.Kaa, x.Qkba, oa, ob, oa, -1.0, va, vb);
  sbcc_xalik_ybkjl(x.Uab, x.Qkaa, x.Kba, oa, ob, oa, -1.0, va, vb);
  sbcc_xalki_ybklj(x.Uab, x.Kba, x.Qkab, oa, ob, va, 1.0, vb);
  sbcc_xalki_ybklj(x.Uab, x.Qkba, x.Kab, oa, ob, va, 1.0, vb);
  sbcc_xabck_yckij(x.Uaa, x.Xaa, x.Qkaa, oa, oa, va, -1.0, va);
  sbcc_xabck_yckij(x.Ubb, x.Xbb, x.Qkbb, ob, ob, vb, -1.0, vb);
  sbcc_xabck_yckij(x.Uab, x.Xab, x.Qkab, oa, ob, va, -1.0, vb);
  sbcc_xback_yckji(x.Uab, x.Xba, x.Qkba, oa, ob, va, -1.0, vb);
  // Po becomes K T1: the two same-spin calls overwrite, the two mixed calls add the other spin.
  // The F1 products with the old Po are complete by now.
  sbcc_xakji_vaj(x.Kaa, x.T1a, x.Poa, oa, oa, va, 1.0, 0.0, 1);
  sbcc_xakji_vaj(x.Kbb, x.T1b, x.Pob, ob, ob, vb, 1.0, 0.0, 1);
  sbcc_xakji_vaj(x.Kba, x.T1b, x.Poa, ob, oa, vb, 1.0, 1.0, 1);
  sbcc_xakji_vaj(x.Kab, x.T1a, x.Pob, oa, ob, va, 1.0, 1.0, 1);
  // Qo becomes K T1 as an oooo intermediate. The mixed block collects two parts, Kab closed with
  // T1a and Kba closed with T1b, before it is applied to Z.
  sbcc_wak_xalji(x.Qoaa, x.Kaa, x.T1a, oa, oa, va, 1.0);
  sbcc_wak_xalji(x.Qobb, x.Kbb, x.T1b, ob, ob, vb, 1.0);
  sbcc_wak_xalji(x.Qoab, x.Kab, x.T1a, oa, ob, va, 1.0);
  sbcc_xakij_wal(x.Qoab, x.Kba, x.T1b, oa, ob, vb, 1.0);
  sbcc_xklij_yabkl(x.Uaa, x.Qoaa, x.Zaa, oa, oa, va, 1.0, va);
  sbcc_xklij_yabkl(x.Ubb, x.Qobb, x.Zbb, ob, ob, vb, 1.0, vb);
  sbcc_xklij_yabkl(x.Uab, x.Qoab, x.Zab, oa, ob, va, 1.0, vb);
  sbcc_xabki_wkj(x.Uaa, x.Zaa, x.Poa, oa, oa, va, -2.0, va);
  sbcc_xabki_wkj(x.Ubb, x.Zbb, x.Pob, ob, ob, vb, -2.0, vb);
  sbcc_xabki_wkj(x.Uab, x.Zab, x.Poa, oa, ob, va, -1.0, vb);
  sbcc_xabkj_wji(x.Uab, x.Zab, x.Pob, oa, ob, va, -1.0, vb);
  // The ring blocks are refilled with X T1. Their sums over equal occupied indices give Pv next,
  // with weight -1 for the same-spin and +1 for the mixed blocks.
  sbcc_xcxyi_wcj(x.Qraaaa, x.Xaa, x.T1a, oa, oa, va, va, va, 1);
  sbcc_xcxyi_wcj(x.Qrbbbb, x.Xbb, x.T1b, ob, ob, vb, vb, vb, 1);
  sbcc_xcxyi_wcj(x.Qraabb, x.Xab, x.T1a, oa, ob, va, vb, va, 1);
  sbcc_xcxyi_wcj(x.Qrbbaa, x.Xba, x.T1b, ob, oa, vb, va, vb, 1);
  sbcc_xcxyi_wcj(x.Qrabab, x.Xab, x.T1b, ob, ob, va, va, vb, -1);
  sbcc_xcxyi_wcj(x.Qrbaba, x.Xba, x.T1a, oa, oa, vb, vb, va, -1);
  drec_sum_diagonal_pair_blocks(x.Qraaaa, x.Pva, oa, va, -1, -1.0, 0.0);
  drec_sum_diagonal_pair_blocks(x.Qrabab, x.Pva, ob, va, -1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(x.Qrbbbb, x.Pvb, ob, vb, -1, -1.0, 0.0);
  drec_sum_diagonal_pair_blocks(x.Qrbaba, x.Pvb, oa, vb, -1, 1.0, 1.0);
  sbcc_wca_xcqi(x.Uaa, x.Zaa, x.Pva, oa, oa, va, 2.0, va, -1);
  sbcc_wca_xcqi(x.Ubb, x.Zbb, x.Pvb, ob, ob, vb, 2.0, vb, -1);
  sbcc_wca_xcqi(x.Uab, x.Zab, x.Pva, oa, ob, va, 1.0, vb, -1);
  sbcc_xacji_wcb(x.Uab, x.Zab, x.Pvb, oa, ob, va, 1.0, vb, -1);
  // Ring products of X T1 with Z. A same-spin target sums over both spins of the contracted pair
  // at weight 4; the mixed target lists its terms one by one, and the last two, through Qrbaba and
  // Qrabab, enter with the opposite sign.
  sbcc_xcaki_ycbkj(x.Uaa, x.Qraaaa, x.Zaa, R{oa, oa, oa, va, va, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(x.Ubb, x.Qrbbbb, x.Zbb, R{ob, ob, ob, vb, vb, vb, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uaa, x.Qrbbaa, x.Zba, R{oa, oa, ob, va, va, vb, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(x.Ubb, x.Qraabb, x.Zab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uab, x.Qraaaa, x.Zab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uab, x.Zaa, x.Qraabb, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uab, x.Qrbbaa, x.Zbb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uab, x.Zba, x.Qrbbbb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uab, x.Qrbaba, x.Zab, R{oa, ob, oa, vb, va, vb, 1, -1, -1}, -1.0, 1.0);
  sbcc_xcaki_ycbkj(x.Uab, x.Zba, x.Qrabab, R{oa, ob, ob, vb, va, va, -1, 1, -1}, -1.0, 1.0);
  // U goes into the doubles residual as it stands, since sbcc_e1_ccsd_residual antisymmetrises the
  // same-spin G blocks at its end.
  sbcc_dist_combine(x.Gaa, x.Uaa, &one, 0, 0, 1, 1.0, aa);
  sbcc_dist_combine(x.Gbb, x.Ubb, &one, 0, 0, 1, 1.0, bb);
  sbcc_dist_combine(x.Gab, x.Uab, &one, 0, 0, 1, 1.0, ab);
  // U itself must be antisymmetrised before it is contracted with T1, because the contraction
  // reads a single index order. Doing this ahead of the contraction gives the singles residual the
  // complete same-spin U.
  sbcc_pair_antisymmetrise(x.Uaa, oa, va);
  sbcc_pair_antisymmetrise(x.Ubb, ob, vb);
  sbcc_xabji_tbi(x.Uaa, x.T1a, x.G1a, oa, oa, va, third, 1.0, va, 1);
  sbcc_xabji_tbi(x.Ubb, x.T1b, x.G1b, ob, ob, vb, third, 1.0, vb, 1);
  sbcc_xabji_tbi(x.Uab, x.T1b, x.G1a, oa, ob, va, third, 1.0, vb, 1);
  sbcc_xabij_tai(x.Uab, x.T1a, x.G1b, oa, ob, va, third, 1.0, vb, 1);
}

// Rows 158-170 (S = Z, U = V) and 171-183 (S = V, U = Z): the two-sided
// T1 products of S, their traces, and the singles terms they give with U.
void two_sided_terms(const roles& x, const sbcc_counts& n, const sbcc_pair_set& S,
                     const sbcc_pair_set& U) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // Qo = T1^T S T1, the doubles S with both virtual indices turned into occupied ones; just the
  // aa, bb and ab blocks of S are read.
  sbcc_vxw_two_sided(x.Qoaa, S.aa, x.T1a, x.T1a, oa, oa, va, va);
  sbcc_vxw_two_sided(x.Qobb, S.bb, x.T1b, x.T1b, ob, ob, vb, vb);
  sbcc_vxw_two_sided(x.Qoab, S.ab, x.T1a, x.T1b, oa, ob, va, vb);
  // Po takes its same-spin trace with beta 0.0 and adds the mixed one. Qoab serves both spins,
  // traced over its beta pair for Poa and over its alpha pair for Pob.
  sbcc_trace_xaibi(x.Qoaa, x.Poa, oa, oa, 1.0, 0.0);
  sbcc_trace_xaibi(x.Qoab, x.Poa, oa, ob, 1.0, 1.0);
  sbcc_trace_xaibi(x.Qobb, x.Pob, ob, ob, 1.0, 0.0);
  sbcc_trace_xjcji(x.Qoab, x.Pob, oa, ob, 1.0, 1.0);
  // P1 = tr T1 - 2 T1 Po, where tr is the trace of both Po blocks. The product goes first because
  // it clears P1.
  drec_product_ab(x.P1a, x.Poa, x.T1a, oa, va, -1, -2.0, 0.0);
  drec_product_ab(x.P1b, x.Pob, x.T1b, ob, vb, -1, -2.0, 0.0);
  {
    const double tr = occupied_trace(x, n);
    drec_combine_replicated(x.P1a, x.T1a, &tr, 0, 0, 1, 1.0, va, oa);
    drec_combine_replicated(x.P1b, x.T1b, &tr, 0, 0, 1, 1.0, vb, ob);
  }
  sbcc_xabji_tbi(U.aa, x.P1a, x.G1a, oa, oa, va, -1.0, 1.0, va, 1);
  sbcc_xabji_tbi(U.bb, x.P1b, x.G1b, ob, ob, vb, -1.0, 1.0, vb, 1);
  sbcc_xabji_tbi(U.ab, x.P1b, x.G1a, oa, ob, va, -1.0, 1.0, vb, 1);
  sbcc_xabij_tai(U.ab, x.P1a, x.G1b, oa, ob, va, -1.0, 1.0, vb, 1);
  // P1 is reused for 2 U T1 and multiplied by the same Po, so Po must not be refilled between its
  // trace and this product.
  sbcc_xabji_tbi(U.aa, x.T1a, x.P1a, oa, oa, va, 2.0, 0.0, va, 1);
  sbcc_xabji_tbi(U.bb, x.T1b, x.P1b, ob, ob, vb, 2.0, 0.0, vb, 1);
  sbcc_xabji_tbi(U.ab, x.T1b, x.P1a, oa, ob, va, 2.0, 1.0, vb, 1);
  sbcc_xabij_tai(U.ab, x.T1a, x.P1b, oa, ob, va, 2.0, 1.0, vb, 1);
  drec_product_ab(x.G1a, x.Poa, x.P1a, oa, va, 1, 1.0, 1.0);
  drec_product_ab(x.G1b, x.Pob, x.P1b, ob, vb, 1, 1.0, 1.0);
  // Qk = U T1, with the ba block taken from U.ba; start_terms has prepared that block for both Z
  // and V, the two sets passed as U.
  sbcc_xabji_wbk(x.Qkaa, U.aa, x.T1a, oa, oa, va, 1.0, 0.0, va);
  sbcc_xabji_wbk(x.Qkbb, U.bb, x.T1b, ob, ob, vb, 1.0, 0.0, vb);
  sbcc_xabji_wbk(x.Qkab, U.ab, x.T1b, oa, ob, va, 1.0, 0.0, vb);
  sbcc_xabji_wbk(x.Qkba, U.ba, x.T1a, ob, oa, vb, 1.0, 0.0, va);
  sbcc_xajkl_yklij(x.Qkaa, x.Qoaa, x.G1a, oa, oa, va, -1.0, 1.0);
  sbcc_xajkl_yklij(x.Qkbb, x.Qobb, x.G1b, ob, ob, vb, -1.0, 1.0);
  // The mixed products weigh twice the same-spin ones. The ba call reads Qoab through swapped
  // index pairs instead of a separate ba record.
  sbcc_xajkl_yklij(x.Qkab, x.Qoab, x.G1a, oa, ob, va, -2.0, 1.0);
  sbcc_xajkl_ylkji(x.Qkba, x.Qoab, x.G1b, ob, oa, vb, -2.0, 1.0);
}

} // namespace

void sbcc_e1_ccsd_residual(const sbcc_e1_ccsd_records& e, const sbcc_counts& n, int ladder) {
  // The G records are added to and never cleared here, so the caller loads the right-hand side
  // into them beforehand. start_terms must run first because it builds the ba blocks; the later
  // stages share the work records, each filling them for itself.
  const roles x = roles_of(e);
  start_terms(x, n);
  // The terms linear in the amplitudes, applied to Z.
  sbcc_doubles_records dz = e.d;
  // Copies of the record sets with Z in the amplitude fields let the general linear kernels act on
  // Z. The residual and work records in the copies are still those of e.
  dz.Tvvooaa = x.Zaa, dz.Tvvoobb = x.Zbb, dz.Tvvooab = x.Zab, dz.Tvvooba = x.Zba;
  sbcc_singles_records sz = e.s;
  sz.Tvoa = x.Z1a, sz.Tvob = x.Z1b;
  sbcc_singles_linear_terms(dz, sz, n);
  // ladder tells the kernel whether to form the particle-particle term; the solver passes 0 when
  // it adds that term from the AO integrals afterwards.
  sbcc_doubles_linear_terms(dz, n, 1, ladder);
  singles_products(x, n);
  // The quadratic doubles terms: intermediates of (T, V) applied to Z, then
  // those of (T, Z) applied to V.
  const sbcc_pair_set T{x.Taa, x.Tbb, x.Tab, x.Tba};
  const sbcc_pair_set V{x.Vaa, x.Vbb, x.Vab, x.Vba};
  const sbcc_pair_set Z{x.Zaa, x.Zbb, x.Zab, x.Zba};
  const sbcc_doubles_records& d = e.d;
  sbcc_quadratic_records q{{}, {}, {}, {d.Gvvooaa, d.Gvvoobb, d.Gvvooab, nullptr},
                           d.Qooooaa, d.Qoooobb, d.Qooooab, d.Qvovoaaaa, d.Qvovobbbb,
                           d.Qvovoaabb, d.Qvovobbaa, d.Qvovoabab, d.Qvovobaba, d.Qooa, d.Qoob,
                           d.Qvva, d.Qvvb};
  q.X1 = T, q.X2 = V, q.A = Z;
  sbcc_doubles_quadratic_terms(q, n);
  q.X1 = T, q.X2 = Z, q.A = V;
  sbcc_doubles_quadratic_terms(q, n);
  // Z and V exchange roles between the two calls. Each call refills Qo, Qk, Po and P1, and the
  // results gather in the singles residual.
  two_sided_terms(x, n, Z, V);
  two_sided_terms(x, n, V, Z);
  // Closes the same-spin terms that were written with one index order. It has to follow the last
  // of them, and the mixed block needs no such step.
  sbcc_pair_antisymmetrise(x.Gaa, n.oa, n.va);
  sbcc_pair_antisymmetrise(x.Gbb, n.ob, n.vb);
}

namespace {

// The number of Z and G vectors kept for the extrapolation. It sizes the history records, the
// coefficient array and the packed triangle Bm, which has 5 * 6 / 2 = 15 elements.
constexpr int kResponseMaxDiis = 5;
constexpr const char* kResponseTimers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms",
                                        "vvvoo  terms", "vvoooo terms", "vvvooo terms",
                                        "vvvvoo terms"};

// One block of the unknowns: Z, right-hand side, residual, histories, the
// amplitudes and integrals of the energy, the denominators' orbital
// energies, the shape and the weight in the scalar products. Singles
// blocks (replicated, v x o) have the shape (o, 0, v, 0) and no ej, ea.
struct unknown {
  // ZH and GH have one slot per kept iteration, while the other records hold a single vector.
  // Listing the five blocks in this form lets the solver loop over them without naming spins.
  const char *Z, *B, *G, *ZH, *GH, *T, *V;
  const char *ej, *ei, *ea, *eb;
  sbcc_shape shape;
  double weight;
  bool singles;
};

double dot(const unknown& k, const char* x, const char* y) {
  if (!k.singles) return sbcc_dist_dot(x, y, k.shape);
  double d = 0.0;
  drec_dot2_replicated(x, y, &d, 0, 0, 1, k.shape.n_a, k.shape.n_j);
  // The halved singles product is returned on the master and 0 elsewhere. A decision based on it
  // therefore has to be made on the master and broadcast.
  return master() ? 0.5 * d : 0.0;
}

template <class X, class Y>
double weighted(const std::vector<unknown>& u, X x, Y y) {
  // x and y are functions that pick a record from a block, so one routine gives <T,T>, <T,V> and
  // <G,G> with the same weights.
  double sum = 0.0;
  for (const unknown& k : u) sum += k.weight * dot(k, x(k), y(k));
  return sum;
}

// z[slot] = s z + sum_m w[m] y[first + m].
void combine(const unknown& k, const char* z, const char* y, const double* w, int z_slot,
             int y_slot, int count, double s) {
  if (k.singles)
    drec_combine_replicated(z, y, w, z_slot, y_slot, count, s, k.shape.n_a, k.shape.n_j);
  else
    sbcc_dist_combine(z, y, w, z_slot, y_slot, count, s, k.shape);
}

// z = s z + c y / D.
void divide(const unknown& k, const char* z, const char* y, double s, double c) {
  // The closing -1 selects division by the orbital-energy difference. Singles use just ei and eb,
  // and their shape keeps the occupied count in n_j and the virtual count in n_a.
  if (k.singles)
    drec_singles_denominator_combine(z, y, k.ei, k.eb, k.shape.n_j, k.shape.n_a, s, c, -1);
  else
    sbcc_dist_denominator_combine(z, y, k.ej, k.ei, k.ea, k.eb, s, c, k.shape, -1);
}

} // namespace

// Collective. Returns whether the norm reached the threshold; on false, Z holds the last iterate
// that was tested. The caller provides the right-hand side B, the amplitudes and the integrals,
// while the residual, history and intermediate records live just for this call.
bool sbcc_e1_ccsd_solve(const sbcc_e1_ccsd_request& q) {
  const sbcc_counts& n = q.n;
  const sbcc_e1_ccsd_records& e = q.e;
  const sbcc_doubles_records& d = e.d;
  const sbcc_singles_records& s = e.s;
  const sbcc_ccsd_records& c = e.c;
  if (master()) {
    std::printf("\n\n E1(CCSD):\n No=%2d,%2d, Nv=%3d,%3d\n", n.oa, n.ob, n.va, n.vb);
    std::fflush(stdout);
  }
  for (const char* t : kResponseTimers) timer_op(t, '0');
  timer_op("CCSD Response", '0');
  timer_op("CCSD Response", '-');
  // The order of the members must follow the struct: Z, B, G, the two histories, T, V, four
  // orbital-energy records, shape, weight, kind. Singles leave ej and ea null. Weights are 1 for
  // singles and the mixed doubles, 1/4 for same-spin doubles.
  const std::vector<unknown> u = {
      {e.Z1a, q.B1a, s.Gvoa, rec::sb_T1a, rec::sb_G1a, s.Tvoa, s.Fvoa, nullptr, d.eoa, nullptr,
       d.eva, {n.oa, 0, n.va, 0}, 1.0, true},
      {e.Z1b, q.B1b, s.Gvob, rec::sb_T1b, rec::sb_G1b, s.Tvob, s.Fvob, nullptr, d.eob, nullptr,
       d.evb, {n.ob, 0, n.vb, 0}, 1.0, true},
      {e.Z.aa, q.B.aa, d.Gvvooaa, rec::sb_T2aa, rec::sb_G2aa, d.Tvvooaa, d.Rvvooaa, d.eoa, d.eoa,
       d.eva, d.eva, {n.oa, n.oa, n.va, n.va}, 0.25, false},
      {e.Z.bb, q.B.bb, d.Gvvoobb, rec::sb_T2bb, rec::sb_G2bb, d.Tvvoobb, d.Rvvoobb, d.eob, d.eob,
       d.evb, d.evb, {n.ob, n.ob, n.vb, n.vb}, 0.25, false},
      {e.Z.ab, q.B.ab, d.Gvvooab, rec::sb_T2ab, rec::sb_G2ab, d.Tvvooab, d.Rvvooab, d.eoa, d.eob,
       d.eva, d.evb, {n.oa, n.ob, n.va, n.vb}, 1.0, false}};
  bool done = false;
  {
    // The inner scope ties the work records to this object, so they are gone before the timers are
    // reported; the result has to be copied to done for that reason.
    sbcc_created_records work;
    work.add(c.Avvooaa, n.va, n.va, n.oa, n.oa);
    work.add(c.Avvoobb, n.vb, n.vb, n.ob, n.ob);
    work.add(c.Avvooab, n.va, n.vb, n.oa, n.ob);
    work.add(c.Avvooba, n.vb, n.va, n.ob, n.oa);
    work.add(e.Uaa, n.va, n.va, n.oa, n.oa);
    work.add(e.Ubb, n.vb, n.vb, n.ob, n.ob);
    work.add(e.Uab, n.va, n.vb, n.oa, n.ob);
    work.add(d.Qooooaa, n.oa, n.oa, n.oa, n.oa);
    work.add(d.Qoooobb, n.ob, n.ob, n.ob, n.ob);
    work.add(d.Qooooab, n.oa, n.ob, n.oa, n.ob);
    work.add(c.Qvoooaa, n.va, n.oa, n.oa, n.oa);
    work.add(c.Qvooobb, n.vb, n.ob, n.ob, n.ob);
    work.add(c.Qvoooab, n.va, n.ob, n.oa, n.ob);
    work.add(c.Qvoooba, n.vb, n.oa, n.ob, n.oa);
    work.add(d.Qvovoaaaa, n.va, n.va, n.oa, n.oa);
    work.add(d.Qvovobbbb, n.vb, n.vb, n.ob, n.ob);
    work.add(d.Qvovoaabb, n.va, n.vb, n.oa, n.ob);
    work.add(d.Qvovobbaa, n.vb, n.va, n.ob, n.oa);
    work.add(d.Qvovoabab, n.va, n.va, n.ob, n.ob);
    work.add(d.Qvovobaba, n.vb, n.vb, n.oa, n.oa);
    work.add(d.Qooa, n.oa, n.oa, 0, 0, 1, true);
    work.add(d.Qoob, n.ob, n.ob, 0, 0, 1, true);
    work.add(d.Qvva, n.va, n.va, 0, 0, 1, true);
    work.add(d.Qvvb, n.vb, n.vb, 0, 0, 1, true);
    work.add(c.Qvoa, n.va, n.oa, 0, 0, 1, true);
    work.add(c.Qvob, n.vb, n.ob, 0, 0, 1, true);
    for (const unknown& k : u)
      if (k.singles) work.add(k.G, k.shape.n_a, k.shape.n_j, 0, 0, 1, true);
    for (const unknown& k : u)
      if (!k.singles) work.add(k.G, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i);
    for (const unknown& k : u)
      if (k.singles) work.add(k.ZH, k.shape.n_a, k.shape.n_j, 0, 0, kResponseMaxDiis, true);
      else work.add(k.ZH, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, kResponseMaxDiis);
    for (const unknown& k : u)
      if (k.singles) work.add(k.GH, k.shape.n_a, k.shape.n_j, 0, 0, kResponseMaxDiis, true);
      else work.add(k.GH, k.shape.n_a, k.shape.n_b, k.shape.n_j, k.shape.n_i, kResponseMaxDiis);

    // The start of Z.
    if (q.start_mode == 1) {
      // Mode 1 starts from Z = -B / D, the solution when everything but the orbital-energy term is
      // left out of the residual.
      for (const unknown& k : u) divide(k, k.Z, k.B, 0.0, -1.0);
    } else {
      const double nrm = weighted(u, [](const unknown& k) { return k.T; },
                                  [](const unknown& k) { return k.T; });
      // Otherwise Z starts as T / (1 + <T,T>): a norm of 0.25 gives p = 0.8. The weight is formed
      // on the master, where the scalar product is complete.
      const double p = master() ? 1.0 / (1.0 + nrm) : 0.0;
      for (const unknown& k : u) combine(k, k.Z, k.T, &p, 0, 0, 1, 0.0);
    }
    // Scalar product of the amplitudes with F1 and V. It is taken once, ahead of the loop, since
    // the iteration changes neither T nor the integrals.
    const double E = weighted(u, [](const unknown& k) { return k.T; },
                              [](const unknown& k) { return k.V; });
    const auto G = [](const unknown& k) { return k.G; };
    double Bm[kResponseMaxDiis * (kResponseMaxDiis + 1) / 2] = {};
    double coef[kResponseMaxDiis] = {};
    int stored = 0, slot = 0, converged = 0;
    double gnorm = 0.0;
    const double one = 1.0;
    // The loop has no condition of its own; it ends at one of the two breaks, after the
    // convergence test or at the iteration limit.
    for (int it = 0;;) {
      // The right-hand side overwrites the previous, extrapolated residual; all further
      // contributions add to it.
      for (const unknown& k : u) combine(k, k.G, k.B, &one, 0, 0, 1, 0.0);
      sbcc_e1_ccsd_residual(e, n, q.ao_ladder ? 0 : 1);
      // The AO ladder adds to G after the antisymmetrisation. That is sound because the ladder of
      // an antisymmetric same-spin block is antisymmetric already.
      if (q.ao_ladder) sbcc_ao_ladder_step(*q.ao_ladder, q.N, q.N_core, n.oa, n.ob, n.va, n.vb);
      const double shift = -E;
      // The energy shift, G = G - E Z, completes the residual and must precede the norm.
      for (const unknown& k : u) combine(k, k.G, k.Z, &shift, 0, 0, 1, 1.0);
      const double g = weighted(u, G, G);
      if (master()) {
        gnorm = std::sqrt(g);
        std::printf(" it.%3d: G = %12.10lf\n", it, gnorm);
        std::fflush(stdout);
        // A norm equal to the threshold counts as converged. A NaN norm fails the comparison, so
        // such a run continues to the iteration limit and returns false.
        converged = q.threshold >= gnorm ? 1 : 0;
      }
      // The norm is known on the master alone; broadcasting the flag makes all processes leave the
      // loop together, which the collective calls require.
      message(&converged, 1, MSG_INT, 0, 'b');
      if (converged != 0) break;
      // Leaving before the update keeps Z the vector whose norm was just printed. With iterations
      // = 1 one residual is evaluated and Z stays the start vector; with 20 there are 20 residuals
      // and 19 updates.
      if (++it >= q.iterations) break;
      for (const unknown& k : u) combine(k, k.ZH, k.Z, &one, slot, 0, 1, 0.0);
      for (const unknown& k : u) combine(k, k.GH, k.G, &one, slot, 0, 1, 0.0);
      stored = std::min(stored + 1, kResponseMaxDiis);
      // Just the products of the new residual with the stored ones are computed; Bm carries the
      // older products from one iteration to the next. The halving and the block weights match
      // those of weighted(), so the extrapolation minimises the norm that is tested.
      double row[kResponseMaxDiis] = {};
      for (const unknown& k : u) {
        double part[kResponseMaxDiis] = {};
        if (k.singles) {
          drec_dot2_replicated(k.GH, k.GH, part, 0, slot, stored, k.shape.n_a, k.shape.n_j);
          for (int m = 0; m < stored; ++m) part[m] *= 0.5;
        } else {
          sbcc_dist_dots(k.GH, k.GH, part, 0, slot, stored, k.shape);
        }
        for (int m = 0; m < stored; ++m) row[m] += k.weight * part[m];
      }
      // The coefficients are solved for on the master and are zero elsewhere; slot must still
      // point at the newest vector here, so it advances later.
      if (master()) sbcc_diis_weights(Bm, row, coef, slot, stored);
      // Z and G are both replaced by the same combination of their histories, and the Jacobi step
      // below then uses the extrapolated pair.
      for (const unknown& k : u) combine(k, k.Z, k.ZH, coef, 0, 0, stored, 0.0);
      for (const unknown& k : u) combine(k, k.G, k.GH, coef, 0, 0, stored, 0.0);
      // Slots are used in a ring, 0 to 4 and then 0 again, so from the sixth stored vector on the
      // oldest one is overwritten while stored stays at 5.
      slot = (slot + 1) % kResponseMaxDiis;
      for (const unknown& k : u) divide(k, k.Z, k.G, 1.0, -1.0);
    }
    if (converged == 0 && master()) {
      std::printf(" E1(CCSD): not converged in %d iterations (residual %.3e above the threshold"
                  " %.1e)\n",
                  q.iterations, gnorm, q.threshold);
      std::fflush(stdout);
    }
    // Leaves the ba block consistent with Z.ab for the caller, since the updates in the loop touch
    // the ab block alone.
    sbcc_pair_swap(e.Z.ba, e.Z.ab, n.oa, n.ob, n.va, n.vb, 0.0, 1.0);
    done = converged != 0;
  } // the work records are freed here, in reverse order
  for (const char* t : kResponseTimers) timer_op(t, 'r');
  timer_op("CCSD Response", '+');
  timer_op("CCSD Response", 'r');
  return done;
}

} // namespace talvero
