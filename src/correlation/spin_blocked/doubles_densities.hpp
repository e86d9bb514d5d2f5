// The one- and two-particle density blocks of the doubles-only CI of the
// spin-blocked family, written over the records that held the MO integrals
// (the energy convention of correlation/spin_blocked/density_transform.hpp).
#pragma once

#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

struct sbcc_doubles_density_records {
  const char *Dooa, *Doob, *Dvva, *Dvvb;        // replicated one-particle blocks
  const char *Gooooaa, *Goooobb, *Gooooab;      // pair density targets
  const char *Gvvooaa, *Gvvoobb, *Gvvooab;
  const char *Gvovoaa, *Gvovobb, *Gvovoba, *Gvovoab;
  const char *Gvvvvaa, *Gvvvvbb, *Gvvvvab;      // null without the vvvv records
  const char *C2aa, *C2bb, *C2ab, *C2ba;        // the CI doubles vector
};

// Collective. The densities of the CI doubles vector C2 (intermediate
// normalisation) over its norm 1 + <C2, C2>_w; C2ba is rebuilt from C2ab.
// novvvv: the vvvv records do not exist and no vvvv term is formed.
void sbcc_cid_density(const sbcc_doubles_density_records& r, const sbcc_counts& n, bool novvvv);

} // namespace talvero
