// Charge equilibration (model 8) over the damped Coulomb matrix, the
// outside-point potential rows and the model-Hessian variant (model -2).
#include "models/mm0/mm0_qeq.hpp"

#include "models/mm0/mm0_tensors.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Atom-block columns.
constexpr int kEQeq = 0, kCqQeq = 2, kUqQeq = 5, kVqQeq = 6, kA0Qeq = 10, kH11Qeq = 14, kH22Qeq = 15, kH33Qeq = 16,
              kRa = 22, kR0Qeq = 23;

// Index into a lower triangle stored row by row, in which both orders of a pair share one element:
// (2,1) and (1,2) both give 2*3/2 + 1 = 4. An n x n matrix takes n(n+1)/2 values.
std::size_t packed_qeq(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// True when the listed bond of atom i to j is a special bond without the
// Coulomb interaction.
bool excluded_pair(const mm0_coulomb_args& a, int i, int j) {
  // Both lists are needed to find a special bond, so a call that leaves either one null keeps its
  // pairs coupled. Only row i of the lists is searched, and mm0_coulomb_matrix passes the higher
  // atom index as i.
  if (!a.klist || !a.kmult) return false;
  const mm0data_rec* p = a.params;
  const int T = p->type_count, M = p->multiplicity_limit;
  const int ti = a.types[i], tj = a.types[j];
  // Row i has K places and ends early at the first negative entry.
  for (int k = 0; k < a.K && a.klist[a.K * i + k] >= 0; ++k) {
    if (a.klist[a.K * i + k] != j) continue;
    const int u = a.kmult[a.K * i + k];
    // A multiplicity outside 1..M-1 would index slot_map beyond its run of M entries for the type
    // pair, so it is passed over.
    if (u <= 0 || u >= M) continue;
    const int slot = p->slot_map[(T * ti + tj) * M + u];
    if (slot < 0) continue;
    const int special = p->bond_special[p->slot_limit * ti + slot];
    if (special < 0) continue;
    // Special bonds are indexed behind the T(T+1)/2 entries of the plain type pairs. With T = 3,
    // special bond 0 is read from p->bond[6].
    if (p->bond[T * (T + 1) / 2 + special].kvb < 0) return true;
  }
  return false;
}

// Null until mm0_set_model_hessian_terms installs the function. It is one pointer for the whole
// program, shared by the calls of mm0_model_hessian_variant.
mm0_model_hessian_terms_fn model_hessian_terms = nullptr;

} // namespace

void mm0_radial_to_cartesian(double* grad, double* hess, const double* D, double r, double f1,
                             double f2) {
  const double s = f1 / r;
  for (int k = 0; k < 3; ++k) grad[k] = s * D[k];
  if (!hess) return;
  const double t = (f2 - s) / (r * r);
  hess[0] = t * D[0] * D[0] + s;
  hess[1] = t * D[0] * D[1];
  hess[2] = t * D[1] * D[1] + s;
  hess[3] = t * D[0] * D[2];
  hess[4] = t * D[1] * D[2];
  hess[5] = t * D[2] * D[2] + s;
}

// The potential is put together as (p - v)/r - v P(r), where v is the exponential or its cut-off
// form, P a polynomial set by n, and p is 1 with the point part and 0 without. Values of n below 1
// count as 1 and those above 3 as 3. A and B must not coincide, because r is a divisor.
void mm0_pair_slater_potential(double* value, double* grad, double* hess, const double* A,
                               const double* B, int n, double beta, double rcut,
                               int with_point) {
  const double D[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double r = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
  // Highest derivative order wanted from the cut-off function. Without grad the derivative terms
  // are never used, since the function returns after the value.
  const int nd = grad ? (hess ? 2 : 1) : 0;
  double P = 0.0, P1 = 0.0, P2 = 0.0;
  if (n <= 1) {
    P = beta / 2.0;
  } else if (n == 2) {
    P = 2.0 * beta / 3.0 + beta * beta * r / 6.0;
    P1 = beta * beta / 6.0;
  } else {
    const double b2 = beta * beta, b3 = b2 * beta;
    P = 0.75 * beta + b2 * r / 4.0 + b3 * r * r / 24.0;
    P1 = b2 / 4.0 + b3 * r / 12.0;
    P2 = b3 / 12.0;
  }
  double v = 0.0, v1 = 0.0, v2 = 0.0;
  // Without a cut-off radius the plain exponential is used. With one, v and its derivatives stay
  // zero for r > rcut, so the result there is exactly 1/r with the point part and 0 without it.
  if (rcut <= 0.0) {
    v = std::exp(-beta * r);
    v1 = -beta * v;
    v2 = beta * beta * v;
  } else if (r <= rcut) {
    double S[4] = {0.0, 0.0, 0.0, 0.0};
    spf_exp_cutoff_long(S, nd, beta * r, beta * rcut);
    // S holds derivatives by the reduced distance beta r, so the chain rule brings one factor beta
    // for the first derivative by r and two for the second.
    v = S[0];
    v1 = beta * S[1];
    v2 = beta * beta * S[2];
  }
  const double p = with_point ? 1.0 : 0.0;
  const double w = (p - v) / r;
  *value = w - v * P;
  if (!grad) return;
  // From w r = p - v follow w1 = -(v1 + w)/r and, differentiating once more, w2 = -(2 w1 + v2)/r.
  // V1 and V2 then add the product rule for v P.
  const double w1 = -(v1 + w) / r;
  const double V1 = w1 - v1 * P - v * P1;
  const double w2 = -(2.0 * w1 + v2) / r;
  const double V2 = w2 - v2 * P - 2.0 * v1 * P1 - v * P2;
  mm0_radial_to_cartesian(grad, hess, D, r, V1, V2);
}

void mm0_coulomb_matrix(const mm0_coulomb_args& a) {
  const int n = a.n;
  // Without a derivative output the matrix is written; with one, the same array is only read, as
  // pair weights for the gradient and the Hessian.
  const bool value_mode = !a.gradient && !a.hessian && !a.mixed;
  // The loop over i starts at 1 and never reaches this diagonal element, so it is set here, before
  // the early return for a single atom.
  if (value_mode) a.matrix[0] = 0.0;
  if (n < 2) return;
  const mm0data_rec* p = a.params;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  for (int i = 1; i < n; ++i) {
    const double* ri = a.coords + 3 * i;
    const double* Ai = p->atom[a.types[i]];
    for (int j = 0; j < i; ++j) {
      const std::size_t ij = packed_qeq(i, j);
      if (excluded_pair(a, i, j)) {
        if (value_mode) a.matrix[ij] = 0.0;
        continue;
      }
      const double* rj = a.coords + 3 * j;
      const double* Aj = p->atom[a.types[j]];
      // The pair exponent is the harmonic mean of the two atoms' values: 1 and 3 give 2*1*3/4 =
      // 1.5. The test on the sum avoids 0/0, and one zero exponent is enough to make b zero and
      // drop the pair.
      const double asum = Ai[kA0Qeq] + Aj[kA0Qeq];
      // Two charges without a cloud exponent do not interact.
      const double b = asum != 0.0 ? 2.0 * Ai[kA0Qeq] * Aj[kA0Qeq] / asum : 0.0;
      if (b == 0.0) {
        if (value_mode) a.matrix[ij] = 0.0;
        continue;
      }
      // The cut-off radius is the arithmetic mean of both atoms' values. A mean of zero or below
      // leaves the exponential uncut.
      const double c = 0.5 * (Ai[kR0Qeq] + Aj[kR0Qeq]);
      double v = 0.0, g[3] = {0.0, 0.0, 0.0}, h[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      // Atom j is passed as the point A, so g and h are derivatives by r_j. The potential depends
      // only on r_j - r_i, which is why atom i takes g with the opposite sign below.
      mm0_pair_slater_potential(&v, value_mode ? nullptr : g, a.hessian ? h : nullptr, rj, ri,
                                p->nv, b, c, 1);
      if (value_mode) {
        a.matrix[ij] = v;
        continue;
      }
      if (a.gradient) {
        const double wt = a.matrix[ij];
        for (int k = 0; k < 3; ++k) {
          a.gradient[3 * j + k] += wt * g[k];
          a.gradient[3 * i + k] -= wt * g[k];
        }
      }
      if (a.hessian) {
        const double wt = a.matrix[ij];
        // Maps (x, y) to the packed order xx, xy, yy, xz, yz, zz of h.
        const int hi[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y < 3; ++y) {
            const double e = wt * h[hi[x][y]];
            // The blocks jj and ii are symmetric and stored once, so only y <= x is added;
            // otherwise their off-diagonal elements would count twice. The block ij lies wholly
            // below the diagonal because i > j, so its nine elements all go in, with a minus sign.
            if (y <= x) {
              a.hessian[packed_qeq(3 * j + x, 3 * j + y)] += e;
              a.hessian[packed_qeq(3 * i + x, 3 * i + y)] += e;
            }
            a.hessian[packed_qeq(3 * i + x, 3 * j + y)] -= e;
          }
      }
      // A pair adds V_ij d_j to component i of V d and V_ij d_i to component j. Each of the two is
      // differentiated by the coordinates of both atoms, which makes the four updates.
      if (a.mixed) {
        for (int col = 0; col < a.ncolumns; ++col) {
          const double* d = a.columns + static_cast<std::size_t>(n) * col;
          double* m = a.mixed + n3 * n * col;
          for (int k = 0; k < 3; ++k) {
            m[(3 * j + k) * n + i] += d[j] * g[k];
            m[(3 * i + k) * n + i] -= d[j] * g[k];
            m[(3 * j + k) * n + j] += d[i] * g[k];
            m[(3 * i + k) * n + j] -= d[i] * g[k];
          }
        }
      }
    }
    if (value_mode) a.matrix[packed_qeq(i, i)] = 0.0;
  }
}

// An atom of level L takes (L+1)^2 - 1 places in multipole_row, and order l starts at l^2 - 1
// within them: L = 2 takes 8, with order 1 at 0 and order 2 at 3. Atoms of level 0 take none, so
// skipping them leaves the offset right. The point must not lie on an atom.
void mm0_point_potential_row(double* row, double* multipole_row, const double* point,
                             const double* coords, const int* levels, int n) {
  int offset = 0;
  for (int i = 0; i < n; ++i) {
    const double R[3] = {point[0] - coords[3 * i], point[1] - coords[3 * i + 1],
                         point[2] - coords[3 * i + 2]};
    row[i] = 1.0 / std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
    if (!levels || !multipole_row || levels[i] < 1) continue;
    for (int l = 1; l <= levels[i]; ++l)
      mm0_multipole_interaction_block(multipole_row + offset + l * l - 1, R, 0, l, 0);
    offset += (levels[i] + 1) * (levels[i] + 1) - 1;
  }
}

void mm0_abs_pseudo_inverse(double* W, double* lambda, double* C, const double* V, int n) {
  // The decomposition works on a copy, so V stays as it was; mm0_qeq_model still needs it for the
  // energy.
  std::vector<double> A(V, V + static_cast<std::size_t>(n) * (n + 1) / 2);
  eig_jacobi(A.data(), C, lambda, n, 0);
  // A vanishing eigenvalue leaves the charges undetermined: stop rather than
  // divide by it.
  double largest = 0.0;
  for (int k = 0; k < n; ++k) largest = std::max(largest, std::fabs(lambda[k]));
  // The largest magnitude must be known before this loop, since the threshold scales with it.
  for (int k = 0; k < n; ++k)
    if (std::fabs(lambda[k]) <= mm0_eigenvalue_threshold(largest)) {
      std::printf("\n charge equilibration: the hardness and Coulomb matrix is singular"
                  " (eigenvalue %.3e)\n",
                  lambda[k]);
      run_abort();
    }
  std::fill(W, W + static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) {
    // The magnitude is used, so a negative eigenvalue adds a positive term: eigenvalues -2 and 4
    // get the factors 1/2 and 1/4. W is then not the inverse of V, and the charges built from it
    // are not a minimum.
    const double f = 1.0 / std::fabs(lambda[k]);
    const double* ck = C + static_cast<std::size_t>(k) * n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) W[static_cast<std::size_t>(i) * n + j] += f * ck[i] * ck[j];
  }
}

void mm0_qeq_atom_params(double* E0, double* u, double* h, const int* types,
                         const mm0data_rec* p, int n) {
  *E0 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* A = p->atom[types[i]];
    *E0 += A[kEQeq];
    u[i] = A[kUqQeq];
    h[i] = A[kVqQeq];
  }
}

namespace {

// The equilibrated state of one geometry and field.
struct qeq_state {
  int n = 0;
  std::vector<int> types;
  // u includes the field term and V the hardness diagonal. V is packed while W is a full n x n
  // matrix, and s holds the row sums of W.
  std::vector<double> u, h, V, W, s, q;
  // mu is the multiplier of the total-charge condition, and lowest the smallest eigenvalue of V,
  // kept for the check before derivatives.
  double E0 = 0.0, mu = 0.0, lowest = 0.0;
};

// Stationarity under the charge condition reads u + V q = mu 1, so q = mu s - W u with s = W 1,
// and sum q = Q fixes mu = (Q + u.s)/(1.s). Example: a diagonal of 1, a coupling of 0.5, u = (0.3,
// -0.3) and Q = 0 give s = (2/3, 2/3), mu = 0 and q = (-0.6, 0.6).
void qeq_solve(qeq_state& st, const mm0_model_call& c) {
  const int n = c.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  st.n = n;
  st.types.assign(n, 0);
  mm0_assign_types(st.types.data(), nullptr, nullptr, c.z, nullptr, c.params, n);
  st.u.assign(n, 0.0);
  st.h.assign(n, 0.0);
  mm0_qeq_atom_params(&st.E0, st.u.data(), st.h.data(), st.types.data(), c.params, n);
  if (c.field)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) st.u[i] += c.coords[3 * i + k] * c.field[k];
  st.V.assign(np, 0.0);
  // The neighbour lists stay null, so no bonded pair is left out of this matrix.
  mm0_coulomb_args ca;
  ca.matrix = st.V.data();
  ca.coords = c.coords;
  ca.types = st.types.data();
  ca.params = c.params;
  ca.n = n;
  mm0_coulomb_matrix(ca);
  // Must follow mm0_coulomb_matrix, which overwrites the diagonal with zeros.
  for (int i = 0; i < n; ++i) st.V[packed_qeq(i, i)] += st.h[i];
  if (c.print) {
    std::vector<double> uh(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      uh[2 * i] = st.u[i];
      uh[2 * i + 1] = st.h[i];
    }
    std::printf("u,h:\n");
    out_print_matrix(uh.data(), n, 2, 0);
    std::printf("V:\n");
    out_print_matrix(st.V.data(), n, 0, 0);
  }
  std::vector<double> C(static_cast<std::size_t>(n) * n), lambda(n);
  st.W.assign(static_cast<std::size_t>(n) * n, 0.0);
  mm0_abs_pseudo_inverse(st.W.data(), lambda.data(), C.data(), st.V.data(), n);
  // The eigenvalues are in ascending order, so the first is the lowest.
  st.lowest = lambda[0];
  if (c.print) {
    std::printf("v:\n");
    out_print_matrix(lambda.data(), n, 1, 0);
    std::printf("C:\n");
    out_print_matrix(C.data(), n, n, 0);
  }
  st.s.assign(n, 0.0);
  double us = 0.0, ones = 0.0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) st.s[i] += st.W[static_cast<std::size_t>(i) * n + j];
    us += st.u[i] * st.s[i];
    ones += st.s[i];
  }
  st.mu = (c.charge + us) / ones;
  st.q.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double wu = 0.0;
    for (int j = 0; j < n; ++j) wu += st.W[static_cast<std::size_t>(i) * n + j] * st.u[j];
    st.q[i] = st.mu * st.s[i] - wu;
  }
}

// Second derivatives by coordinates and field: H_xy = q V_xy q / 2 +
// (d2u/dx dy).q - b_x P b_y, b_x = du/dx + V_x q, P = W - s s^T / 1.s the
// constrained inverse (dq/dx = -P b_x).
void qeq_second_derivatives(const qeq_state& st, const mm0_model_call& c) {
  const int n = st.n;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n), nb = n3 + 3;
  // The energy q.Vq/2 meets a pair twice, so the sum over pairs i > j takes the full product q_i
  // q_j as weight.
  std::vector<double> weights(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) weights[packed_qeq(i, j)] = st.q[i] * st.q[j];
  // Rows b_x of the 3N coordinates, then the three field components.
  std::vector<double> b(nb * n, 0.0);
  mm0_coulomb_args ca;
  ca.mixed = b.data();
  ca.columns = st.q.data();
  ca.ncolumns = 1;
  ca.coords = c.coords;
  ca.types = st.types.data();
  ca.params = c.params;
  ca.n = n;
  // Fills the coordinate rows of b with d(V q)/dx at fixed charges. The call adds to its output,
  // so b has to start from zero.
  mm0_coulomb_matrix(ca);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      // u_i contains r_i.F, whose derivative is F_k by a coordinate of atom i and the coordinate
      // itself by a field component.
      if (c.field) b[(3 * i + k) * n + i] += c.field[k];
      b[(n3 + k) * n + i] = c.coords[3 * i + k];
    }
  double ones = 0.0;
  for (double v : st.s) ones += v;
  // P applied to a vector of ones gives s - s (1.s)/(1.s) = 0, so the charge response -P b sums to
  // zero and the total charge is kept.
  std::vector<double> Pm(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      Pm[static_cast<std::size_t>(i) * n + j] =
          st.W[static_cast<std::size_t>(i) * n + j] - st.s[i] * st.s[j] / ones;
  std::vector<double> Pb(nb * n, 0.0);
  for (std::size_t x = 0; x < nb; ++x)
    for (int i = 0; i < n; ++i) {
      double t = 0.0;
      for (int j = 0; j < n; ++j) t += Pm[static_cast<std::size_t>(i) * n + j] * b[x * n + j];
      Pb[x * n + i] = t;
    }
  auto bPb = [&](std::size_t x, std::size_t y) {
    double t = 0.0;
    for (int i = 0; i < n; ++i) t += b[x * n + i] * Pb[y * n + i];
    return t;
  };
  if (c.hessian) {
    std::fill(c.hessian, c.hessian + n3 * (n3 + 1) / 2, 0.0);
    // The arguments are reset because a mixed pointer left in place would make the next call add
    // to the coordinate rows of b again, before bPb reads them.
    ca = mm0_coulomb_args{};
    ca.hessian = c.hessian;
    ca.matrix = weights.data();
    ca.coords = c.coords;
    ca.types = st.types.data();
    ca.params = c.params;
    ca.n = n;
    mm0_coulomb_matrix(ca);
    // The fixed-charge part is in place; this takes off the relaxation of the charges.
    for (std::size_t x = 0; x < n3; ++x)
      for (std::size_t y = 0; y <= x; ++y) c.hessian[packed_qeq(x, y)] -= bPb(x, y);
  }
  // Row x is a coordinate and column a a dipole component. Moving atom x/3 along axis x%3 carries
  // its own charge along that axis, and the second term is the charge flow: x = 7 is the y
  // coordinate of atom 2.
  if (c.dipole_derivs)
    for (std::size_t x = 0; x < n3; ++x)
      for (int a = 0; a < 3; ++a)
        c.dipole_derivs[3 * x + a] =
            (static_cast<int>(x % 3) == a ? st.q[x / 3] : 0.0) - bPb(x, n3 + a);
  // Derivative of the dipole by the field. The coordinates do not change here, so only the charge
  // response -P b contributes.
  if (c.polarisability)
    for (int a = 0; a < 3; ++a)
      for (int e = 0; e <= a; ++e) c.polarisability[packed_qeq(a, e)] = -bPb(n3 + a, n3 + e);
}

} // namespace

// With no atoms q is left untouched, whereas mm0_qeq_model stops the run. A singular matrix stops
// both.
void mm0_qeq_charges(double* q, const mm0_model_call& c) {
  if (c.n < 1) return;
  qeq_state st;
  qeq_solve(st, c);
  std::copy(st.q.begin(), st.q.end(), q);
}

// The floor of 1 keeps the threshold at 1e-10 or above for matrices of small elements; a largest
// magnitude of 50 gives 5e-9.
double mm0_eigenvalue_threshold(double largest) { return 1e-10 * std::max(1.0, largest); }

void mm0_qeq_model(const mm0_model_call& c) {
  const int n = c.n;
  if (n < 1) {
    std::printf("\n charge equilibration: no atoms\n");
    run_abort();
  }
  qeq_state st;
  qeq_solve(st, c);
  // Eu already holds the field energy and Ev the hardness terms h q^2/2, since u and the diagonal
  // of V carry them. In the two-atom example at qeq_solve, Eu = -0.36 and Ev = 0.18.
  double Eu = 0.0, Ev = 0.0, qsum = 0.0;
  for (int i = 0; i < n; ++i) {
    Eu += st.u[i] * st.q[i];
    qsum += st.q[i];
    double vq = 0.0;
    for (int j = 0; j < n; ++j) vq += st.V[packed_qeq(i, j)] * st.q[j];
    Ev += 0.5 * st.q[i] * vq;
  }
  *c.energy = st.E0 + Eu + Ev;
  if (c.print) {
    std::printf("u=%11.8lf\n", st.mu);
    std::printf("q=%11.8lf\n", qsum);
    std::printf("q:\n");
    out_print_matrix(st.q.data(), n, 1, 0);
    std::printf("E0=%14.8lf\n", st.E0);
    std::printf("Eu=%14.8lf\n", Eu);
    std::printf("Ev=%14.8lf\n", Ev);
  }
  if (c.dipole)
    for (int k = 0; k < 3; ++k) {
      c.dipole[k] = 0.0;
      for (int i = 0; i < n; ++i) c.dipole[k] += st.q[i] * c.coords[3 * i + k];
    }
  if (c.npoints > 0 && c.potentials) {
    std::vector<double> row(n);
    for (int k = 0; k < c.npoints; ++k) {
      mm0_point_potential_row(row.data(), nullptr, c.points + 3 * k, c.coords, nullptr, n);
      double v = 0.0;
      for (int i = 0; i < n; ++i) v += row[i] * st.q[i];
      c.potentials[k] = v;
    }
  }
  if (c.point_response)
    std::fill(c.point_response, c.point_response + 1LL * c.npoints * (c.npoints + 1) / 2, 0.0);
  // The energy, dipole and potentials are written by now, so an indefinite but nonsingular V stops
  // only the calls that ask for derivatives.
  const bool derivatives = c.gradient || c.hessian || c.dipole_derivs || c.polarisability;
  if (!derivatives) return;
  // The derivatives rest on the charges being the constrained minimum, which
  // holds only for a positive definite matrix.
  if (st.lowest <= 0.0) {
    std::printf("\n charge equilibration: derivatives need a positive definite hardness and"
                " Coulomb matrix (lowest eigenvalue %.3e)\n"
                " (the diagonal holds each atom's hardness, field 'vq' of its type's 'atom' record; the couplings"
                " the damped Coulomb terms of the fields 'a0' and 'r0')\n",
                st.lowest);
    run_abort();
  }
  // The charges are stationary at fixed total charge, so only V and the field term are
  // differentiated. The diagonal weights are filled but not read, as the pair loop has j < i.
  if (c.gradient) {
    const std::size_t n3 = 3 * static_cast<std::size_t>(n);
    std::fill(c.gradient, c.gradient + n3, 0.0);
    std::vector<double> weights(static_cast<std::size_t>(n) * (n + 1) / 2);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) weights[packed_qeq(i, j)] = st.q[i] * st.q[j];
    mm0_coulomb_args ca;
    ca.gradient = c.gradient;
    ca.matrix = weights.data();
    ca.coords = c.coords;
    ca.types = st.types.data();
    ca.params = c.params;
    ca.n = n;
    mm0_coulomb_matrix(ca);
    if (c.field)
      for (int i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) c.gradient[3 * i + k] += st.q[i] * c.field[k];
  }
  if (c.hessian || c.dipole_derivs || c.polarisability) qeq_second_derivatives(st, c);
}

void mm0_model_hessian_fields(double* fields, double* increments, const mm0data_rec* p) {
  for (int t = 0; t < p->type_count; ++t) {
    const double* A = p->atom[t];
    // A type's fields lie together, so type 2 starts at element 18. The caller provides 9 values
    // per type.
    double* f = fields + MM0_HESSIAN_FIELDS * t;
    f[0] = A[kA0Qeq];  // stretch exponent
    f[1] = A[kA0Qeq];  // bend exponent
    f[2] = A[kA0Qeq];  // torsion and out-of-plane exponent
    f[3] = A[kH11Qeq]; // stretch factor
    f[4] = A[kH22Qeq]; // bend factor
    f[5] = A[kCqQeq];  // out-of-plane factor
    f[6] = A[kH33Qeq]; // torsion factor
    f[7] = A[kRa];  // radius
    f[8] = A[kR0Qeq];  // torsion cut-off radius
  }
  for (int k = 0; k < 3; ++k) increments[k] = p->r0[k];
}

// A later call replaces the installed function.
void mm0_set_model_hessian_terms(mm0_model_hessian_terms_fn fn) { model_hessian_terms = fn; }

void mm0_model_hessian_variant(const mm0_model_call& c) {
  const int n = c.n;
  const long long n3 = 3LL * n;
  *c.energy = 0.0;
  if (c.dipole) std::fill(c.dipole, c.dipole + 3, 0.0);
  if (c.gradient) std::fill(c.gradient, c.gradient + n3, 0.0);
  if (c.polarisability) std::fill(c.polarisability, c.polarisability + 6, 0.0);
  if (c.dipole_derivs) std::fill(c.dipole_derivs, c.dipole_derivs + 9LL * n, 0.0);
  // Calls without a Hessian end here with their zeros and do not need the installed terms.
  if (!c.hessian) return;
  // The program installs the terms before every task; only a caller of its
  // own (a test) can come here without them.
  if (!model_hessian_terms) {
    std::printf(" internal fault: the model-Hessian terms of the atom types are not installed\n");
    run_abort();
  }
  // Counted in 64 bits, because the packed size passes the range of int once 3N reaches 65536.
  const long long nh = n3 * (n3 + 1) / 2;
  // The installed terms add to the Hessian, so it has to be zero first.
  std::fill(c.hessian, c.hessian + nh, 0.0);
  std::vector<int> types(n);
  mm0_assign_types(types.data(), nullptr, nullptr, c.z, nullptr, c.params, n);
  std::vector<double> fields(static_cast<std::size_t>(MM0_HESSIAN_FIELDS) *
                             std::max(1, c.params->type_count));
  double increments[3];
  mm0_model_hessian_fields(fields.data(), increments, c.params);
  model_hessian_terms(c.hessian, c.coords, types.data(), fields.data(), increments, n);
  if (!c.print) return;
  std::printf("H:\n");
  out_print_matrix(c.hessian, static_cast<int>(n3), 0, 0);
  // The eigenvalues are for printing only and are taken from a copy, so the Hessian handed back
  // stays unchanged.
  std::vector<double> A(c.hessian, c.hessian + nh), C(static_cast<std::size_t>(n3 * n3)),
      w(static_cast<std::size_t>(n3));
  eig_jacobi(A.data(), C.data(), w.data(), static_cast<int>(n3), 0);
  std::printf(" h:\n");
  out_print_matrix(w.data(), static_cast<int>(n3), 1, 0);
  std::printf(" C:\n");
  out_print_matrix(C.data(), static_cast<int>(n3), static_cast<int>(n3), 0);
}

} // namespace talvero
