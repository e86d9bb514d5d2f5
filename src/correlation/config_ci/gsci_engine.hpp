// Spin-orbital CI over a complete-active-space reference: 2m spin orbitals
// (2i alpha, 2i+1 beta of correlated orbital i) in three spaces, o (No,
// always occupied), f (Nf, Na electrons in every distribution) and v (Nv,
// empty in the reference). Determinants are grouped into nine classes by
// holes in o (at most two) and electrons in v (at most two); alpha and beta
// are never separated, so every spin projection is in the space.
//
// Within a class, determinants run through the active string (slowest), the
// hole string and the virtual string, each colexicographic. An internal
// configuration ("ci.Ko" entry, No+Na ints) lists, ascending, the o spin
// orbitals that are not holes, the occupied active ones and y copies of the
// marker No+Nf standing for the virtual electrons.
//
// Integrals are over spin orbitals, packed: h(p, q) at pair(p, q), (pq|rs)
// at pair(pair(p, q), pair(r, s)), pair(i, j) = max(max+1)/2 + min; mixed
// spin elements are stored as zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvero {

// Holes in o and electrons in v.
struct sci_class_rec {
  int x = 0, y = 0;
};

// Counts and cumulative offsets (nclass + 1 entries each, starting at 0).
struct gsci_tables_rec {
  int No = 0, Nf = 0, Na = 0, Nv = 0, nclass = 0;
  std::vector<sci_class_rec> rows;
  std::vector<std::int64_t> NT, NTo, NTf;
  int len() const { return No + Na; }
  // Virtual strings per internal configuration of class c: binom(Nv, y).
  std::int64_t virtual_strings(int c) const;
};

// The classes of the level (0: one, 1: four, else nine) and their counts;
// with a list buffer (NTo (No+Na) ints) also every "ci.Ko" entry.
gsci_tables_rec corr_gsci_class_tables(int* list, int No, int Nf, int Na, int Nv, int level);

// The entries of one class (x holes, y virtual electrons, na_c active
// electrons); nothing for an impossible class. Returns the entry count.
std::int64_t corr_gsci_list_class(int* out, int No, int Nf, int x, int y, int na_c);

// The virtual strings of y electrons over Nv spin orbitals in determinant
// order (pairs {b < a}: a outer, b inner), y ints each.
std::vector<int> corr_gsci_virtual_strings(int y, int Nv);

// Spin-orbital integrals from the spatial ones over m orbitals (arrays of
// m(2m+1) and S(S+1)/2 doubles, S = m(2m+1)).
void corr_gsci_expand_integrals(const double* hm, const double* Rm, int m, double* H, double* R);
// Master: "ci.H" and "ci.R" from "ci.Hm" and "ci.Rm".
void corr_gsci_spin_orbital_integrals(const char* H, const char* R, const char* Hm,
                                      const char* Rm, int m);

// Occupation picture of one determinant (ascending list of len spin
// orbitals): '.', '+', '-', '*' per spatial orbital of o | f | v.
std::string corr_gsci_picture(const int* occ, int len, int No, int Nf, int Nv);

// What the engine routines share: tables, 2m spin orbitals and the records
// of the integrals and lists.
struct gsci_engine_args {
  const gsci_tables_rec* t = nullptr;
  int M2 = 0;
  const char* H = nullptr;
  const char* R = nullptr;
  const char* Ko = nullptr;
};

// Collective. The packed F x F Hamiltonian over the reference determinants
// (class 0), without E0, written by the master to out.
void corr_gsci_reference_hamiltonian(const char* out, const gsci_engine_args& a, std::int64_t F);
// Collective. The NT diagonal elements (without E0), written by the master.
void corr_gsci_diagonal(const char* out, const gsci_engine_args& a);
// Collective. Vector oi of out := H times vector ii of in (without E0).
void corr_gsci_sigma(const char* out, const char* in, const gsci_engine_args& a, int oi, int ii);

// Collective Davidson iteration for the n lowest states: vectors 0..n-1 of
// T and the first n energies of E (E0 included); T0 gets the n lowest
// reference eigenvectors (F doubles each).
void corr_gsci_davidson(const gsci_engine_args& a, const char* T, const char* E, const char* T0,
                        double E0, double eps, int n);

// Every process; the master prints, inside run_master_only: the first u
// vectors of T with the first u energies of E; a
// determinant is listed when its largest coefficient reaches threshold.
void corr_gsci_print_vectors(const char* T, const char* E, const gsci_engine_args& a,
                             double threshold, int u);

} // namespace talvero
