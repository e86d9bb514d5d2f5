/*
 * Expands an exchange-correlation functional about a closed-shell reference density of free-atom
 * occupations, numerically on an atom-centred grid, as a constant, a matrix over function pairs
 * and a supermatrix over pairs of pairs. Angular counts are chosen first for each atom and radial
 * shell; they fix the grid size, the order of its points and the loop that sums over them. The
 * gradient runs over the same grid twice: one pass differentiates the integrand through the basis
 * functions and stores an energy density and a point derivative, the next uses both for the motion
 * of points, partition weights and angular frames. Results are added to the caller's arrays, so
 * these must hold valid values on entry.
 */
#include "models/nddo_gaussian/xc_expansion.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_contractions.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/grid_counts.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "models/nddo/atom_setup.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;
// The grid build and the weight gradient both pass this value to the partition routines; with
// different values the gradient would no longer belong to the energy.
constexpr int kBecke = 4;
// For l = 4 there are 5 * 6 / 2 = 15 Cartesian components, which go over into 9 spherical ones. A
// higher l would overrun the local buffers of set_values.
constexpr int kMaxCart = 15;  // Cartesian components up to l = 4

// out[d][k], d <= dmax: the d-th derivative of t^k exp(-a t^2) over
// exp(-a t^2).
void poly_1d(double out[3][7], double t, double a, int kmax, int dmax) {
  // Each derivative raises the power by one at most, so two powers beyond kmax are needed; l = 4
  // reaches t^6.
  double pw[10];
  pw[0] = 1.0;
  for (int k = 1; k <= kmax + 2; ++k) pw[k] = pw[k - 1] * t;
  for (int k = 0; k <= kmax; ++k) out[0][k] = pw[k];
  if (dmax < 1) return;
  for (int k = 0; k <= kmax; ++k) out[1][k] = (k >= 1 ? k * pw[k - 1] : 0.0) - 2.0 * a * pw[k + 1];
  if (dmax < 2) return;
  // Differentiating twice gives k(k-1) t^(k-2) - 2a(2k+1) t^k + 4a^2 t^(k+2). For k = 1, a = 1, t
  // = 1 the first derivative is 1 - 2 = -1 and the second 0 - 6 + 4 = -2. The guards on k keep
  // negative indices out of pw.
  for (int k = 0; k <= kmax; ++k)
    out[2][k] = (k >= 2 ? k * (k - 1) * pw[k - 2] : 0.0) - 2.0 * a * (2 * k + 1) * pw[k] +
                4.0 * a * a * pw[k + 2];
}

// Primitives with a r^2 beyond this contribute below 1e-21 of their
// coefficient (times a polynomial of the distance): they are skipped.
constexpr double kExpCut = 48.0;

// One set of one atom at the point: ncomp values per function.
void set_values(double* out, const nddo_gauss_set& s, const double* centre, const double* point,
                int order) {
  // Order 0 gives the value, order 1 adds the three first derivatives and order 2 the six second
  // ones. The components of one function are stored together, so this number is also the stride
  // from function to function.
  const int ncomp = order == 0 ? 1 : order == 1 ? 4 : 10;
  const int* const* tri = nullptr;
  gint_cart_tables(&tri, nullptr, nullptr);
  const double d[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Derivative triples of the 10 components.
  static const int kDer[10][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                                  {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2}};
  for (int l = 0; l <= s.lmax(); ++l) {
    const int nc = (l + 1) * (l + 2) / 2, w = 2 * l + 1;
    double cart[10][kMaxCart];
    for (int q = 0; q < ncomp; ++q) std::fill(cart[q], cart[q] + nc, 0.0);
    const double* c = s.coef(l);
    const double* ex = s.exps(l);
    for (int k = 0; k < s.np(l); ++k) {
      // Skipping a primitive is harmless to the output because cart was cleared first: a set that
      // is wholly out of range still writes zeros.
      if (ex[k] * r2 > kExpCut || c[k] == 0.0) continue;
      const double a = ex[k], g = c[k] * std::exp(-a * r2);
      double px[3][7], py[3][7], pz[3][7];
      poly_1d(px, d[0], a, l, order);
      poly_1d(py, d[1], a, l, order);
      poly_1d(pz, d[2], a, l, order);
      for (int I = 0; I < nc; ++I) {
        const int* t = tri[l] + 3 * I;
        for (int q = 0; q < ncomp; ++q)
          cart[q][I] += g * px[kDer[q][0]][t[0]] * py[kDer[q][1]][t[1]] * pz[kDer[q][2]][t[2]];
      }
    }
    double sph[9];
    for (int q = 0; q < ncomp; ++q) {
      gint_cart_to_sph(cart[q], sph, l, 0);
      // The shells below l hold 1 + 3 + ... + (2l - 1) = l * l functions, so the first d function
      // (l = 2, m = 0) goes to slot 4. Each derivative component is transformed by itself, since
      // the transform is linear.
      for (int m = 0; m < w; ++m) out[(l * l + m) * ncomp + q] = sph[m];
    }
  }
}

// Shell g of atom i: the Lebedev shell of m points with its partition
// weights (into w) and points (into xyz).
void shell_points(double* xyz, double* w, const double* frame, const double* coords, int i, int g,
                  int nr, int n, double a, int m, double* part) {
  // The weight handed to the angular shell holds the radial volume element r^2 dr, so summing over
  // the points integrates over space and not over the unit sphere.
  double r = 0.0, dr = 0.0;
  grid_radial_log3(&r, &dr, nr, g, a);
  bfg_angular_shell(xyz, w, coords + 3 * i, frame, m, r, r * r * dr);
  // A lone atom owns all of space, so its partition weight is one and the loop is skipped.
  if (n == 1) return;
  for (int k = 0; k < m; ++k) {
    grid_atom_partition_weights(part, xyz + 3 * k, coords, kBecke, n);
    w[k] *= part[i];
  }
}

// Set 0 holds the o functions. The count also gives the place in a value array where the v
// functions begin.
int o_count(const nddo_atom_type_rec* const* atoms, int n) {
  int N1 = 0;
  for (int a = 0; a < n; ++a) N1 += nddo_gauss_set{atoms[a], 0}.count();
  return N1;
}

// Per-spin reference occupations of the o functions.
void reference_occupations(double* occ, const nddo_atom_type_rec* const* atoms, int n, int N1) {
  // Halving gives one spin's share; the evaluator is then given the same density for alpha and
  // beta. Doubled factors such as 2 v.rho below restore both spins.
  std::fill(occ, occ + N1, 0.0);
  nddo_spherical_occupations(occ, atoms, n);
  for (int p = 0; p < N1; ++p) occ[p] *= 0.5;
}

double dot4(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

} // namespace

// The record is initialised before its fields are set, and the codes are in place before the
// cutoffs are resolved. The exact-exchange fraction is zero, so the expansion stands for the whole
// functional.
void nddo_xc_pbe_functional(functional_rec* f) {
  xc_functional_record_init(f);
  f->exx_fraction = 0.0;
  f->x_scale = 1.0;
  f->x_code = XC_X_PBE;
  f->c_code = XC_C_PBE;
  f->xc_type = 1;
  xc_functional_resolve_cutoffs(f, 2);
}

// Writes all atoms' o functions to vo and all atoms' v functions to vv, each in atom order. Either
// pointer may be null to leave that set out. Callers make vv point just behind vo, which yields
// the molecule's o-then-v numbering in one array.
void nddo_gauss_function_values(double* vo, double* vv, const double* point, const double* coords,
                                const nddo_atom_type_rec* const* atoms, int order, int n) {
  const int ncomp = order == 0 ? 1 : order == 1 ? 4 : 10;
  for (int set = 0; set < 2; ++set) {
    double* out = set == 0 ? vo : vv;
    if (!out) continue;
    for (int a = 0; a < n; ++a) {
      const nddo_gauss_set s{atoms[a], set};
      if (s.count() == 0) continue;
      set_values(out, s, coords + 3 * a, point, order);
      out += static_cast<i64>(s.count()) * ncomp;
    }
  }
}

// Picks an angular count for each shell by raising the order from 17 in steps of 6 until the shell
// integrals of all squared o functions change by no more than tol. The partition weights are part
// of the test, so the counts depend on the geometry as well as on the atom types.
void nddo_grid_angular_counts(int* table, const double* coords,
                              const nddo_atom_type_rec* const* atoms, int nr, int n, double tol,
                              double a) {
  const int N1 = o_count(atoms, n);
  const int mmax = grid_lebedev_count(131);
  MemDoubles xyz(3 * i64{mmax}), w(mmax), part(n), vals(std::max(N1, 1)), I(std::max(N1, 1)),
      Iprev(std::max(N1, 1));
  for (int i = 0; i < n; ++i) {
    double frame[9];
    grid_atom_orientation(frame, coords, i, n, 0.125);
    for (int g = 0; g < nr; ++g) {
      std::fill(Iprev.data(), Iprev.data() + N1, 0.0);
      // If no two successive orders agree up to 131, the largest count stays in force.
      int stored = mmax, previous = 0;
      for (int order = 17; order <= 131; order += 6) {
        const int m = grid_lebedev_count(order);
        shell_points(xyz.data(), w.data(), frame, coords, i, g, nr, n, a, m, part.data());
        std::fill(I.data(), I.data() + N1, 0.0);
        for (int k = 0; k < m; ++k) {
          nddo_gauss_function_values(vals.data(), nullptr, xyz.data() + 3 * k, coords, atoms, 0, n);
          for (int p = 0; p < N1; ++p) I[p] += w[k] * vals[p] * vals[p];
        }
        double diff = 0.0;
        for (int p = 0; p < N1; ++p) diff = std::max(diff, std::fabs(I[p] - Iprev[p]));
        if (diff <= tol) {
          // The first order is compared with zeros, so a shell with negligible integrals stops at
          // once, while previous is still 0; the order-17 count then serves as the floor. Later
          // stops keep the coarser of the two agreeing grids: agreement between orders 23 and 29
          // stores the count of order 23.
          stored = order <= 23 ? grid_lebedev_count(17) : previous;
          break;
        }
        std::copy(I.data(), I.data() + N1, Iprev.data());
        previous = m;
      }
      table[i64{i} * nr + g] = stored;
    }
  }
}

long long nddo_xc_grid_size(const int* counts, int nr, int n) {
  long long s = 0;
  for (i64 k = 0; k < i64{nr} * n; ++k) s += counts[k];
  return s;
}

// Points run by atom, then shell, then angular point, without gaps. The arrays must hold
// nddo_xc_grid_size points for the same counts, and nddo_xc_grid_weight_gradient walks the same
// sequence to find its stored data again.
void nddo_xc_grid_build(double* weights, double* points, const int* counts, const double* coords,
                        int nr, int n, double a) {
  MemDoubles part(n);
  i64 at = 0;
  for (int i = 0; i < n; ++i) {
    double frame[9];
    grid_atom_orientation(frame, coords, i, n, 0.125);
    for (int g = 0; g < nr; ++g) {
      const int m = counts[i64{i} * nr + g];
      shell_points(points + 3 * at, weights + at, frame, coords, i, g, nr, n, a, m, part.data());
      at += m;
    }
  }
}

// Forms the density and its gradient for one spin from values with four components per function.
// Only the first N1 functions, the o functions, are occupied in the reference.
void nddo_xc_point_density(double* rho4, const double* values, const double* occ, int N1) {
  rho4[0] = rho4[1] = rho4[2] = rho4[3] = 0.0;
  for (int p = 0; p < N1; ++p) {
    const double* v = values + 4 * p;
    const double o = occ[p];
    rho4[0] += o * v[0] * v[0];
    for (int c = 1; c < 4; ++c) rho4[c] += 2.0 * o * v[0] * v[c];
  }
}

// Adds w (v_0 phi_p phi_q + v_grad . grad(phi_p phi_q)) to the packed lower triangle. The factor
// 0.5 is there because the value term arises twice in the symmetric sum: v_0 = 2, phi_p = 3, phi_q
// = 1 without gradients gives t_p = 3, t_q = 1 and 3 * 1 + 3 * 1 = 6.
void nddo_xc_add_linear(double* F, const double* values, const double* v, int N, double w) {
  MemDoubles t(N);
  for (int p = 0; p < N; ++p) {
    const double* f = values + 4 * p;
    t[p] = 0.5 * v[0] * f[0] + v[1] * f[1] + v[2] * f[2] + v[3] * f[3];
  }
  for (int p = 0; p < N; ++p) {
    const double fp = values[4 * p], tp = t[p];
    double* row = F + i64{p} * (p + 1) / 2;
    for (int q = 0; q <= p; ++q) row[q] += w * (fp * t[q] + tp * values[4 * q]);
  }
}

// Adds (w / 2) d_P^T f d_Q for all pairs of function pairs, where d_P holds the product of two
// functions and its gradient. Contracting f with d_P once per row leaves only a cheap product for
// each element.
void nddo_xc_add_quadratic(double* K, const double* values, const double* faa, const double* fab,
                           const double*, int N, double w) {
  MemDoubles s(N);
  // Both spins move together: the alpha response f_aa d + f_ab d is the
  // closed-shell kernel (f_ab is symmetric where the spin densities agree).
  double fm[16];
  xc_closed_shell_kernel2(fm, faa, fab, 1);
  i64 P = 0;
  for (int p = 0; p < N; ++p) {
    const double* fp = values + 4 * p;
    for (int q = 0; q <= p; ++q, ++P) {
      const double* fq = values + 4 * q;
      const double d[4] = {fp[0] * fq[0], fp[1] * fq[0] + fp[0] * fq[1],
                           fp[2] * fq[0] + fp[0] * fq[2], fp[3] * fq[0] + fp[0] * fq[3]};
      double ua[4];
      for (int i = 0; i < 4; ++i)
        ua[i] = fm[4 * i] * d[0] + fm[4 * i + 1] * d[1] + fm[4 * i + 2] * d[2] + fm[4 * i + 3] * d[3];
      // The value part is quartered and the gradient part halved because the row update below adds
      // phi_k s_l and s_k phi_l: the value product occurs twice there, each gradient product once.
      const double u0 = 0.25 * w * ua[0], u1 = 0.5 * w * ua[1], u2 = 0.5 * w * ua[2],
                   u3 = 0.5 * w * ua[3];
      for (int k = 0; k <= p; ++k) {
        const double* fk = values + 4 * k;
        s[k] = u0 * fk[0] + u1 * fk[1] + u2 * fk[2] + u3 * fk[3];
      }
      // Row of pair P: all pairs Q <= P, i.e. (k, l) with k < p, and
      // (p, l) with l <= q.
      double* row = K + P * (P + 1) / 2;
      // Q counts up in packed pair order and ends at P. For p = 1, q = 0 (P = 1) it visits (0,0)
      // and (1,0), the two elements of that row.
      i64 Q = 0;
      for (int k = 0; k <= p; ++k) {
        const int lend = k < p ? k : q;
        const double phk = values[4 * k];
        for (int l = 0; l <= lend; ++l, ++Q) row[Q] += phk * s[l] + s[k] * values[4 * l];
      }
    }
  }
}

// Accumulates the constant, linear and quadratic parts; each of E, F and K may be null. Without K
// the expansion stops at first order, which changes the constant and the linear part too, so E and
// F from calls with and without K must not be mixed.
void nddo_xc_expand_on_grid(double* E, double* F, double* K, const double* weights,
                            const double* points, const double* coords,
                            const nddo_atom_type_rec* const* atoms, const functional_rec* f, int n,
                            long long npts) {
  const nddo_gauss_layout lay(atoms, n, true);
  const int N = lay.total, N1 = o_count(atoms, n);
  const int order = K ? 2 : 1;
  MemDoubles values(4 * i64{std::max(N, 1)}), occ(std::max(N1, 1));
  reference_occupations(occ.data(), atoms, n, N1);
  for (long long k = 0; k < npts; ++k) {
    const double w = weights[k];
    nddo_gauss_function_values(values.data(), values.data() + 4 * i64{N1}, points + 3 * k, coords,
                               atoms, 1, n);
    double rho[4], v[4], vb[4], faa[10] = {}, fab[16] = {}, fbb[10] = {}, ex = 0.0, ec = 0.0;
    nddo_xc_point_density(rho, values.data(), occ.data(), N1);
    xc_functional_eval(&ex, &ec, v, vb, faa, fab, fbb, nullptr, nullptr, nullptr, nullptr, rho,
                       rho, f, order);
    // Removes the linear term's value at the reference, so that constant plus linear part return
    // the functional there. With ex + ec = -1.0 and v.rho = -0.6 the constant is 0.2, and adding 2
    // v.rho = -1.2 gives -1.0 again.
    double e = ex + ec - 2.0 * dot4(v, rho);
    if (order == 2) {
      double ua[4], ub[4];
      xc_response_contract(ua, ub, faa, fab, fbb, rho, rho, 1);
      e += dot4(ua, rho);
      // Expanding the quadratic term in (density - rho) leaves a piece linear in the density,
      // which is moved into v. This must follow the constant above, which needs the unshifted v.
      for (int c = 0; c < 4; ++c) v[c] -= ua[c];
    }
    if (E) *E += w * e;
    if (F) nddo_xc_add_linear(F, values.data(), v, N, w);
    if (K) nddo_xc_add_quadratic(K, values.data(), faa, fab, fbb, N, w);
  }
}

// Weights and points share one block: npts weights, then 3 npts coordinates. The counts come first
// because they determine its size.
void nddo_xc_grid_integrate(double* E, double* F, double* K, const double* coords,
                            const nddo_atom_type_rec* const* atoms, const functional_rec* f,
                            double tol, int n) {
  std::vector<int> counts(static_cast<std::size_t>(n) * kNddoXcShells);
  nddo_grid_angular_counts(counts.data(), coords, atoms, kNddoXcShells, n, tol,
                           kNddoXcRadialScale);
  const long long npts = nddo_xc_grid_size(counts.data(), kNddoXcShells, n);
  MemDoubles grid(4 * npts);
  nddo_xc_grid_build(grid.data(), grid.data() + npts, counts.data(), coords, kNddoXcShells, n,
                     kNddoXcRadialScale);
  nddo_xc_expand_on_grid(E, F, K, grid.data(), grid.data() + npts, coords, atoms, f, n, npts);
}

namespace {

// Second-derivative slot of (c, i) among the 10 values of a function.
constexpr int kD2[3][3] = {{4, 5, 6}, {5, 7, 8}, {6, 8, 9}};

// d_pq derivative with respect to the centre of function p along c (the
// other function q fixed), dotted with the 4-vector g.
inline double dd_dot(const double* fp, const double* fq, int c, const double* g) {
  // A function depends on the point minus its centre, so moving the centre gives minus the spatial
  // derivative. The gradient components need second derivatives, hence the ten values per
  // function.
  double s = -fp[1 + c] * fq[0] * g[0];
  for (int i = 0; i < 3; ++i) s -= (fp[kD2[c][i]] * fq[0] + fp[1 + c] * fq[1 + i]) * g[1 + i];
  return s;
}

// d_pq = (phi_p phi_q, grad(phi_p phi_q)) of every unordered pair.
void pair_vectors(double* d, const double* vals, int N) {
  i64 P = 0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q, ++P) {
      const double* fp = vals + 10 * p;
      const double* fq = vals + 10 * q;
      double* o = d + 4 * P;
      o[0] = fp[0] * fq[0];
      for (int i = 1; i < 4; ++i) o[i] = fp[i] * fq[0] + fp[0] * fq[i];
    }
}

// out_i = d/d rho_i (both spins together) of f : M, f the closed-shell
// kernel faa + (fab + fab^T)/2, every third derivative included.
void kernel3_contract(double* out, const double* d3aaa, const double* d3aab, const double* M) {
  // Terms with one alpha and two beta indices are taken from d3aab with the spins exchanged, which
  // holds only because the caller evaluates at equal spin densities.
  for (int i = 0; i < 4; ++i) {
    double s = 0.0;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        s += (d3aaa[xc_d3_index(i, j, k)] + d3aab[xc_d3aab_index(i, j, k)] +
              d3aab[xc_d3aab_index(i, k, j)] + d3aab[xc_d3aab_index(j, k, i)]) *
             M[4 * j + k];
    out[i] = s;
  }
}

// The turning of atom i's grid frame. The frame is the eigenvector set of
// T = sum over the other atoms b of exp(-x d^2) (d d^T - d^2 1), d = R_i -
// R_b (x = 0.125, as the grid build takes it); a point r = R_i + r sum_j u_j
// M_j turns with dM_j = sum_k M_k (M_k^T dT M_j) / (l_j - l_k). With Y =
// sum over the atom's points of (dE/dr_p) (r_p - R_i)^T this adds
// sum_{k != j} (M^T Y M)_kj (M_k^T dT M_j) / (l_j - l_k) for every atom
// coordinate. A degenerate eigenvalue pair leaves the frame undetermined in
// its plane (the turning there has no derivative) and is skipped.
void add_frame_turning(double* grad, const double* Y, const double* M, const double* coords,
                       int i, int n) {
  constexpr double x = 0.125;
  const double* A = coords + 3 * i;
  double T[9] = {};
  for (int b = 0; b < n; ++b) {
    if (b == i) continue;
    const double* B = coords + 3 * b;
    const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double g = std::exp(-x * d2);
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) T[3 * p + q] += g * (d[p] * d[q] - (p == q ? d2 : 0.0));
  }
  // Eigenvalues are recovered as M_j^T T M_j from the frame's vectors, each stored as three
  // consecutive numbers. The signs of the vectors do not matter, since each enters the final
  // product twice.
  double lam[3], Q[9], big = 0.0;
  auto col = [&](int j) { return M + 3 * j; };
  for (int j = 0; j < 3; ++j) {
    double s = 0.0;
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) s += col(j)[p] * T[3 * p + q] * col(j)[q];
    lam[j] = s;
    big = std::max(big, std::fabs(s));
  }
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) s += col(k)[p] * Y[3 * p + q] * col(j)[q];
      Q[3 * k + j] = s;
    }
  // Bs = symmetric part of sum_{k != j} Q_kj / (l_j - l_k) M_k M_j^T.
  double Bs[9] = {};
  // dT is symmetric, so only the symmetric part of this matrix can contribute; collecting it once
  // avoids repeating the eigenvector sums for each atom b.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) {
      if (k == j) continue;
      const double gap = lam[j] - lam[k];
      // The threshold is relative to the largest eigenvalue. Two atoms at distance 2 along z give
      // T = exp(-0.5) diag(-4, -4, 0): the pair across the axis is skipped, while the pairs with
      // the axis itself still turn.
      if (std::fabs(gap) <= 1e-10 * (big + 1e-300)) continue;
      const double c = Q[3 * k + j] / gap;
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
          const double t = 0.5 * c * col(k)[p] * col(j)[q];
          Bs[3 * p + q] += t;
          Bs[3 * q + p] += t;
        }
    }
  const double trB = Bs[0] + Bs[4] + Bs[8];
  for (int b = 0; b < n; ++b) {
    if (b == i) continue;
    const double* B = coords + 3 * b;
    const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double g = std::exp(-x * d2);
    double Bd[3], dBd = 0.0;
    for (int p = 0; p < 3; ++p) {
      Bd[p] = Bs[3 * p] * d[0] + Bs[3 * p + 1] * d[1] + Bs[3 * p + 2] * d[2];
      dBd += d[p] * Bd[p];
    }
    for (int c = 0; c < 3; ++c) {
      // Derivative of g (d^T Bs d - d^2 tr Bs) with respect to d: first through the exponential,
      // then through the quadratic form. As d = R_i - R_b, atom b receives the opposite sign and
      // the sum over atoms stays zero.
      const double v = -2.0 * x * d[c] * g * (dBd - d2 * trB) + g * (2.0 * Bd[c] - 2.0 * d[c] * trB);
      grad[3 * i + c] += v;
      grad[3 * b + c] -= v;
    }
  }
}

} // namespace

// rows[p] is the sum over q of P_pq times the value and gradient of q, which later gives the
// derivative for the centre of p without a second loop over q. Values have a stride of 10 here,
// whereas d has 4 numbers per pair.
void nddo_xc_point_vector_p(double* sigma, double* rows, const double* P, const double* values,
                            const double* d, int N) {
  for (int p = 0; p < N; ++p) {
    double* r = rows + 4 * p;
    r[0] = r[1] = r[2] = r[3] = 0.0;
    for (int q = 0; q < N; ++q) {
      const double x = P[nddo_gauss_packed(p, q)];
      for (int c = 0; c < 4; ++c) r[c] += x * values[10 * q + c];
    }
  }
  for (int c = 0; c < 4; ++c) sigma[c] = 0.0;
  i64 Q = 0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q, ++Q) {
      // sigma is one spin's density, half the sum over all ordered pairs. An off-diagonal pair
      // occurs in both orders and so has weight 1, a diagonal one 0.5.
      const double x = (p == q ? 0.5 : 1.0) * P[Q];
      for (int c = 0; c < 4; ++c) sigma[c] += x * d[4 * Q + c];
    }
}

void nddo_xc_point_tensor_g(double* tau, double* h, const double* G, const double* d,
                            const double* mult, long long np) {
  // h_A = sum_B m_B G_AB d_B over the unordered pairs (both orders through
  // m_B), then tau = sum_A m_A d_A h_A^T.
  std::fill(h, h + 4 * np, 0.0);
  for (i64 A = 0; A < np; ++A)
    for (i64 B = 0; B <= A; ++B) {
      const double x = G[A * (A + 1) / 2 + B];
      if (x == 0.0) continue;
      const double xb = x * mult[B], xa = x * mult[A];
      for (int c = 0; c < 4; ++c) h[4 * A + c] += xb * d[4 * B + c];
      // A diagonal element pairs A with itself and has already been added; the mirrored update
      // would count it twice.
      if (B != A)
        for (int c = 0; c < 4; ++c) h[4 * B + c] += xa * d[4 * A + c];
    }
  for (int i = 0; i < 16; ++i) tau[i] = 0.0;
  for (i64 A = 0; A < np; ++A)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) tau[4 * i + j] += mult[A] * d[4 * A + i] * h[4 * A + j];
}

// Differentiates the expansion with the points and weights held fixed and adds the result to grad.
// Here e_out is the energy per unit weight, whereas g_out already contains the weight;
// nddo_xc_grid_weight_gradient relies on this difference.
void nddo_xc_gradient_on_grid(double* e_out, double* g_out, double* grad, const double* P,
                              const double* G, const double* weights, const double* points,
                              const double* coords, const nddo_atom_type_rec* const* atoms,
                              const functional_rec* f, int n, long long npts, int constant) {
  const nddo_gauss_layout lay(atoms, n, true);
  const int N = lay.total, N1 = o_count(atoms, n);
  const i64 np = i64{N} * (N + 1) / 2;
  // Weight of the constant term e - 2 v.rho (+ rho.u at second order).
  const double c0 = constant ? 1.0 : 0.0;
  std::vector<int> owner(static_cast<std::size_t>(std::max(N, 1)));
  for (int hh = 0; hh < lay.H; ++hh)
    for (int p = lay.start[hh]; p < lay.start[hh + 1]; ++p) owner[p] = lay.atom(hh);
  // One order more than the energy needs: moving atoms change the reference density, and with it
  // the potential and, when G is present, the kernel.
  const int order = G ? 3 : 2;
  std::vector<double> vals(10 * static_cast<std::size_t>(std::max(N, 1))), occ(std::max(N1, 1)),
      rowP(4 * static_cast<std::size_t>(std::max(N, 1))), d(4 * static_cast<std::size_t>(np)),
      h(G ? 4 * static_cast<std::size_t>(np) : 0), gf(G ? 4 * static_cast<std::size_t>(np) : 0),
      DA(3 * static_cast<std::size_t>(n));
  reference_occupations(occ.data(), atoms, n, N1);
  std::vector<double> mult(static_cast<std::size_t>(np));
  for (int p = 0, A = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q, ++A) mult[A] = p == q ? 1.0 : 2.0;
  for (long long k = 0; k < npts; ++k) {
    const double w = weights[k];
    nddo_gauss_function_values(vals.data(), vals.data() + 10 * i64{N1}, points + 3 * k, coords,
                               atoms, 2, n);
    // Reference density.
    double rho[4] = {0, 0, 0, 0};
    for (int p = 0; p < N1; ++p) {
      const double* fp = vals.data() + 10 * p;
      rho[0] += occ[p] * fp[0] * fp[0];
      for (int c = 1; c < 4; ++c) rho[c] += 2.0 * occ[p] * fp[0] * fp[c];
    }
    pair_vectors(d.data(), vals.data(), N);
    double sigma[4] = {0, 0, 0, 0};
    if (P) nddo_xc_point_vector_p(sigma, rowP.data(), P, vals.data(), d.data(), N);
    double ex = 0.0, ec = 0.0, v[4], vb[4], faa[10] = {}, fab[16] = {}, fbb[10] = {},
           d3aaa[20] = {}, d3aab[40] = {}, d3abb[40] = {}, d3bbb[20] = {};
    xc_functional_eval(&ex, &ec, v, vb, faa, fab, fbb, d3aaa, d3aab, d3abb, d3bbb, rho, rho, f,
                       order);
    double fm[16];
    xc_closed_shell_kernel2(fm, faa, fab, 1);
    auto fmul = [&](double* out, const double* x) {
      for (int i = 0; i < 4; ++i) out[i] = fm[4 * i] * x[0] + fm[4 * i + 1] * x[1] +
                                           fm[4 * i + 2] * x[2] + fm[4 * i + 3] * x[3];
    };
    double e = c0 * (ex + ec - 2.0 * dot4(v, rho)) + 2.0 * dot4(v, sigma);
    double cr[4], cs[4];  // coefficients of d rho and d sigma
    if (!G) {
      double sm[4] = {sigma[0] - c0 * rho[0], sigma[1] - c0 * rho[1], sigma[2] - c0 * rho[2],
                      sigma[3] - c0 * rho[3]};
      // The first-order energy depends on rho through v as well. The 2 v.d rho from ex + ec
      // cancels against the constant, leaving 2 f (sigma - rho), which is zero when the density
      // equals the reference.
      fmul(cr, sm);
      for (int c = 0; c < 4; ++c) cr[c] *= 2.0, cs[c] = 2.0 * v[c];
    } else {
      // tau, and g_A = f h_A for the derivatives of (1/2) f : tau.
      double tau[16];
      nddo_xc_point_tensor_g(tau, h.data(), G, d.data(), mult.data(), np);
      for (i64 A = 0; A < np; ++A) fmul(gf.data() + 4 * A, h.data() + 4 * A);
      double u[4];
      fmul(u, rho);
      double tp[16];
      // Collects everything that multiplies f / 2. If tau = 2 sigma sigma^T and the constant is
      // kept, this becomes 2 (sigma - rho)(sigma - rho)^T, the plain second-order term in the
      // deviation from the reference.
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          tp[4 * i + j] = 0.5 * (tau[4 * i + j] + tau[4 * j + i]) + 2.0 * c0 * rho[i] * rho[j] -
                          2.0 * sigma[i] * rho[j] - 2.0 * rho[i] * sigma[j];
      double ft = 0.0;
      for (int i = 0; i < 16; ++i) ft += fm[i] * tp[i];
      e += 0.5 * ft;
      double t3[4];
      kernel3_contract(t3, d3aaa, d3aab, tp);
      // The second-derivative terms in d rho cancel: 2 f (sigma - c0 rho) from the linear part
      // meets its opposite from tp. Only the third derivatives remain for d rho, and d sigma
      // carries the shifted potential v - u.
      for (int c = 0; c < 4; ++c) cr[c] = 0.5 * t3[c], cs[c] = 2.0 * (v[c] - u[c]);
    }
    // Atom derivatives: d rho and d sigma through the functions of each atom.
    std::fill(DA.begin(), DA.end(), 0.0);
    for (int p = 0; p < N; ++p) {
      const double* fp = vals.data() + 10 * p;
      double* D = DA.data() + 3 * owner[p];
      for (int c = 0; c < 3; ++c) {
        double s = 0.0;
        if (p < N1 && occ[p] != 0.0) {
          // d rho / d R_A,c = -2 occ (d_c phi phi, d_c d_i phi phi + d_c phi d_i phi).
          double dr = -2.0 * occ[p] * fp[1 + c] * fp[0] * cr[0];
          for (int i = 0; i < 3; ++i)
            dr -= 2.0 * occ[p] * (fp[kD2[c][i]] * fp[0] + fp[1 + c] * fp[1 + i]) * cr[1 + i];
          s += dr;
        }
        if (P) {
          // The half in sigma is used up here, because p occurs as first and as second index of a
          // pair, so the full row enters with factor one.
          const double* r = rowP.data() + 4 * p;
          double ds = -fp[1 + c] * r[0] * cs[0];
          for (int i = 0; i < 3; ++i) ds -= (fp[kD2[c][i]] * r[0] + fp[1 + c] * r[1 + i]) * cs[1 + i];
          s += ds;
        }
        if (G) {
          // (1/2) f : d tau = 2 sum over q of [d d_pq from p] . g_pq.
          for (int q = 0; q < N; ++q) {
            const i64 Aq = nddo_gauss_packed(p, q);
            s += 2.0 * dd_dot(fp, vals.data() + 10 * q, c, gf.data() + 4 * Aq);
          }
        }
        D[c] += w * s;
      }
    }
    double gp[3] = {0, 0, 0};
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < 3; ++c) {
        grad[3 * a + c] += DA[3 * a + c];
        // The integrand depends only on the point relative to the atoms, so its derivative for the
        // point is minus the sum over all atoms.
        gp[c] -= DA[3 * a + c];
      }
    if (e_out) e_out[k] = e;
    if (g_out)
      for (int c = 0; c < 3; ++c) g_out[3 * k + c] = gp[c];
  }
}

// Adds what the fixed-grid pass leaves out: points travel with their atom, partition weights
// depend on all atoms, and the angular frame turns. Counts, nr and a must be those of the grid
// build, and e_p and g_p those of the preceding pass. The angular counts themselves are treated as
// constant.
void nddo_xc_grid_weight_gradient(double* grad, const double* e_p, const double* g_p,
                                  const int* counts, const double* coords, int nr, double a,
                                  int n) {
  const int mmax = grid_lebedev_count(131);
  std::vector<double> xyz(3 * static_cast<std::size_t>(mmax)), ws(mmax),
      gA(3 * static_cast<std::size_t>(n));
  i64 at = 0;
  for (int i = 0; i < n; ++i) {
    double frame[9];
    grid_atom_orientation(frame, coords, i, n, 0.125);
    const double* A = coords + 3 * i;
    // Y = sum over the atom's points of (total point derivative) (r_p - A)^T.
    double Y[9] = {};
    for (int g = 0; g < nr; ++g) {
      const int m = counts[i64{i} * nr + g];
      double r = 0.0, dr = 0.0;
      grid_radial_log3(&r, &dr, nr, g, a);
      bfg_angular_shell(xyz.data(), ws.data(), A, frame, m, r, r * r * dr);
      for (int k = 0; k < m; ++k, ++at) {
        // A shift of atom i carries its points along rigidly. For a single atom this cancels the
        // function derivatives, so its gradient is zero up to rounding.
        for (int c = 0; c < 3; ++c) grad[3 * i + c] += g_p[3 * at + c];
        if (n == 1) continue;
        double s = 0.0, gpnt[3];
        grid_partition_weight_d1(&s, gpnt, gA.data(), xyz.data() + 3 * k, coords, kBecke, i, n);
        // ws is the shell weight without the partition factor, since the product rule replaces
        // that factor by its derivative.
        const double x = e_p[at] * ws[k];
        for (int b = 0; b < 3 * n; ++b) grad[b] += x * gA[b];
        for (int c = 0; c < 3; ++c) grad[3 * i + c] += x * gpnt[c];
        const double* pt = xyz.data() + 3 * k;
        for (int c = 0; c < 3; ++c) {
          // The full point derivative, integrand plus partition weight, times the lever arm from
          // the atom. It is collected over all shells because they share one frame.
          const double G = g_p[3 * at + c] + x * gpnt[c];
          for (int d = 0; d < 3; ++d) Y[3 * c + d] += G * (pt[d] - A[d]);
        }
      }
    }
    if (n > 1) add_frame_turning(grad, Y, frame, coords, i, n);
  }
}

void nddo_xc_grid_gradient(const double* P, const double* G, double* grad, const double* coords,
                           const nddo_atom_type_rec* const* atoms, const functional_rec* f,
                           double tol, int n, int constant) {
  std::vector<int> counts(static_cast<std::size_t>(n) * kNddoXcShells);
  nddo_grid_angular_counts(counts.data(), coords, atoms, kNddoXcShells, n, tol,
                           kNddoXcRadialScale);
  const long long npts = nddo_xc_grid_size(counts.data(), kNddoXcShells, n);
  // Eight numbers per point: weight, energy density, three coordinates and three point
  // derivatives. With 1000 points e starts at 1000, pts at 2000 and g at 5000.
  MemDoubles work(8 * npts);
  double* w = work.data();
  double* e = w + npts;
  double* pts = e + npts;
  double* g = pts + 3 * npts;
  nddo_xc_grid_build(w, pts, counts.data(), coords, kNddoXcShells, n, kNddoXcRadialScale);
  // This pass must come first, as it fills e and g for the weight gradient.
  nddo_xc_gradient_on_grid(e, g, grad, P, G, w, pts, coords, atoms, f, n, npts, constant);
  nddo_xc_grid_weight_gradient(grad, e, g, counts.data(), coords, kNddoXcShells,
                               kNddoXcRadialScale, n);
}

} // namespace talvero
