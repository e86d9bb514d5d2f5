// The default MM0 model: charges, induced multipoles and the energy, then
// the derivative path through the charge multipliers.
#include "models/mm0/mm0_qeq_multipoles.hpp"

#include "models/mm0/mm0_charge_functions.hpp"
#include "models/mm0/mm0_pair_charge.hpp"
#include "models/mm0/mm0_polar_blocks.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_site_matrices.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using vec = std::vector<double>;
using std::size_t;

// Columns of the per-type atom record from which eem_setup reads the linear charge coefficient chi
// and the quadratic coefficient eta.
constexpr int kUqQeqMultipoles = 5, kVqQeqMultipoles = 6;

// Index into a packed lower triangle stored row by row. The arguments may come in either order, so
// callers can read a symmetric element without sorting: pk(2, 1) and pk(1, 2) both give 2 * 3 / 2
// + 1 = 4.
size_t pk(size_t p, size_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Row-major products over the blocked kernel (row-major m x k is the
// transposed storage code of the column-major kernel).
// C (m x n) += s A (m x k) B^T (B n x k).
void gemm_nt(double* C, const double* A, const double* B, size_t m, size_t n, size_t k, double s) {
  if (m == 0 || n == 0 || k == 0) return;
  // The factor 1.0 after s keeps what C already holds. Callers depend on it: TR starts from zeros,
  // but Y and M3 collect several products in place.
  mat_mult_blocked(A, B, C, static_cast<int>(m), static_cast<int>(k), static_cast<int>(n), s, 1.0,
                   -1, 1, -1);
}

// C (m x n) += s A (m x k) B (k x n).
void gemm_nn(double* C, const double* A, const double* B, size_t m, size_t n, size_t k, double s) {
  if (m == 0 || n == 0 || k == 0) return;
  // Differs from gemm_nt only in the storage code of B, which is read here as k x n rows instead
  // of n x k.
  mat_mult_blocked(A, B, C, static_cast<int>(m), static_cast<int>(k), static_cast<int>(n), s, 1.0,
                   -1, -1, -1);
}

// H (packed m x m) += s (A B^T + B A^T), A and B m x k; scratch m x m.
void add_sym(double* H, const double* A, const double* B, size_t m, size_t k, double s) {
  if (m == 0 || k == 0) return;
  vec C(m * m, 0.0);
  // A B^T is formed once in full, and B A^T is read from it as the transpose. A diagonal element
  // of H thus gains 2 s C[x][x], so s = 0.5 with A = B adds A A^T exactly once.
  gemm_nt(C.data(), A, B, m, m, k, 1.0);
  for (size_t x = 0; x < m; ++x)
    for (size_t y = 0; y <= x; ++y) H[pk(x, y)] += s * (C[x * m + y] + C[y * m + x]);
}

// Rows of out (rows x G) = Tmm (packed, symmetric) times the rows of in.
void sym_rows(double* out, const double* in, const double* Tmm, size_t rows, size_t G) {
  if (rows == 0 || G == 0) return;
  // The factor 0.0 overwrites out, unlike the two products above. Tmm is passed with storage code
  // 0, the packed symmetric form, and in must not be the same array as out.
  mat_mult_blocked(in, Tmm, out, static_cast<int>(rows), static_cast<int>(G),
                   static_cast<int>(G), 1.0, 0.0, -1, 0, -1);
}

// Everything one evaluation shares between the energy and its derivatives.
struct eem_state {
  // n counts atoms, G the multipole components of all atoms together, and S the elements of all
  // packed per-atom blocks.
  int n = 0, G = 0, S = 0;
  std::vector<int> types, colon, levels, comp; // comp: first component of each atom
  // V and U belong to the quadratic charge model: V is packed, while A and Hq are full n x n. gq
  // is the derivative of the energy by each charge and grows stage by stage, so its meaning
  // depends on how far the evaluation has come.
  vec V, A, Hq, chi, eta, q, gq, lambda, U;
  // Ablk, Ablk1 and Ablk2 are the polarisability blocks and their first and second derivatives by
  // the atom's own charge; W holds the derivative of the energy by those blocks. X is 3 x n, D is
  // 3 x G and T is n x G. b is the field on the components, mu0 the first-order multipoles, c =
  // Tmm mu0, and mu the second-order multipoles. MM and Qm are the weights of Tmm and T in the
  // gradient.
  vec Ablk, Ablk1, Ablk2, W, X, D, b, T, Tmm, mu0, c, mu, MM, Qm;
  // zeros stands in for the charges in every pair-charge call, and o holds the corrected charges q
  // + z.
  vec zeros, o;
};

// a_i = Ablk1_i v_i (own components) as a G-vector.
vec own_products(const eem_state& s, const vec& v) {
  // A polarisability block depends on the charge of its own atom only, so the derivative of alpha
  // v by charge i has entries on atom i alone. That lets the results for all atoms share one
  // G-vector; dot_atom later picks out one atom's part.
  vec out(s.G, 0.0);
  const double* B = s.Ablk1.data();
  for (int i = 0; i < s.n; ++i) {
    const int m = s.comp[i + 1] - s.comp[i];
    for (int r = 0; r < m; ++r) {
      double t = 0.0;
      for (int cc = 0; cc < m; ++cc) t += B[pk(r, cc)] * v[s.comp[i] + cc];
      out[s.comp[i] + r] = t;
    }
    // Blocks follow each other without gaps. An atom of level 1 has 3 components and 6 elements,
    // one of level 2 has 8 and 36, and one of level 0 moves nothing.
    B += m * (m + 1) / 2;
  }
  return out;
}

// Row by row, out = beta out + scale alpha in (rows x G, beta 0 overwrites).
void alpha_rows(const eem_state& s, double* out, const double* in, int rows, double scale,
                double beta) {
  if (rows == 0 || s.G == 0) return;
  // Callers pass scale -1 because the induced multipoles are minus alpha times the field. With
  // beta 1 the same call adds the second-order part to rows that already hold the first-order one.
  mm0_block_ops(const_cast<double*>(s.Ablk.data()), in, nullptr, out, s.levels.data(), s.n, scale,
                beta, rows, 1);
}

// Sums over the components of atom i only; u and v are whole G-vectors or rows of a matrix with G
// columns. An atom of level 0 gives 0.
double dot_atom(const eem_state& s, int i, const double* u, const double* v) {
  const int m = (s.levels[i] + 1) * (s.levels[i] + 1) - 1;
  double t = 0.0;
  for (int k = 0; k < m; ++k) t += u[s.comp[i] + k] * v[s.comp[i] + k];
  return t;
}

// Prepares everything that does not depend on the charges: types, component offsets, the
// coefficients chi and eta, the matrix V, the coordinate and dipole maps, and the field part of b.
// E receives the atomic reference energies first, and the later stages add to it.
void eem_setup(eem_state& s, const mm0_model_call& c, double& E) {
  const int n = c.n;
  s.n = n;
  s.types.assign(n, 0);
  s.colon.assign(n, 0);
  s.levels.assign(n, 0);
  mm0_assign_types(s.types.data(), s.colon.data(), nullptr, c.z, c.type_names, c.params, n);
  mm0_multipole_ranks(s.levels.data(), &s.G, &s.S, s.types.data(), c.params, n);
  s.comp.assign(n + 1, 0);
  // Running offsets with one entry past the end, so comp[i + 1] - comp[i] is the component count
  // of atom i. Levels 1, 0, 2 give 0, 3, 3, 11.
  for (int i = 0; i < n; ++i) s.comp[i + 1] = s.comp[i] + (s.levels[i] + 1) * (s.levels[i] + 1) - 1;
  mm0_atom_reference_energy(&E, s.types.data(), c.params, n);
  s.chi.assign(n, 0.0);
  s.eta.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    s.chi[i] = c.params->atom[s.types[i]][kUqQeqMultipoles];
    s.eta[i] = c.params->atom[s.types[i]][kVqQeqMultipoles];
  }
  s.zeros.assign(n, 0.0);
  mm0_pair_charge_args pa;
  pa.linear = s.chi.data();
  pa.quadratic = s.eta.data();
  pa.coords = c.coords;
  pa.types = s.types.data();
  pa.klist = c.klist;
  pa.kmult = c.kmult;
  pa.charges = s.zeros.data();
  pa.params = c.params;
  pa.K = c.K;
  pa.n = n;
  // Shifts chi and eta by the pair terms. This has to come before eta is put on the diagonal of V,
  // or the charge equations would miss the shifts.
  mm0_pair_charge_terms(pa);
  s.V.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  mm0_coulomb_args ca;
  ca.matrix = s.V.data();
  ca.coords = c.coords;
  ca.types = s.types.data();
  ca.klist = c.klist;
  ca.kmult = c.kmult;
  ca.params = c.params;
  ca.K = c.K;
  ca.n = n;
  mm0_coulomb_matrix(ca);
  // The energy uses q V q / 2, so eta on the diagonal contributes eta q^2 / 2 for each atom.
  for (int i = 0; i < n; ++i) s.V[pk(i, i)] += s.eta[i];
  s.X.assign(3 * static_cast<size_t>(n), 0.0);
  mm0_coords_transpose(s.X.data(), c.coords, n);
  s.D.assign(3 * static_cast<size_t>(s.G), 0.0);
  mm0_dipole_map(s.D.data(), s.levels.data(), s.G, n);
  s.b.assign(s.G, 0.0);
  if (c.field) {
    // A charge in the field has the energy q r.F, which is linear in q and so joins chi. The
    // multipoles feel the same field through D, which gives b its first contribution.
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) s.chi[i] += c.coords[3 * i + k] * c.field[k];
    for (int a = 0; a < s.G; ++a)
      for (int k = 0; k < 3; ++k) s.b[a] += s.D[k * s.G + a] * c.field[k];
  }
}

// Minimises chi.q + q V q / 2 under the condition that the charges sum to c.charge. It leaves q,
// the projected response matrix A, the charge gradient gq and the charge Hessian Hq for the later
// stages.
void eem_charges(eem_state& s, const mm0_model_call& c, double& E) {
  const int n = s.n;
  const size_t nn = static_cast<size_t>(n) * n;
  s.A.assign(nn, 0.0);
  s.lambda.assign(n, 0.0);
  s.U.assign(nn, 0.0);
  // V has to survive this call, since gq and Hq are built from it below. lambda[0] is later read
  // as the lowest eigenvalue when derivatives are requested.
  mm0_abs_pseudo_inverse(s.A.data(), s.lambda.data(), s.U.data(), s.V.data(), n);
  vec a1(n, 0.0);
  double s1 = 0.0;
  for (int i = 0; i < n; ++i) {
    // a1 is A applied to a vector of ones, the charge shift per unit of the Lagrange parameter,
    // and s1 is the total charge that shift carries.
    for (int j = 0; j < n; ++j) a1[i] += s.A[i * n + j];
    s1 += a1[i];
  }
  s.q.assign(n, 0.0);
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) s.q[i] -= s.A[i * n + j] * s.chi[j];
    sum += s.q[i];
  }
  // Moves the unconstrained solution along a1 until the total is right; s1 must not be zero. With
  // A the 2 x 2 identity, chi = (0.2, -0.1) and total charge 0, q starts as (-0.2, 0.1) with sum
  // -0.1, and adding 0.1 / 2 to each gives (-0.15, 0.15).
  for (int i = 0; i < n; ++i) s.q[i] += (c.charge - sum) / s1 * a1[i];
  // Projects the total charge out of A, so that a response -A x always sums to zero. It must
  // follow the solution for q, which needs the unprojected A. The 2 x 2 identity becomes 0.5 on
  // the diagonal and -0.5 off it.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s.A[i * n + j] -= a1[i] * a1[j] / s1;
  s.gq.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    E += s.q[i] * s.chi[i];
    // gq is V q at first, because the quadratic energy takes half of it; chi is added afterwards
    // to give the full derivative. For nonsingular V this derivative is the same for all atoms,
    // and the projected A maps it to zero, so only the terms added later produce multipliers.
    for (int j = 0; j < n; ++j) s.gq[i] += s.V[pk(i, j)] * s.q[j];
    E += 0.5 * s.q[i] * s.gq[i];
    s.gq[i] += s.chi[i];
  }
  // Hq is kept full (n x n).
  s.Hq.assign(nn, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s.Hq[i * n + j] = s.V[pk(i, j)];
  vec diag(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  // The higher-order atomic terms do not move q. They add to the energy, to gq and to the diagonal
  // of the charge Hessian, and their effect on the derivatives arrives through gq and Hq.
  mm0_atom_charge_terms(&E, s.gq.data(), diag.data(), s.q.data(), s.types.data(), c.params, n);
  for (int i = 0; i < n; ++i) s.Hq[i * n + i] += diag[pk(i, i)];
}

// Computes the induction energy at the fixed charges q and its derivative by each charge. The
// intermediate fields, multipoles and weights stay in the state, because eem_derivatives
// differentiates the same expressions.
void eem_multipoles(eem_state& s, const mm0_model_call& c, double& E) {
  const int n = s.n, G = s.G;
  s.Ablk.assign(s.S, 0.0);
  s.Ablk1.assign(s.S, 0.0);
  s.Ablk2.assign(s.S, 0.0);
  s.W.assign(s.S, 0.0);
  s.T.assign(static_cast<size_t>(n) * G, 0.0);
  s.Tmm.assign(static_cast<size_t>(G) * (G + 1) / 2, 0.0);
  s.mu0.assign(G, 0.0);
  s.c.assign(G, 0.0);
  s.mu.assign(G, 0.0);
  s.MM.assign(static_cast<size_t>(G) * (G + 1) / 2, 0.0);
  s.Qm.assign(static_cast<size_t>(n) * G, 0.0);
  // Without induced components E and gq stay as eem_charges left them. The arrays above already
  // have their sizes, so later loops over G simply do nothing.
  if (G == 0) return;
  mm0_polar_args pa;
  pa.blocks = s.Ablk.data();
  pa.dblocks = s.Ablk1.data();
  pa.ddblocks = s.Ablk2.data();
  pa.charges = s.q.data();
  pa.coords = c.coords;
  pa.types = s.types.data();
  pa.levels = s.levels.data();
  pa.params = c.params;
  pa.n = n;
  // The polarisabilities depend on the charges, so this call needs the final q of the quadratic
  // model.
  mm0_polar_blocks(pa);
  mm0_site_args sa;
  sa.pos = c.coords;
  sa.types = s.types.data();
  sa.levels = s.levels.data();
  sa.lists = c.klist;
  sa.mults = c.kmult;
  sa.params = c.params;
  sa.nk = c.K;
  sa.n = n;
  // Each kernel gets a fresh copy of the common arguments, so an output pointer set for one call
  // cannot reach the next.
  mm0_site_args sb = sa;
  sb.X = s.b.data();
  mm0_bond_multipole_terms(sb);
  sb = sa;
  sb.X = s.T.data();
  mm0_charge_multipole_blocks(sb);
  sb = sa;
  sb.X = s.Tmm.data();
  mm0_multipole_multipole_blocks(sb);
  // Completes b, which by now holds the field part and the bond terms, with the contribution of
  // the charges. Everything below reads the finished b.
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < G; ++a) s.b[a] += s.T[static_cast<size_t>(i) * G + a] * s.q[i];
  alpha_rows(s, s.mu0.data(), s.b.data(), 1, -1.0, 0.0);
  // First-order induction energy -b alpha b / 2, written with mu0 = -alpha b. For a single
  // component with alpha = 2 and b = 0.1, mu0 is -0.2 and the energy -0.01.
  for (int a = 0; a < G; ++a) E += 0.5 * s.mu0[a] * s.b[a];
  sym_rows(s.c.data(), s.mu0.data(), s.Tmm.data(), 1, G);
  for (int a = 0; a < G; ++a) E += 0.5 * s.mu0[a] * s.c[a];
  s.mu = s.mu0;
  // mu = mu0 - alpha c is the derivative of the whole induction energy by b. The energy itself is
  // written with mu0, but every chain rule through b needs mu.
  alpha_rows(s, s.mu.data(), s.c.data(), 1, -1.0, 1.0);
  for (int a = 0; a < G; ++a)
    for (int bb = 0; bb <= a; ++bb) s.MM[pk(a, bb)] = s.mu0[a] * s.mu0[bb];
  for (int i = 0; i < n; ++i) {
    double t = 0.0;
    for (int a = 0; a < G; ++a) {
      // Charge i acts on the multipoles through row i of T, so its share of gq is that row times
      // mu, at fixed polarisabilities.
      t += s.T[static_cast<size_t>(i) * G + a] * s.mu[a];
      s.Qm[static_cast<size_t>(i) * G + a] = s.q[i] * s.mu[a];
    }
    s.gq[i] += t;
  }
  // W_i = -b b^T / 2 - (b c^T + c b^T) / 2, per atom.
  mm0_block_ops(s.W.data(), s.b.data(), s.b.data(), nullptr, s.levels.data(), n, -0.5, 0.0, -1,
                -1);
  mm0_block_ops(s.W.data(), s.b.data(), s.c.data(), nullptr, s.levels.data(), n, -1.0, 1.0, -1,
                -1);
  vec t(n, 0.0);
  // Contracts W with the charge derivative of alpha, giving one number per atom. This is the
  // second way the charges enter the induction energy, and with it gq is complete.
  mm0_block_ops(s.Ablk1.data(), s.W.data(), nullptr, t.data(), s.levels.data(), n, 1.0, 0.0, 0, 0);
  for (int i = 0; i < n; ++i) s.gq[i] += t[i];
}

// The derivative path: gradient, dipole, field Hessian, dipole derivatives
// and Hessian.
void eem_derivatives(eem_state& s, const mm0_model_call& call) {
  const int n = s.n, G = s.G;
  mm0_model_call c = call;
  if (!c.gradient && !c.dipole && !c.polarisability && !c.dipole_derivs && !c.hessian) {
    // The energy alone: only the corrected charges (for the print).
    s.o = s.q;
    // The same o = q - A gq as on the full path. This branch returns before the eigenvalue test,
    // so the energy alone is available for a matrix that is not positive definite.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) s.o[i] -= s.A[static_cast<size_t>(i) * n + j] * s.gq[j];
    return;
  }
  // The multipliers hold the response of the constrained minimum, which
  // exists only for a positive definite matrix.
  if (n > 0 && s.lambda[0] <= 0.0) {
    std::printf("\n charge equilibration: derivatives need a positive definite hardness and"
                " Coulomb matrix (lowest eigenvalue %.3e)\n"
                " (the diagonal holds each atom's hardness, field 'vq' of its type's 'atom' record; the couplings"
                " the damped Coulomb terms of the fields 'a0' and 'r0')\n",
                s.lambda[0]);
    run_abort();
  }
  vec scratch_gradient;
  // The kernels below always receive a gradient, so a call without one writes it to scratch
  // memory. c is a copy, which leaves the caller's pointers unchanged.
  if (!c.gradient) {
    scratch_gradient.assign(3 * static_cast<size_t>(n), 0.0);
    c.gradient = scratch_gradient.data();
  }
  const size_t n3 = 3 * static_cast<size_t>(n), N = n, g = G;
  const bool wantF = c.polarisability != nullptr, wantDX = c.dipole_derivs != nullptr,
             wantH = c.hessian != nullptr;
  double* H = c.hessian;
  // The charge derivative of each atom's own block applied to b and to c. They appear wherever a
  // quantity is differentiated by a charge through alpha.
  const vec a_own = own_products(s, s.b), g_own = own_products(s, s.c);
  vec Y, M3;
  // Sized even without induced components, because the charge response below adds to both in any
  // case.
  if (wantF || wantDX) Y.assign(3 * N, 0.0);
  if (wantDX || wantH) M3.assign(n3 * N, 0.0);
  // Charge Hessian of the induction energy.
  if ((wantF || wantDX || wantH) && G > 0) {
    vec t(n, 0.0);
    // The second charge derivative of alpha touches only the atom itself and so only the diagonal
    // of Hq.
    mm0_block_ops(s.Ablk2.data(), s.W.data(), nullptr, t.data(), s.levels.data(), n, 1.0, 0.0, 0,
                  0);
    for (int i = 0; i < n; ++i) s.Hq[i * N + i] += t[i];
    vec R(N * g, 0.0), R3(N * g, 0.0);
    // Row i of R becomes the derivative of the multipoles by charge i. It first holds the change
    // of mu0, through T and through the atom's own alpha. R3 = R Tmm must be taken at that point,
    // being the change of c, before R is extended to the change of mu.
    alpha_rows(s, R.data(), s.T.data(), n, -1.0, 0.0);
    for (int i = 0; i < n; ++i)
      for (int k = s.comp[i]; k < s.comp[i + 1]; ++k) R[i * g + k] -= a_own[k];
    sym_rows(R3.data(), R.data(), s.Tmm.data(), N, g);
    alpha_rows(s, R.data(), R3.data(), n, -1.0, 1.0);
    for (int i = 0; i < n; ++i)
      for (int k = s.comp[i]; k < s.comp[i + 1]; ++k) R[i * g + k] -= g_own[k];
    vec TR(N * N, 0.0);
    // Change of the T.mu part of gq. The exact Hessian is symmetric only together with corr below,
    // so both are averaged with their transposes.
    gemm_nt(TR.data(), s.T.data(), R.data(), N, N, g, 1.0);
    vec& Uf = s.Hq;
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) Uf[i * N + j] += 0.5 * (TR[i * N + j] + TR[j * N + i]);
    vec corr(N * N, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double* Tj = s.T.data() + j * g;
        const double* R3j = R3.data() + j * g;
        // Minus the change of the part of gq that comes from alpha of atom i when charge j moves:
        // through b in the first two products and through c, by way of R3, in the third.
        corr[j * N + i] = dot_atom(s, i, a_own.data(), Tj) + dot_atom(s, i, g_own.data(), Tj) +
                          dot_atom(s, i, a_own.data(), R3j);
      }
    for (size_t i = 0; i < N; ++i)
      for (size_t j = 0; j < N; ++j) Uf[i * N + j] -= 0.5 * (corr[i * N + j] + corr[j * N + i]);
  }
  // Field response of the multipoles at fixed charges.
  vec E3(3 * g, 0.0), F3(3 * g, 0.0);
  if ((wantF || wantDX) && G > 0) {
    // Rows of E3 become the derivatives of mu by the three field components, first -alpha D and
    // then the second-order part through F3. F3 has to be built from the first-order rows.
    alpha_rows(s, E3.data(), s.D.data(), 3, -1.0, 0.0);
    sym_rows(F3.data(), E3.data(), s.Tmm.data(), 3, g);
    alpha_rows(s, E3.data(), F3.data(), 3, -1.0, 1.0);
    // Y is the mixed derivative by field component k and charge i: T times the response of mu,
    // less the own-alpha terms subtracted next.
    gemm_nt(Y.data(), E3.data(), s.T.data(), 3, N, g, 1.0);
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < n; ++i) {
        const double* Dk = s.D.data() + k * g;
        const double* F3k = F3.data() + k * g;
        Y[k * N + i] -= dot_atom(s, i, a_own.data(), Dk) + dot_atom(s, i, g_own.data(), Dk) +
                        dot_atom(s, i, a_own.data(), F3k);
      }
  }
  // Coordinate contractions of the induction terms at fixed charges.
  vec B1, B2, B3, B4, B56, B7;
  const bool d4 = (wantDX || wantH) && G > 0;
  if (G > 0) {
    if (d4) {
      B1.assign(n3 * g, 0.0);
      B4.assign(n3 * g, 0.0);
    }
    mm0_polar_args pa;
    pa.gradient = c.gradient;
    pa.hessian = H;
    pa.mixed = d4 ? M3.data() : nullptr;
    // With a gradient requested the blocks are input, not output: W weights the coordinate
    // derivatives of alpha. M3 receives the mixed derivatives by coordinate and charge.
    pa.blocks = s.W.data();
    pa.charges = s.q.data();
    pa.coords = c.coords;
    pa.types = s.types.data();
    pa.levels = s.levels.data();
    pa.params = c.params;
    pa.n = n;
    mm0_polar_blocks(pa);
    mm0_site_args sa;
    sa.gradient = c.gradient;
    sa.hessian = H;
    sa.pos = c.coords;
    sa.types = s.types.data();
    sa.levels = s.levels.data();
    sa.lists = c.klist;
    sa.mults = c.kmult;
    sa.params = c.params;
    sa.nk = c.K;
    sa.n = n;
    mm0_site_args sb = sa;
    sb.mu = s.mu.data();
    // B1 collects the derivative of b by each coordinate at fixed charges, from the bond terms
    // here and from the charge interaction in the next call.
    sb.d1 = d4 ? B1.data() : nullptr;
    mm0_bond_multipole_terms(sb);
    sb = sa;
    sb.X = s.Qm.data();
    sb.mu = s.mu.data();
    sb.q = s.q.data();
    sb.d1 = d4 ? B1.data() : nullptr;
    sb.d2 = d4 ? M3.data() : nullptr;
    mm0_charge_multipole_blocks(sb);
    sb = sa;
    sb.X = s.MM.data();
    // The coupling energy is quadratic in mu0, so its weights use mu0 and not mu. B4 becomes the
    // derivative of Tmm applied to mu0.
    sb.mu = s.mu0.data();
    sb.d1 = d4 ? B4.data() : nullptr;
    mm0_multipole_multipole_blocks(sb);
  }
  // Coordinate response of the multipoles.
  if (d4) {
    B2.assign(n3 * g, 0.0);
    alpha_rows(s, B2.data(), B1.data(), static_cast<int>(n3), -1.0, 0.0);
    B56.assign(2 * n3 * g, 0.0);
    vec cols(2 * g);
    // Two columns, b and then c, so that one kernel call returns the coordinate derivative of
    // alpha applied to both. After the sign change B5 belongs to b and B6 to c.
    std::copy(s.b.begin(), s.b.end(), cols.begin());
    std::copy(s.c.begin(), s.c.end(), cols.begin() + G);
    mm0_polar_args pa;
    pa.contraction = B56.data();
    pa.blocks = s.W.data();
    pa.columns = cols.data();
    pa.charges = s.q.data();
    pa.coords = c.coords;
    pa.types = s.types.data();
    pa.levels = s.levels.data();
    pa.params = c.params;
    pa.n = n;
    pa.ncolumns = 2;
    mm0_polar_blocks(pa);
    for (double& v : B56) v = -v;
    double* B5 = B56.data();
    double* B6 = B56.data() + n3 * g;
    B7.assign(n3 * g, 0.0);
    sym_rows(B7.data(), B5, s.Tmm.data(), n3, g);
    for (size_t x = 0; x < n3; ++x)
      for (int i = 0; i < n; ++i) {
        // The own-alpha part of gq changes with the coordinates through b here; its change through
        // c follows once B3 is known.
        const double* B1x = B1.data() + x * g;
        M3[x * N + i] -= dot_atom(s, i, a_own.data(), B1x) + dot_atom(s, i, g_own.data(), B1x);
      }
    if (wantH) {
      // These products need B2 while it is still -alpha B1, so they come before it is extended. B5
      // with B4 has the weight 1.0 because the pair arises twice: from the changed alpha weights
      // and from the changed mu0.
      add_sym(H, B2.data(), B4.data(), n3, g, 0.5);
      add_sym(H, B5, B4.data(), n3, g, 1.0);
      add_sym(H, B5, B1.data(), n3, g, 0.5);
      add_sym(H, B6, B1.data(), n3, g, 0.5);
      add_sym(H, B5, B7.data(), n3, g, 0.5);
      add_sym(H, B2.data(), B7.data(), n3, g, 0.5);
    }
    // B2 grows in steps: here to the derivative of mu0, then, with B3 as the derivative of c, to
    // that of mu. Taking B3 after the last step would count the second-order part twice.
    for (size_t k = 0; k < n3 * g; ++k) B2[k] += B5[k];
    B3.assign(n3 * g, 0.0);
    sym_rows(B3.data(), B2.data(), s.Tmm.data(), n3, g);
    for (size_t k = 0; k < n3 * g; ++k) B3[k] += B4[k];
    alpha_rows(s, B2.data(), B3.data(), static_cast<int>(n3), -1.0, 1.0);
    for (size_t k = 0; k < n3 * g; ++k) B2[k] += B6[k];
    // With the complete response of mu, M3 gains the coordinate derivative of T.mu, the
    // counterpart of TR for the charges.
    gemm_nt(M3.data(), B2.data(), s.T.data(), n3, N, g, 1.0);
    for (size_t x = 0; x < n3; ++x)
      for (int i = 0; i < n; ++i) M3[x * N + i] -= dot_atom(s, i, a_own.data(), B3.data() + x * g);
  }
  if (wantF) {
    double* P = c.polarisability;
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l <= k; ++l) {
        double t = 0.0;
        for (int a = 0; a < G; ++a) t += s.D[k * g + a] * E3[l * g + a] + E3[k * g + a] * s.D[l * g + a];
        // Assigns instead of adding, so it also initialises the field Hessian when G is 0. The
        // charge part is added to it further down.
        P[pk(k, l)] = 0.5 * t;
      }
  }
  if (wantDX && d4)
    for (size_t x = 0; x < n3; ++x)
      for (int k = 0; k < 3; ++k) {
        double t = 0.0;
        for (int a = 0; a < G; ++a) t += s.D[k * g + a] * B2[x * g + a];
        c.dipole_derivs[3 * x + k] += t;
      }
  // The change of b times the change of mu, the last induction term of the Hessian at fixed
  // charges. It needs the finished B2.
  if (wantH && d4) add_sym(H, B1.data(), B2.data(), n3, g, 0.5);

  // Charge multipliers and the gradient of the charge terms.
  vec z(n, 0.0), w2(n, 0.0), Pqq(N * (N + 1) / 2, 0.0);
  s.o.assign(n, 0.0);
  for (size_t i = 0; i < N; ++i) {
    // z = -A gq are the multipliers. A displacement changes the quadratic charges by -A times the
    // change of chi + V q, so gq times that change equals z times the change of chi + V q, and the
    // charge response need not be solved for in the gradient. z sums to zero, so o keeps the total
    // charge.
    for (size_t j = 0; j < N; ++j) z[i] -= s.A[i * N + j] * s.gq[j];
    s.o[i] = s.q[i] + z[i];
    w2[i] = 0.5 * s.q[i] * s.q[i] + z[i] * s.q[i];
  }
  // Weights of chi, eta and V in the gradient. For q = (0.2, -0.2) and z = (0.01, -0.01), o is
  // (0.21, -0.21), the first w2 is 0.02 + 0.002 = 0.022, and the element between the atoms is
  // -0.04 - 0.002 - 0.002 = -0.044.
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j <= i; ++j) Pqq[pk(i, j)] = s.q[i] * s.q[j] + z[i] * s.q[j] + s.q[i] * z[j];
  mm0_pair_charge_args pa;
  pa.gradient = c.gradient;
  pa.hessian = H;
  // The routine that built chi and eta in eem_setup now takes linear and quadratic as weights of
  // their derivatives. The charges stay the same zero vector, so both calls refer to the same
  // coefficients.
  pa.linear = s.o.data();
  pa.quadratic = w2.data();
  pa.coords = c.coords;
  pa.types = s.types.data();
  pa.klist = c.klist;
  pa.kmult = c.kmult;
  pa.charges = s.zeros.data();
  pa.params = c.params;
  pa.K = c.K;
  pa.n = n;
  mm0_pair_charge_terms(pa);
  mm0_coulomb_args ca;
  ca.gradient = c.gradient;
  ca.hessian = H;
  ca.matrix = Pqq.data();
  ca.coords = c.coords;
  ca.types = s.types.data();
  ca.klist = c.klist;
  ca.kmult = c.kmult;
  ca.params = c.params;
  ca.K = c.K;
  ca.n = n;
  if (n >= 2) mm0_coulomb_matrix(ca);
  if (c.dipole)
    for (int k = 0; k < 3; ++k) {
      double t = 0.0;
      // The dipole is the field derivative of the energy, so it uses the corrected charges o and
      // the second-order mu, not q and mu0.
      for (int i = 0; i < n; ++i) t += s.X[k * N + i] * s.o[i];
      for (int a = 0; a < G; ++a) t += s.D[k * g + a] * s.mu[a];
      c.dipole[k] = t;
    }
  if (c.field) mm0_field_gradient(c.gradient, s.o.data(), c.field, n);
  if (wantDX) mm0_dipole_deriv_diag(c.dipole_derivs, s.o.data(), n);

  // Charge response.
  vec dqF;
  if (wantF || wantDX) {
    dqF.assign(3 * N, 0.0);
    // Response of the charges to the field, -A times the change of chi, which is the coordinate
    // itself.
    gemm_nt(dqF.data(), s.X.data(), s.A.data(), 3, N, N, -1.0);
    for (size_t k = 0; k < 3 * N; ++k) Y[k] += s.X[k];
    // Half of the Hq term, because every use of Y adds the transposed product as well and so
    // restores the full one.
    gemm_nn(Y.data(), dqF.data(), s.Hq.data(), 3, N, N, 0.5);
  }
  vec M2, M45;
  if (wantDX || wantH) {
    vec M1(n3 * N, 0.0);
    M45.assign(2 * n3 * N, 0.0);
    vec qz(2 * N);
    // Both columns go through the same kernels: q gives M4, the change of V q, and z gives M5, the
    // change of V z.
    std::copy(s.q.begin(), s.q.end(), qz.begin());
    std::copy(z.begin(), z.end(), qz.begin() + n);
    mm0_pair_charge_args pm;
    pm.charge_vector = qz.data();
    pm.d_linear = M1.data();
    pm.d_quadratic = M45.data();
    pm.coords = c.coords;
    pm.types = s.types.data();
    pm.klist = c.klist;
    pm.kmult = c.kmult;
    pm.charges = s.zeros.data();
    pm.params = c.params;
    pm.K = c.K;
    pm.n = n;
    pm.m = 2;
    mm0_pair_charge_terms(pm);
    // The field term r_i . F of the linear coefficients moves with the atom.
    if (c.field)
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) M1[(3 * i + k) * N + i] += c.field[k];
    mm0_coulomb_args cm = ca;
    // Starts from the gradient call's arguments and removes its outputs and weights, so that only
    // the mixed blocks are written and the gradient is not added a second time.
    cm.gradient = cm.hessian = nullptr;
    cm.matrix = nullptr;
    cm.mixed = M45.data();
    cm.columns = qz.data();
    cm.ncolumns = 2;
    if (n >= 2) mm0_coulomb_matrix(cm);
    double* M4 = M45.data();
    // M1 is now the coordinate derivative of chi + V q at fixed charges, and M2 = -M1 A the
    // response of the charges to each coordinate.
    for (size_t k = 0; k < n3 * N; ++k) M1[k] += M4[k];
    M2.assign(n3 * N, 0.0);
    gemm_nn(M2.data(), M1.data(), s.A.data(), n3, N, N, -1.0);
    for (size_t k = 0; k < n3 * N; ++k) M3[k] += M1[k];
    // As for Y, half of the Hq term is folded in, because add_sym adds both orders of the product.
    gemm_nn(M3.data(), M2.data(), s.Hq.data(), n3, N, N, 0.5);
  }
  if (wantF) {
    double* P = c.polarisability;
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l <= k; ++l) {
        double t = 0.0;
        for (size_t i = 0; i < N; ++i) t += dqF[k * N + i] * Y[l * N + i] + Y[k * N + i] * dqF[l * N + i];
        P[pk(k, l)] += t;
      }
  }
  if (wantDX) {
    const double* M5 = M45.data() + n3 * N;
    for (size_t x = 0; x < n3; ++x)
      for (int k = 0; k < 3; ++k) {
        double t = 0.0;
        // M5 enters because the multipliers weight V q, whose second derivative contains the
        // change of V times the change of q. The field leaves V alone, so Y has no such term.
        for (size_t i = 0; i < N; ++i)
          t += dqF[k * N + i] * (M3[x * N + i] + M5[x * N + i]) + Y[k * N + i] * M2[x * N + i];
        c.dipole_derivs[3 * x + k] += t;
      }
  }
  if (wantH) {
    const double* M5 = M45.data() + n3 * N;
    add_sym(H, M2.data(), M3.data(), n3, N, 1.0);
    add_sym(H, M2.data(), M5, n3, N, 1.0);
  }
}

// Needs o, which both paths of eem_derivatives fill. V is printed with eta on its diagonal, and A
// after the total charge has been projected out.
void eem_print(const eem_state& s) {
  const int n = s.n;
  std::printf("y:\n");
  out_print_matrix(s.chi.data(), n, 1, 0);
  std::printf("V:\n");
  out_print_matrix(s.V.data(), n, 0, 0);
  std::printf("a:\n");
  out_print_matrix(s.lambda.data(), 1, n, 0);
  vec Ap(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Ap[pk(i, j)] = s.A[static_cast<size_t>(i) * n + j];
  std::printf("A:\n");
  out_print_matrix(Ap.data(), n, 0, 0);
  std::printf("q:\n");
  out_print_matrix(s.q.data(), 1, n, 0);
  std::printf("o:\n");
  out_print_matrix(s.o.data(), 1, n, 0);
}

} // namespace

void mm0_model_eem(const mm0_model_call& c) {
  const int n = c.n;
  const size_t n3 = 3 * static_cast<size_t>(n);
  double E = 0.0;
  // The derivative stages add to these three arrays, so they start from zero. The dipole and the
  // field Hessian are assigned there and need no clearing.
  if (c.gradient) std::fill(c.gradient, c.gradient + n3, 0.0);
  if (c.hessian) std::fill(c.hessian, c.hessian + n3 * (n3 + 1) / 2, 0.0);
  if (c.dipole_derivs) std::fill(c.dipole_derivs, c.dipole_derivs + 3 * n3, 0.0);
  eem_state s;
  eem_setup(s, c, E);
  eem_charges(s, c, E);
  eem_multipoles(s, c, E);
  // The order is fixed: the multipoles need the charges, and the derivatives need gq, Hq and W in
  // their final form. E is complete before this call.
  eem_derivatives(s, c);
  *c.energy = E;
  if (c.print) eem_print(s);
}

void mm0_eem_charges(double* q, double* o, const mm0_model_call& call) {
  mm0_model_call c = call;
  double E = 0.0;
  vec g(3 * static_cast<size_t>(c.n), 0.0);
  c.energy = &E;
  // The local gradient sends eem_derivatives down its full path, so the test for a positive
  // definite matrix applies here too. The other outputs are cleared on the copy, so nothing the
  // caller pointed to is written except q and o.
  c.gradient = g.data();
  c.dipole = c.polarisability = c.dipole_derivs = c.hessian = nullptr;
  c.print = 0;
  eem_state s;
  eem_setup(s, c, E);
  eem_charges(s, c, E);
  eem_multipoles(s, c, E);
  eem_derivatives(s, c);
  std::copy(s.q.begin(), s.q.end(), q);
  std::copy(s.o.begin(), s.o.end(), o);
}

} // namespace talvero
