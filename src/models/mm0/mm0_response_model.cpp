// The algebra of the MM0 response model: the pseudo-inverse of the
// charge-transfer response, the charge relaxation and response with their
// second derivatives, the polarisation of the induced multipoles with
// theirs, and the charge-model inputs and multipole matrices built from the
// kernels.
#include "models/mm0/mm0_response_model.hpp"
#include "models/mm0/mm0_site_hooks.hpp"

#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_charge_terms.hpp"
#include "models/mm0/mm0_polar_blocks.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

// z = M x for the packed symmetric n x n matrix M.
void packed_times(double* z, const double* M, const double* x, int n) {
  // z is cleared first, so it must not overlap x. Each stored element off the diagonal serves
  // twice, once in its row through s and once in its column through z[j].
  std::fill(z, z + n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* row = M + static_cast<std::size_t>(i) * (i + 1) / 2;
    double s = 0.0;
    for (int j = 0; j < i; ++j) {
      s += row[j] * x[j];
      z[j] += row[j] * x[i];
    }
    z[i] += s + row[i] * x[i];
  }
}

double dot_response_model(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// -Mp O v into out (tmp: n doubles).
void transfer_response(double* out, double* tmp, const mm0_charge_state& st, const double* O,
                       const double* v) {
  // Also used with W in place of the potential, in mm0_charge_response. O is applied first, and
  // tmp holds that product because packed_times cannot work in place.
  packed_times(tmp, O, v, st.n);
  packed_times(out, st.Mp.data(), tmp, st.n);
  for (int i = 0; i < st.n; ++i) out[i] = -out[i];
}

} // namespace

// Inverts S on the space of its positive eigenvalues and gives zero on the rest. Mp is
// overwritten; for n below 1 it is not touched.
void mm0_pseudo_inverse(double* Mp, const double* S, int n, const char* what) {
  if (n < 1) return;
  const std::size_t nn = static_cast<std::size_t>(n);
  // The eigensolver works on a copy, so S stays as it was. Row k of C is used below as the
  // eigenvector of lambda[k].
  std::vector<double> A(S, S + nn * (nn + 1) / 2), C(nn * nn), lambda(nn);
  eig_jacobi(A.data(), C.data(), lambda.data(), n, 0);
  double largest = 0.0;
  // The cutoff comes from the largest eigenvalue by magnitude, so it follows the scale of the
  // matrix.
  for (double l : lambda) largest = std::max(largest, std::fabs(l));
  const double threshold = mm0_eigenvalue_threshold(largest);
  // Tests the lowest eigenvalue only. Slightly negative values within the threshold count as zero;
  // anything lower ends the run, with what naming the caller in the message.
  if (lambda[0] < -threshold) {
    std::printf("\n %s: the charge-transfer response matrix has the negative eigenvalue %.3e\n"
                " (it holds the conductances 'hq0r' of the 'bond' records and the hardnesses 'vq' of the"
                " 'atom' records)\n",
                what, lambda[0]);
    run_abort();
  }
  std::fill(Mp, Mp + nn * (nn + 1) / 2, 0.0);
  for (std::size_t k = 0; k < nn; ++k) {
    // Null directions get no response instead of a huge one. The matrix with 1 on the diagonal and
    // -1 off it has the eigenvalues 0 and 2; only the second is kept, and the result is 0.25 on
    // the diagonal and -0.25 off it.
    if (lambda[k] <= threshold) continue;
    const double f = 1.0 / lambda[k];
    const double* v = C.data() + k * nn;
    for (std::size_t i = 0; i < nn; ++i) {
      const double fi = f * v[i];
      double* row = Mp + i * (i + 1) / 2;
      for (std::size_t j = 0; j <= i; ++j) row[j] += fi * v[j];
    }
  }
}

// Finds the transfer amplitudes y that minimise chi0.q + q A q / 2 + y O y / 2 with q = q0 + O y.
// It fills st with y, q, dq, Mp and the potential chi at the final charges, and returns the
// minimum energy. W is not computed here, although mm0_charge_response reads it.
double mm0_relax_charges(mm0_charge_state& st, const double* O, const double* A,
                         const double* q0, const double* chi0, int n, const char* what) {
  st.n = n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  st.cyw.assign(4 * static_cast<std::size_t>(n), 0.0);
  st.qdw.assign(2 * static_cast<std::size_t>(n), 0.0);
  st.dq.assign(n, 0.0);
  st.Mp.assign(np, 0.0);
  std::vector<double> t(n);
  // Taken after the arrays have been sized, since assigning them can move their storage.
  double* chi = st.chi();
  // Energy at q0 and the potential there.
  packed_times(t.data(), A, q0, n);
  double energy = dot_response_model(q0, chi0, n) + 0.5 * dot_response_model(q0, t.data(), n);
  // chi is the potential at q0 for now. The amplitudes and the energy below need this value, and
  // it is moved to the final charges only at the end.
  for (int i = 0; i < n; ++i) chi[i] = chi0[i] + t[i];
  // O + O A O, column by column of O.
  std::vector<double> Of(static_cast<std::size_t>(n) * n), AO(static_cast<std::size_t>(n) * n);
  // O is expanded to full storage so that each column lies contiguous as a row and can go straight
  // into packed_times.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      Of[static_cast<std::size_t>(i) * n + j] =
          O[i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j
                   : static_cast<std::size_t>(j) * (j + 1) / 2 + i];
  for (int j = 0; j < n; ++j) {
    packed_times(t.data(), A, Of.data() + static_cast<std::size_t>(j) * n, n);
    std::copy(t.begin(), t.end(), AO.begin() + static_cast<std::ptrdiff_t>(j) * n);
  }
  std::vector<double> Sm(np);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      Sm[static_cast<std::size_t>(i) * (i + 1) / 2 + j] =
          Of[static_cast<std::size_t>(i) * n + j] +
          dot_response_model(Of.data() + static_cast<std::size_t>(i) * n,
              AO.data() + static_cast<std::size_t>(j) * n, n);
  mm0_pseudo_inverse(st.Mp.data(), Sm.data(), n, what);
  // The transfer amplitudes, the charge shift and the potential at q.
  transfer_response(st.y(), t.data(), st, O, chi);
  packed_times(st.dq.data(), O, st.y(), n);
  // At the minimum the gain is half of dq times the potential at q0. With single numbers O = 1, A
  // = 1 and chi = 0.2 the matrix is 2, y and dq are -0.1, and the gain is -0.01, which equals
  // -0.02 + 0.005 + 0.005 from the three energy terms.
  energy += 0.5 * dot_response_model(st.dq.data(), chi, n);
  packed_times(t.data(), A, st.dq.data(), n);
  for (int i = 0; i < n; ++i) {
    chi[i] += t[i];
    st.q()[i] = q0[i] + st.dq[i];
  }
  return energy;
}

// Lets the charges respond to W, the derivative by the charges of energy terms outside the charge
// model, and forms the weights for the gradient. It must follow mm0_relax_charges on the same st,
// with W filled in between.
void mm0_charge_response(mm0_charge_state& st, const double* O, const double* A) {
  const int n = st.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> t(n);
  st.b.assign(n, 0.0);
  // The same linear response as for y, driven by W instead of chi. dw is the matching charge
  // shift, and Vc the potential that shift causes.
  transfer_response(st.b.data(), t.data(), st, O, st.W());
  packed_times(st.dw(), O, st.b.data(), n);
  packed_times(st.Vc(), A, st.dw(), n);
  st.S.assign(n, 0.0);
  st.Vy.assign(n, 0.0);
  const double *q = st.q(), *dw = st.dw(), *chi = st.chi(), *y = st.y(), *W = st.W(),
               *Vc = st.Vc(), *b = st.b.data();
  for (int i = 0; i < n; ++i) {
    // S weights the derivatives of chi0 and Vy those of q0. S plays the part of corrected charges:
    // the relaxed q plus the response dw.
    st.S[i] = q[i] + dw[i];
    st.Vy[i] = W[i] + chi[i] + Vc[i];
  }
  // Bz = sym(chi b^T) + sym(y (W + chi + b + Vc)^T) + y y^T / 2 and
  // Bo = q q^T + 2 sym(dw q^T).
  st.Bz.assign(np, 0.0);
  st.Bo.assign(np, 0.0);
  st.Bv.assign(n, 0.0);
  std::vector<double> u(n);
  for (int i = 0; i < n; ++i) u[i] = W[i] + chi[i] + b[i] + Vc[i];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = static_cast<std::size_t>(i) * (i + 1) / 2 + j;
      st.Bz[k] = 0.5 * (chi[i] * b[j] + b[i] * chi[j]) + 0.5 * (y[i] * u[j] + u[i] * y[j]) +
                 0.5 * y[i] * y[j];
      st.Bo[k] = q[i] * q[j] + dw[i] * q[j] + q[i] * dw[j];
    }
  // i (i + 3) / 2 is the packed index of the diagonal element, for example 5 for i = 2. The half
  // comes from the form eta q^2 / 2 of the diagonal terms: q = 0.2 and dw = 0.01 give 0.044 in Bo
  // and 0.022 here.
  for (int i = 0; i < n; ++i) st.Bv[i] = 0.5 * st.Bo[static_cast<std::size_t>(i) * (i + 3) / 2];
}

void mm0_charge_derivs::clear(int rows, int n) {
  nr = rows;
  const std::size_t m = static_cast<std::size_t>(rows) * n;
  // Assigning zeros matters as much as the size, because the row builders add to these arrays. The
  // second-derivative step also changes Lc and Gm in place, so d has to be cleared and filled anew
  // for each use.
  for (std::vector<double>* v : {&L0, &Lc, &Dc, &Dy, &Dw, &Dv, &Bq, &Bd, &Gm, &Lq})
    v->assign(m, 0.0);
  Ai.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
}

namespace {

// Z = X M (X: rows x n row-major, M packed symmetric n x n).
void rows_times_packed(double* Z, const double* X, const double* M, int rows, int n) {
  // M is symmetric, so each row of X M equals M times that row. Z must not overlap X, since
  // packed_times clears its output first.
  for (int r = 0; r < rows; ++r)
    packed_times(Z + static_cast<std::size_t>(r) * n, M, X + static_cast<std::size_t>(r) * n, n);
}

// H (packed rows x rows) += f sym(X Y^T), sym(P) = (P + P^T) / 2.
void add_sym_product(double* H, const double* X, const double* Y, int rows, int n, double f) {
  for (int a = 0; a < rows; ++a) {
    const double* xa = X + static_cast<std::size_t>(a) * n;
    const double* ya = Y + static_cast<std::size_t>(a) * n;
    for (int b = 0; b <= a; ++b) {
      const double* xb = X + static_cast<std::size_t>(b) * n;
      const double* yb = Y + static_cast<std::size_t>(b) * n;
      // With sym as defined above, f = 2 adds X Y^T + Y X^T, while f = 1 with X = Y adds X X^T
      // once.
      H[static_cast<std::size_t>(a) * (a + 1) / 2 + b] +=
          0.5 * f * (dot_response_model(xa, yb, n) + dot_response_model(ya, xb, n));
    }
  }
}

} // namespace

// Adds the second derivatives that go through first-order changes of the charges, one row for each
// perturbation. The rows of d must be filled and st complete, and H has to hold the packed
// triangle for d.nr rows.
void mm0_charge_second_derivatives(double* H, mm0_charge_derivs& d, const mm0_charge_state& st,
                                   const double* O, const double* A) {
  const int n = st.n, nr = d.nr;
  const std::size_t m = static_cast<std::size_t>(nr) * n;
  std::vector<double> La(m), Lw(m), Ln(m), Lx(m), T(m);
  for (std::size_t k = 0; k < m; ++k) {
    Lw[k] = d.Dw[k] + d.Dv[k];
    // La is the change of the charges at fixed amplitudes, from q0 and from O.
    La[k] = d.Dy[k] + d.L0[k];
  }
  // Lc: the derivative of chi at fixed y.
  rows_times_packed(T.data(), La.data(), A, nr, n);
  // The new potential rows combine the direct part already in Lc, the change of A at fixed charges
  // and A times La. Ln below reads this sum, so the update comes first.
  for (std::size_t k = 0; k < m; ++k) d.Lc[k] += d.Bq[k] + T[k];
  // Ln: the derivative of the stationarity condition O (chi + y) = 0 at
  // fixed y; Lx = dy, and the charges follow.
  rows_times_packed(T.data(), d.Lc.data(), O, nr, n);
  for (std::size_t k = 0; k < m; ++k) Ln[k] = d.Dc[k] + d.Dy[k] + T[k];
  // Solves the linearised stationarity condition with the same pseudo-inverse as the energy, so
  // directions dropped there do not respond here either.
  rows_times_packed(Lx.data(), Ln.data(), st.Mp.data(), nr, n);
  for (std::size_t k = 0; k < m; ++k) Lx[k] = -Lx[k];
  rows_times_packed(T.data(), Lx.data(), O, nr, n);
  // Complete change of the charges: the part at fixed amplitudes plus O times the change of y.
  for (std::size_t k = 0; k < m; ++k) d.Lq[k] = d.L0[k] + d.Dy[k] + T[k];
  rows_times_packed(T.data(), d.Lq.data(), d.Ai.data(), nr, n);
  // Half, because the last product below enters with the factor 2 and so gives Lq Ai Lq^T once.
  for (std::size_t k = 0; k < m; ++k) d.Gm[k] += 0.5 * T[k];
  // H += 2 sym(Lc La^T) - La A La^T + sym(Lx Ln^T) + 2 sym(Bd Lq^T)
  //      + 2 sym(Lx Lw^T) + 2 sym(Lq Gm^T).
  add_sym_product(H, d.Lc.data(), La.data(), nr, n, 2.0);
  rows_times_packed(T.data(), La.data(), A, nr, n);
  // Lc already contains La A, so the product above has counted La A La^T twice; this takes one
  // copy away.
  add_sym_product(H, T.data(), La.data(), nr, n, -1.0);
  // With Lx = -Ln Mp this is -Ln Mp Ln^T, the lowering of the curvature by the relaxing charges.
  add_sym_product(H, Lx.data(), Ln.data(), nr, n, 1.0);
  add_sym_product(H, d.Bd.data(), d.Lq.data(), nr, n, 2.0);
  add_sym_product(H, Lx.data(), Lw.data(), nr, n, 2.0);
  add_sym_product(H, d.Lq.data(), d.Gm.data(), nr, n, 2.0);
}

namespace {

// Components of the orders 1 to L: 3 for L = 1, 8 for L = 2, 15 for L = 3. Level 0 or below means
// that the atom has none.
int block_components_response_model(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

// Visits the atoms with induced components: f(first component, count,
// first block element).
template <class F>
void for_blocks(const int* levels, int n, const F& f) {
  std::size_t c = 0, b = 0;
  for (int i = 0; i < n; ++i) {
    const int m = block_components_response_model(levels[i]);
    // Atoms without components move neither offset. Levels 1, 0, 2 lead to two visits: atom 0 with
    // component 0 and element 0, then atom 2 with component 3 and element 6.
    if (m == 0) continue;
    f(i, c, m, b);
    c += m;
    b += static_cast<std::size_t>(m) * (m + 1) / 2;
  }
}

int total_components(const int* levels, int n) {
  int P = 0;
  for (int i = 0; i < n; ++i) P += block_components_response_model(levels[i]);
  return P;
}

} // namespace

// The block algebra of the polarisability blocks reads alpha only in these
// two modes.
void mm0_block_apply(double* z, const double* alpha, const double* x, const int* levels, int n) {
  mm0_block_ops(const_cast<double*>(alpha), x, nullptr, z, levels, n, 1.0, 0.0, 1, 1);
}

void mm0_block_trace(double* out, const double* X, const double* Y, const int* levels, int n) {
  // Here x and y are both sets of blocks, and out receives one number per atom.
  mm0_block_ops(const_cast<double*>(X), Y, nullptr, out, levels, n, 1.0, 0.0, 0, 0);
}

// Induced multipoles in the field F to second order in their coupling T. It stores the first-order
// mu, the field Zf = T mu and R, the derivative of the energy by F, for the gradient and second
// derivatives.
void mm0_polarisation_energy(mm0_polarisation& s, const double* F, const double* alpha,
                             const double* T, const int* levels, int n) {
  const int P = total_components(levels, n);
  s.P = P;
  s.mu.assign(P, 0.0);
  s.Zf.assign(P, 0.0);
  s.R.assign(P, 0.0);
  mm0_block_apply(s.mu.data(), alpha, F, levels, n);
  for (double& v : s.mu) v = -v;
  // Without T the field Zf keeps its zeros, so the energy is mu.F / 2 and R equals mu.
  if (T) packed_times(s.Zf.data(), T, s.mu.data(), P);
  s.energy = 0.5 * dot_response_model(s.mu.data(), F, P) + 0.5 * dot_response_model(s.mu.data(), s.Zf.data(), P);
  mm0_block_apply(s.R.data(), alpha, s.Zf.data(), levels, n);
  // R held alpha Zf until here. For one component with alpha = 2, F = 0.1 and T = 0.1, mu is -0.2,
  // Zf -0.02, the energy -0.01 + 0.002 = -0.008 and R -0.16, which is the slope of -0.8 F^2.
  for (int k = 0; k < P; ++k) s.R[k] = s.mu[k] - s.R[k];
}

void mm0_polarisation_block_weights(double* E_alpha, const mm0_polarisation& s,
                                    const double* F, const int* levels, int n) {
  const double* Z = s.Zf.data();
  for_blocks(levels, n, [&](int, std::size_t c, int m, std::size_t b) {
    for (int r = 0; r < m; ++r)
      for (int k = 0; k <= r; ++k)
        E_alpha[b + static_cast<std::size_t>(r) * (r + 1) / 2 + k] =
            -0.5 * F[c + r] * F[c + k] - 0.5 * (F[c + r] * Z[c + k] + Z[c + r] * F[c + k]);
  });
}

void mm0_polarisation_rows::clear(int rows, int P) {
  nr = rows;
  // Zeros are needed because the kernels add to the rows, and rows that nothing fills must
  // contribute nothing.
  for (std::vector<double>* v : {&Ab, &Aq, &Az, &Ar})
    v->assign(static_cast<std::size_t>(rows) * P, 0.0);
}

void mm0_polarisation_second_derivatives(double* H, const mm0_polarisation_rows& d,
                                         const mm0_polarisation& s, const double* alpha,
                                         const double* T, const int* levels, int n) {
  const int P = s.P, nr = d.nr;
  // Without components or rows H stays unchanged.
  if (P == 0 || nr == 0) return;
  const std::size_t m = static_cast<std::size_t>(nr) * P;
  // alpha Ab, Ao = Aq - alpha Ab and T Ao, row by row.
  std::vector<double> aAb(m), Ao(m), TAo(m, 0.0);
  for (int r = 0; r < nr; ++r) {
    const std::size_t o = static_cast<std::size_t>(r) * P;
    mm0_block_apply(aAb.data() + o, alpha, d.Ab.data() + o, levels, n);
    // Change of mu = -alpha F: -alpha Ab comes from the changed field, and Aq supplies the part
    // that remains at fixed field.
    for (int k = 0; k < P; ++k) Ao[o + k] = d.Aq[o + k] - aAb[o + k];
    if (T) packed_times(TAo.data() + o, T, Ao.data() + o, P);
  }
  add_sym_product(H, d.Ab.data(), d.Aq.data(), nr, P, 2.0);
  // Takes -Ab alpha Ab^T once. The mixed product with Aq above has the factor 2 because it arises
  // in both orders.
  add_sym_product(H, d.Ab.data(), aAb.data(), nr, P, -1.0);
  // Second derivative of mu T mu / 2 through mu on both sides. When T is null TAo is zero and the
  // line adds nothing; the next one pairs the change of T on mu with the change of mu.
  add_sym_product(H, Ao.data(), TAo.data(), nr, P, 1.0);
  add_sym_product(H, d.Ar.data(), Ao.data(), nr, P, 2.0);
  add_sym_product(H, d.Ab.data(), d.Az.data(), nr, P, 2.0);
}

// Builds what does not depend on the charges: the interaction matrices Q and T, the bond field K
// and the dipole map D. One setup can therefore serve repeated calls of mm0_multipole_evaluate at
// a fixed geometry.
void mm0_multipole_setup(mm0_multipole_part& m, const mm0_site_args& site) {
  const int n = site.n, P = mm0_site_total_components(site.levels, n);
  m.n = n;
  m.P = P;
  m.levels.assign(site.levels, site.levels + n);
  m.Q.assign(static_cast<std::size_t>(n) * P, 0.0);
  m.K.assign(P, 0.0);
  m.D.assign(3 * static_cast<std::size_t>(P), 0.0);
  // An empty T is the mark for no coupling, which the evaluation, gradient and row functions all
  // test. Clearing it also drops the matrix of an earlier setup.
  m.T.clear();
  if (P == 0) return;
  mm0_site_args a = site;
  // On the copy, the derivative outputs of the caller are switched off, so the kernels only build
  // matrices here.
  a.gradient = a.hessian = a.d1 = a.d2 = nullptr;
  a.X = m.Q.data();
  mm0_charge_multipole_blocks(a);
  a.X = m.K.data();
  mm0_bond_multipole_terms(a);
  mm0_multipole_site_hook(m.K.data(), site);
  if (site.params->vmm >= 1) {
    m.T.assign(static_cast<std::size_t>(P) * (P + 1) / 2, 0.0);
    a.X = m.T.data();
    mm0_multipole_multipole_blocks(a);
  }
  mm0_dipole_map(m.D.data(), site.levels, P, n);
}

// Collects the total field, solves for the multipoles and returns through W the potential they
// exert on the charges. alpha has to match the same q when it depends on the charges.
void mm0_multipole_evaluate(mm0_multipole_part& m, const double* q, const double* field,
                            const double* alpha, double* W) {
  const int n = m.n, P = m.P;
  // Starts again from K each time, so contributions of earlier charges or fields do not pile up.
  m.F = m.K;
  if (field)
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < P; ++k) m.F[k] += m.D[static_cast<std::size_t>(a) * P + k] * field[a];
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < P; ++k) m.F[k] += m.Q[static_cast<std::size_t>(i) * P + k] * q[i];
  mm0_polarisation_energy(m.pol, m.F.data(), alpha, m.T.empty() ? nullptr : m.T.data(),
                          m.levels.data(), n);
  if (W)
    for (int i = 0; i < n; ++i) W[i] += dot_response_model(m.Q.data() + static_cast<std::size_t>(i) * P,
                                            m.pol.R.data(), P);
}

void mm0_multipole_gradient(const mm0_multipole_part& m, const mm0_site_args& site,
                            const double* q, double* gradient, double* hessian, double* dipole) {
  const int n = m.n, P = m.P;
  if (P == 0) return;
  const double* R = m.pol.R.data();
  if (dipole)
    for (int a = 0; a < 3; ++a) dipole[a] += dot_response_model(m.D.data() + static_cast<std::size_t>(a) * P, R, P);
  mm0_site_args a = site;
  a.gradient = gradient;
  a.hessian = hessian;
  a.d1 = a.d2 = nullptr;
  // q^T Q R with the weights q R^T.
  std::vector<double> Bn(static_cast<std::size_t>(n) * P);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < P; ++k) Bn[static_cast<std::size_t>(i) * P + k] = q[i] * R[k];
  a.X = Bn.data();
  mm0_charge_multipole_blocks(a);
  // R.K.
  a.X = nullptr;
  // With X null and mu set, the bond terms are contracted with R instead of being written out as a
  // matrix.
  a.mu = R;
  mm0_bond_multipole_terms(a);
  mm0_multipole_site_grad_hook(gradient, hessian, R, site);
  // mu^T T mu / 2: each pair of components of different sites once.
  if (!m.T.empty()) {
    const double* mu = m.pol.mu.data();
    std::vector<double> Cm(static_cast<std::size_t>(P) * (P + 1) / 2);
    for (int i = 0; i < P; ++i)
      for (int j = 0; j <= i; ++j) Cm[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = mu[i] * mu[j];
    a.X = Cm.data();
    a.mu = nullptr;
    mm0_multipole_multipole_blocks(a);
  }
}

// Fills the first derivatives of the field F for all perturbations. The rows run over the n
// charges, the 3n coordinates and the 3 field components, so rows must have been cleared for at
// least 4n + 3 of them.
void mm0_multipole_rows(mm0_polarisation_rows& rows, double* Gm, const mm0_multipole_part& m,
                        const mm0_site_args& site, const double* q) {
  const int n = m.n, P = m.P;
  if (P == 0) return;
  // Offsets of the coordinate rows and the field rows in elements. For n = 2 and P = 6 they are 12
  // and 48, that is rows 2 and 8.
  const std::size_t coord0 = static_cast<std::size_t>(n) * P, field0 = 4 * coord0;
  std::copy(m.Q.begin(), m.Q.end(), rows.Ab.begin());
  std::copy(m.D.begin(), m.D.end(), rows.Ab.begin() + static_cast<std::ptrdiff_t>(field0));
  mm0_site_args a = site;
  a.gradient = a.hessian = nullptr;
  a.X = nullptr;
  a.q = q;
  a.mu = m.pol.R.data();
  // The coordinate rows of Ab collect the changes of Q at fixed charges and of K. Gm receives the
  // mixed coordinate and charge derivatives of Q weighted with R.
  a.d1 = rows.Ab.data() + coord0;
  a.d2 = Gm;
  mm0_charge_multipole_blocks(a);
  a.d2 = nullptr;
  mm0_bond_multipole_terms(a);
  mm0_multipole_site_deriv_hook(rows.Ab.data() + coord0, site);
  if (!m.T.empty()) {
    // Ar gets the change of T applied to mu, so the weight switches from R to the first-order mu
    // here.
    a.d1 = rows.Ar.data() + coord0;
    a.mu = m.pol.mu.data();
    mm0_multipole_multipole_blocks(a);
  }
}

namespace {

mm0_charge_term_args charge_term_args(const mm0_response_molecule& m) {
  // Copies only the geometry and parameters. Each caller then sets the one input or output that
  // selects what the kernels do.
  mm0_charge_term_args a;
  a.coords = m.coords;
  a.types = m.types;
  a.lists = m.lists;
  a.mults = m.mults;
  a.params = m.params;
  a.width = m.width;
  a.n = m.n;
  return a;
}

mm0_coulomb_args coulomb_args(const mm0_response_molecule& m) {
  mm0_coulomb_args a;
  a.coords = m.coords;
  a.types = m.types;
  a.klist = m.klist;
  a.kmult = m.kmult;
  a.params = m.params;
  a.K = m.K;
  a.n = m.n;
  return a;
}

} // namespace

// Builds the reference charges q0, the linear coefficients chi0 and the charge matrix A that
// mm0_relax_charges takes. The same kernels run again for the gradient and the rows, so a term
// added here needs its counterpart in both functions below.
void mm0_response_charge_inputs(double* q0, double* chi0, double* A,
                                const mm0_response_molecule& m) {
  const int n = m.n;
  std::vector<double> eta(n);
  mm0_atom_charge_params(q0, chi0, eta.data(), m.types, m.colon, m.params, n);
  mm0_charge_term_args a = charge_term_args(m);
  // The kernels add to whatever potential points at, so the pointer moves from chi0 to q0 to eta,
  // and each must already hold its atomic values.
  a.potential = chi0;
  mm0_angle_loop_uvc(a, nullptr, 0, 0);
  mm0_four_body_charge_terms(a);
  a.potential = q0;
  mm0_angle_loop_qc(a, m.bsum);
  a.potential = eta.data();
  mm0_angle_loop_uvc(a, nullptr, 0, 1);
  std::fill(A, A + static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  mm0_coulomb_args c = coulomb_args(m);
  c.matrix = A;
  mm0_coulomb_matrix(c);
  // eta goes onto the diagonal only after its angle terms are in and after the Coulomb call, which
  // starts from a cleared A.
  for (int i = 0; i < n; ++i) A[static_cast<std::size_t>(i) * (i + 3) / 2] += eta[i];
  if (m.field)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) chi0[i] += m.coords[3 * i + k] * m.field[k];
}

// Repeats the calls of mm0_response_charge_inputs with weights in place of outputs: S for chi0, Vy
// for q0, Bv for eta and Bo for A. It needs the weights from mm0_charge_response.
void mm0_response_charge_gradient(double* gradient, double* hessian, double* dipole,
                                  double* dipole_derivs, const mm0_charge_state& st,
                                  const mm0_response_molecule& m) {
  const int n = m.n;
  mm0_charge_term_args a = charge_term_args(m);
  a.gradient = gradient;
  a.hessian = hessian;
  a.q = st.S.data();
  mm0_angle_loop_uvc(a, nullptr, 0, 0);
  mm0_four_body_charge_terms(a);
  a.q = st.Vy.data();
  mm0_angle_loop_qc(a, m.bsum);
  a.q = st.Bv.data();
  mm0_angle_loop_uvc(a, nullptr, 0, 1);
  mm0_coulomb_args c = coulomb_args(m);
  c.gradient = gradient;
  c.hessian = hessian;
  std::vector<double> Bo(st.Bo);  // the Coulomb weights, read only
  c.matrix = Bo.data();
  mm0_coulomb_matrix(c);
  if (m.field) mm0_field_gradient(gradient, st.S.data(), m.field, n);
  if (dipole)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) dipole[k] += m.coords[3 * i + k] * st.S[i];
  if (dipole_derivs) mm0_dipole_deriv_diag(dipole_derivs, st.S.data(), n);
}

// Adds the coordinate and field derivatives of the charge inputs to d, one row per perturbation:
// 3n coordinate rows and then 3 field rows. It therefore needs d cleared for at least 3n + 3 rows.
void mm0_response_charge_rows(mm0_charge_derivs& d, mm0_charge_state& st,
                              const mm0_response_molecule& m) {
  const int n = m.n;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  mm0_charge_term_args a = charge_term_args(m);
  a.mixed = d.Lc.data();
  mm0_angle_loop_uvc(a, nullptr, 0, 0);
  mm0_four_body_charge_terms(a);
  a.mixed = d.L0.data();
  mm0_angle_loop_qc(a, m.bsum);
  // The vc terms on the diagonal of A, applied to q and to dw.
  std::vector<double> blocks(2 * n3 * n, 0.0);
  a.mixed = blocks.data();
  mm0_angle_loop_uvc(a, st.qdw.data(), 2, 1);
  mm0_coulomb_args c = coulomb_args(m);
  c.mixed = blocks.data();
  c.columns = st.qdw.data();
  c.ncolumns = 2;
  mm0_coulomb_matrix(c);
  // Only the coordinate rows change, because A does not depend on the field.
  for (std::size_t k = 0; k < n3 * n; ++k) {
    d.Bq[k] += blocks[k];
    d.Bd[k] += blocks[n3 * n + k];
  }
  // r_i.f in chi0: f on the coordinate rows, the coordinates on the field
  // rows.
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      if (m.field) d.Lc[(3 * i + k) * static_cast<std::size_t>(n) + i] += m.field[k];
      // Filled even when no field is applied, because the response to a field is wanted at zero
      // field as well. For n = 2 the first field row starts at element 12.
      d.Lc[(n3 + k) * n + i] += m.coords[3 * i + k];
    }
}

} // namespace talvero

