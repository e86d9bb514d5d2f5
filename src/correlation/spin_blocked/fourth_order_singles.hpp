// The singles that converged CCD doubles induce in fourth order (CCD4S,
// CCD4ST): the singles residual G from the vooo and vvvo integrals and the
// doubles, T1 = -G / (e_a - e_i), the energy <T1, G> of both spins and the
// doubles-space contribution Y of these singles.
#pragma once

#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

// The records of the step (the T1 records and Y receive results; Gvoa, Gvob
// are created and freed here).
struct sbcc_fourth_order_records {
  const char *eoa, *eob, *eva, *evb;
  const char *Rvoooaa, *Rvooobb, *Rvoooba, *Rvoooab;
  const char *Rvvvoaa, *Rvvvobb, *Rvvvoba, *Rvvvoab;
  const char *Tvoa, *Tvob;
  const char *Tvvooaa, *Tvvoobb, *Tvvooab, *Tvvooba;
  const char *Yvvooaa, *Yvvoobb, *Yvvooab;
  const char *Gvoa, *Gvob;
};

// Collective; returns E(4)1 on the master (0 elsewhere). A zero
// denominator e_a - e_i stops the run naming the orbitals.
double sbcc_fourth_order_singles(const sbcc_fourth_order_records& r, const sbcc_counts& n);

} // namespace talvero
