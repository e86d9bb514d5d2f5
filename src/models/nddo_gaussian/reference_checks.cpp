/*
 * Compares fitted NDDO overlaps and two-electron supermatrices with integrals computed from the
 * elements' Gaussian functions, printing the reference and the difference. Two checks build the
 * raw reference directly; the two for the pair correction take it from reference_pair_correction,
 * which subtracts the separate atoms from the pair. All four end in print_supermatrix_check, which
 * finds the largest absolute deviation. Fitted and reference arrays are compared element by
 * element, so both must use the same packed triangular storage and the same function order, o sets
 * before v sets.
 */
#include "models/nddo_gaussian/reference_checks.hpp"

#include "dft/functionals/functional_names.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/subset_hamiltonian.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_integrals/pair_eri.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Size of a packed lower triangle over n functions. Widening n first keeps the product in 64 bits.
i64 pairs_of(int n) { return i64{n} * (n + 1) / 2; }
// A supermatrix is a packed triangle whose rows and columns are themselves packed pairs: n = 4
// gives 10 pairs and 10 * 11 / 2 = 55 elements, n = 8 gives 36 pairs and 666 elements.
i64 super_of(int n) { return pairs_of(n) * (pairs_of(n) + 1) / 2; }

// The o and v sets of the two atoms in the pair order o_first, o_second,
// v_first, v_second.
struct PairLayout {
  int no[2], nv[2], n_oo, n;
  PairLayout(const nddo_atom_type_rec* first, const nddo_atom_type_rec* second) {
    const nddo_atom_type_rec* a[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
      no[k] = nddo_gauss_set{a[k], 0}.count();
      nv[k] = nddo_gauss_set{a[k], 1}.count();
    }
    // n_oo is both the number of o functions and the index of the first v function. Atoms with 4 o
    // and 4 v functions and with 1 and 1 give n_oo = 5 and n = 10.
    n_oo = no[0] + no[1];
    n = n_oo + nv[0] + nv[1];
  }
};

// The PBE kernel when the first atom asks for it.
struct Kernel {
  functional_rec pbe;
  // Null means no exchange-correlation contribution. Otherwise f points at the pbe member of this
  // same object, so the Kernel must stay in place and alive while f is in use.
  const functional_rec* f = nullptr;
  explicit Kernel(const nddo_atom_type_rec* first) {
    if (first->df == 0) return;
    nddo_xc_pbe_functional(&pbe);
    f = &pbe;
  }
};

// diff = fitted - reference over m values; returns the largest |diff| and
// its place.
double difference(double* diff, const double* fitted, const double* reference, i64 m, i64* at) {
  double worst = 0.0;
  *at = 0;
  for (i64 k = 0; k < m; ++k) {
    diff[k] = fitted[k] - reference[k];
    // The strict comparison keeps the first of several equal maxima; identical arrays leave *at at
    // 0 and return 0.
    if (std::fabs(diff[k]) > worst) {
      worst = std::fabs(diff[k]);
      *at = k;
    }
  }
  return worst;
}

// "V:" with the reference supermatrix of n functions, "max=", the place of
// the largest difference ("ijkl=", unless without_place) and the
// difference.
double print_supermatrix_check(const double* fitted, const double* reference, int n, bool with_place) {
  const i64 m = super_of(n);
  MemDoubles diff(m);
  i64 at = 0;
  const double worst = difference(diff.data(), fitted, reference, m, &at);
  const int order = static_cast<int>(pairs_of(n));
  std::printf("V:\n");
  out_print_matrix(reference, order, 0, 0);
  std::printf("max=%12.10lf:\n", worst);
  if (with_place) {
    // Undoes the packing twice, first into the row P and column Q of the supermatrix, then each of
    // these into its two functions. For at = 7, P = 3 and Q = 7 - 6 = 1; P unpacks to row 2,
    // column 0 and Q to row 1, column 0, which prints as 0,1,0,2.
    const long long P = nddo_packed_row_of_index(at), Q = at - P * (P + 1) / 2;
    const long long p1 = nddo_packed_row_of_index(P), q1 = P - p1 * (p1 + 1) / 2;
    const long long p2 = nddo_packed_row_of_index(Q), q2 = Q - p2 * (p2 + 1) / 2;
    std::printf("ijkl=%lld,%lld,%lld,%lld\n", q2, p2, q1, p1);
  }
  out_print_matrix(diff.data(), order, 0, 0);
  std::fflush(stdout);
  return worst;
}

// The reference pair correction over the pair layout: the orthogonalised
// model supermatrix of the pair (atoms at pos_first, pos_second) less those
// of the two atoms alone, each at its own functions.
void reference_pair_correction(double* T, const nddo_atom_type_rec* first, const nddo_atom_type_rec* second,
                               const double* pos_first, const double* pos_second) {
  const PairLayout p(first, second);
  const Kernel xc(first);
  // The subset runs below add into T, so it has to start from zero.
  std::fill(T, T + super_of(p.n), 0.0);
  const double coords[6] = {pos_first[0], pos_first[1], pos_first[2], pos_second[0], pos_second[1], pos_second[2]};
  const nddo_atom_type_rec* atoms[2] = {first, second};
  // The ranges are listed as the subset code reads them, both o sets and then both v sets. With o
  // counts 4 and 1 and v counts 4 and 1 the starts are 0, 4, 5 and 9.
  const int starts[4] = {0, p.no[0], p.n_oo, p.n_oo + p.nv[0]};
  const int counts[4] = {p.no[0], p.no[1], p.nv[0], p.nv[1]};
  nddo_subset_args a;
  a.coords = coords;
  a.atoms = atoms;
  a.functional = xc.f;
  a.starts = starts;
  a.counts = counts;
  a.m = 2;
  nddo_subset_hamiltonian(nullptr, nullptr, T, a, 1.0);
  // Each atom is orthogonalised again over its own functions alone. Its one-centre block in T
  // therefore ends as the change caused by the partner, while elements that mix the two atoms keep
  // their full pair value.
  for (int k = 0; k < 2; ++k) {
    // In the same example the second atom has starts 4 and 9 and counts 1 and 1, so its terms are
    // subtracted at the places its functions hold in the pair.
    const int s1[2] = {starts[k], starts[2 + k]}, c1[2] = {counts[k], counts[2 + k]};
    nddo_subset_args b = a;
    b.coords = coords + 3 * k;
    b.atoms = atoms + k;
    b.starts = s1;
    b.counts = c1;
    b.m = 1;
    nddo_subset_hamiltonian(nullptr, nullptr, T, b, -1.0);
  }
}

} // namespace

double nddo_check_pair_vs_reference(const nddo_atom_type_rec* first, const nddo_atom_type_rec* second,
                                    const nddo_onecentre_rec* one_first,
                                    const nddo_onecentre_rec* one_second, const nddo_pair_rec* pair,
                                    double R) {
  std::printf("r=%12.10lf\n", R);
  std::printf("No=%d,%d Nv=%d,%d\n", first->no, second->no, first->nv, second->nv);
  const PairLayout p(first, second);
  const int n = p.n;
  const Kernel xc(first);
  const double coords[6] = {0.0, 0.0, R, 0.0, 0.0, 0.0};
  const nddo_atom_type_rec* atoms[2] = {first, second};
  const i64 ns = pairs_of(n), nv = super_of(n);
  MemDoubles S(ns), Sfit(ns), dS(ns), V(nv), Vfit(nv);
  nddo_gauss_overlap_matrix(S.data(), coords, atoms, 2, 1);
  nddo_eri_full_packed(V.data(), coords, atoms, 2, 4);
  // The grid routine adds to V and therefore follows the Coulomb integrals. The kernel chosen by
  // the first atom covers both; the second atom's df is not consulted.
  if (xc.f) nddo_xc_grid_integrate(nullptr, nullptr, V.data(), coords, atoms, xc.f, 1e-8, 2);
  nddo_pair_overlap_bond_frame(Sfit.data(), pair, first->L, second->L, first->Lv, second->Lv, R, 0);
  nddo_pair_eri_bond_frame(Vfit.data(), pair, first->L, second->L, R, first->Lv, second->Lv, 0);
  // The fitted two-centre terms are already in Vfit; each atom's own terms go on top, at the
  // starts of its o and v sets in the pair layout.
  nddo_onecentre_eri_add(Vfit.data(), n, one_first, 0, p.n_oo, first->L, first->Lv, 1.0);
  nddo_onecentre_eri_add(Vfit.data(), n, one_second, p.no[0], p.n_oo + p.nv[0], second->L, second->Lv, 1.0);
  i64 at = 0;
  const double s_worst = difference(dS.data(), Sfit.data(), S.data(), ns, &at);
  std::printf("S:\n");
  out_print_matrix(S.data(), n, 0, 0);
  std::printf("max=%12.10lf:\n", s_worst);
  out_print_matrix(dS.data(), n, 0, 0);
  // The larger of the two deviations is returned, so only the printed maxima tell whether it came
  // from the overlap or the supermatrix.
  return std::max(s_worst, print_supermatrix_check(Vfit.data(), V.data(), n, true));
}

double nddo_check_onecentre_vs_reference(const nddo_atom_type_rec* atom, const nddo_onecentre_rec* one) {
  std::printf("No=%d Nv=%d\n", atom->no, atom->nv);
  const int no = nddo_gauss_set{atom, 0}.count(), n = no + nddo_gauss_set{atom, 1}.count();
  const Kernel xc(atom);
  const double origin[3] = {0.0, 0.0, 0.0};
  const i64 m = super_of(n);
  MemDoubles V(m), Vfit(m);
  // The address of the atom pointer serves as an atom list of length one.
  nddo_eri_full_packed(V.data(), origin, &atom, 1, 4);
  if (xc.f) nddo_xc_grid_integrate(nullptr, nullptr, V.data(), origin, &atom, xc.f, 1e-8, 1);
  // No two-centre routine fills Vfit here, so it is cleared before the one-centre terms are added.
  std::fill(Vfit.data(), Vfit.data() + m, 0.0);
  nddo_onecentre_eri_add(Vfit.data(), n, one, 0, no, atom->L, atom->Lv, 1.0);
  return print_supermatrix_check(Vfit.data(), V.data(), n, true);
}

double nddo_check_pair_orthogonalised_vs_reference(const nddo_atom_type_rec* first,
                                                   const nddo_atom_type_rec* second,
                                                   const nddo_onecentre_rec* one_first,
                                                   const nddo_onecentre_rec* one_second,
                                                   const nddo_pair_rec* pair, double R) {
  std::printf("r=%12.10lf\n", R);
  const int n = PairLayout(first, second).n;
  const i64 m = super_of(n);
  MemDoubles T(m), V(m);
  const double pos_first[3] = {0.0, 0.0, R}, origin[3] = {0.0, 0.0, 0.0};
  // The positions match the bond frame of the fitted correction, with the first atom at height R
  // and the second at the origin.
  reference_pair_correction(T.data(), first, second, pos_first, origin);
  nddo_pair_eri_orthogonalised(V.data(), nullptr, one_first, one_second, pair, first->L, R, second->L,
                               first->Lv, second->Lv);
  return print_supermatrix_check(V.data(), T.data(), n, true);
}

double nddo_check_pair_molecular_vs_reference(const nddo_atom_type_rec* first,
                                              const nddo_atom_type_rec* second,
                                              const nddo_onecentre_rec* one_first,
                                              const nddo_onecentre_rec* one_second,
                                              const nddo_pair_rec* pair, const double* coords) {
  std::printf("r:\n");
  out_print_matrix(coords, 1, 6, 0);
  const int n = PairLayout(first, second).n;
  const i64 m = super_of(n);
  MemDoubles T(m), V(m);
  reference_pair_correction(T.data(), first, second, coords, coords + 3);
  nddo_pair_eri_molecular(V.data(), coords, coords + 3, one_first, one_second, pair, first->L, second->L,
                          first->Lv, second->Lv, 0);
  // Without the place, the maximum and the full difference matrix are still printed.
  return print_supermatrix_check(V.data(), T.data(), n, false);
}

} // namespace talvero
