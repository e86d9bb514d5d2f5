// Intrinsic atomic fragments of the density: the stockholder map on the
// atom-centred shells, its DIIS fixed point, the grid refinement around it
// and the final moments.
#include "analysis/fragments/intrinsic_fragments.hpp"

#include "analysis/fragments/fragment_report.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/basis_values/solid_harmonics.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/splines.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr double kFourPiIntrinsicFragments = 12.566370614359172;
constexpr int kHistory = 5;
// The floor of the fragment tables and its square root, the least value of
// an interpolated spherical fragment.
constexpr double kFragmentFloor = 1e-25;
const double kRootFloor = std::sqrt(kFragmentFloor);

// Solid harmonics of degree <= L at the unit vector of u (u itself when |u|
// is zero).
void unit_harmonics(double* S, const double* u, double len, int L) {
  double work[24];
  const double s = len > 0.0 ? 1.0 / len : 1.0;
  work[0] = 1.0;
  work[1] = u[0] * s;
  work[2] = u[1] * s;
  work[3] = u[2] * s;
  bfg_solid_harmonics(S, work, L);
}

i64 table_size(int L, const fragment_grid_rec& g) {
  return static_cast<i64>(L + 1) * (L + 1) * g.natom * g.nr;
}

void bcast_intrinsic_fragments(std::vector<double>& v) {
  message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b');
}
void reduce_intrinsic_fragments(std::vector<double>& v) {
  message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, '+');
}

} // namespace

double prop_iaf_fractional_index(double len, const iaf_radial_map& map) {
  // The cube root of the exponent-3 map directly: pow dominated the set-up
  // of the indices.
  if (map.m == 3.0) return (map.n + 1.0) * std::cbrt(-std::expm1(-len / map.a)) - 1.0;
  return (map.n + 1.0) * spf_radial_map(map.m, len, map.a) - 1.0;
}

double prop_iaf_fragment_value(const double* F_B, const double* point, const double* centre,
                               const iaf_radial_map& map, int L) {
  const double u[3] = {point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]};
  const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double t = prop_iaf_fractional_index(len, map);
  if (t > map.nr - 1) return 0.0;
  const int nc = (L + 1) * (L + 1);
  double f[9];
  spf_interp8_tables(f, F_B, map.nr, nc, t);
  if (L == 0) return f[0];
  double S[9];
  unit_harmonics(S, u, len, L);
  double v = 0.0;
  for (int c = 0; c < nc; ++c) v += f[c] * S[c];
  return v;
}

void prop_iaf_point_indices(fragment_points_rec& pts, const fragment_grid_rec& g,
                            const iaf_radial_map& map) {
  const int N = g.natom;
  // Appended rather than zero-filled first: the array is large.
  pts.radial_index.clear();
  pts.radial_index.reserve(static_cast<std::size_t>(pts.size() * N));
  for (i64 p = 0; p < pts.size(); ++p) {
    const double* x = pts.xyz.data() + 3 * p;
    for (int B = 0; B < N; ++B) {
      const double* R = g.coords + 3 * B;
      const double u[3] = {x[0] - R[0], x[1] - R[1], x[2] - R[2]};
      pts.radial_index.push_back(
          prop_iaf_fractional_index(std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]), map));
    }
  }
}

void prop_iaf_fragment_map(double* E, double* F_out, const double* F_in,
                           const fragment_grid_rec& g, const fragment_points_rec& pts,
                           const iaf_radial_map& map, int L_out, int L_in) {
  const int N = g.natom, nr = g.nr;
  const int nc_out = (L_out + 1) * (L_out + 1), nc_in = (L_in + 1) * (L_in + 1);
  std::fill(F_out, F_out + table_size(L_out, g), 0.0);
  double e = 0.0;
  std::vector<double> v(static_cast<std::size_t>(N));
  const bool indexed = pts.radial_index.size() == static_cast<std::size_t>(pts.size() * N);
  // Spherical fragments (L_in = 0): the square of the interpolated square
  // roots of their tables, at least the tables' floor (beyond a table too).
  // The eight-point stencil of the values themselves overshoots below zero
  // where a tail falls by orders of magnitude, and such values gave shares
  // outside [0, 1], unbounded as sigma nears zero, so that the last bits of
  // the density (which differ from one process count to another) decided
  // the refinement of the grid. Positive values keep the shares a
  // partition of unity.
  std::vector<double> root;
  if (L_in == 0) {
    root.resize(static_cast<std::size_t>(N) * nr);
    for (std::size_t i = 0; i < root.size(); ++i) root[i] = std::sqrt(std::max(F_in[i], kFragmentFloor));
  }
  for (int si = 0; si < pts.count; ++si) {
    const int s = pts.first + si, A = s / nr, k = s % nr;
    double acc[9] = {};
    double es = 0.0;
    for (i64 p = pts.start[static_cast<std::size_t>(si)];
         p < pts.start[static_cast<std::size_t>(si) + 1]; ++p) {
      const double* x = pts.xyz.data() + 3 * p;
      const double rho = pts.rho[static_cast<std::size_t>(p)];
      const double om = pts.w[static_cast<std::size_t>(p)];
      double sigma = 0.0;
      for (int B = 0; B < N; ++B) {
        double& vb = v[static_cast<std::size_t>(B)];
        if (L_in == 0) {
          double t = 0.0;
          if (indexed) {
            t = pts.radial_index[static_cast<std::size_t>(p * N + B)];
          } else {
            const double* R = g.coords + 3 * B;
            const double u[3] = {x[0] - R[0], x[1] - R[1], x[2] - R[2]};
            t = prop_iaf_fractional_index(std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]), map);
          }
          double r = 0.0;
          if (t <= nr - 1) spf_interp8_tables(&r, root.data() + static_cast<i64>(B) * nr, nr, 1, t);
          r = std::max(r, kRootFloor);
          vb = r * r;
        } else {
          vb = prop_iaf_fragment_value(F_in + static_cast<i64>(nc_in) * B * nr, x,
                                       g.coords + 3 * B, map, L_in);
        }
        sigma += vb;
      }
      double gp;
      if (sigma > 0.0) {
        const double share = v[static_cast<std::size_t>(A)] / sigma;
        es += share * (sigma - rho - rho * std::log(sigma / rho)) * om;
        gp = share * rho;
      } else {
        gp = rho;
      }
      if (L_out == 0) {
        acc[0] += gp * om;
        continue;
      }
      const double u[3] = {x[0] - g.coords[3 * A], x[1] - g.coords[3 * A + 1],
                           x[2] - g.coords[3 * A + 2]};
      double S[9];
      unit_harmonics(S, u, std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]), L_out);
      for (int c = 0; c < nc_out; ++c) acc[c] += gp * om * S[c];
    }
    e += es * g.W[k];
    for (int c = 0; c < nc_out; ++c) F_out[(static_cast<i64>(nc_out) * A + c) * nr + k] = acc[c];
  }
  *E = e;
}

void prop_iaf_solve_fragments(double* F, const fragment_grid_rec& g,
                              const fragment_points_rec& pts, const iaf_radial_map& map,
                              double tol, int first, int maxit) {
  const int nr = g.nr;
  const i64 M = table_size(0, g);
  const bool master = run_state.master != 0;
  std::vector<double> Fv(F, F + M), Fp(static_cast<std::size_t>(M));
  std::vector<double> Wv, hist_F, hist_R, B;
  if (master) {
    Wv.resize(static_cast<std::size_t>(M));
    for (i64 i = 0; i < M; ++i) Wv[static_cast<std::size_t>(i)] = g.W[i % nr];
    hist_F.assign(static_cast<std::size_t>(kHistory * M), 0.0);
    hist_R.assign(static_cast<std::size_t>(kHistory * M), 0.0);
    B.assign(kHistory * kHistory, 0.0);
    if (first) {
      std::fill(Fv.begin(), Fv.end(), 0.0);
      for (int A = 0; A < g.natom; ++A)
        for (int k = 0; k < nr; ++k) Fv[static_cast<std::size_t>(A * nr + k)] = std::exp(-g.r[k]);
    }
  }
  int slot = 0, stored = 0;
  for (int it = 0; it < maxit; ++it) {
    bcast_intrinsic_fragments(Fv);
    double E = 0.0;
    prop_iaf_fragment_map(&E, Fp.data(), Fv.data(), g, pts, map, 0, 0);
    reduce_intrinsic_fragments(Fp);
    message(&E, 1, MSG_DOUBLE, 0, '+');
    int converged = 0;
    if (master) {
      double* Fs = hist_F.data() + slot * M;
      double* Rs = hist_R.data() + slot * M;
      for (i64 i = 0; i < M; ++i) {
        Fs[i] = Fv[static_cast<std::size_t>(i)];
        Rs[i] = Fp[static_cast<std::size_t>(i)] - Fv[static_cast<std::size_t>(i)];
      }
      stored = std::min(stored + 1, kHistory);
      for (int j = 0; j < stored; ++j) {
        const double* Rj = hist_R.data() + j * M;
        double b = 0.0;
        for (i64 i = 0; i < M; ++i) b += Rj[i] * Wv[static_cast<std::size_t>(i)] * Rs[i];
        B[static_cast<std::size_t>(j * kHistory + slot)] = b;
        B[static_cast<std::size_t>(slot * kHistory + j)] = b;
      }
      const double d = std::sqrt(std::max(B[static_cast<std::size_t>(slot * kHistory + slot)], 0.0));
      slot = (slot + 1) % kHistory;
      double packed[kHistory * (kHistory + 1) / 2], c[kHistory];
      for (int i = 0; i < stored; ++i)
        for (int j = 0; j <= i; ++j)
          packed[i * (i + 1) / 2 + j] = B[static_cast<std::size_t>(i * kHistory + j)];
      diis_coefficients(packed, c, stored);
      std::printf(" iter=%3d E=%10.8lf d=%10.8lf\n", it, E, d);
      std::fflush(stdout);
      converged = d <= tol ? 1 : 0;
      std::fill(Fv.begin(), Fv.end(), 0.0);
      for (int j = 0; j < stored; ++j) {
        const double* Fj = hist_F.data() + j * M;
        const double* Rj = hist_R.data() + j * M;
        for (i64 i = 0; i < M; ++i) Fv[static_cast<std::size_t>(i)] += c[j] * (Fj[i] + Rj[i]);
      }
      for (double& x : Fv) x = std::max(x, kFragmentFloor);
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (master) std::copy(Fv.begin(), Fv.end(), F);
}

namespace {

// Densities of the shells this process has evaluated, by shell and angular
// count. A shell's points depend only on its atom, radius and count, and
// every grid of a pass takes each shell's count from the current or the
// proposed counts of the pass before, so that each shell is evaluated once
// per count. The density at a point does not depend on the other points of
// its evaluation block, so reused values are the same bits.
struct ShellDensityCache {
  struct Slot {
    int count = 0;
    std::vector<double> rho;
  };
  std::vector<Slot> slots[2];  // two counts per shell, the newer replacing the older
  explicit ShellDensityCache(int nsh) {
    slots[0].resize(static_cast<std::size_t>(nsh));
    slots[1].resize(static_cast<std::size_t>(nsh));
  }
  const std::vector<double>* find(int s, int count) const {
    for (const auto& set : slots)
      if (set[static_cast<std::size_t>(s)].count == count) return &set[static_cast<std::size_t>(s)].rho;
    return nullptr;
  }
  void store(int s, int count, const double* rho) {
    if (find(s, count)) return;
    Slot& a = slots[0][static_cast<std::size_t>(s)];
    Slot& b = slots[1][static_cast<std::size_t>(s)];
    Slot& old = a.count <= b.count ? a : b;
    old.count = count;
    old.rho.assign(rho, rho + count);
  }
};

// Collective: prop_fragment_points (bare weights) with the densities of
// shells already evaluated taken from the cache.
fragment_points_rec points_with_cache(const fragment_grid_rec& g, const int* counts,
                                      const double* D, const basis_rec* basis,
                                      const basis_rec* small, ShellDensityCache& cache) {
  fragment_points_rec pts;
  const int nsh = g.nr * g.natom;
  prop_split_shells(&pts.first, &pts.count, counts, nsh);
  pts.start.assign(static_cast<std::size_t>(pts.count) + 1, 0);
  for (int s = 0; s < pts.count; ++s)
    pts.start[static_cast<std::size_t>(s) + 1] =
        pts.start[static_cast<std::size_t>(s)] + counts[pts.first + s];
  const i64 P = pts.size();
  pts.xyz.resize(static_cast<std::size_t>(3 * P));
  pts.w.resize(static_cast<std::size_t>(P));
  pts.rho.resize(static_cast<std::size_t>(P));
  prop_grid_shell_points(pts.xyz.data(), pts.w.data(), g, counts, pts.first, pts.count);
  // The points of the shells not yet evaluated, gathered into one block.
  std::vector<double> xyz, rho;
  std::vector<int> missing;
  for (int si = 0; si < pts.count; ++si) {
    const int s = pts.first + si;
    const i64 p0 = pts.start[static_cast<std::size_t>(si)];
    if (const std::vector<double>* c = cache.find(s, counts[s])) {
      std::copy(c->begin(), c->end(), pts.rho.begin() + p0);
      continue;
    }
    missing.push_back(si);
    xyz.insert(xyz.end(), pts.xyz.begin() + 3 * p0, pts.xyz.begin() + 3 * (p0 + counts[s]));
  }
  rho.resize(xyz.size() / 3);
  prop_density_on_points(rho.data(), xyz.data(), D, basis, small, static_cast<i64>(rho.size()),
                         1e-20);
  i64 at = 0;
  for (int si : missing) {
    const int s = pts.first + si;
    std::copy(rho.begin() + at, rho.begin() + at + counts[s],
              pts.rho.begin() + pts.start[static_cast<std::size_t>(si)]);
    cache.store(s, counts[s], rho.data() + at);
    at += counts[s];
  }
  return pts;
}

// The analysis's state shared by its phases.
struct IafRun {
  const molecule_rec* mol = nullptr;
  const basis_rec* basis = nullptr;
  const basis_rec* small = nullptr;  // small components of a relativistic density
  std::vector<double> D, r, W;
  fragment_grid_rec g;
  iaf_radial_map map;
  std::vector<int> counts;
  ShellDensityCache* cache = nullptr;
};

// One refinement decision: the change of the map's image between the
// current grid and the proposed one; accepts the counts of the shells that
// change and returns the stop flag (all processes). F_old receives the
// image on the current grid (master), which starts the next pass.
int refine_grid(IafRun& run, const std::vector<double>& F, const fragment_points_rec& current,
                const std::vector<int>& proposed, std::vector<double>& F_old) {
  const int N = run.g.natom, nr = run.g.nr, nsh = N * nr;
  std::vector<double> Fb(F), F_new(static_cast<std::size_t>(nsh));
  bcast_intrinsic_fragments(Fb);
  double E = 0.0;
  prop_iaf_fragment_map(&E, F_old.data(), Fb.data(), run.g, current, run.map, 0, 0);
  reduce_intrinsic_fragments(F_old);
  {
    // One map on this grid: the indices would cost as much as they save
    // (the map forms the same indices itself without them).
    fragment_points_rec next =
        points_with_cache(run.g, proposed.data(), run.D.data(), run.basis, run.small, *run.cache);
    prop_iaf_fragment_map(&E, F_new.data(), Fb.data(), run.g, next, run.map, 0, 0);
  }
  reduce_intrinsic_fragments(F_new);
  int stop = 0;
  if (run_state.master) {
    double df = 0.0, dq = 0.0;
    std::vector<double> delta(static_cast<std::size_t>(nsh));
    for (int A = 0; A < N; ++A) {
      double q = 0.0;
      for (int k = 0; k < nr; ++k) {
        const std::size_t i = static_cast<std::size_t>(A * nr + k);
        delta[i] = run.W[static_cast<std::size_t>(k)] * (F_new[i] - F_old[i]);
        q += delta[i];
        df = std::max(df, std::fabs(delta[i]));
      }
      dq = std::max(dq, std::fabs(q));
    }
    std::printf(" nw=%d df=%10.8lf dq=%10.8lf\n",
                static_cast<int>(prop_count_total(proposed.data(), nsh)), df, dq);
    stop = (dq <= 1e-8 || nr * df <= 1e-8) ? 1 : 0;
    for (int s = 0; s < nsh; ++s)
      if (nr * std::fabs(delta[static_cast<std::size_t>(s)]) > 1e-8)
        run.counts[static_cast<std::size_t>(s)] = proposed[static_cast<std::size_t>(s)];
  }
  message(run.counts.data(), nsh, MSG_INT, 0, 'b');
  message(&stop, 1, MSG_INT, 0, 'b');
  return stop;
}

// Final moments on the last grid: charges and l = 1, 2 moments of the
// shares (electrons negative), printed as table and plot.
void final_moments(IafRun& run, std::vector<double>& F, const fragment_points_rec& pts,
                   iaf_result* result) {
  const int N = run.g.natom, nr = run.g.nr;
  bcast_intrinsic_fragments(F);
  std::vector<double> F2(static_cast<std::size_t>(table_size(2, run.g)));
  double E = 0.0;
  prop_iaf_fragment_map(&E, F2.data(), F.data(), run.g, pts, run.map, 2, 0);
  reduce_intrinsic_fragments(F2);
  if (!run_state.master) return;
  std::vector<double> m(static_cast<std::size_t>(9 * N), 0.0);
  for (int A = 0; A < N; ++A) {
    double* mA = m.data() + 9 * A;
    for (int c = 0; c < 9; ++c) {
      const double* f = F2.data() + static_cast<i64>(9 * A + c) * nr;
      double s = 0.0;
      for (int k = 0; k < nr; ++k) {
        const double rk = run.r[static_cast<std::size_t>(k)];
        const double w = run.W[static_cast<std::size_t>(k)] * (c == 0 ? 1.0 : c < 4 ? rk : rk * rk);
        s += w * f[k];
      }
      mA[c] = -s;
    }
    mA[0] += run.mol->charge[A];
  }
  prop_print_atomic_multipoles(run.mol->z, run.mol->coords, m.data(), 2, N);
  prop_print_fragment_radial_plot(F2.data(), run.r.data(), 2, nr, N);
  if (result) {
    result->multipoles = m;
    result->tables = F2;
  }
}

} // namespace

void prop_iaf_density_analysis(const char* molecule, const char* basis_name, const char* density,
                               int four, iaf_result* result) {
  timer_op("Atomic Fragments", '0');
  timer_op("Atomic Fragments", '-');
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  bfg_shell_cutoff_radii(basis, 1e-20);
  if (run_state.master) {
    std::printf("\n Intrinsic Atomic Fragments of the Density:\n");
    std::fflush(stdout);
  }
  IafRun run;
  run.mol = mol;
  run.basis = basis;
  run.small = prop_small_component_basis(basis_name, mol, four, 1e-20);
  const int n = basis->nf, N = mol->natom;
  run.D.resize(static_cast<std::size_t>(n) * (n + 1) / 2);
  if (run_state.master) rec_read(density, 0, run.D.data(), static_cast<i64>(run.D.size()) * 8);
  bcast_intrinsic_fragments(run.D);

  const int nr = run.map.nr;
  run.r.resize(static_cast<std::size_t>(nr));
  run.W.resize(static_cast<std::size_t>(nr));
  for (int k = 0; k < nr; ++k) {
    double dr = 0.0;
    grid_radial_logm(&run.r[static_cast<std::size_t>(k)], &dr, 3, k, 80, run.map.a);
    const double rk = run.r[static_cast<std::size_t>(k)];
    run.W[static_cast<std::size_t>(k)] = kFourPiIntrinsicFragments * rk * rk * dr;
  }
  run.g = {mol->coords, N, run.r.data(), run.W.data(), nr};
  const int nsh = N * nr;
  run.counts.assign(static_cast<std::size_t>(nsh), 0);
  prop_grid_refine_counts(run.counts.data(), nullptr, nsh);

  std::vector<double> F(static_cast<std::size_t>(nsh), 0.0), F_old(F);
  std::vector<int> proposed(static_cast<std::size_t>(nsh));
  ShellDensityCache cache(nsh);
  run.cache = &cache;
  int stop = 0;
  bool final_grid = false;
  fragment_points_rec pts;
  for (int pass = 0; pass < 10; ++pass) {
    pts = points_with_cache(run.g, run.counts.data(), run.D.data(), basis, run.small, cache);
    prop_iaf_point_indices(pts, run.g, run.map);
    if (run_state.master) {
      std::printf(" Nw=%d\n", static_cast<int>(prop_count_total(run.counts.data(), nsh)));
      std::fflush(stdout);
      if (pass > 0) F = F_old;
    }
    prop_iaf_solve_fragments(F.data(), run.g, pts, run.map, 1e-8, pass == 0 ? 1 : 0, 256);
    const int stuck = prop_grid_refine_counts(proposed.data(), run.counts.data(), nsh);
    if (stuck || stop) {
      final_grid = true;
      break;
    }
    stop = refine_grid(run, F, pts, proposed, F_old);
  }
  // Ten passes without a stop: the final grid follows the last counts.
  if (!final_grid)
    pts = points_with_cache(run.g, run.counts.data(), run.D.data(), basis, run.small, cache);
  final_moments(run, F, pts, result);
  mem(mol, 0, -1);
  timer_op("Atomic Fragments", '+');
  timer_op("Atomic Fragments", 'r');
}

} // namespace talvero
