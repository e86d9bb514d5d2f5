// Fit-basis nonlocal C6 correlation.
#include "scf/ri/ri_c6.hpp"

#include "dft/dispersion/c6_fit.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// y (+)= a P x, P packed symmetric of order M.
void packed_mv(double* y, const double* P, const double* x, i64 M, double a) {
  // Each stored off-diagonal element acts twice, as (i, j) through s and as (j, i) through y[j]. y
  // must be cleared by the caller if no sum is wanted, and must not overlap x, which is still read
  // after y changes.
  for (i64 i = 0; i < M; ++i) {
    const double* row = P + i * (i + 1) / 2;
    double s = 0.0;
    for (i64 j = 0; j < i; ++j) {
      s += row[j] * x[j];
      y[j] += a * row[j] * x[i];
    }
    y[i] += a * (s + row[i] * x[i]);
  }
}

// Offsets are in bytes: for M = 3 a block has 6 doubles, so block 2 starts at byte 96.
std::vector<double> read_block(const char* name, int block, i64 M) {
  const i64 np = M * (M + 1) / 2;
  std::vector<double> P(static_cast<std::size_t>(np));
  rec_read(name, 8 * block * np, P.data(), 8 * np);
  return P;
}

// P += a (x y^T + y x^T) on the packed lower triangle (x == y: 2a x x^T).
void packed_rank2(double* P, const double* x, const double* y, i64 M, double a) {
  for (i64 i = 0; i < M; ++i)
    for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] += a * (x[i] * y[j] + y[i] * x[j]);
}

} // namespace

// Carries the density to the energy and back to its potential: grid projections c, coefficients d
// = S^-1 c, kernel products U d, then e = dE/dc, which the grid step turns into v. The linear
// algebra runs on the master alone, but all processes must enter both grid calls.
void ri_c6_fit_energy(const ri_c6_records& r, const functional_rec& f, double* energy) {
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const i64 M = fit->nf, N = grid->npoints[0];
  const bool master = run_state.master != 0;
  std::vector<double> rho, W, c(4 * M, 0.0), d(4 * M, 0.0), e(4 * M, 0.0), v(M, 0.0);
  if (master) {
    rho.assign(M, 0.0);
    W.assign(N, 0.0);
    rec_read(r.density_a, 0, rho.data(), 8 * M);
    // A closed shell reads the alpha record only and doubles it, so rho is the total density
    // either way.
    if (r.closed != 0) {
      for (double& x : rho) x *= 2.0;
    } else {
      std::vector<double> b(M);
      rec_read(r.density_b, 0, b.data(), 8 * M);
      for (i64 k = 0; k < M; ++k) rho[k] += b[k];
    }
    rec_read(r.weights, 0, W.data(), 8 * N);
  }
  grid_c6_fit_project(mol, fit, grid, W.data(), c.data(), rho.data(), &f);
  if (master) {
    // d = S^-1 c per moment, then the kernel products (c overwritten).
    const std::vector<double> Si = read_block(r.inverse_overlap, 1, M);
    for (int k = 0; k < 4; ++k) packed_mv(d.data() + k * M, Si.data(), c.data() + k * M, M, 1.0);
    // packed_mv adds to its result, so the projections have to be cleared before c can collect U
    // d.
    std::fill(c.begin(), c.end(), 0.0);
    double* c0 = c.data();
    double* c1 = c0 + M;
    const double* d0 = d.data();
    const double* d1 = d0 + M;
    const std::vector<double> U2 = read_block(r.kernels, 2, M);
    // The first two moments are coupled. Their diagonal block for d0 is U2 + 3 U3 - 8 U4 and the
    // cross block -1.5 U3 + U4. The cross block is applied in both directions, c0 from d1 and c1
    // from d0, which keeps U symmetric; the factor in e below relies on that.
    packed_mv(c0, U2.data(), d0, M, 1.0);
    const std::vector<double> U3 = read_block(r.kernels, 3, M);
    packed_mv(c0, U3.data(), d0, M, 3.0);
    packed_mv(c0, U3.data(), d1, M, -1.5);
    packed_mv(c1, U3.data(), d0, M, -1.5);
    const std::vector<double> U4 = read_block(r.kernels, 4, M);
    packed_mv(c0, U4.data(), d0, M, -8.0);
    packed_mv(c0, U4.data(), d1, M, 1.0);
    packed_mv(c1, U4.data(), d0, M, 1.0);
    // Moments 2 and 3 couple only to themselves, and only through U4.
    packed_mv(c0 + 2 * M, U4.data(), d0 + 2 * M, M, 2.8);
    packed_mv(c0 + 3 * M, U4.data(), d0 + 3 * M, M, 3.2);
    double dc = 0.0, s = 0.0;
    for (i64 k = 0; k < 4 * M; ++k) dc += d[k] * c[k];
    for (i64 k = 0; k < M; ++k) s += d0[k];
    energy[0] = -0.375 * dc;
    energy[1] = -0.375 * s * s;
    if (r.output) rec_write(r.output, 0, d.data(), 8 * 4 * M);
    // The derivative of -3/8 d.(U d) with respect to d is -3/4 U d for symmetric U. A further S^-1
    // turns it into the derivative with respect to the projections, since d = S^-1 c. The scaling
    // must come after the energy has been formed from c.
    for (double& x : c) x *= -0.75;
    for (int k = 0; k < 4; ++k) packed_mv(e.data() + k * M, Si.data(), c.data() + k * M, M, 1.0);
    if (r.output) rec_write(r.output, 8 * 4 * M, e.data(), 8 * 4 * M);
  }
  grid_c6_fit_potential(mol, fit, grid, W.data(), e.data(), rho.data(), v.data(), &f);
  if (master)
    for (const char* name : {r.potential_a, r.potential_b}) {
      std::vector<double> p(M);
      rec_read(name, 0, p.data(), 8 * M);
      for (i64 k = 0; k < M; ++k) p[k] += v[k];
      rec_write(name, 0, p.data(), 8 * M);
    }
  mem(mol, 0, -1);
}

namespace {

// Block b of the gradient densities from d and e (4 m each): b = 1 the
// inverse-overlap density, b = 2, 3, 4 the kernel-metric densities.
std::vector<double> gradient_density(int b, const double* d, const double* e, i64 m) {
  // Each block is the symmetrised derivative of the energy with respect to one matrix, so its
  // factors must follow those of the products in ri_c6_fit_energy.
  const double* d0 = d;
  const double* d1 = d0 + m;
  const double* d2 = d0 + 2 * m;
  const double* d3 = d0 + 3 * m;
  std::vector<double> B(static_cast<std::size_t>(m * (m + 1) / 2), 0.0);
  if (b == 1) {
    // From S d = c at fixed c, a change dS alters the energy by -e.(dS d), summed over the four
    // moments; -0.5 spreads this over both orders of e and d.
    for (int k = 0; k < 4; ++k) packed_rank2(B.data(), e + k * m, d + k * m, m, -0.5);
  } else if (b == 2) {
    // packed_rank2 doubles equal vectors, hence the 0.5: the block becomes -0.375 d0 d0^T.
    packed_rank2(B.data(), d0, d0, m, 0.5 * -0.375);
  } else if (b == 3) {
    packed_rank2(B.data(), d0, d0, m, 0.5 * 3.0 * -0.375);
    // Here the vectors differ and both orders are already added, so the cross factor -1.5 of the
    // energy step enters without the 0.5.
    packed_rank2(B.data(), d1, d0, m, -1.5 * -0.375);
  } else {
    packed_rank2(B.data(), d0, d0, m, 0.5 * -8.0 * -0.375);
    packed_rank2(B.data(), d1, d0, m, -0.375);
    packed_rank2(B.data(), d2, d2, m, 0.5 * 2.8 * -0.375);
    packed_rank2(B.data(), d3, d3, m, 0.5 * 3.2 * -0.375);
  }
  return B;
}

} // namespace

void ri_c6_kernel_densities(const char* overlap_gradient, const char* kernel_gradient,
                            const char* output, int M) {
  if (!run_state.master) return;
  const i64 m = M, np = m * (m + 1) / 2;
  std::vector<double> d(4 * m), e(4 * m);
  rec_read(output, 0, d.data(), 8 * 4 * m);
  rec_read(output, 8 * 4 * m, e.data(), 8 * 4 * m);
  // The vector returned by gradient_density lives until the end of the full statement, so its data
  // stays valid during the write. Blocks 0 and 1 of the kernel record are not written here.
  for (int b = 2; b <= 4; ++b)
    rec_write(kernel_gradient, 8 * b * np, gradient_density(b, d.data(), e.data(), m).data(),
              8 * np);
  rec_write(overlap_gradient, 8 * np, gradient_density(1, d.data(), e.data(), m).data(), 8 * np);
}

void ri_c6_fit_gradient(const ri_c6_records& r, const functional_rec& f, double a,
                        double* gradient) {
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const i64 M = fit->nf;
  const bool master = run_state.master != 0;
  std::vector<double> rho, d, e;
  if (master) {
    rho.assign(M, 0.0);
    rec_read(r.density_a, 0, rho.data(), 8 * M);
    if (r.closed != 0) {
      for (double& x : rho) x *= 2.0;
    } else {
      std::vector<double> b(M);
      rec_read(r.density_b, 0, b.data(), 8 * M);
      for (i64 k = 0; k < M; ++k) rho[k] += b[k];
    }
    d.assign(4 * M, 0.0);
    e.assign(4 * M, 0.0);
    // Needs an energy step with a non-null output record beforehand, for the same density; d comes
    // first and e follows at byte 32 M.
    rec_read(r.output, 0, d.data(), 8 * 4 * M);
    rec_read(r.output, 8 * 4 * M, e.data(), 8 * 4 * M);
  }
  grid_c6_fitted_gradient(mol, fit, grid, e.data(), rho.data(), gradient, &f);
  // The kernel metrics were scaled by 1/(k! x^3), x = a^2.
  const double x = a * a;
  for (int k = 2; k <= 4; ++k) {
    std::vector<double> B;
    if (master) {
      B = gradient_density(k, d.data(), e.data(), M);
      const double factorial = k == 2 ? 2.0 : k == 3 ? 6.0 : 24.0;
      for (double& y : B) y /= factorial * x * x * x;
    }
    int2e_coulomb_fit_grad_fitmat(gradient, master ? B.data() : nullptr, fit, k, x);
  }
  // Collective (its timer); the master works.
  const std::vector<double> B =
      master ? gradient_density(1, d.data(), e.data(), M) : std::vector<double>{};
  int1e_overlap_grad(gradient, B.data(), fit, 0x1p-64);
  mem(mol, 0, -1);
}

// Runs 2 M + 1 full energy evaluations for M functions, so it suits small fit bases only.
void ri_c6_potential_check(const ri_c6_records& r, const functional_rec& f, int M) {
  const bool master = run_state.master != 0;
  constexpr double h = 1.52587890625e-05;  // 2^-16
  // dE/dx_i is 2 v_i when both spins follow x (closed shell), v_i when
  // only the alpha density steps.
  const double scale = r.closed != 0 ? 32768.0 : 65536.0;
  std::vector<double> x, v, zero;
  if (master) {
    x.assign(M, 0.0);
    zero.assign(M, 0.0);
    rec_alloc(rec::da_tmp, 8 * static_cast<i64>(M));
    rec_alloc(rec::db_tmp, 8 * static_cast<i64>(M));
    rec_read(r.density_a, 0, x.data(), 8 * static_cast<i64>(M));
    rec_write(rec::da_tmp, 0, x.data(), 8 * static_cast<i64>(M));
    rec_write(rec::db_tmp, 0, x.data(), 8 * static_cast<i64>(M));
  }
  ri_c6_records t = r;
  // With a null output the trial densities leave the caller's d and e untouched.
  t.output = nullptr;
  t.density_a = rec::da_tmp;
  t.density_b = rec::db_tmp;
  t.potential_a = rec::va_tmp;
  t.potential_b = rec::vb_tmp;
  // The energy step adds to the potential records, so they are cleared before each run. The
  // returned energy is meaningful on the master only; elsewhere it stays 0.
  const auto evaluate = [&] {
    if (master) {
      rec_write(rec::va_tmp, 0, zero.data(), 8 * static_cast<i64>(M));
      rec_write(rec::vb_tmp, 0, zero.data(), 8 * static_cast<i64>(M));
    }
    double e[2] = {0.0, 0.0};
    ri_c6_fit_energy(t, f, e);
    return e[0];
  };
  evaluate();
  if (master) {
    // Fetched right after the first run, at the unchanged density, because later runs overwrite
    // va_tmp.
    v.assign(M, 0.0);
    rec_read(rec::va_tmp, 0, v.data(), 8 * static_cast<i64>(M));
  }
  // Every process must go through the loop, since evaluate is collective; only the master changes
  // the density.
  for (int i = 0; i < M; ++i) {
    double keep = 0.0;
    if (master) {
      keep = x[i];
      x[i] = keep + h;
      rec_write(rec::da_tmp, 0, x.data(), 8 * static_cast<i64>(M));
    }
    const double plus = evaluate();
    if (master) {
      // Puts back the saved value instead of subtracting h, so no rounding error builds up over
      // the loop.
      x[i] = keep;
      rec_write(rec::da_tmp, 0, x.data(), 8 * static_cast<i64>(M));
    }
    const double centre = evaluate();
    if (master) {
      std::printf("v(%3d) = %13.10lf (%13.10lf)\n", i + 1, v[i], v[i] - scale * (plus - centre));
      std::fflush(stdout);
    }
  }
  if (master) {
    rec_free(rec::vb_tmp);
    rec_free(rec::va_tmp);
    rec_free(rec::db_tmp);
    rec_free(rec::da_tmp);
  }
}

} // namespace talvero
