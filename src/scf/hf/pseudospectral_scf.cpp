// Pseudospectral Hartree-Fock: Coulomb and exchange matrices with the
// potentials analytic at grid points, the dealing of the grid spheres over
// the processes, the grid set-up from a radial-grid descriptor and the SCF
// (the orbital-rotation loop of the conventional Hartree-Fock with its Fock
// build replaced by the grid one).
#include "scf/hf/pseudospectral_scf.hpp"

#include "dft/grids/angular_shells.hpp"
#include "dft/grids/descriptor_grids.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "integrals/shells/basis_values.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/pseudospectral_potentials.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/bond_lists.hpp"
#include "molecule/molecule_record.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/hf_loops.hpp"
#include "scf/record_names.hpp"
#include "molecule/grid_record.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

// What both matrices need: the molecule and basis (broadcast, basis cut-off
// radii from the threshold), this process's points and weights and the
// basis values there, phi[m][g].
struct GridSide {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  std::vector<double> xyz, w, phi;
  int nf = 0, ng = 0;
  GridSide(const char* molecule, const char* basis_name, const char* xg, const char* wg,
           double threshold, int npts) {
    mol = mol_load(1, molecule);
    basis = bas_load(1, basis_name, mol);
    bfg_shell_cutoff_radii(basis, std::clamp(threshold, 1e-300, 0.5));
    nf = basis->nf;
    ng = std::max(npts, 0);
    const auto G = static_cast<std::size_t>(ng);
    xyz.resize(3 * G);
    w.resize(G);
    if (ng > 0) {
      rec_read(xg, 0, xyz.data(), 24 * i64{ng});
      rec_read(wg, 0, w.data(), 8 * i64{ng});
    }
    phi.assign(static_cast<std::size_t>(nf) * G, 0.0);
    std::vector<double> v(static_cast<std::size_t>(std::max(basis->nf_max, 1)));
    for (int a = 0; a < basis->natom; ++a) {
      const shell_set_rec* set = basis->sets[a];
      const int f0 = basis->atom_first[a];
      for (int g = 0; g < ng; ++g) {
        int2e_atom_basis_values_at_point(v.data(), xyz.data() + 3 * g, basis->coords + 3 * a, set);
        for (int p = 0; p < set->nf; ++p) phi[static_cast<std::size_t>(f0 + p) * G + g] = v[p];
      }
    }
  }
  ~GridSide() { mem(mol, 0, -1); }
  GridSide(const GridSide&) = delete;
  GridSide& operator=(const GridSide&) = delete;
};

// k packed matrices read on the master and broadcast.
std::vector<double> read_packed(const char* name, i64 packed, int k) {
  std::vector<double> D(static_cast<std::size_t>(packed * k));
  if (run_state.master) rec_read(name, 0, D.data(), 8 * packed * k);
  message(D.data(), static_cast<int>(D.size()), MSG_DOUBLE, 0, 'b');
  return D;
}

double packed_trace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0, q = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++q) t += (i == j ? 1.0 : 2.0) * A[q] * B[q];
  return t;
}

// X[d][n][g] = sum_s D_d,ns phi_s(r_g) for k packed densities (the
// row-major nf x ng arrays are column-major ng x nf ones for the product).
void densities_on_points(double* X, const double* D, int k, const GridSide& s) {
  const i64 N = s.nf, G = s.ng, packed = N * (N + 1) / 2;
  for (int d = 0; d < k; ++d)
    mat_mult_blocked(s.phi.data(), D + d * packed, X + d * N * G, s.ng, s.nf, s.nf, 1.0, 0.0, 1,
                     0, 1);
}

// F (packed) = sum_g u[m][g] phi_n(r_g), symmetrised: (U phi^T + phi U^T)/2.
void points_to_packed(double* F, const double* U, const GridSide& s) {
  const int N = s.nf;
  std::vector<double> M(static_cast<std::size_t>(N) * N);
  mat_mult_blocked(U, s.phi.data(), M.data(), N, s.ng, N, 1.0, 0.0, -1, 1, 1);
  for (int m = 0, q = 0; m < N; ++m)
    for (int l = 0; l <= m; ++l, ++q) F[q] = 0.5 * (M[i64{m} * N + l] + M[i64{l} * N + m]);
}

} // namespace

void scf_ps_coulomb(record_name<double> FJ, record_name<double> DJ, record_name<double> xg, record_name<double> wg,
                    record_name<molecule_rec> molecule, record_name<basis_rec> basis, double threshold, int npts) {
  GridSide s(molecule, basis, xg, wg, threshold, npts);
  const int nf = s.nf, ng = s.ng;
  const auto G = static_cast<std::size_t>(ng);
  const i64 packed = i64{nf} * (nf + 1) / 2;
  const auto D = read_packed(DJ, packed, 1);
  std::vector<double> v(G, 0.0), F(static_cast<std::size_t>(packed), 0.0);
  if (ng > 0)
    int2e_pseudospectral_coulomb(v.data(), D.data(), s.xyz.data(), s.basis, ng, 1, threshold);
  for (std::size_t g = 0; g < G; ++g) v[g] *= s.w[g];
  for (int m = 0, q = 0; m < nf; ++m) {
    const double* pm = s.phi.data() + static_cast<std::size_t>(m) * G;
    for (int n = 0; n <= m; ++n, ++q) {
      const double* pn = s.phi.data() + static_cast<std::size_t>(n) * G;
      double t = 0.0;
      for (std::size_t g = 0; g < G; ++g) t += v[g] * pm[g] * pn[g];
      F[static_cast<std::size_t>(q)] = t;
    }
  }
  message(F.data(), static_cast<int>(packed), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(FJ, 0, F.data(), 8 * packed);
    std::printf("EJ=%18.12lf\n", 0.5 * packed_trace(F.data(), D.data(), nf));
  }
}

void scf_ps_exchange(record_name<double> FK, record_name<double> DK, record_name<double> xg, record_name<double> wg,
                     record_name<molecule_rec> molecule, record_name<basis_rec> basis, double threshold, int npts, int k) {
  GridSide s(molecule, basis, xg, wg, threshold, npts);
  const int nf = s.nf, ng = s.ng;
  const auto G = static_cast<std::size_t>(ng);
  const auto N = static_cast<std::size_t>(nf);
  const i64 packed = i64{nf} * (nf + 1) / 2;
  const auto D = read_packed(DK, packed, k);
  // X[d][n][g] = sum_s D_ns phi_s(r_g).
  std::vector<double> X(static_cast<std::size_t>(k) * N * G, 0.0), B(X.size(), 0.0);
  for (int d = 0; d < k; ++d) {
    const double* Dd = D.data() + d * packed;
    for (std::size_t n = 0; n < N; ++n)
      for (std::size_t t = 0; t < N; ++t) {
        const double c = Dd[n >= t ? n * (n + 1) / 2 + t : t * (t + 1) / 2 + n];
        if (c == 0.0) continue;
        double* x = X.data() + (static_cast<std::size_t>(d) * N + n) * G;
        const double* p = s.phi.data() + t * G;
        for (std::size_t g = 0; g < G; ++g) x[g] += c * p[g];
      }
  }
  if (ng > 0)
    int2e_pseudospectral_exchange(B.data(), X.data(), s.xyz.data(), s.basis, ng, k, threshold, 0);
  std::vector<double> F(static_cast<std::size_t>(packed * k), 0.0), Kd(N * N);
  for (int d = 0; d < k; ++d) {
    const double* Bd = B.data() + static_cast<std::size_t>(d) * N * G;
    for (std::size_t m = 0; m < N; ++m)
      for (std::size_t l = 0; l < N; ++l) {
        const double* pm = s.phi.data() + m * G;
        const double* bl = Bd + l * G;
        double t = 0.0;
        for (std::size_t g = 0; g < G; ++g) t += s.w[g] * pm[g] * bl[g];
        Kd[m * N + l] = t;
      }
    double* Fd = F.data() + d * packed;
    for (std::size_t m = 0, q = 0; m < N; ++m)
      for (std::size_t l = 0; l <= m; ++l, ++q) Fd[q] = 0.5 * (Kd[m * N + l] + Kd[l * N + m]);
  }
  message(F.data(), static_cast<int>(F.size()), MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    rec_write(FK, 0, F.data(), 8 * packed * k);
    for (int d = 0; d < k; ++d)
      std::printf("EK=%18.12lf\n", 0.5 * packed_trace(F.data() + d * packed, D.data() + d * packed, nf));
  }
}

namespace {

// Atomic partition of the pseudospectral points: the fuzzy cell functions
// (three iterations of x := 1.5 x - 0.5 x^3; J. Chem. Phys. 88 (1988)
// 2547-2553) with the atomic size adjustment of J. Chem. Phys. 102 (1995)
// 346-354 (radius ratio sqrt(R_A / R_B), Bragg-Slater radii). The Coulomb and exchange integrands are products of basis
// functions of neighbouring atoms; with equal cells and a steeper step the
// cell of a large atom (carbon) is cut close to its own valence region by
// each small neighbour (hydrogen) and the angular rules converge far more
// slowly: methane STO-3G on 50 x 194 points per atom, overlap error 4e-4 and
// energy error 3e-3 with those cells, 4e-5 and 2e-4 with these.
struct SizeAdjustedCells {
  int n = 0;
  const double* coords = nullptr;
  std::vector<double> inv_r, shift, dist, cell;  // n x n pair data; per-point work

  SizeAdjustedCells(const molecule_rec* mol) : n(mol->natom), coords(mol->coords) {
    const auto N = static_cast<std::size_t>(n);
    inv_r.assign(N * N, 0.0);
    shift.assign(N * N, 0.0);
    dist.resize(N);
    cell.resize(N);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (i == j) continue;
        const double* A = coords + 3 * i;
        const double* B = coords + 3 * j;
        const double R = std::sqrt((A[0] - B[0]) * (A[0] - B[0]) + (A[1] - B[1]) * (A[1] - B[1]) +
                                   (A[2] - B[2]) * (A[2] - B[2]));
        const double chi = std::sqrt(radius(mol->z[i]) / radius(mol->z[j]));
        const double u = (chi - 1.0) / (chi + 1.0);
        const auto q = static_cast<std::size_t>(i) * N + static_cast<std::size_t>(j);
        inv_r[q] = R > 0.0 ? 1.0 / R : 0.0;
        shift[q] = std::clamp(u / (u * u - 1.0), -0.5, 0.5);
      }
  }

  static double radius(int z) {
    return covalent_radius_angstrom[static_cast<std::size_t>(std::clamp(std::abs(z), 1, 104))];
  }

  // Weight of atom `atom` at point p.
  double operator()(const double* p, int atom) {
    if (n < 2) return 1.0;
    const auto N = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < N; ++i) {
      const double* A = coords + 3 * i;
      dist[i] = std::sqrt((p[0] - A[0]) * (p[0] - A[0]) + (p[1] - A[1]) * (p[1] - A[1]) +
                          (p[2] - A[2]) * (p[2] - A[2]));
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
      double P = 1.0;
      for (std::size_t j = 0; j < N && P != 0.0; ++j) {
        if (j == i) continue;
        const std::size_t q = i * N + j;
        // Coincident atoms: the lower number takes the point.
        if (inv_r[q] == 0.0) {
          if (j < i) P = 0.0;
          continue;
        }
        double x = (dist[i] - dist[j]) * inv_r[q];
        x += shift[q] * (1.0 - x * x);
        for (int k = 0; k < 3; ++k) x = 1.5 * x - 0.5 * x * x * x;
        P *= 0.5 - 0.5 * x;
      }
      cell[i] = P;
      sum += P;
    }
    return sum > 0.0 ? cell[static_cast<std::size_t>(atom)] / sum : 0.0;
  }
};

// The points and weights of the spheres owned by `process`, written
// consecutively (atom by atom, sphere by sphere); returns their number.
int ps_points_owned(double* weights, double* xyz, const molecule_rec* mol,
                    const radial_grid_rec* desc, const int* owner, int process) {
  constexpr double kFourPi = 12.566370614359172;
  SizeAdjustedCells cells(mol);
  std::vector<double> shell(3 * static_cast<std::size_t>(GRID_LEBEDEV_MAX_POINTS)),
      sw(static_cast<std::size_t>(GRID_LEBEDEV_MAX_POINTS));
  int at = 0;
  for (int a = 0; a < desc->natom; ++a) {
    const double* centre = mol->coords + 3 * i64{a};
    const double* frame = desc->rotations + 9 * i64{a};
    for (int j = desc->first_points[a]; j < desc->first_points[a + 1]; ++j) {
      if (owner[j] != process) continue;
      const int n = desc->angular_counts[j];
      bfg_angular_shell(shell.data(), sw.data(), centre, frame, n, desc->radii[j],
                        desc->weights[j] / kFourPi);
      std::copy_n(shell.data(), 3 * i64{n}, xyz + 3 * i64{at});
      for (int k = 0; k < n; ++k)
        weights[at + k] = sw[static_cast<std::size_t>(k)] * cells(shell.data() + 3 * k, a);
      at += n;
    }
  }
  return at;
}

} // namespace

int scf_pseudospectral_grid(record_name<double> points, record_name<double> weights, record_name<int> counts,
                            record_name<molecule_rec> molecule, record_name<grid_rec> grid) {
  const bool master = run_state.master != 0;
  const int P = std::max(run_state.nproc, 1);
  molecule_rec* mol = mol_load(1, molecule);
  radial_grid_rec* desc = grid_radial_desc_bcast(master ? grid_radial_desc_load(grid) : nullptr);
  const int ns = desc->nradial, natom = desc->natom;
  if (natom != mol->natom || desc->total_points < 1) {
    if (master)
      std::printf("\n pseudospectral grid: %d points for %d of %d atoms\n", desc->total_points,
                  natom, mol->natom);
    run_stop_all();
  }
  // Spheres dealt by their point counts; frames from the atom positions.
  std::vector<int> owner(static_cast<std::size_t>(ns), 0), load(static_cast<std::size_t>(P), 0);
  if (master) {
    scf_ps_assign_shells(owner.data(), load.data(), desc->angular_counts, ns, P);
    std::printf("\n n:\n");
    out_print_int_matrix(load.data(), P, -1, 0);
    for (int a = 0; a < natom; ++a)
      grid_atom_orientation(desc->rotations + 9 * i64{a}, mol->coords, a, natom, 0.0);
  }
  message(load.data(), P, MSG_INT, 0, 'b');
  message(owner.data(), ns, MSG_INT, 0, 'b');
  message(desc->rotations, 9 * natom, MSG_DOUBLE, 0, 'b');

  const int mine = load[static_cast<std::size_t>(run_state.rank)];
  const auto M = static_cast<std::size_t>(mine);
  std::vector<double> xyz(3 * M + 3), w(M + 1);
  const int placed = ps_points_owned(w.data(), xyz.data(), mol, desc, owner.data(), run_state.rank);
  rec_alloc(counts, 4 * i64{std::max(ns, 1)});
  rec_write(counts, 0, owner.data(), 4 * i64{ns});
  rec_alloc(points, 24 * i64{std::max(placed, 1)});
  rec_alloc(weights, 8 * i64{std::max(placed, 1)});
  if (placed > 0) {
    rec_write(points, 0, xyz.data(), 24 * i64{placed});
    rec_write(weights, 0, w.data(), 8 * i64{placed});
  }
  mem(mol, 0, -1);  // and the descriptor above it
  return placed;
}

namespace {

// Work arrays of the grid Fock build, kept over the iterations: J (ng), X
// and B (k nf ng each), U (nf ng), F (k + 1 packed).
struct PsWork {
  std::vector<double> J, X, B, U, F;
  PsWork(const GridSide& s, int k) {
    const auto G = static_cast<std::size_t>(s.ng), N = static_cast<std::size_t>(s.nf);
    J.resize(G);
    X.resize(static_cast<std::size_t>(k) * N * G);
    B.resize(X.size());
    U.resize(N * G);
    F.resize((k + 1) * N * (N + 1) / 2);
  }
};

// The Coulomb matrix of DJ and the k exchange matrices of DK from one pass
// over the point integrals (kept in store when it has memory): the same
// records and printed energies as scf_ps_coulomb followed by
// scf_ps_exchange. Collective.
void ps_coulomb_exchange(const GridSide& s, ps_point_store* store, PsWork& w, const char* FJ,
                         const char* DJ, const char* FK, const char* DK, double threshold, int k) {
  const int nf = s.nf, ng = s.ng;
  const i64 G = ng, N = nf, packed = N * (N + 1) / 2;
  const auto DJv = read_packed(DJ, packed, 1);
  const auto DKv = read_packed(DK, packed, k);
  double* F = w.F.data();
  std::fill_n(F, packed * (k + 1), 0.0);
  if (ng > 0) {
    double* U = w.U.data();
    std::fill_n(w.J.data(), G, 0.0);
    std::fill_n(w.B.data(), k * N * G, 0.0);
    densities_on_points(w.X.data(), DKv.data(), k, s);
    int2e_pseudospectral_coulomb_exchange(w.J.data(), DJv.data(), 1, w.B.data(), w.X.data(), k,
                                          s.xyz.data(), s.basis, ng, threshold, store);
    // Coulomb: w_g v_g phi_m phi_n; exchange: w_g B_m(g) phi_l(g).
    for (i64 g = 0; g < G; ++g) w.J[g] *= s.w[g];
    for (i64 m = 0; m < N; ++m)
      for (i64 g = 0; g < G; ++g) U[m * G + g] = w.J[g] * s.phi[m * G + g];
    points_to_packed(F, U, s);
    for (int d = 0; d < k; ++d) {
      const double* Bd = w.B.data() + d * N * G;
      for (i64 m = 0; m < N; ++m)
        for (i64 g = 0; g < G; ++g) U[m * G + g] = s.w[g] * Bd[m * G + g];
      points_to_packed(F + (d + 1) * packed, U, s);
    }
  }
  message(F, static_cast<int>(packed * (k + 1)), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  rec_write(FJ, 0, F, 8 * packed);
  std::printf("EJ=%18.12lf\n", 0.5 * packed_trace(F, DJv.data(), nf));
  rec_write(FK, 0, F + packed, 8 * packed * k);
  for (int d = 0; d < k; ++d)
    std::printf("EK=%18.12lf\n",
                0.5 * packed_trace(F + (d + 1) * packed, DKv.data() + d * packed, nf));
}

// Fock build of the loop: Coulomb of the total density into FJ, minus the
// exchange of each spin density into Fa (Fb), both on the grid.
struct PsFock {
  const char *Da, *Db, *Fa, *Fb, *DJ, *FJ, *DK, *FK;
  double threshold = 0.0;
  int n = 0;
  const GridSide* grid = nullptr;
  ps_point_store* store = nullptr;
  PsWork* work = nullptr;

  void operator()(int closed) const {
    const bool master = run_state.master != 0;
    const i64 np = i64{n} * (n + 1) / 2;
    const int k = closed ? 1 : 2;
    std::vector<double> a(static_cast<std::size_t>(np)), b(static_cast<std::size_t>(np));
    if (master) {
      rec_read(Da, 0, a.data(), 8 * np);
      rec_write(DK, 0, a.data(), 8 * np);
      if (closed) {
        for (double& x : a) x *= 2.0;
      } else {
        rec_read(Db, 0, b.data(), 8 * np);
        rec_write(DK, 8 * np, b.data(), 8 * np);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
      }
      rec_write(DJ, 0, a.data(), 8 * np);
    }
    ps_coulomb_exchange(*grid, store, *work, FJ, DJ, FK, DK, threshold, k);
    if (!master) return;
    for (int s = 0; s < k; ++s) {
      rec_read(FK, 8 * np * s, a.data(), 8 * np);
      for (double& x : a) x = -x;
      rec_write(s == 0 ? Fa : Fb, 0, a.data(), 8 * np);
    }
  }
};

} // namespace

void scf_pseudospectral_driver(const scf_pseudospectral_request& q) {
  const bool master = run_state.master != 0;
  const i64 np = i64{q.nbasis} * (q.nbasis + 1) / 2;
  // Nuclear repulsion and, in an external field, the nuclear charges'
  // energy in it (the electrons' is in the core Hamiltonian).
  double e_nuc = 0.0, field[3] = {0.0, 0.0, 0.0};
  if (master && rec_exists(rec::field)) rec_read_as(rec::field, field, 3);
  message(field, 3, MSG_DOUBLE, 0, 'b');
  {
    molecule_rec* mol = mol_load(1, q.molecule);
    double moments[9];
    gint_point_moments(moments, mol->coords, mol->charge, mol->natom);
    e_nuc = gint_nuclear_repulsion(nullptr, nullptr, mol->coords, mol->charge, mol->natom) +
            moments[0] * field[0] + moments[1] * field[1] + moments[2] * field[2];
    mem(mol, 0, -1);
  }
  if (master) {
    rec_alloc(q.dj, 8 * np);
    rec_alloc(q.fj, 8 * np);
    rec_alloc(q.dk, 16 * np);
    rec_alloc(q.fk, 16 * np);
  }

  scf_hf_records r;
  r.S = q.overlap;
  r.H = q.core;
  r.Molecule = q.molecule;
  r.Basis = q.basis;
  r.Ca = q.ca;
  r.Cb = q.cb;
  r.eb = q.eb;
  r.Da = q.da;
  r.Db = q.db;
  r.Fa = q.fa;
  r.Fb = q.fb;
  r.D = q.d;
  r.W = q.w;
  r.FJ = q.fj;
  r.G = q.scf_g;
  r.X_step = q.scf_x;
  r.Z = q.scf_z;
  scf_hf_settings s;
  s.threshold = q.convergence;
  s.integral_threshold = q.cutij[0];
  s.e_nuc = e_nuc;
  s.Na = q.na;
  s.Nb = q.nb;
  s.n = q.nbasis;
  s.restricted = q.restricted != 0 ? 1 : 0;
  s.maxit = q.iterations;

  // The grid side (points, weights, basis values) lasts the whole SCF; so do
  // as many point integrals as fit into three quarters of the work space
  // left less the temporary of the largest block (each process for its own
  // points; the values are the same either way).
  const GridSide grid(q.molecule, q.basis, q.points, q.weights, q.cutij[0], q.npoints);
  ps_point_store store;
  {
    i64 left = 0, largest = 0;
    mem(&left, 0, 'm');
    const i64 all = int2e_pseudospectral_store_doubles(grid.basis, grid.ng, &largest);
    store.capacity = std::max<i64>(0, std::min(all, left / 8 / 4 * 3 - largest));
    if (store.capacity > 0) {
      store.values = mem_take_doubles(store.capacity);
      // First touch of a store of hundreds of MB costs one page fault per
      // 4 KiB page; large pages cut that by a factor of 512 where the
      // system grants them (a hint, nothing changes when it does not).
      const auto lo = (reinterpret_cast<std::uintptr_t>(store.values) + kHugePage - 1) &
                      ~(kHugePage - 1);
      const auto hi =
          reinterpret_cast<std::uintptr_t>(store.values + store.capacity) & ~(kHugePage - 1);
      if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    }
  }
  PsWork work(grid, 2);
  const PsFock fock{q.da, q.db, q.fa, q.fb, q.dj, q.fj, q.dk,
                    q.fk, q.cutij[0], q.nbasis, &grid, &store, &work};
  scf_hf_fock_hook hook;
  hook.build = [&fock](const char*, const char*, int cl) { fock(cl); };
  hook.finish = [] { return 0.0; };
  hook.title = "\n Pseudospectral Hartree-Fock Equations:\n";
  const scf_hf_result hf = scf_hf_loop_hooked(r, s, hook);
  if (hf.status != SCF_HF_CONVERGED) {
    // An unconverged energy, or one above the ground state, is not reported.
    if (master)
      std::printf(hf.status == SCF_HF_NOT_GROUND_STATE
                      ? "\n pseudospectral SCF is not the ground state: no energy is reported\n"
                      : "\n pseudospectral SCF not converged: no energy is reported\n");
    run_stop_all();
  }
  q.energy[0] = hf.e_total;
  q.energy[1] = hf.e_one;
  q.energy[2] = hf.e_coul;
  q.energy[3] = hf.e_exch;
  q.energy[4] = e_nuc;
  if (master) {
    std::printf(" SCF Total Energy = %17.10lf\n", hf.e_total);
    std::fflush(stdout);
    rec_alloc(rec::Energy, 8);
    rec_write_as(rec::Energy, &hf.e_total, 1);
  }
}

void scf_ps_assign_shells(int* owner, int* load, const int* cost, int nspheres, int nprocs) {
  std::fill(load, load + nprocs, 0);
  std::vector<int> order(static_cast<std::size_t>(std::max(nspheres, 0)));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [cost](int a, int b) { return cost[a] > cost[b]; });
  for (int s : order) {
    const int p = static_cast<int>(std::min_element(load, load + nprocs) - load);
    owner[s] = p;
    load[p] += cost[s];
  }
}

} // namespace talvero
