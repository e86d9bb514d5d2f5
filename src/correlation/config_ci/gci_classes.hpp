// Configuration-class CI data model: the orbital spaces (o inactive
// occupied, f active, v virtual), the fixed table of 36 hole/particle
// classes, their counts and cumulative offsets, the occupation lists of
// internal configurations ("ci.Ko"), determinants ("ci.Kn") and active-space
// determinants ("ci.Kf"), the Slater-Condon elements between determinants
// given as ascending occupied lists, and the occupation picture.
//
// Integrals are packed: h(p, q) at pair(p, q), (pq|rs) at
// pair(pair(p, q), pair(r, s)), pair(i, j) = max(max+1)/2 + min.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

// Alpha and beta holes in o, alpha and beta electrons in v, contraction
// level (2 for the reference class, 1 for level-1 classes, else 0).
struct cci_class_rec {
  int ha = 0, hb = 0, va = 0, vb = 0, level = 0;
};

// Row r (0..35) of the fixed class table.
const cci_class_rec& corr_gci_class_row(int r);
// Classes selected by the excitation level: 1, 7, 26 or 36.
int corr_gci_class_count(int level);
// Pattern code b + (a+b)(a+b+1)/2 of (a, b): 0..5.
inline int corr_gci_pattern_code(int a, int b) { return b + (a + b) * (a + b + 1) / 2; }
// Binomial coefficient, 0 for k < 0 or k > n (64 bits).
std::int64_t mcscf_binomial(int n, int k);

// Counts and cumulative offsets of the selected classes (nclass + 1 entries
// each, starting at 0).
struct gci_class_tables_rec {
  int No = 0, Nf = 0, Na = 0, Nb = 0, Nv = 0, nclass = 0;
  std::vector<cci_class_rec> rows;
  std::vector<std::int64_t> NT, NTo, NTf;
  int la() const { return No + Na; }
  int lb() const { return No + Nb; }
  // Virtual strings of class c: binom(Nv, va) binom(Nv, vb).
  std::int64_t virtual_strings(int c) const;
};

// The class rows and counts; with a buffer given, its list entries for all
// classes (Kn, Ko: 2No+Na+Nb ints each; Kf: Na+Nb+4 ints each).
gci_class_tables_rec corr_gci_class_tables(int* Kn, int* Ko, int* Kf, int No, int Nf, int Na,
                                           int Nb, int Nv, int level);

// The list entries of one class (see the .cpp for the argument meaning).
struct gci_list_class_args {
  int o = 0, f = 0, v = 0;        // orbitals of the three spaces in the lists
  int abase = 0, bbase = 0;       // active electron bases
  int ha = 0, hb = 0, va = 0, vb = 0;
  int mb = 0;                     // marker base
  int apre = 0, bpre = 0;         // prefix marker counts
  int alen = 0, blen = 0;         // list lengths
};
// Returns the number of entries written (0 for an impossible class).
std::int64_t corr_gci_list_class(int* out, const gci_list_class_args& a);

// Slater-Condon elements (without the core energy).
double corr_det_diagonal(const double* h, const double* R, const int* list1, const int* list2,
                         int len1, int len2);
double corr_det_single(const double* h, const double* R, const int* list1, const int* list2, int p,
                       int q, int len1, int len2);
double corr_det_double_same(const double* R, int a, int b, int c, int d);
double corr_det_double_opposite(const double* R, int a, int b, int c, int d);

// The element between two determinants (alpha list of la ints, beta list of
// lb ints each) into value; false (value untouched) when they differ in
// more than two spin orbitals.
bool corr_det_element(const double* h, const double* R, const int* alpha1, const int* beta1,
                      const int* alpha2, const int* beta2, int la, int lb, double* value);

// Occupation picture: '.', '+', '-', '*' per orbital of o | f | v.
std::vector<char> corr_gci_picture(const int* alpha, const int* beta, int na, int nb, int No,
                                   int Nf, int Nv);

// The virtual strings of particle pattern (va, vb) over Nv orbitals in
// determinant order (beta string outer, alpha string inner, both
// colexicographic): va alpha then vb beta orbitals (0-based) per string.
std::vector<int> corr_gci_virtual_strings(int va, int vb, int Nv);

// Writes the orbitals of one virtual string (va alpha then vb beta, plus
// vbase) over the marker slots at the end of the alpha and beta lists.
inline void corr_gci_place_virtuals(int* alpha, int* beta, int la, int lb, int va, int vb,
                                    const int* orbitals, int vbase) {
  for (int k = 0; k < va; ++k) alpha[la - va + k] = orbitals[k] + vbase;
  for (int k = 0; k < vb; ++k) beta[lb - vb + k] = orbitals[va + k] + vbase;
}

// Orbitals of list x that list y lacks, both ascending over n slots (the
// marker slots at the end may repeat an orbital number).
inline int corr_gci_list_difference(const int* x, const int* y, int n) {
  int i = 0, j = 0, common = 0;
  while (i < n && j < n) {
    if (x[i] == y[j]) {
      ++common;
      ++i;
      ++j;
    } else if (x[i] < y[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return n - common;
}

// Orbitals of x below the marker that y lacks (lists ascending).
inline int corr_gci_internal_difference(const int* x, const int* y, int n, int marker) {
  int j = 0, missing = 0;
  for (int i = 0; i < n && x[i] < marker; ++i) {
    while (j < n && y[j] < x[i]) ++j;
    if (j < n && y[j] == x[i])
      ++j;
    else
      ++missing;
  }
  return missing;
}

// Orbitals of the virtual string x (nx) missing from y (ny), both short.
inline int corr_gci_virtual_difference(const int* x, int nx, const int* y, int ny) {
  int missing = 0;
  for (int a = 0; a < nx; ++a) {
    bool found = false;
    for (int b = 0; b < ny; ++b) found = found || x[a] == y[b];
    missing += found ? 0 : 1;
  }
  return missing;
}

} // namespace talvero
