/*
 * Measures how far two blocks remain apart when one of them may be turned: atom blocks by a
 * general rotation, bond blocks by an angle about the z axis, either with an optional inversion.
 * Rotations and their derivatives become block-diagonal harmonic matrices, which multiply a block
 * from both sides. The rotated blocks give the squared difference and its derivatives, and these
 * drive Newton-type steps. The distance functions launch such searches from a grid of rotations or
 * angles and keep the lowest value, a squared norm without a root. Two checks at the end compare
 * the derivatives with differences.
 */
#include "models/dm_blocks/dm_block_distances.hpp"
#include "models/dm_blocks/dm_block_frame.hpp"

#include "dft/grids/lebedev.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

// Degree 3 has (3 + 1)^2 = 16 harmonics, and the fixed-size arrays hold no more.
// dm_rotate_block_to_axis and the two distance functions enforce this through require_degree; the
// other functions rely on their callers.
constexpr int kMaxW = 16;
constexpr int kMat = kMaxW * kMaxW;

// Harmonic rotation matrices D, dD_k, d2D_kl (1, 4 or 10 dense w x w
// column-major blocks at D + c kMat) from the rotation and its derivatives
// Rd (the layout of spf_harmonic_tables).
void harmonic_blocks(double* D, const double* Rd, int L, int order) {
  // The matrix, 3 first and 6 second derivatives: 1, 4 or 10 components by order.
  const int w = (L + 1) * (L + 1), nc = order < 1 ? 1 : order == 1 ? 4 : 10;
  double tab[4][49 * 10];
  double* out[4] = {tab[0], tab[1], tab[2], tab[3]};
  spf_harmonic_tables(out, Rd, L, order);
  for (int c = 0; c < nc; ++c) {
    double* M = D + c * kMat;
    // Degrees do not mix, so all entries outside the diagonal blocks stay zero. Degree l occupies
    // rows and columns l^2 to l^2 + 2 l, for l = 2 that is 4 to 8. The tables are row-major, and
    // the copy turns them column-major.
    std::fill(M, M + w * w, 0.0);
    for (int l = 0; l <= L; ++l) {
      const int m = 2 * l + 1, o = l * l;
      const double* Dl = tab[l] + c * m * m;
      for (int mu = 0; mu < m; ++mu)
        for (int nu = 0; nu < m; ++nu) M[(o + mu) + w * (o + nu)] = Dl[m * mu + nu];
    }
  }
}

// C = A B (transB: A B^T), dense column-major, a x k times k x b.
void mult(double* C, const double* A, const double* B, int a, int k, int b, bool transB) {
  // C is written while A and B are still being read, so it must not overlap either of them.
  for (int j = 0; j < b; ++j)
    for (int i = 0; i < a; ++i) {
      double s = 0;
      for (int m = 0; m < k; ++m) s += A[i + a * m] * (transB ? B[j + b * m] : B[m + k * j]);
      C[i + a * j] = s;
    }
}

void unpack(double* M, const double* P, int w) {
  for (int i = 0; i < w; ++i)
    for (int j = 0; j <= i; ++j) M[i + w * j] = M[j + w * i] = P[i * (i + 1) / 2 + j];
}
// Packs M + M^T (sym) or M.
void pack(double* P, const double* M, int w, bool sym) {
  // Only with sym is the upper triangle read. Without it M must already be symmetric, or half of
  // it is silently lost.
  for (int i = 0, at = 0; i < w; ++i)
    for (int j = 0; j <= i; ++j, ++at) P[at] = sym ? M[i + w * j] + M[j + w * i] : M[i + w * j];
}
double packed_dot(const double* X, const double* Y, int w) {
  double s = 0;
  // Off-diagonal entries count twice, so the result equals the sum over the full w x w matrices.
  for (int i = 0, at = 0; i < w; ++i)
    for (int j = 0; j <= i; ++j, ++at) s += (i == j ? 1.0 : 2.0) * X[at] * Y[at];
  return s;
}

// Degrees beyond the harmonic rotation tables stop the run.
void require_degree(int L, const char* what) {
  if (L < 0 || L > 3) {
    std::printf("dm: %s of degree %d (0 to 3 supported)\n", what, L);
    run_abort();
  }
}

// Parameter pair (k, l), k >= l, of second-derivative component p = k (k + 1) / 2 + l; p = 4 is
// the pair (2, 1).
constexpr int kPairK[6] = {0, 1, 1, 2, 2, 2}, kPairL[6] = {0, 0, 1, 0, 1, 2};

} // namespace

void dm_harmonic_rotation(double* D, const double* R, int L) {
  double Rd[90] = {};
  std::copy(R, R + 9, Rd);
  double M[kMat];
  harmonic_blocks(M, Rd, L, 0);
  const int w = (L + 1) * (L + 1);
  std::copy(M, M + w * w, D);
}

void dm_rotate_block_to_axis(double* block, const double* vector, int L1, int L2) {
  require_degree(L1, "block rotation");
  require_degree(L2, "block rotation");
  // The negated comparison also stops on NaN components, for which a test for <= 0 would be false.
  if (!(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2] > 0)) {
    std::printf("dm: block rotation to the axis of a zero vector\n");
    run_abort();
  }
  double frame[90], R[9];
  mol_unit_vector_derivs(frame, vector, 0);
  // Coordinates in the frame are F^T x; F^T has the frame axes as rows.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i + 3 * j] = frame[3 * i + j];
  const int w1 = (L1 + 1) * (L1 + 1), w2 = (L2 + 1) * (L2 + 1);
  double D1[kMat], D2[kMat], T[kMat];
  dm_harmonic_rotation(D1, R, L1);
  dm_harmonic_rotation(D2, R, L2);
  // The block becomes D1 block D2^T. T is needed because mult cannot work in place; the second
  // product may write to block since it reads only T and D2.
  mult(T, D1, block, w1, w1, w2, false);
  mult(block, T, D2, w1, w2, w2, true);
}

namespace {

// Per-degree harmonic rotation tables: tab[l] holds component c (0 the
// matrix, 1-3 first, 4-9 second derivatives) at c (2l+1)^2, row-major.
struct HarmonicTables {
  double tab[4][49 * 10];
  int L;
  // At degree 2, component 4 begins at 4 * 25 = 100.
  const double* at(int l, int c) const { return tab[l] + c * (2 * l + 1) * (2 * l + 1); }
};

// C = D_c X for the block-diagonal D_c (w x w) and X (w x w), column-major.
void left_block_diag(double* C, const HarmonicTables& h, int c, const double* X, int w) {
  // Degrees 0 to L cover the w rows without gaps, so C is written completely and needs no
  // clearing. C must be separate from X.
  for (int l = 0; l <= h.L; ++l) {
    const int m = 2 * l + 1, o = l * l;
    const double* Dl = h.at(l, c);
    for (int j = 0; j < w; ++j)
      for (int mu = 0; mu < m; ++mu) {
        double s = 0;
        for (int nu = 0; nu < m; ++nu) s += Dl[m * mu + nu] * X[(o + nu) + w * j];
        C[(o + mu) + w * j] = s;
      }
  }
}
// C = X D_c^T.
void right_block_diag_t(double* C, const double* X, const HarmonicTables& h, int c, int w) {
  // Mirror image of left_block_diag: degree l fills columns l^2 to l^2 + 2 l of C.
  for (int l = 0; l <= h.L; ++l) {
    const int m = 2 * l + 1, o = l * l;
    const double* Dl = h.at(l, c);
    for (int mu = 0; mu < m; ++mu)
      for (int i = 0; i < w; ++i) {
        double s = 0;
        for (int nu = 0; nu < m; ++nu) s += X[i + w * (o + nu)] * Dl[m * mu + nu];
        C[i + w * (o + mu)] = s;
      }
  }
}

} // namespace

void dm_rotate_atom_block(double* out, const double* A, const double* basis, const double* r,
                          int inverted, int L, int order) {
  const int w = (L + 1) * (L + 1), np = w * (w + 1) / 2;
  const int nc = order < 1 ? 1 : order == 1 ? 4 : 10;
  double Rd[90] = {};
  mol_rotation_from_params(Rd, nullptr, basis, r, order < 0 ? 0 : order);
  // Negating the whole array covers the derivatives too, as the derivative of -R is -dR.
  if (inverted)
    for (double& v : Rd) v = -v;
  HarmonicTables h;
  h.L = L;
  double* tabs[4] = {h.tab[0], h.tab[1], h.tab[2], h.tab[3]};
  spf_harmonic_tables(tabs, Rd, L, order < 0 ? 0 : order);
  double Ad[kMat], ADt[kMat], M[kMat], N[kMat], ADk[3 * kMat];
  unpack(Ad, A, w);
  // A D^T is kept because the derivatives below need it again; D_k A D^T and D_kl A D^T differ
  // from the value only in the left factor.
  right_block_diag_t(ADt, Ad, h, 0, w);
  left_block_diag(M, h, 0, ADt, w);
  pack(out, M, w, false);
  if (nc == 1) return;
  // With A symmetric, the first derivative is D_k A D^T plus its transpose, which pack adds. The
  // products A D_k^T are stored for all three k, since the second-order loop combines them in
  // pairs.
  for (int k = 0; k < 3; ++k) {
    right_block_diag_t(ADk + k * kMat, Ad, h, 1 + k, w);
    left_block_diag(M, h, 1 + k, ADt, w);
    pack(out + (1 + k) * np, M, w, true);
  }
  if (nc == 4) return;
  // The second derivative is D_kl A D^T + D_k A D_l^T plus the transpose of both. For k = l the
  // transpose supplies the factor 2 on D_k A D_k^T.
  for (int p = 0; p < 6; ++p) {
    left_block_diag(M, h, 4 + p, ADt, w);
    left_block_diag(N, h, 1 + kPairK[p], ADk + kPairL[p] * kMat, w);
    for (int e = 0; e < w * w; ++e) M[e] += N[e];
    pack(out + (4 + p) * np, M, w, true);
  }
}

void dm_block_rotation_objective(double* result, const double* A, const double* B,
                                 const double* basis, const double* r, int inverted, int L,
                                 int order) {
  const int w = (L + 1) * (L + 1), np = w * (w + 1) / 2;
  // Degree 3 has 16 * 17 / 2 = 136 packed entries, times up to 10 components.
  double rot[10 * 136], E[136];
  dm_rotate_atom_block(rot, A, basis, r, inverted, L, order);
  for (int e = 0; e < np; ++e) E[e] = rot[e] - B[e];
  // All ten slots are cleared at any order, so result needs room for ten values and entries above
  // the requested order read as zero.
  std::fill(result, result + 10, 0.0);
  result[0] = packed_dot(E, E, w);
  if (order < 1) return;
  for (int k = 0; k < 3; ++k) result[1 + k] = 2 * packed_dot(rot + (1 + k) * np, E, w);
  if (order < 2) return;
  // With r the rotated block and E = r - B, f_kl = 2 (<r_kl, E> + <r_k, r_l>). The second term
  // remains at a perfect match, where E = 0.
  for (int p = 0; p < 6; ++p)
    result[4 + p] = 2 * (packed_dot(rot + (4 + p) * np, E, w) +
                         packed_dot(rot + (1 + kPairK[p]) * np, rot + (1 + kPairL[p]) * np, w));
}

int dm_minimize_rotation_local(double* value, double* q, const double* A, const double* B,
                               int inverted, int L, double tol, double floor, double radius,
                               int max_steps) {
  // Each step builds a new basis at the current q and differentiates at parameter zero there, so
  // gradient and Hessian belong to the rotation reached so far.
  const double r0[3] = {0, 0, 0};
  for (int step = 0; step < max_steps; ++step) {
    double U[16], res[10];
    orth_complement_basis(U, q, 4);
    dm_block_rotation_objective(res, A, B, U, r0, inverted, L, 2);
    const double* g = res + 1;
    // The only success test is a small gradient, and value is written on this path alone. After
    // max_steps the function returns 1 with value unset and q at the last step taken.
    if (std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) <= tol) {
      *value = res[0];
      return 0;
    }
    double H[6], V[9], h[3], ge[3], x[3], s[3];
    std::copy(res + 4, res + 10, H);
    eig_jacobi(H, V, h, 3, 0);
    for (int k = 0; k < 3; ++k) {
      // Curvatures close to zero are lifted to floor whatever their sign: with the floor 1e-10
      // used below, -1e-12 becomes 1e-10. Larger negative ones reach the trust step unchanged.
      if (std::fabs(h[k]) < floor) h[k] = floor;
      ge[k] = V[3 * k] * g[0] + V[3 * k + 1] * g[1] + V[3 * k + 2] * g[2];
    }
    vec_trust_step_diag(x, ge, h, nullptr, nullptr, 3, radius);
    // The columns of V are the eigenvectors. ge is the gradient in that basis, and this turns the
    // step x back into the three rotation parameters.
    for (int m = 0; m < 3; ++m) s[m] = V[m] * x[0] + V[3 + m] * x[1] + V[6 + m] * x[2];
    mol_rotation_from_params(nullptr, q, U, s, -1);
  }
  return 1;
}

// Number of searches made by dm_atom_block_distance, so the order and the angle count must match
// those there. At L = 1 it is the rule of order 11 times 12 angles.
int dm_atom_block_start_count(int L) { return grid_lebedev_count(6 * L + 5) * (6 * L + 6); }

double dm_atom_block_distance(double* result, const double* A, const double* B, int inverted,
                              int L) {
  require_degree(L, "atom block distance");
  const int order = 6 * L + 5, npts = grid_lebedev_count(order), nang = 6 * L + 6;
  std::vector<double> xyz(3 * npts), wts(npts);
  grid_lebedev_points(xyz.data(), wts.data(), npts);
  // A sum of squares cannot be negative, so -1 marks that no start has converged yet. The caller
  // receives it if all of them fail.
  double best = -1;
  for (int p = 0; p < npts; ++p)
    for (int i = 0; i < nang; ++i) {
      double M[9], q[4], f;
      mol_rotation_axis_angle(M, xyz.data() + 3 * p, 2 * std::numbers::pi * i / nang);
      mol_best_rotation_quaternion(q, M);
      // The step radius shrinks as the grid gets finer, at L = 1 to 0.5 / 11 or about 0.045. A
      // start that has not converged within 128 steps prints a question mark and is dropped; the
      // others still count.
      if (dm_minimize_rotation_local(&f, q, A, B, inverted, L, 1e-6, 1e-10, 0.5 / order, 128)) {
        std::printf("?");
        continue;
      }
      if (best < 0 || f < best) best = f;
    }
  if (result) *result = best;
  return best;
}

void dm_rotate_bond_block_about_axis(double* out, const double* A, int mode, int La, int Lb,
                                     int order, double t) {
  const int wa = (La + 1) * (La + 1), wb = (Lb + 1) * (Lb + 1);
  const double c = std::cos(t), s = std::sin(t), sg = (mode & 1) ? -1.0 : 1.0;
  double Rd[90] = {};
  // Column-major turn by t about z, with its first and second derivatives in t.
  const double R[9] = {c, s, 0, -s, c, 0, 0, 0, 1}, dR[9] = {-s, c, 0, -c, -s, 0, 0, 0, 0},
               d2R[9] = {-c, -s, 0, s, -c, 0, 0, 0, 0};
  for (int k = 0; k < 9; ++k) {
    // t stands in for the first of three rotation parameters, so its first derivative is component
    // 1 (offset 9) and its second component 4 (offset 36). The remaining components stay zero
    // because nothing depends on the other two parameters.
    Rd[k] = sg * R[k];
    Rd[9 + k] = sg * dR[k];
    Rd[36 + k] = sg * d2R[k];
  }
  const int o = order < 0 ? 0 : order > 2 ? 2 : order;
  // Ten blocks for each side plus A', T and U make 23.
  double work[23 * kMat];
  double* Da = work;             // 10 blocks; only c = 0, 1, 4 used
  double* Db = Da + 10 * kMat;
  double* Ap = Db + 10 * kMat;   // A'
  double* T = Ap + kMat;
  double* U = T + kMat;
  harmonic_blocks(Da, Rd, La, o);
  harmonic_blocks(Db, Rd, Lb, o);
  // With mode & 2 the input is stored wb x wa and enters transposed, so A' is wa x wb in both
  // cases.
  for (int i = 0; i < wa; ++i)
    for (int j = 0; j < wb; ++j) Ap[i + wa * j] = (mode & 2) ? A[j + wb * i] : A[i + wa * j];
  const int n = wa * wb;
  // Forms scale * X A' Y^T in the shared scratch T and U. Without add the old contents of dst are
  // not used, so the first call for a component may meet uninitialized output.
  auto sandwich = [&](double* dst, const double* X, const double* Y, double scale, bool add) {
    mult(T, X, Ap, wa, wa, wb, false);
    mult(U, T, Y, wa, wb, wb, true);
    for (int e = 0; e < n; ++e) dst[e] = (add ? dst[e] : 0.0) + scale * U[e];
  };
  sandwich(out, Da, Db, 1, false);
  if (o >= 1) {
    sandwich(out + n, Da + kMat, Db, 1, false);
    sandwich(out + n, Da, Db + kMat, 1, true);
  }
  if (o >= 2) {
    sandwich(out + 2 * n, Da + 4 * kMat, Db, 1, false);
    // Differentiating Da A' Db^T twice yields the mixed term Da' A' Db'^T two times, hence the
    // scale 2.
    sandwich(out + 2 * n, Da + kMat, Db + kMat, 2, true);
    sandwich(out + 2 * n, Da, Db + 4 * kMat, 1, true);
  }
}

void dm_bond_rotation_distance_dn(double* result, const double* A, const double* B, int mode,
                                  int La, int Lb, double t, int order) {
  const int n = (La + 1) * (La + 1) * (Lb + 1) * (Lb + 1);
  double rot[3 * kMat];
  dm_rotate_bond_block_about_axis(rot, A, mode, La, Lb, order, t);
  double f = 0, f1 = 0, f2 = 0;
  for (int e = 0; e < n; ++e) {
    // Bond blocks are stored in full, so each entry counts once, unlike in packed_dot.
    const double E = rot[e] - B[e];
    f += E * E;
    // The derivative parts of rot are filled only up to the requested order, so they must not be
    // read below it.
    if (order >= 1) f1 += 2 * rot[n + e] * E;
    if (order >= 2) f2 += 2 * (rot[2 * n + e] * E + rot[n + e] * rot[n + e]);
  }
  result[0] = f;
  if (order >= 1) result[1] = f1;
  if (order >= 2) result[2] = f2;
}

double dm_bond_rotation_distance(double* result, const double* A, const double* B, int mode,
                                 int La, int Lb, double t) {
  double r[3];
  dm_bond_rotation_distance_dn(r, A, B, mode, La, Lb, t, 0);
  if (result) *result = r[0];
  return r[0];
}

void dm_bond_rotation_distance_d2(double* result, const double* A, const double* B, int mode,
                                  int La, int Lb, double t) {
  dm_bond_rotation_distance_dn(result, A, B, mode, La, Lb, t, 2);
}

int dm_minimize_bond_angle(double* value, double* t, const double* A, const double* B, int mode,
                           int La, int Lb, double tol, double bound) {
  double last = 0;
  for (int step = 0;; ++step) {
    double f[3];
    dm_bond_rotation_distance_d2(f, A, B, mode, La, Lb, *t);
    if (std::fabs(f[1]) <= tol) {
      *value = f[0];
      return 0;
    }
    // Eight updates are allowed, and the ninth evaluation serves only the convergence test. This
    // exit and the next leave value unset, although t may have moved.
    if (step == 8) {
      std::printf("t=%11.8lf?\n", last);
      return 1;
    }
    // Without positive curvature a Newton step has no finite length or heads for a maximum, so
    // this start is given up.
    if (f[2] <= 0) {
      std::printf("t=%11.8lf?\n", f[1]);
      return -1;
    }
    // The clamp limits one update, not the total shift: f' = 2 and f'' = 4 ask for -0.5, which a
    // bound of 0.1 cuts to -0.1.
    last = std::clamp(-f[1] / f[2], -bound, bound);
    *t += last;
  }
}

double dm_bond_block_distance(double* result, const double* A, const double* B, int mode,
                              int La, int Lb) {
  require_degree(La, "bond block distance");
  require_degree(Lb, "bond block distance");
  // The rotated block varies with t at frequencies up to La + Lb, so the number of samples grows
  // with that sum. La = Lb = 1 gives 33 angles; La = Lb = 0 gives one, whose neighbours wrap round
  // to itself.
  const int d = 16 * (La + Lb), m = d + 1;
  std::vector<double> f(m);
  for (int i = 0; i < m; ++i) f[i] = dm_bond_rotation_distance(nullptr, A, B, mode, La, Lb, 2 * std::numbers::pi * i / m);
  double best = *std::min_element(f.begin(), f.end());
  bool any = false;
  for (int i = 0; i < m; ++i) {
    // Angles are periodic, so neighbours are taken modulo m, and adding m keeps the index
    // nonnegative at i = 0. Equal neighbours do not exclude a sample, so the points of a flat
    // bottom stay in.
    if (f[i] > f[(i + m - 1) % m] || f[i] > f[(i + 1) % m]) continue;
    double t = 2 * std::numbers::pi * i / m, v;
    // pi / m is half the sample spacing, so the first update ends no nearer to a neighbouring
    // sample than to its own.
    if (dm_minimize_bond_angle(&v, &t, A, B, mode, La, Lb, 1e-8, std::numbers::pi / m) != 0) continue;
    any = true;
    best = std::min(best, v);
  }
  // A negative result says that no sample could be refined: a smallest sampled value of 0.25 comes
  // back as -0.25.
  if (!any) best = -best;
  if (result) *result = best;
  return best;
}

double dm_check_rotation_objective(const double* A, const double* B, const double* basis,
                                   const double* r, int inverted, int L) {
  const double h = 1e-4;
  double res[10], p[10], m[10], worst = 0;
  dm_block_rotation_objective(res, A, B, basis, r, inverted, L, 2);
  std::printf("f=%10.8lf\n", res[0]);
  for (int k = 0; k < 3; ++k) {
    double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
    rp[k] += h, rm[k] -= h;
    dm_block_rotation_objective(p, A, B, basis, rp, inverted, L, 0);
    dm_block_rotation_objective(m, A, B, basis, rm, inverted, L, 0);
    const double d1 = res[1 + k] - (p[0] - m[0]) / (2 * h);
    // The index picks the diagonal second derivatives, components 4, 6 and 9 for k = 0, 1, 2. They
    // are compared with second differences of f, which divide round-off by h^2 = 1e-8, so larger
    // deviations are normal here than for the first derivatives.
    const double d2 = res[4 + k * (k + 3) / 2] - (p[0] - 2 * res[0] + m[0]) / (h * h);
    std::printf("fx=%13.10lf (%13.10lf)\n", res[1 + k], d1);
    std::printf("fxx=%13.10lf (%13.10lf)\n", res[4 + k * (k + 3) / 2], d2);
    worst = std::max({worst, std::fabs(d1), std::fabs(d2)});
  }
  return worst;
}

double dm_check_bond_rotation(const double* A, const double* B, int mode, int La, int Lb,
                              double t) {
  const double h = 1e-4;
  double f[3], p[3], m[3];
  dm_bond_rotation_distance_d2(f, A, B, mode, La, Lb, t);
  dm_bond_rotation_distance_d2(p, A, B, mode, La, Lb, t + h);
  dm_bond_rotation_distance_d2(m, A, B, mode, La, Lb, t - h);
  // The second derivative is compared with differences of the first, which divides round-off by 2
  // h only, not by h^2 as in the rotation check.
  const double d1 = f[1] - (p[0] - m[0]) / (2 * h), d2 = f[2] - (p[1] - m[1]) / (2 * h);
  std::printf("f0=%15.12lf\n", f[0]);
  std::printf("f1=%15.12lf (%14.10lf)\n", f[1], d1);
  std::printf("f2=%15.12lf (%14.10lf)\n", f[2], d2);
  return std::max(std::fabs(d1), std::fabs(d2));
}

} // namespace talvero
