// The pair-coordinate evaluators of the DM model (codes -3/-2 and -9).
#include "models/dm_pair/dm_pair_evaluators.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_charge_relax.hpp"
#include "models/dm/dm_charge_terms.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/dm/dm_moment_terms.hpp"
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm/dm_std_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_eb_term.hpp"
#include "models/dm_blocks/dm_eda_term.hpp"
#include "models/dm_blocks/dm_eha_term.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_blocks_ph.hpp"
#include "models/dm_pair/dm_density.hpp"
#include "models/dm_pair/dm_objective.hpp"
#include "models/dm_pair/dm_fit_terms.hpp"
#include "models/dm_pair/dm_solvers.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"
#include "runtime/run.hpp"

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace {

constexpr double kDmPairEvaluatorsStartAngle = 1.0471975511965976; // pi/3
constexpr double kTol12 = 0.000244140625;          // 2^-12
constexpr double kTol16 = 1.52587890625e-05;       // 2^-16
constexpr double kTol24 = 5.960464477539063e-08;   // 2^-24
constexpr double kTol32 = 2.3283064365386963e-10;  // 2^-32
constexpr double kMaxStep = 0.015625;              // 2^-6
constexpr double kTol36 = 1.4551915228366852e-11;  // 2^-36

// The objective's per-atom and per-pair data of one geometry, and the
// variable vector with its start values.
struct pair_stage {
  std::vector<int> tix, flags;
  std::vector<double> targets, w, fit, S, x;
  int n = 0, b = 0, nf = 0, P = 0, layout = 0, e = 0;
  dm_objective_context ctx(const double* R, double a2) const {
    return {S.data(), targets.data(), R, 0.0, a2, w.data(), fit.data(), flags.data(), n, e};
  }
};

// Types, flags, weights and the switch vector; targets left to the caller.
void stage_setup(pair_stage& s, const dm_pair_model_args& a, int layout, int e) {
  const int n = a.n;
  s.n = n;
  s.layout = layout;
  s.e = e;
  s.tix.assign(n, 0);
  s.flags.assign(n, 0);
  std::vector<int> levels(2 * static_cast<std::size_t>(n));
  dm_require_types(s.tix.data(), levels.data(), a.element_numbers, a.params, n);
  dm_require_distinct(a.positions, n);
  dm_atom_set_counts(s.flags.data(), &s.nf, s.tix.data(), a.params, n);
  s.b = dm_count_nonzero(s.flags.data(), n);
  s.P = dm_pair_count(n, s.b, layout);
  s.w.assign(static_cast<std::size_t>(n + s.b), 0.0);
  dm_atom_oa_weights(s.w.data(), s.flags.data(), s.tix.data(), a.params, n);
  s.fit.assign(static_cast<std::size_t>(n) * (n - 1) / 2 + static_cast<std::size_t>(s.b) *
                                                               (s.b > 0 ? s.b - 1 : 0),
               0.0);
  dm_pair_ob_weights(s.fit.data(), s.flags.data(), s.tix.data(), a.params, n);
  s.S.assign(dm_switch_vector_length(s.flags.data(), n), 0.0);
  dm_pair_switch_vector(s.S.data(), a.positions, s.flags.data(), s.tix.data(), a.params, n);
}

// Start values: angles pi/3, pair values sqrt of the switch values, pi
// vectors along the bonds, atom variables 0.
void stage_start(pair_stage& s, const double* R) {
  s.x.assign(dm_variable_count(s.flags.data(), s.n, s.layout, s.e), 0.0);
  if (s.layout == 0) {
    for (int k = 0; k < s.b; ++k) s.x[k] = kDmPairEvaluatorsStartAngle;
    dm_bond_pair_features(s.x.data() + s.b, s.S.data(), R, s.flags.data(), s.n, 0, kDmPairEvaluatorsStartAngle);
  } else {
    dm_bond_pair_features(s.x.data(), s.S.data(), R, s.flags.data(), s.n, 1, kDmPairEvaluatorsStartAngle);
  }
}

void print_coords(const pair_stage& s, const double* R) {
  dm_print_pair_coords(s.x.data(), R, s.flags.data(), s.n, s.layout, 0.0);
}

dm_solver_settings settings(double tol, double step, int layout, int maxit, int print,
                            double block_coefficient = 0) {
  dm_solver_settings st;
  st.tolerance = tol;
  st.step = step;
  st.block_coefficient = block_coefficient;
  st.layout = layout;
  st.max_iterations = maxit;
  st.print = print;
  return st;
}

// Density matrix (atom variables on the diagonal, halved) and pair orders.
void stage_outputs(const pair_stage& s, const dm_pair_model_args& a) {
  const double* R = a.positions;
  if (a.print) {
    print_coords(s, R);
    dm_print_atom_blocks(s.x.data() + s.P, s.flags.data(), s.n);
    dm_density_print(s.targets.data(), s.x.data(), R, s.flags.data(), s.nf, s.n, s.layout, s.e);
  }
  if (a.density) {
    dm_density_matrix(a.density, s.x.data(), s.x.data() + s.P, R, s.flags.data(), s.n, s.layout,
                      1);
    const std::size_t m = static_cast<std::size_t>(s.nf) * (s.nf + 1) / 2;
    for (std::size_t k = 0; k < m; ++k) a.density[k] *= 0.5;
    if (a.option == 3) dm_density_cube(a.density, s.flags.data(), s.n);
  }
  if (a.pair_orders) dm_pair_orders(a.pair_orders, s.x.data(), R, s.flags.data(), s.n, s.layout);
}

// The charge flows of code -8 with what their derivatives need: the dense
// switch Laplacian L, M^-1 of M = L diag(eta) L + k1 L + k2 I (through the
// eigenvalue magnitudes), the hardness, chi' = chi + eta q0, the flows
// p = -M^-1 L chi' and the shifts dq = L p.
struct charge_flows {
  std::vector<double> L, Minv, eta, chip, p, dq;
  int n = 0;
  void mul(double* y, const std::vector<double>& A, const double* x) const {
    for (int i = 0; i < n; ++i) {
      double t = 0;
      for (int j = 0; j < n; ++j) t += A[static_cast<std::size_t>(i) * n + j] * x[j];
      y[i] = t;
    }
  }
  // y = -M^-1 L x.
  void flow(double* y, const double* x) const {
    std::vector<double> Lx(n);
    mul(Lx.data(), L, x);
    mul(y, Minv, Lx.data());
    for (int i = 0; i < n; ++i) y[i] = -y[i];
  }
};

charge_flows model8_flows(const int* tix, const double* R, const int* Z, const dmdata_rec* dm,
                          int Q, int n) {
  charge_flows f;
  f.n = n;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  std::vector<int> t2(n), lm(2 * static_cast<std::size_t>(n)), named(n, -1), bonds(nn, 0);
  dm_require_types(t2.data(), lm.data(), Z, dm, n);
  dm_require_named(named.data(), bonds.data(), tix, R, Z, dm, n);
  std::vector<double> lv(2 * static_cast<std::size_t>(n)), q0(n), chi(n);
  dm_named_type_levels(lv.data(), named.data(), dm, n);
  dm_require_electrons(lm.data(), n, Q);
  dm_fill_levels(q0.data(), lv.data(), lm.data(), n, Q);
  f.eta.assign(n, 0.0);
  dm_atom_ua_uv(chi.data(), f.eta.data(), tix, dm, n);
  f.chip.assign(n, 0.0);
  for (int i = 0; i < n; ++i) f.chip[i] = chi[i] + f.eta[i] * q0[i];
  std::vector<double> Lp(static_cast<std::size_t>(n) * (n + 1) / 2);
  dm_switch_laplacian(Lp.data(), R, tix, dm, n);
  f.L.assign(nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      f.L[static_cast<std::size_t>(i) * n + j] = f.L[static_cast<std::size_t>(j) * n + i] =
          Lp[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
  const double k1 = dm->ws[0], k2 = dm->ws[1];
  std::vector<double> M(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double t = 0;
      for (int k = 0; k < n; ++k)
        t += f.L[static_cast<std::size_t>(i) * n + k] * f.eta[k] *
             f.L[static_cast<std::size_t>(k) * n + j];
      M[static_cast<std::size_t>(i) * (i + 1) / 2 + j] =
          t + k1 * f.L[static_cast<std::size_t>(i) * n + j] + (i == j ? k2 : 0.0);
    }
  std::vector<double> V(nn), lambda(n);
  eig_sym(M.data(), V.data(), lambda.data(), n);
  f.Minv.assign(nn, 0.0);
  for (int k = 0; k < n; ++k) {
    const double* v = V.data() + static_cast<std::size_t>(k) * n;
    const double s = 1.0 / std::fabs(lambda[k]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) f.Minv[static_cast<std::size_t>(i) * n + j] += s * v[i] * v[j];
  }
  f.p.assign(n, 0.0);
  f.dq.assign(n, 0.0);
  f.flow(f.p.data(), f.chip.data());
  f.mul(f.dq.data(), f.L, f.p.data());
  return f;
}

// H (packed n3 x n3) += X^T Y + Y^T X for X, Y of n3 rows of m (row c
// belongs to coordinate c).
void add_sym_product(double* H, const double* X, const double* Y, int n3, int m) {
  for (int c = 0; c < n3; ++c) {
    const double* xc = X + static_cast<std::size_t>(c) * m;
    const double* yc = Y + static_cast<std::size_t>(c) * m;
    double* row = H + static_cast<std::size_t>(c) * (c + 1) / 2;
    for (int d = 0; d <= c; ++d) {
      const double* xd = X + static_cast<std::size_t>(d) * m;
      const double* yd = Y + static_cast<std::size_t>(d) * m;
      double t = 0;
      for (int k = 0; k < m; ++k) t += xc[k] * yd[k] + yc[k] * xd[k];
      row[d] += t;
    }
  }
}

// Everything the derivatives of code -8 read: the variables at the minimum
// with their objective, the charges with their flows, the potentials and
// the term parameters, and the adjoints of the flows (a1, u, s) and of the
// stationarity of the objective (z; hS its switch-vector part).
struct model8_point {
  const pair_stage* s = nullptr;
  const dm_objective_context* c = nullptr;
  const dmdata_rec* dm = nullptr;
  const double* R = nullptr;
  const double* field = nullptr;
  int n = 0;
  int print = 0;
  std::vector<double> q, G, J, phi, h, da, gW;
  charge_flows f;
  std::vector<double> a1, u, sv, z, hS;
  dm_fit_context fit() const {
    return {s->S.data(), R, s->w.data() + n, s->fit.data(), s->flags.data(), n};
  }
};

// The adjoints: a1 = -M^-1 L phi, u = eta (L a1) + phi + k1 a1,
// s = eta dq + chi' for the flows; z = -H^-1 dE/dW for the variables.
void model8_adjoints(model8_point& p, const int* Z, int Q) {
  const int n = p.n;
  const pair_stage& s = *p.s;
  p.f = model8_flows(s.tix.data(), p.R, Z, p.dm, Q, n);
  const double k1 = p.dm->ws[0];
  std::vector<double> y1(n);
  p.a1.assign(n, 0.0);
  p.u.assign(n, 0.0);
  p.sv.assign(n, 0.0);
  p.f.flow(p.a1.data(), p.phi.data());
  p.f.mul(y1.data(), p.f.L, p.a1.data());
  for (int i = 0; i < n; ++i) {
    p.u[i] = p.f.eta[i] * y1[i] + p.phi[i] + k1 * p.a1[i];
    p.sv[i] = p.f.eta[i] * p.f.dq[i] + p.f.chip[i];
  }
  p.z.assign(s.x.size(), 0.0);
  dm_solve_cg(p.z.data(), p.gW.data(), s.x.data(), *p.c, kTol36, 1024, p.print);
  if (p.print) {
    double e2b = 0;
    for (std::size_t k = 0; k < p.z.size(); ++k) e2b += p.z[k] * p.gW[k];
    std::printf("e2b = %11.8lf\n", e2b);
  }
  p.hS.assign(s.S.size(), 0.0);
  dm_fit_switch_dcoord(p.z.data(), s.x.data(), p.hS.data(), p.fit());
}

// Total gradient: explicit terms, the flow route (p, u), (s, a1), the
// switch route of the adjoint and the objective's own position dependence.
void model8_gradient(double* grad, const model8_point& p) {
  const int n = p.n;
  const pair_stage& s = *p.s;
  const double* R = p.R;
  const double* x = s.x.data();
  std::fill(grad, grad + 3 * n, 0.0);
  dm_core_grad(grad, R, s.tix.data(), p.dm, n);
  dm_coulomb_grad(grad, p.q.data(), R, s.tix.data(), p.dm, n);
  dm_switch_laplacian_grad(grad, p.f.p.data(), p.u.data(), R, s.tix.data(), p.dm, n);
  dm_switch_laplacian_grad(grad, p.sv.data(), p.a1.data(), R, s.tix.data(), p.dm, n);
  dm_pair_switch_vector_grad(grad, p.hS.data(), R, s.flags.data(), s.tix.data(), p.dm, n);
  dm_eb_grad(grad, x, R, s.flags.data(), s.tix.data(), p.dm, n);
  dm_eha_grad(grad, x, p.G.data(), R, p.h.data(), s.flags.data(), n);
  dm_eda_grad(grad, x, p.G.data(), R, p.da.data(), s.flags.data(), n);
  dm_objective_grad_dcoord(grad, p.z.data(), x, *p.c);
  if (p.field)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) grad[3 * i + k] -= p.q[i] * p.field[k];
}

// Total Hessian (packed 3N x 3N, written) and, when dmu is given, the
// dipole derivatives. Rows c of the derivative matrices belong to the
// coordinate c. The charges: O = dq/dX and D1 = dp/dX from the
// differentiated flow equations; the variables: A = dW/dX from one
// response solve per coordinate. The mixed matrix CX collects the mixed
// second derivatives of E and of the adjoint-weighted objective plus half
// the variable Hessian along A, so that A^T CX + CX^T A holds all terms in
// the variables; Z collects the coordinate derivatives of the charge
// potentials plus half their derivatives along (A, O).
void model8_hessian(double* H, double* dmu, const model8_point& p) {
  const int n = p.n, n3 = 3 * n;
  const pair_stage& s = *p.s;
  const double* R = p.R;
  const double* x = s.x.data();
  const int* tix = s.tix.data();
  const int* flags = s.flags.data();
  const int L = static_cast<int>(s.x.size());
  const int nS = static_cast<int>(s.S.size());
  const std::size_t rows_n = static_cast<std::size_t>(n3) * n;
  const std::size_t rows_L = static_cast<std::size_t>(n3) * L;
  const std::size_t rows_S = static_cast<std::size_t>(n3) * nS;
  std::fill(H, H + static_cast<std::size_t>(n3) * (n3 + 1) / 2, 0.0);

  // Flow route: O = (dL) p, A2 = (dL) u, B1 = (dL) s, B2 = (dL) a1.
  std::vector<double> O(rows_n, 0.0), A2(rows_n, 0.0), B1(rows_n, 0.0), B2(rows_n, 0.0),
      D1(rows_n, 0.0), Zq(rows_n, 0.0), t(n), t2(n);
  dm_switch_laplacian_hess(H, O.data(), A2.data(), p.f.p.data(), p.u.data(), R, tix, p.dm, n);
  dm_switch_laplacian_hess(H, B1.data(), B2.data(), p.sv.data(), p.a1.data(), R, tix, p.dm, n);
  // M dp = -(dL s + k1 dL p + L eta dL p); dq = dL p + L dp.
  const double k1 = p.dm->ws[0];
  for (int c = 0; c < n3; ++c) {
    double* o = O.data() + static_cast<std::size_t>(c) * n;
    double* b1 = B1.data() + static_cast<std::size_t>(c) * n;
    double* d1 = D1.data() + static_cast<std::size_t>(c) * n;
    for (int i = 0; i < n; ++i) t[i] = p.f.eta[i] * o[i];
    p.f.mul(t2.data(), p.f.L, t.data());
    for (int i = 0; i < n; ++i) b1[i] += k1 * o[i] + t2[i];
    p.f.mul(d1, p.f.Minv, b1);
    for (int i = 0; i < n; ++i) d1[i] = -d1[i];
    p.f.mul(t2.data(), p.f.L, d1);
    for (int i = 0; i < n; ++i) o[i] += t2[i];
  }

  // Variable response: H_W A_c = -(total d/dX_c of dF/dW, switch chain
  // included).
  std::vector<double> V(rows_S, 0.0), Rx(rows_L, 0.0), A(rows_L, 0.0), G2(rows_S, 0.0);
  dm_pair_switch_vector_dgeom(V.data(), R, flags, tix, p.dm, n);
  dm_objective_cross(Rx.data(), x, V.data(), *p.c);
  for (int c = 0; c < n3; ++c) {
    const std::size_t at = static_cast<std::size_t>(c) * L;
    if (dm_solve_cg(A.data() + at, Rx.data() + at, x, *p.c, kTol36, 1024, p.print) != 0) {
      std::printf("DM model code -8: the response of the pair coordinates to coordinate %d "
                  "did not converge, no Hessian!\n",
                  c + 1);
      run_abort();
    }
  }

  // Explicit second derivatives and the adjoint-weighted objective.
  const dm_fit_context fc = p.fit();
  dm_fit_switch_dcoord_dgeom(p.z.data(), x, G2.data(), fc);
  dm_core_hess(H, R, tix, p.dm, n);
  dm_coulomb_hess(H, Zq.data(), p.q.data(), R, tix, p.dm, n);
  dm_pair_switch_vector_hess(H, p.hS.data(), R, flags, tix, p.dm, n);
  add_sym_product(H, V.data(), G2.data(), n3, nS);
  dm_objective_hess(H, p.z.data(), x, *p.c);

  // Terms in the variables.
  std::vector<double> CX(rows_L, 0.0), third(L);
  const double* G = p.G.data();
  dm_eb_hess(H, CX.data(), x, A.data(), R, flags, tix, p.dm, L, n);
  dm_eha_hess(H, x, G, R, p.h.data(), flags, n);
  dm_eda_hess(H, x, G, R, p.da.data(), flags, n);
  dm_eha_cross(CX.data(), x, Zq.data(), G, R, p.h.data(), flags, L, n);
  dm_eha_coord_hess(CX.data(), A.data(), x, Zq.data(), O.data(), G, R, p.h.data(), flags, L, n,
                    n3);
  dm_eda_cross(CX.data(), x, Zq.data(), G, R, p.da.data(), flags, L, n);
  dm_eda_coord_hess(CX.data(), A.data(), x, Zq.data(), O.data(), G, R, p.da.data(), flags, L, n,
                    n3);
  dm_objective_cross_dcoord(CX.data(), x, p.z.data(), V.data(), *p.c);
  for (int c = 0; c < n3; ++c) {
    const std::size_t at = static_cast<std::size_t>(c) * L;
    dm_objective_third(third.data(), x, p.z.data(), A.data() + at, *p.c);
    for (int k = 0; k < L; ++k) CX[at + k] += 0.5 * third[k];
  }
  add_sym_product(H, A.data(), CX.data(), n3, L);

  // Terms in the charges: the field's potential -x_i . f moves with atom
  // i; Zq += J O / 2 gives O^T J O in the symmetric product.
  if (p.field)
    for (int i = 0; i < n; ++i)
      for (int m = 0; m < 3; ++m) Zq[static_cast<std::size_t>(3 * i + m) * n + i] -= p.field[m];
  for (int c = 0; c < n3; ++c) {
    const double* o = O.data() + static_cast<std::size_t>(c) * n;
    double* zc = Zq.data() + static_cast<std::size_t>(c) * n;
    for (int i = 0; i < n; ++i) {
      double jo = 0;
      for (int j = 0; j < n; ++j) {
        const int hi = i > j ? i : j, lo = i > j ? j : i;
        jo += p.J[static_cast<std::size_t>(hi) * (hi + 1) / 2 + lo] * o[j];
      }
      zc[i] += 0.5 * jo;
    }
    double* b2 = B2.data() + static_cast<std::size_t>(c) * n;
    for (int i = 0; i < n; ++i) b2[i] *= p.f.eta[i];
  }
  add_sym_product(H, A2.data(), D1.data(), n3, n);
  add_sym_product(H, B2.data(), O.data(), n3, n);
  add_sym_product(H, O.data(), Zq.data(), n3, n);

  if (dmu) {
    // mu = -sum_i q_i x_i: the charges' response, then -q_i on atom i's
    // own diagonal.
    for (int c = 0; c < n3; ++c) {
      const double* o = O.data() + static_cast<std::size_t>(c) * n;
      for (int k = 0; k < 3; ++k) {
        double d = 0;
        for (int i = 0; i < n; ++i) d -= R[3 * i + k] * o[i];
        dmu[3 * c + k] = d;
      }
    }
    dm_block3_sub_diag(dmu, p.q.data(), n);
  }
}

} // namespace

void dm_eval_m3(const dm_pair_model_args& a) {
  if (a.n <= 0) return;
  constexpr int kBits = 3;
  constexpr double kPop = 2.0;
  pair_stage s;
  stage_setup(s, a, a.layout ? 1 : 0, kBits);
  s.targets.assign(a.n, 0.0);
  dm_atom_valence(s.targets.data(), s.tix.data(), a.params, a.n);
  const double* R = a.positions;
  const dm_objective_context c = s.ctx(R, kPop);
  if (a.print) dm_print_pair_switch_vector(nullptr, s.S.data(), s.flags.data(), s.n);
  stage_start(s, R);
  if (a.print) print_coords(s, R);
  if (s.layout == 0) {
    dm_opt_quartic(s.x.data(), c, settings(kTol32, 0, 0, 512, a.print, kPop));
    if (a.print) print_coords(s, R);
    dm_density_blocks(s.x.data() + s.P, s.x.data(), s.targets.data(), R, s.w.data(),
                      s.flags.data(), 0.5, s.n);
  } else {
    // One refinement of the start values from their own atom blocks.
    std::vector<double> B(dm_block_length(s.flags.data(), s.n)), y(s.x.begin(),
                                                                   s.x.begin() + s.P);
    dm_blocks_ph(B.data(), s.x.data(), R, s.flags.data(), s.n);
    dm_coord_refine_ph(B.data(), y.data(), s.x.data(), s.S.data(), R, s.flags.data(), s.n);
    for (int k = 0; k < s.P; ++k) s.x[k] = y[k];
    if (a.print) print_coords(s, R);
  }
  dm_opt_cg(s.x.data(), c, settings(kTol24, kMaxStep, s.layout, 512, a.print));
  if (a.print) print_coords(s, R);
  const int rc = dm_opt_newton(s.x.data(), c, settings(kTol24, kMaxStep, s.layout, 256, a.print));
  if (rc == -1 && a.status) *a.status = 1;
  stage_outputs(s, a);
}

void dm_eval_m9(const dm_pair_model_args& a) {
  if (a.n <= 0) {
    if (a.status) *a.status = 0;
    return;
  }
  constexpr int kBits = 11;
  constexpr double kPop = 1.0;
  pair_stage s;
  // Charge stage: the populations are the targets of the pair stage.
  s.targets.assign(a.n, 0.0);
  dm_eval_charge_relax(s.targets.data(), a.positions, a.element_numbers, a.status, a.params,
                       a.total_charge, a.n, a.print);
  if (a.populations)
    for (int i = 0; i < a.n; ++i) a.populations[i] = s.targets[i];
  stage_setup(s, a, 0, kBits);
  const double* R = a.positions;
  const dm_objective_context c = s.ctx(R, kPop);
  stage_start(s, R);
  if (a.print) print_coords(s, R);
  dm_opt_quartic(s.x.data(), c, settings(kTol12, 0, 0, 128, a.print, kPop));
  if (a.print) {
    print_coords(s, R);
    dm_print_atom_blocks(s.x.data() + s.P, s.flags.data(), s.n);
  }
  dm_opt_cg(s.x.data(), c, settings(kTol16, kMaxStep, 0, 512, a.print));
  if (a.print) {
    print_coords(s, R);
    dm_print_atom_blocks(s.x.data() + s.P, s.flags.data(), s.n);
  }
  const int rc = dm_opt_newton(s.x.data(), c, settings(kTol24, kMaxStep, 0, 256, a.print));
  if (rc == -1 && a.status) *a.status = 1;
  stage_outputs(s, a);
}

void dm_eval_model8(const dm_model8_args& m) {
  const dm_pair_model_args& a = m.pair;
  const int n = a.n;
  if (n <= 0) {
    if (a.status) *a.status = 0;
    if (m.energy) *m.energy = 0;
    if (m.dipole) m.dipole[0] = m.dipole[1] = m.dipole[2] = 0;
    return;
  }
  const dmdata_rec* dm = a.params;
  const double* R = a.positions;
  constexpr int kBits = 11;
  constexpr double kPop = 1.0;
  pair_stage s;
  stage_setup(s, a, 0, kBits);
  {
    // Every atom needs its environment type (the run stops otherwise).
    std::vector<int> named(n, -1), bonds(static_cast<std::size_t>(n) * n, 0);
    dm_require_named(named.data(), bonds.data(), s.tix.data(), R, a.element_numbers, dm, n);
  }
  if (a.print) {
    const int Nt = dm_pair_count(n, s.b, 0);
    std::printf(" Na = %d Nt = %d Nd = %d\n", s.b, Nt, n + 9 * s.b);
  }

  // Charges: G = v + q from the flow relaxation of the integer start.
  int flag = 0;
  std::vector<double> G(n), v(n), q(n);
  dm_eval_charge_relax(G.data(), R, a.element_numbers, &flag, dm, a.total_charge, n, a.print);
  dm_atom_valence(v.data(), s.tix.data(), dm, n);
  for (int i = 0; i < n; ++i) q[i] = G[i] - v[i];
  if (a.populations)
    for (int i = 0; i < n; ++i) a.populations[i] = G[i];

  // Pair coordinates, angles and atom variables at the objective's minimum.
  s.targets = v;
  const dm_objective_context c = s.ctx(R, kPop);
  stage_start(s, R);
  const int rc = dm_opt_quartic(s.x.data(), c, settings(kTol36, 0, 0, 128, a.print, 0.0));
  if (rc < 0) flag |= 2;
  if (a.status) *a.status = flag;

  // Fixed terms.
  double E0a = 0, E0v = 0;
  dm_reference_energy(&E0a, s.tix.data(), dm, n);
  dm_core_energy(&E0v, R, s.tix.data(), dm, n);

  // Ev = a.q + q^T J q / 2 with b on the diagonal of J; phi = J q + a.
  std::vector<double> ea(n), eb(n), J(static_cast<std::size_t>(n) * (n + 1) / 2), phi(n);
  dm_atom_ea_uv(ea.data(), eb.data(), s.tix.data(), dm, n);
  dm_coulomb_matrix(J.data(), R, s.tix.data(), dm, n);
  for (int i = 0; i < n; ++i) J[static_cast<std::size_t>(i) * (i + 1) / 2 + i] += eb[i];
  double Ev = 0;
  for (int i = 0; i < n; ++i) {
    double Jq = 0;
    for (int j = 0; j < n; ++j) {
      const int hi = i > j ? i : j, lo = i > j ? j : i;
      Jq += J[static_cast<std::size_t>(hi) * (hi + 1) / 2 + lo] * q[j];
    }
    phi[i] = Jq + ea[i];
    Ev += ea[i] * q[i] + 0.5 * q[i] * Jq;
  }
  // Er: the potential -x.f of the field at each atom.
  double Er = 0;
  if (m.field)
    for (int i = 0; i < n; ++i) {
      const double u =
          -(R[3 * i] * m.field[0] + R[3 * i + 1] * m.field[1] + R[3 * i + 2] * m.field[2]);
      Er += q[i] * u;
      phi[i] += u;
    }

  // Pair-coordinate and occupation-block terms.
  std::vector<double> gW(s.x.size(), 0.0), h(static_cast<std::size_t>(s.b)), da(2 * n);
  dm_atom_ea_h(h.data(), s.flags.data(), s.tix.data(), dm, n);
  dm_atom_ea_dw(da.data(), s.tix.data(), dm, n);
  double Eb = 0, Eha = 0, Eda = 0;
  dm_eb_energy(&Eb, gW.data(), s.x.data(), R, s.flags.data(), s.tix.data(), dm, n);
  dm_eha_energy(&Eha, gW.data(), s.x.data(), phi.data(), G.data(), R, h.data(), s.flags.data(), n);
  dm_eda_energy(&Eda, gW.data(), s.x.data(), phi.data(), G.data(), R, da.data(), s.flags.data(),
                n);
  const double E = E0a + E0v + Ev + Eb + Eha + Eda + Er;
  if (m.energy) *m.energy = E;
  // Occupation blocks: the density blocks of the atom blocks with the
  // populations as traces.
  std::vector<double> Y(static_cast<std::size_t>(dm_block_vector_length(s.flags.data(), n)));
  {
    std::vector<double> ones(n, 1.0);
    dm_density_blocks(Y.data(), s.x.data(), G.data(), R, ones.data(), s.flags.data(), 0.0, n);
  }
  if (a.print) {
    dm_print_pair_coords(s.x.data(), R, s.flags.data(), n, 0, kTol24);
    dm_print_atom_blocks(Y.data(), s.flags.data(), n);
    std::printf(" E0a = %16.10lf\n E0v = %16.10lf\n Ev  = %16.10lf\n Eb  = %16.10lf\n"
                " Eha = %16.10lf\n Eda = %16.10lf\n",
                E0a, E0v, Ev, Eb, Eha, Eda);
    if (Er != 0) std::printf(" Er  = %16.10lf\n", Er);
    std::printf(" E   = %16.10lf\n", E);
  }
  if (m.dipole)
    for (int k = 0; k < 3; ++k) {
      double mu = 0;
      for (int i = 0; i < n; ++i) mu -= q[i] * R[3 * i + k];
      m.dipole[k] = mu;
    }
  if (m.field_response) std::fill(m.field_response, m.field_response + 6, 0.0);
  if (m.gradient || m.hessian) {
    model8_point p;
    p.s = &s;
    p.c = &c;
    p.dm = dm;
    p.R = R;
    p.field = m.field;
    p.n = n;
    p.print = a.print;
    p.q = std::move(q);
    p.G = std::move(G);
    p.J = std::move(J);
    p.phi = std::move(phi);
    p.h = std::move(h);
    p.da = std::move(da);
    p.gW = std::move(gW);
    model8_adjoints(p, a.element_numbers, a.total_charge);
    if (m.gradient) model8_gradient(m.gradient, p);
    if (m.hessian) model8_hessian(m.hessian, m.dipole_deriv, p);
  }
  if (a.density) {
    dm_density_matrix(a.density, s.x.data(), Y.data(), R, s.flags.data(), n, 0, 1);
    const std::size_t k2 = static_cast<std::size_t>(s.nf) * (s.nf + 1) / 2;
    for (std::size_t k = 0; k < k2; ++k) a.density[k] *= 0.5;
    if (a.option == 3) dm_density_cube(a.density, s.flags.data(), n);
  }
  if (a.pair_orders) dm_pair_orders(a.pair_orders, s.x.data(), R, s.flags.data(), n, 0);
}

} // namespace talvero
