#include "models/nddo_gaussian/subset_hamiltonian.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/eri_transform.hpp"
#include "models/nddo_integrals/orthonormal_transforms.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The subset's function ranges in the molecule and its local sizes.
struct SubsetLayout {
  int n1 = 0, n2 = 0, n = 0, with_v = 0;
  i64 nh = 0, nr = 0;
  std::vector<int> start, len, global, atom_of;
};

SubsetLayout layout_of(const nddo_subset_args& a) {
  SubsetLayout z;
  z.with_v = a.k >= 1 ? 1 : 0;
  const int sets = z.with_v ? 2 : 1;
  for (int s = 0; s < sets; ++s)
    for (int i = 0; i < a.m; ++i) {
      const int r = s * a.m + i;
      z.start.push_back(a.starts[r]);
      z.len.push_back(a.counts[r]);
      for (int f = 0; f < a.counts[r]; ++f) {
        z.global.push_back(a.starts[r] + f);
        z.atom_of.push_back(i);
      }
      (s == 0 ? z.n1 : z.n2) += a.counts[r];
    }
  z.n = z.n1 + z.n2;
  z.nh = i64{z.n} * (z.n + 1) / 2;
  z.nr = z.nh * (z.nh + 1) / 2;
  return z;
}

// The element blocks the exchange-correlation grid sees: the subset's own,
// or, when the subset leaves the v functions out (k = 0) but an element has
// them, copies without a v set, so that the grid's functions are the
// subset's.
struct XcAtoms {
  std::vector<nddo_atom_type_rec> copies;
  std::vector<const nddo_atom_type_rec*> ptr;
  const nddo_atom_type_rec* const* atoms = nullptr;
  XcAtoms(const nddo_subset_args& a, const SubsetLayout& z) {
    atoms = a.atoms;
    if (z.with_v) return;
    bool any_v = false;
    for (int i = 0; i < a.m; ++i) any_v = any_v || nddo_gauss_set{a.atoms[i], 1}.count() > 0;
    if (!any_v) return;
    copies.reserve(static_cast<std::size_t>(a.m));
    for (int i = 0; i < a.m; ++i) {
      copies.push_back(*a.atoms[i]);
      copies.back().Lv = -1;
      copies.back().nv = 0;
    }
    for (const auto& c : copies) ptr.push_back(&c);
    atoms = ptr.data();
  }
};

// The untransformed subset matrices: one-electron H, supermatrix S (with a
// functional its expansion about the atomic densities added to E, H and S;
// E may be null), overlap O and the orthogonalisation X of O for the o and
// v functions.
void subset_matrices(double* E, double* H, double* S, double* O, double* X,
                     const nddo_subset_args& a, const SubsetLayout& z) {
  std::fill(H, H + z.nh, 0.0);
  nddo_gauss_kinetic_matrix(H, a.coords, a.atoms, a.m, z.with_v);
  nddo_gauss_potential_matrix(H, a.coords, a.atoms, a.m, z.with_v);
  nddo_eri_full_packed(S, a.coords, a.atoms, a.m, a.k);
  if (a.functional) {
    const XcAtoms xa(a, z);
    double e = 0.0;
    nddo_xc_grid_integrate(&e, H, S, a.coords, xa.atoms, a.functional, a.tol, a.m);
    if (E) *E += e;
  }
  nddo_gauss_overlap_matrix(O, a.coords, a.atoms, a.m, z.with_v);
  nddo_orthonormalise_sets(X, O, z.n1, z.n2, z.atom_of.data());
}

// Half occupations of the subset's o functions: the reference density D0,
// diagonal in the orthogonalised basis.
std::vector<double> reference_half_occupations(const nddo_subset_args& a, const SubsetLayout& z) {
  std::vector<double> d(static_cast<std::size_t>(std::max(z.n1, 1)), 0.0);
  nddo_spherical_occupations(d.data(), a.atoms, a.m);
  for (int p = 0; p < z.n1; ++p) d[static_cast<std::size_t>(p)] *= 0.5;
  return d;
}

double eri_subset_hamiltonian(const double* S, int p, int q, int r, int s) {
  return S[nddo_gauss_packed(static_cast<int>(nddo_gauss_packed(p, q)),
                             static_cast<int>(nddo_gauss_packed(r, s)))];
}

// H += G0 over the transformed supermatrix: G0 = J(2 D0) - K(D0), or with
// the exchange-correlation expansion (which stands in for exchange) the
// Coulomb part 2 J(D0) alone. Returns sum over p, q of G0_pq D0_pq.
double add_reference_shift(double* H, const double* S, const std::vector<double>& d,
                           const SubsetLayout& z, bool coulomb_only) {
  const double kx = coulomb_only ? 0.0 : 1.0;
  for (int p = 0; p < z.n; ++p)
    for (int q = 0; q <= p; ++q) {
      double g = 0.0;
      for (int r = 0; r < z.n1; ++r)
        g += d[static_cast<std::size_t>(r)] * (2.0 * eri_subset_hamiltonian(S, p, q, r, r) - kx * eri_subset_hamiltonian(S, p, r, q, r));
      H[nddo_gauss_packed(p, q)] += g;
    }
  double t = 0.0;
  for (int p = 0; p < z.n1; ++p) {
    double g = 0.0;
    for (int r = 0; r < z.n1; ++r)
      g += d[static_cast<std::size_t>(r)] * (2.0 * eri_subset_hamiltonian(S, p, p, r, r) - kx * eri_subset_hamiltonian(S, p, r, p, r));
    t += g * d[static_cast<std::size_t>(p)];
  }
  return t;
}

// G += the two-particle density of the shift energy sum (P - D0) G0(D0):
// the Coulomb cross term D1_pq D0_rs + D0_pq D1_rs and, unless the shift is
// Coulomb-only, the exchange cross term averaged over the index symmetries
// of a stored element.
void add_shift_pair_density(double* G, const double* P, const std::vector<double>& d,
                            const SubsetLayout& z, bool coulomb_only) {
  const double kx = coulomb_only ? 0.0 : 0.25;
  auto d0 = [&](int p, int q) { return p == q && p < z.n1 ? d[static_cast<std::size_t>(p)] : 0.0; };
  auto d1 = [&](int p, int q) { return P[nddo_gauss_packed(p, q)] - d0(p, q); };
  for (int p = 0; p < z.n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r <= p; ++r)
        for (int s = 0; s <= (r < p ? r : q); ++s) {
          const double c = d1(p, q) * d0(r, s) + d0(p, q) * d1(r, s);
          const double x = d1(p, r) * d0(q, s) + d1(q, r) * d0(p, s) + d1(p, s) * d0(q, r) +
                           d1(q, s) * d0(p, r);
          G[nddo_gauss_packed(static_cast<int>(nddo_gauss_packed(p, q)),
                              static_cast<int>(nddo_gauss_packed(r, s)))] += c - kx * x;
        }
}

} // namespace

void nddo_packed_scatter_add_subset(double* F, const double* local, const int* start,
                                    const int* len, int count, double x) {
  int p = 0;
  for (int a = 0; a < count; ++a)
    for (int i = 0; i < len[a]; ++i, ++p) {
      int q = 0;
      for (int b = 0; b < count && q <= p; ++b)
        for (int j = 0; j < len[b] && q <= p; ++j, ++q)
          F[nddo_gauss_packed(start[a] + i, start[b] + j)] += x * local[nddo_gauss_packed(p, q)];
    }
}

void nddo_packed_gather_subset(const double* F, double* local, const int* start, const int* len,
                               int count) {
  int p = 0;
  for (int a = 0; a < count; ++a)
    for (int i = 0; i < len[a]; ++i, ++p) {
      int q = 0;
      for (int b = 0; b < count && q <= p; ++b)
        for (int j = 0; j < len[b] && q <= p; ++j, ++q)
          local[nddo_gauss_packed(p, q)] = F[nddo_gauss_packed(start[a] + i, start[b] + j)];
    }
}

void nddo_subset_hamiltonian(double* E, double* F, double* T, const nddo_subset_args& a,
                             double weight) {
  const SubsetLayout z = layout_of(a);
  const int N = z.n;
  MemDoubles S(z.nr), H(z.nh), O(z.nh), X(i64{N} * N);
  double e = 0.0;
  nddo_core_repulsion_energy(&e, a.coords, nullptr, a.atoms, a.m);
  subset_matrices(&e, H.data(), S.data(), O.data(), X.data(), a, z);
  nddo_congruence_transform(H.data(), X.data(), N);
  nddo_eri_transform(S.data(), X.data(), N);
  if (a.shift == 1)
    e -= add_reference_shift(H.data(), S.data(), reference_half_occupations(a, z), z,
                             a.functional != nullptr);
  const int count = static_cast<int>(z.start.size());
  if (E) *E += weight * e;
  if (F) nddo_packed_scatter_add_subset(F, H.data(), z.start.data(), z.len.data(), count, weight);
  if (T) nddo_eri_scatter_add_subset(T, S.data(), z.start.data(), z.len.data(), count, weight);
}

void nddo_subset_xc_terms(double* E, double* F, double* T, const nddo_subset_args& a,
                          double weight) {
  if (!a.functional) return;
  const SubsetLayout z = layout_of(a);
  const XcAtoms xa(a, z);
  const int count = static_cast<int>(z.start.size());
  MemDoubles Fl(F ? z.nh : 0), Tl(T ? z.nr : 0);
  if (F) std::fill(Fl.data(), Fl.data() + z.nh, 0.0);
  if (T) std::fill(Tl.data(), Tl.data() + z.nr, 0.0);
  double e = 0.0;
  nddo_xc_grid_integrate(&e, F ? Fl.data() : nullptr, T ? Tl.data() : nullptr, a.coords, xa.atoms,
                         a.functional, a.tol, a.m);
  if (E) *E += weight * e;
  if (F) nddo_packed_scatter_add_subset(F, Fl.data(), z.start.data(), z.len.data(), count, weight);
  if (T) nddo_eri_scatter_add_subset(T, Tl.data(), z.start.data(), z.len.data(), count, weight);
}

void nddo_subset_gradient(const double* P, const double* G, double* grad,
                          const nddo_subset_args& a) {
  const SubsetLayout z = layout_of(a);
  const int N = z.n;
  const int count = static_cast<int>(z.start.size());
  MemDoubles Ps(z.nh), Gs(z.nr), S(z.nr), H(z.nh), O(z.nh), X(i64{N} * N), dX(i64{N} * N),
      W(z.nh);
  if (P) nddo_packed_gather_subset(P, Ps.data(), z.start.data(), z.len.data(), count);
  else std::fill(Ps.data(), Ps.data() + z.nh, 0.0);
  if (G) nddo_eri_gather_subset(G, Gs.data(), z.start.data(), z.len.data(), count);
  else std::fill(Gs.data(), Gs.data() + z.nr, 0.0);
  if (a.shift == 1)
    add_shift_pair_density(Gs.data(), Ps.data(), reference_half_occupations(a, z), z,
                           a.functional != nullptr);
  subset_matrices(nullptr, H.data(), S.data(), O.data(), X.data(), a, z);
  std::fill(dX.data(), dX.data() + i64{N} * N, 0.0);
  std::fill(grad, grad + 3 * a.m, 0.0);
  if (a.shift == 1) nddo_core_repulsion_gradient(grad, nullptr, a.coords, a.atoms, a.m);
  if (P) {
    nddo_back_transform_grad(Ps.data(), H.data(), X.data(), dX.data(), N);
    nddo_gauss_kinetic_gradient(Ps.data(), grad, a.coords, a.atoms, a.m, z.with_v);
    nddo_gauss_potential_matrix_grad(Ps.data(), grad, a.coords, a.atoms, a.m, z.with_v);
  }
  const bool with_G = G || a.shift == 1;
  if (with_G) {
    nddo_eri_transform_adjoint(Gs.data(), S.data(), X.data(), dX.data(), N);
    nddo_eri_full_packed_grad(Gs.data(), grad, a.coords, a.atoms, a.m, a.k);
  }
  if (a.functional) {
    // The expansion's constant enters the subset energy with the
    // one-electron part (P given, or the shifted energy); a caller that
    // passes G alone keeps only the supermatrix, whose energy has no
    // constant. With neither P nor G the result is the constant's gradient.
    const XcAtoms xa(a, z);
    const int constant = P || a.shift == 1 || !G ? 1 : 0;
    nddo_xc_grid_gradient(P ? Ps.data() : nullptr, with_G ? Gs.data() : nullptr, grad, a.coords,
                          xa.atoms, a.functional, a.tol, a.m, constant);
  }
  nddo_orthonormalise_sets_adjoint(W.data(), O.data(), dX.data(), z.n1, z.n2, z.atom_of.data());
  nddo_gauss_overlap_gradient(W.data(), grad, a.coords, a.atoms, a.m, z.with_v);
}

void nddo_subset_xc_gradient(const double* P, const double* G, double* grad,
                             const nddo_subset_args& a) {
  std::fill(grad, grad + 3 * a.m, 0.0);
  if (!a.functional) return;
  const SubsetLayout z = layout_of(a);
  const XcAtoms xa(a, z);
  const int count = static_cast<int>(z.start.size());
  MemDoubles Ps(P ? z.nh : 0), Gs(G ? z.nr : 0);
  if (P) nddo_packed_gather_subset(P, Ps.data(), z.start.data(), z.len.data(), count);
  if (G) nddo_eri_gather_subset(G, Gs.data(), z.start.data(), z.len.data(), count);
  nddo_xc_grid_gradient(P ? Ps.data() : nullptr, G ? Gs.data() : nullptr, grad, a.coords, xa.atoms,
                        a.functional, a.tol, a.m);
}

} // namespace talvero
