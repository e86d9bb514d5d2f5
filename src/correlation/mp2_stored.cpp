// MP2 over the stored AO integral records.
#include "correlation/mp2_stored.hpp"

#include <cstdio>

#include "correlation/first_index_transform.hpp"
#include "correlation/mp2_energy.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

// The energy routines read the records that the transformation writes, so the two timed stages
// cannot change places. With restrict_ nonzero only Ca, ea and oa are used, and the beta inputs
// are left untouched.
lri_mp2_result lri_mp2(const lri_mp2_args& a) {
  const bool closed = a.restrict_ != 0;
  if (run_state.master) std::printf("\n Second Order Correlation Energy:\n");

  timer_op("Integral Transformation", '0');
  timer_op("Integral Transformation", '-');
  dcc_transform_ao_eri_first_index(rec::Rnnna, a.integrals, a.Ca, a.nbf, a.ncore, a.oa);
  if (!closed)
    dcc_transform_ao_eri_first_index(rec::Rnnnb, a.integrals, a.Cb, a.nbf, a.ncore, a.ob);
  timer_op("Integral Transformation", '+');
  timer_op("Integral Transformation", 'r');

  timer_op("Energy and Density Matrix", '0');
  timer_op("Energy and Density Matrix", '-');
  // The closed-shell routine returns bb as a copy of aa, so aa + bb + ab equals e2 in both
  // branches.
  const mp2_energy_parts e =
      closed ? mcscf_mp2_energy_density(rec::Rnnna, a.Ca, a.ea, a.ncore, a.oa, a.nbf)
             : mcscf_ump2_energy_density(rec::Rnnna, rec::Rnnnb, a.Ca, a.Cb, a.ea, a.eb,
                                         a.ncore, a.oa, a.ob, a.nbf);
  timer_op("Energy and Density Matrix", '+');
  timer_op("Energy and Density Matrix", 'r');

  if (run_state.master) {
    // On entry *a.energy holds the reference energy. It is saved here because the next line
    // overwrites it and E0 is printed afterwards; only the master touches the pointer.
    const double e0 = *a.energy;
    *a.energy = e0 + e.e2;
    std::printf(" E0     = %20.13lf\n E2(aa) = %20.13lf\n E2(bb) = %20.13lf\n"
                " E2(ab) = %20.13lf\n E2     = %20.13lf\n E      = %20.13lf\n",
                e0, e.aa, e.bb, e.ab, e.e2, *a.energy);
    std::fflush(stdout);
  }
  // Same condition as the beta transformation, since a closed-shell run does not write this
  // record.
  if (!closed) rec_free(rec::Rnnnb);
  rec_free(rec::Rnnna);
  return {e.e2, e.aa, e.bb, e.ab};
}

} // namespace talvero
