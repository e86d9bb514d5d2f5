// Atomic fragments in the fit basis: trimmed fit bases, the fit functional,
// the share dipoles and moments, the (constrained) Newton solver and the
// analysis.
#include "analysis/fragments/fit_basis_fragments.hpp"

#include "analysis/fragments/fragment_minimisation.hpp"
#include "analysis/fragments/fragment_report.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/basis_values/solid_harmonics.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;
using dvec = std::vector<double>;
using ivec = std::vector<int>;
constexpr double kFourPiFitBasisFragments = 12.566370614359172;

void bcast_fit_basis_fragments(double* v, i64 n) { message(v, static_cast<int>(n), MSG_DOUBLE, 0, 'b'); }
void reduce_fit_basis_fragments(double* v, i64 n) { message(v, static_cast<int>(n), MSG_DOUBLE, 0, '+'); }

std::size_t packed_fit_basis_fragments(i64 n) { return static_cast<std::size_t>(n * (n + 1) / 2); }

// The significant fit-basis values of every own point, kept by the Newton
// solver: the points stay fixed while the coefficients change, so each
// step reads them instead of evaluating the basis again. Point p's values
// and numbers start at start[p], its N + 1 atom offsets at p (N + 1).
struct fit_point_values {
  dvec chi;
  ivec num, off;
  std::vector<i64> start;
};

// The fit-basis functions significant at one point: values, global numbers
// (ascending) and per-atom offsets into both (vals, nums, offs: this
// record's buffers or the kept values of the point).
struct point_functions {
  dvec chi;
  ivec num, off;
  ivec atoms;
  int count = 0;
  const double* vals = nullptr;
  const int* nums = nullptr;
  const int* offs = nullptr;
  point_functions(const basis_rec* fit, int N)
      : chi(static_cast<std::size_t>(std::max(fit->nf, 1))),
        num(static_cast<std::size_t>(std::max(fit->nf, 1))),
        off(static_cast<std::size_t>(N) + 1),
        atoms(static_cast<std::size_t>(N) + 1) {
    for (int a = 0; a < N; ++a) atoms[static_cast<std::size_t>(a)] = a;
    atoms[static_cast<std::size_t>(N)] = -1;
  }
  void at(const basis_rec* fit, const double* x) {
    count = bfg_basis_values(fit, x, atoms.data(), chi.data(), num.data(), off.data());
    vals = chi.data();
    nums = num.data();
    offs = off.data();
  }
  // Point p of the own points: from the kept values when given.
  void at(const basis_rec* fit, const fragment_points_rec& pts, i64 p,
          const fit_point_values* kept) {
    if (!kept) {
      at(fit, pts.xyz.data() + 3 * p);
      return;
    }
    const std::size_t b = static_cast<std::size_t>(kept->start[static_cast<std::size_t>(p)]);
    count = static_cast<int>(kept->start[static_cast<std::size_t>(p) + 1] -
                             kept->start[static_cast<std::size_t>(p)]);
    vals = kept->chi.data() + b;
    nums = kept->num.data() + b;
    offs = kept->off.data() + static_cast<std::size_t>(p) * (atoms.size());
  }
  // Per-atom parts l_A = sum over the atom's functions of c_j chi_j; their sum.
  double parts(double* l, const double* c, int N) const {
    double D = 0.0;
    for (int a = 0; a < N; ++a) {
      const int lo = offs[a], hi = offs[a + 1];
      l[a] = prop_dot_indexed(c, nums + lo, vals + lo, hi - lo);
      D += l[a];
    }
    return D;
  }
};

// Entries kept at most (values and numbers, 12 bytes each): beyond that the
// solver evaluates the basis at every step.
constexpr std::size_t kFitPointValuesMax = std::size_t(1) << 22;

// The kept values of the own points, or false (nothing kept) when they
// exceed kFitPointValuesMax entries.
bool keep_fit_point_values(fit_point_values& kept, const basis_rec* fit,
                           const fragment_points_rec& pts) {
  const int N = fit->natom;
  point_functions f(fit, N);
  const std::size_t P = static_cast<std::size_t>(pts.size());
  kept.start.assign(P + 1, 0);
  kept.off.resize(P * (static_cast<std::size_t>(N) + 1));
  for (std::size_t p = 0; p < P; ++p) {
    f.at(fit, pts.xyz.data() + 3 * p);
    if (kept.chi.size() + static_cast<std::size_t>(f.count) > kFitPointValuesMax) {
      kept = fit_point_values{};
      return false;
    }
    kept.chi.insert(kept.chi.end(), f.chi.begin(), f.chi.begin() + f.count);
    kept.num.insert(kept.num.end(), f.num.begin(), f.num.begin() + f.count);
    std::copy(f.off.begin(), f.off.end(), kept.off.begin() + static_cast<std::ptrdiff_t>(p * (static_cast<std::size_t>(N) + 1)));
    kept.start[p + 1] = static_cast<i64>(kept.chi.size());
  }
  return true;
}

// Packed filtered inverse sum over kept j of v_j v_j^T / (lambda_j + shift)
// from the eigenvectors (rows of V, eigenvalues w) of an order-n matrix:
// the eigenvalues at most rel times the largest are dropped (negative ones
// too: the constraints' curvature in the Hessian of a Lagrangian can make
// some); the master prints their count in the format `count_label`.
// Collective; returns the dropped count.
int filtered_inverse(double* Hp, double* V, double* w, int n, double rel, const char* count_label,
                     double shift) {
  int Z = 0;
  if (run_state.master) {
    double top = 0.0;
    for (int k = 0; k < n; ++k) top = std::max(top, w[k]);
    for (int k = 0; k < n; ++k) {
      const bool kept = w[k] > rel * top;
      Z += kept ? 0 : 1;
      const double s = kept ? 1.0 / std::sqrt(w[k] + shift) : 0.0;
      for (int i = 0; i < n; ++i) V[static_cast<i64>(k) * n + i] *= s;
    }
    std::printf(count_label, Z);
  }
  message(&Z, 1, MSG_INT, 0, 'b');
  if (Z == n) {
    if (run_state.master) std::fill(Hp, Hp + packed_fit_basis_fragments(n), 0.0);
    return Z;
  }
  // The rows of V (dropped ones zero) are the columns of an n x n
  // column-major matrix K; the inverse is K K^T.
  mat_mult(V, V, Hp, n, n, n, 1.0, 0.0, 1, -1, 0);
  return Z;
}

// y = S x for a packed symmetric S of order n.
void packed_times(double* y, const double* S, const double* x, int n) {
  std::fill(y, y + n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* row = S + packed_fit_basis_fragments(i);
    double s = 0.0;
    for (int j = 0; j < i; ++j) {
      s += row[j] * x[j];
      y[j] += row[j] * x[i];
    }
    y[i] += s + row[i] * x[i];
  }
}

// body(atom of the shell, point) over the own points, shell by shell.
template <class Body>
void for_shell_points(const fragment_points_rec& pts, int nr, Body&& body) {
  for (int si = 0; si < pts.count; ++si) {
    const int owner = (pts.first + si) / nr;
    for (i64 p = pts.start[static_cast<std::size_t>(si)];
         p < pts.start[static_cast<std::size_t>(si) + 1]; ++p)
      body(owner, p);
  }
}

// Shells kept under the limit, and the function count they span.
int kept_shells(const shell_set_rec* set, int lmax) {
  if (set->lmax <= lmax) return set->ns;
  return set->l_first[lmax + 1];
}

} // namespace

shell_set_rec* prop_shell_set_trim(const shell_set_rec* src, int lmax) {
  if (src->lmax <= lmax) {
    auto* copy = static_cast<shell_set_rec*>(mem(nullptr, src->size, 1));
    std::memcpy(static_cast<void*>(copy), src, static_cast<std::size_t>(src->size));
    bas_shell_set_pointers(copy);
    return copy;
  }
  const int ne = src->ne, ns0 = src->ns, ns = kept_shells(src, lmax);
  const int nf = src->shell_first[ns];
  const int size = bas_shell_set_size(src->four, lmax, ne, ns, nf);
  auto* set = static_cast<shell_set_rec*>(mem(nullptr, size, 1));
  std::memset(static_cast<void*>(set), 0, static_cast<std::size_t>(size));
  set->size = size;
  set->four = src->four;
  set->lmax = lmax;
  set->ne = ne;
  set->ns = ns;
  set->nf = nf;
  set->nf_active = std::min(src->nf_active, nf);
  set->nf_core = std::min(src->nf_core, nf);
  set->l_star = std::min(src->l_star, lmax);
  bas_shell_set_pointers(set);

  std::copy(src->exponent, src->exponent + ne, set->exponent);
  std::copy(src->exp_radius2, src->exp_radius2 + ne, set->exp_radius2);
  const double* from[4] = {src->c1, src->c2, src->c3, src->c4};
  double* to[4] = {set->c1, set->c2, set->c3, set->c4};
  for (int m = 0; m < 4; ++m)
    for (int e = 0; e < ne; ++e)
      for (int s = 0; s < ns; ++s)
        to[m][static_cast<i64>(e) * ns + s] = from[m][static_cast<i64>(e) * ns0 + s];
  std::copy(src->shell_l, src->shell_l + ns, set->shell_l);
  std::copy(src->shell_first, src->shell_first + ns + 1, set->shell_first);
  for (int L = 0; L <= lmax; ++L) {
    set->l_count[L] = src->l_count[L];
    set->l_first[L] = src->l_first[L];
    set->l_active[L] = src->l_active[L];
    set->l_core[L] = src->l_core[L];
    set->l_electrons[L] = src->l_electrons[L];
  }
  set->l_first[lmax + 1] = ns;

  int pairs = 0;
  for (int e = 0; e < ne; ++e) {
    int lo = INT_MAX, hi = 0, used = 0;
    for (int s = 0; s < ns; ++s) {
      if (set->c1[static_cast<i64>(e) * ns + s] == 0.0) continue;
      lo = std::min(lo, set->shell_l[s]);
      hi = std::max(hi, set->shell_l[s]);
      set->exp_shells[static_cast<i64>(e) * ns + used++] = s;
    }
    set->exp_lmin[e] = used ? lo : 0;
    set->exp_lmax[e] = hi;
    set->exp_nshell[e] = used;
    pairs += used;
  }
  set->npairs = pairs;
  return set;
}

basis_rec* prop_basis_trim_lmax(const basis_rec* basis, int lmax) {
  const int N = basis->natom;
  const bool master = run_state.master != 0;
  if (master)
    for (int a = 0; a < N; ++a) bas_shell_set_print(basis->sets[a], 0, 1.0);
  std::vector<const shell_set_rec*> sets(static_cast<std::size_t>(std::max(N, 1)));
  ivec index(static_cast<std::size_t>(std::max(N, 1)));
  for (int a = 0; a < N; ++a) {
    sets[static_cast<std::size_t>(a)] = prop_shell_set_trim(basis->sets[a], lmax);
    index[static_cast<std::size_t>(a)] = a;
  }
  basis_rec* out = bas_build(N, index.data(), sets.data(), basis->coords);
  out->type = basis->type;
  out->c137 = basis->c137;
  if (master) {
    for (int a = 0; a < N; ++a) bas_shell_set_print(out->sets[a], 0, 1.0);
    std::fflush(stdout);
  }
  return out;
}

namespace {

// Below kLogFloor times the density the logarithmic form goes on as its
// own second-order expansion at that point (value, slope and curvature
// continuous). The divergence then stays finite, smooth and convex in c
// where the expansion is small or negative (it jumps from +infinity to the
// squares form at rho_m = 0 otherwise), so that damped Newton steps reach
// its minimum; a point with rho_m >= kLogFloor rho keeps the divergence.
// The shares are taken on the same points only (see the header).
constexpr double kLogFloor = 0.1;

// One point's value e and weights of the gradient (gw) and Hessian (hw)
// with respect to the model density rm, times the weight w.
void fit_point_terms(double rm, double rho, double w, bool logarithmic, double& e, double& gw,
                     double& hw) {
  if (!logarithmic) {
    e = 0.5 * (rm - rho) * (rm - rho) / rho * w;
    gw = (rm - rho) / rho * w;
    hw = w / rho;
    return;
  }
  const double t = kLogFloor * rho;
  if (rm >= t) {
    e = (rm - rho - rho * std::log(rm / rho)) * w;
    gw = (rm - rho) / rm * w;
    hw = w * rho / (rm * rm);
    return;
  }
  const double u = rm - t, h = rho / (t * t);
  e = (t - rho - rho * std::log(kLogFloor) + (1.0 - rho / t) * u + 0.5 * h * u * u) * w;
  gw = (1.0 - rho / t + h * u) * w;
  hw = h * w;
}

// This process's fit functional E and, when g is given, its gradient g and
// packed Hessian H.
void fit_density_terms(double* E, double* g, double* H, const double* c, const basis_rec* fit,
                       const fragment_points_rec& pts, int logarithmic,
                       const fit_point_values* kept) {
  const int n = fit->nf;
  if (g) {
    std::fill(g, g + n, 0.0);
    std::fill(H, H + packed_fit_basis_fragments(n), 0.0);
  }
  point_functions f(fit, fit->natom);
  // The Hessian terms of up to `block` points are gathered and added as one
  // rank-k update.
  constexpr int block = 64;
  const std::size_t nf = static_cast<std::size_t>(std::max(n, 1));
  dvec bx(g ? block * nf : 0), bs(g ? block : 0);
  ivec bidx(g ? block * nf : 0), bstart(block + 1, 0);
  packed_rank_k_work work;
  int nb = 0;
  auto flush = [&] {
    if (g) prop_packed_rank_k_indexed(H, n, bidx.data(), bx.data(), bstart.data(), bs.data(), nb, work);
    nb = 0;
  };
  double e = 0.0;
  for (i64 p = 0; p < pts.size(); ++p) {
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    if (!(rho > 0.0)) continue;
    const double w = pts.w[static_cast<std::size_t>(p)];
    f.at(fit, pts, p, kept);
    const double rm = prop_dot_indexed(c, f.nums, f.vals, f.count);
    // A point that no function reaches does not depend on c.
    double ep, gw, hw;
    fit_point_terms(rm, rho, w, logarithmic != 0 && f.count > 0, ep, gw, hw);
    e += ep;
    if (!g) continue;
    prop_axpy_indexed(g, f.nums, f.vals, f.count, gw);
    const int b0 = bstart[static_cast<std::size_t>(nb)];
    std::copy(f.vals, f.vals + f.count, bx.begin() + b0);
    std::copy(f.nums, f.nums + f.count, bidx.begin() + b0);
    bs[static_cast<std::size_t>(nb)] = hw;
    bstart[static_cast<std::size_t>(++nb)] = b0 + f.count;
    if (nb == block) flush();
  }
  flush();
  *E = e;
}

void fit_share_dipoles(double* d, double* A, const double* c, const double* coords,
                       const basis_rec* fit, const fragment_points_rec& pts, int nr,
                       const fit_point_values* kept) {
  const int n = fit->nf, N = fit->natom;
  std::fill(d, d + 3 * N, 0.0);
  if (A) std::fill(A, A + static_cast<i64>(n) * 3 * N, 0.0);
  point_functions f(fit, N);
  dvec l(static_cast<std::size_t>(N));
  for_shell_points(pts, nr, [&](int owner, i64 p) {
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    if (!(rho > 0.0)) return;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double* x = pts.xyz.data() + 3 * p;
    f.at(fit, pts, p, kept);
    const double D = f.parts(l.data(), c, N);
    if (!(D > kLogFloor * rho)) {
      // No share is defined: the density stays with the shell's atom, as in
      // the moments, and does not depend on c.
      for (int ax = 0; ax < 3; ++ax) d[3 * owner + ax] += (x[ax] - coords[3 * owner + ax]) * rho * w;
      return;
    }
    for (int a = 0; a < N; ++a) {
      const int lo = f.offs[a], hi = f.offs[a + 1];
      if (hi == lo) continue;
      const double share = l[static_cast<std::size_t>(a)] * rho * w / D;
      for (int ax = 0; ax < 3; ++ax) {
        const double u = x[ax] - coords[3 * a + ax];
        d[3 * a + ax] += u * share;
        if (!A) continue;
        double* col = A + static_cast<i64>(n) * (3 * a + ax);
        // Through the sum D (every function), then through l_A (own ones).
        prop_axpy_indexed(col, f.nums, f.vals, f.count, -u * share / D);
        prop_axpy_indexed(col, f.nums + lo, f.vals + lo, hi - lo, u * rho * w / D);
      }
    }
  });
}

// This process's curvature of the constraint term b . d(c) of the
// Lagrangian, added into the packed H: with per-point shares l_A / D,
// N = sum_A beta_A l_A and beta_A = b_A . (x_p - R_A),
//   d2 (N / D) / dc_j dc_k = 2 N chi_j chi_k / D^3
//                          - (beta_A(j) + beta_A(k)) chi_j chi_k / D^2,
// times rho_p w_p. Points without a share (D <= 0) do not depend on c.
void fit_constraint_curvature(double* H, const double* b, const double* c, const double* coords,
                              const basis_rec* fit, const fragment_points_rec& pts, int nr,
                              const fit_point_values* kept) {
  const int n = fit->nf, N = fit->natom;
  point_functions f(fit, N);
  dvec l(static_cast<std::size_t>(N)), beta(static_cast<std::size_t>(N));
  constexpr int block = 64;
  const std::size_t nf = static_cast<std::size_t>(std::max(n, 1));
  dvec bx(3 * block * nf), bs(3 * block);
  ivec bidx(3 * block * nf), bstart(3 * block + 1, 0);
  packed_rank_k_work work;
  int nb = 0;
  auto push = [&](double scale, double sign, const double* y) {
    const int b0 = bstart[static_cast<std::size_t>(nb)];
    for (int i = 0; i < f.count; ++i) {
      bx[static_cast<std::size_t>(b0 + i)] = f.vals[i] + sign * (y ? y[i] : 0.0);
      bidx[static_cast<std::size_t>(b0 + i)] = f.nums[i];
    }
    bs[static_cast<std::size_t>(nb)] = scale;
    bstart[static_cast<std::size_t>(++nb)] = b0 + f.count;
  };
  dvec y(nf);
  for_shell_points(pts, nr, [&](int, i64 p) {
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    if (!(rho > 0.0)) return;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double* x = pts.xyz.data() + 3 * p;
    f.at(fit, pts, p, kept);
    const double D = f.parts(l.data(), c, N);
    if (!(D > kLogFloor * rho) || f.count == 0) return;
    double Nsum = 0.0;
    for (int a = 0; a < N; ++a) {
      double s = 0.0;
      for (int ax = 0; ax < 3; ++ax) s += b[3 * a + ax] * (x[ax] - coords[3 * a + ax]);
      beta[static_cast<std::size_t>(a)] = s;
      Nsum += s * l[static_cast<std::size_t>(a)];
      for (int i = f.offs[a]; i < f.offs[a + 1]; ++i) y[static_cast<std::size_t>(i)] = s * f.vals[i];
    }
    // x y^T + y x^T = ((x + y)(x + y)^T - (x - y)(x - y)^T) / 4.
    const double cw = rho * w / (D * D);
    push(2.0 * Nsum * cw / D, 0.0, nullptr);
    push(-0.25 * cw, 1.0, y.data());
    push(0.25 * cw, -1.0, y.data());
    if (nb + 3 > 3 * block) {
      prop_packed_rank_k_indexed(H, n, bidx.data(), bx.data(), bstart.data(), bs.data(), nb, work);
      nb = 0;
    }
  });
  prop_packed_rank_k_indexed(H, n, bidx.data(), bx.data(), bstart.data(), bs.data(), nb, work);
}

} // namespace

void prop_fit_density_terms(double* E, double* g, double* H, const double* c,
                            const basis_rec* fit, const fragment_points_rec& pts,
                            int logarithmic) {
  fit_density_terms(E, g, H, c, fit, pts, logarithmic, nullptr);
}

void prop_fit_share_dipoles(double* d, double* A, const double* c, const double* coords,
                            const basis_rec* fit, const fragment_points_rec& pts, int nr) {
  fit_share_dipoles(d, A, c, coords, fit, pts, nr, nullptr);
}

void prop_fit_share_multipoles(double* M, const double* c, const double* coords,
                               const basis_rec* fit, const fragment_points_rec& pts, int nr) {
  const int N = fit->natom;
  std::fill(M, M + 9 * N, 0.0);
  point_functions f(fit, N);
  dvec l(static_cast<std::size_t>(N));
  double S[9], work[24];
  auto add = [&](int a, const double* x, double s) {
    work[0] = 1.0;
    for (int ax = 0; ax < 3; ++ax) work[1 + ax] = x[ax] - coords[3 * a + ax];
    bfg_solid_harmonics(S, work, 2);
    for (int k = 0; k < 9; ++k) M[9 * a + k] += s * S[k];
  };
  for_shell_points(pts, nr, [&](int owner, i64 p) {
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    if (!(rho > 0.0)) return;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double* x = pts.xyz.data() + 3 * p;
    f.at(fit, x);
    const double D = f.parts(l.data(), c, N);
    if (!(D > kLogFloor * rho)) {
      add(owner, x, rho * w);  // no share defined: the shell's atom keeps it
      return;
    }
    for (int a = 0; a < N; ++a) {
      if (f.offs[a + 1] == f.offs[a]) continue;
      add(a, x, rho * w * l[static_cast<std::size_t>(a)] / D);
    }
  });
}

namespace {

// Step halvings of the line search at most.
constexpr int kFitHalvings = 30;
// A constrained fit runs free until its Newton decrement is at most this,
// then holds the share dipoles: from a rough start the shares (ratios of
// the expansion's parts) change too fast for their linearisation.
constexpr double kFreeDecrement = 1e-3;
// After a shortened step the eigenvalues of the unit-diagonal Hessian are
// shifted by this (four times more after each further shortened step, a
// quarter after a full one, none below it), which turns the step towards
// the gradient; a fit whose shift exceeds kFitShiftMax makes no progress.
constexpr double kFitShift = 0.1;
constexpr double kFitShiftMax = 1e6;
// The Newton decrement below which a fit that no step improves is taken as
// converged.
constexpr double kStallDecrement = 1e-5;

// What the fit's sums read.
struct fit_problem {
  const double* coords;
  const basis_rec* fit;
  const fragment_points_rec* pts;
  int nr;
  const fit_point_values* kept;
};

// The master's data of one step that the line search reads: the start c,
// the step, the merit phi0 at c with its slope along the step, the penalty
// weight mu of the violation and, constrained, T = H+ A and G+ for the
// correction of the violation a full step leaves.
struct fit_step {
  const double* c;
  const double* step;
  double phi0, slope, mu;
  const double* T;
  const double* Gp;
  bool constrain;
};

// Collective: the merit E + mu |d|_1 (E alone when unconstrained) at the
// master's x, broadcast first; the master's d is left in d.
double fit_merit(const double* x_master, dvec& x, dvec& d, const fit_problem& pb, int logarithmic,
                 bool constrain, double mu) {
  const int n = pb.fit->nf;
  if (run_state.master) std::copy(x_master, x_master + n, x.begin());
  bcast_fit_basis_fragments(x.data(), n);
  double E = 0.0;
  fit_density_terms(&E, nullptr, nullptr, x.data(), pb.fit, *pb.pts, logarithmic, pb.kept);
  message(&E, 1, MSG_DOUBLE, 0, '+');
  if (!constrain) return E;
  fit_share_dipoles(d.data(), nullptr, x.data(), pb.coords, pb.fit, *pb.pts, pb.nr, pb.kept);
  reduce_fit_basis_fragments(d.data(), static_cast<i64>(d.size()));
  double phi = E;
  for (double v : d) phi += mu * std::fabs(v);
  return phi;
}

// Collective backtracking line search: the master's next point is the first
// of c + step (then, constrained, c + step - T G+ d(c + step), which
// removes the violation that the constraints' curvature leaves), c + step/2,
// c + step/4, ... at which the merit falls by a ten-thousandth of its linear
// decrease (a decrease below the rounding of the sums passes). Returns the
// step length taken (1 for the corrected step), 0 when none passes.
double fit_line_search(double* next, const fit_step& s, const fit_problem& pb, int logarithmic) {
  const int n = pb.fit->nf, nq = 3 * pb.fit->natom;
  dvec trial(static_cast<std::size_t>(n)), x(trial), d(s.constrain ? static_cast<std::size_t>(nq) : 0),
      y(d);
  const double slack = 1e-12 * std::fabs(s.phi0);
  auto passes = [&](double alpha) {
    const double phi = fit_merit(trial.data(), x, d, pb, logarithmic, s.constrain, s.mu);
    int ok = 0;
    if (run_state.master) ok = phi <= s.phi0 + 1e-4 * alpha * s.slope + slack ? 1 : 0;
    message(&ok, 1, MSG_INT, 0, 'b');
    return ok != 0;
  };
  double alpha = 1.0;
  for (int k = 0; k < kFitHalvings; ++k, alpha *= 0.5) {
    if (run_state.master)
      for (int i = 0; i < n; ++i) trial[static_cast<std::size_t>(i)] = s.c[i] + alpha * s.step[i];
    if (passes(alpha)) {
      if (run_state.master) std::copy(trial.begin(), trial.end(), next);
      return alpha;
    }
    if (k > 0 || !s.constrain) continue;
    if (run_state.master) {
      packed_times(y.data(), s.Gp, d.data(), nq);
      for (int q = 0; q < nq; ++q) {
        const double* Tq = s.T + static_cast<i64>(n) * q;
        for (int i = 0; i < n; ++i) trial[static_cast<std::size_t>(i)] -= Tq[i] * y[static_cast<std::size_t>(q)];
      }
    }
    if (passes(1.0)) {
      if (run_state.master) std::copy(trial.begin(), trial.end(), next);
      return 1.0;
    }
  }
  return 0.0;
}

} // namespace

int prop_fit_basis_solve(double* c, const double* coords, const basis_rec* fit,
                         const fragment_points_rec& pts, int nr, int constrained, double tol,
                         int maxit) {
  const bool master = run_state.master != 0;
  const int n = fit->nf, N = fit->natom, nq = 3 * N;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  dvec g(static_cast<std::size_t>(n)), H(packed_fit_basis_fragments(n)), Hp(packed_fit_basis_fragments(n)), V(nn), w(g), step(g), v(g), g0(g), next(g), hd(g);
  dvec d, A, T, G, Gp, VG, wG, q1, b, b_est;
  if (constrained) {
    d.resize(static_cast<std::size_t>(nq));
    A.resize(static_cast<std::size_t>(n) * nq);
    T.resize(A.size());
    G.resize(packed_fit_basis_fragments(nq));
    Gp.resize(G.size());
    VG.resize(static_cast<std::size_t>(nq) * nq);
    wG.resize(d.size());
    q1.resize(d.size());
    b.resize(d.size());
    b_est.assign(d.size(), 0.0);
  }
  std::fill(c, c + n, 0.0);
  fit_point_values kept_values;
  const fit_point_values* kept =
      keep_fit_point_values(kept_values, fit, pts) ? &kept_values : nullptr;
  const fit_problem pb{coords, fit, &pts, nr, kept};
  // mu: the penalty weight of the violation in the merit, at least twice
  // the multipliers and never lowered; b_est: the multipliers' estimate
  // whose constraint curvature enters the Hessian.
  double mu = 0.0, shift = 0.0;
  int constrain = 0;
  for (int it = 0; it < maxit; ++it) {
    const int logarithmic = it > 0 ? 1 : 0;
    bcast_fit_basis_fragments(c, n);
    double E = 0.0;
    fit_density_terms(&E, g.data(), H.data(), c, fit, pts, logarithmic, kept);
    // The scale of each function: the diagonal of the functional's own
    // Hessian, which is positive for every function a point reaches (that
    // of the Lagrangian below need not be).
    for (int i = 0; i < n; ++i) hd[static_cast<std::size_t>(i)] = H[packed_fit_basis_fragments(i) + static_cast<std::size_t>(i)];
    reduce_fit_basis_fragments(hd.data(), n);
    if (constrain) {
      // The Hessian of the Lagrangian E + b . d: the shares are ratios, so
      // that the constraints' curvature is not small.
      bcast_fit_basis_fragments(b_est.data(), nq);
      fit_constraint_curvature(H.data(), b_est.data(), c, coords, fit, pts, nr, kept);
    }
    message(&E, 1, MSG_DOUBLE, 0, '+');
    reduce_fit_basis_fragments(g.data(), n);
    reduce_fit_basis_fragments(H.data(), static_cast<i64>(H.size()));
    if (constrain) {
      fit_share_dipoles(d.data(), A.data(), c, coords, fit, pts, nr, kept);
      reduce_fit_basis_fragments(d.data(), nq);
      reduce_fit_basis_fragments(A.data(), static_cast<i64>(A.size()));
    }
    if (master) g0 = g;
    // Unit diagonal before the eigenvalue filter: the 1/rho weights span
    // many orders of magnitude over the grid, so that a filter relative to
    // the largest eigenvalue of the raw Hessian would drop most of the
    // basis (functions that no point reaches drop out).
    if (master) {
      for (int i = 0; i < n; ++i) {
        const double h = hd[static_cast<std::size_t>(i)];
        v[static_cast<std::size_t>(i)] = h > 0.0 ? 1.0 / std::sqrt(h) : 0.0;
      }
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          H[packed_fit_basis_fragments(i) + static_cast<std::size_t>(j)] *= v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)];
    }
    eig_sym_mpi(H.data(), V.data(), w.data(), n);
    filtered_inverse(Hp.data(), V.data(), w.data(), n, 1e-8, "N0=%d\n", shift);
    if (master)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          Hp[packed_fit_basis_fragments(i) + static_cast<std::size_t>(j)] *= v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(j)];
    if (constrain) {
      // Newton step of the quadratic model under d + A^T step = 0:
      // g <- g + A G+ (d - T^T g), T = H+ A, G = A^T T.
      mat_mult(Hp.data(), A.data(), T.data(), n, n, nq, 1.0, 0.0, 0, 1, 1);
      mat_mult(A.data(), T.data(), G.data(), nq, n, nq, 1.0, 0.0, -1, 1, 0);
      eig_sym_mpi(G.data(), VG.data(), wG.data(), nq);
      filtered_inverse(Gp.data(), VG.data(), wG.data(), nq, 1e-6, "K0=%d\n", 0.0);
      if (master) {
        std::printf("q:\n");
        out_print_matrix(d.data(), N, -3, 0);
        for (int k = 0; k < nq; ++k) {
          double s = 0.0;
          const double* Tk = T.data() + static_cast<i64>(n) * k;
          for (int i = 0; i < n; ++i) s += Tk[i] * g[static_cast<std::size_t>(i)];
          q1[static_cast<std::size_t>(k)] = d[static_cast<std::size_t>(k)] - s;
        }
        packed_times(b.data(), Gp.data(), q1.data(), nq);
        for (int k = 0; k < nq; ++k) {
          const double* Ak = A.data() + static_cast<i64>(n) * k;
          const double bk = b[static_cast<std::size_t>(k)];
          for (int i = 0; i < n; ++i) g[static_cast<std::size_t>(i)] += Ak[i] * bk;
        }
        std::printf("q1:\n");
        out_print_matrix(q1.data(), N, -3, 0);
        std::printf("b:\n");
        out_print_matrix(b.data(), N, -3, 0);
      }
    }
    int converged = 0, near = 0;
    fit_step s{c, step.data(), E, 0.0, mu, T.data(), Gp.data(), constrain != 0};
    if (master) {
      packed_times(step.data(), Hp.data(), g.data(), n);
      double sg = 0.0;
      for (int i = 0; i < n; ++i) {
        step[static_cast<std::size_t>(i)] = -step[static_cast<std::size_t>(i)];
        sg += step[static_cast<std::size_t>(i)] * g[static_cast<std::size_t>(i)];
        s.slope += step[static_cast<std::size_t>(i)] * g0[static_cast<std::size_t>(i)];
      }
      const double gamma = std::sqrt(std::fabs(sg));
      std::printf(" It=%d E=%14.12lf g=%12.10lf\n", it, E, gamma);
      // A shifted step is not the Newton step: its decrement does not
      // measure the distance to the minimum.
      const bool last_stage = constrain == constrained;
      converged = gamma <= tol && shift == 0.0 && last_stage ? 1 : 0;
      near = gamma <= kStallDecrement && last_stage ? 1 : 0;
      if (constrained && !constrain && it > 0 && gamma <= kFreeDecrement) constrain = 1;
      if (s.constrain) {
        double violation = 0.0;
        for (int k = 0; k < nq; ++k) {
          mu = std::max(mu, 2.0 * std::fabs(b[static_cast<std::size_t>(k)]));
          violation += std::fabs(d[static_cast<std::size_t>(k)]);
        }
        s.mu = mu;
        s.phi0 += mu * violation;
        s.slope -= mu * violation;
      }
      if (converged)
        for (int i = 0; i < n; ++i) c[i] += step[static_cast<std::size_t>(i)];
    }
    int flags[3] = {converged, near, constrain};
    message(flags, 3, MSG_INT, 0, 'b');
    converged = flags[0];
    near = flags[1];
    constrain = flags[2];
    if (converged) return 1;
    // The full Newton step may leave the region where the quadratic model
    // holds: it is shortened until the merit falls.
    // Near the minimum the merit's changes fall to the size of its rounding
    // and of the steps where a point's share passes to its shell's atom: a
    // fit that no step improves then is as converged as the functional
    // resolves.
    auto stalled = [&] {
      if (master)
        std::printf(near ? " no step lowers the fit functional further: converged\n"
                         : " no step lowers the fit functional\n");
      return near;
    };
    const double alpha = fit_line_search(next.data(), s, pb, logarithmic);
    if (alpha == 0.0) return stalled();
    shift = alpha == 1.0 ? 0.25 * shift : std::max(4.0 * shift, kFitShift);
    if (shift < kFitShift) shift = 0.0;
    if (master) {
      if (alpha < 1.0) std::printf(" step length %.6g\n", alpha);
      if (s.constrain)
        for (int k = 0; k < nq; ++k)
          b_est[static_cast<std::size_t>(k)] += alpha * (b[static_cast<std::size_t>(k)] - b_est[static_cast<std::size_t>(k)]);
      std::copy(next.begin(), next.end(), c);
    }
    if (shift > kFitShiftMax) return stalled();
  }
  return 0;
}

void prop_fit_basis_fragments(const char* molecule, const char* basis_name, const char* fit_name,
                              const char* density, int four, fit_basis_fragments_result* result) {
  timer_op("Atomic Fragments", '0');
  timer_op("Atomic Fragments", '-');
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  basis_rec* full = bas_load(1, fit_name, mol);
  basis_rec* s_only = prop_basis_trim_lmax(full, 0);
  basis_rec* s_and_p = prop_basis_trim_lmax(full, 1);
  const int nb = basis->nf, N = mol->natom;
  dvec D(packed_fit_basis_fragments(nb));
  if (master) rec_read(density, 0, D.data(), static_cast<i64>(D.size()) * 8);
  bcast_fit_basis_fragments(D.data(), static_cast<i64>(D.size()));
  for (basis_rec* b : {basis, full, s_only, s_and_p}) bfg_shell_cutoff_radii(b, 1e-20);

  constexpr int nr = 80;
  dvec r(nr), W(nr);
  for (int k = 0; k < nr; ++k) {
    double dr = 0.0;
    grid_radial_logm(&r[static_cast<std::size_t>(k)], &dr, 3, k, nr, 7.0);
    W[static_cast<std::size_t>(k)] =
        kFourPiFitBasisFragments * r[static_cast<std::size_t>(k)] * r[static_cast<std::size_t>(k)] * dr;
  }
  const fragment_grid_rec g{mol->coords, N, r.data(), W.data(), nr};
  ivec counts(static_cast<std::size_t>(N) * nr);
  prop_grid_adapt_shells(counts.data(), g, basis, 1e-8);
  const basis_rec* small = prop_small_component_basis(basis_name, mol, four, 1e-20);
  const fragment_points_rec pts =
      prop_fragment_points(g, counts.data(), D.data(), basis, small, true);

  double electrons = 0.0;
  for (i64 p = 0; p < pts.size(); ++p)
    electrons += pts.w[static_cast<std::size_t>(p)] * pts.rho[static_cast<std::size_t>(p)];
  message(&electrons, 1, MSG_DOUBLE, 0, '+');
  if (master) {
    std::printf(" charge=%15.12lf\n", electrons);
    std::fflush(stdout);
  }
  if (master && result) result->electrons = electrons;

  dvec c(static_cast<std::size_t>(full->nf)), M(static_cast<std::size_t>(9) * N);
  const basis_rec* fits[3] = {s_only, s_and_p, full};
  static const char* const kFitNames[3] = {"s", "s+p", "full"};
  for (int f = 0; f < 3; ++f) {
    const int steps = kFitSteps;
    const int converged = prop_fit_basis_solve(c.data(), mol->coords, fits[f], pts, nr, f > 0 ? 1 : 0, 1e-8, steps);
    if (!converged) {
      // Charges of a fit that has not reached its minimum (or, constrained,
      // zero fragment dipoles) are not those of the analysis.
      if (master) {
        std::printf(" the %s fit is not converged in %d Newton steps: no charges of it\n",
                    kFitNames[f], steps);
        std::fflush(stdout);
      }
      continue;
    }
    bcast_fit_basis_fragments(c.data(), fits[f]->nf);
    prop_fit_share_multipoles(M.data(), c.data(), mol->coords, fits[f], pts, nr);
    reduce_fit_basis_fragments(M.data(), static_cast<i64>(M.size()));
    if (!master) continue;
    for (double& v : M) v = -v;
    for (int a = 0; a < N; ++a) M[static_cast<std::size_t>(9) * a] += mol->charge[a];
    prop_print_atomic_multipoles(mol->z, mol->coords, M.data(), 2, N);
    std::fflush(stdout);
    if (result) result->tables[f] = M;
  }
  mem(mol, 0, -1);
  timer_op("Atomic Fragments", '+');
  timer_op("Atomic Fragments", 'r');
}

} // namespace talvero
