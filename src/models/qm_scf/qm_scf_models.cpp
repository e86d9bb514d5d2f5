// Self-consistent and core-orbital models of the QM energy driver, with
// their nuclear gradients.
#include "models/qm_scf/qm_scf_models.hpp"
#include "models/qm_scf/qm_response.hpp"

#include "models/qm_derivs/qm_one_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_dipole.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_blocks.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_core_orbital.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_folding_response.hpp"
#include "models/qm_scf/qm_orbital_optimiser.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"
#include "models/qm_scf/qm_pair_coupling_derivs.hpp"
#include "models/qm_scf/qm_project_fock.hpp"
#include "models/qm_scf/qm_second_order.hpp"
#include "models/qm_scf/qm_shell_levels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

[[noreturn]] void qm_scf_models_refuse(const char* text) {
  std::printf("\n QM model: %s\n", text);
  run_abort();
}

std::size_t qm_scf_models_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

double qm_scf_models_ptrace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0, at = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

// Solver limits from the control record (defaults without one).
void solver_settings(const qmctrl_rec* c, double& tol, int& outer, int& inner) {
  tol = 1e-12;
  outer = 80;
  inner = 12;
  if (!c) return;
  tol = c->convergence[0] >= 1e-5 ? 1e-5 : std::max(c->convergence[0], 1e-12);
  outer = std::clamp(c->iterations[0], 4, 64);
  inner = std::clamp(c->iterations[1], 4, 25);
}


// Model -1: the orbitals of the plain core matrix and the model energy at
// their density.
void qm_energy_core_orbitals(const qm_energy_args& a, const qm_scf_counts& k) {
  const qmdata_rec* q = a.q;
  const int N = a.natoms, n = k.nb, ns = k.ns;
  if (a.hessian || a.dipole_derivs || a.polarizability)
    qm_scf_models_refuse("the core-orbital model gives no Hessian, dipole derivatives or polarizability");
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nm = static_cast<std::size_t>(n) * ns;
  std::vector<int> pattern(2 * static_cast<std::size_t>(N) + 1);
  qm_function_layout layout;
  layout.off1 = pattern.data();
  qm_function_offsets(layout, a.z, q, N);
  Vec D0(static_cast<std::size_t>(n), 0.0);
  qm_reference_occupations(D0.data(), a.z, q, N);
  qm_reference_energy(a.energy, a.coords, a.z, q, N, 0);
  // The second set enters through the mixed core block and the cross
  // tensor (the part of the block tensor linear in the second set).
  Vec H(np), M(3 * np, 0.0), P(np, 0.0), Halt(np), Hps(nm), Mps(3 * nm, 0.0);
  qm_build_1e_first(H.data(), a.coords, a.z, q, N, 0);
  qm_dipole_first(M.data(), a.coords, a.z, q, static_cast<long long>(np), N);
  if (ns > 0) {
    qm_build_1e_mixed(Hps.data(), a.coords, a.z, q, N, 1, 0);
    qm_dipole_mixed(Mps.data(), a.coords, a.z, q, static_cast<long long>(nm), N, 1);
  }
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, pattern.data(), N, 1);
  Vec tensor(static_cast<std::size_t>(size1 + size2), 0.0);
  qm_build_block_tensors(tensor.data(), a.coords, a.z, q, N, 1, 1);
  if (ns > 0 && qm_cross_tensor_size(pattern.data(), N) != size2)
    qm_scf_models_refuse("the cross tensor does not have the size of the block tensor's second-set part");
  Vec levels(ns > 0 ? static_cast<std::size_t>(n + ns) : 0);
  std::vector<int> shells;
  if (ns > 0) {
    qm_shell_parameter_vector(levels.data(), a.z, q, N);
    shells.assign(static_cast<std::size_t>(qm_shell_sizes(nullptr, a.z, q, N)) + 1, 0);
    qm_shell_sizes(shells.data(), a.z, q, N);
  }
  qm_pair_coupling_matrix(P.data(), a.coords, a.z, q, N);
  if (a.field)
    for (int c = 0; c < 3; ++c) {
      const double fk = a.field[c];
      if (fk == 0.0) continue;
      for (std::size_t x = 0; x < np; ++x) H[x] += fk * M[c * np + x];
      for (std::size_t x = 0; x < nm; ++x) Hps[x] += fk * Mps[c * nm + x];
      for (int i = 0; i < n; ++i) *a.energy -= fk * M[c * np + qm_scf_models_pk(i, i)] * D0[static_cast<std::size_t>(i)];
    }
  qm_build_1e_plain(Halt.data(), a.coords, a.z, q, N);
  Vec C(static_cast<std::size_t>(n) * n), e(static_cast<std::size_t>(n)), D(np), Ds(np), F(np), Fs(np);
  qm_core_orbital_densities(D.data(), Ds.data(), Halt.data(), C.data(), e.data(), k.nalpha, k.nbeta, n);
  const bool open = k.nalpha != k.nbeta;
  // The core orbitals serve both spins.
  for (int sp = 0; sp < (a.closed ? 1 : 2); ++sp) {
    if (a.orbitals_out) std::copy(C.begin(), C.end(), a.orbitals_out + sp * C.size());
    if (a.orbital_energies) std::copy(e.begin(), e.end(), a.orbital_energies + sp * e.size());
  }
  qm_density_energy_args s;
  s.exchange_scale = q->options.k_flag ? q->options.k_scale : 0.0;
  s.energy = a.energy;
  s.F = F.data();
  s.Fs = Fs.data();
  s.D = D.data();
  s.Ds = Ds.data();
  s.core = H.data();
  s.coulomb = tensor.data();
  s.pair = P.data();
  s.reference = D0.data();
  s.pattern = pattern.data();
  s.nb = n;
  s.natoms = N;
  s.exchange = q->options.k_flag;
  s.open = open ? 1 : 0;
  Vec X(nm, 0.0), Xs(nm, 0.0);
  if (ns > 0) {
    s.ns = ns;
    s.core_mixed = Hps.data();
    s.cross = tensor.data() + size1;
    s.levels = levels.data();
    s.shells = shells.data();
    s.X = X.data();
    s.Xs = Xs.data();
  }
  qm_energy_at_density(s);
  if (a.print >= 2) {
    std::printf("\n E = %15.10lf\n", *a.energy);
    qm_print_orbitals(C.data(), e.data(), pattern.data(), n, n, std::min(k.nalpha, k.nbeta),
                      std::abs(k.nalpha - k.nbeta), N);
  }
  if (a.fock_out && a.fock_out_len > 0) {
    if (a.fock_out_len != static_cast<long long>(np)) qm_scf_models_refuse("the Fock output must have the size of the packed basis");
    for (std::size_t x = 0; x < np; ++x) {
      if (a.closed && !open) {
        a.fock_out[x] = F[x];
      } else {
        a.fock_out[x] = F[x] + Fs[x];
        a.fock_out[np + x] = F[x] - Fs[x];
      }
    }
    if (a.density_out)
      for (std::size_t x = 0; x < np; ++x) {
        if (a.closed && !open) {
          a.density_out[x] = 0.5 * D[x];
        } else {
          a.density_out[x] = 0.5 * (D[x] + Ds[x]);
          a.density_out[np + x] = 0.5 * (D[x] - Ds[x]);
        }
      }
  }
  if (a.bond_orders) qm_block_pair_norms(a.bond_orders, D.data(), Ds.data(), pattern.data(), N);
  if (a.atom_values) qm_block_diag_sums(a.atom_values, D.data(), pattern.data(), N);
  Vec dD(D);
  for (int i = 0; i < n; ++i) dD[qm_scf_models_pk(i, i)] -= D0[static_cast<std::size_t>(i)];
  if (a.dipole)
    for (int c = 0; c < 3; ++c) {
      a.dipole[c] = qm_scf_models_ptrace(M.data() + c * np, dD.data(), n);
      for (std::size_t x = 0; x < nm; ++x) a.dipole[c] += 2.0 * Mps[c * nm + x] * X[x];
    }
  if (!a.gradient) return;
  // The energy is not stationary in the orbitals of the plain core matrix:
  // the gradient at fixed densities plus the orbital relaxation, Tr(W
  // dH_alt/dx) with W from the model's Fock matrices.
  const double kx = -0.5 * s.exchange_scale;
  Vec products(static_cast<std::size_t>(size1), 0.0), pair_weights(np, 0.0), W(np, 0.0);
  qm_coulomb_density_products(dD.data(), products.data(), pattern.data(), N);
  qm_packed_diag_outer(D.data(), pair_weights.data(), n);
  if (q->options.k_flag) {
    qm_exchange_density_products(dD.data(), products.data(), pattern.data(), N, kx);
    qm_packed_square_axpy(D.data(), pair_weights.data(), n, kx);
    if (open) {
      qm_exchange_density_products(Ds.data(), products.data(), pattern.data(), N, kx);
      qm_packed_square_axpy(Ds.data(), pair_weights.data(), n, kx);
    }
  }
  qm_scf_gradient(a.gradient, D.data(), D0.data(), pattern.data(), products.data(), pair_weights.data(), a);
  if (ns > 0) {
    // dE/dY = 2 X (and 2 Xs for the spin coupling): the mixed core block
    // and the cross tensor through their weights.
    Vec cross_weights(static_cast<std::size_t>(size2), 0.0);
    qm_cross_density_products(cross_weights.data(), dD.data(), X.data(), pattern.data(), N, 2.0,
                              q->options.k_flag ? 2.0 * kx : 0.0);
    if (q->options.k_flag && open)
      qm_cross_density_products(cross_weights.data(), Ds.data(), Xs.data(), pattern.data(), N, 0.0, 2.0 * kx);
    const qm_1e_geometry geo{a.coords, a.z, q, N};
    qm_one_electron_gradient_mixed(a.gradient, X.data(), geo, 1);
    qm_grad_2e_second_set(a.gradient, cross_weights.data(), a.coords, a.z, q, N, 1);
  }
  qm_orbital_relaxation_density(W.data(), F.data(), Fs.data(), C.data(), e.data(), k.nalpha, k.nbeta, n);
  qm_grad_1e_plain(a.gradient, W.data(), a.coords, a.z, q, N);
}

// Conjugate-gradient products allowed per perturbation of the orbital
// response: water clusters of 30 atoms already need 33 to 36 of them.
constexpr int response_iteration_limit = 100;

// Second field derivatives of the SCF energy (the orbital relaxation in
// the three field components; the core matrix is linear in the field):
// the packed 3 x 3 matrix of d2E/df_c df_d. n and onecentre_mixed as for
// qm_nuclear_response.
void qm_field_response(double* out, const double* M, const double* C, const double* e, const double* F,
                       const double* f, const double* h, const double* m, const double* tensor,
                       const double* onecentre, const double* cubic, const double* D0, const int* pattern,
                       const double* pair, const double* onecentre_mixed, double xw, const qm_scf_counts& k,
                       bool closed, int form, int N, int n, const qm_fold_state* fold = nullptr) {
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  Vec Fx(M, M + 3 * np);
  std::fill(out, out + 6, 0.0);
  // The folded second set: its field terms at fixed density.
  Vec Gx(fold ? 3 * np : 0, 0.0);
  if (fold) qm_fold_second_derivs(qm_fold_second_args{fold, nullptr, nullptr, nullptr, Fx.data(), Gx.data(), out, 0});
  qm_response_args r;
  r.E2 = out;
  r.Fx = Fx.data();
  r.coefficients = C;
  r.xw = xw;
  r.tol = 1e-12;
  r.eps = e;
  r.P = h;
  r.S = m;
  r.F0 = F;
  r.G0 = f;
  r.T_block = tensor;
  r.K = pair;
  r.T_one = onecentre;
  r.T_one_mixed = onecentre_mixed;
  r.T_cubic = cubic;
  r.t = D0;
  r.s = pattern;
  r.na = k.nalpha;
  r.nb = k.nbeta;
  r.Y = n;
  r.form = form;
  r.n_at = N;
  r.n_pert = 3;
  r.exchange = xw != 0.0 ? 1 : 0;
  r.restricted = closed ? 1 : 0;
  r.max_iter = response_iteration_limit;
  int unconverged = 0;
  r.unconverged = &unconverged;
  if (fold) r.Gx = Gx.data();
  r.fold = fold;
  qm_response_second_derivs(r);
  if (unconverged > 0) qm_scf_models_refuse("the orbital response did not converge: no polarizability");
}

// Models 1 to 3: the nuclear Hessian and the dipole derivatives. The fixed-density
// second derivatives (reference, core matrix, block tensor, pair matrix) and the orbital
// response to the 3N coordinates and the three field components, whose
// perturbation matrices are dH/dX (with the field term) plus the
// two-electron derivative Fock matrices, and the dipole matrices. n is the
// orbital space: k.nb, or k.nb + k.ns for model 1 with a second set, whose
// orbitals, densities and matrices cover both sets (onecentre_mixed: the
// mixed one-centre store of that combined storage, or null).
void qm_nuclear_response(const qm_energy_args& a, const double* M, const double* C, const double* e,
                         const double* F, const double* f, const double* h, const double* m, const double* tensor,
                         const double* onecentre, const double* onecentre_mixed, const double* cubic,
                         const double* D0, const int* pattern, const double* products, const double* pair,
                         const double* pair_weights, double xw, const qm_scf_counts& k, int n,
                         const qm_fold_state* fold = nullptr) {
  const int N = a.natoms, P = 3 * N + 3;
  const bool both = n > k.nb;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  const std::size_t nh = static_cast<std::size_t>(3 * N) * (3 * N + 1) / 2;
  Vec hess(nh, 0.0);
  qm_reference_hessian(hess.data(), a.coords, a.z, a.q, N);
  qm_1e_geometry geo{a.coords, a.z, a.q, N};
  if (both) {
    qm_one_electron_hessian(hess.data(), h, geo);
    qm_hess_2e_all(hess.data(), products, a.coords, a.z, a.q, N);
  } else {
    qm_one_electron_hessian_first_set(hess.data(), h, geo);
    qm_hess_2e_first_set(hess.data(), products, a.coords, a.z, a.q, N);
  }
  if (pair_weights) qm_pair_coupling_hessian_dense(hess.data(), pair_weights, a.coords, a.z, a.q, N);
  Vec Fx(static_cast<std::size_t>(P) * np, 0.0), Gx(static_cast<std::size_t>(P) * np, 0.0);
  if (both) {
    qm_full_one_electron_deriv_matrices(Fx.data(), geo);
  } else {
    qm_one_electron_deriv_matrices(Fx.data(), geo, static_cast<std::int64_t>(np));
  }
  // The dipole matrices hold -R_A on the diagonal of atom A's blocks.
  const int blocks = both ? 2 : 1;
  if (a.field)
    for (int set = 0; set < blocks; ++set)
      for (int at = 0; at < N; ++at)
        for (int c = 0; c < 3; ++c)
          for (int p = pattern[set * N + at]; p < pattern[set * N + at + 1]; ++p)
            Fx[static_cast<std::size_t>(3 * at + c) * np + qm_scf_models_pk(p, p)] -= a.field[c];
  Vec dD(h, h + np);
  for (int i = 0; i < n; ++i) dD[qm_scf_models_pk(i, i)] -= D0[static_cast<std::size_t>(i)];
  qm_fock_deriv_args d;
  d.F = Fx.data();
  d.G = a.closed && k.nalpha == k.nbeta ? nullptr : Gx.data();
  d.P = dD.data();
  d.Q = d.G ? m : nullptr;
  d.pos = a.coords;
  d.z = a.z;
  d.q = a.q;
  d.a = -0.5 * xw;
  d.stride = static_cast<std::int64_t>(np);
  d.natoms = N;
  if (both) {
    qm_fock_deriv_2e_all(d);
  } else {
    qm_fock_deriv_2e_first_set(d);
  }
  // Two-set storage: the pair matrix acts on the total and spin densities.
  if (pair)
    qm_pair_coupling_fock_derivs(Fx.data(), d.G, h, d.Q, a.coords, a.z, d.a, a.q, static_cast<long long>(np), N);
  std::copy(M, M + 3 * np, Fx.begin() + static_cast<std::ptrdiff_t>(3 * N * np));
  Vec E2(static_cast<std::size_t>(P) * (P + 1) / 2, 0.0);
  // The folded second set: its fixed-density terms (null without one).
  if (fold) qm_fold_second_derivs(qm_fold_second_args{fold, a.coords, a.z, a.q, Fx.data(), Gx.data(), E2.data(), 1});
  qm_response_args r;
  r.E2 = E2.data();
  r.Fx = Fx.data();
  r.Gx = Gx.data();
  r.coefficients = C;
  r.xw = xw;
  r.tol = 1e-10;
  r.eps = e;
  r.P = h;
  r.S = m;
  r.F0 = F;
  r.G0 = f;
  r.T_block = tensor;
  r.T_one = onecentre;
  r.T_one_mixed = onecentre_mixed;
  r.T_cubic = cubic;
  r.t = D0;
  r.s = pattern;
  r.na = k.nalpha;
  r.nb = k.nbeta;
  r.Y = n;
  r.K = pair;
  r.form = pair ? -1 : 1;
  r.n_at = N;
  r.n_pert = P;
  r.exchange = xw != 0.0 ? 1 : 0;
  r.restricted = a.closed ? 1 : 0;
  r.max_iter = a.iterate ? response_iteration_limit : 0;
  // The response's progress line per perturbation at a nonzero print level.
  r.print = a.print != 0 ? 1 : 0;
  int unconverged = 0;
  r.unconverged = &unconverged;
  r.fold = fold;
  qm_response_second_derivs(r);
  // An orbital Hessian that the iteration cannot solve (an SCF that is not a
  // minimum) gives no second derivatives rather than wrong ones.
  if (unconverged > 0) qm_scf_models_refuse("the orbital response did not converge: no second derivatives");
  if (a.hessian)
    for (std::size_t x = 0; x < nh; ++x) a.hessian[x] += hess[x] + E2[x];
  if (a.dipole_derivs)
    for (int c = 0; c < 3 * N; ++c)
      for (int kf = 0; kf < 3; ++kf) a.dipole_derivs[3 * c + kf] += E2[qm_scf_models_pk(3 * N + kf, c)];
  // At fixed density the dipole moves with the atoms' charges.
  if (a.dipole_derivs)
    for (int at = 0; at < N; ++at) {
      double q_at = 0.0;
      for (int p = pattern[at]; p < pattern[at + 1]; ++p) q_at += D0[p] - h[qm_scf_models_pk(p, p)];
      if (both)
        for (int p = pattern[N + at]; p < pattern[N + at + 1]; ++p) q_at -= h[qm_scf_models_pk(p, p)];
      for (int c = 0; c < 3; ++c) a.dipole_derivs[3 * (3 * at + c) + c] += q_at;
    }
}

} // namespace

// Gradient at fixed densities: the reference energy, Tr(H h) of the
// first-set core matrix, the block tensor through its element weights,
// (two-set models) the pair matrix through its weights and the field term.
// The one-centre and third-order tensors do not move.
void qm_scf_gradient(double* gradient, const double* h, const double* D0, const int* pattern, const double* products,
                     const double* pair_weights, const qm_energy_args& a, int second) {
  const int N = a.natoms;
  // The atom's functions of both sets when the density covers the second.
  auto charge = [&](int at) {
    double q_at = 0.0;
    for (int p = pattern[at]; p < pattern[at + 1]; ++p) q_at += D0[p] - h[qm_scf_models_pk(p, p)];
    if (second)
      for (int p = pattern[N + at]; p < pattern[N + at + 1]; ++p) q_at -= h[qm_scf_models_pk(p, p)];
    return q_at;
  };
  // The field term sum_k f_k Tr(X_k dD): the dipole matrices hold -R_A on
  // the diagonal of atom A's block, so atom A's coordinate k gains
  // f_k (sum of D0 - h over its functions), its charge times f_k.
  if (a.field)
    for (int at = 0; at < N; ++at) {
      const double q_at = charge(at);
      for (int c = 0; c < 3; ++c) gradient[3 * at + c] += a.field[c] * q_at;
    }
  qm_reference_gradient(gradient, a.coords, a.z, a.q, N);
  qm_core_gradient(gradient, h, a.coords, a.z, a.q, N);
  qm_three_centre_core_gradient(gradient, h, a.coords, a.z, a.q, N);
  if (second) {
    const qm_1e_geometry geo{a.coords, a.z, a.q, N};
    qm_one_electron_gradient_mixed(gradient, h, geo, 0);
    qm_one_electron_gradient_second_set(gradient, h, geo);
    qm_grad_2e_all(gradient, products, a.coords, a.z, a.q, N);
  } else {
    qm_grad_2e_first_set(gradient, products, a.coords, a.z, a.q, N);
  }
  if (pair_weights) qm_pair_coupling_grad_dense(gradient, pair_weights, a.coords, a.z, a.q, N);
}

void qm_energy_self_consistent(const qm_energy_args& a, const qm_scf_counts& k) {
  const qmdata_rec* q = a.q;
  const int model = q->options.model, N = a.natoms;
  if (model == -1) {
    qm_energy_core_orbitals(a, k);
    return;
  }
  if (model == 4 && (a.gradient || a.hessian || a.dipole_derivs))
    qm_scf_models_refuse("model 4 gives energies only: no nuclear gradient, Hessian or dipole derivatives");
  // Model 1 takes the second set into its orbital space; model 4 keeps the
  // primary orbitals and adds the second set's second-order energy.
  // Models 2 and 3 fold it in through the mixed blocks.
  const bool two_set = model == 2 || model == 3;
  const bool combined = model == 1 && k.ns > 0, second_order = model == 4 && k.ns > 0, mixing = two_set && k.ns > 0;
  // n: the orbital space; nb: the primary set.
  const int nb = k.nb, n = combined ? nb + k.ns : nb, nall = nb + k.ns;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2, nn = static_cast<std::size_t>(n) * n;
  const std::size_t npb = static_cast<std::size_t>(nb) * (nb + 1) / 2, nnb = static_cast<std::size_t>(nb) * nb;
  const int sets = a.closed ? 1 : 2;
  // Model 1 exports its two-centre and one-centre tensors on request (over
  // both sets by the length); the lengths are checked before the SCF.
  const int coulomb_flag = model == 1 && a.coulomb_export && a.coulomb_export_len > 0
                               ? qm_export_second_set_flag(a.coulomb_export_len, nb, nall, "two-centre tensor export")
                               : -1;
  const int onecentre_flag =
      model == 1 && a.onecentre_export && a.onecentre_export_len > 0
          ? qm_export_second_set_flag(a.onecentre_export_len, nb, nall, "one-centre tensor export")
          : -1;

  std::vector<int> pattern(2 * static_cast<std::size_t>(N) + 1);
  qm_function_layout layout;
  layout.off1 = pattern.data();
  qm_function_offsets(layout, a.z, q, N);
  Vec D0(static_cast<std::size_t>(n), 0.0);
  qm_reference_occupations(D0.data(), a.z, q, N);
  qm_reference_energy(a.energy, a.coords, a.z, q, N, 0);
  // Core and dipole matrices: over both sets for the combined and
  // second-order models (the orbital space's block leads), the primary and
  // the mixed (nb x ns) blocks for the two-set mixing.
  const bool both = combined || second_order;
  const std::size_t npm = both ? static_cast<std::size_t>(nall) * (nall + 1) / 2 : np;
  const std::size_t nm = mixing ? static_cast<std::size_t>(nb) * k.ns : 0;
  Vec H(np), Hall(both ? npm : 0), M(3 * npm, 0.0), Hps(nm), Mps(3 * nm, 0.0);
  if (both) {
    qm_build_1e_matrix(Hall.data(), a.coords, a.z, q, N, 0);
  } else {
    qm_build_1e_first(H.data(), a.coords, a.z, q, N, 0);
  }
  if (mixing) {
    qm_build_1e_mixed(Hps.data(), a.coords, a.z, q, N, 1, 0);
    qm_dipole_first(M.data(), a.coords, a.z, q, static_cast<long long>(np), N);
    qm_dipole_mixed(Mps.data(), a.coords, a.z, q, static_cast<long long>(nm), N, 1);
  } else {
    qm_dipole_matrices(M.data(), a.coords, a.z, q, N);
  }
  if (a.field)
    for (int c = 0; c < 3; ++c) {
      const double fk = a.field[c];
      if (fk == 0.0) continue;
      double* Hm = both ? Hall.data() : H.data();
      for (std::size_t x = 0; x < npm; ++x) Hm[x] += fk * M[c * npm + x];
      for (std::size_t x = 0; x < nm; ++x) Hps[x] += fk * Mps[c * nm + x];
      for (int i = 0; i < nb; ++i) *a.energy -= fk * M[c * npm + qm_scf_models_pk(i, i)] * D0[static_cast<std::size_t>(i)];
    }
  if (both) std::copy(Hall.begin(), Hall.begin() + static_cast<std::ptrdiff_t>(np), H.begin());
  Vec pair(two_set ? np : 0, 0.0);
  if (two_set) qm_pair_coupling_matrix(pair.data(), a.coords, a.z, q, N);
  std::vector<int> shells;
  if (two_set) {
    shells.assign(static_cast<std::size_t>(qm_shell_sizes(nullptr, a.z, q, N)) + 1, 0);
    qm_shell_sizes(shells.data(), a.z, q, N);
  }
  // The block tensor: its second-set part whole for the combined and
  // second-order models, the part linear in the second set (the cross
  // tensor) for the two-set mixing.
  const int level = two_set ? 1 : 2;
  std::int64_t size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, pattern.data(), N, level);
  Vec tensor(static_cast<std::size_t>(size1 + size2), 0.0);
  qm_build_block_tensors(tensor.data(), a.coords, a.z, q, N, level, 1);
  Vec levels;
  if (mixing) {
    levels.assign(static_cast<std::size_t>(nall), 0.0);
    qm_shell_parameter_vector(levels.data(), a.z, q, N);
  }
  std::int64_t o1 = 0, o2 = 0;
  qm_onecentre_tensor_sizes(&o1, &o2, pattern.data(), N);
  Vec onecentre(static_cast<std::size_t>(o1 + o2), 0.0);
  qm_onecentre_tensors_first(onecentre.data(), a.coords, a.z, q, N);
  if (both || mixing) qm_onecentre_tensors_mixed(onecentre.data() + o1, a.coords, a.z, q, N);
  std::int64_t size3 = 0;
  if (q->options.ha_read) qm_cubic_tensor_size(&size3, pattern.data(), N);
  Vec cubic(static_cast<std::size_t>(size3));
  if (size3 > 0) qm_cubic_tensors(cubic.data(), a.coords, a.z, q, N);

  double tol = 0.0;
  int outer = 0, inner = 0;
  solver_settings(a.ctrl, tol, outer, inner);
  // Starting orbitals: the eigenvectors of H, or the given ones.
  Vec C(sets * nn, 0.0), e(static_cast<std::size_t>(sets) * n, 0.0);
  if (a.start_orbitals_all) {
    // The whole orbital space as given.
    std::copy(a.start_orbitals_all, a.start_orbitals_all + sets * nn, C.begin());
    if (model != 4 && a.iterate == 0) outer = 0;
  } else if (a.start_orbitals) {
    // The given nb x nb block of each spin; a combined start is the
    // identity on the second set.
    for (int sp = 0; sp < sets; ++sp)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          C[sp * nn + i + static_cast<std::size_t>(j) * n] =
              i < nb && j < nb ? a.start_orbitals[sp * nnb + i + static_cast<std::size_t>(j) * nb] : i == j ? 1.0 : 0.0;
    if (model != 4 && a.iterate == 0) outer = 0;
  } else {
    if (model != 4 && a.iterate == 0) qm_scf_models_refuse("the SCF without iterations needs start orbitals");
    Vec w(H);
    if (two_set && q->options.d_flag) qm_build_1e_plain(w.data(), a.coords, a.z, q, N);
    eig_jacobi(w.data(), C.data(), e.data(), n, 0);
    if (sets == 2) {
      std::copy(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(nn), C.begin() + static_cast<std::ptrdiff_t>(nn));
      std::copy(e.begin(), e.begin() + n, e.begin() + n);
    }
  }
  Vec F(np), f(np), h(np), m(np), Fr(np, 0.0);
  qm_optimiser_args o;
  o.f0 = two_set ? q->f0 : 0.0;
  o.exchange_scale = two_set ? (q->options.k_flag ? q->options.k_scale : 0.0) : 1.0;
  o.restraint = 0.0;
  o.tolerance = tol;
  o.energy = a.energy;
  o.orbitals = C.data();
  o.orbital_energies = e.data();
  o.restricted_fock = a.closed ? Fr.data() : nullptr;
  o.F = F.data();
  o.f = f.data();
  o.h = h.data();
  o.m = m.data();
  o.core = H.data();
  o.coulomb = tensor.data();
  o.onecentre = onecentre.data();
  o.cubic = size3 > 0 ? cubic.data() : nullptr;
  o.reference = D0.data();
  o.pattern = pattern.data();
  o.status = a.status;
  o.na = k.nalpha;
  o.nb = k.nbeta;
  o.n = n;
  o.ns = mixing ? k.ns : 0;
  o.natoms = N;
  o.storage = model == 1 ? 1 : two_set ? -1 : 0;
  o.pair = two_set ? pair.data() : nullptr;
  o.shells = two_set ? shells.data() : nullptr;
  o.exchange = q->options.k_flag;
  o.restricted = a.closed;
  o.normalised = model == 3 ? 1 : 0;
  o.inner = inner;
  o.outer = outer;
  o.print = a.print;
  Vec X(nm, 0.0), Xs(nm, 0.0);
  if (mixing) {
    // The cross tensor is the part of the block tensor linear in the second set.
    if (qm_cross_tensor_size(pattern.data(), N) != size2)
      qm_scf_models_refuse("the cross tensor does not have the size of the block tensor's second-set part");
    o.core_mixed = Hps.data();
    o.cross = tensor.data() + size1;
    o.levels = levels.data();
    o.X = X.data();
    o.Xs = Xs.data();
  }
  // The energy is stationary in the orbitals, so its nuclear gradient is
  // that at fixed densities: the optimiser returns the weights of the
  // block tensor and pair matrix elements for it.
  const bool second = a.hessian || a.dipole_derivs;
  Vec products(a.gradient || second ? static_cast<std::size_t>(size1 + size2) : 0, 0.0);
  Vec pair_weights((a.gradient || second) && two_set ? np : 0, 0.0);
  if (a.gradient || second) {
    o.products = products.data();
    if (two_set) o.pair_weights = pair_weights.data();
    if (mixing) o.mixed_products = products.data() + size1;
  }
  qm_orbital_optimiser(o);
  if (a.gradient) {
    if (a.status && *a.status != 0) qm_scf_models_refuse("the SCF did not converge: no nuclear gradient");
    qm_scf_gradient(a.gradient, h.data(), D0.data(), pattern.data(), products.data(),
                    two_set ? pair_weights.data() : nullptr, a, combined ? 1 : 0);
    if (mixing) {
      // The mixed core block through X (the energy holds 2 <X, H_ps>) and
      // the cross tensor through its weights.
      const qm_1e_geometry geo{a.coords, a.z, q, N};
      qm_one_electron_gradient_mixed(a.gradient, X.data(), geo, 1);
      qm_grad_2e_second_set(a.gradient, products.data() + size1, a.coords, a.z, q, N, 1);
    }
  }
  if (second_order)
    qm_second_order_correction(a.energy, nullptr, nullptr, nullptr, C.data(), Hall.data(), tensor.data(),
                               onecentre.data(), size3 > 0 ? cubic.data() : nullptr, D0.data(), pattern.data(),
                               a.status, k.nalpha, k.nbeta, nb, k.ns, N, a.print);

  // The combined-set response (n covers both sets): the mixed one-centre
  // store behind the first.
  const double* onecentre_mixed = combined && o2 > 0 ? onecentre.data() + o1 : nullptr;
  // The two-set mixing's second derivatives carry the response of the folding.
  std::unique_ptr<qm_fold_state> fold;
  if (mixing && (second || a.polarizability)) {
    qm_fold_args fa;
    fa.core_mixed = Hps.data();
    fa.cross = tensor.data() + size1;
    fa.levels = levels.data();
    fa.shells = shells.data();
    fa.pattern = pattern.data();
    fa.h = h.data();
    fa.m = m.data();
    fa.reference = D0.data();
    fa.dipole_mixed = Mps.data();
    fa.cross_weights = second ? products.data() + size1 : nullptr;
    fa.f0 = o.f0;
    fa.kappa = -0.5 * o.exchange_scale;
    fa.n = nb;
    fa.ns = k.ns;
    fa.natoms = N;
    fa.exchange = o.exchange;
    fa.open = !a.closed || k.nalpha != k.nbeta ? 1 : 0;
    fa.normalised = o.normalised;
    fold = std::make_unique<qm_fold_state>(fa);
  }
  if (second) {
    if (a.status && *a.status != 0) qm_scf_models_refuse("the SCF did not converge: no second derivatives");
    qm_nuclear_response(a, M.data(), C.data(), e.data(), F.data(), f.data(), h.data(), m.data(), tensor.data(),
                        onecentre.data(), onecentre_mixed, size3 > 0 ? cubic.data() : nullptr, D0.data(),
                        pattern.data(), products.data(), two_set ? pair.data() : nullptr,
                        two_set ? pair_weights.data() : nullptr, o.exchange ? o.exchange_scale : 0.0, k, n,
                        fold.get());
  }
  if (a.polarizability) {
    if (a.status && *a.status != 0) qm_scf_models_refuse("the SCF did not converge: no polarizability");
    qm_field_response(a.polarizability, M.data(), C.data(), e.data(), F.data(), f.data(), h.data(), m.data(),
                      tensor.data(), onecentre.data(), size3 > 0 ? cubic.data() : nullptr, D0.data(),
                      pattern.data(), two_set ? pair.data() : nullptr, onecentre_mixed,
                      o.exchange_scale * (o.exchange ? 1.0 : 0.0), k, a.closed, model == 1 ? 1 : -1, N, n,
                      fold.get());
  }
  // The whole orbital space, and the primary block of each spin's orbitals
  // (all of them without a second set in the orbital space).
  if (a.orbitals_out_all) std::copy(C.begin(), C.end(), a.orbitals_out_all);
  for (int sp = 0; sp < sets; ++sp) {
    if (a.orbitals_out)
      for (int j = 0; j < nb; ++j)
        for (int i = 0; i < nb; ++i)
          a.orbitals_out[sp * nnb + i + static_cast<std::size_t>(j) * nb] = C[sp * nn + i + static_cast<std::size_t>(j) * n];
    if (a.orbital_energies) std::copy_n(e.begin() + static_cast<std::ptrdiff_t>(sp) * n, nb, a.orbital_energies + sp * nb);
  }
  if (model == 4) return;
  // Models 1 to 3: the Fock matrices, the tables and the dipole.
  if (a.fock_out && a.fock_out_len > 0 && combined && a.fock_out_len == static_cast<long long>(npb)) {
    // The Fock matrix of each spin projected onto the primary set.
    Vec Fs(np);
    for (int sp = 0; sp < sets; ++sp) {
      const double sg = sp == 0 ? 1.0 : -1.0;
      for (std::size_t x = 0; x < np; ++x) Fs[x] = a.closed ? Fr[x] : F[x] + sg * f[x];
      const int occupied = a.closed ? std::max(k.nalpha, k.nbeta) : sp == 0 ? k.nalpha : k.nbeta;
      qm_project_fock(a.fock_out + sp * npb, Fs.data(), C.data() + sp * nn, occupied, nb, n);
    }
  } else if (a.fock_out && a.fock_out_len > 0) {
    if (a.fock_out_len != static_cast<long long>(np)) qm_scf_models_refuse("the Fock output must have the size of the packed basis");
    if (a.closed) {
      std::copy(Fr.begin(), Fr.end(), a.fock_out);
    } else {
      for (std::size_t x = 0; x < np; ++x) {
        a.fock_out[x] = F[x] + f[x];
        a.fock_out[np + x] = F[x] - f[x];
      }
    }
  }
  if (a.print >= 2 && two_set) {
    // The orbital tables: one with the doubly and singly occupied orbitals
    // (restricted), or one per spin.
    if (a.closed) {
      qm_print_orbitals(C.data(), e.data(), pattern.data(), n, n, std::min(k.nalpha, k.nbeta),
                        std::abs(k.nalpha - k.nbeta), N);
    } else {
      qm_print_orbitals(C.data(), e.data(), pattern.data(), n, n, k.nalpha, 0, N);
      qm_print_orbitals(C.data() + nn, e.data() + n, pattern.data(), n, n, k.nbeta, 0, N);
    }
  } else if (a.print >= 2) {
    const char* en[2] = {a.closed ? "e:" : "ea:", "eb:"};
    const char* cn[2] = {a.closed ? "C:" : "Ca:", "Cb:"};
    for (int s = 0; s < sets; ++s) {
      std::printf("%s\n", en[s]);
      out_print_matrix(e.data() + static_cast<std::size_t>(s) * n, 1, n, 0);
      std::printf("%s\n", cn[s]);
      out_print_matrix(C.data() + s * nn, n, n, 0);
    }
  }
  Vec dD(h);
  for (int i = 0; i < n; ++i) dD[qm_scf_models_pk(i, i)] -= D0[static_cast<std::size_t>(i)];
  if (coulomb_flag >= 0) {
    // The tensor with the cubic terms of the final dD on each atom's first-set block.
    qm_export_coulomb_blocks(a.coulomb_export, tensor.data(), pattern.data(), N, 4, coulomb_flag);
    qm_export_cubic_blocks(a.coulomb_export, dD.data(), size3 > 0 ? cubic.data() : nullptr, pattern.data(), N);
  }
  if (onecentre_flag >= 0) qm_export_onecentre_blocks(a.onecentre_export, onecentre.data(), pattern.data(), N, onecentre_flag);
  if (a.dipole)
    for (int c = 0; c < 3; ++c) {
      a.dipole[c] = qm_scf_models_ptrace(M.data() + c * np, dD.data(), n);
      for (std::size_t x = 0; x < nm; ++x) a.dipole[c] += 2.0 * Mps[c * nm + x] * X[x];
    }
  if (!two_set) return;
  if (a.density_out && a.fock_out_len == static_cast<long long>(np))
    for (std::size_t x = 0; x < np; ++x) {
      if (a.closed) {
        a.density_out[x] = 0.5 * h[x];
      } else {
        a.density_out[x] = 0.5 * (h[x] + m[x]);
        a.density_out[np + x] = 0.5 * (h[x] - m[x]);
      }
    }
  if (a.bond_orders) qm_block_pair_norms(a.bond_orders, h.data(), m.data(), pattern.data(), N);
  if (a.atom_values) qm_block_diag_sums(a.atom_values, h.data(), pattern.data(), N);
}

} // namespace talvero
