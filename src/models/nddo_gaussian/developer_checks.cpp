/*
 * Runs small diagnostic calculations and prints their intermediate matrices: a one- or two-atom
 * energy with its orbitals, a one-parameter exponent fit, and a projection of two-centre function
 * pairs onto one-centre pairs. The fit alternates an inner linear least-squares solve per data set
 * with an outer Newton step on the exponent. The projection test first builds pair index lists,
 * then uses them to pick blocks out of the packed Coulomb matrix and elements out of the packed
 * potential matrix. Both the fit and the projection go through the same eigenvalue-filtered
 * inverse, and functions of two atoms are ordered o of A, o of B, v of A, v of B.
 */
#include "models/nddo_gaussian/developer_checks.hpp"

#include "models/nddo/atom_setup.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/subset_hamiltonian.hpp"
#include "numeric/kernels/orthogonal_polynomials.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Eigenvalues at or below this fraction of the largest |eigenvalue| are
// left out of the inverses of the normal and metric matrices: their inverse
// would only amplify rounding.
constexpr double kEigenCutoff = 1e-12;

int set_count(const nddo_atom_type_rec* e, int set) { return nddo_gauss_set{e, set}.count(); }

// Pseudo-inverse V diag(1/lambda) V^T (dense n x n, symmetric) of the
// packed matrix A from its eigen-decomposition; returns the number of
// eigenvalues left out. lambda and V receive the decomposition.
int pseudo_inverse(const double* A, double* inv, Vec& lambda, Vec& V, int n) {
  Vec work(A, A + i64{n} * (n + 1) / 2);
  lambda.assign(static_cast<std::size_t>(n), 0.0);
  V.assign(static_cast<std::size_t>(n) * n, 0.0);
  eig_jacobi(work.data(), V.data(), lambda.data(), n, 0);
  double top = 0.0;
  for (double l : lambda) top = std::max(top, std::fabs(l));
  std::fill(inv, inv + i64{n} * n, 0.0);
  int dropped = 0;
  for (int k = 0; k < n; ++k) {
    const double l = lambda[static_cast<std::size_t>(k)];
    // The test is on the magnitude, so negative eigenvalues of sufficient size are kept. With
    // eigenvalues 2 and 1e-13 the limit is 2e-12 and the second is dropped; a zero matrix drops
    // all of them and leaves inv zero.
    if (std::fabs(l) <= kEigenCutoff * top || l == 0.0) {
      ++dropped;
      continue;
    }
    const double* v = V.data() + i64{k} * n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) inv[i64{i} * n + j] += v[i] * v[j] / l;
  }
  return dropped;
}

void print_row(const char* label, const double* v, int n) {
  std::printf("%s\n", label);
  // In the calls here a negative column count goes with data stored by rows, a positive one with
  // data stored by columns, and 0 with a packed triangle. An empty row prints its label alone.
  if (n > 0) out_print_matrix(v, 1, -n, 0);
}

// The subset of one or two atoms of the pair driver: their coordinates and
// the global ranges of their functions.
void add_subset(double* U, double* F, const double* xyz, const nddo_atom_type_rec* const* atoms,
                const int* starts, const int* counts, int m) {
  int nv = 0;
  // counts holds the m o-counts first and the m v-counts after them, so the v part starts at index
  // m.
  for (int i = 0; i < m; ++i) nv += counts[m + i];
  nddo_subset_args a;
  a.coords = xyz;
  a.atoms = atoms;
  a.starts = starts;
  a.counts = counts;
  a.m = m;
  a.k = nv > 0 ? 4 : 0;
  // The separate-atom branch of the driver passes the same U and F in two calls, so it depends on
  // this call adding to them rather than overwriting.
  nddo_subset_hamiltonian(U, F, nullptr, a, 1.0);
}

void check_fit_data(const nddo_exponent_fit_data& d) {
  // This must run before the objective sizes its buffers from the counts and divides a set index
  // by n_per_y.
  if (d.n_points < 1 || d.n_per_y < 1 || d.n_y < 1 || d.n_terms < 1 || !d.targets ||
      !d.weights || !d.x || !d.y) {
    std::printf("\n exponent fit: %d points, %d sets per y, %d y values, %d terms: each must be"
                " at least 1\n",
                d.n_points, d.n_per_y, d.n_y, d.n_terms);
    run_abort();
  }
}

} // namespace

double nddo_atom_pair_driver(const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomB,
                             double r) {
  const nddo_atom_type_rec* atoms[2] = {atomA, atomB};
  const int noA = set_count(atomA, 0), noB = set_count(atomB, 0);
  const int nvA = set_count(atomA, 1), nvB = set_count(atomB, 1);
  const int n = noA + noB + nvA + nvB;
  const int u = atomA->nval + atomB->nval;
  // An odd electron needs an orbital of its own: 5 electrons take 3 functions. Past this check
  // nocc <= n, which keeps the eigenvalue reads below in range.
  if ((u + 1) / 2 > n) {
    std::printf("\n atom pair: %d electrons do not fit %d functions\n", u, n);
    run_abort();
  }
  const i64 nh = i64{n} * (n + 1) / 2;
  Vec F(static_cast<std::size_t>(nh), 0.0), occ(static_cast<std::size_t>(n), 0.0);
  nddo_spherical_occupations(occ.data(), atoms, 2);
  double U = 0.0;
  if (r > 0.0) {
    const double xyz[6] = {0.0, 0.0, 0.5 * r, 0.0, 0.0, -0.5 * r};
    // With noA = 4, noB = 1, nvA = 9 and nvB = 4 the ranges start at 0, 4, 5 and 14, for n = 18.
    const int starts[4] = {0, noA, noA + noB, noA + noB + nvA};
    const int counts[4] = {noA, noB, nvA, nvB};
    add_subset(&U, F.data(), xyz, atoms, starts, counts, 2);
  } else {
    // Each atom alone at the origin, into its own rows and columns.
    const double xyz[3] = {0.0, 0.0, 0.0};
    // The starts are positions in the joint two-atom order, not in an order of B alone, so F has
    // the same layout as for r > 0 and its A-B elements stay zero.
    const int startsB[2] = {noA, noA + noB + nvA}, countsB[2] = {noB, nvB};
    add_subset(&U, F.data(), xyz, atoms + 1, startsB, countsB, 1);
    const int startsA[2] = {0, noA + noB}, countsA[2] = {noA, nvA};
    add_subset(&U, F.data(), xyz, atoms, startsA, countsA, 1);
  }
  std::printf("r=%12.10lf\n", r);
  std::printf("U=%15.10lf\n", U);
  print_row("o:", occ.data(), n);
  std::printf("F:\n");
  out_print_matrix(F.data(), n, 0, 0);

  double fo = 0.0;
  for (int i = 0; i < n; ++i)
    fo += F[static_cast<std::size_t>(nddo_gauss_packed(i, i))] * occ[static_cast<std::size_t>(i)];
  Vec work = F, C(static_cast<std::size_t>(n) * n), e(static_cast<std::size_t>(n));
  eig_jacobi(work.data(), C.data(), e.data(), n, 0);
  double eo = 0.0;
  // Fills the first u / 2 eigenvectors doubly, which relies on ascending eigenvalues. For u = 5
  // the sum is 2 (e0 + e1) + e2, and eo - fo compares it with the trace over the spherical
  // occupations.
  for (int i = 0; i < u / 2; ++i) eo += e[static_cast<std::size_t>(i)];
  eo *= 2.0;
  if (u % 2 != 0) eo += e[static_cast<std::size_t>(u / 2)];
  const double E = U + fo;
  std::printf("E=%15.10lf fo=%13.10lf eo-fo=%13.10lf\n", E, fo, eo - fo);
  // Rounding up puts a singly filled orbital into the occupied list.
  const int nocc = (u + 1) / 2;
  print_row("eo:", e.data(), nocc);
  print_row("ev:", e.data() + nocc, n - nocc);
  print_row("e:", e.data(), n);
  std::printf("C:\n");
  out_print_matrix(C.data(), n, n, 0);
  std::fflush(stdout);
  return E;
}

void nddo_exponent_fit_objective(double* f, double* g, const nddo_exponent_fit_data& d, double b) {
  check_fit_data(d);
  const int np = d.n_points, nt = d.n_terms;
  const i64 ntp = i64{nt} * (nt + 1) / 2;
  Vec phi(static_cast<std::size_t>(np) * nt), M(static_cast<std::size_t>(ntp)),
      Minv(static_cast<std::size_t>(nt) * nt), v(static_cast<std::size_t>(nt)),
      c(static_cast<std::size_t>(nt)), lambda, V;
  // Legendre values at the points, the same for every set.
  Vec P(static_cast<std::size_t>(np) * nt);
  for (int j = 0; j < np; ++j) spf_legendre(P.data() + i64{j} * nt, nt - 1, d.x[j]);
  *f = 0.0;
  if (g) *g = 0.0;
  int dropped = 0;
  for (int s = 0; s < d.n_y * d.n_per_y; ++s) {
    // Integer division maps consecutive sets to one y: with n_per_y = 3, sets 0 to 2 use y[0] and
    // sets 3 to 5 use y[1].
    const double ys = d.y[s / d.n_per_y];
    const double* t = d.targets + i64{s} * np;
    const double* w = d.weights + i64{s} * np;
    // The normal equations M c = v belong to one set, so both sums restart here. phi is
    // overwritten point by point and stays valid for the residual loop of the same set.
    std::fill(M.begin(), M.end(), 0.0);
    std::fill(v.begin(), v.end(), 0.0);
    for (int j = 0; j < np; ++j) {
      const double ex = std::exp(-b * d.x[j] * ys);
      double* pj = phi.data() + i64{j} * nt;
      for (int k = 0; k < nt; ++k) pj[k] = P[static_cast<std::size_t>(i64{j} * nt + k)] * ex;
      for (int k = 0; k < nt; ++k) {
        v[static_cast<std::size_t>(k)] += w[j] * pj[k] * t[j];
        for (int l = 0; l <= k; ++l)
          M[static_cast<std::size_t>(i64{k} * (k + 1) / 2 + l)] += w[j] * pj[k] * pj[l];
      }
    }
    // When terms are nearly dependent over the points, the filtered inverse gives a bounded c
    // instead of failing; the omissions of all sets are reported together after the loop.
    dropped += pseudo_inverse(M.data(), Minv.data(), lambda, V, nt);
    for (int k = 0; k < nt; ++k) {
      double ck = 0.0;
      for (int l = 0; l < nt; ++l) ck += Minv[static_cast<std::size_t>(i64{k} * nt + l)] * v[static_cast<std::size_t>(l)];
      c[static_cast<std::size_t>(k)] = ck;
    }
    // At the least-squares coefficients df/dc = 0, so df/db is the partial
    // derivative at fixed c: d phi_k / db = -x y phi_k.
    for (int j = 0; j < np; ++j) {
      const double* pj = phi.data() + i64{j} * nt;
      double model = 0.0;
      for (int k = 0; k < nt; ++k) model += c[static_cast<std::size_t>(k)] * pj[k];
      const double res = t[j] - model;
      *f += w[j] * res * res;
      // The sign is positive because two minus signs cancel: d res / db = -d model / db, and d
      // model / db = -x y model.
      if (g) *g += 2.0 * w[j] * res * model * d.x[j] * ys;
    }
  }
  if (dropped > 0)
    std::printf(" exponent fit: %d eigenvalues of the normal equations at or below %.0e of the"
                " largest left out (b=%.10lf)\n",
                dropped, kEigenCutoff, b);
}

double nddo_exponent_fit(const nddo_exponent_fit_data& d) {
  constexpr double kStep = 1e-4, kMaxStep = 0.25, kDone = 1e-6;
  constexpr int kIterations = 16;
  double b = 0.0, previous = HUGE_VAL;
  for (int it = 0; it < kIterations; ++it) {
    double f = 0.0, g = 0.0, fp = 0.0, gp = 0.0, fm = 0.0, gm = 0.0;
    nddo_exponent_fit_objective(&fp, &gp, d, b + kStep);
    nddo_exponent_fit_objective(&fm, &gm, d, b - kStep);
    nddo_exponent_fit_objective(&f, &g, d, b);
    // The curvature is a central difference of analytic gradients, so the f values at b + kStep
    // and b - kStep are not used.
    const double h = (gp - gm) / (2.0 * kStep);
    // Newton step on |h|; with a flat derivative the step is the longest
    // one downhill (none at all for a zero gradient).
    double step = 0.0;
    // Dividing by |h| keeps the step opposite to g even where the curvature is negative. For g = 2
    // and h = -10 the step is -0.2, downhill, where a plain Newton step would go up by 0.2.
    if (h != 0.0) step = -g / std::fabs(h);
    else if (g != 0.0) step = g > 0.0 ? -kMaxStep : kMaxStep;
    if (std::fabs(step) > kMaxStep) step = step > 0.0 ? kMaxStep : -kMaxStep;
    std::printf("b=%13.10lf f=%14.12lf g=%13.10lf h=%13.10lf d=%13.10lf\n", b, f, g, h, step);
    std::fflush(stdout);
    // The test looks at the step already taken, so the line just printed describes the b that is
    // returned and the newly computed step is discarded. HUGE_VAL prevents a stop on the first
    // pass. The last of the 16 passes also only evaluates, so at most 15 steps are applied and |b|
    // cannot exceed 3.75.
    if (previous <= kDone || it == kIterations - 1) break;
    b += step;
    previous = std::fabs(step);
  }
  return b;
}

void nddo_pair_index_lists(std::vector<int>& onecentre, std::vector<int>& twocentre, int n_oA,
                           int n_oB, int n_vA, int n_vB) {
  // fa and fb hold joint positions in ascending order. With n_oA = n_oB = n_vA = 1 and n_vB = 0
  // they are {0, 2} and {1}; onecentre becomes {0, 3, 5, 2} and twocentre {1, 4}. Together the
  // lists cover each of the 6 packed pairs once.
  std::vector<int> fa, fb;
  for (int i = 0; i < n_oA; ++i) fa.push_back(i);
  for (int i = 0; i < n_vA; ++i) fa.push_back(n_oA + n_oB + i);
  for (int i = 0; i < n_oB; ++i) fb.push_back(n_oA + i);
  for (int i = 0; i < n_vB; ++i) fb.push_back(n_oA + n_oB + n_vA + i);
  onecentre.clear();
  twocentre.clear();
  for (const std::vector<int>* f : {&fa, &fb})
    for (std::size_t i = 0; i < f->size(); ++i)
      for (std::size_t j = 0; j <= i; ++j)
        onecentre.push_back(static_cast<int>(nddo_gauss_packed((*f)[i], (*f)[j])));
  // A v function of A comes after the o functions of B, so a may be larger or smaller than b; the
  // packed index has to accept either order.
  for (int b : fb)
    for (int a : fa) twocentre.push_back(static_cast<int>(nddo_gauss_packed(a, b)));
}

void nddo_packed_submatrix_gather(const double* packed, double* out, const int* columns,
                                  const int* rows, int width, int height, int rectangular) {
  if (rectangular != 0) {
    for (int i = 0; i < height; ++i)
      for (int j = 0; j < width; ++j)
        out[i64{i} * width + j] = packed[nddo_gauss_packed(rows[i], columns[j])];
    return;
  }
  // The result is a symmetric sub-matrix when rows and columns are the same list, as in the calls
  // here that ask for a triangle.
  for (int i = 0; i < height; ++i)
    for (int j = 0; j <= i; ++j)
      out[i64{i} * (i + 1) / 2 + j] = packed[nddo_gauss_packed(rows[i], columns[j])];
}

nddo_projection_residuals nddo_onecentre_pair_projection_test(
    const double* posA, const double* posB, const double* posC, const nddo_atom_type_rec* atomA,
    const nddo_atom_type_rec* atomB, const nddo_atom_type_rec* atomC) {
  const nddo_atom_type_rec* atoms[3] = {atomA, atomB, atomC};
  const double xyz[9] = {posA[0], posA[1], posA[2], posB[0], posB[1],
                         posB[2], posC[0], posC[1], posC[2]};
  const int noA = set_count(atomA, 0), noB = set_count(atomB, 0), noC = set_count(atomC, 0);
  const int nvA = set_count(atomA, 1), nvB = set_count(atomB, 1), nvC = set_count(atomC, 1);
  const int nA = noA + nvA, nB = noB + nvB, nf = nA + nB;
  const int with_v = nvA + nvB + nvC > 0 ? 1 : 0;
  const int n3 = nf + noC + nvC;
  const i64 nh = i64{nf} * (nf + 1) / 2;

  // H: the potential of the third atom over the functions of A and B, the
  // two-atom matrix taken out of the three-atom one at the positions of A's
  // and B's functions there (o of A, B, C, then v of A, B, C).
  Vec V3(static_cast<std::size_t>(i64{n3} * (n3 + 1) / 2), 0.0),
      H(static_cast<std::size_t>(nh), 0.0);
  nddo_gauss_potential_matrix(V3.data(), xyz, atoms, 3, with_v);
  std::vector<int> place(static_cast<std::size_t>(nf));
  // Steps over the o functions of C, which sit between the o and v parts in the three-atom order.
  // With noA = 4, noB = 1 and noC = 1, function 5, the first v, moves to 6.
  for (int i = 0; i < nf; ++i) place[static_cast<std::size_t>(i)] = i < noA + noB ? i : i + noC;
  nddo_packed_submatrix_gather(V3.data(), H.data(), place.data(), place.data(), nf, nf, 0);
  {
    Vec V2(static_cast<std::size_t>(nh), 0.0);
    nddo_gauss_potential_matrix(V2.data(), xyz, atoms, 2, with_v);
    // Subtracting the two-atom potentials leaves what the third atom adds. Both matrices must use
    // the same functions of A and B, so with_v is shared.
    for (i64 k = 0; k < nh; ++k) H[static_cast<std::size_t>(k)] -= V2[static_cast<std::size_t>(k)];
  }
  // Rows and columns of S are themselves packed pair indices, so oc and tc can address S as well
  // as H. The size grows with the fourth power of nf: nf = 8 gives nh = 36 and 666 elements.
  Vec S(static_cast<std::size_t>(nh * (nh + 1) / 2), 0.0);
  nddo_eri_full_packed(S.data(), xyz, atoms, 2, nvA + nvB > 0 ? 4 : 0);

  std::vector<int> oc, tc;
  nddo_pair_index_lists(oc, tc, noA, noB, nvA, nvB);
  const int noc = static_cast<int>(oc.size()), ntc = static_cast<int>(tc.size());

  // The metric over the one-centre pairs and its (pseudo-)inverse.
  Vec Bm(static_cast<std::size_t>(i64{noc} * (noc + 1) / 2)), Binv(static_cast<std::size_t>(noc) * noc),
      lambda, vectors;
  nddo_packed_submatrix_gather(S.data(), Bm.data(), oc.data(), oc.data(), noc, noc, 0);
  const int dropped = pseudo_inverse(Bm.data(), Binv.data(), lambda, vectors, noc);
  print_row("v:", lambda.data(), noc);
  std::printf("B:\n");
  out_print_matrix(vectors.data(), noc, noc, 0);
  if (dropped > 0)
    std::printf(" %d eigenvalues of the one-centre metric at or below %.0e of the largest left"
                " out\n",
                dropped, kEigenCutoff);

  // X: one-centre by two-centre block (noc rows of ntc); C = B^-1 X.
  Vec X(static_cast<std::size_t>(noc) * ntc), C(static_cast<std::size_t>(noc) * ntc, 0.0),
      Q(static_cast<std::size_t>(ntc) * ntc);
  nddo_packed_submatrix_gather(S.data(), X.data(), tc.data(), oc.data(), ntc, noc, 1);
  for (int i = 0; i < noc; ++i)
    for (int k = 0; k < noc; ++k) {
      const double bik = Binv[static_cast<std::size_t>(i64{i} * noc + k)];
      for (int j = 0; j < ntc; ++j)
        C[static_cast<std::size_t>(i64{i} * ntc + j)] += bik * X[static_cast<std::size_t>(i64{k} * ntc + j)];
    }
  std::printf("C:\n");
  out_print_matrix(C.data(), noc, -ntc, 0);
  nddo_packed_submatrix_gather(S.data(), Q.data(), tc.data(), tc.data(), ntc, ntc, 1);
  std::printf("Q:\n");
  out_print_matrix(Q.data(), ntc, -ntc, 0);
  nddo_projection_residuals res;
  for (int i = 0; i < ntc; ++i)
    for (int j = 0; j < ntc; ++j) {
      // Subtracts X^T B^-1 X element by element, leaving the part of the two-centre Coulomb block
      // that one-centre pairs cannot carry. Q can be updated in place because an element depends
      // on no other element of Q.
      double q = Q[static_cast<std::size_t>(i64{i} * ntc + j)];
      for (int k = 0; k < noc; ++k)
        q -= X[static_cast<std::size_t>(i64{k} * ntc + i)] * C[static_cast<std::size_t>(i64{k} * ntc + j)];
      Q[static_cast<std::size_t>(i64{i} * ntc + j)] = q;
      res.coulomb = std::max(res.coulomb, std::fabs(q));
    }
  std::printf("Q:\n");
  out_print_matrix(Q.data(), ntc, -ntc, 0);

  std::printf("H:\n");
  out_print_matrix(H.data(), nf, 0, 0);
  Vec Hoc(static_cast<std::size_t>(noc)), Htc(static_cast<std::size_t>(ntc));
  for (int k = 0; k < noc; ++k) Hoc[static_cast<std::size_t>(k)] = H[static_cast<std::size_t>(oc[static_cast<std::size_t>(k)])];
  for (int j = 0; j < ntc; ++j) Htc[static_cast<std::size_t>(j)] = H[static_cast<std::size_t>(tc[static_cast<std::size_t>(j)])];
  // oc lists the pairs of A first, in packed-triangle order, so Hoc splits at ocA into two
  // triangles that print directly.
  const int ocA = nA * (nA + 1) / 2;
  std::printf("Hii:\n");
  out_print_matrix(Hoc.data(), nA, 0, 0);
  std::printf("Hjj:\n");
  out_print_matrix(Hoc.data() + ocA, nB, 0, 0);
  std::printf("Hij:\n");
  out_print_matrix(Htc.data(), nA, nB, 0);
  for (int j = 0; j < ntc; ++j) {
    // C was fitted in the Coulomb metric alone; applying it unchanged to the potential shows how
    // far the same coefficients carry over.
    double h = Htc[static_cast<std::size_t>(j)];
    for (int k = 0; k < noc; ++k)
      h -= C[static_cast<std::size_t>(i64{k} * ntc + j)] * Hoc[static_cast<std::size_t>(k)];
    Htc[static_cast<std::size_t>(j)] = h;
    res.potential = std::max(res.potential, std::fabs(h));
  }
  std::printf("Hij:\n");
  out_print_matrix(Htc.data(), nA, nB, 0);
  std::fflush(stdout);
  return res;
}

} // namespace talvero
