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
#include "runtime/message.hpp"

namespace talvero {

namespace {

using R = sbcc_ring_counts;

// G2 = R for the three blocks.
void start_from_integrals(const sbcc_doubles_records& r, const sbcc_counts& n) {
  // The weight 1.0 with the trailing 0.0 replaces whatever G held, so this has to run before any
  // term is added. The term functions below accumulate into G; without this start they would build
  // on the residual of the previous call.
  const double one = 1.0;
  sbcc_dist_combine(r.Gvvooaa, r.Rvvooaa, &one, 0, 0, 1, 0.0, {n.oa, n.oa, n.va, n.va});
  sbcc_dist_combine(r.Gvvoobb, r.Rvvoobb, &one, 0, 0, 1, 0.0, {n.ob, n.ob, n.vb, n.vb});
  sbcc_dist_combine(r.Gvvooab, r.Rvvooab, &one, 0, 0, 1, 0.0, {n.oa, n.ob, n.va, n.vb});
}

} // namespace

// Adds to the G blocks, so the caller must have started them. With energy_term = 0 the
// orbital-energy part is left out. With ladder = 0 the Rvvvv records are not touched, which is
// what a run that has none of them needs; the particle-particle ladder is then missing from G. The
// amplitudes are read from the aa, bb and ab blocks alone, so Tvvooba need not be filled for this
// function.
void sbcc_doubles_linear_terms(const sbcc_doubles_records& r, const sbcc_counts& n,
                               int energy_term, int ladder) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // Orbital-energy term G += (e_a + e_b - e_j - e_i) T.
  if (energy_term != 0) {
    // No factor 4 is needed here. The same-spin T is already antisymmetric and the energy sum does
    // not change when i and j or a and b are exchanged, so the four signed copies are equal and a
    // quarter of their sum gives the term back.
    sbcc_dist_denominator_combine(r.Gvvooaa, r.Tvvooaa, r.eoa, r.eoa, r.eva, r.eva, 1.0, 1.0,
                                  {oa, oa, va, va}, 1);
    sbcc_dist_denominator_combine(r.Gvvoobb, r.Tvvoobb, r.eob, r.eob, r.evb, r.evb, 1.0, 1.0,
                                  {ob, ob, vb, vb}, 1);
    sbcc_dist_denominator_combine(r.Gvvooab, r.Tvvooab, r.eoa, r.eob, r.eva, r.evb, 1.0, 1.0,
                                  {oa, ob, va, vb}, 1);
  }
  // Hole-hole ladder.
  sbcc_xijkl_yabkl(r.Gvvooaa, r.Rooooaa, r.Tvvooaa, oa, oa, va, 0.5, va);
  // The half removes a double count: for equal spins the pairs (k,l) and (l,k) give the same
  // product, since both factors change sign. In the ab block k is alpha and l is beta, each pair
  // occurs once, and the factor is 1.0.
  sbcc_xijkl_yabkl(r.Gvvoobb, r.Roooobb, r.Tvvoobb, ob, ob, vb, 0.5, vb);
  sbcc_xijkl_yabkl(r.Gvvooab, r.Rooooab, r.Tvvooab, oa, ob, va, 1.0, vb);
  // Rings.
  sbcc_xacik_ycbkj(r.Gvvooaa, r.Rvovoaa, r.Tvvooaa, R{oa, oa, oa, va, va, va, -1, 1, 1}, -4.0, 1.0);
  // Same-spin rings carry 4.0 in size because the antisymmetriser later spreads one product over
  // four signed permutations with weight 1/4: 4.0 x 1/4 = 1 for each of them. The ab block does
  // not pass the antisymmetriser, so its rings have size 1.0 and are written out one by one.
  sbcc_xacik_ycbkj(r.Gvvoobb, r.Rvovobb, r.Tvvoobb, R{ob, ob, ob, vb, vb, vb, -1, 1, 1}, -4.0, 1.0);
  // Same-spin residual with the summed pair in the other spin: the counts oa, oa, ob and va, va,
  // vb give the outer indices first and the summed one last. The next call is the beta counterpart
  // and uses the xcaki kernel, because the ab integrals hold the alpha index first.
  sbcc_xacik_ybcjk(r.Gvvooaa, r.Rvvooab, r.Tvvooab, R{oa, oa, ob, va, va, vb, 1, -1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(r.Gvvoobb, r.Rvvooab, r.Tvvooab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Rvvooab, r.Tvvoobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xacik_ybcjk(r.Gvvooab, r.Tvvooab, r.Rvovobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, -1.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Tvvooaa, r.Rvvooab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Rvovoaa, r.Tvvooab, R{oa, ob, oa, va, vb, va, -1, 1, 1}, -1.0, 1.0);
  // These last two rings couple an occupied index of one spin with a virtual index of the other.
  // The virtual counts are therefore given as vb, va, the reverse of the other ab rings, and the
  // sign arguments change with them; counts and signs have to be edited together.
  sbcc_xacik_ybcjk(r.Gvvooab, r.Tvvooab, r.Rvovoab, R{oa, ob, ob, vb, va, va, -1, 1, -1}, -1.0, 1.0);
  sbcc_xacik_ycbkj(r.Gvvooab, r.Rvovoba, r.Tvvooab, R{oa, ob, oa, vb, va, vb, -1, -1, -1}, -1.0,
                   1.0);
  // Particle-particle ladder (packed for the same-spin blocks).
  if (ladder != 0) {
    // The last argument 1 asks for the packed form, which relies on the antisymmetry of the
    // same-spin blocks in their virtual pair. An ab pair has no such symmetry, so that call passes
    // 0. The factors 0.5 and 1.0 follow the same pair counting as in the hole-hole ladder.
    sbcc_xabcd_ycdij(r.Gvvooaa, r.Rvvvvaa, r.Tvvooaa, oa, oa, va, 0.5, va, 1);
    sbcc_xabcd_ycdij(r.Gvvoobb, r.Rvvvvbb, r.Tvvoobb, ob, ob, vb, 0.5, vb, 1);
    sbcc_xabcd_ycdij(r.Gvvooab, r.Rvvvvab, r.Tvvooab, oa, ob, va, 1.0, vb, 0);
  }
}

namespace {

// The terms quadratic in T2: intermediates from (V, T) applied to T.
void quadratic_doubles(const sbcc_doubles_records& r, const sbcc_counts& n) {
  // Integrals take the place of X1, amplitudes that of both X2 and A. The ba entries of X1 and G
  // are null because sbcc_doubles_quadratic_terms reads neither; the ba entries of X2 and A are
  // read, so Tvvooba has to be current when this is called.
  sbcc_doubles_quadratic_terms(
      {{r.Rvvooaa, r.Rvvoobb, r.Rvvooab, nullptr}, {r.Tvvooaa, r.Tvvoobb, r.Tvvooab, r.Tvvooba},
       {r.Tvvooaa, r.Tvvoobb, r.Tvvooab, r.Tvvooba}, {r.Gvvooaa, r.Gvvoobb, r.Gvvooab, nullptr},
       r.Qooooaa, r.Qoooobb, r.Qooooab, r.Qvovoaaaa, r.Qvovobbbb, r.Qvovoaabb, r.Qvovobbaa,
       r.Qvovoabab, r.Qvovobaba, r.Qooa, r.Qoob, r.Qvva, r.Qvvb},
      n);
}

// G1 = F + (e_a - e_i) T1 and G2 = R.
void start_singles_and_doubles(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                               const sbcc_counts& n) {
  const double one = 1.0;
  // Refreshes the ba copy of the ab amplitudes. sbcc_singles_linear_terms, the A records and the
  // quadratic terms read it later, so a T changed without this step would mix old and new
  // amplitudes in one residual.
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, n.oa, n.ob, n.va, n.vb, 0.0, 1.0);
  drec_combine_replicated(s.Gvoa, s.Fvoa, &one, 0, 0, 1, 0.0, n.va, n.oa);
  drec_combine_replicated(s.Gvob, s.Fvob, &one, 0, 0, 1, 0.0, n.vb, n.ob);
  start_from_integrals(r, n);
  // Has to follow the two combines that set G1 = F: they overwrite, and would wipe out an energy
  // term added earlier.
  drec_singles_denominator_combine(s.Gvoa, s.Tvoa, r.eoa, r.eva, n.oa, n.va, 1.0, 1.0, 1);
  drec_singles_denominator_combine(s.Gvob, s.Tvob, r.eob, r.evb, n.ob, n.vb, 1.0, 1.0, 1);
}

} // namespace

// Adds to both G1 and G2, so both must have been started, and Tvvooba must be current for the two
// beta-alpha contractions. G1 receives ring, Fock and three-index-type integral terms; G2 receives
// the terms with a single T1. The products with Fvo drop out when the occupied-virtual Fock block
// is zero.
void sbcc_singles_linear_terms(const sbcc_doubles_records& r, const sbcc_singles_records& s,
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
  // The factors 0.5 here and in the Rvvvo contractions below halve a sum over a same-spin pair
  // that meets each product twice. The mixed-spin calls sum over distinct alpha-beta pairs and use
  // 1.0.
  sbcc_xbijk_ybajk(s.Rvoooaa, r.Tvvooaa, s.Gvoa, oa, oa, va, -0.5, 1.0, va);
  sbcc_xbijk_ybajk(s.Rvooobb, r.Tvvoobb, s.Gvob, ob, ob, vb, -0.5, 1.0, vb);
  sbcc_xbijk_ybajk(s.Rvoooab, r.Tvvooab, s.Gvob, oa, ob, va, -1.0, 1.0, vb);
  sbcc_xbijk_ybajk(s.Rvoooba, r.Tvvooba, s.Gvoa, ob, oa, vb, -1.0, 1.0, va);
  sbcc_xbcaj_ybcij(s.Rvvvoaa, r.Tvvooaa, s.Gvoa, oa, oa, va, 0.5, 1.0, va);
  sbcc_xbcaj_ybcij(s.Rvvvobb, r.Tvvoobb, s.Gvob, ob, ob, vb, 0.5, 1.0, vb);
  sbcc_xbcaj_ybcij(s.Rvvvoab, r.Tvvooab, s.Gvoa, oa, ob, va, 1.0, 1.0, vb);
  sbcc_xbcaj_ybcij(s.Rvvvoba, r.Tvvooba, s.Gvob, ob, oa, vb, 1.0, 1.0, va);
  // F times T1 has no permutation symmetry of its own, so all four signed copies are distinct and
  // the same-spin factor is 4.0. In the ab block the two placements, T1 on the alpha or on the
  // beta side, are added by two separate calls.
  sbcc_outer_singles(r.Gvvooaa, s.Tvoa, s.Fvoa, oa, oa, va, 4.0, 1.0, va, 1);
  sbcc_outer_singles(r.Gvvoobb, s.Tvob, s.Fvob, ob, ob, vb, 4.0, 1.0, vb, 1);
  sbcc_outer_singles(r.Gvvooab, s.Tvoa, s.Fvob, oa, ob, va, 1.0, 1.0, vb, 1);
  sbcc_outer_singles(r.Gvvooab, s.Fvoa, s.Tvob, oa, ob, va, 1.0, 1.0, vb, 1);
  // The factor is 2.0 and not 4.0 because the integral is already antisymmetric in one index pair.
  // The four copies then fall into two distinct ones, each met twice: 2.0 x 2 x 1/4 = 1. The same
  // holds for the -2.0 of the Rvooo terms below.
  sbcc_xabci_wcj(r.Gvvooaa, s.Rvvvoaa, s.Tvoa, oa, oa, va, 2.0, va);
  sbcc_xabci_wcj(r.Gvvoobb, s.Rvvvobb, s.Tvob, ob, ob, vb, 2.0, vb);
  sbcc_xabci_wcj(r.Gvvooab, s.Rvvvoab, s.Tvoa, oa, ob, va, 1.0, vb);
  sbcc_xbacj_wci(r.Gvvooab, s.Rvvvoba, s.Tvob, oa, ob, va, 1.0, vb);
  sbcc_xakji_wbk(r.Gvvooaa, s.Rvoooaa, s.Tvoa, oa, oa, va, -2.0, va);
  sbcc_xakji_wbk(r.Gvvoobb, s.Rvooobb, s.Tvob, ob, ob, vb, -2.0, vb);
  sbcc_xakji_wbk(r.Gvvooab, s.Rvoooab, s.Tvob, oa, ob, va, -1.0, vb);
  sbcc_wak_xbkij(r.Gvvooab, s.Rvoooba, s.Tvoa, oa, ob, va, -1.0, vb);
}

namespace {

// The CCSD terms built on A = T2 - 2/3 T1 T1 and on T1 (the products of
// the singles with the doubles, the integrals and themselves), in the order
// of their intermediates.
void ccsd_singles_products(const sbcc_doubles_records& d, const sbcc_singles_records& s,
                           const sbcc_ccsd_records& c, const sbcc_counts& n) {
  // Each contribution made here contains T1 as a factor, so with T1 = 0 the function leaves G1 and
  // G2 unchanged. The Q records are scratch and are filled several times under the same names; a
  // step may therefore not be moved past the next filling of its intermediate. The records in c, d
  // and s have to be distinct, since the local names below are plain copies of the pointers.
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const char* Avvooaa = c.Avvooaa;
  const char* Avvooab = c.Avvooab;
  const char* Avvooba = c.Avvooba;
  const char* Avvoobb = c.Avvoobb;
  const char* Fvoa = s.Fvoa;
  const char* Fvob = s.Fvob;
  const char* Gvoa = s.Gvoa;
  const char* Gvob = s.Gvob;
  const char* Gvvooaa = d.Gvvooaa;
  const char* Gvvooab = d.Gvvooab;
  const char* Gvvoobb = d.Gvvoobb;
  const char* Qooa = d.Qooa;
  const char* Qoob = d.Qoob;
  const char* Qooooaa = d.Qooooaa;
  const char* Qooooab = d.Qooooab;
  const char* Qoooobb = d.Qoooobb;
  const char* Qvoa = c.Qvoa;
  const char* Qvob = c.Qvob;
  const char* Qvoooaa = c.Qvoooaa;
  const char* Qvoooab = c.Qvoooab;
  const char* Qvoooba = c.Qvoooba;
  const char* Qvooobb = c.Qvooobb;
  const char* Qvovoaaaa = d.Qvovoaaaa;
  const char* Qvovoaabb = d.Qvovoaabb;
  const char* Qvovoabab = d.Qvovoabab;
  const char* Qvovobaba = d.Qvovobaba;
  const char* Qvovobbaa = d.Qvovobbaa;
  const char* Qvovobbbb = d.Qvovobbbb;
  const char* Qvva = d.Qvva;
  const char* Qvvb = d.Qvvb;
  const char* Rvoooaa = s.Rvoooaa;
  const char* Rvoooab = s.Rvoooab;
  const char* Rvoooba = s.Rvoooba;
  const char* Rvooobb = s.Rvooobb;
  const char* Rvvooaa = d.Rvvooaa;
  const char* Rvvooab = d.Rvvooab;
  const char* Rvvoobb = d.Rvvoobb;
  const char* Rvvvoaa = s.Rvvvoaa;
  const char* Rvvvoab = s.Rvvvoab;
  const char* Rvvvoba = s.Rvvvoba;
  const char* Rvvvobb = s.Rvvvobb;
  const char* Tvoa = s.Tvoa;
  const char* Tvob = s.Tvob;
  const char* Tvvooaa = d.Tvvooaa;
  const char* Tvvooab = d.Tvvooab;
  const char* Tvvooba = d.Tvvooba;
  const char* Tvvoobb = d.Tvvoobb;
  double ta = 0.0, tb = 0.0;
  { const double w = 1; sbcc_dist_combine(Avvooaa, Tvvooaa, &w, 0, 0, 1, 0.0, {oa, oa, va, va}); } // N1
  { const double w = 1; sbcc_dist_combine(Avvoobb, Tvvoobb, &w, 0, 0, 1, 0.0, {ob, ob, vb, vb}); } // N2
  { const double w = 1; sbcc_dist_combine(Avvooab, Tvvooab, &w, 0, 0, 1, 0.0, {oa, ob, va, vb}); } // N3
  { const double w = 1; sbcc_dist_combine(Avvooba, Tvvooba, &w, 0, 0, 1, 0.0, {ob, oa, vb, va}); } // N4
  // The A records are complete only after these four calls; from here on they stand in for T2 in
  // the products below. Both Avvooab and Avvooba are kept, so a change to one has to be made to
  // the other.
  sbcc_outer_singles(Avvooaa, Tvoa, Tvoa, oa, oa, va, -2.0 / 3.0, 1.0, va, 0); // N5
  sbcc_outer_singles(Avvoobb, Tvob, Tvob, ob, ob, vb, -2.0 / 3.0, 1.0, vb, 0); // N6
  sbcc_outer_singles(Avvooab, Tvoa, Tvob, oa, ob, va, -2.0 / 3.0, 1.0, vb, 1); // N7
  sbcc_outer_singles(Avvooba, Tvob, Tvoa, ob, oa, vb, -2.0 / 3.0, 1.0, va, 1); // N8
  // N9 to N16 fill one-index-pair intermediates from integrals and A. In each pair the first call
  // ends in 0.0 and clears the record, the second adds with 1.0, so the order inside a pair
  // matters. The weights are 0.5 for equal spins and 1.0 for ab, again because of pair counting.
  sbcc_xabik_yabjk(Rvvooaa, Avvooaa, Qooa, oa, oa, va, 0.5, 0.0, va); // N9
  sbcc_xabik_yabjk(Rvvooab, Avvooab, Qooa, oa, ob, va, 1.0, 1.0, vb); // N10
  sbcc_xabik_yabjk(Rvvoobb, Avvoobb, Qoob, ob, ob, vb, 0.5, 0.0, vb); // N11
  sbcc_xabki_yabkj(Rvvooab, Avvooab, Qoob, oa, ob, va, 1.0, 1.0, vb); // N12
  sbcc_xacij_ybcij(Rvvooaa, Avvooaa, Qvva, oa, oa, va, 0.5, 0.0, va, 1); // N13
  sbcc_xacij_ybcij(Rvvooab, Avvooab, Qvva, oa, ob, va, 1.0, 1.0, vb, 1); // N14
  sbcc_xacij_ybcij(Rvvoobb, Avvoobb, Qvvb, ob, ob, vb, 0.5, 0.0, vb, 1); // N15
  sbcc_xacij_ybcij(Rvvooab, Avvooab, Qvvb, oa, ob, vb, 1.0, 1.0, va, -1); // N16
  sbcc_xabji_tbi(Rvvooaa, Tvoa, Qvoa, oa, oa, va, 1.0, 0.0, va, 1); // N17
  sbcc_xabji_tbi(Rvvooab, Tvob, Qvoa, oa, ob, va, 1.0, 1.0, vb, 1); // N18
  sbcc_xabji_tbi(Rvvoobb, Tvob, Qvob, ob, ob, vb, 1.0, 0.0, vb, 1); // N19
  sbcc_xabij_tai(Rvvooab, Tvoa, Qvob, oa, ob, va, 1.0, 1.0, vb, 1); // N20
  // The traces turn Qoo into the scalar product of integrals and A. An ab product enters both ta
  // and tb with weight 1.0, so the weight in w is 0.5 x (1.0 + 1.0) = 1; a same-spin product
  // enters one trace with 0.5 and ends at 0.25. N23 and N24 scale T1 by w.
  drec_trace_replicated(Qooa, &ta, oa); // N21
  drec_trace_replicated(Qoob, &tb, ob); // N22
  { const double w = 0.5 * (ta + tb); drec_combine_replicated(Gvoa, Tvoa, &w, 0, 0, 1, 1.0, va, oa); } // N23
  { const double w = 0.5 * (ta + tb); drec_combine_replicated(Gvob, Tvob, &w, 0, 0, 1, 1.0, vb, ob); } // N24
  drec_rec_times_square(Gvoa, Qvva, Tvoa, oa, va, 1, -1.0); // N25
  drec_rec_times_square(Gvob, Qvvb, Tvob, ob, vb, 1, -1.0); // N26
  drec_product_ab(Gvoa, Qooa, Tvoa, oa, va, 1, -1.0, 1.0); // N27
  drec_product_ab(Gvob, Qoob, Tvob, ob, vb, 1, -1.0, 1.0); // N28
  sbcc_xabji_tbi(Avvooaa, Qvoa, Gvoa, oa, oa, va, 1.0, 1.0, va, 1); // N29
  sbcc_xabji_tbi(Avvooab, Qvob, Gvoa, oa, ob, va, 1.0, 1.0, vb, 1); // N30
  sbcc_xabji_tbi(Avvoobb, Qvob, Gvob, ob, ob, vb, 1.0, 1.0, vb, 1); // N31
  sbcc_xabij_tai(Avvooab, Qvoa, Gvob, oa, ob, va, 1.0, 1.0, vb, 1); // N32
  // Qvo changes its meaning here: the 0.0 drops the integral times T1 product that N29 to N32 have
  // just used, and the record now holds A times Fvo. N37 to N40 do the same to Qvv and Qoo, which
  // become products of Fvo and T1.
  sbcc_xabji_tbi(Avvooaa, Fvoa, Qvoa, oa, oa, va, 1.0, 0.0, va, 1); // N33
  sbcc_xabji_tbi(Avvooab, Fvob, Qvoa, oa, ob, va, 1.0, 1.0, vb, 1); // N34
  sbcc_xabji_tbi(Avvoobb, Fvob, Qvob, ob, ob, vb, 1.0, 0.0, vb, 1); // N35
  sbcc_xabij_tai(Avvooab, Fvoa, Qvob, oa, ob, va, 1.0, 1.0, vb, 1); // N36
  drec_product_abt(Qvva, Fvoa, Tvoa, oa, va, 1.0, 0.0); // N37
  drec_product_abt(Qvvb, Fvob, Tvob, ob, vb, 1.0, 0.0); // N38
  drec_product_atb(Qooa, Fvoa, Tvoa, oa, va, 1.0, 0.0); // N39
  drec_product_atb(Qoob, Fvob, Tvob, ob, vb, 1.0, 0.0); // N40
  // ta and tb are filled again from the new Qoo. The weights of N43 to N45 are the full sum,
  // without the half of N23, because Fvo times T1 counts each occupied-virtual pair once.
  drec_trace_replicated(Qooa, &ta, oa); // N41
  drec_trace_replicated(Qoob, &tb, ob); // N42
  { const double w = (ta + tb); sbcc_dist_combine(Gvvooaa, Avvooaa, &w, 0, 0, 1, 1.0, {oa, oa, va, va}); } // N43
  { const double w = (ta + tb); sbcc_dist_combine(Gvvoobb, Avvoobb, &w, 0, 0, 1, 1.0, {ob, ob, vb, vb}); } // N44
  { const double w = (ta + tb); sbcc_dist_combine(Gvvooab, Avvooab, &w, 0, 0, 1, 1.0, {oa, ob, va, vb}); } // N45
  sbcc_outer_singles(Gvvooaa, Tvoa, Qvoa, oa, oa, va, 4.0, 1.0, va, 1); // N46
  sbcc_outer_singles(Gvvoobb, Tvob, Qvob, ob, ob, vb, 4.0, 1.0, vb, 1); // N47
  sbcc_outer_singles(Gvvooab, Tvoa, Qvob, oa, ob, va, 1.0, 1.0, vb, 1); // N48
  sbcc_outer_singles(Gvvooab, Qvoa, Tvob, oa, ob, va, 1.0, 1.0, vb, 1); // N49
  sbcc_wca_xcqi(Gvvooaa, Avvooaa, Qvva, oa, oa, va, -2.0, va, 1); // N50
  sbcc_wca_xcqi(Gvvoobb, Avvoobb, Qvvb, ob, ob, vb, -2.0, vb, 1); // N51
  sbcc_wca_xcqi(Gvvooab, Avvooab, Qvva, oa, ob, va, -1.0, vb, 1); // N52
  sbcc_xacji_wcb(Gvvooab, Avvooab, Qvvb, oa, ob, va, -1.0, vb, 1); // N53
  sbcc_xabki_wkj(Gvvooaa, Avvooaa, Qooa, oa, oa, va, -2.0, va); // N54
  sbcc_xabki_wkj(Gvvoobb, Avvoobb, Qoob, ob, ob, vb, -2.0, vb); // N55
  sbcc_xabki_wkj(Gvvooab, Avvooab, Qooa, oa, ob, va, -1.0, vb); // N56
  sbcc_xabkj_wji(Gvvooab, Avvooab, Qoob, oa, ob, va, -1.0, vb); // N57
  // Each spin case of Qvovo is integral times T1, still carrying the two outer index pairs. It
  // serves twice: summed over its diagonal blocks it gives Qvv for N68 to N71, and as a whole it
  // feeds the rings N72 to N81. It must stay intact until N81.
  sbcc_xcxyi_wcj(Qvovoaaaa, Rvvvoaa, Tvoa, oa, oa, va, va, va, 1); // N58
  sbcc_xcxyi_wcj(Qvovobbbb, Rvvvobb, Tvob, ob, ob, vb, vb, vb, 1); // N59
  sbcc_xcxyi_wcj(Qvovoaabb, Rvvvoab, Tvoa, oa, ob, va, vb, va, 1); // N60
  sbcc_xcxyi_wcj(Qvovobbaa, Rvvvoba, Tvob, ob, oa, vb, va, vb, 1); // N61
  sbcc_xcxyi_wcj(Qvovoabab, Rvvvoab, Tvob, ob, ob, va, va, vb, -1); // N62
  sbcc_xcxyi_wcj(Qvovobaba, Rvvvoba, Tvoa, oa, oa, vb, vb, va, -1); // N63
  // Qvv is cleared by the 0.0 of the same-spin call and completed by the opposite-spin call. The
  // signs differ, -1.0 against 1.0, because the abab and baba records come from N62 and N63 with
  // the last argument -1.
  drec_sum_diagonal_pair_blocks(Qvovoaaaa, Qvva, oa, va, -1, -1.0, 0.0); // N64
  drec_sum_diagonal_pair_blocks(Qvovoabab, Qvva, ob, va, -1, 1.0, 1.0); // N65
  drec_sum_diagonal_pair_blocks(Qvovobbbb, Qvvb, ob, vb, -1, -1.0, 0.0); // N66
  drec_sum_diagonal_pair_blocks(Qvovobaba, Qvvb, oa, vb, -1, 1.0, 1.0); // N67
  sbcc_wca_xcqi(Gvvooaa, Avvooaa, Qvva, oa, oa, va, 2.0, va, 1); // N68
  sbcc_wca_xcqi(Gvvoobb, Avvoobb, Qvvb, ob, ob, vb, 2.0, vb, 1); // N69
  sbcc_wca_xcqi(Gvvooab, Avvooab, Qvva, oa, ob, va, 1.0, vb, 1); // N70
  sbcc_xacji_wcb(Gvvooab, Avvooab, Qvvb, oa, ob, va, 1.0, vb, 1); // N71
  sbcc_xacik_ycbkj(Gvvooaa, Qvovoaaaa, Avvooaa, R{oa, oa, oa, va, va, va, 1, 1, 1}, 4.0, 1.0); // N72
  sbcc_xacik_ycbkj(Gvvoobb, Qvovobbbb, Avvoobb, R{ob, ob, ob, vb, vb, vb, 1, 1, 1}, 4.0, 1.0); // N73
  sbcc_xacik_ycbkj(Gvvooaa, Qvovoaabb, Avvooba, R{oa, oa, ob, va, va, vb, 1, 1, 1}, 4.0, 1.0); // N74
  sbcc_xacik_ycbkj(Gvvoobb, Qvovobbaa, Avvooab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 4.0, 1.0); // N75
  sbcc_xacik_ycbkj(Gvvooab, Qvovoaaaa, Avvooab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0); // N76
  sbcc_xacik_ybcjk(Gvvooab, Avvooaa, Qvovobbaa, R{oa, ob, oa, va, vb, va, 1, -1, 1}, 1.0, 1.0); // N77
  sbcc_xacik_ycbkj(Gvvooab, Qvovoaabb, Avvoobb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0); // N78
  sbcc_xacik_ybcjk(Gvvooab, Avvooab, Qvovobbbb, R{oa, ob, ob, va, vb, vb, 1, -1, 1}, 1.0, 1.0); // N79
  sbcc_xacik_ycbkj(Gvvooab, Qvovobaba, Avvooab, R{oa, ob, oa, vb, va, vb, 1, -1, -1}, -1.0, 1.0); // N80
  sbcc_xacik_ybcjk(Gvvooab, Avvooab, Qvovoabab, R{oa, ob, ob, vb, va, va, -1, 1, -1}, -1.0, 1.0); // N81
  // The weights 1.0 for equal spins and 2.0 for ab keep the pair-counting ratio 1:2 inside Qvooo,
  // and the later factors take out the common scale. For ab in N96: 2.0 x -0.5 = -1.0. For aa in
  // N94: 1.0 x -1.0, halved by the antisymmetriser to -0.5 for each of the two distinct
  // permutations.
  sbcc_xbcak_ybcij(Qvoooaa, Rvvvoaa, Avvooaa, oa, oa, va, 1.0, va); // N82
  sbcc_xbcak_ybcij(Qvooobb, Rvvvobb, Avvoobb, ob, ob, vb, 1.0, vb); // N83
  sbcc_xbcak_ybcij(Qvoooab, Rvvvoab, Avvooab, oa, ob, va, 2.0, vb); // N84
  sbcc_xbcak_ybcij(Qvoooba, Rvvvoba, Avvooba, ob, oa, vb, 2.0, va); // N85
  sbcc_trace_xaiji(Qvoooaa, Qvoa, oa, oa, va, 1.0, 0.0); // N86
  sbcc_trace_xaiji(Qvoooab, Qvoa, oa, ob, va, 1.0, 1.0); // N87
  sbcc_trace_xaiji(Qvooobb, Qvob, ob, ob, vb, 1.0, 0.0); // N88
  sbcc_trace_xaiji(Qvoooba, Qvob, ob, oa, vb, 1.0, 1.0); // N89
  sbcc_outer_singles(Gvvooaa, Tvoa, Qvoa, oa, oa, va, 2.0, 1.0, va, 1); // N90
  sbcc_outer_singles(Gvvoobb, Tvob, Qvob, ob, ob, vb, 2.0, 1.0, vb, 1); // N91
  sbcc_outer_singles(Gvvooab, Tvoa, Qvob, oa, ob, va, 0.5, 1.0, vb, 1); // N92
  sbcc_outer_singles(Gvvooab, Qvoa, Tvob, oa, ob, va, 0.5, 1.0, vb, 1); // N93
  sbcc_xakji_wbk(Gvvooaa, Qvoooaa, Tvoa, oa, oa, va, -1.0, va); // N94
  sbcc_xakji_wbk(Gvvoobb, Qvooobb, Tvob, ob, ob, vb, -1.0, vb); // N95
  sbcc_xakji_wbk(Gvvooab, Qvoooab, Tvob, oa, ob, va, -0.5, vb); // N96
  sbcc_wak_xbkij(Gvvooab, Qvoooba, Tvoa, oa, ob, va, -0.5, vb); // N97
  // Overwrites Qvo, so N90 to N93 have to come first. The weights 1.0 and 2.0 are again twice the
  // usual 0.5 and 1.0, and the factors -2.0 and -0.5 of N102 to N105 allow for it: for ab, 2.0 x
  // -0.5 = -1.0.
  sbcc_xbijk_ybajk(Rvoooaa, Avvooaa, Qvoa, oa, oa, va, 1.0, 0.0, va); // N98
  sbcc_xbijk_ybajk(Rvooobb, Avvoobb, Qvob, ob, ob, vb, 1.0, 0.0, vb); // N99
  sbcc_xbijk_ybajk(Rvoooab, Avvooab, Qvob, oa, ob, va, 2.0, 1.0, vb); // N100
  sbcc_xbijk_ybajk(Rvoooba, Avvooba, Qvoa, ob, oa, vb, 2.0, 1.0, va); // N101
  sbcc_outer_singles(Gvvooaa, Tvoa, Qvoa, oa, oa, va, -2.0, 1.0, va, 1); // N102
  sbcc_outer_singles(Gvvoobb, Tvob, Qvob, ob, ob, vb, -2.0, 1.0, vb, 1); // N103
  sbcc_outer_singles(Gvvooab, Tvoa, Qvob, oa, ob, va, -0.5, 1.0, vb, 1); // N104
  sbcc_outer_singles(Gvvooab, Qvoa, Tvob, oa, ob, va, -0.5, 1.0, vb, 1); // N105
  sbcc_xakji_vaj(Rvoooaa, Tvoa, Qooa, oa, oa, va, 1.0, 0.0, -1); // N106
  sbcc_xakji_vaj(Rvooobb, Tvob, Qoob, ob, ob, vb, 1.0, 0.0, -1); // N107
  sbcc_xakji_vaj(Rvoooab, Tvoa, Qoob, oa, ob, va, 1.0, 1.0, -1); // N108
  sbcc_xakji_vaj(Rvoooba, Tvob, Qooa, ob, oa, vb, 1.0, 1.0, -1); // N109
  sbcc_xabki_wkj(Gvvooaa, Avvooaa, Qooa, oa, oa, va, -2.0, va); // N110
  sbcc_xabki_wkj(Gvvoobb, Avvoobb, Qoob, ob, ob, vb, -2.0, vb); // N111
  sbcc_xabki_wkj(Gvvooab, Avvooab, Qooa, oa, ob, va, -1.0, vb); // N112
  sbcc_xabkj_wji(Gvvooab, Avvooab, Qoob, oa, ob, va, -1.0, vb); // N113
  sbcc_wak_xalji(Qooooaa, Rvoooaa, Tvoa, oa, oa, va, 1.0); // N114
  sbcc_wak_xalji(Qoooobb, Rvooobb, Tvob, ob, ob, vb, 1.0); // N115
  // T1 can replace either of the two virtual indices of an ab pair, so Qooooab collects two
  // contributions, one with the alpha and one with the beta singles. The same-spin blocks make do
  // with one call, as the antisymmetriser supplies the exchanged copy; that is also why N118 has
  // 1.0 where the linear ladder has 0.5.
  sbcc_wak_xalji(Qooooab, Rvoooab, Tvoa, oa, ob, va, 1.0); // N116
  sbcc_xakij_wal(Qooooab, Rvoooba, Tvob, oa, ob, vb, 1.0); // N117
  sbcc_xijkl_yabkl(Gvvooaa, Qooooaa, Avvooaa, oa, oa, va, 1.0, va); // N118
  sbcc_xijkl_yabkl(Gvvoobb, Qoooobb, Avvoobb, ob, ob, vb, 1.0, vb); // N119
  sbcc_xijkl_yabkl(Gvvooab, Qooooab, Avvooab, oa, ob, va, 1.0, vb); // N120
  // Qvooo is filled anew, so N94 to N97 must be done with the old contents. In each of the four
  // spin blocks the first call carries 0.0 and the following ones 1.0; moving a later call to the
  // front would lose its part.
  sbcc_xbilk_ybalj(Qvoooaa, Rvoooaa, Avvooaa, oa, oa, oa, 1.0, 0.0, va, va); // N121
  sbcc_xbilk_ybalj(Qvoooaa, Rvoooba, Avvooba, oa, oa, ob, 1.0, 1.0, va, vb); // N122
  sbcc_xbilk_ybalj(Qvooobb, Rvooobb, Avvoobb, ob, ob, ob, 1.0, 0.0, vb, vb); // N123
  sbcc_xbilk_ybalj(Qvooobb, Rvoooab, Avvooab, ob, ob, oa, 1.0, 1.0, vb, va); // N124
  sbcc_xbikl_yablj(Qvoooab, Rvoooba, Avvooab, oa, ob, oa, 1.0, 0.0, va, vb); // N125
  sbcc_xbjlk_yabil(Qvoooab, Rvoooab, Avvooaa, oa, ob, oa, -1.0, 1.0, va, va); // N126
  sbcc_xbjlk_yabil(Qvoooab, Rvooobb, Avvooab, oa, ob, ob, -1.0, 1.0, va, vb); // N127
  sbcc_xbikl_yablj(Qvoooba, Rvoooab, Avvooba, ob, oa, ob, 1.0, 0.0, vb, va); // N128
  sbcc_xbjlk_yabil(Qvoooba, Rvoooba, Avvoobb, ob, oa, ob, -1.0, 1.0, vb, vb); // N129
  sbcc_xbjlk_yabil(Qvoooba, Rvoooaa, Avvooba, ob, oa, oa, -1.0, 1.0, vb, va); // N130
  sbcc_xakji_wbk(Gvvooaa, Qvoooaa, Tvoa, oa, oa, va, 4.0, va); // N131
  sbcc_xakji_wbk(Gvvoobb, Qvooobb, Tvob, ob, ob, vb, 4.0, vb); // N132
  sbcc_xakji_wbk(Gvvooab, Qvoooab, Tvob, oa, ob, va, 1.0, vb); // N133
  sbcc_wak_xbkij(Gvvooab, Qvoooba, Tvoa, oa, ob, va, 1.0, vb); // N134
}

} // namespace

// Adds to G2 the terms of fourth order in T1: Qoooo is integral times T1 twice, and each path from
// it multiplies by T1 twice more. Doubling T1 thus scales the whole contribution by 16. Neither T2
// nor the A records are read, but Qoo, Qoooo and Qvo are overwritten.
void sbcc_ccsd_singles_square_terms(const sbcc_doubles_records& d, const sbcc_singles_records& s,
                                const sbcc_ccsd_records& c, const sbcc_counts& n) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  const char* Gvvooaa = d.Gvvooaa;
  const char* Gvvooab = d.Gvvooab;
  const char* Gvvoobb = d.Gvvoobb;
  const char* Qooa = d.Qooa;
  const char* Qoob = d.Qoob;
  const char* Qooooaa = d.Qooooaa;
  const char* Qooooab = d.Qooooab;
  const char* Qoooobb = d.Qoooobb;
  const char* Qvoa = c.Qvoa;
  const char* Qvob = c.Qvob;
  const char* Rvvooaa = d.Rvvooaa;
  const char* Rvvooab = d.Rvvooab;
  const char* Rvvoobb = d.Rvvoobb;
  const char* Tvoa = s.Tvoa;
  const char* Tvob = s.Tvob;
  double ta = 0.0, tb = 0.0;
  sbcc_vxw_two_sided(Qooooaa, Rvvooaa, Tvoa, Tvoa, oa, oa, va, va); // M1
  sbcc_vxw_two_sided(Qoooobb, Rvvoobb, Tvob, Tvob, ob, ob, vb, vb); // M2
  sbcc_vxw_two_sided(Qooooab, Rvvooab, Tvoa, Tvob, oa, ob, va, vb); // M3
  // Qoo is the partial trace of Qoooo. The same-spin block clears the record and the ab block is
  // added to it, traced over its beta pair for Qooa and over its alpha pair for Qoob.
  sbcc_trace_xaibi(Qooooaa, Qooa, oa, oa, 1.0, 0.0); // M4
  sbcc_trace_xaibi(Qooooab, Qooa, oa, ob, 1.0, 1.0); // M5
  sbcc_trace_xaibi(Qoooobb, Qoob, ob, ob, 1.0, 0.0); // M6
  sbcc_trace_xjcji(Qooooab, Qoob, oa, ob, 1.0, 1.0); // M7
  drec_trace_replicated(Qooa, &ta, oa); // M8
  drec_trace_replicated(Qoob, &tb, ob); // M9
  // M10: S from the master.
  double S = ta + tb;
  // The broadcast gives all processes the same S, so the distributed parts of G are scaled by one
  // number. Example: ta = 0.02 and tb = 0.01 give S = 0.03, and the factors are -0.06 for equal
  // spins and -0.03 for ab. The antisymmetriser halves the first, as T1 T1 has only two distinct
  // permutations.
  message(&S, 1, MSG_DOUBLE, 0, 'b');
  sbcc_outer_singles(Gvvooaa, Tvoa, Tvoa, oa, oa, va, -2.0 * S, 1.0, va, 1); // M11
  sbcc_outer_singles(Gvvoobb, Tvob, Tvob, ob, ob, vb, -2.0 * S, 1.0, vb, 1); // M12
  sbcc_outer_singles(Gvvooab, Tvoa, Tvob, oa, ob, va, -S, 1.0, vb, 1); // M13
  drec_product_ab(Qvoa, Qooa, Tvoa, oa, va, -1, 1.0, 0.0); // M14
  drec_product_ab(Qvob, Qoob, Tvob, ob, vb, -1, 1.0, 0.0); // M15
  // After the antisymmetriser's quarter the same-spin 8.0 becomes 2.0 for each permutation, the
  // factor of the two ab calls, which place Qvo on the alpha and on the beta side in turn.
  sbcc_outer_singles(Gvvooaa, Qvoa, Tvoa, oa, oa, va, 8.0, 1.0, va, 1); // M16
  sbcc_outer_singles(Gvvoobb, Qvob, Tvob, ob, ob, vb, 8.0, 1.0, vb, 1); // M17
  sbcc_outer_singles(Gvvooab, Qvoa, Tvob, oa, ob, va, 2.0, 1.0, vb, 1); // M18
  sbcc_outer_singles(Gvvooab, Tvoa, Qvob, oa, ob, va, 2.0, 1.0, vb, 1); // M19
  sbcc_vw_xklij(Gvvooaa, Qooooaa, Tvoa, Tvoa, oa, oa, -2.0, va, va); // M20
  sbcc_vw_xklij(Gvvoobb, Qoooobb, Tvob, Tvob, ob, ob, -2.0, vb, vb); // M21
  sbcc_vw_xklij(Gvvooab, Qooooab, Tvoa, Tvob, oa, ob, -2.0, va, vb); // M22
}

namespace {

// Has to be the last step of a residual: until then the same-spin blocks hold terms with factors
// such as 4.0 and without their permuted copies. Anything added to them afterwards must be
// antisymmetric already. The ab block is left alone, since exchanging an alpha with a beta index
// does not map the block onto itself.
void antisymmetrise_same_spin(const sbcc_doubles_records& r, const sbcc_counts& n) {
  sbcc_pair_antisymmetrise(r.Gvvooaa, n.oa, n.va);
  sbcc_pair_antisymmetrise(r.Gvvoobb, n.ob, n.vb);
}

} // namespace

// Needs no pair swap, as the linear terms do not read Tvvooba.
void sbcc_cid_residual(const sbcc_doubles_records& r, const sbcc_counts& n, int ladder) {
  start_from_integrals(r, n);
  sbcc_doubles_linear_terms(r, n, 1, ladder);
  antisymmetrise_same_spin(r, n);
}

// The ladder argument is fixed at 1, so the vvvv integrals must exist for this method. The start
// comes first because it overwrites both G1 and G2.
void sbcc_cisd_residual(const sbcc_doubles_records& r, const sbcc_singles_records& s,
                        const sbcc_counts& n) {
  start_singles_and_doubles(r, s, n);
  sbcc_singles_linear_terms(r, s, n);
  sbcc_doubles_linear_terms(r, n, 1, 1);
  antisymmetrise_same_spin(r, n);
}

// The three product steps share the Q records as work space and each refills what it uses, so they
// run one after the other and must not be interleaved. The pair swap at the start serves all of
// them. With ladder = 0 the caller has to supply the particle-particle ladder of T2 itself.
void sbcc_ccsd_residual(const sbcc_doubles_records& d, const sbcc_singles_records& s,
                        const sbcc_ccsd_records& c, const sbcc_counts& n, int ladder) {
  start_singles_and_doubles(d, s, n);
  sbcc_singles_linear_terms(d, s, n);
  sbcc_doubles_linear_terms(d, n, 1, ladder);
  ccsd_singles_products(d, s, c, n);
  quadratic_doubles(d, n);
  sbcc_ccsd_singles_square_terms(d, s, c, n);
  antisymmetrise_same_spin(d, n);
}

void sbcc_ccd_residual(const sbcc_doubles_records& r, const sbcc_counts& n, int ladder) {
  // The quadratic terms read the ba amplitudes, so the copy has to be renewed before
  // quadratic_doubles, although the linear terms would not need it.
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, n.oa, n.ob, n.va, n.vb, 0.0, 1.0);
  start_from_integrals(r, n);
  sbcc_doubles_linear_terms(r, n, 1, ladder);
  quadratic_doubles(r, n);
  antisymmetrise_same_spin(r, n);
}

void sbcc_ring_intermediates(const sbcc_quadratic_records& q, const sbcc_counts& n,
                             double alpha) {
  const sbcc_pair_set &X1 = q.X1, &X2 = q.X2;
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  sbcc_xacik_ycbkj(q.Qvovoaaaa, X1.aa, X2.aa, R{oa, oa, oa, va, va, va, 1, 1, 1}, alpha, 0.0);
  sbcc_xacik_ycbkj(q.Qvovoaaaa, X1.ab, X2.ba, R{oa, oa, ob, va, va, vb, 1, 1, 1}, alpha, 1.0);
  sbcc_xacik_ycbkj(q.Qvovobbbb, X1.bb, X2.bb, R{ob, ob, ob, vb, vb, vb, 1, 1, 1}, alpha, 0.0);
  sbcc_xcaki_ycbkj(q.Qvovobbbb, X1.ab, X2.ab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, alpha, 1.0);
  sbcc_xacik_ycbkj(q.Qvovoaabb, X1.aa, X2.ab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, alpha, 0.0);
  sbcc_xacik_ycbkj(q.Qvovoaabb, X1.ab, X2.bb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, alpha, 1.0);
  sbcc_xacik_ycbkj(q.Qvovobbaa, X1.bb, X2.ba, R{ob, oa, ob, vb, va, vb, 1, 1, 1}, alpha, 0.0);
  sbcc_xcaki_ycbkj(q.Qvovobbaa, X1.ab, X2.aa, R{ob, oa, oa, vb, va, va, 1, 1, 1}, alpha, 1.0);
  // The spin-flip records have a single contribution each, because only the mixed block X1.ab
  // connects an occupied index of one spin with a virtual index of the other. Both calls therefore
  // clear the record.
  sbcc_xcaki_ycbkj(q.Qvovoabab, X1.ab, X2.ab, R{ob, ob, oa, va, va, vb, -1, -1, 1}, alpha, 0.0);
  sbcc_xacik_ycbkj(q.Qvovobaba, X1.ab, X2.ba, R{oa, oa, ob, vb, vb, va, -1, -1, 1}, alpha, 0.0);
}

// Everything is derived from one set of ring intermediates: their traces give Qoo, Qvv and the
// scalar, and the records themselves feed the ring terms. G is added to, while the Q records are
// overwritten, so nothing left in them by an earlier step survives. The same-spin G blocks still
// need the antisymmetriser afterwards.
void sbcc_doubles_quadratic_terms(const sbcc_quadratic_records& q, const sbcc_counts& n) {
  const sbcc_pair_set &X1 = q.X1, &X2 = q.X2, &A = q.A, &G = q.G;
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  // The 0.5 gives the traces their pair weights. In Qooa the aa product comes once, with 0.5,
  // while the ab product comes through both Qvovoaaaa and Qvovobaba: 0.5 + 0.5 = 1.0. These are
  // the weights that N9 and N10 write out directly.
  sbcc_ring_intermediates(q, n, 0.5);
  // Their occupied and virtual traces and the scalar term.
  drec_block_traces(q.Qvovoaaaa, q.Qooa, oa, va, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(q.Qvovoaaaa, q.Qvva, oa, va, 1, 1.0, 0.0);
  drec_block_traces(q.Qvovobbbb, q.Qoob, ob, vb, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(q.Qvovobbbb, q.Qvvb, ob, vb, 1, 1.0, 0.0);
  // Adds the spin-flip part to traces that the calls above have cleared and begun; with a 0.0 here
  // the same-spin part would be lost.
  drec_block_traces(q.Qvovoabab, q.Qoob, ob, va, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(q.Qvovoabab, q.Qvva, ob, va, 1, 1.0, 1.0);
  drec_block_traces(q.Qvovobaba, q.Qooa, oa, vb, 1, 1.0, 1.0);
  drec_sum_diagonal_pair_blocks(q.Qvovobaba, q.Qvvb, oa, vb, 1, 1.0, 1.0);
  double ta = 0.0, tb = 0.0;
  drec_trace_replicated(q.Qooa, &ta, oa);
  drec_trace_replicated(q.Qoob, &tb, ob);
  // The half corrects for the ab product being in both traces: 0.5 x (1.0 + 1.0) = 1, against 0.5
  // x 0.5 = 0.25 for aa and bb.
  const double w = 0.5 * (ta + tb);
  sbcc_dist_combine(G.aa, A.aa, &w, 0, 0, 1, 1.0, {oa, oa, va, va});
  sbcc_dist_combine(G.bb, A.bb, &w, 0, 0, 1, 1.0, {ob, ob, vb, vb});
  sbcc_dist_combine(G.ab, A.ab, &w, 0, 0, 1, 1.0, {oa, ob, va, vb});
  // Virtual-virtual and occupied-occupied terms.
  sbcc_wca_xcqi(G.aa, A.aa, q.Qvva, oa, oa, va, -2.0, va, 1);
  // Equal spins take -2.0 and ab takes -1.0: the term has two distinct permutations, and the
  // antisymmetriser's quarter of four copies leaves half the factor on each. For ab the alpha and
  // beta index are treated by two separate calls.
  sbcc_wca_xcqi(G.bb, A.bb, q.Qvvb, ob, ob, vb, -2.0, vb, 1);
  sbcc_wca_xcqi(G.ab, A.ab, q.Qvva, oa, ob, va, -1.0, vb, 1);
  sbcc_xacji_wcb(G.ab, A.ab, q.Qvvb, oa, ob, va, -1.0, vb, 1);
  sbcc_xabki_wkj(G.aa, A.aa, q.Qooa, oa, oa, va, -2.0, va);
  sbcc_xabki_wkj(G.bb, A.bb, q.Qoob, ob, ob, vb, -2.0, vb);
  sbcc_xabki_wkj(G.ab, A.ab, q.Qooa, oa, ob, va, -1.0, vb);
  sbcc_xabkj_wji(G.ab, A.ab, q.Qoob, oa, ob, va, -1.0, vb);
  // Ring terms through the intermediates.
  sbcc_xcaki_ycbkj(G.aa, q.Qvovoaaaa, A.aa, R{oa, oa, oa, va, va, va, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(G.bb, q.Qvovobbbb, A.bb, R{ob, ob, ob, vb, vb, vb, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(G.aa, q.Qvovobbaa, A.ba, R{oa, oa, ob, va, va, vb, 1, 1, 1}, 4.0, 1.0);
  sbcc_xcaki_ycbkj(G.bb, q.Qvovoaabb, A.ab, R{ob, ob, oa, vb, vb, va, 1, 1, 1}, 4.0, 1.0);
  // With X2 = A = T, each product T V T occurs in two of the four calls from here on, once with
  // the intermediate on the left and once on the right. T.aa V.aa T.ab, for instance, comes from
  // Qvovoaaaa and again from Qvovoaabb, and 0.5 + 0.5 gives it weight 1. Dropping one of the calls
  // would halve some of the products.
  sbcc_xcaki_ycbkj(G.ab, q.Qvovoaaaa, A.ab, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(G.ab, A.aa, q.Qvovoaabb, R{oa, ob, oa, va, vb, va, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(G.ab, q.Qvovobbaa, A.bb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(G.ab, A.ba, q.Qvovobbbb, R{oa, ob, ob, va, vb, vb, 1, 1, 1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(G.ab, q.Qvovobaba, A.ab, R{oa, ob, oa, vb, va, vb, 1, -1, -1}, 1.0, 1.0);
  sbcc_xcaki_ycbkj(G.ab, A.ba, q.Qvovoabab, R{oa, ob, ob, vb, va, va, -1, 1, -1}, 1.0, 1.0);
  // Hole-hole ladder intermediate.
  sbcc_xabkl_yabij(q.Qooooaa, X2.aa, X1.aa, oa, oa, va, 0.5, 0.0, va);
  // The 0.0 clears what earlier steps left in Qoooo. For equal spins the pair sums are halved
  // twice, here over the virtual pair and below over the occupied pair, which gives 0.5 x 0.5 =
  // 0.25; the ab term keeps 1.0 x 1.0.
  sbcc_xabkl_yabij(q.Qoooobb, X2.bb, X1.bb, ob, ob, vb, 0.5, 0.0, vb);
  sbcc_xabkl_yabij(q.Qooooab, X2.ab, X1.ab, oa, ob, va, 1.0, 0.0, vb);
  sbcc_xijkl_yabkl(G.aa, q.Qooooaa, A.aa, oa, oa, va, 0.5, va);
  sbcc_xijkl_yabkl(G.bb, q.Qoooobb, A.bb, ob, ob, vb, 0.5, vb);
  sbcc_xijkl_yabkl(G.ab, q.Qooooab, A.ab, oa, ob, va, 1.0, vb);
}

} // namespace talvero
