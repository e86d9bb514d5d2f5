// Fit-basis optimisation: reference, exact pair integrals, the fitted
// objective with its analytic parameter gradient, and the Newton loop.
#include "scf/ri/ri_opt.hpp"

#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_param_gradient.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "methods/method_table.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/four_index.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/sym_product_rows.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/initial_guess.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_tests.hpp"
#include "scf/hf/small_scf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Length of a packed lower triangle of order n, and also the offset of row n in it: element (a, b)
// with a >= b sits at tri_opt(a) + b, so (3, 1) is at 6 + 1 = 7.
i64 tri_opt(i64 n) { return n * (n + 1) / 2; }

// The finite-difference step is 0.0001 in the logarithm of a parameter. The two factors are
// reciprocal to rounding, so a parameter multiplied by kUp and then by kDown returns to its value.
// The factor 10000 in the Hessian is the inverse of this step, so the three numbers must change
// together.
constexpr double kUp = 1.0001000050001667;   // exp(0.0001)
constexpr double kDown = 0.9999000049998333; // exp(-0.0001)
constexpr double kPenaltyWeight = -0.0001;
constexpr double kTrustRadius = 0.25;
constexpr int kMaxIterations = 32;

// Hartree-Fock in memory from the starting guess (the quasi-Newton start,
// then the small DIIS loop); leaves "Ca" (and "Cb").
void small_hf_reference() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int n = basis->nf;
  int closed = 1, Na = 0, Nb = 0;
  rec_read_as(rec::closed, &closed, 1);
  rec_read_as(rec::Na, &Na, 1);
  rec_read_as(rec::Nb, &Nb, 1);
  const i64 np = tri_opt(n);
  // The integrals are packed twice, over pairs of basis functions and then over pairs of pairs: n
  // = 10 gives np = 55 and 1540 values.
  std::vector<double> S(np), T(np), H(np), eri(tri_opt(np));
  double enuc = 0.0, e_elec = 0.0;
  int1e_stv_incore(mol, basis, &enuc, S.data(), T.data(), H.data(), eri.data());
  mem(mol, 0, -1);
  scf_small_quasi_newton_start(S.data(), H.data(), eri.data(), enuc, n, Na, Nb, closed);
  // Cb and eb stay empty for a closed shell, and the loop below then receives null pointers for
  // them.
  std::vector<double> Ca(i64{n} * n), Cb, ea(n), eb;
  rec_read_as(rec::Ca, Ca.data(), i64{n} * n);
  if (closed == 0) {
    Cb.resize(i64{n} * n);
    eb.resize(n);
    rec_read_as(rec::Cb, Cb.data(), i64{n} * n);
  }
  scf_small_loop(S.data(), H.data(), eri.data(), Ca.data(), closed ? nullptr : Cb.data(),
                 ea.data(), closed ? nullptr : eb.data(), &e_elec, n, Na, Nb, closed);
  std::printf(" E = %16.8lf\n", enuc + e_elec);
  rec_write_as(rec::Ca, Ca.data(), i64{n} * n);
  rec_write_as(rec::ea, ea.data(), n);
  if (closed == 0) {
    rec_write_as(rec::Cb, Cb.data(), i64{n} * n);
    rec_write_as(rec::eb, eb.data(), n);
  }
  std::fflush(stdout);
}

// The reference step runs under theory "HF"; "theory" is restored.
void reference_step() {
  // Both buffers are zeroed over their full 64 bytes, because the record is read and written at
  // that fixed length and not at the length of the word.
  char saved[64] = {};
  rec_read_as(rec::theory, saved, 64);
  char hf[64] = {};
  std::strcpy(hf, "HF");
  rec_write_as(rec::theory, hf, 64);
  scf_initial_guess();
  small_hf_reference();
  rec_write_as(rec::theory, saved, 64);
}

// Dimensions shared by the steps below. The pairs (j, i) run over nj x na orbitals: nj equals na
// for RIHF and nbf otherwise. ncore is nonzero only for the DFT runner, and np counts the packed
// pairs of basis functions.
struct Sizes {
  int nbf = 0, nfit = 0, na = 0, nj = 0, ncore = 0;
  i64 np = 0;
};

// The exact matrix M (nj x Na, element (j, i) at j + nj i): (ij|ij) for
// Ncore <= i < Na, Ncore <= j < nj; with core orbitals M(0, 0) holds the
// sum over core pairs of (ii|jj).
std::vector<double> exact_pair_integrals(const basis_rec* basis, const double* C, const Sizes& z) {
  const int N = z.nbf;
  const i64 np = z.np;
  std::vector<double> G(tri_opt(np) + 1);
  int2e_eri_full_incore(basis, G.data(), 1e-16);
  std::vector<double> M(static_cast<std::size_t>(z.nj) * z.na, 0.0);
  // Looks up (p|q) for pair indices in either order, since only the triangle p >= q is stored.
  const auto g = [&](i64 p, i64 q) { return p >= q ? G[tri_opt(p) + q] : G[tri_opt(q) + p]; };
  if (z.ncore > 0) {
    // D' (packed, diagonal halved), J = 2 G D', E0 = D'.J.
    std::vector<double> Dp(np, 0.0);
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n) {
        double d = 0.0;
        for (int k = 0; k < z.ncore; ++k) d += C[m + i64{N} * k] * C[n + i64{N} * k];
        // An off-diagonal pair is stored once but stands for two elements of the full matrix.
        // Halving the diagonal instead lets a full sum be written as twice the packed one.
        Dp[tri_opt(m) + n] = m == n ? 0.5 * d : d;
      }
    double E0 = 0.0;
    for (i64 p = 0; p < np; ++p) {
      double J = 0.0;
      for (i64 q = 0; q < np; ++q) J += g(p, q) * Dp[q];
      E0 += Dp[p] * 2.0 * J;
    }
    // The full sum is 4 D'.G.D', and E0 already carries one factor 2. With one basis function,
    // coefficient 1 and integral g: D' = 0.5, J = 0.5 g, E0 = 0.5 g, so M(0, 0) = g.
    M[0] = 2.0 * E0;
  }
  std::vector<double> half(static_cast<std::size_t>(N) * np), K(static_cast<std::size_t>(N) * N);
  for (int i = z.ncore; i < z.na; ++i) {
    const double* ci = C + i64{N} * i;
    mat_pair_products(half.data(), ci, G.data(), N, 1); // [l][mn] = (mn|l i)
    // K(m, l) = sum_n (mn|l i) c_n, with orbital i now on both sides. Contracting it with c_j
    // twice below gives (ji|li) summed to (ij|ij), so K is built once per i and reused for each j.
    for (int m = 0; m < N; ++m)
      for (int l = 0; l < N; ++l) {
        const double* row = half.data() + i64{l} * np;
        double s = 0.0;
        for (int n = 0; n < N; ++n) s += row[tri_opt(std::max(m, n)) + std::min(m, n)] * ci[n];
        K[m + i64{N} * l] = s;
      }
    // Starting at ncore leaves the elements with one or two core indices at zero, apart from the
    // lumped (0, 0). lump_core clears the same columns on the fitted side, so the two can be
    // subtracted element by element.
    for (int j = z.ncore; j < z.nj; ++j) {
      const double* cj = C + i64{N} * j;
      double s = 0.0;
      for (int m = 0; m < N; ++m)
        for (int l = 0; l < N; ++l) s += cj[m] * K[m + i64{N} * l] * cj[l];
      M[j + i64{z.nj} * i] = s;
    }
  }
  return M;
}

// Work space and results of one evaluation of the objective.
struct Evaluation {
  std::vector<double> V, U, w, Vinv, R3, B, W, Wx, G, X, gE, gC;
  double S_fit = 0.0, penalty = 0.0, F = 0.0;
};

// Holds pointers without owning them: C aims at the orbital array of the caller, params at the
// live parameters of the fit basis, and slots at the gradient arrays of one Evaluation. Those must
// outlive it and must not be reallocated.
struct Problem {
  Sizes z;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  const double* C = nullptr;
  std::vector<double*> params, slots;
  int ne = 0, nc = 0;
};

// Core lumping on the columns (j, i) of a Nfit x (nj Na) array.
void lump_core(double* A, const Sizes& z) {
  if (z.ncore == 0) return;
  const i64 nf = z.nfit;
  const auto col = [&](int j, int i) { return A + nf * (j + i64{z.nj} * i); };
  // The diagonal core columns have to be summed before the loop below clears them. With ncore = 2,
  // column (1, 1) is added to (0, 0), and then (1, 0), (0, 1), (1, 1) and the other columns
  // touching a core orbital are zeroed.
  for (int i = 1; i < z.ncore; ++i)
    for (i64 P = 0; P < nf; ++P) col(0, 0)[P] += col(i, i)[P];
  for (int i = 0; i < z.na; ++i)
    for (int j = 0; j < z.nj; ++j) {
      if (i == 0 && j == 0) continue;
      if (i < z.ncore || j < z.ncore) std::fill(col(j, i), col(j, i) + nf, 0.0);
    }
}

// One evaluation: F = 0.5 S_fit + penalty and its gradient in the
// logarithms of the parameters (g, one per parameter).
void evaluate(const Problem& pb, Evaluation& ev, double* g) {
  const Sizes& z = pb.z;
  const i64 nf = z.nfit, cols = i64{z.nj} * z.na;
  // The parameters differ from call to call, so the metric and the three-index integrals are
  // rebuilt from zero each time; nothing is carried over from the previous evaluation.
  ev.V.assign(tri_opt(nf) + 1, 0.0);
  ev.R3.assign(z.np * nf + 1, 0.0);
  int2e_aux_coulomb_metric(ev.V.data(), pb.fit, 0, 0.0);
  int2e_coulomb3c_full_incore(pb.basis, pb.fit, ev.R3.data(), 1e-16);
  // V^-1 from the eigenvectors scaled by 1/sqrt of their eigenvalues.
  ev.U.assign(nf * nf + 1, 0.0);
  ev.w.assign(nf + 1, 0.0);
  std::vector<double> A(ev.V);
  eig_jacobi(A.data(), ev.U.data(), ev.w.data(), static_cast<int>(nf), 0);
  // The scaling below takes 1/sqrt of each eigenvalue, so a zero or negative one would give
  // infinities or NaN. Testing the first entry relies on ascending order.
  if (nf > 0 && ev.w[0] <= 0.0) {
    std::printf("\n RIOPT: the fit metric is not positive definite (lowest eigenvalue %.3e)\n",
                ev.w[0]);
    run_abort();
  }
  ev.Vinv.assign(tri_opt(nf) + 1, 0.0);
  for (i64 k = 0; k < nf; ++k) {
    double* u = ev.U.data() + k * nf;
    // Scaling the vectors in place makes V^-1 a plain sum of u u^T: an eigenvalue 4 scales its
    // vector by 0.5 and so contributes with weight 0.25.
    const double s = 1.0 / std::sqrt(ev.w[k]);
    for (i64 P = 0; P < nf; ++P) u[P] *= s;
    for (i64 P = 0; P < nf; ++P)
      for (i64 Q = 0; Q <= P; ++Q) ev.Vinv[tri_opt(P) + Q] += u[P] * u[Q];
  }
  // B = (P|ij), W = V^-1 B.
  ev.B.assign(nf * cols + 1, 0.0);
  ri_transform_packed_rows(ev.B.data(), ev.R3.data(), pb.C, pb.C, z.nbf, z.na, z.nj,
                           static_cast<int>(nf));
  ev.W.assign(nf * cols + 1, 0.0);
  for (i64 c = 0; c < cols; ++c) {
    const double* b = ev.B.data() + c * nf;
    double* w = ev.W.data() + c * nf;
    for (i64 P = 0; P < nf; ++P)
      for (i64 Q = 0; Q < nf; ++Q)
        w[P] += ev.Vinv[P >= Q ? tri_opt(P) + Q : tri_opt(Q) + P] * b[Q];
  }
  // W is linear in B, so lumping both after the solve keeps W = V^-1 B column by column. The
  // product of the two lumped columns is then the fitted sum over all core pairs (ii|jj).
  lump_core(ev.B.data(), z);
  lump_core(ev.W.data(), z);
  // G = -0.5 sum_c W_c W_c^T; X the columns of W back on orbital pairs.
  ev.G.assign(tri_opt(nf) + 1, 0.0);
  ev.S_fit = 0.0;
  for (i64 c = 0; c < cols; ++c) {
    const double* w = ev.W.data() + c * nf;
    const double* b = ev.B.data() + c * nf;
    for (i64 P = 0; P < nf; ++P) {
      ev.S_fit += b[P] * w[P];
      // From F = 0.5 B^T V^-1 B follows dF = W.dB - 0.5 W^T dV W. G is therefore the weight of the
      // metric derivatives, and W itself, carried back to basis pairs as X, that of the
      // three-index derivatives.
      for (i64 Q = 0; Q <= P; ++Q) ev.G[tri_opt(P) + Q] -= 0.5 * w[P] * w[Q];
    }
  }
  // The lumped column (0, 0) stands for the sum of the core columns (i, i):
  // its derivative reaches every core orbital, so the back-transformation
  // takes its coefficients on each of them.
  std::vector<double>& Wx = ev.Wx;
  // The core columns are refilled in a copy, because ev.W must stay lumped for the final report.
  Wx = ev.W;
  for (int i = 1; i < z.ncore; ++i)
    std::copy(Wx.begin(), Wx.begin() + nf, Wx.begin() + nf * (i + i64{z.nj} * i));
  ev.X.assign(z.np * nf + 1, 0.0);
  dm_sym_product_rows(Wx.data(), ev.X.data(), pb.C, pb.C, z.nbf, z.na, z.nj,
                      static_cast<int>(nf));
  // The gradient arrays are cleared in place and not resized: the slots hold addresses inside
  // them, and a reallocation would leave those dangling.
  std::fill(ev.gE.begin(), ev.gE.end(), 0.0);
  std::fill(ev.gC.begin(), ev.gC.end(), 0.0);
  int2e_fitbasis_grad_2c(pb.fit, ev.G.data(), ev.gE.data(), ev.gC.data());
  int2e_fitbasis_grad_3c(pb.basis, pb.fit, ev.X.data(), ev.gE.data(), ev.gC.data(), 1e-16);
  ev.penalty = ri_fit_exponent_penalty(pb.fit, ev.gE.data(), kPenaltyWeight);
  // The chain rule dF/d(ln p) = p dF/dp turns the raw derivatives in the slots into the
  // logarithmic gradient returned in g.
  ev.F = 0.5 * ev.S_fit + ev.penalty;
  // The slots point into the gradient arrays of this evaluation's layout.
  for (std::size_t q = 0; q < pb.params.size(); ++q) g[q] = *pb.params[q] * pb.slots[q][0];
}

// Maps the slots of bas_fit_parameters (into a reference layout) onto the
// arrays of ev.
void bind_slots(Problem& pb, Evaluation& ev, const std::vector<double*>& raw,
                const double* base_e, const double* base_c) {
  ev.gE.assign(pb.ne + 1, 0.0);
  ev.gC.assign(pb.nc + 1, 0.0);
  pb.slots.resize(raw.size());
  for (std::size_t q = 0; q < raw.size(); ++q) {
    const double* r = raw[q];
    // The slot may point into either of two unrelated arrays. std::less orders such pointers
    // consistently, which the built-in < does not guarantee. A slot at base_c + 3 fails the range
    // test and becomes gC + 3.
    const std::less<const double*> before;
    if (!before(r, base_e) && before(r, base_e + pb.ne))
      pb.slots[q] = ev.gE.data() + (r - base_e);
    else
      pb.slots[q] = ev.gC.data() + (r - base_c);
  }
}

} // namespace

void ri_fit_basis_optimise() {
  if (run_state.nproc > 1) {
    if (run_state.master) std::printf("\n RIOPT runs on one process only"
                                      ": start the job with mpiexec -n 1\n");
    run_stop_all();
  }
  if (!rec_exists(rec::Basis2)) {
    std::printf("\n RIOPT needs a fit basis (basis2): give `$control fit=v`\n");
    run_abort();
  }
  // Has to run before "Ca" is read below. The orbitals are then held fixed through the whole
  // optimisation; only the fit basis changes.
  reference_step();

  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  Problem pb;
  pb.basis = basis;
  pb.fit = fit;
  int npar = 0;
  // This first call, with null arrays, obtains the counts that size the arrays for the second one.
  bas_fit_parameters(fit, nullptr, nullptr, nullptr, nullptr, &pb.ne, &pb.nc, &npar);
  // Slots are first listed against dummy arrays, then re-aimed at the
  // arrays the evaluations fill.
  std::vector<double> dummy_e(pb.ne + 1), dummy_c(pb.nc + 1);
  std::vector<double*> raw(npar + 1);
  pb.params.resize(npar + 1);
  bas_fit_parameters(fit, dummy_e.data(), dummy_c.data(), pb.params.data(), raw.data(), &pb.ne,
                     &pb.nc, &npar);
  // The spare element kept the arrays non-empty for the call. It is cut off here because evaluate
  // and bind_slots loop over the vector sizes.
  pb.params.resize(npar);
  raw.resize(npar);

  char theory[65] = {};
  rec_read_as(rec::theory, theory, 64);
  const std::string word = theory;
  Sizes& z = pb.z;
  z.nbf = basis->nf;
  z.nfit = fit->nf;
  z.np = tri_opt(z.nbf);
  rec_read_as(rec::Na, &z.na, 1);
  // A word missing from the table is treated as other_path: no core lumping, and j runs over all
  // orbitals.
  const method_entry* e = method_find(word);
  const method_runner runner = e ? e->runner : method_runner::other_path;
  if (runner == method_runner::dft) rec_read_as(rec::Ncore, &z.ncore, 1);
  z.nj = runner == method_runner::rihf ? z.na : z.nbf;
  std::vector<double> C(static_cast<std::size_t>(z.nbf) * z.nbf);
  rec_read_as(rec::Ca, C.data(), static_cast<i64>(C.size()));
  pb.C = C.data();

  // Exact integrals and their sum.
  std::vector<double> M = exact_pair_integrals(basis, C.data(), z);
  // The exact sum does not depend on the fit parameters, so one value serves as the reference for
  // all iterations.
  double E_ref = 0.0;
  for (double x : M) E_ref += x;
  std::printf("(ij|ij):\n");
  out_print_matrix(M.data(), z.nj, z.na, 0);
  for (int q = 0; q < npar; ++q) std::printf("x=%12.6lf\n", *pb.params[q]);

  Evaluation ev;
  bind_slots(pb, ev, raw, dummy_e.data(), dummy_c.data());
  std::vector<double> rows(static_cast<std::size_t>(npar) * npar + 1), g0(npar + 1);
  std::vector<double> H(tri_opt(npar) + 1), Hvec(static_cast<std::size_t>(npar) * npar + 1),
      h(npar + 1), gt(npar + 1), s(npar + 1), step(npar + 1);
  for (int it = 0; it < kMaxIterations; ++it) {
    // Row q receives the full gradient with parameter q raised by the step, so an iteration costs
    // npar + 1 evaluations.
    for (int q = 0; q < npar; ++q) {
      *pb.params[q] *= kUp;
      evaluate(pb, ev, rows.data() + i64{q} * npar);
      *pb.params[q] *= kDown;
    }
    // The unshifted point is evaluated last on purpose: ev then holds its energy, B, W and
    // eigenvalues, which the progress line and the final report read.
    evaluate(pb, ev, g0.data());
    int k = 0;
    for (int q = 1; q < npar; ++q)
      if (std::fabs(g0[q]) > std::fabs(g0[k])) k = q;
    const double gmax = npar > 0 ? g0[k] : 0.0;
    // The step minimises -F: Hessian and gradient negated.
    for (int q = 0; q < npar; ++q) {
      const double* row = rows.data() + i64{q} * npar;
      // Forward difference of the gradient, lower triangle only. A component going from 0.0020 to
      // 0.0023 gives -(0.0003) x 10000 = -3.
      for (int r = 0; r <= q; ++r) H[tri_opt(q) + r] = -(row[r] - g0[r]) * 10000.0;
    }
    std::fill(Hvec.begin(), Hvec.end(), 0.0);
    eig_jacobi(H.data(), Hvec.data(), h.data(), npar, 0);
    // Projects the negated gradient on the Hessian eigenvectors, where the trust-radius step is
    // solved mode by mode; the loop after it rotates the step back to the parameters.
    for (int a = 0; a < npar; ++a) {
      double x = 0.0;
      for (int q = 0; q < npar; ++q) x -= Hvec[i64{a} * npar + q] * g0[q];
      gt[a] = x;
    }
    double mu = 0.0, dE = 0.0;
    vec_trust_step_diag(s.data(), gt.data(), h.data(), &mu, &dE, npar, kTrustRadius);
    double d = 0.0;
    for (int q = 0; q < npar; ++q) {
      double x = 0.0;
      for (int a = 0; a < npar; ++a) x += Hvec[i64{a} * npar + q] * s[a];
      step[q] = x;
      if (std::fabs(x) > std::fabs(d)) d = x;
    }
    // The printed E is 0.5 (S_fit - E_ref), half the fitting error without the penalty, which is
    // shown separately as e.
    std::printf("iter=%3d E=%15.12lf dE=%15.12lf g=%15.12lf d=%15.12lf e=%11.8lf\n", it,
                ev.F - 0.5 * E_ref - ev.penalty, dE, std::fabs(gmax), std::fabs(d), ev.penalty);
    std::fflush(stdout);
    // Leaving before the update keeps the parameters at the point just evaluated, so the report
    // and the printed basis agree.
    if (std::fabs(d) < 1e-7) {
      std::printf("\n CONVERGED!\n");
      break;
    }
    // The step is in logarithms, so it acts as a positive factor and a parameter cannot change
    // sign: 0.1 multiplies it by about 1.105.
    for (int q = 0; q < npar; ++q) *pb.params[q] *= std::exp(step[q]);
  }

  // Final report from the last evaluation.
  const i64 nf = z.nfit;
  const double vmin = nf > 0 ? ev.w[0] : 0.0, vmax = nf > 0 ? ev.w[nf - 1] : 0.0;
  std::printf(" vmin=%8.1e, vmax=%8.1e, vmin/vmax=%8.1e\n", vmin, vmax, vmin / vmax);
  // The column index c = j + nj i matches the layout of M, which turns from the exact integrals
  // into their fitting errors.
  for (i64 c = 0; c < i64{z.nj} * z.na; ++c) {
    double f = 0.0;
    for (i64 P = 0; P < nf; ++P) f += ev.B[c * nf + P] * ev.W[c * nf + P];
    M[c] -= f;
  }
  std::printf("(ij|ij):\n");
  out_print_matrix(M.data(), z.nj, z.na, 0);
  std::vector<double> Sfit(tri_opt(nf) + 1);
  int1e_overlap(Sfit.data(), fit, 1e-16);
  std::printf("D:\n");
  for (int i = 0; i < z.na; ++i) {
    // Each coefficient is multiplied by the norm of its fit function, sqrt of the diagonal
    // overlap, so sizes compare across functions. This overwrites W, so it must come after the
    // error matrix is formed.
    double* block = ev.W.data() + nf * z.nj * i64{i};
    for (int j = 0; j < z.nj; ++j)
      for (i64 P = 0; P < nf; ++P) block[nf * j + P] *= std::sqrt(Sfit[tri_opt(P) + P]);
    std::printf("j=%2d\n", i);
    out_print_matrix(block, static_cast<int>(nf), z.nj, 0);
  }
  std::printf("\n");
  out_print_columns(Hvec.data(), h.data(), npar, npar);
  bas_print_tagged(mol, fit, 0);
  std::fflush(stdout);
  mem(mol, 0, -1);
}

} // namespace talvero
