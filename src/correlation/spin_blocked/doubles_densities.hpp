// The one- and two-particle density blocks of the CI methods of the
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

// Collective. The doubles-doubles terms X . Y with the weight f (CI: X = Y
// = C2, f = 1 / norm; CCD and CCSD: (Z2, T2) and (T2, Z2) with f = 1/2
// each) into the one-particle blocks (with one_particle set) and the oooo,
// vovo, vvoo and (unless novvvv) vvvv targets of r. add_1p: the
// one-particle and same-spin vovo blocks are added to; add_all: every
// target is added to; else they are overwritten. X.ba and Y.ba must be
// current.
void sbcc_doubles_density_terms(const sbcc_doubles_density_records& r, const sbcc_pair_set& X,
                                const sbcc_pair_set& Y, const sbcc_counts& n, double f,
                                bool add_1p, bool add_all, bool novvvv, bool one_particle);

// Collective. The densities of the CI doubles vector C2 (intermediate
// normalisation) over its norm 1 + <C2, C2>_w; C2ba is rebuilt from C2ab.
// novvvv: the vvvv records do not exist and no vvvv term is formed.
void sbcc_cid_density(const sbcc_doubles_density_records& r, const sbcc_counts& n, bool novvvv);

// The further records of CISD: the virtual-occupied one-particle blocks
// (replicated Nv x No), the vooo and vvvo density targets and the singles
// vector.
struct sbcc_singles_density_records {
  const char *Dvoa, *Dvob;
  const char *Gvoooaa, *Gvooobb, *Gvoooba, *Gvoooab;
  const char *Gvvvoaa, *Gvvvobb, *Gvvvoba, *Gvvvoab;
  const char *C1a, *C1b;
};

// Collective. The densities of the CI singles and doubles vector
// (intermediate normalisation) over its norm; the vvvv records must exist.
void sbcc_cisd_density(const sbcc_doubles_density_records& r,
                       const sbcc_singles_density_records& s, const sbcc_counts& n);

// Collective. The densities of the CCD Lagrangian with the full
// one-particle blocks: the amplitudes T2 in r.C2 and the response
// amplitudes Z2 (Z2.ba and T2.ba are rebuilt from their ab blocks). The
// work records of q (A in q.G, the ring and hole-hole intermediates) are
// created and freed here.
// full = false: only the diagonals of the one-particle blocks (r.Dooa ..
// r.Dvvb then name the diagonal records), added to (acc) or overwritten;
// the full blocks are always overwritten.
void sbcc_ccd_density(const sbcc_doubles_density_records& r, const sbcc_pair_set& Z2,
                      const sbcc_quadratic_records& work, const sbcc_counts& n, bool novvvv,
                      bool full = true, bool acc = false);

// Collective. The density terms of the fourth-order singles T1 of CCD4S:
// the one-particle diagonals (r.Dooa .. r.Dvvb naming the diagonal records)
// and the vooo and vvvo blocks T2 x T1 (s.C1 the singles, r.C2 the
// doubles), overwritten (acc = false) or added to.
void sbcc_singles_density_terms(const sbcc_doubles_density_records& r,
                                const sbcc_singles_density_records& s, const sbcc_counts& n,
                                bool acc);

} // namespace talvero
