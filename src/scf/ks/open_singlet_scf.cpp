// Open-shell singlet Kohn-Sham SCF.
#include "scf/ks/open_singlet_scf.hpp"

#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Minimises the energy 2 E0 - E1 of two determinants that share one set of orbitals: nc closed
// ones, two open ones and the virtuals. Each iteration turns the orbitals into four spin
// densities, fits them, obtains energies and Fock matrices, forms the gradient for orbital
// rotations and applies a step as plane rotations. The stages pass their data through named
// records, so their order matters: the gradient reads the Fock matrices that the energy step has
// just written for the current orbitals. Matrix algebra is done on the master, which broadcasts
// the scalars that steer the loop.
i64 pk_open_singlet_scf(int n) { return static_cast<i64>(n) * (n + 1) / 2; }

// An existing record is kept with the size it has, so a name must stand for the same length
// throughout a run.
void ensure_open_singlet_scf(const char* name, i64 doubles) {
  if (!rec_exists(name)) rec_alloc(name, 8 * doubles);
}

// Offset and length count doubles, while the record calls take bytes, hence the factors of 8.
Vec read_vec(const char* name, i64 offset, i64 n) {
  Vec v(static_cast<std::size_t>(n));
  rec_read(name, 8 * offset, v.data(), 8 * n);
  return v;
}

// The blocks follow each other as closed-virtual, closed-open, open-virtual and one open-open
// element. For n = 10 and nc = 3 there are 5 virtuals and 15 + 6 + 10 + 1 = 32 elements. The
// gradient, the preconditioner and the rotation all walk through this same order.
i64 vector_length(int n, int nc) {
  const i64 nv = n - nc - 2;
  return nv * nc + 2 * nc + 2 * nv + 1;
}

// Master: the three operators of the model from "os.Fa", "os.Fb" (packed):
// F_avg = Fa0 + Fb0 - (Fa1 + Fb1)/2, F_o = Fa0 - Fa1/2, F_o1 = Fb0 - Fa1/2.
struct operators {
  // Each operator is half the derivative of 2 E0 - E1 for one kind of orbital: avg for the closed
  // ones, o for the first open orbital (alpha in both determinants) and o1 for the second (beta in
  // determinant 0, alpha in determinant 1).
  Vec avg, o, o1;
};
operators read_operators(int n) {
  const i64 P = pk_open_singlet_scf(n);
  // Each record holds determinant 0 in its first P elements and determinant 1 in the next P.
  const Vec Fa = read_vec(rec::os_Fa, 0, 2 * P), Fb = read_vec(rec::os_Fb, 0, 2 * P);
  operators f{Vec(P), Vec(P), Vec(P)};
  for (i64 q = 0; q < P; ++q) {
    // Elements Fa0 = 1, Fb0 = 2, Fa1 = 1 and Fb1 = 3 give avg = 3 - 2 = 1, o = 0.5 and o1 = 1.5.
    f.avg[q] = Fa[q] + Fb[q] - 0.5 * (Fa[P + q] + Fb[P + q]);
    f.o[q] = Fa[q] - 0.5 * Fa[P + q];
    f.o1[q] = Fb[q] - 0.5 * Fa[P + q];
  }
  return f;
}

// Serial: Y = F X for packed F (n x n) and X n x m.
Vec apply(const Vec& F, const double* X, int n, int m) {
  // At least one column is allocated, so the result is usable as a pointer even when there are no
  // closed orbitals.
  Vec Y(static_cast<std::size_t>(n) * std::max(m, 1));
  // The last three arguments give the form of the left factor, the right factor and the result: 0
  // is packed, 1 is full and -1 is transposed.
  if (m > 0) mat_mult_blocked(F.data(), X, Y.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
  return Y;
}

double dot(const double* x, const double* y, int n) { return vec_dot(x, y, n); }

// Serial: rotates the m columns of C from column first to eigenvectors of
// C^T F C; e receives the eigenvalues.
void canonical_block(const Vec& F, double* C, double* e, int n, int first, int m) {
  // An empty block, such as the closed one with nc = 0, is left alone.
  if (m < 1) return;
  double* Cb = C + static_cast<i64>(first) * n;
  const Vec FC = apply(F, Cb, n, m);
  Vec Q(static_cast<std::size_t>(pk_open_singlet_scf(m))), V(static_cast<std::size_t>(m) * m);
  mat_mult_blocked(Cb, FC.data(), Q.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
  eig_sym(Q.data(), V.data(), e + first, m);
  // The rotated columns go to a separate array first, since the product still reads the old
  // columns while it writes.
  Vec R(static_cast<std::size_t>(n) * m);
  mat_mult_blocked(Cb, V.data(), R.data(), n, m, m, 1.0, 0.0, 1, 1, 1);
  std::copy(R.begin(), R.end(), Cb);
}

// Master: gradient (and, when asked, canonical orbitals and the
// preconditioner); returns the largest |element|.
double gradient_master(const char* G_rec, const char* Z_rec, int n, int nc, int canonicalise) {
  // Columns 0 to nc - 1 are closed, nc and nc + 1 are open, and the virtuals start at nc + 2.
  const int nv = n - nc - 2, o = nc, o1 = nc + 1;
  const i64 L = vector_length(n, nc), nn = static_cast<i64>(n) * n;
  const operators f = read_operators(n);
  Vec C = read_vec(rec::Ca, 0, nn);
  auto col = [&](int k) { return C.data() + static_cast<i64>(k) * n; };
  Vec e = read_vec(rec::ea, 0, n);
  // Mixing closed orbitals among themselves, or virtuals among themselves, changes none of the
  // densities, so the Fock matrices read above stay valid for the new orbitals.
  if (canonicalise) {
    canonical_block(f.avg, C.data(), e.data(), n, 0, nc);
    canonical_block(f.avg, C.data(), e.data(), n, nc + 2, nv);
    // The open orbitals are not mixed, because each has its own operator and a mixture would
    // change the energy. They only get expectation values of avg as orbital energies.
    for (int t : {o, o1}) {
      const Vec Ft = apply(f.avg, col(t), n, 1);
      e[t] = dot(col(t), Ft.data(), n);
    }
    // Stored before the gradient is formed, so that the elements of G_rec refer to the columns
    // found in the orbital record.
    rec_write(rec::Ca, 0, C.data(), 8 * nn);
    rec_write(rec::ea, 0, e.data(), 8 * static_cast<i64>(n));
    Vec den(static_cast<std::size_t>(L));
    i64 p = 0;
    for (int k = 0; k < nc; ++k)
      for (int a = 0; a < nv; ++a) den[p++] = e[nc + 2 + a] - e[k];
    for (int k = 0; k < nc; ++k)
      for (int t : {o, o1}) den[p++] = e[t] - e[k];
    for (int t : {o, o1})
      for (int a = 0; a < nv; ++a) den[p++] = e[nc + 2 + a] - e[t];
    // The sign of the gap between the two open orbitals has no meaning here, so its size is taken.
    den[p] = std::fabs(e[o1] - e[o]);
    const double low = *std::min_element(den.begin(), den.end());
    // The shift lifts the smallest denominator to 0.125, which keeps every factor positive and at
    // most 8. A lowest gap of -0.05 gives a shift of 0.175; a lowest gap of 0.3 needs none.
    const double shift = std::max(0.0, 0.125 - low);
    for (double& x : den) x = 1.0 / (x + shift);
    rec_write(Z_rec, 0, den.data(), 8 * L);
  }
  const Vec l = apply(f.avg, C.data(), n, nc);
  const Vec d0 = apply(f.o, col(o), n, 1), d1 = apply(f.o1, col(o1), n, 1);
  const double* d[2] = {d0.data(), d1.data()};
  Vec g(static_cast<std::size_t>(L));
  i64 p = 0;
  // The virtual orbital is empty, so only the operator of the closed orbital contributes.
  for (int k = 0; k < nc; ++k)
    for (int a = 0; a < nv; ++a) g[p++] = dot(col(nc + 2 + a), l.data() + k * n, n);
  // Both orbitals are occupied: what one gains the other loses, and the element is the difference
  // of their two operators.
  for (int k = 0; k < nc; ++k)
    for (int t = 0; t < 2; ++t) g[p++] = dot(col(o + t), l.data() + k * n, n) - dot(d[t], col(k), n);
  for (int t = 0; t < 2; ++t)
    for (int a = 0; a < nv; ++a) g[p++] = dot(col(nc + 2 + a), d[t], n);
  // The determinant 1 terms cancel, because both open orbitals are alpha there; what remains is
  // the element of Fa0 - Fb0 between them.
  g[p] = dot(col(o1), d[0], n) - dot(col(o), d[1], n);
  rec_write(G_rec, 0, g.data(), 8 * L);
  double gmax = 0.0;
  for (double x : g) gmax = std::max(gmax, std::fabs(x));
  return gmax;
}

// One-electron matrices, nuclear repulsion and the factored fit metric.
double one_electron_and_metric(const scf_data_rec& s, record_name<ecp_atom_rec> ecp, const basis_rec* fit) {
  double e_nn = 0.0, moments[9];
  int1e_stv_driver(rec::Molecule, ecp, rec::Basis, rec::S, rec::H, rec::T, s.cutij[0], no_record,
                   no_record, no_record, no_record, no_record, &e_nn, nullptr, moments, 0);
  // Every process needs the repulsion energy, as it is handed to each energy step.
  message(&e_nn, 1, MSG_DOUBLE, 0, 'b');
  // The size of the factor depends on s.invert. The energy step computes the same size and solves
  // with the same setting, so the flag must not change during a run.
  const i64 msize = scf_fit_metric_size(fit->nf, s.invert);
  double* A = mem_take_doubles_master(msize);
  int2e_aux_coulomb_metric(A, fit, 0, 0.0);
  scf_fit_metric_factor(A, fit->nf, s.invert);
  if (run_state.master) {
    ensure_open_singlet_scf(rec::invA, msize);
    rec_write(rec::invA, 0, A, 8 * msize);
  }
  mem_give_master(A);
  return e_nn;
}

// Dipole moment about the origin, nuclear minus electronic, of the total
// density D_a0 + D_b0 (equal to the model density 2 (D_a0 + D_b0) - (D_a1 +
// D_b1), since both determinants hold the same orbitals). Collective; every
// process receives the three components.
void model_dipole(double threshold, double* dipole) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  const int n = basis->nf;
  const i64 P = pk_open_singlet_scf(n);
  double* M = mem_take_doubles_master(3 * P);
  int1e_dipole(M, basis, threshold);
  if (run_state.master) {
    // Only the first P elements are read, which are the densities of determinant 0.
    const Vec Da = read_vec(rec::os_Da, 0, P), Db = read_vec(rec::os_Db, 0, P);
    Vec D(static_cast<std::size_t>(P));
    for (i64 q = 0; q < P; ++q) D[q] = Da[q] + Db[q];
    double q[9];
    gint_point_moments(q, mol->coords, mol->charge, mol->natom);
    // M holds the x, y and z matrices one after another, each P elements long; electrons enter
    // with a minus sign.
    for (int k = 0; k < 3; ++k) dipole[k] = q[k] - mat_trace_product(D.data(), M + k * P, n, 0, 0);
  }
  mem_give_master(M);
  mem(mol, 0, -1);
  message(dipole, 3, MSG_DOUBLE, 0, 'b');
}

} // namespace

// Reads the orbitals and writes the densities, fit coefficients, fitted potentials and Fock
// matrices of both determinants. It is collective, and the one-electron, Coulomb and total
// energies in out are set on the master only. A nonzero rebuild makes a new grid; weights asks for
// new weights on the existing one.
void grid_open_singlet_step(const scf_data_rec& scf, const functional_rec& functional, int nc,
                            double e_nn, int rebuild, int weights, os_singlet_energies* out) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const bool master = run_state.master != 0;
  const int n = basis->nf, nf = fit->nf;
  const i64 P = pk_open_singlet_scf(n), msize = scf_fit_metric_size(nf, scf.invert);
  // Densities and Fock matrices in the order alpha 0, alpha 1, beta 0, beta 1.
  double* D = mem_take_doubles_master(4 * P + 13 * static_cast<i64>(nf) + msize + 1);
  // One block serves all arrays: after the 4 P matrix elements come d, c and v with 4 nf each and
  // atomic with nf, 13 nf in all, then the metric factor. With nf = 30, c starts 120 elements
  // after d and A 390 after d.
  double* d = master ? D + 4 * P : nullptr;
  double* c = master ? d + 4 * nf : nullptr;
  double* v = master ? c + 4 * nf : nullptr;
  double* atomic = master ? v + 4 * nf : nullptr;
  double* A = master ? atomic + nf : nullptr;
  if (master) {
    const i64 nn = static_cast<i64>(n) * n;
    const Vec C = read_vec(rec::Ca, 0, nn);
    Vec Pc(static_cast<std::size_t>(P), 0.0);
    // With nc = 0 the closed density stays at the zeros it was created with.
    if (nc > 0) mat_mult_blocked(C.data(), C.data(), Pc.data(), n, nc, n, 1.0, 0.0, 1, -1, 0);
    const double* a = C.data() + static_cast<i64>(nc) * n;
    const double* b = a + n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // Determinant 0 has orbital a in alpha and b in beta; determinant 1 has both in alpha.
        // Closed 0.5, aa = 0.3 and bb = 0.1 give 0.8 + 0.6 for the first and 0.9 + 0.5 for the
        // second, so both have the total density 1.4.
        const i64 q = pk_open_singlet_scf(i) + j;
        const double aa = a[i] * a[j], bb = b[i] * b[j];
        D[q] = Pc[q] + aa;
        D[P + q] = Pc[q] + aa + bb;
        D[2 * P + q] = Pc[q] + bb;
        D[3 * P + q] = Pc[q];
      }
    ensure_open_singlet_scf(rec::os_Da, 2 * P);
    ensure_open_singlet_scf(rec::os_Db, 2 * P);
    // 16 P bytes are two packed matrices. The order alpha 0, alpha 1, beta 0, beta 1 lets one
    // write cover both determinants of a spin.
    rec_write(rec::os_Da, 0, D, 16 * P);
    rec_write(rec::os_Db, 0, D + 2 * P, 16 * P);
  }
  int2e_coulomb_fit_rhs(D, d, basis, fit, 4, 0.0, scf.cutij[0]);
  if (master) {
    rec_read(rec::invA, 0, A, 8 * msize);
    scf_fit_metric_solve(scf.vcut[0], A, c, d, nf, 4, scf.invert);
    ensure_open_singlet_scf(rec::os_c, 4 * static_cast<i64>(nf));
    rec_write(rec::os_c, 0, c, 32 * static_cast<i64>(nf));
    for (int j = 0; j < 2; ++j) {
      double e = 0.0;
      // The spins of determinant j lie at j and 2 + j. Their sum is the total density, since the
      // Coulomb energy does not distinguish spins.
      for (int p = 0; p < nf; ++p)
        e += (d[j * nf + p] + d[(2 + j) * nf + p]) * (c[j * nf + p] + c[(2 + j) * nf + p]);
      out->coulomb[j] = 0.5 * e;
    }
    rec_read(rec::atomic_d, 0, atomic, 8 * static_cast<i64>(nf));
  }
  if (rebuild) {
    // The grid is built from determinant 1, whose alpha and beta coefficients start at c + nf and
    // c + 3 nf, and then serves both determinants.
    grid_construct(mol, fit, grid, master ? c + nf : nullptr, master ? c + 3 * nf : nullptr,
                   atomic, functional, 0, 1);
    if (master) {
      std::printf(" Grid: %8d points\n", grid->npoints[0]);
      std::fflush(stdout);
      mol_store_grid(rec::Grid, grid);
    }
  }
  // Taken after a possible rebuild, which may change the number of points.
  const int np = grid->npoints[0];
  double* W = mem_take_doubles_master(np + 1);
  // A new grid needs new weights even if the caller did not ask for them; otherwise the stored
  // ones are read back.
  if (weights || rebuild) {
    grid_xc_weights(mol, fit, grid, W, nullptr, atomic, 1);
    if (master) {
      ensure_open_singlet_scf(rec::grid_W, np);
      rec_write(rec::grid_W, 0, W, 8 * static_cast<i64>(np));
    }
  } else if (master) {
    rec_read(rec::grid_W, 0, W, 8 * static_cast<i64>(np));
  }
  // Both determinants are integrated in one call: alpha coefficients from c, beta from c + 2 nf,
  // and two exchange and two correlation energies come back.
  grid_xc_energy_potential(mol, fit, grid, W, c, master ? c + 2 * nf : nullptr, v,
                           master ? v + 2 * nf : nullptr, out->exchange, out->correlation,
                           functional, 2, 0, 1);
  mem_give_master(W);
  if (master) {
    // Solved in place: v changes from projections of the potential to fit coefficients.
    scf_fit_metric_solve(scf.vcut[0], A, v, v, nf, 4, scf.invert);
    for (int j = 0; j < 2; ++j)
      for (int p = 0; p < nf; ++p) {
        // The Coulomb potential of the total density is the same for both spins, so one sum is
        // added to alpha and to beta.
        const double t = c[j * nf + p] + c[(2 + j) * nf + p];
        v[j * nf + p] += t;
        v[(2 + j) * nf + p] += t;
      }
    ensure_open_singlet_scf(rec::os_f, 4 * static_cast<i64>(nf));
    rec_write(rec::os_f, 0, v, 32 * static_cast<i64>(nf));
    const Vec H = read_vec(rec::H, 0, P);
    // These traces must come before the loop below, which overwrites the densities in D.
    for (int j = 0; j < 2; ++j)
      out->one[j] = mat_trace_product(H.data(), D + j * P, n, 0, 0) +
                    mat_trace_product(H.data(), D + (2 + j) * P, n, 0, 0);
    // D changes its role here: all four matrices start from the core Hamiltonian and receive their
    // fitted potentials in the next call.
    for (int k = 0; k < 4; ++k) std::copy(H.begin(), H.end(), D + k * P);
  }
  int2e_coulomb_fit_jmat(D, v, basis, fit, 4, 0.0, scf.cutij[0]);
  if (master) {
    ensure_open_singlet_scf(rec::os_Fa, 2 * P);
    ensure_open_singlet_scf(rec::os_Fb, 2 * P);
    rec_write(rec::os_Fa, 0, D, 16 * P);
    rec_write(rec::os_Fb, 0, D + 2 * P, 16 * P);
    // Each total contains the full nuclear repulsion; in 2 E0 - E1 it then counts 2 - 1 = 1 time.
    for (int j = 0; j < 2; ++j)
      out->total[j] = e_nn + out->one[j] + out->coulomb[j] + out->exchange[j] + out->correlation[j];
  }
  mem_give_master(D);
  mem(mol, 0, -1);
}

// The master does the work and the other processes receive only the largest element. G_rec is
// written on each call, Z_rec only when canonicalise is set.
double scf_os_singlet_gradient(const char* G_rec, const char* Z_rec, int n, int nc,
                               int canonicalise) {
  double gmax = 0.0;
  if (run_state.master) gmax = gradient_master(G_rec, Z_rec, n, nc, canonicalise);
  message(&gmax, 1, MSG_DOUBLE, 0, 'b');
  return gmax;
}

void scf_os_singlet_rotate(const char* step_rec, int n, int nc) {
  if (!run_state.master) return;
  const int nv = n - nc - 2, o = nc;
  const i64 nn = static_cast<i64>(n) * n;
  Vec C = read_vec(rec::Ca, 0, nn);
  const Vec x = read_vec(step_rec, 0, vector_length(n, nc));
  auto col = [&](int k) { return C.data() + static_cast<i64>(k) * n; };
  // The lower orbital of each pair takes + sin t of the upper one.
  auto turn = [&](int lower, int upper, double t) {
    // A plane rotation keeps the pair orthonormal for any angle. For t = 0.1 the lower orbital
    // becomes 0.995 of itself plus 0.0998 of the upper one.
    vec_plane_rotate(col(lower), col(upper), n, std::sin(t), std::cos(t));
  };
  // Each rotation acts on columns already turned by the earlier ones, so the result depends on the
  // order of the loops as well as on the angles.
  i64 p = 0;
  for (int k = 0; k < nc; ++k)
    for (int a = 0; a < nv; ++a) turn(k, nc + 2 + a, x[p++]);
  for (int k = 0; k < nc; ++k)
    for (int t = 0; t < 2; ++t) turn(k, o + t, x[p++]);
  for (int t = 0; t < 2; ++t)
    for (int a = 0; a < nv; ++a) turn(o + t, nc + 2 + a, x[p++]);
  turn(o, o + 1, x[p]);
  rec_write(rec::Ca, 0, C.data(), 8 * nn);
}

void scf_os_singlet_energy_weighted_density(const char* W_rec, int n, int nc) {
  if (!run_state.master) return;
  const int m = nc + 2;
  const operators f = read_operators(n);
  const Vec C = read_vec(rec::Ca, 0, static_cast<i64>(n) * n);
  // X collects, column by column, each occupied orbital multiplied by its own operator: avg for
  // the closed ones, o and o1 for the two open ones.
  Vec X(static_cast<std::size_t>(n) * m);
  const Vec l = apply(f.avg, C.data(), n, nc);
  std::copy(l.begin(), l.begin() + static_cast<i64>(n) * nc, X.begin());
  const Vec d0 = apply(f.o, C.data() + static_cast<i64>(nc) * n, n, 1);
  const Vec d1 = apply(f.o1, C.data() + static_cast<i64>(nc + 1) * n, n, 1);
  std::copy(d0.begin(), d0.begin() + n, X.begin() + static_cast<i64>(nc) * n);
  std::copy(d1.begin(), d1.begin() + n, X.begin() + static_cast<i64>(nc + 1) * n);
  // E = -C_occ^T X (lower triangle), W = 2 C_occ E C_occ^T.
  Vec E(static_cast<std::size_t>(m) * m), Es(static_cast<std::size_t>(pk_open_singlet_scf(m)));
  mat_mult_blocked(C.data(), X.data(), E.data(), m, n, m, -1.0, 0.0, -1, 1, 1);
  // E is symmetric only where the closed-open and open-open gradient elements vanish, since those
  // are the differences of its two triangles. Its lower triangle is taken for both.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) Es[pk_open_singlet_scf(i) + j] = E[static_cast<i64>(j) * m + i];
  Vec T(static_cast<std::size_t>(n) * m), W(static_cast<std::size_t>(pk_open_singlet_scf(n)));
  // The factor 2 belongs to the operators, which are half derivatives of the energy; the minus
  // sign is already in E.
  mat_mult_blocked(C.data(), Es.data(), T.data(), n, m, m, 2.0, 0.0, 1, 0, 1);
  mat_mult_blocked(T.data(), C.data(), W.data(), n, m, n, 1.0, 0.0, 1, -1, 0);
  ensure_open_singlet_scf(W_rec, pk_open_singlet_scf(n));
  rec_write(W_rec, 0, W.data(), 8 * pk_open_singlet_scf(n));
}

// Collective. E must have room for six values: total, one-electron, Coulomb, exchange, correlation
// and kinetic energy; dipole takes three. The return value is 1 when the largest gradient element
// met the threshold, and it is the same on all processes.
int scf_os_singlet_loop(const scf_data_rec& scf, const functional_rec& functional,
                        record_name<ecp_atom_rec> ecp, int maxit, int grid_adapt, double* E, double* dipole) {
  const char* timers[] = {"SCF Equations",  "Coulomb-type Integrals", "Grid Construction",
                          "Numerical Integration", "Diagonalize", "Matrix Multiply",
                          "Plane Rotations"};
  for (const char* t : timers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  const bool master = run_state.master != 0;
  // The alpha electrons of determinant 0 fill the closed orbitals and one open orbital: na = 5
  // gives nc = 4, with the open orbitals in columns 4 and 5.
  const int n = scf.nbasis, nc = scf.na - 1;
  const i64 L = vector_length(n, nc);
  if (master) std::printf("\n Open-Shell Singlet Density Functional Model:\n");
  double e_nn = 0.0;
  {
    molecule_rec* mol = mol_load(1, rec::Molecule);
    basis_rec* fit = bas_load(1, rec::Basis2, mol);
    e_nn = one_electron_and_metric(scf, ecp, fit);
    mem(mol, 0, -1);
  }
  // The step records last: the store releases its newest record only.
  if (master) {
    for (const char* r : {rec::os_Da.text, rec::os_Db.text, rec::os_Fa.text, rec::os_Fb.text})
      ensure_open_singlet_scf(r, 2 * pk_open_singlet_scf(n));
    molecule_rec* mol = mol_load(0, rec::Molecule);
    const basis_rec* fit = bas_load(0, rec::Basis2, mol);
    for (const char* r : {rec::os_c.text, rec::os_f.text}) ensure_open_singlet_scf(r, 4 * static_cast<i64>(fit->nf));
    mem(mol, 0, -1);
    ensure_open_singlet_scf(rec::W, pk_open_singlet_scf(n));
    // The gradient occupies the first of three vectors in os_G. os_Z begins with the
    // preconditioner, followed by room for two vectors per iteration: maxit = 20 gives 41 vectors.
    rec_alloc(rec::os_G, 8 * 3 * L);
    rec_alloc(rec::os_X, 8 * L);
    rec_alloc(rec::os_Z, 8 * (2 * static_cast<i64>(std::max(maxit, 0)) + 1) * L);
  }
  // The densities are plain sums over orbital products, which is right only for orbitals
  // orthonormal in S; the later rotations keep this property.
  orth_rec_orthogonalize(rec::S, rec::Ca, n);
  if (master)
    std::printf(" it.       energy         change         gradient     change       time\n");
  int n_pairs = 0, stop = 0, converged = 0;
  double e_prev = 0.0;
  for (int i = 0; i < maxit; ++i) {
    os_singlet_energies e{};
    // Grid and weights are settled in the first iteration and then reused, so the energy changes
    // printed later do not come from a moving grid.
    grid_open_singlet_step(scf, functional, nc, e_nn, i == 0 && grid_adapt != 0, i == 0, &e);
    // The first pass makes the preconditioner that later steps use. The last pass, marked by stop
    // from the iteration before, leaves canonical orbitals and their energies in the records.
    const double gmax = scf_os_singlet_gradient(rec::os_G, rec::os_Z, n, nc, i == 0 || stop);
    const double seconds = timer_op("SCF Equations", 't');
    if (master) {
      double max_step = 0.25;
      scf_subspace_append(rec::os_X, rec::os_G, rec::os_Z, &max_step, &n_pairs,
                          static_cast<int>(L), i > 0 ? 1 : 0);
      const double* parts[5] = {e.total, e.one, e.coulomb, e.exchange, e.correlation};
      // Totals of -1.10 and -1.15 for the two determinants combine to -2.20 + 1.15 = -1.05.
      for (int k = 0; k < 5; ++k) E[k] = 2.0 * parts[k][0] - parts[k][1];
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", i, E[0],
                  i == 0 ? 0.0 : E[0] - e_prev, gmax, max_step, seconds);
      std::fflush(stdout);
      e_prev = E[0];
    }
    if (stop) {
      // The iteration at the limit counts as converged when it meets the
      // threshold, as any other one does.
      if (master && scf.convergence[0] >= gmax) converged = 1;
      // Leaving before the rotation keeps the orbitals, densities and Fock matrices of the records
      // at the same point, which the energy-weighted density relies on.
      break;
    }
    scf_os_singlet_rotate(rec::os_X, n, nc);
    if (master) {
      // The orbitals have just been rotated, so meeting the threshold does not end the loop at
      // once: one more pass evaluates the new orbitals.
      if (scf.convergence[0] >= gmax) converged = 1;
      // With maxit = 20 the flag is set at i = 18 at the latest, which makes i = 19 the closing
      // pass.
      stop = converged || i + 2 == maxit ? 1 : 0;
    }
    // The flag is known only on the master until now; all processes must leave the loop in the
    // same iteration, or the collective calls would no longer match.
    message(&stop, 1, MSG_INT, 0, 'b');
  }
  // Without an iteration no densities have been written, so this part and the dipole are skipped.
  if (master && maxit > 0) {
    // Kinetic energy of the model density 2 (D_a0 + D_b0) - (D_a1 + D_b1).
    const i64 P = pk_open_singlet_scf(n);
    const Vec Da = read_vec(rec::os_Da, 0, 2 * P), Db = read_vec(rec::os_Db, 0, 2 * P);
    Vec D(static_cast<std::size_t>(P));
    for (i64 q = 0; q < P; ++q) D[q] = 2.0 * (Da[q] + Db[q]) - Da[P + q] - Db[P + q];
    const Vec T = read_vec(rec::T, 0, P);
    E[5] = mat_trace_product(T.data(), D.data(), n, 0, 0);
  }
  for (int k = 0; k < 3; ++k) dipole[k] = 0.0;
  if (maxit > 0) model_dipole(scf.cutij[0], dipole);
  message(&converged, 1, MSG_INT, 0, 'b');
  message(E, 6, MSG_DOUBLE, 0, 'b');
  // Released in the reverse order of their allocation, as the store requires.
  if (master)
    for (const char* r : {rec::os_Z.text, rec::os_X.text, rec::os_G.text}) rec_free(r);
  // Uses the orbitals and Fock matrices left in the records by the loop, and the record that was
  // set aside for W before the step records.
  scf_os_singlet_energy_weighted_density(rec::W, n, nc);
  timer_op("SCF Equations", '+');
  for (const char* t : timers) timer_op(t, 'r');
  return converged;
}

} // namespace talvero
