// The effective core potential of one atom: the 1240-byte entry of the
// record "ECP" (one per atom), shared by the ECP reader, the one-electron
// stage and the spherical-atom code. A channel holds up to 12 terms: the
// published def2 potentials of I and Xe write U_d - U_f with 10.
#pragma once

#include <cstddef>

namespace talvero {

constexpr int ECP_MAX_CHANNELS = 4;        // semi-local channels l = 0..3
constexpr int ECP_MAX_TERMS = 12;          // terms per channel
constexpr int ECP_MAX_KINETIC_TERMS = 40;  // local term slots run through all channels

// One atom's potential: terms c r^n exp(-a r^2). Row 0 of the term arrays is
// the local channel, row l + 1 the semi-local channel l. A kinetic-energy
// correction (kind -2) keeps up to 40 local terms that run on through the
// rows of the channels: term i sits at row i / 12, column i % 12.
struct ecp_atom_rec {
  int kind;     // 0: 1 effective core potential, -2 kinetic-energy correction
  int ncore;    // 4: core electrons replaced
  int lmax;     // 8: number of semi-local channels; -1 when none
  int nterms[1 + ECP_MAX_CHANNELS];                    // 12: local, then l = 0..3
  int power[1 + ECP_MAX_CHANNELS][ECP_MAX_TERMS];      // 32
  double coef[1 + ECP_MAX_CHANNELS][ECP_MAX_TERMS];    // 272
  double expo[1 + ECP_MAX_CHANNELS][ECP_MAX_TERMS];    // 752
  long long reserved_1232;                             // 1232: zero
};
static_assert(sizeof(ecp_atom_rec) == 1240);
static_assert(offsetof(ecp_atom_rec, nterms) == 12);
static_assert(offsetof(ecp_atom_rec, power) == 32);
static_assert(offsetof(ecp_atom_rec, coef) == 272);
static_assert(offsetof(ecp_atom_rec, expo) == 752);
static_assert((1 + ECP_MAX_CHANNELS) * ECP_MAX_TERMS >= ECP_MAX_KINETIC_TERMS);

// The empty record: kind 1, Ncore 0, Lmax -1, no terms.
void ecp_atom_clear(ecp_atom_rec* rec);

} // namespace talvero
