#include "scf/relativistic/dirac4_scf.hpp"

#include "dft/grid_integrals/xc_gradient.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_coulomb_spinor.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "integrals/one_electron/spinor_potential.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/hermitian_eigen.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ks/xc_grid_weights.hpp"
#include "scf/record_names.hpp"
#include "scf/relativistic/dirac4_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kHistory = 8;

// Doubles of a packed Hermitian matrix of order ns.
i64 dirac4_packed_doubles(int ns) { return static_cast<i64>(ns) * (ns + 1); }

// A buffer of n doubles on the master, empty elsewhere.
Vec master_vec(i64 n) {
  return run_state.master ? Vec(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0) : Vec();
}
double* ptr(Vec& v) { return v.empty() ? nullptr : v.data(); }

void read_into(const char* name, Vec& v, i64 n) {
  if (n > 0) rec_read(name, 0, v.data(), 8 * n);
}
void write_from(const char* name, const Vec& v, i64 n) {
  if (n > 0) rec_write(name, 0, v.data(), 8 * n);
}

void overlap_matrix(const basis_rec* basis, double* out, double thr) {
  int1e_spinor_matrix(basis, out, thr);
}
void kinetic_matrix(const basis_rec* basis, double* out, double thr) {
  int1e_spinor_matrix2(basis, out, thr);
}
void overlap_gradient(double* G, const double* W, const basis_rec* basis, double thr) {
  int1e_spinor_grad(G, W, basis, thr);
}
void kinetic_gradient(double* G, const double* D, const basis_rec* basis, double thr) {
  int1e_spinor_grad2(G, D, basis, thr);
}

// Loaded molecule, bases and (optionally) grid, released together.
struct Loaded {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  Loaded(const char* molecule, const char* basis_name, const char* fit_name) {
    mol = mol_load(1, molecule);
    basis = bas_load(1, basis_name, mol);
    fit = bas_load(1, fit_name, mol);
  }
  ~Loaded() { mem(mol, 0, -1); }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
};

// Set-up mode: S, T and H = T + V.
void one_electron_matrices(const scf_dc4_fock_names& n, const Loaded& L, double thr,
                           const scf_dc4_spinor_integrals& ints) {
  const i64 P = dirac4_packed_doubles(2 * L.basis->nf);
  Vec M = master_vec(P);
  ints.overlap(L.basis, ptr(M), thr);
  if (run_state.master) write_from(n.S, M, P);
  if (run_state.master) std::fill(M.begin(), M.end(), 0.0);
  ints.kinetic(L.basis, ptr(M), thr);
  if (run_state.master) write_from(n.T, M, P);
  ints.potential(ptr(M), L.basis, L.mol, thr);
  if (run_state.master) write_from(n.H, M, P);

  // Coulomb metric of the fit basis, factorised once for this geometry;
  // every Fock build of the SCF reads the factor back.
  if (n.metric != nullptr) {
    const int nfit = L.fit->nf;
    const i64 pf = static_cast<i64>(nfit) * (nfit + 1) / 2;
    Vec A = master_vec(pf);
    int2e_aux_coulomb_metric(ptr(A), L.fit, 0, 0.0);
    if (run_state.master) {
      mat_packed_ldlt(A.data(), nfit);
      if (!rec_exists(n.metric)) rec_alloc(n.metric, 8 * pf);
      write_from(n.metric, A, pf);
    }
  }
}

// The grid (made from the fitted spin density when the build asks for a new
// one, else the stored one), its weights, and the exchange-correlation
// energies with the potential projection g (master).
void exchange_correlation(const scf_dc4_fock_names& n, const Loaded& L,
                          const functional_rec& functional, const double* half,
                          const double* atomic, double* g, double* g_beta, double* ex,
                          double* ec) {
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  scf_xc_grid_args a;
  a.mol = L.mol;
  a.fit = L.fit;
  a.grid = grid;
  a.ca = half;
  a.cb = half;
  a.atomic = atomic;
  a.functional = functional;
  a.closed = 1;
  a.first = n.new_grid || n.new_weights;
  a.adapt = n.new_grid;
  Vec W = scf_xc_grid_weights(a);
  if (n.new_grid && run_state.master) {
    std::printf(" grid: %8d\n", grid->npoints[0]);
    std::fflush(stdout);
  }
  grid_xc_energy_potential(L.mol, L.fit, grid, run_state.master ? W.data() : nullptr, half,
                           nullptr, g, g_beta, ex, ec, functional, 1, 1, 1);
  mem(grid, 0, -1);
}

// Master: the grid the SCF starts on. The error norm below which it moves
// to its final grid, and whether the stored grid is kept: the job asks for
// it ("grid_adapt" 0, as the displaced geometries of numeric second
// derivatives and the later steps of geometry jobs do, so that their
// energies are those the gradient differentiates) and that grid was made
// for these atoms. A kept grid is final from the first build; only its
// point weights follow the geometry.
struct dc4_grid_start {
  double switch_accuracy = 0.0;
  int keep = 0;
};

dc4_grid_start dc4_starting_grid(const char* molecule) {
  int adapt = 1;
  if (rec_exists(rec::grid_adapt)) rec_read_as(rec::grid_adapt, &adapt, 1);
  molecule_rec* mol = mol_load(0, molecule);
  grid_rec* grid = mol_load_grid(0, rec::Grid);
  dc4_grid_start g;
  g.switch_accuracy = grid->accuracy[1];
  g.keep = adapt == 0 && grid->natom == mol->natom && grid->npoints[0] > 0 ? 1 : 0;
  mem(mol, 0, -1);
  return g;
}

// Iteration mode: the Fock matrix and the energy terms of the density D.
void fock_and_energy(const scf_dc4_fock_names& n, const Loaded& L, double thr,
                     const functional_rec& functional, double* E,
                     const scf_dc4_spinor_integrals& ints) {
  const bool master = run_state.master != 0;
  const int ns = 2 * L.basis->nf, nfit = L.fit->nf;
  const i64 P = dirac4_packed_doubles(ns), pf = static_cast<i64>(nfit) * (nfit + 1) / 2;
  Vec M = master_vec(P), A = master_vec(pf), D = master_vec(P);
  if (master) {
    read_into(n.H, M, P);
    // The factorised fit metric of this geometry, made by the set-up build.
    read_into(n.metric, A, pf);
  }

  double e[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // E, EH, EJ, Ex, Ec, Enuc
  if (master) {
    read_into(n.D, D, P);
    e[1] = mat_cpacked_trace_product(D.data(), M.data(), ns);
    std::printf("H=%14.8lf\n", e[1]);
  }

  // Fitted density: A d = b, EJ = d.b / 2, spin density d / 2.
  Vec b = master_vec(nfit), d = master_vec(nfit), half = master_vec(nfit),
      atomic = master_vec(nfit);
  ints.fit_rhs(L.basis, L.fit, ptr(D), ptr(b), 1, thr);
  if (master) {
    mat_packed_ldlt_solve(A.data(), d.data(), b.data(), nfit, 1);
    double s = 0.0;
    for (int p = 0; p < nfit; ++p) s += d[p] * b[p];
    e[2] = 0.5 * s;
    std::printf("J=%14.8lf\n", e[2]);
    for (int p = 0; p < nfit; ++p) half[p] = 0.5 * d[p];
    read_into(n.atomic_d, atomic, nfit);
  }

  Vec g = master_vec(nfit), g_beta = master_vec(nfit);
  exchange_correlation(n, L, functional, ptr(half), ptr(atomic), ptr(g), ptr(g_beta), &e[3],
                       &e[4]);

  Vec fa = master_vec(nfit);
  if (master) {
    e[5] = gint_nuclear_repulsion(nullptr, nullptr, L.mol->coords, L.mol->charge, L.mol->natom);
    e[0] = e[1] + e[2] + e[3] + e[4] + e[5];
    std::printf("E=%14.8lf\n", e[0]);
    mat_packed_ldlt_solve(A.data(), fa.data(), g.data(), nfit, 1);
    for (int p = 0; p < nfit; ++p) fa[p] += d[p];
    write_from(n.d, d, nfit);
    write_from(n.fa, fa, nfit);
  }
  ints.fit_jmat(L.basis, L.fit, ptr(M), ptr(fa), 1, thr);
  if (master) write_from(n.F, M, P);
  message(e, 6, MSG_DOUBLE, 0, 'b');
  if (E != nullptr) std::copy(e, e + 6, E);
}

// Master: largest |Z^H S Z - 1| of the spinors of record Z.
double orthonormality_error(const char* S_name, const char* Z_name, int ns) {
  const i64 P = dirac4_packed_doubles(ns), nn = 2 * static_cast<i64>(ns) * ns;
  Vec S(static_cast<std::size_t>(P)), Z(static_cast<std::size_t>(nn)),
      T(static_cast<std::size_t>(nn)), O(static_cast<std::size_t>(nn));
  read_into(S_name, S, P);
  read_into(Z_name, Z, nn);
  mat_cmult_blocked(S.data(), Z.data(), T.data(), ns, ns, ns, 1.0, 0.0, 0.0, 0.0, 0, 1, 1);
  mat_cmult_blocked(Z.data(), T.data(), O.data(), ns, ns, ns, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
  double worst = 0.0;
  for (int j = 0; j < ns; ++j)
    for (int i = 0; i < ns; ++i) {
      const i64 q = 2 * (i + static_cast<i64>(ns) * j);
      const std::complex<double> z(O[q] - (i == j ? 1.0 : 0.0), O[q + 1]);
      worst = std::max(worst, std::abs(z));
    }
  return worst;
}

// Largest deviation from orthonormality of starting spinors that are
// orthonormalised rather than refused.
constexpr double kReorthonormalise = 0.1;

// Master: Gram-Schmidt of the spinors of record Z in the metric S, in order;
// returns the number kept (ns unless they were dependent).
int orthonormalise(const char* S_name, const char* Z_name, int ns) {
  const i64 P = dirac4_packed_doubles(ns), nn = 2 * static_cast<i64>(ns) * ns;
  Vec S(static_cast<std::size_t>(P)), Z(static_cast<std::size_t>(nn));
  read_into(S_name, S, P);
  read_into(Z_name, Z, nn);
  const int kept = orth_cgram_schmidt_drop(S.data(), Z.data(), ns, ns, 1e-8);
  if (kept == ns) write_from(Z_name, Z, nn);
  return kept;
}

} // namespace

const scf_dc4_spinor_integrals& scf_dc4_default_integrals() {
  static const scf_dc4_spinor_integrals ints{
      overlap_matrix,           kinetic_matrix,   int1e_spinor_potential,
      int2e_coulomb_fit_rhs_spinor, int2e_coulomb_fit_jmat_spinor, overlap_gradient,
      kinetic_gradient,         int1e_spinor_potential_grad, int2e_coulomb_fit_grad_spinor};
  return ints;
}

void scf_dc4_fock_energy(const scf_dc4_fock_names& names, double threshold,
                         const functional_rec* functional, double* E,
                         const scf_dc4_spinor_integrals& ints) {
  const Loaded L(names.molecule, names.basis, names.fit);
  if (names.S != nullptr)
    one_electron_matrices(names, L, threshold, ints);
  else
    fock_and_energy(names, L, threshold, *functional, E, ints);
}

namespace {

// Fit vector of a stand-alone Fock build on the master: without a density
// the stored coefficients; with one, x = A^-1 v + 2c, c = A^-1 b / 2 the
// coefficients of one spin of the closed shell (b the fit right-hand side
// of the density) and v the exchange-correlation potential on the stored
// grid with the stored point weights.
Vec rel4_fit_vector(const grid_rel4_fock_names& n, const Loaded& L, Vec& b,
                    const functional_rec* functional) {
  const bool master = run_state.master != 0;
  const int nfit = L.fit->nf;
  Vec x = master_vec(nfit);
  if (n.density == nullptr) {
    if (master) read_into(n.coefficients, x, nfit);
    return x;
  }
  const i64 pf = static_cast<i64>(nfit) * (nfit + 1) / 2;
  Vec A = master_vec(pf), c = master_vec(nfit);
  if (master) {
    read_into(n.metric, A, pf);
    mat_packed_ldlt_solve(A.data(), c.data(), b.data(), nfit, 1);
    for (double& v : c) v *= 0.5;
  }
  grid_rec* grid = mol_load_grid(1, n.grid);
  Vec W = master_vec(grid->npoints[0]);
  if (master) read_into(n.weights, W, grid->npoints[0]);
  Vec v = master_vec(nfit), v_beta = master_vec(nfit);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_potential(L.mol, L.fit, grid, ptr(W), ptr(c), nullptr, ptr(v), ptr(v_beta),
                           &ex, &ec, *functional, 1, 1, 1);
  mem(grid, 0, -1);
  if (master) {
    mat_packed_ldlt_solve(A.data(), x.data(), v.data(), nfit, 1);
    for (int p = 0; p < nfit; ++p) x[p] += 2.0 * c[p];
  }
  return x;
}

// Five packed blocks (value, gradient product, three spin-orbit parts) as
// four: the first two summed.
Vec join_first_two(const Vec& five, i64 t) {
  if (five.empty()) return five;
  Vec four(five.begin() + t, five.end());
  for (i64 q = 0; q < t; ++q) four[q] += five[q];
  return four;
}

} // namespace

void grid_rel4_fock_build(const grid_rel4_fock_names& n, double threshold,
                          const functional_rec* functional,
                          const scf_dc4_spinor_integrals& ints) {
  const bool master = run_state.master != 0;
  const Loaded L(n.molecule, n.basis, n.fit);
  const int ns = 2 * L.basis->nf, nfit = L.fit->nf;
  const i64 P = dirac4_packed_doubles(ns);
  Vec M = master_vec(P), V = master_vec(P);
  ints.overlap(L.basis, ptr(M), threshold);
  if (master) write_from(n.overlap, M, P);
  if (master) std::fill(M.begin(), M.end(), 0.0);
  ints.kinetic(L.basis, ptr(M), threshold);
  if (master) write_from(n.kinetic, M, P);
  ints.potential(ptr(V), L.basis, L.mol, threshold);
  if (master) write_from(n.potential, V, P);

  Vec b = master_vec(nfit);
  if (n.density != nullptr) {
    Vec D = master_vec(P);
    if (master) read_into(n.density, D, P);
    ints.fit_rhs(L.basis, L.fit, ptr(D), ptr(b), 1, threshold);
  }
  Vec x = rel4_fit_vector(n, L, b, functional);
  ints.fit_jmat(L.basis, L.fit, ptr(V), ptr(x), 1, threshold);
  if (master) write_from(n.fock, V, P);
}

void grid_rel4_fock_build(const grid_rel4_fock_names& n, double threshold,
                          const functional_rec* functional, rel4_spin_blocks_t) {
  const bool master = run_state.master != 0;
  const Loaded L(n.molecule, n.basis, n.fit);
  const int nf = L.basis->nf, nfit = L.fit->nf;
  const i64 t = static_cast<i64>(nf) * (nf + 1) / 2;
  Vec M = master_vec(t);
  int1e_overlap_rel(ptr(M), L.basis, 1, threshold);
  if (master) write_from(n.overlap, M, t);
  if (master) std::fill(M.begin(), M.end(), 0.0);
  int1e_kinetic_rel(ptr(M), L.basis, 1, threshold);
  if (master) write_from(n.kinetic, M, t);
  Vec V5 = master_vec(5 * t);
  int1e_nuclear_attraction_rel(ptr(V5), L.basis, L.mol, 5, threshold);
  const Vec V = join_first_two(V5, t);
  if (master) write_from(n.potential, V, 4 * t);

  // A density of four blocks reaches the fit as five components, its
  // spin-free block standing for both the value and the gradient product.
  Vec b = master_vec(nfit);
  if (n.density != nullptr) {
    Vec D = master_vec(5 * t);
    if (master) {
      rec_read(n.density, 0, D.data(), 8 * t);
      rec_read(n.density, 0, D.data() + t, 8 * 4 * t);
    }
    int2e_coulomb_fit_rhs_rel(ptr(D), ptr(b), L.basis, L.fit, 1, 5, threshold);
  }
  Vec x = rel4_fit_vector(n, L, b, functional);
  Vec J5 = master_vec(5 * t);
  int2e_coulomb_fit_jmat_rel(ptr(J5), ptr(x), L.basis, L.fit, 1, 5, threshold);
  if (master) {
    Vec F = join_first_two(J5, t);
    for (i64 q = 0; q < 4 * t; ++q) F[q] += V[q];
    write_from(n.fock, F, 4 * t);
  }
}

int scf_dc4_iterate(const scf_dc4_records& r, double threshold, double convergence,
                     const functional_rec& functional, int nel, int ns, int maxit,
                     const scf_dc4_spinor_integrals& ints) {
  const bool master = run_state.master != 0;
  const i64 P = dirac4_packed_doubles(ns), nn = 2 * static_cast<i64>(ns) * ns;
  // The factorised fit metric is made by the set-up build, after the work
  // records; made here, it goes again before them.
  const bool own_metric = master && !rec_exists(rec::invA);
  if (master) {
    for (const char* name : {r.density, r.weighted})
      if (!rec_exists(name)) rec_alloc(name, 8 * P);
    for (const char* name : {rec::df4_S, rec::df4_T, rec::df4_H, rec::df4_F})
      rec_alloc(name, 8 * P);
    rec_alloc(rec::df4_C0, 8 * nn);
    rec_alloc(rec::df4_FI, 8 * kHistory * P);
    rec_alloc(rec::df4_GI, 8 * kHistory * P);
  }
  scf_dc4_fock_names names{rec::df4_F, rec::df4_H, rec::df4_T, rec::df4_S, nullptr,
                           rec::invA,  r.d,        r.fa,       rec::atomic_d, r.molecule,
                           r.basis,    r.fit,      false};
  scf_dc4_fock_energy(names, threshold, nullptr, nullptr, ints);

  // Starting spinors: the error matrices and the diagonalisation assume an
  // S-orthonormal set. Spinors of a nearby geometry (a step of an
  // optimisation or of numeric derivatives) are made orthonormal in the new
  // metric, in order; anything further off stops.
  int bad = 0;
  if (master) {
    double dev = orthonormality_error(rec::df4_S, r.spinors, ns);
    if (dev > 1e-10 && dev <= kReorthonormalise) {
      std::printf(" starting spinors orthonormalised in the metric of this geometry"
                  " (largest deviation %9.2e)\n",
                  dev);
      if (orthonormalise(rec::df4_S, r.spinors, ns) == ns) dev = 0.0;
    }
    if (!(dev <= 1e-6)) {
      std::printf("\n the starting spinors are not orthonormal (largest deviation %9.2e):"
                  " read vectors with `$guess read=1`\n",
                  dev);
      bad = 1;
    }
    rec_copy(rec::df4_C0, r.spinors, 0, 0, 8 * nn);
  }
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) run_stop_all();

  names.S = nullptr;
  names.D = r.density;
  // Grid state: `grid[0]` asks the next build for a new grid, `grid[1]`
  // marks the final one.
  dc4_grid_start start;
  if (master) start = dc4_starting_grid(r.molecule);
  message(&start.keep, 1, MSG_INT, 0, 'b');
  int converged = 0, h = 0, m = 0, grid[2] = {1, 0};
  if (start.keep) grid[0] = 0, grid[1] = 1;
  for (int j = 0; j < maxit; ++j) {
    scf_dc4_density(r.density, r.spinors, nel, ns);
    double E[6];
    names.new_grid = grid[0] != 0;
    names.new_weights = j == 0;
    scf_dc4_fock_energy(names, threshold, &functional, E, ints);
    if (m < kHistory) ++m;
    double g = 0.0;
    if (master) rec_copy(rec::df4_FI, rec::df4_F, 8 * h * P, 0, 8 * P);
    scf_dc4_error(rec::df4_GI, rec::df4_F, rec::df4_S, r.spinors, rec::df4_C0, &g, nel, ns, h);
    if (master) {
      rec_write_as(rec::Energy, &E[0], 1);
      std::printf(" It=%2d: E=%22.15e g=%8.1e\n", j, E[0], g);
      std::fflush(stdout);
    }
    if (converged) break;
    h = (h + 1) % kHistory;
    scf_dc4_diis(rec::df4_GI, rec::df4_FI, rec::df4_F, ns, m);
    scf_dc4_diagonalize(rec::df4_F, r.spinors, r.energies, ns);
    if (master) {
      // Below the switch accuracy a grid made from this build's own density
      // is already the final one; an older one is made again from the next
      // density.
      int on_final = grid[1];
      if (grid[1]) {
        grid[0] = 0;
      } else if (g < start.switch_accuracy && grid[0]) {
        grid[0] = 0;
        grid[1] = on_final = 1;
      } else {
        grid[0] = g < start.switch_accuracy || j + 3 >= maxit ? 1 : 0;
        grid[1] = grid[0];
      }
      converged = on_final && g <= convergence ? 1 : 0;
      if (converged) std::printf(" converged!\n");
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    message(grid, 2, MSG_INT, 0, 'b');
  }
  scf_dc4_weighted_density(r.weighted, r.spinors, r.energies, nel, ns);
  if (own_metric && rec_exists(rec::invA)) rec_free(rec::invA);
  if (master)
    for (const char* name : {rec::df4_GI, rec::df4_FI, rec::df4_C0, rec::df4_F, rec::df4_H,
                             rec::df4_T, rec::df4_S})
      rec_free(name);
  return converged;
}

void scf_dc4_gradient(const scf_dc4_gradient_records& r, double threshold,
                      const functional_rec& functional, const scf_dc4_spinor_integrals& ints) {
  const bool master = run_state.master != 0;
  const Loaded L(r.molecule, r.basis, r.fit);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const int N = L.mol->natom, ns = 2 * L.basis->nf, nfit = L.fit->nf;
  const i64 P = dirac4_packed_doubles(ns);
  Vec G = master_vec(3 * N), d = master_vec(nfit), fa = master_vec(nfit),
      atomic = master_vec(nfit), y = master_vec(nfit), M = master_vec(P);

  timer_op("One-Electron Gradient", '0');
  if (master) {
    gint_nuclear_repulsion(G.data(), nullptr, L.mol->coords, L.mol->charge, N);
    read_into(r.atomic_d, atomic, nfit);
    read_into(r.d, d, nfit);
    read_into(r.fa, fa, nfit);
    for (int p = 0; p < nfit; ++p) y[p] = 0.5 * d[p] - fa[p];
    read_into(r.weighted, M, P);
  }
  ints.overlap_grad(ptr(G), ptr(M), L.basis, threshold);
  if (master) read_into(r.density, M, P);
  ints.kinetic_grad(ptr(G), ptr(M), L.basis, threshold);
  ints.potential_grad(ptr(G), ptr(M), L.basis, L.mol, threshold);
  timer_op("One-Electron Gradient", 'r');

  timer_op("Coulomb-type Gradient", '0');
  ints.fit_grad(ptr(G), ptr(M), ptr(fa), L.basis, L.fit, 1, threshold);
  int2e_coulomb_fit_grad_pair(ptr(G), ptr(d), ptr(y), L.fit, 1, 0.0);
  Vec().swap(M);
  timer_op("Coulomb-type Gradient", 'r');

  if (master)
    for (int p = 0; p < nfit; ++p) d[p] *= 0.5;
  timer_op("Ex. - Corr.  Gradient", '0');
  grid_xc_gradient(L.mol, L.fit, grid, ptr(d), ptr(d), ptr(atomic), ptr(G), functional, 1, 1);
  timer_op("Ex. - Corr.  Gradient", 'r');

  if (master) {
    if (!rec_exists(r.result)) rec_alloc(r.result, 8 * 3 * static_cast<i64>(N));
    write_from(r.result, G, 3 * N);
  }
  mem(grid, 0, -1);
}

} // namespace talvero
