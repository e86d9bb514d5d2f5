// Effective core potentials from the library group `ecp` (one ecp_atom_rec
// per atom, the record "ECP", the counts "Necp", reduced nuclear charges and
// the ECP-replaced shells in "Atoms"), and the kinetic-energy corrections of
// the group `kinetic` carried in the same record.
#pragma once

#include <cstddef>
#include <cstdio>

namespace talvero {

constexpr int ECP_MAX_CHANNELS = 4;        // semi-local channels l = 0..3
constexpr int ECP_MAX_TERMS = 8;           // terms per channel
constexpr int ECP_MAX_KINETIC_TERMS = 40;  // local term slots run through all channels

// One atom's potential: terms c r^n exp(-a r^2). Row 0 of the term arrays is
// the local channel, row l + 1 the semi-local channel l. A kinetic-energy
// correction (kind -2) keeps up to 40 local terms that run on through the
// rows of the channels: term i sits at row i / 8, column i % 8.
struct ecp_atom_rec {
  int kind;     // 0: 1 effective core potential, -2 kinetic-energy correction
  int ncore;    // 4: core electrons replaced
  int lmax;     // 8: number of semi-local channels; -1 when none
  int nterms[1 + ECP_MAX_CHANNELS];                    // 12: local, then l = 0..3
  int power[1 + ECP_MAX_CHANNELS][ECP_MAX_TERMS];      // 32
  double coef[1 + ECP_MAX_CHANNELS][ECP_MAX_TERMS];    // 192
  double expo[1 + ECP_MAX_CHANNELS][ECP_MAX_TERMS];    // 512
  long long reserved_832;                              // 832: zero
};
static_assert(sizeof(ecp_atom_rec) == 840);
static_assert(offsetof(ecp_atom_rec, nterms) == 12);
static_assert(offsetof(ecp_atom_rec, power) == 32);
static_assert(offsetof(ecp_atom_rec, coef) == 192);
static_assert(offsetof(ecp_atom_rec, expo) == 512);

// The empty record: kind 1, Ncore 0, Lmax -1, no terms.
void ecp_atom_clear(ecp_atom_rec* rec);

// Master. Reads the group `ecp` of the library (file, or the input for an
// empty name) for the molecule's atoms. Returns 1 when the library holds the
// group, else 0. Writes "Necp"; with the group also the atoms record, and
// when some atom has core electrons the ECP record and the molecule with
// reduced nuclear charges.
int inp_read_ecp(const char* file, const char* record, const char* molecule, const char* atoms);

// Reads the group `ecp` of an open library: one record per atom (atomic
// numbers z, set names of `width` bytes) in a new memory-stack block, or null
// when the library has no such group.
ecp_atom_rec* inp_read_ecp_library(std::FILE* file, const int* z, const char* names, int width,
                                   int n);

// Prints the ECP table: the first atom and every later atom whose atomic
// number and record differ from all earlier atoms.
void inp_print_ecp(const ecp_atom_rec* records, const int* z, int n);

// Master. Reads the group `kinetic` of the library; with corrections present
// writes the record (840 bytes per atom) and "Necp" = -1, and requires the
// finite-nucleus model 2 (a negative *nuc becomes 2).
void inp_read_kinetic_corrections(const char* file, const char* record, const char* molecule,
                                  int* nuc);

} // namespace talvero
