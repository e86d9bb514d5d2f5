// Dispersion analyses of the SCF density on the molecular grid.
#include "properties/c6_analyses.hpp"
#include "properties/property_jobs.hpp"

#include "dft/grid_integrals/grid_tools.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/grid_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/c6_terms.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Points below this density are skipped in the sums, which also keeps the division by a power of
// the density away from zero.
constexpr double kDensityFloor = 1e-20;
constexpr double kKappa = 0.02115606869923457;   // (pi/48) (3 pi^2)^(-1/3)
constexpr double kPrefactor = 0.033672585398468735;  // 3/(16 pi^(3/2))
constexpr char kTimer[] = "6-Dimensional Integral";

// Cut-off factors f (master), printing the "r>" line of every point above
// the density floor.
void cutoff_factors(double* f, const double* xyz, const double* rho, int n) {
  for (int i = 0; i < n; ++i) {
    // A point has four values in rho: the density, then the three components of its gradient.
    const double* q = rho + 4 * static_cast<i64>(i);
    if (q[0] < kDensityFloor) {
      f[i] = 0.0;
      continue;
    }
    const double g2 = q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    const double t = kKappa * g2 / std::pow(q[0], 7.0 / 3.0);
    // This is exp(-t^4), close to a switch: t = 0.5 gives 0.94, t = 1 gives 0.37 and t = 2 about
    // 1e-7. Regions where the density varies fast for its size therefore drop out.
    f[i] = std::exp(-(t * t) * (t * t));
    const double* r = xyz + 3 * static_cast<i64>(i);
    // The columns are the distance from the origin, the density, f and f rho^(1/4); the last,
    // times the weight, is what the sum G in prop_c6_six_dim_integral adds up.
    std::printf("r>%11.7lf %11.8lf %10.8lf %10.8lf\n",
                std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), q[0], f[i],
                std::sqrt(std::sqrt(q[0])) * f[i]);
  }
}

} // namespace

void prop_damped_inverse_power(double* out, int n, int m, double x, double c) {
  // The negated test sends zero, negative and NaN distances to 0, so coinciding points add no
  // energy and nothing is divided by zero.
  if (!(x > 0.0)) {
    *out = 0.0;
    return;
  }
  const double y = c * x * x;
  double F[2];
  // For n = 3, x = 2 and c = 1, y is 4 and the result (F[0] - 4 F[1] / 1.5) / 64. As n is an
  // integer, n - 1.5 cannot vanish.
  spf_tang_toennies(F, m, 1, y);
  *out = (F[0] - y * F[1] / (n - 1.5)) / std::pow(x, 2 * n);
}

// Collective: the master supplies the points and receives the results, while other processes may
// pass null for xyz, w and rho and find their outputs unchanged. c6 and count have two elements
// each.
void prop_c6_six_dim_integral(double* e6, double* c6, double* count, const double* xyz,
                              const double* w, const double* rho, int n) {
  timer_op(kTimer, '-');
  const bool master = run_state.master != 0;
  // A negative n counts as no points, and the extra element in the vectors below keeps them
  // non-empty in that case.
  const i64 nn = n > 0 ? n : 0;
  // Every process: coordinates, weights, density and cut-off factor.
  std::vector<double> X(3 * nn + 1), Wt(nn + 1), R(nn + 1), f(nn + 1);
  if (master) {
    std::vector<double> ff(nn + 1, 0.0);
    cutoff_factors(ff.data(), xyz, rho, n);
    double N = 0.0, N1 = 0.0;
    for (i64 i = 0; i < nn; ++i) {
      X[3 * i] = xyz[3 * i];
      X[3 * i + 1] = xyz[3 * i + 1];
      X[3 * i + 2] = xyz[3 * i + 2];
      Wt[i] = w[i];
      R[i] = rho[4 * i];
      f[i] = ff[i];
      // N integrates the density to the number of electrons; N1 does the same with the cut-off and
      // shows how much of the density survives it.
      N += w[i] * R[i];
      N1 += w[i] * f[i] * R[i];
    }
    count[0] = N;
    count[1] = N1;
  }
  // Each process needs the full arrays, because an outer point is paired with every earlier one.
  grid_bcast_doubles(X.data(), 3 * nn);
  grid_bcast_doubles(Wt.data(), nn);
  grid_bcast_doubles(R.data(), nn);
  grid_bcast_doubles(f.data(), nn);

  // Harmonic-mean C6 and the damped pair energy, outer points dealt
  // cyclically over the processes.
  std::vector<double> a(nn + 1, 0.0), s(nn + 1, 0.0);
  for (i64 i = 0; i < nn; ++i)
    if (R[i] >= kDensityFloor) {
      // With a = sqrt(rho), the pair term w_i w_j f_i f_j a_i a_j / (a_i + a_j) becomes s_i s_j /
      // (a_i + a_j), which saves work in the inner loop.
      a[i] = std::sqrt(R[i]);
      s[i] = Wt[i] * f[i] * a[i];
    }
  double sums[2] = {0.0, 0.0};
  // The inner loop grows with i, so contiguous blocks would be uneven. With 4 processes, rank 1
  // takes points 1, 5, 9 and so on.
  for (i64 i = run_state.rank; i < nn; i += run_state.nproc) {
    if (R[i] < kDensityFloor) continue;
    double c = 0.0, e = 0.0;
    for (i64 j = 0; j < i; ++j) {
      if (R[j] < kDensityFloor) continue;
      const double t = s[i] * s[j] / (a[i] + a[j]);
      c += t;
      const double dx = X[3 * i] - X[3 * j], dy = X[3 * i + 1] - X[3 * j + 1],
                   dz = X[3 * i + 2] - X[3 * j + 2];
      double u = 0.0;
      prop_damped_inverse_power(&u, 3, 4, std::sqrt(dx * dx + dy * dy + dz * dz), 1.0);
      e -= t * u;
    }
    // The loop counts each pair once and the factor 2 in c6[0] restores the other half, so the
    // diagonal must enter at half its value: s^2 / (2 a) is w^2 f^2 a / 2, and half of that has
    // the 0.25.
    sums[0] += c + 0.25 * Wt[i] * Wt[i] * f[i] * f[i] * a[i];
    sums[1] += e;
  }
  grid_sum_doubles(sums, 2);
  if (master) {
    double G = 0.0;
    // Replacing a_i + a_j by 2 sqrt(a_i a_j) makes the double sum factorise into G^2 / 2, so this
    // estimate takes a single loop.
    for (i64 i = 0; i < nn; ++i)
      if (R[i] >= kDensityFloor) G += Wt[i] * f[i] * std::sqrt(a[i]);
    c6[0] = 2.0 * kPrefactor * sums[0];
    c6[1] = 0.5 * kPrefactor * G * G;
    *e6 = kPrefactor * sums[1];
  }
  timer_op(kTimer, '+');
}

void prop_c6_density_integral(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis, record_name<grid_rec> grid,
                              record_name<double> reference, record_name<double> alpha, record_name<double> beta) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  grid_rec* g = mol_load_grid(1, grid);
  const int n = g->npoints[1];
  const i64 nf = fit->nf;
  const bool master = run_state.master != 0;
  std::vector<double> ref, c, xyz, W, rho;
  if (master) {
    ref.assign(nf, 0.0);
    c.assign(nf, 0.0);
    std::vector<double> b(nf);
    rec_read(reference, 0, ref.data(), 8 * nf);
    rec_read(alpha, 0, c.data(), 8 * nf);
    rec_read(beta, 0, b.data(), 8 * nf);
    // The analysis needs the total density, so the fit coefficients of the two spins are added.
    for (i64 k = 0; k < nf; ++k) c[k] += b[k];
    xyz.assign(3 * static_cast<i64>(n) + 1, 0.0);
    W.assign(static_cast<i64>(n) + 1, 0.0);
    rho.assign(4 * static_cast<i64>(n) + 1, 0.0);
  }
  // All processes make this call and the next, with null arrays except on the master. This one
  // supplies the weights and coordinates, the next the density with its gradient.
  grid_xc_weights(mol, fit, g, master ? W.data() : nullptr, master ? xyz.data() : nullptr,
                  master ? ref.data() : nullptr, 0);
  grid_fit_density_all_points(mol, fit, g, master ? rho.data() : nullptr,
                              master ? c.data() : nullptr, 0);
  timer_op(kTimer, '0');
  double e6 = 0.0, c6[2] = {0.0, 0.0}, N[2] = {0.0, 0.0};
  prop_c6_six_dim_integral(&e6, c6, N, master ? xyz.data() : nullptr,
                           master ? W.data() : nullptr, master ? rho.data() : nullptr, n);
  timer_op(kTimer, 'r');
  if (master) {
    std::printf(" N =%12.8lf\n", N[0]);
    std::printf(" N'=%12.8lf\n", N[1]);
    // The first C6 line is the pair sum with the harmonic mean, the second the factorised estimate
    // with the geometric mean.
    std::printf(" C6=%12.8lf\n", c6[0]);
    std::printf(" C6=%12.8lf\n", c6[1]);
    std::printf(" E6=%12.8lf\n", e6);
    std::fflush(stdout);
  }
  mem(mol, 0, -1);
}

namespace {

// The defaults given here are repeated as starting values in prop_c6_parameter_scan, so a change
// has to be made in both places.
constexpr InpKeySpec kC6pKeys[] = {
    inp_int("n").in(inp_span(0, 10000)).or_(inp_below(0), "none, as 0").def("13").means(
        "the number of parameter sets of the scan (0 or less: none, and no `c6>` line)"),
    inp_real("p", 4)
        .in(inp_span(0, 1e3))
        .in(inp_span(0, 1e3))
        .in(inp_span(-1e3, 1e3))
        .def("0.75, 1.5, 4, 4")
        .means("the start and the end of the VV constant C of the scan (C scales |grad rho|^4 /"
               " rho^4 in the local frequency, which a negative C would leave without a real root),"
               " and the start and the end of the third parameter"),
};

// The group `c6p`: the number of scan steps and the kernel parameters.
void read_c6p_group(int& n, double* p) {
  if (inp_read_group(stdin, inp_table_c6p, {{"n", &n}, {"p", p}}) != 0)
    run_abort();
}

} // namespace

// Uses the same reader as the scan and discards the values, so that a fault in the group stops the
// run here.
void prop_check_c6p_input() {
  int n = 13;
  double p[4] = {};
  read_c6p_group(n, p);
}

void prop_c6_parameter_scan(record_name<double> alpha, record_name<double> beta, record_name<molecule_rec> molecule,
                            record_name<basis_rec> basis, record_name<grid_rec> grid, record_name<double> weights, int closed) {
  int n = 13;
  double p[4] = {0.75, 1.5, 4.0, 4.0};
  run_master_only([&] { read_c6p_group(n, p); });
  // K sets the array sizes and the loop length on every process, so n has to agree everywhere.
  message(&n, 1, MSG_INT, 0, 'b');
  const int K = n > 0 ? n : 0;
  // Sets (C, t1, t2): the scanned first column is the VV constant C the
  // coefficient step reads, so that each line's C6 belongs to its value.
  std::vector<double> sets(3 * static_cast<i64>(K) + 1, 0.0), results(K + 1, 0.0);
  for (int k = 0; k < K; ++k) {
    // x runs from 0 to 1 with both ends included; a single set takes the start values instead of
    // dividing by zero. With the defaults, k = 4 gives x = 1/3 and the set (1.0, 1.0, 4.0).
    const double x = k >= 1 && K > 1 ? static_cast<double>(k) / (K - 1) : 0.0;
    sets[3 * k + 1] = p[0] + (p[1] - p[0]) * x;
    sets[3 * k + 2] = p[2] + (p[3] - p[2]) * x;
    sets[3 * k] = sets[3 * k + 1];
  }
  scf_c6_records r;
  r.molecule = molecule;
  r.basis = basis;
  r.grid = grid;
  r.weights = weights;
  r.density_a = alpha;
  r.density_b = beta;
  r.closed = closed;
  scf_c6_coefficient_scan(r, results.data(), sets.data(), 3, K);
  if (run_state.master) {
    for (int k = 0; k < K; ++k) std::printf("c6>%15.8e %15.8e\n", sets[3 * k + 1], results[k]);
    std::fflush(stdout);
  }
}

// The key names in kC6pKeys must match those that read_c6p_group binds to its variables.
const InpGroupTable inp_table_c6p = inp_group_table("c6p", "c6p", "print option C6P", kC6pKeys);

} // namespace talvero
