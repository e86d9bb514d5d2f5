/*
 * Fits per-element blocks U so that the minimal-basis energy sums of a training set reproduce the
 * full-basis references. mbf_molbf_optimize runs the Newton loop: molbf_evaluate calls
 * mbf_molbf_eval_molecule for the molecules a process owns, their gradients go into per-molecule
 * slots, and the master adds the slots, finds a step and rotates U. U is the shared state, changed
 * on the master and then broadcast, so the processes must make the same sequence of message calls.
 * mbf_molbf_reference stands apart and has to supply the energies E before the optimiser subtracts
 * them.
 */
#include "analysis/mbf_training/molbf_fit.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf/orbital_step.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using molbf_dvec = std::vector<double>;

// Smallest overlap eigenvalue, relative to the largest, of a usable
// training molecule.
constexpr double molbf_singular_overlap = 1e-12;

// Step of the central differences of the numeric Hessian.
constexpr double molbf_fd_step = 1e-4;

void molbf_zero(mbf_block_table* T) { std::fill(T->data.begin(), T->data.end(), 0.0); }

void molbf_bcast(mbf_block_table* T) {
  // Collective. The count comes from the local table, so the tables must have the same size on the
  // sending and receiving processes.
  message_long(T->data.data(), static_cast<std::int64_t>(T->data.size()), MSG_DOUBLE, 0, 'b');
}

// The optimiser's view of the training set.
struct molbf_state {
  const mbf_molbf_opt_args* a;
  // Built without the nv counts, so molecules made from it carry only their core and occupied
  // functions.
  mbf_count_tables tables;
  int n_mol;
};

// Every process: the minimal-basis energies of the molecules it owns (those
// containing element z, or all when z < 0) into val (zero elsewhere), the
// gradient tables cleared before each molecule and handed to fold(i) after
// it.
void molbf_evaluate(const molbf_state& s, double* val, const mbf_block_table& U,
                    mbf_block_table* G, mbf_block_table* dG, const mbf_block_table* dU, int mode,
                    int z, const std::function<void(int)>& fold) {
  const mbf_molbf_opt_args& a = *s.a;
  const mbf_training_set_rec& t = *a.t;
  std::fill(val, val + s.n_mol, 0.0);
  for (int i = 0; i < s.n_mol; ++i) {
    // The entries of molecules owned elsewhere stay 0, so a '+' message over the processes yields
    // each energy exactly once.
    if (a.owner[i] != run_state.rank) continue;
    const mbf_molecule mol = mbf_training_molecule(t, s.tables, i);
    // Turning blocks of element z cannot change a molecule without that element; its slot simply
    // stays zero.
    if (z >= 0 && vec_find_int(mol.atoms, z, mol.natom) < 0) continue;
    // The evaluation adds to the tables, so without this the previous molecule's gradient would
    // leak into fold(i).
    if (G) molbf_zero(G);
    if (dG) molbf_zero(dG);
    mbf_molbf_eval_args e;
    e.G = G;
    e.dG = dG;
    e.U = &U;
    e.dU = dU;
    e.F = a.F[i];
    e.S = a.S[i];
    e.mol = mol;
    e.na = t.na(i);
    e.nb = t.nb(i);
    e.directions = dU ? 1 : 0;
    e.k = a.k;
    e.mode = mode;
    mbf_molbf_eval_molecule(val + i, e);
    fold(i);
  }
}

// The energies (summed to the master) and the parameter gradient g of
// their sum (on the master), the molecules' gradients added in their order.
void molbf_energies_and_gradient(const molbf_state& s, double* val, double* g,
                                 const mbf_block_table& U, mbf_block_table* G,
                                 molbf_dvec* slots, int Nx, int mode) {
  const std::size_t nx = static_cast<std::size_t>(Nx);
  // The last reduction left totals in the master's slots; if they stayed, molecules owned by
  // others would be counted again.
  std::fill(slots->begin(), slots->end(), 0.0);
  molbf_evaluate(s, val, U, G, nullptr, nullptr, mode, -1, [&](int i) {
    mbf_rotation_gradient(slots->data() + static_cast<std::size_t>(i) * nx, *G, U, s.tables, s.a->k);
  });
  message(val, s.n_mol, MSG_DOUBLE, 0, '+');
  std::fill(g, g + Nx, 0.0);
  mbf_sum_molecule_slots(g, slots, s.n_mol, nx);
}

// A heading and the n values as one row (nothing under the heading when n
// is 0).
void molbf_print_row(const char* head, const double* v, int n) {
  std::printf("%s\n", head);
  if (n > 0) out_print_matrix(v, 1, n, 0);
}

// Analytic Hessian rows: row j from the directional derivative along
// parameter j, each molecule's part added in molecule order on the master.
void molbf_hessian_analytic(const molbf_state& s, double* H, double* scratch,
                            const mbf_block_table& U, mbf_block_table& G, mbf_block_table& dG,
                            const mbf_block_table& D, const int* elem, int Nx, molbf_dvec* slots) {
  const mbf_molbf_opt_args& a = *s.a;
  const std::size_t nx = static_cast<std::size_t>(Nx);
  std::fill(H, H + mbf_sz(Nx, Nx), 0.0);
  molbf_dvec x(nx, 0.0);
  for (int j = 0; j < Nx; ++j) {
    // A unit vector along parameter j makes D the derivative of U in that direction; the entry
    // returns to zero so that the next j moves one parameter only.
    x[static_cast<std::size_t>(j)] = 1.0;
    mbf_rotate_coefficients(x.data(), D, U, s.tables, a.k, -1);
    x[static_cast<std::size_t>(j)] = 0.0;
    std::fill(slots->begin(), slots->end(), 0.0);
    molbf_evaluate(s, scratch, U, &G, &dG, &D, 0, elem[j], [&](int i) {
      double* row = slots->data() + static_cast<std::size_t>(i) * nx;
      // The rotation gradient depends on both the tables and the blocks, so its derivative has two
      // parts: the changed tables dG with U, and the unchanged G with the changed blocks D.
      mbf_rotation_gradient(row, dG, U, s.tables, a.k);
      mbf_rotation_gradient(row, G, D, s.tables, a.k);
    });
    mbf_sum_molecule_slots(H + mbf_sz(j, Nx), slots, s.n_mol, nx);
  }
}

// Numeric Hessian rows by central differences of the analytic gradient;
// with print above 1 each parameter's gradient beside its difference to the
// slope of f.
void molbf_hessian_numeric(const molbf_state& s, double* H, double* scratch, mbf_block_table* U,
                           mbf_block_table& G, mbf_block_table* Ubak, const double* g, int Nx,
                           molbf_dvec* slots) {
  const mbf_molbf_opt_args& a = *s.a;
  molbf_dvec x(static_cast<std::size_t>(Nx), 0.0), gm(static_cast<std::size_t>(Nx));
  // Gives the summed energy at U displaced by step along parameter j, and the gradient there in
  // grad, both complete on the master only. The references are left out because they cancel in a
  // difference.
  auto side = [&](int j, double step, double* grad) {
    double f = 0.0;
    // U is restored from this copy, not by an opposite rotation, so rounding does not build up
    // over the parameters.
    if (run_state.master) {
      *Ubak = *U;
      x[static_cast<std::size_t>(j)] = step;
      mbf_rotate_coefficients(x.data(), *U, *U, s.tables, a.k, 0);
      x[static_cast<std::size_t>(j)] = 0.0;
    }
    molbf_bcast(U);
    molbf_energies_and_gradient(s, scratch, grad, *U, &G, slots, Nx, 0);
    if (run_state.master) {
      for (int i = 0; i < s.n_mol; ++i) f += scratch[i];
      *U = *Ubak;
    }
    return f;
  };
  for (int j = 0; j < Nx; ++j) {
    double* row = H + mbf_sz(j, Nx);
    const double fp = side(j, molbf_fd_step, row);
    const double fm = side(j, -molbf_fd_step, gm.data());
    if (run_state.master) {
      const double slope = (fp - fm) / (2.0 * molbf_fd_step);
      for (int i = 0; i < Nx; ++i) row[i] = (row[i] - gm[static_cast<std::size_t>(i)]) * (0.5 / molbf_fd_step);
      if (a.print > 1) std::printf(" g(%3d)=%12.8lf, %11.8lf\n", j + 1, g[j], g[j] - slope);
    }
    // side puts U back on the master only; this returns the undisplaced blocks to the other
    // processes.
    molbf_bcast(U);
  }
  if (run_state.master) std::fflush(stdout);
}

} // namespace

// Solves the full-basis problem in the orthonormal basis X: F is carried into it, diagonalised,
// and the eigenvectors are taken back as C = X W to form the density.
void mbf_molbf_reference(double* E, const mbf_block_table& B, const double* F, const double* S,
                         const int* atoms, const int* lmax, const int* const* n, int natom, int nf,
                         int na, int nb) {
  *E = 0.0;
  if (nf < 1) return;
  const std::size_t p = mbf_packed(nf), q = mbf_sz(nf, nf);
  molbf_dvec A(S, S + p), X(q), s(static_cast<std::size_t>(nf)), T(q), Fp(p), W(q), C(q), D(p);
  // Canonical orthonormal basis: eigenvectors of S scaled by |s|^-1/2 (columns of X).
  eig_sym(A.data(), X.data(), s.data(), nf);
  // The negated comparison also catches a NaN eigenvalue. It relies on ascending order: with a
  // largest eigenvalue of 4, the smallest must exceed 4e-12.
  if (!(s.front() > molbf_singular_overlap * s.back())) {
    *E = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  mat_scale_rows_pow(X.data(), s.data(), nf, nf, 1);
  mat_mult_blocked(F, X.data(), T.data(), nf, nf, nf, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(X.data(), T.data(), Fp.data(), nf, nf, nf, 1.0, 0.0, -1, 1, 0);
  eig_sym(Fp.data(), W.data(), s.data(), nf);
  mat_mult_blocked(X.data(), W.data(), C.data(), nf, nf, nf, 1.0, 0.0, 1, 1, 1);
  // s now holds orbital energies, no longer overlap eigenvalues. With na = 3, nb = 2 and lowest
  // energies -10, -1, -0.5 the sum is -11.5 - 11 = -22.5.
  for (int k = 0; k < na; ++k) *E += s[static_cast<std::size_t>(k)];
  for (int k = 0; k < nb; ++k) *E += s[static_cast<std::size_t>(k)];
  mat_mult_blocked(C.data(), C.data(), D.data(), nf, na, nf, 1.0, 0.0, 1, -1, 0);
  mat_mult_blocked(C.data(), C.data(), D.data(), nf, nb, nf, 1.0, 1.0, 1, -1, 0);
  mbf_shell_average(B, D.data(), n, lmax, atoms, natom, 1.0);
}

// Carries F and S into the minimal basis, lets the orbital step produce the energy with the
// matrices D and W, then turns D with F and W with S into the gradient over U.
void mbf_molbf_eval_molecule(double* result, const mbf_molbf_eval_args& a) {
  const mbf_class_sizes z = mbf_molecule_sizes(a.mol);
  const int nc = z.nc, t = z.nc + z.no;
  const std::size_t u = mbf_packed(t);
  const int dirs = a.dU && a.directions > 0 ? 1 : 0;
  // One allocation is sliced into four packed matrices, or eight with a direction: a molecule with
  // 1 core and 4 occupied functions has t = 5 and u = 15, so 60 or 120 doubles.
  molbf_dvec work((4 + 4 * static_cast<std::size_t>(dirs)) * u, 0.0);
  double* Fm = work.data();
  double* Sm = Fm + u;
  double* D = Sm + u;
  double* W = D + u;
  double* dFm = dirs ? W + u : nullptr;
  double* dSm = dirs ? dFm + u : nullptr;
  double* dD = dirs ? dSm + u : nullptr;
  double* dW = dirs ? dD + u : nullptr;
  mbf_transform_sym(Fm, a.F, *a.U, nullptr, a.mol);
  mbf_transform_sym(Sm, a.S, *a.U, nullptr, a.mol);
  if (dirs) {
    mbf_transform_sym(dFm, a.F, *a.U, a.dU, a.mol);
    mbf_transform_sym(dSm, a.S, *a.U, a.dU, a.mol);
  }
  mbf_orbital_step_args s;
  s.E = result;
  s.D = D;
  s.W = W;
  s.dD = dD;
  s.dW = dW;
  s.F = Fm;
  s.S = Sm;
  s.dF = dFm;
  s.dS = dSm;
  s.n = t;
  s.na = a.na;
  s.nb = a.nb;
  s.k = dirs;
  *result = 0.0;
  if (t < 1) return;
  if (a.k == 1)
    mbf_orbital_step_schmidt_core(s, nc);
  else
    mbf_density_response(s);
  if (a.G) {
    mbf_transform_sym_grad(*a.G, W, a.S, *a.U, a.mol);
    mbf_transform_sym_grad(*a.G, D, a.F, *a.U, a.mol);
  }
  // Product rule: the unchanged W and D go with dU, the changed dW and dD with U.
  if (dirs && a.dG) {
    mbf_transform_sym_grad(*a.dG, W, a.S, *a.dU, a.mol);
    mbf_transform_sym_grad(*a.dG, dW, a.S, *a.U, a.mol);
    mbf_transform_sym_grad(*a.dG, D, a.F, *a.dU, a.mol);
    mbf_transform_sym_grad(*a.dG, dD, a.F, *a.U, a.mol);
  }
}

// Each iteration evaluates first and steps afterwards, and the loop breaks only right after an
// evaluation, so U and a.e belong together on return. A limit of 1 evaluates U without moving it;
// a limit of 0 leaves a.e unwritten.
void mbf_molbf_optimize(const mbf_molbf_opt_args& a) {
  const mbf_training_set_rec& t = *a.t;
  const int N = t.n_mol, nel = t.n_elements;
  molbf_state s{&a, mbf_training_count_tables(t, false), N};
  // The first call, without an output array, only counts the parameters; the second records in
  // elem which element each one belongs to.
  const int Nx = mbf_count_rotation_params(nullptr, t.n.data(), t.nc.data(), t.no.data(),
                                           t.lmax.data(), nel, a.k);
  std::vector<int> elem(static_cast<std::size_t>(std::max(Nx, 1)), 0);
  mbf_count_rotation_params(elem.data(), t.n.data(), t.nc.data(), t.no.data(), t.lmax.data(), nel,
                            a.k);
  if (run_state.master) {
    std::printf("\n Nx=%d\n\n", Nx);
    std::fflush(stdout);
  }
  const std::size_t nx = static_cast<std::size_t>(Nx);
  molbf_dvec g(nx), x(nx), h(nx), gt(nx), xt(nx), Hp(mbf_packed(Nx)), HV(mbf_sz(Nx, Nx)),
      scratch(static_cast<std::size_t>(std::max(N, 1))), slots(static_cast<std::size_t>(N) * nx);
  mbf_block_table G, dG, D, Ubak;
  for (mbf_block_table* T : {&G, &dG, &D, &Ubak})
    mbf_alloc_element_blocks(T, t.n.data(), t.lmax.data(), nel, 1);
  mbf_block_table& U = *a.U;
  molbf_bcast(&U);
  int converged = 0;
  for (int it = 0; it < a.iterations; ++it) {
    // Objective and gradient.
    molbf_energies_and_gradient(s, a.e, g.data(), U, &G, &slots, Nx, 1);
    double gmax = 0.0;
    if (run_state.master) {
      double f = 0.0;
      for (int i = 0; i < N; ++i) {
        // a.e changes from energy to error here. The references are constants, so g is the
        // gradient of f as well.
        a.e[i] -= a.E[i];
        f += a.e[i];
      }
      for (double v : g) gmax = std::max(gmax, std::fabs(v));
      std::printf(" it %2d: f=%14.12lf\n", it, f);
      if (a.print > 0 || converged || it == 0 || it + 1 >= a.iterations)
        for (int i = 0; i < N; ++i)
          std::printf(" %-32s e = %10.8lf\n", a.files->names[static_cast<std::size_t>(i)].c_str(),
                      a.e[i]);
      std::fflush(stdout);
    }
    if (converged || it + 1 == a.iterations) break;
    // Hessian rows.
    if (a.numeric == 0)
      molbf_hessian_analytic(s, HV.data(), scratch.data(), U, G, dG, D, elem.data(), Nx, &slots);
    else
      molbf_hessian_numeric(s, HV.data(), scratch.data(), &U, G, &Ubak, g.data(), Nx, &slots);
    if (run_state.master) {
      // Averages H with its transpose, because rows computed separately match the columns only up
      // to rounding or difference error.
      mat_transpose_combine(HV.data(), HV.data(), Nx, 0.5, 0.5);
      // Packs the lower triangle row by row: i = 2, j = 1 goes to position 3 + 1 = 4.
      for (int i = 0; i < Nx; ++i)
        for (int j = 0; j <= i; ++j) Hp[mbf_packed(i) + static_cast<std::size_t>(j)] = HV[mbf_sz(j, Nx) + static_cast<std::size_t>(i)];
      if (a.print > 1) {
        molbf_print_row(" g:", g.data(), Nx);
        std::printf(" H:\n");
        if (Nx > 0) out_print_matrix(Hp.data(), Nx, 0, 0);
      }
    }
    // HV is reused: the Hessian in it gives way to the eigenvectors, vector k occupying the Nx
    // values from k * Nx.
    if (Nx > 0) eig_sym_mpi(Hp.data(), HV.data(), h.data(), Nx);
    if (run_state.master) {
      double d = 0.0;
      if (Nx > 0) {
        for (int k = 0; k < Nx; ++k) {
          double v = 0.0;
          for (int j = 0; j < Nx; ++j) v += HV[mbf_sz(k, Nx) + static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(j)];
          gt[static_cast<std::size_t>(k)] = v;
        }
        vec_trust_step_eigbasis(x.data(), xt.data(), gt.data(), h.data(), HV.data(), nullptr,
                                a.trust, Nx, Nx, 1);
        for (double v : x) d = std::max(d, std::fabs(v));
      }
      // Without parameters d stays 0, which counts as converged for a positive tolerance, and one
      // more evaluation ends the loop.
      converged = d <= a.tolerance ? 1 : 0;
      mbf_rotate_coefficients(x.data(), U, U, s.tables, a.k, 1);
      const double hmin = Nx > 0 ? h.front() : 0.0, hmax = Nx > 0 ? h.back() : 0.0;
      std::printf("%25s  h=%8.1e,%8.1e g=%14.12lf d=%14.12lf\n\n", "", hmin, hmax, gmax, d);
      // The last iteration that takes a step is iterations - 2, which is it = 30 for a limit of
      // 32.
      if (a.print > 1 || (a.print == 1 && (converged || it + 2 >= a.iterations))) {
        molbf_print_row(" g:", gt.data(), Nx);
        molbf_print_row(" x:", xt.data(), Nx);
        molbf_print_row(" h:", h.data(), Nx);
        std::printf(" V:\n");
        if (Nx > 0) out_print_matrix(HV.data(), Nx, Nx, 0);
      }
      std::fflush(stdout);
    }
    molbf_bcast(&U);
    // The flag must agree everywhere, or some processes would leave the loop while others wait in
    // the next message.
    message(&converged, 1, MSG_INT, 0, 'b');
  }
}

} // namespace talvero
