// Density plot along the principal axes: per slice the points are dealt
// over the processes by their index along the first axis and summed onto
// the master, so the printed values do not depend on the process count.
#include "properties/density_plot.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kStep = 0.005;
constexpr double kMargin = 2.0;
constexpr double kFlat = 1e-8;              // half-extent counted as zero
constexpr long long kMaxPoints = 250000;    // larger grids get a larger step
constexpr int kEntries = 10;                // value, 3 first, 6 second derivatives

// Entry of a second derivative (x, y, z = 0, 1, 2) in a function's block.
constexpr int kD2[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
// Packed Hessian index (xx, xy, yy, xz, yz, zz) -> coordinate pair.
constexpr int kPackedPair[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};

// Reads the symmetric matrix from its packed lower triangle, so either order of the indices gives
// the same element: (1, 3) and (3, 1) both read 3 * 4 / 2 + 1 = 7.
double packed_at(const double* D, int m, int n) {
  const i64 hi = std::max(m, n), lo = std::min(m, n);
  return D[hi * (hi + 1) / 2 + lo];
}

// Atoms whose cut-off sphere holds the point, ended by -1.
void atoms_near(const basis_rec* basis, const double* point, std::vector<int>& list) {
  list.clear();
  for (int a = 0; a < basis->natom; ++a) {
    const double* R = basis->coords + 3 * a;
    const double dx = point[0] - R[0], dy = point[1] - R[1], dz = point[2] - R[2];
    if (dx * dx + dy * dy + dz * dz <= basis->atom_radius2[a]) list.push_back(a);
  }
  list.push_back(-1);
}

// Function values and derivatives at a point; returns their count.
int values_at(const basis_rec* basis, const double* point, std::vector<double>& phi,
              std::vector<int>& numbers) {
  thread_local std::vector<int> list, offsets;
  atoms_near(basis, point, list);
  // Only the end mark is in the list: the point is beyond the reach of every atom. phi and numbers
  // keep what an earlier point left in them, so callers must go by the count.
  if (list.size() <= 1) return 0;
  phi.resize(static_cast<std::size_t>(basis->nf) * kEntries + 1);
  numbers.resize(basis->nf + 1);
  offsets.resize(list.size() + 1);
  return bfg_basis_values_d2(basis, point, list.data(), phi.data(), numbers.data(),
                             offsets.data());
}

} // namespace

void prop_density_columns(const prop_density_point& p, double* out) {
  out[0] = p.rho;
  for (int k = 1; k < 5; ++k) out[k] = 0.0;
  // The negated test also catches a NaN density.
  if (!(p.rho > 0.0)) return;
  const double* g = p.grad;
  const double* h = p.hess;
  const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
  const double lap = h[0] + h[2] + h[5];
  const double H[3][3] = {{h[0], h[1], h[3]}, {h[1], h[2], h[4]}, {h[3], h[4], h[5]}};
  double gHg = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) gHg += g[i] * H[i][j] * g[j];
  // Each power of rho cancels the length units of its numerator. rho goes as length^-3, so the
  // gradient (length^-4) takes 4/3, the Laplacian (length^-5) 5/3 and g^T H g (4 + 5 + 4 = 13)
  // 13/3.
  out[1] = std::sqrt(g2) * std::pow(p.rho, -4.0 / 3.0);
  out[2] = lap * std::pow(p.rho, -5.0 / 3.0);
  out[3] = gHg * std::pow(p.rho, -13.0 / 3.0);
  // For a single orbital phi with occupation d, g2 = 4 d^2 phi^2 |grad phi|^2 and rho t = d^2
  // phi^2 |grad phi|^2, so the column is 4.
  out[4] = p.t > 0.0 ? g2 / (p.rho * p.t) : 0.0;
}

void prop_density_derivatives_at_point(prop_density_point* out, const double* D,
                                       const double* phi, const int* numbers, int m, int want_t) {
  // u_c = D phi_c for c = value, x, y, z.
  thread_local std::vector<double> u;
  // Contracting D once takes m^2 steps, after which each dot below is a single sum over m. The
  // buffer outlives the call and must be zeroed for each point.
  u.assign(4 * static_cast<std::size_t>(m), 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const double d = packed_at(D, numbers[i], numbers[j]);
      const double* f = phi + static_cast<i64>(j) * kEntries;
      for (int c = 0; c < 4; ++c) u[c * m + i] += d * f[c];
    }
  auto dot = [&](int entry, int c) {
    double t = 0.0;
    for (int i = 0; i < m; ++i) t += phi[static_cast<i64>(i) * kEntries + entry] * u[c * m + i];
    return t;
  };
  out->rho = dot(0, 0);
  // D is symmetric, so the two product-rule terms are equal and give the factor 2.
  for (int k = 0; k < 3; ++k) out->grad[k] = 2.0 * dot(1 + k, 0);
  for (int p = 0; p < 6; ++p) {
    const int a = kPackedPair[p][0], b = kPackedPair[p][1];
    // For xy (p = 1) this is entry 7 against u_value plus the x entry against u_y, doubled by the
    // same symmetry.
    out->hess[p] = 2.0 * (dot(kD2[a][b], 0) + dot(1 + a, 1 + b));
  }
  out->t = want_t ? dot(1, 1) + dot(2, 2) + dot(3, 3) : 0.0;
}

void prop_density_point_fitted(const basis_rec* fit, const double* c, const double* point,
                               prop_density_point* out) {
  *out = prop_density_point{};
  thread_local std::vector<double> phi;
  thread_local std::vector<int> numbers;
  const int m = values_at(fit, point, phi, numbers);
  for (int i = 0; i < m; ++i) {
    const double w = c[numbers[i]];
    const double* f = phi.data() + static_cast<i64>(i) * kEntries;
    // The fitted density is linear in its functions, so the derivatives carry no factor 2 as they
    // do for the density matrix.
    out->rho += w * f[0];
    for (int k = 0; k < 3; ++k) out->grad[k] += w * f[1 + k];
    for (int p = 0; p < 6; ++p) out->hess[p] += w * f[kD2[kPackedPair[p][0]][kPackedPair[p][1]]];
  }
}

void prop_density_point_ao(const basis_rec* basis, const double* D, const double* point,
                           prop_density_point* out) {
  *out = prop_density_point{};
  thread_local std::vector<double> phi;
  thread_local std::vector<int> numbers;
  const int m = values_at(basis, point, phi, numbers);
  if (m > 0) prop_density_derivatives_at_point(out, D, phi.data(), numbers.data(), m, 1);
}

prop_plot_frame prop_density_plot_frame(const double* coords, int n, long long max_points) {
  prop_plot_frame f{};
  double half[3] = {8.0, 0.0, 0.0};
  if (n >= 2) {
    mol_principal_box(coords, f.origin, f.axes, half, n);
    // A flat axis keeps half-extent 0 and thus one layer of points: a planar molecule is sampled
    // on a plane, a linear one on a line.
    for (double& h : half) h = h > kFlat ? h + kMargin : 0.0;
  } else {
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(I, I + 9, f.axes);
  }
  f.step = kStep;
  // Half-extents 4, 3 and 0 give 1601 * 1201 points at step 0.005 and 801 * 601 at 0.01, both
  // above 250000; 401 * 301 = 120701 at 0.02 fits. max_points must be at least 1, the total
  // reached once the step exceeds every half-extent.
  for (;;) {
    long long total = 1;
    for (int a = 0; a < 3; ++a) {
      f.n[a] = static_cast<int>(half[a] / f.step);
      total *= 2LL * f.n[a] + 1;
    }
    if (total <= max_points) break;
    f.step *= 2.0;
  }
  return f;
}

void prop_density_plot(const char* molecule_name, const char* basis_name, const char* rec1,
                       const char* rec2, int mode) {
  const bool master = run_state.master != 0;
  timer_op("plot", '0');
  timer_op("plot", '-');
  molecule_rec* mol = mol_load(1, molecule_name);
  basis_rec* basis = bas_load(1, basis_name, mol);
  // Needed before the first point, because atoms_near selects atoms by their cut-off radii.
  bfg_shell_cutoff_radii(basis, 1e-20);
  const int nf = basis->nf;
  const i64 len = mode == 1 ? nf : static_cast<i64>(nf) * (nf + 1) / 2;
  std::vector<double> data(len + 1, 0.0);
  if (master) {
    rec_read(rec1, 0, data.data(), 8 * len);
    if (mode == 1 && rec2 != nullptr) {
      std::vector<double> b(len);
      rec_read(rec2, 0, b.data(), 8 * len);
      for (i64 k = 0; k < len; ++k) data[k] += b[k];
    }
  }
  message(data.data(), static_cast<int>(len), MSG_DOUBLE, 0, 'b');

  prop_plot_frame f{};
  if (master) f = prop_density_plot_frame(mol->coords, mol->natom, kMaxPoints);
  // Every process takes the master's frame, so the loop bounds and the length of the summed slice
  // agree everywhere.
  message(&f, sizeof f, MSG_CHAR, 0, 'b');
  const bool one_atom = mol->natom < 2;
  if (master) {
    std::printf("\n DeNSiTy PLoT:");
    if (f.step != kStep) std::printf(" step=%.6lf bohr", f.step);
    std::printf("\nf># nx=%d ny=%d nz=%d nf=%d\n", f.n[0], f.n[1], f.n[2], 5);
    std::fflush(stdout);
  }
  const int n1 = 2 * f.n[0] + 1, n2 = 2 * f.n[1] + 1;
  std::vector<double> slice(static_cast<std::size_t>(n1) * n2 * 5);
  const int P = run_state.nproc, rank = run_state.rank;
  for (int i = -f.n[2]; i <= f.n[2]; ++i) {
    // Each point is filled by one process and stays 0 on the others, so the sum over processes
    // returns its value unchanged. Old values from the previous slice would be added in.
    std::fill(slice.begin(), slice.end(), 0.0);
    for (int j = -f.n[1]; j <= f.n[1]; ++j)
      for (int k = -f.n[0]; k <= f.n[0]; ++k) {
        // The shift makes the index run from 0, since % of a negative k would give a negative
        // remainder that matches no rank.
        if ((k + f.n[0]) % P != rank) continue;
        // The skipped half keeps its place in the slice as zeros, and the print loop starts past
        // it at k = 0.
        if (one_atom && k < 0) continue;
        double r[3];
        for (int c = 0; c < 3; ++c)
          r[c] = f.origin[c] + f.step * (k * f.axes[c] + j * f.axes[3 + c] + i * f.axes[6 + c]);
        prop_density_point p;
        if (mode == 1)
          prop_density_point_fitted(basis, data.data(), r, &p);
        else
          prop_density_point_ao(basis, data.data(), r, &p);
        prop_density_columns(p, slice.data() + 5 * (static_cast<i64>(j + f.n[1]) * n1 + k + f.n[0]));
      }
    // Collective, so every process must get here for each slice; the others leave the iteration
    // only afterwards.
    message(slice.data(), static_cast<int>(slice.size()), MSG_DOUBLE, 0, '+');
    if (!master) continue;
    for (int j = 0; j < n2; ++j)
      for (int k = one_atom ? f.n[0] : 0; k < n1; ++k) {
        const double* v = slice.data() + 5 * (static_cast<i64>(j) * n1 + k);
        std::printf("f> %14.7e %14.7e %14.7e %14.7e %14.7e\n", v[0], v[1], v[2], v[3], v[4]);
      }
  }
  if (master) std::fflush(stdout);
  mem(mol, 0, -1);
  timer_op("plot", '+');
  timer_op("plot", 'r');
}

} // namespace talvero
