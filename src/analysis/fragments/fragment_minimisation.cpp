// Direct minimisation of atomic fragments by truncated Newton steps.
#include "analysis/fragments/fragment_minimisation.hpp"

#include "dft/basis_values/solid_harmonics.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/splines.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using dvec = std::vector<double>;

// Number of harmonic components up to order L: 1, 4 and 9 for L = 0, 1, 2. The value and deposit
// routines keep their components in arrays of 9, so L must not exceed 2.
int components(int L) { return (L + 1) * (L + 1); }

// Tables are stored atom by atom, then component by component, with the radial index running
// fastest: entry (B, c, k) sits at (nc B + c) nr + k. With nc = 4, nr = 50, atom 1, component 2
// and k = 3 this is (4 + 2) 50 + 3 = 303.
i64 table_len(const fragment_grid_rec& g, int L) {
  return static_cast<i64>(components(L)) * g.natom * g.nr;
}

double* atom_tables(double* F, const fragment_grid_rec& g, int L, int B) {
  return F + static_cast<i64>(components(L)) * B * g.nr;
}
const double* atom_tables(const double* F, const fragment_grid_rec& g, int L, int B) {
  return F + static_cast<i64>(components(L)) * B * g.nr;
}

// The vector must already have the same length on every process, because its own size is the
// message count. This is why the wrappers below resize their copies before broadcasting.
void bcast_minimisation(dvec& v) { message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b'); }
// Sums in place towards process 0. The drivers below use the result under their master test only.
void reduce_minimisation(dvec& v) { message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, '+'); }
double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The deposit's fractional radial index of the radius len.
double fm_deposit_index(double len, const iaf_radial_map& map) {
  // Node k lies where the mapped radius equals (k + 1) / (n + 1). With n = 99 a mapped value of
  // 0.5 gives 100 * 0.5 - 1 = 49.
  return (map.n + 1.0) * spf_radial_map(map.m, len, map.a) - 1.0;
}

// Unit vector of u (u itself when |u| is zero) in the argument layout of
// bfg_solid_harmonics.
void fm_harmonics_argument(double* work, const double* u, double len) {
  // A point on the nucleus has no direction. The factor 1 avoids the division by zero and leaves
  // the three components at zero.
  const double s = len > 0.0 ? 1.0 / len : 1.0;
  work[0] = 1.0;
  work[1] = u[0] * s;
  work[2] = u[1] * s;
  work[3] = u[2] * s;
}

// What the fragment values and deposits need of every own point and atom:
// the two fractional radial indices and the unit harmonics (L > 0). The
// points stay fixed while the drivers change the tables, so the drivers
// form these once instead of at each evaluation; the values and deposits
// read from them are the same numbers the point-wise routines form.
struct fm_point_geometry {
  // N and nc are copied from the grid and the form so that an entry can be addressed without them.
  // The record holds for one set of points, one radial map and one L, and must be rebuilt when any
  // of these changes.
  int N = 0, nc = 1;
  // The value index serves fm_value and the deposit index serves fm_deposit. They come from two
  // different routines, so they are kept apart. harm stays empty for L = 0.
  dvec t_value, t_deposit, harm;  // entry p N + B; harm (p N + B) nc + c
};

// Covers this process's own points only, at a memory cost of points times atoms times (2 + nc)
// numbers for L > 0. Nothing here depends on the tables F, which is why one record serves a whole
// minimisation.
fm_point_geometry fm_geometry(const fragment_grid_rec& g, const fragment_points_rec& pts,
                              const iaf_form& f) {
  fm_point_geometry geo;
  geo.N = g.natom;
  geo.nc = components(f.L);
  const std::size_t n = static_cast<std::size_t>(pts.size()) * static_cast<std::size_t>(g.natom);
  geo.t_value.resize(n);
  geo.t_deposit.resize(n);
  if (f.L > 0) geo.harm.resize(n * static_cast<std::size_t>(geo.nc));
  for (i64 p = 0; p < pts.size(); ++p) {
    const double* x = pts.xyz.data() + 3 * p;
    for (int B = 0; B < g.natom; ++B) {
      const double* R = g.coords + 3 * B;
      const double u[3] = {x[0] - R[0], x[1] - R[1], x[2] - R[2]};
      const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
      const std::size_t e = static_cast<std::size_t>(p * g.natom + B);
      geo.t_value[e] = prop_iaf_fractional_index(len, f.map);
      geo.t_deposit[e] = fm_deposit_index(len, f.map);
      if (f.L > 0) {
        double work[24];
        fm_harmonics_argument(work, u, len);
        bfg_solid_harmonics(geo.harm.data() + e * static_cast<std::size_t>(geo.nc), work, f.L);
      }
    }
  }
  return geo;
}

// Fragment value of atom B at own point p, from the geometry when given.
double fm_value(const double* F_B, const fm_point_geometry* geo, i64 p, int B, const double* x,
                const fragment_grid_rec& g, const iaf_form& f) {
  // Without a geometry the index and harmonics are formed on the spot. The public routines take
  // this path, the drivers the other.
  if (!geo) return prop_iaf_fragment_value(F_B, x, g.coords + 3 * B, f.map, f.L);
  const std::size_t e = static_cast<std::size_t>(p * geo->N + B);
  const double t = geo->t_value[e];
  // Beyond the last radial node the fragment is zero. With nr = 100 an index of 99.0 is still
  // interpolated and 99.2 gives 0.
  if (t > f.map.nr - 1) return 0.0;
  double fv[9];
  spf_interp8_tables(fv, F_B, f.map.nr, geo->nc, t);
  // For L = 0 there is no harmonic factor, and harm has no entries to read.
  if (f.L == 0) return fv[0];
  const double* S = geo->harm.data() + e * static_cast<std::size_t>(geo->nc);
  double v = 0.0;
  for (int c = 0; c < geo->nc; ++c) v += fv[c] * S[c];
  return v;
}

// Deposit of scalar into atom B's tables at own point p, from the geometry
// when given.
void fm_deposit(double scalar, double* F_B, const fm_point_geometry* geo, i64 p, int B,
                const double* x, const fragment_grid_rec& g, const iaf_form& f) {
  // The deposit is the transpose of fm_value: instead of reading the table nodes around the point,
  // it adds to them. It accumulates, so callers clear the target tables first.
  if (!geo) {
    prop_iaf_fragment_deposit(scalar, F_B, x, g.coords + 3 * B, f.map, f.L);
    return;
  }
  const std::size_t e = static_cast<std::size_t>(p * geo->N + B);
  const double t = geo->t_deposit[e];
  if (t > f.map.nr - 1) return;  // the fragment values vanish there
  double v[9] = {scalar};
  // Each component gets the scalar times its own harmonic, the same factor fm_value multiplies it
  // with. For L = 0 the scalar itself goes into the single component.
  if (f.L > 0) {
    const double* S = geo->harm.data() + e * static_cast<std::size_t>(geo->nc);
    for (int c = 0; c < geo->nc; ++c) v[c] = S[c] * scalar;
  }
  spf_interp8_tables_add(F_B, v, f.map.nr, geo->nc, t);
}

// Fragment values of all atoms at own point p and the model density.
double model_density(double* v, const double* F, const fm_point_geometry* geo, i64 p,
                     const double* x, const fragment_grid_rec& g, const iaf_form& f) {
  // With amplitudes the fragments enter squared. Values 0.3 and 0.4 give 0.09 + 0.16 = 0.25,
  // against 0.7 when they are densities themselves. The single values are left in v because the
  // chain rule in the callers needs them.
  double rho0 = 0.0;
  for (int B = 0; B < g.natom; ++B) {
    v[B] = fm_value(atom_tables(F, g, f.L, B), geo, p, B, x, g, f);
    rho0 += f.amplitude ? v[B] * v[B] : v[B];
  }
  return rho0;
}

// First factor u = dE/drho0 at a point and the point's energy term.
double first_factor(double* e, double rho0, double rho, const iaf_form& f) {
  // The least-squares form has the term (rho0 - rho)^2 / 2, the logarithmic one rho0 - rho - rho
  // ln(rho0 / rho). Both vanish at rho0 = rho. For rho = 2 and rho0 = 1 the logarithmic term is 1
  // - 2 + 2 ln 2 = 0.386 and the factor is 1 - 2 = -1.
  if (!f.logarithmic) {
    *e = 0.5 * (rho0 - rho) * (rho0 - rho);
    return rho0 - rho;
  }
  *e = 0.0;
  // Both tests come before the quotient and the logarithm. If neither density is positive, this
  // first test decides and the factor is 1.
  if (rho <= 0.0) return 1.0;
  if (rho0 <= 0.0) return 0.0;
  *e = rho0 - rho - rho * std::log(rho0 / rho);
  return 1.0 - rho / rho0;
}

// Second factor d2E/drho0^2; *first_zero when the first factor is taken as 0.
double second_factor(bool* first_zero, double rho0, double rho, const iaf_form& f) {
  *first_zero = false;
  // The least-squares term is quadratic in rho0, so its curvature is constant.
  if (!f.logarithmic) return 1.0;
  // Here the flag tells fm_hessian_vector to leave out the term that carries the first factor, so
  // that only the curvature 1 acts.
  if (rho <= 0.0) {
    *first_zero = true;
    return 1.0;
  }
  // The general formula would divide by zero. The value used instead is the one the formula takes
  // at rho0 = rho, namely rho / rho^2 = 1 / rho.
  if (rho0 <= 0.0) return 1.0 / rho;
  return rho / (rho0 * rho0);
}

// The four routines declared here clear their output and then sum over this process's points only.
// The wrappers that follow make them collective: broadcast the master's input, call the local sum,
// reduce the result.
void fm_functional(double* E, double* grad, const double* F, const fragment_grid_rec& g,
                   const fragment_points_rec& pts, const iaf_form& f, const fm_point_geometry* geo);
void fm_hessian_vector(double* HV, const double* F, const double* V, const fragment_grid_rec& g,
                       const fragment_points_rec& pts, const iaf_form& f,
                       const fm_point_geometry* geo);
void fm_share_dipoles(double* d, const double* F, const double* V, const fragment_grid_rec& g,
                      const fragment_points_rec& pts, const iaf_form& f,
                      const fm_point_geometry* geo);
void fm_penalty_gradient(double* G, const double* F, const double* d, const fragment_grid_rec& g,
                         const fragment_points_rec& pts, const iaf_form& f,
                         const fm_point_geometry* geo);

// Collective E and gradient over all processes (master's F).
double energy_gradient(dvec* grad, const dvec& F, const fragment_grid_rec& g,
                       const fragment_points_rec& pts, const iaf_form& f,
                       const fm_point_geometry* geo) {
  // The broadcast goes into a copy, so the caller's F is not changed on the other processes. F
  // must have full length everywhere, but only the master's numbers count.
  dvec Fb(F);
  bcast_minimisation(Fb);
  double E = 0.0;
  fm_functional(&E, grad ? grad->data() : nullptr, Fb.data(), g, pts, f, geo);
  // This reduction takes place only when a gradient is wanted, so all processes must agree on
  // whether grad is null. Otherwise their messages would no longer pair up.
  if (grad) reduce_minimisation(*grad);
  message(&E, 1, MSG_DOUBLE, 0, '+');
  return E;
}

dvec hessian_times(const dvec& F, const dvec& V, const fragment_grid_rec& g,
                   const fragment_points_rec& pts, const iaf_form& f,
                   const fm_point_geometry* geo) {
  // Both F and V need their full length on every process here. In truncated_cg the resize of d
  // takes care of this.
  dvec Fb(F), Vb(V), HV(F.size());
  bcast_minimisation(Fb);
  bcast_minimisation(Vb);
  fm_hessian_vector(HV.data(), Fb.data(), Vb.data(), g, pts, f, geo);
  reduce_minimisation(HV);
  return HV;
}

// Collective share dipoles (or their derivative along V) of the master's
// F, summed on the master.
dvec share_dipoles(const dvec& F, const dvec* V, const fragment_grid_rec& g,
                   const fragment_points_rec& pts, const iaf_form& f,
                   const fm_point_geometry* geo) {
  // As a linear map, V to derivative is the Jacobian J of the 3N dipoles with respect to the
  // tables, and penalty_gradient applies its transpose. The drivers build their constraint algebra
  // from this pair.
  dvec Fb(F), d(static_cast<std::size_t>(3 * g.natom));
  bcast_minimisation(Fb);
  dvec Vb;
  if (V) {
    Vb = *V;
    // Only the master need supply V. An empty vector from another process is brought to full
    // length so that it can receive the broadcast. Whether the pointer is null must still agree on
    // all processes.
    Vb.resize(F.size());
    bcast_minimisation(Vb);
  }
  fm_share_dipoles(d.data(), Fb.data(), V ? Vb.data() : nullptr, g, pts, f, geo);
  reduce_minimisation(d);
  return d;
}

// Collective sum_A d_A . (d d_A / dF) for the master's F and d.
dvec penalty_gradient(const dvec& F, const dvec& d, const fragment_grid_rec& g,
                      const fragment_points_rec& pts, const iaf_form& f,
                      const fm_point_geometry* geo) {
  // Applies J^T to a vector of 3N numbers. With d the dipoles themselves this is the gradient of
  // |d|^2 / 2, with a unit vector it is the gradient of one dipole component.
  dvec Fb(F), db(d), G(F.size());
  bcast_minimisation(Fb);
  db.resize(static_cast<std::size_t>(3 * g.natom));
  bcast_minimisation(db);
  fm_penalty_gradient(G.data(), Fb.data(), db.data(), g, pts, f, geo);
  reduce_minimisation(G);
  return G;
}

// Master: P^-1 r, zero where no point reaches an entry.
dvec precondition(const dvec& P, const dvec& r) {
  dvec z(r.size());
  // P is diagonal, so applying its inverse is an entrywise division. A zero entry belongs to a
  // shell without weight, and the zero result keeps the iteration from moving it.
  for (std::size_t i = 0; i < r.size(); ++i) z[i] = P[i] > 0.0 ? r[i] / P[i] : 0.0;
  return z;
}

// The shell's atom, the point's index and position of every own shell's points, with the bare
// angular weight times the radial weight and the density.
template <class Body>
void for_own_points(const fragment_grid_rec& g, const fragment_points_rec& pts, Body&& body) {
  // The bare weights are wanted because the share of atom A itself divides space among the atoms.
  // Becke weights would partition a second time. On bare grids omega is empty and w already holds
  // the angular weights.
  const dvec& omega = pts.omega.empty() ? pts.w : pts.omega;
  for (int si = 0; si < pts.count; ++si) {
    // Undoes s = nr A + k. With nr = 50 shell 120 is k = 20 of atom 2. The offsets in start count
    // from the first own shell, hence si and not s as their index.
    const int s = pts.first + si, A = s / g.nr, k = s % g.nr;
    for (i64 p = pts.start[static_cast<std::size_t>(si)];
         p < pts.start[static_cast<std::size_t>(si) + 1]; ++p)
      body(A, p, pts.xyz.data() + 3 * p,
           omega[static_cast<std::size_t>(p)] * g.W[k] * pts.rho[static_cast<std::size_t>(p)]);
  }
}

} // namespace

// Adds s x x^T to a packed lower triangle in which row i starts at i (i + 1) / 2. With idx = {1,
// 3}, x = {2, 5} and s = 0.5 it adds 2 to H[2], 5 to H[7] and 12.5 to H[9]. idx must be strictly
// ascending, so that idx[b] never lies right of the diagonal of row idx[a].
void prop_packed_rank1_indexed(double* H, const int* idx, const double* x, int n, double s) {
  for (int a = 0; a < n; ++a) {
    double* __restrict row = H + static_cast<i64>(idx[a]) * (idx[a] + 1) / 2;
    const double sa = s * x[a];
    for (int b = 0; b <= a; ++b) row[idx[b]] += sa * x[b];
  }
}

// Adds the sum over k points of s[p] x_p x_p^T, where point p owns the entries start[p] to start[p
// + 1] - 1 of idx and x. The sparse vectors are gathered into dense panels over the union of their
// indices, multiplied once and scattered back. Points with indices {1, 4} and {4, 7} give the
// union {1, 4, 7}, m = 3 and 6 packed elements. Indices must lie in 0 to n - 1.
void prop_packed_rank_k_indexed(double* H, int n, const int* idx, const double* x,
                                const int* start, const double* s, int k, packed_rank_k_work& w) {
  if (k <= 0 || n <= 0) return;
  // Between calls every pos entry is -1, meaning not in the union. The loop at the end restores
  // this, so a work record can be reused without clearing all n entries.
  if (w.pos.size() < static_cast<std::size_t>(n)) w.pos.assign(static_cast<std::size_t>(n), -1);
  // The union of the entries, in ascending order.
  w.entries.clear();
  for (int q = start[0]; q < start[k]; ++q)
    if (w.pos[static_cast<std::size_t>(idx[q])] < 0) {
      // Any value from 0 up marks the index as seen, so it enters the union once. The real
      // position is known only after sorting.
      w.pos[static_cast<std::size_t>(idx[q])] = 0;
      w.entries.push_back(idx[q]);
    }
  // Ascending order makes u[b] <= u[a] for b <= a, so the scatter stays within the lower triangle
  // of H.
  std::sort(w.entries.begin(), w.entries.end());
  const int m = static_cast<int>(w.entries.size());
  for (int a = 0; a < m; ++a) w.pos[static_cast<std::size_t>(w.entries[static_cast<std::size_t>(a)])] = a;
  // Panels m x k (column p: point p), the first weighted by s.
  const std::size_t len = static_cast<std::size_t>(m) * static_cast<std::size_t>(k);
  // xs and x grow together, so testing one size is enough. They never shrink, which spares
  // allocations over many calls.
  if (w.xs.size() < len) {
    w.xs.resize(len);
    w.x.resize(len);
  }
  // The buffers keep numbers from earlier calls, and a point usually fills only some rows of its
  // column. The rest must be zero for the product.
  std::fill(w.xs.begin(), w.xs.begin() + static_cast<std::ptrdiff_t>(len), 0.0);
  std::fill(w.x.begin(), w.x.begin() + static_cast<std::ptrdiff_t>(len), 0.0);
  for (int p = 0; p < k; ++p) {
    double* col_s = w.xs.data() + static_cast<i64>(p) * m;
    double* col = w.x.data() + static_cast<i64>(p) * m;
    for (int q = start[p]; q < start[p + 1]; ++q) {
      const int a = w.pos[static_cast<std::size_t>(idx[q])];
      // This assigns and does not add, so an index may occur only once within a point. Putting s
      // into one panel alone, instead of its root into both, also admits negative s.
      col_s[a] = s[p] * x[q];
      col[a] = x[q];
    }
  }
  // C = Xs X^T, only its packed triangle.
  const std::size_t packed = static_cast<std::size_t>(m) * (static_cast<std::size_t>(m) + 1) / 2;
  if (w.c.size() < packed) w.c.resize(packed);
  mat_mult_blocked(w.xs.data(), w.x.data(), w.c.data(), m, k, m, 1.0, 0.0, 1, -1, 0);
  const int* u = w.entries.data();
  for (int a = 0; a < m; ++a) {
    double* __restrict row = H + static_cast<i64>(u[a]) * (u[a] + 1) / 2;
    // The product is read as a packed lower triangle over union positions, row a starting at a (a
    // + 1) / 2, the same layout as H on the smaller index set.
    const double* ca = w.c.data() + static_cast<i64>(a) * (a + 1) / 2;
    for (int b = 0; b <= a; ++b) row[u[b]] += ca[b];
    // Resets just the entries this call touched, as the next call relies on.
    w.pos[static_cast<std::size_t>(u[a])] = -1;
  }
}

// Sparse update of a full vector y from the compact x. A repeated index adds up.
void prop_axpy_indexed(double* y, const int* idx, const double* x, int n, double s) {
  for (int a = 0; a < n; ++a) y[idx[a]] += s * x[a];
}

// Here x is the full vector, read through idx, and y the compact one. The sum is 0 for n = 0.
double prop_dot_indexed(const double* x, const int* idx, const double* y, int n) {
  double sum = 0.0;
  for (int a = 0; a < n; ++a) sum += x[idx[a]] * y[a];
  return sum;
}

// Point-wise form of fm_deposit, which forms index and harmonics itself. It adds to F_A, so the
// caller clears the tables before the first point.
void prop_iaf_fragment_deposit(double scalar, double* F_A, const double* point,
                               const double* centre, const iaf_radial_map& map, int L) {
  const double u[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double t = fm_deposit_index(len, map);
  if (t > map.nr - 1) return;  // the fragment values vanish there
  const int nc = components(L);
  // For L = 0 this already is the whole deposit. Otherwise the harmonics overwrite v and are then
  // scaled.
  double v[9] = {scalar};
  if (L > 0) {
    double work[24];
    fm_harmonics_argument(work, u, len);
    bfg_solid_harmonics(v, work, L);
    for (int c = 0; c < nc; ++c) v[c] *= scalar;
  }
  spf_interp8_tables_add(F_A, v, map.nr, nc, t);
}

// Measures how the spherical deposits of the Becke weights change from the grid counts to the grid
// proposed. Every point deposits into the tables of all atoms, so refining one shell can also show
// up in the scores of neighbouring atoms. Collective, and scores is written on the master only.
void prop_grid_deposit_change_test(double* scores, const fragment_grid_rec& g,
                                   const int* counts, const int* proposed,
                                   const iaf_radial_map& map) {
  const int N = g.natom, nr = g.nr, nsh = N * nr;
  dvec S(static_cast<std::size_t>(nsh), 0.0);
  for (int pass = 0; pass < 2; ++pass) {
    const int* c = pass == 0 ? proposed : counts;
    // The proposed grid enters with plus and the current one with minus, so S ends as new less
    // old.
    const double sign = pass == 0 ? 1.0 : -1.0;
    int first = 0, count = 0;
    // Each pass is split by its own counts. A shell can therefore belong to different processes in
    // the two passes, and S is a meaningful difference only after the reduction.
    prop_split_shells(&first, &count, c, nsh);
    i64 P = 0;
    for (int s = first; s < first + count; ++s) P += c[s];
    dvec xyz(static_cast<std::size_t>(3 * P)), w(static_cast<std::size_t>(P));
    prop_grid_shell_points_becke(xyz.data(), w.data(), g, c, first, count);
    for (i64 p = 0; p < P; ++p)
      for (int B = 0; B < N; ++B)
        prop_iaf_fragment_deposit(sign * w[static_cast<std::size_t>(p)], S.data() + static_cast<i64>(B) * nr,
                                  xyz.data() + 3 * p, g.coords + 3 * B, map, 0);
  }
  reduce_minimisation(S);
  if (!run_state.master) return;
  // Dividing by the radial weight of the node turns the accumulated weight into a number per unit
  // of radial weight, comparable between radii.
  for (int s = 0; s < nsh; ++s) S[static_cast<std::size_t>(s)] /= g.W[s % nr];
  std::printf("S:\n");
  out_print_matrix(S.data(), nr, N, 0);
  std::fflush(stdout);
  std::copy(S.begin(), S.end(), scores);
}

namespace {

// At each point the model density is interpolated, the energy term added, and dE/df of every atom
// deposited back into the gradient tables. A null grad gives the energy alone. Both results cover
// the own points only.
void fm_functional(double* E, double* grad, const double* F, const fragment_grid_rec& g,
                     const fragment_points_rec& pts, const iaf_form& f,
                     const fm_point_geometry* geo) {
  if (grad) std::fill(grad, grad + table_len(g, f.L), 0.0);
  dvec v(static_cast<std::size_t>(g.natom));
  double e = 0.0;
  for (i64 p = 0; p < pts.size(); ++p) {
    const double* x = pts.xyz.data() + 3 * p;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    const double rho0 = model_density(v.data(), F, geo, p, x, g, f);
    double ep = 0.0;
    const double u = first_factor(&ep, rho0, rho, f);
    e += w * ep;
    if (!grad) continue;
    for (int B = 0; B < g.natom; ++B) {
      // Chain rule for rho0 = sum f^2: the derivative with respect to f_B is 2 f_B u. Amplitudes
      // 0.3 and 0.4 with rho = 0.2 in the least-squares form have u = 0.05, so the first atom
      // receives 2 * 0.05 * 0.3 = 0.03 times w.
      const double s = f.amplitude ? 2.0 * w * u * v[static_cast<std::size_t>(B)] : w * u;
      fm_deposit(s, atom_tables(grad, g, f.L, B), geo, p, B, x, g, f);
    }
  }
  *E = e;
}

// Forms H V without ever storing H: V is interpolated to the points, multiplied by the local
// second derivative and deposited back. One product thus costs about as much as a gradient.
void fm_hessian_vector(double* HV, const double* F, const double* V,
                         const fragment_grid_rec& g, const fragment_points_rec& pts,
                         const iaf_form& f, const fm_point_geometry* geo) {
  std::fill(HV, HV + table_len(g, f.L), 0.0);
  const int N = g.natom;
  dvec v(static_cast<std::size_t>(N)), dv(static_cast<std::size_t>(N));
  for (i64 p = 0; p < pts.size(); ++p) {
    const double* x = pts.xyz.data() + 3 * p;
    const double w = pts.w[static_cast<std::size_t>(p)];
    const double rho = pts.rho[static_cast<std::size_t>(p)];
    const double rho0 = model_density(v.data(), F, geo, p, x, g, f);
    double drho = 0.0;
    for (int B = 0; B < N; ++B) {
      // V has the layout of F, so the same interpolation gives the change of each fragment value.
      // drho is the resulting first-order change of rho0.
      dv[static_cast<std::size_t>(B)] = fm_value(atom_tables(V, g, f.L, B), geo, p, B, x, g, f);
      drho += f.amplitude ? 2.0 * v[static_cast<std::size_t>(B)] * dv[static_cast<std::size_t>(B)]
                          : dv[static_cast<std::size_t>(B)];
    }
    bool first_zero = false;
    const double u2 = second_factor(&first_zero, rho0, rho, f);
    double ep = 0.0;
    const double u = first_zero ? 0.0 : first_factor(&ep, rho0, rho, f);
    for (int B = 0; B < N; ++B) {
      const std::size_t b = static_cast<std::size_t>(B);
      // The term with u is the curvature of the square and exists for amplitudes only. Continuing
      // the numbers of the gradient, dv = (1, 0) gives drho = 0.6, and the atoms receive 2 (0.6 *
      // 0.3 + 0.05) = 0.46 and 2 * 0.6 * 0.4 = 0.48 times w.
      const double s = f.amplitude ? 2.0 * (w * u2 * drho * v[b] + w * u * dv[b]) : w * u2 * drho;
      fm_deposit(s, atom_tables(HV, g, f.L, B), geo, p, B, x, g, f);
    }
  }
}

} // namespace

// E and grad are this process's share. The caller has to sum them over the processes, and F must
// be the same on all of them.
void prop_iaf_functional(double* E, double* grad, const double* F, const fragment_grid_rec& g,
                         const fragment_points_rec& pts, const iaf_form& f) {
  fm_functional(E, grad, F, g, pts, f, nullptr);
}

void prop_iaf_hessian_vector(double* HV, const double* F, const double* V,
                             const fragment_grid_rec& g, const fragment_points_rec& pts,
                             const iaf_form& f) {
  fm_hessian_vector(HV, F, V, g, pts, f, nullptr);
}

// Diagonal estimate of the Hessian: each entry is the curvature summed over the atom's own shell
// at that radius, taken at rho0 = rho as if this atom alone made up the density. It does not
// depend on F, so the drivers form it once. Shells of other processes stay zero until the caller
// reduces P.
void prop_iaf_preconditioner(double* P, const fragment_grid_rec& g,
                             const fragment_points_rec& pts, const iaf_form& f) {
  std::fill(P, P + table_len(g, f.L), 0.0);
  const dvec& omega = pts.omega.empty() ? pts.w : pts.omega;
  const int nc = components(f.L);
  for (int si = 0; si < pts.count; ++si) {
    const int s = pts.first + si, A = s / g.nr, k = s % g.nr;
    double sum = 0.0;
    for (i64 p = pts.start[static_cast<std::size_t>(si)];
         p < pts.start[static_cast<std::size_t>(si) + 1]; ++p) {
      const double ow = omega[static_cast<std::size_t>(p)] * g.W[k];
      const double rho = pts.rho[static_cast<std::size_t>(p)];
      // With f^2 = rho the amplitude curvature 4 f^2 u2 becomes 4 in the logarithmic form and 4
      // rho in the least-squares form. For rho = 0.5 and ow = 0.1 the four cases are 0.2 (density,
      // logarithmic), 0.1 (density, least squares), 0.4 and 0.2 (amplitudes, in the same order).
      if (!f.amplitude)
        sum += f.logarithmic ? (rho > 0.0 ? ow / rho : ow) : ow;
      else
        sum += f.logarithmic ? 4.0 * ow : 4.0 * rho * ow;
    }
    // All harmonic components of the atom at this radius get the same value.
    for (int c = 0; c < nc; ++c) P[(static_cast<i64>(nc) * A + c) * g.nr + k] = sum;
  }
}

namespace {

// The dipole of atom A integrates (x - R_A) rho times its share f_A / sum f, or f_A^2 / sum f^2
// for amplitudes, over the atom's own shells. With V it returns the derivative of these integrals
// along V.
void fm_share_dipoles(double* d, const double* F, const double* V,
                        const fragment_grid_rec& g, const fragment_points_rec& pts,
                        const iaf_form& f, const fm_point_geometry* geo) {
  const int N = g.natom;
  std::fill(d, d + 3 * N, 0.0);
  dvec v(static_cast<std::size_t>(N)), dv(v);
  for_own_points(g, pts, [&](int A, i64 p, const double* x, double wr) {
    const double sum = model_density(v.data(), F, geo, p, x, g, f);
    const double vA = v[static_cast<std::size_t>(A)];
    double val;
    if (!V) {
      val = sum > 0.0 ? (f.amplitude ? vA * vA : vA) / sum : 1.0;
    } else {
      // Such a point has the constant share 1 and so no derivative. The return leaves the lambda
      // and skips just this point.
      if (!(sum > 0.0)) return;
      double dsum = 0.0;
      for (int B = 0; B < N; ++B) {
        const std::size_t b = static_cast<std::size_t>(B);
        dv[b] = fm_value(atom_tables(V, g, f.L, B), geo, p, B, x, g, f);
        dsum += f.amplitude ? 2.0 * v[b] * dv[b] : dv[b];
      }
      const double dA = dv[static_cast<std::size_t>(A)];
      // Quotient rule on the share. For densities 1 and 3 and V = (1, 0) at the point, the share
      // 0.25 changes by (1 * 4 - 1 * 1) / 16 = 0.1875.
      val = f.amplitude ? (2.0 * vA * dA * sum - vA * vA * dsum) / (sum * sum)
                        : (dA * sum - vA * dsum) / (sum * sum);
    }
    for (int i = 0; i < 3; ++i) d[3 * A + i] += (x[i] - g.coords[3 * A + i]) * val * wr;
  });
}

// Transpose of the derivative branch of fm_share_dipoles. The two must change together, since the
// drivers combine them into J^T J and J P^-1 J^T and expect symmetric results.
void fm_penalty_gradient(double* G, const double* F, const double* d,
                           const fragment_grid_rec& g, const fragment_points_rec& pts,
                           const iaf_form& f, const fm_point_geometry* geo) {
  const int N = g.natom;
  std::fill(G, G + table_len(g, f.L), 0.0);
  dvec v(static_cast<std::size_t>(N));
  for_own_points(g, pts, [&](int A, i64 p, const double* x, double wr) {
    const double sum = model_density(v.data(), F, geo, p, x, g, f);
    if (!(sum > 0.0)) return;  // the share is 1 there whatever F is
    double t = 0.0;
    // Contracting the atom's three dipole weights with the lever arm first leaves one scalar per
    // point, so a single deposit per atom suffices.
    for (int i = 0; i < 3; ++i) t += d[3 * A + i] * (x[i] - g.coords[3 * A + i]);
    t *= wr;
    const double vA = v[static_cast<std::size_t>(A)];
    const double share = (f.amplitude ? vA * vA : vA) / sum;
    // The share of A depends on every fragment through the sum, so all atoms receive a deposit.
    // For densities 1 and 3 the factors are (1 - 0.25) / 4 = 0.1875 for A itself and -0.25 / 4 =
    // -0.0625 for the other.
    for (int B = 0; B < N; ++B) {
      const double own = B == A ? 1.0 : 0.0;
      const double vB = v[static_cast<std::size_t>(B)];
      // d share_A / d f_B: (delta - share)/sum, or 2 (delta f_A - share f_B)/sum.
      const double s = f.amplitude ? 2.0 * t * (own * vA - share * vB) / sum
                                   : t * (own - share) / sum;
      fm_deposit(s, atom_tables(G, g, f.L, B), geo, p, B, x, g, f);
    }
  });
}

} // namespace

// Local part only, like the functional: the caller sums d over the processes. A null V asks for
// the dipoles themselves.
void prop_iaf_share_dipoles(double* d, const double* F, const double* V,
                            const fragment_grid_rec& g, const fragment_points_rec& pts,
                            const iaf_form& f) {
  fm_share_dipoles(d, F, V, g, pts, f, nullptr);
}

void prop_iaf_dipole_penalty_gradient(double* G, const double* F, const double* d,
                                      const fragment_grid_rec& g, const fragment_points_rec& pts,
                                      const iaf_form& f) {
  fm_penalty_gradient(G, F, d, g, pts, f, nullptr);
}

namespace {

// Master's inner preconditioned conjugate gradients on H step = -r0 from a
// zero step; precond(r) gives the (possibly projected) preconditioned
// residual and prints its line, hess(d) the collective H d. Collective.
template <class Precond, class Hess>
dvec truncated_cg(dvec r, int inner, Precond&& precond, Hess&& hess) {
  const bool master = run_state.master != 0;
  const std::size_t M = r.size();
  // r and step live on the master. Elsewhere they stay unused, and the returned step is zero.
  dvec step(M, 0.0), d, Hd, d_prev, Hd_prev;
  for (int j = 0; j < inner; ++j) {
    // precond is collective and returns the norm sqrt(r.z) on the master.
    dvec z;
    const double gz = precond(r, z, j);
    int done = 0;
    if (master) {
      // The last pass only evaluates and prints the residual norm. With inner = 10 at most 9
      // directions are followed, and inner = 1 returns the zero step.
      done = (gz <= 1e-6 || j == inner - 1) ? 1 : 0;
      if (!done) {
        d = z;
        if (j > 0) {
          // beta makes the new direction conjugate to the previous one, d . H d_prev = 0. Using
          // the stored product Hd_prev avoids another Hessian application.
          const double beta = dot(Hd_prev, z) / dot(d_prev, Hd_prev);
          for (std::size_t i = 0; i < M; ++i) d[i] = z[i] - beta * d_prev[i];
        }
      }
    }
    // Only the master can decide, but all processes must leave the loop in the same pass, or the
    // remaining ones would wait in the next collective call.
    message(&done, 1, MSG_INT, 0, 'b');
    if (done) break;
    // On the other processes d is still empty here, while the broadcast inside hess needs the full
    // length.
    d.resize(M);
    Hd = hess(d);
    int last = 0;
    if (master) {
      const double h = dot(d, Hd);
      double alpha;
      if (h > 0.0) {
        // d points along +z, that is uphill, so alpha comes out negative. In one dimension with H
        // = 4, r = 2 and z = 0.5, h = 1 and alpha = -1: the step is -0.5 and the new residual 2 -
        // 2 = 0.
        alpha = -dot(r, d) / h;
      } else {
        std::printf("h=%13.10lf\n", h);
        // Without positive curvature the quadratic model has no minimum along d. In the first pass
        // a downhill step scaled by |h| is still taken. Later alpha = 0 keeps the step gathered so
        // far, and the iteration ends either way.
        alpha = j == 0 ? -dot(r, d) / std::fabs(h) : 0.0;
        last = 1;
      }
      for (std::size_t i = 0; i < M; ++i) {
        step[i] += alpha * d[i];
        // r remains the gradient of the quadratic model at the current step, without being
        // computed anew.
        r[i] += alpha * Hd[i];
      }
      d_prev = d;
      Hd_prev = Hd;
    }
    message(&last, 1, MSG_INT, 0, 'b');
    if (last) break;
  }
  return step;
}

} // namespace

// Minimises E + mu |d|^2 / 2 over the tables, d being the share dipoles. Each outer pass forms the
// gradient, solves the Newton equation approximately with truncated_cg and adds the full step.
// Collective. F_io is read and written on the master only. The return value is E without the
// penalty, from the last gradient evaluation.
double prop_iaf_minimise_penalty(double* F_io, const fragment_grid_rec& g,
                                 const fragment_points_rec& pts, const iaf_form& f, double mu,
                                 int outer, int inner) {
  const bool master = run_state.master != 0;
  const std::size_t M = static_cast<std::size_t>(table_len(g, f.L));
  const int nq = 3 * g.natom;
  dvec F(F_io, F_io + (master ? M : 0)), g_(M), P(M);
  // The other processes start with an empty F and get zeros of the right length, which the
  // broadcasts inside the wrappers need.
  F.resize(M);
  const fm_point_geometry geo = fm_geometry(g, pts, f);
  prop_iaf_preconditioner(P.data(), g, pts, f);
  reduce_minimisation(P);
  double E = 0.0;
  for (int it = 0; it < outer; ++it) {
    E = energy_gradient(&g_, F, g, pts, f, &geo);
    // mu has to agree on all processes, because the calls inside are collective.
    if (mu > 0.0) {
      const dvec d = share_dipoles(F, nullptr, g, pts, f, &geo);
      const dvec pg = penalty_gradient(F, d, g, pts, f, &geo);
      if (master) {
        double Q = 0.0;
        for (int i = 0; i < nq; ++i) Q += 0.5 * d[static_cast<std::size_t>(i)] * d[static_cast<std::size_t>(i)];
        std::printf(" Eq=%12.10lf\n", E + mu * Q);
        // From here on g_ is the gradient of the penalised function, used by both the stopping
        // test and the conjugate gradients.
        for (std::size_t i = 0; i < M; ++i) g_[i] += mu * pg[i];
      }
    }
    int stop = 0;
    if (master) {
      // Norm of the gradient in the metric of P^-1. The lower bound 0 keeps a tiny negative
      // rounding result out of the square root.
      const double gamma = std::sqrt(std::max(dot(g_, precondition(P, g_)), 0.0));
      std::printf(" Iter=%2d: E=%17.15lf g=%12.10lf\n", it, E, gamma);
      std::fflush(stdout);
      stop = gamma <= 1e-6 ? 1 : 0;
    }
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    auto precond = [&](const dvec& r, dvec& z, int j) {
      double gz = 0.0;
      if (master) {
        z = precondition(P, r);
        gz = std::sqrt(std::max(dot(r, z), 0.0));
        std::printf(" iter=%2d: g=%12.10lf\n", j, gz);
      }
      return gz;
    };
    // The penalty's curvature in Gauss-Newton form: mu J^T (J d).
    auto hess = [&](const dvec& d) {
      // The penalty part leaves out the second derivatives of the dipoles. What remains, mu J^T J,
      // cannot have negative curvature, and costs one derivative and one transposed product.
      dvec Hd = hessian_times(F, d, g, pts, f, &geo);
      if (mu > 0.0) {
        const dvec Jd = share_dipoles(F, &d, g, pts, f, &geo);
        const dvec pg = penalty_gradient(F, Jd, g, pts, f, &geo);
        if (master)
          for (std::size_t i = 0; i < M; ++i) Hd[i] += mu * pg[i];
      }
      return Hd;
    };
    // truncated_cg takes its residual by value, so g_ itself is not altered.
    const dvec step = truncated_cg(g_, inner, precond, hess);
    if (master)
      for (std::size_t i = 0; i < M; ++i) F[i] += step[i];
  }
  if (master) {
    std::copy(F.begin(), F.end(), F_io);
    std::fflush(stdout);
  }
  return E;
}

// Minimises E with the share dipoles driven to zero as constraints. Each outer pass splits its
// step in two: step0 restores the constraints to first order, and conjugate gradients then lower
// the energy along directions that leave the dipoles unchanged. Each pass needs 3N transposed and
// 3N forward derivative products to set up the constraints. Collective, with F_io used on the
// master only.
double prop_iaf_minimise_projected(double* F_io, const fragment_grid_rec& g,
                                   const fragment_points_rec& pts, const iaf_form& f, int outer,
                                   int inner) {
  const bool master = run_state.master != 0;
  const std::size_t M = static_cast<std::size_t>(table_len(g, f.L));
  const int N = g.natom, nq = 3 * N;
  const std::size_t q = static_cast<std::size_t>(nq);
  dvec F(F_io, F_io + (master ? M : 0)), g_(M), P(M);
  F.resize(M);
  const fm_point_geometry geo = fm_geometry(g, pts, f);
  prop_iaf_preconditioner(P.data(), g, pts, f);
  reduce_minimisation(P);
  double E = 0.0;
  for (int it = 0; it < outer; ++it) {
    E = energy_gradient(&g_, F, g, pts, f, &geo);
    const dvec d = share_dipoles(F, nullptr, g, pts, f, &geo);
    // Constraint gradients c_j = J^T e_j, their preconditioned forms
    // u_j = P^-1 c_j and the response R = J P^-1 J^T, column by column.
    std::vector<dvec> C(q), U(q);
    dvec R(q * q);
    for (int j = 0; j < nq; ++j) {
      dvec e(q, 0.0);
      e[static_cast<std::size_t>(j)] = 1.0;
      C[static_cast<std::size_t>(j)] = penalty_gradient(F, e, g, pts, f, &geo);
      // U is filled on the master only. share_dipoles accepts the empty vectors of the other
      // processes and fills its own copies by broadcast.
      if (master) U[static_cast<std::size_t>(j)] = precondition(P, C[static_cast<std::size_t>(j)]);
      const dvec col = share_dipoles(F, &U[static_cast<std::size_t>(j)], g, pts, f, &geo);
      if (master) {
        std::printf(" A:\n");
        out_print_matrix(col.data(), 1, -nq, 0);
        // Column j goes to the stretch starting at q j, so R[j q + i] is the change of dipole
        // component i along u_j.
        std::copy(col.begin(), col.end(), R.begin() + static_cast<std::ptrdiff_t>(q * j));
      }
    }
    // R+ from the eigenpairs of the symmetrised R, small ones dropped.
    dvec Rplus(q * q, 0.0);
    if (master) {
      dvec Rp(q * (q + 1) / 2), V(q * q), w(q);
      // R is symmetric in exact arithmetic, and averaging both halves removes what the numerical
      // integration and rounding leave.
      for (std::size_t i = 0; i < q; ++i)
        for (std::size_t j = 0; j <= i; ++j) Rp[i * (i + 1) / 2 + j] = 0.5 * (R[i * q + j] + R[j * q + i]);
      eig_sym(Rp.data(), V.data(), w.data(), nq);
      int k = 0;
      std::printf("a:\n");
      out_print_matrix(w.data(), 1, -nq, 0);
      std::printf("B:\n");
      out_print_matrix(V.data(), nq, -nq, 0);
      for (std::size_t l = 0; l < q; ++l) {
        // The test takes the last eigenvalue as the largest, so it relies on ascending order from
        // eig_sym. With a largest value of 4, everything up to 4e-6 is dropped: the tables can
        // hardly move those dipole combinations, and dividing by such values would blow up the
        // step.
        if (!(w[l] > 1e-6 * w[q - 1])) continue;
        ++k;
        for (std::size_t i = 0; i < q; ++i)
          for (std::size_t j = 0; j < q; ++j) Rplus[i * q + j] += V[l * q + i] * V[l * q + j] / w[l];
      }
      std::printf("k=%d\n", k);
    }
    // Needs R+, which is filled on the master only. It is therefore called only under a master
    // test.
    auto times_Rplus = [&](const dvec& x) {
      dvec y(q, 0.0);
      for (std::size_t i = 0; i < q; ++i)
        for (std::size_t j = 0; j < q; ++j) y[i] += Rplus[i * q + j] * x[j];
      return y;
    };
    // Restoring step s0 = -P^-1 J^T R+ d, which moves the dipoles by
    // dq = -R R+ d to first order.
    dvec step0(M, 0.0);
    double Q = 0.0;
    if (master) {
      // lam holds the multipliers R+ d. If no eigenvalue was dropped, dq equals -d, so the printed
      // dq shows how much of the dipoles the step can remove.
      const dvec lam = times_Rplus(d);
      dvec dq(q, 0.0);
      for (std::size_t j = 0; j < q; ++j) {
        for (std::size_t i = 0; i < M; ++i) step0[i] -= lam[j] * U[j][i];
        for (std::size_t i = 0; i < q; ++i) dq[i] -= R[j * q + i] * lam[j];
        Q += 0.5 * d[j] * d[j];
      }
      std::printf("q:\n");
      out_print_matrix(d.data(), 3, N, 0);
      std::printf("dq:\n");
      out_print_matrix(dq.data(), 3, N, 0);
    }
    // Projection of a preconditioned vector onto the directions that leave
    // the dipoles unchanged: z - P^-1 J^T R+ J z. Collective; *Jz_len gets
    // |J z| before the projection.
    auto project = [&](dvec& z, double* Jz_len) {
      // Makes room for the broadcast of z on the other processes. They must take part in
      // share_dipoles although they do nothing afterwards.
      z.resize(M);
      const dvec Jz = share_dipoles(F, &z, g, pts, f, &geo);
      if (!master) return;
      *Jz_len = std::sqrt(dot(Jz, Jz));
      const dvec mu = times_Rplus(Jz);
      for (std::size_t j = 0; j < q; ++j)
        for (std::size_t i = 0; i < M; ++i) z[i] -= mu[j] * U[j][i];
    };
    // The projected gradient: g - J^T R+ J P^-1 g.
    dvec z0 = master ? precondition(P, g_) : dvec(M);
    double unused = 0.0;
    // Has to be taken before project, which overwrites z0. g0 and g1 then show the gradient norm
    // with and without the part along the constraints.
    const double g0 = master ? std::sqrt(std::max(dot(g_, z0), 0.0)) : 0.0;
    project(z0, &unused);
    int stop = 0;
    if (master) {
      const double g1 = std::sqrt(std::max(dot(g_, z0), 0.0));
      std::printf(" g0=%12.10lf\n", g0);
      std::printf(" g1=%12.10lf\n", g1);
      std::printf(" Iter=%2d: E=%17.15lf Q=%17.15lf g=%12.10lf\n", it, E, Q, g1);
      std::fflush(stdout);
      // Since Q = |d|^2 / 2, the second test is |d| <= 1e-6. A small projected gradient alone is
      // not enough, because it says nothing about whether the constraints are met.
      stop = (g1 <= 1e-6 && std::sqrt(2.0 * Q) <= 1e-6) ? 1 : 0;
    }
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    // Conjugate gradients on the quadratic model from the restoring step.
    const dvec Hs0 = hessian_times(F, step0, g, pts, f, &geo);
    dvec r(M);
    if (master)
      for (std::size_t i = 0; i < M; ++i) r[i] = g_[i] + Hs0[i];
    auto precond = [&](const dvec& res, dvec& z, int) {
      if (master) z = precondition(P, res);
      double Jz = 0.0;
      // Projecting every preconditioned residual keeps all search directions, and hence the sum of
      // the inner steps, within the space of unchanged dipoles. Without it the iteration would
      // undo the restoring step.
      project(z, &Jz);
      double gz = 0.0;
      if (master) {
        gz = std::sqrt(std::max(dot(res, z), 0.0));
        std::printf("gx=%13.10lf\n", gz);
        std::printf("yx=%13.10lf\n", Jz);
      }
      return gz;
    };
    // The Hessian of E alone; the curvature of the constraints is not part of the model.
    auto hess = [&](const dvec& dir) { return hessian_times(F, dir, g, pts, f, &geo); };
    const dvec step = truncated_cg(r, inner, precond, hess);
    if (master)
      for (std::size_t i = 0; i < M; ++i) F[i] += step0[i] + step[i];
  }
  if (master) {
    std::copy(F.begin(), F.end(), F_io);
    std::fflush(stdout);
  }
  return E;
}

// Compares analytic derivatives with central differences for the first nr table entries, that is
// component 0 of atom 0. With dipole set it tests |d|^2 / 2 and the dipole derivatives, otherwise
// the energy, its gradient and the Hessian diagonal. The master prints one line per radius and, if
// out is not null, stores 4 numbers in it, so out needs 4 nr places.
void prop_iaf_check_derivatives(double* out, const double* F_in, const fragment_grid_rec& g,
                                const fragment_points_rec& pts, const iaf_form& f, int dipole) {
  const bool master = run_state.master != 0;
  const std::size_t M = static_cast<std::size_t>(table_len(g, f.L));
  dvec F(M, 0.0), grad(M), P(M);
  if (master) std::copy(F_in, F_in + M, F.begin());
  // All processes need the same F, as each forms delta and the shifted tables from its own copy.
  bcast_minimisation(F);
  const fm_point_geometry geo = fm_geometry(g, pts, f);
  if (dipole) {
    auto penalty = [](const dvec& d) { return 0.5 * dot(d, d); };
    const dvec d0 = share_dipoles(F, nullptr, g, pts, f, &geo);
    const dvec pg = penalty_gradient(F, d0, g, pts, f, &geo);
    if (master) std::printf(" F=%12.10lf\n", penalty(d0));
    for (int i = 0; i < g.nr; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      // The displacement is relative to the entry. A zero entry gives delta = 0, and its
      // difference quotients are then set to 0 instead of dividing by zero.
      const double delta = 1e-4 * F[ii];
      dvec e(M, 0.0), Fp(F), Fm(F);
      e[ii] = 1.0;
      Fp[ii] += delta;
      Fm[ii] -= delta;
      const dvec Je = share_dipoles(F, &e, g, pts, f, &geo);
      const dvec dp = share_dipoles(Fp, nullptr, g, pts, f, &geo);
      const dvec dm = share_dipoles(Fm, nullptr, g, pts, f, &geo);
      // The other processes may drop out only here, after the three collective calls of this pass.
      if (!master) continue;
      const double W = g.W[i];
      double dh = 0.0;
      for (std::size_t j = 0; j < Je.size(); ++j) {
        const double fd = delta != 0.0 ? (dp[j] - dm[j]) / (2.0 * delta) : 0.0;
        dh = std::max(dh, std::fabs(Je[j] - fd));
      }
      const double fd_g = delta != 0.0 ? (penalty(dp) - penalty(dm)) / (2.0 * delta) : 0.0;
      // Everything is divided by the radial weight so that rows of different radii are comparable.
      // The third number is |J e|^2, the diagonal of the J^T J used as penalty curvature.
      const double row[4] = {pg[ii] / W, (pg[ii] - fd_g) / W, dot(Je, Je) / W, dh / W};
      std::printf(" g=%13.10lf dg=%13.10lf h=%13.10lf dh=%13.10lf\n", row[0], row[1], row[2],
                  row[3]);
      if (out) std::copy(row, row + 4, out + 4 * i);
    }
    if (master) std::fflush(stdout);
    return;
  }
  const double E0 = energy_gradient(&grad, F, g, pts, f, &geo);
  prop_iaf_preconditioner(P.data(), g, pts, f);
  reduce_minimisation(P);
  if (master) std::printf(" E=%12.10lf\n", E0);
  for (int i = 0; i < g.nr; ++i) {
    const std::size_t ii = static_cast<std::size_t>(i);
    const double delta = 1e-4 * F[ii];
    dvec e(M, 0.0);
    e[ii] = 1.0;
    // H times a unit vector is one column of the Hessian, of which only the diagonal element ii is
    // compared.
    const dvec Hcol = hessian_times(F, e, g, pts, f, &geo);
    dvec Fp(F), Fm(F), gp(M), gm(M);
    Fp[ii] += delta;
    Fm[ii] -= delta;
    const double Ep = energy_gradient(&gp, Fp, g, pts, f, &geo);
    const double Em = energy_gradient(&gm, Fm, g, pts, f, &geo);
    if (!master) continue;
    const double W = g.W[i];
    const double fd_g = delta != 0.0 ? (Ep - Em) / (2.0 * delta) : 0.0;
    // The Hessian is checked against differences of the analytic gradient, not second differences
    // of E, which would lose far more digits. Both gradients come from the two energy calls above.
    const double fd_h = delta != 0.0 ? (gp[ii] - gm[ii]) / (2.0 * delta) : 0.0;
    const double row[4] = {grad[ii] / W, (grad[ii] - fd_g) / W, Hcol[ii] / W,
                           (Hcol[ii] - fd_h) / W};
    std::printf(" g=%13.10lf dg=%13.10lf h=%13.10lf,%13.10lf dh=%13.10lf\n", row[0], row[1],
                P[ii] / W, row[2], row[3]);
    if (out) std::copy(row, row + 4, out + 4 * i);
  }
  if (master) std::fflush(stdout);
}

} // namespace talvero
