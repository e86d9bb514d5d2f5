// The spin-blocked density-matrix transformation: the MO two-particle
// density blocks, held in records laid out like the MO integral records of
// correlation/spin_blocked/integral_transform.hpp, taken back to the AO
// basis along the integral-transformation chain. At every level the density
// is first contracted with the integrals of that level (the half-transformed
// records, still intact) into the orbital Lagrangians "ci.Wnoa", "ci.Wnob",
// then back-transformed over the record, overwriting it.
//
// Energy convention of the density blocks: the two-particle energy is
//   sum over classes of w <D, R>, w = 4 for the mixed-spin oooo, vvoo and
//   vvvv records, 1 for every other record,
// the plain sum over the stored elements of each density record times its
// integral record. The same-spin oooo, vvoo, vvvo and vvvv densities are
// antisymmetric in their two fastest indices, like their integrals. On
// return W (N x N per spin, AO index fastest, the MO as column) is twice the
// derivative of that energy by the MO coefficients; core columns stay zero.
#pragma once

#include "correlation/spin_blocked/integral_transform.hpp"
#include "correlation/spin_blocked/record_set.hpp"

namespace talvero {

// The density roles: the oooo, vovo and vvvv records and, for the vooo,
// vvoo and vvvo classes, either the integral records themselves or the
// separate P records of the triples words. The vvvv names are null with
// class set 3.
struct sbcc_density_records {
  const char *Dooooaa, *Doooobb, *Dooooab;
  const char *Dvoooaa, *Dvooobb, *Dvoooab, *Dvoooba;
  const char *Dvvooaa, *Dvvoobb, *Dvvooab;
  const char *Dvovoaa, *Dvovobb, *Dvovoab, *Dvovoba;
  const char *Dvvvoaa, *Dvvvobb, *Dvvvoab, *Dvvvoba;
  const char *Dvvvvaa, *Dvvvvbb, *Dvvvvab;
};

// The roles of a run: the R records of t, with p_group the P records for
// the vooo, vvoo and vvvo classes.
sbcc_density_records sbcc_density_roles(const sbcc_transform_records& t, bool p_group);

// Collective. t names the stored integrals, the coefficients and the
// half-transformed records (consumed: they end holding back-transformed
// densities, the first-index ones "ci.Rnnnoa", "ci.Rnnnob" and, with class
// set 4, "ci.Rnnnva", "ci.Rnnnvb" the AO-level half-transformed density).
// The density records are scaled and overwritten as well. singles = 0
// neither reads nor scales the vooo and vvvo classes; class set 3 touches no
// vvvv-type record and contracts the stored integrals over the occupied
// columns only. Wa, Wb: replicated N x N records (master).
void sbcc_density_transform(const sbcc_transform_records& t, const sbcc_density_records& g,
                            const char* Wa, const char* Wb, const sbcc_dims& d, int singles,
                            int class_set);

// The records of the AO two-particle density of a gradient run.
struct sbcc_ao_density_records {
  const char* eri;                // stored AO integrals: overwritten
  const char *Ca, *Cb;
  const char *D0a, *D0b, *D1a, *D1b; // reference and relaxed AO densities (packed)
  const char *Rnnnoa, *Rnnnob;    // first-index densities left by the transformation
  const char *Rnnnva, *Rnnnvb;    // the same over the virtual orbitals (class set 4)
  const char *Tnnooaa, *Tnnoobb, *Tnnooab; // AO-pair records of the stored ladder
  const char *Znnooaa, *Znnoobb, *Znnooab;
};

// Collective. Rewrites every stored integral value into the AO two-particle
// density of the method (value for value, in the record's layout): the
// separable part of the reference and relaxed densities, the back-
// transformed first-index densities and, with the stored ladder, the
// ladder part of the AO-pair records (otherwise the virtual first-index
// densities).
void sbcc_ao_two_particle_density(const sbcc_ao_density_records& r, const sbcc_dims& d,
                                  bool stored_ladder);

} // namespace talvero
