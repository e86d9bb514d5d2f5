// Fourth-order singles of the spin-blocked CCD-based words.
#include "correlation/spin_blocked/fourth_order_singles.hpp"

#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/spin_blocked/contraction_kernels.hpp"
#include "correlation/spin_blocked/record_operations.hpp"
#include "correlation/spin_blocked/record_set.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

// Computes the singles step on top of finished doubles: contractions of the three- and one-virtual
// integrals with the doubles build G, division by orbital energy differences gives T1, and the dot
// product of the two gives the energy. T1 then goes back through the same integral records to fill
// Y. The order is fixed, since T1 needs the complete G and Y needs T1. G lives only inside this
// call, while T1, Y and the swapped doubles Tvvooba stay filled for the caller.
double sbcc_fourth_order_singles(const sbcc_fourth_order_records& r, const sbcc_counts& n) {
  const int oa = n.oa, ob = n.ob, va = n.va, vb = n.vb;
  sbcc_create_record({r.Gvoa, va, oa, 0, 0, 1, false});
  sbcc_create_record({r.Gvob, vb, ob, 0, 0, 1, false});
  sbcc_pair_swap(r.Tvvooba, r.Tvvooab, oa, ob, va, vb, 0.0, 1.0);
  // The singles residual.
  sbcc_xbijk_ybajk(r.Rvoooaa, r.Tvvooaa, r.Gvoa, oa, oa, va, -0.5, 0.0, va);
  sbcc_xbijk_ybajk(r.Rvooobb, r.Tvvoobb, r.Gvob, ob, ob, vb, -0.5, 0.0, vb);
  // The two calls before this one carry the factor 0.0 and so start G afresh; from here on the
  // factor is 1.0 and terms add up, so those two must stay first.
  sbcc_xbijk_ybajk(r.Rvoooab, r.Tvvooab, r.Gvob, oa, ob, va, -1.0, 1.0, vb);
  sbcc_xbijk_ybajk(r.Rvoooba, r.Tvvooba, r.Gvoa, ob, oa, vb, -1.0, 1.0, va);
  sbcc_xbcaj_ybcij(r.Rvvvoaa, r.Tvvooaa, r.Gvoa, oa, oa, va, 0.5, 1.0, va);
  sbcc_xbcaj_ybcij(r.Rvvvobb, r.Tvvoobb, r.Gvob, ob, ob, vb, 0.5, 1.0, vb);
  sbcc_xbcaj_ybcij(r.Rvvvoab, r.Tvvooab, r.Gvoa, oa, ob, va, 1.0, 1.0, vb);
  sbcc_xbcaj_ybcij(r.Rvvvoba, r.Tvvooba, r.Gvob, ob, oa, vb, 1.0, 1.0, va);
  // Singles amplitudes and the energy.
  drec_singles_denominator_combine(r.Tvoa, r.Gvoa, r.eoa, r.eva, oa, va, 0.0, -1.0, -1);
  drec_singles_denominator_combine(r.Tvob, r.Gvob, r.eob, r.evb, ob, vb, 0.0, -1.0, -1);
  double da = 0.0, db = 0.0;
  drec_dot2_replicated(r.Tvoa, r.Gvoa, &da, 0, 0, 1, va, oa);
  drec_dot2_replicated(r.Tvob, r.Gvob, &db, 0, 0, 1, vb, ob);
  const double energy = run_state.master ? 0.5 * da + 0.5 * db : 0.0;
  // Their doubles-space contribution.
  sbcc_dist_combine(r.Yvvooaa, r.Yvvooaa, nullptr, 0, 0, 0, 0.0, {oa, oa, va, va});
  // Y is cleared because the contractions below only add to it; the mixed-spin block alone
  // collects four of them.
  sbcc_dist_combine(r.Yvvoobb, r.Yvvoobb, nullptr, 0, 0, 0, 0.0, {ob, ob, vb, vb});
  sbcc_dist_combine(r.Yvvooab, r.Yvvooab, nullptr, 0, 0, 0, 0.0, {oa, ob, va, vb});
  sbcc_xabci_wcj(r.Yvvooaa, r.Rvvvoaa, r.Tvoa, oa, oa, va, 4.0, va);
  sbcc_xabci_wcj(r.Yvvoobb, r.Rvvvobb, r.Tvob, ob, ob, vb, 4.0, vb);
  sbcc_xabci_wcj(r.Yvvooab, r.Rvvvoab, r.Tvoa, oa, ob, va, 2.0, vb);
  sbcc_xbacj_wci(r.Yvvooab, r.Rvvvoba, r.Tvob, oa, ob, va, 2.0, vb);
  sbcc_xakji_wbk(r.Yvvooaa, r.Rvoooaa, r.Tvoa, oa, oa, va, -4.0, va);
  sbcc_xakji_wbk(r.Yvvoobb, r.Rvooobb, r.Tvob, ob, ob, vb, -4.0, vb);
  sbcc_xakji_wbk(r.Yvvooab, r.Rvoooab, r.Tvob, oa, ob, va, -2.0, vb);
  sbcc_wak_xbkij(r.Yvvooab, r.Rvoooba, r.Tvoa, oa, ob, va, -2.0, vb);
  // This comes after all same-spin contributions are in. The mixed-spin block is left out, as its
  // two electrons differ in spin.
  sbcc_pair_antisymmetrise(r.Yvvooaa, oa, va);
  sbcc_pair_antisymmetrise(r.Yvvoobb, ob, vb);
  rec_free(r.Gvob);
  rec_free(r.Gvoa);
  return energy;
}

} // namespace talvero
