// Step-parametrised sphere-masked objective, its linearised form, the pair
// derivatives of the linearised model and the checks of the family.
#include "analysis/mbf_orbitals/mbfx_sphere_step.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// At this step the truncation error of a central difference scales as 1e-8, while a rounding error
// of 1e-16 in f grows to about 5e-13 in g but about 1e-8 in the second difference s, so s agrees
// to fewer digits.
constexpr double kStepFd = 1e-4;

// K(S) into the dense n x n K (zero for a null S).
void stepobj_generator(double* K, const double* S, int n) {
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) {
      double k = 0.0;
      if (S && r > c) k = S[i64{c} * n + r] - S[i64{r} * n + c];
      if (S && r < c) k = S[i64{r} * n + c] + S[i64{c} * n + r];
      K[i64{c} * n + r] = k;
    }
}

// The masks: recomputed per column at X, or frozen and linearised at C0.
struct StepMasks {
  double* centres = nullptr;
  const double* xyz = nullptr;
  const int* offs = nullptr;
  int nblk = 0;
  double a = 0.0, b = 0.0;
  // W alone selects the mode in stepobj_eval. With W set, A and B must be set too and the centre
  // fields are not read; with W null, the fields above must describe the masks.
  const double *W = nullptr, *A = nullptr, *B = nullptr; // linearised when W is given
};

// All scratch arrays of one evaluation, cut from a single block. Where no block is obtained every
// pointer stays null, and these nulls are what such a process passes to the collective products.
struct StepWork {
  double* base = nullptr;
  double *K = nullptr, *X = nullptr, *dX = nullptr, *om = nullptr, *A = nullptr, *B = nullptr,
         *u = nullptr, *z = nullptr, *nu = nullptr, *V = nullptr, *Q = nullptr, *R = nullptr,
         *PF = nullptr, *PS = nullptr, *M = nullptr, *y = nullptr;
  StepWork(int m, int n) {
    const i64 mn = i64{m} * n, nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
    // The 14 mn are X, dX, om, u, z, V, Q and R at mn each plus A and B at 3 mn each; K and M take
    // nn each, PF and PS np each, nu n and y the last 3. A new array needs both a larger count and
    // its own offset below.
    base = mem_take_doubles_master(2 * nn + 14 * mn + n + 2 * np + 3);
    if (!base) return;
    K = base;
    X = K + nn;
    dX = X + mn;
    om = dX + mn;
    A = om + mn;
    B = A + 3 * mn;
    u = B + 3 * mn;
    z = u + mn;
    V = z + mn;
    Q = V + mn;
    R = Q + mn;
    nu = R + mn;
    PF = nu + n;
    PS = PF + np;
    M = PS + np;
    y = M + nn;
  }
  // Gives the block back on every way out of stepobj_eval, including the early return of the other
  // processes.
  ~StepWork() { mem_give_master(base); }
  // A copy would hold the same base and give it back twice.
  StepWork(const StepWork&) = delete;
  StepWork& operator=(const StepWork&) = delete;
};

// The common evaluation of f, G and h.
void stepobj_eval(double* f, double* G, double* h, const double* S, const double* F,
                  const double* C0, const StepMasks& mk, int m, int n, double c, double d) {
  // An empty problem sets f only; G and h are left as they were.
  if (n < 1 || m < 1) {
    if (run_state.master) *f = 0.0;
    return;
  }
  const i64 mn = i64{m} * n;
  StepWork w(m, n);
  if (run_state.master) stepobj_generator(w.K, S, n);
  // The matrix products are collective, so they stand outside the master branches and every
  // process must reach them in the same order.
  mat_mult(C0, w.K, w.dX, m, n, n, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    for (i64 q = 0; q < mn; ++q) w.X[q] = C0[q] + w.dX[q];
    for (int j = 0; j < n; ++j) {
      const i64 o = i64{j} * m;
      const double* x = w.X + o;
      double *om = w.om + o, *A = w.A + 3 * o, *B = w.B + 3 * o, *u = w.u + o;
      // Both branches leave om, A and B in the work area, so the gradient pass below need not know
      // which mode was used.
      if (mk.W) {
        // u = W o x + A^T (B dx): the masks linearised at C0.
        for (int k = 0; k < m; ++k) om[k] = mk.W[o + k];
        for (i64 k = 0; k < 3 * i64{m}; ++k) {
          A[k] = mk.A[3 * o + k];
          B[k] = mk.B[3 * o + k];
        }
        // The centre response sees only the displacement dX, not the full x, so at S = 0 it
        // vanishes and u is simply W o C0.
        for (int k = 0; k < 3; ++k) w.y[k] = vec_dot(B + i64{k} * m, w.dX + o, m);
        for (int v = 0; v < m; ++v)
          u[v] = om[v] * x[v] + A[v] * w.y[0] + A[m + v] * w.y[1] + A[2 * m + v] * w.y[2];
      } else {
        // Orbital j uses the three coordinates from 3 j on, so centres must hold 3 n values on the
        // master.
        mbfx_orbital_sphere_mask(om, A, B, nullptr, nullptr, nullptr, mk.a, mk.b, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, x,
                                 mk.centres + 3 * j, mk.xyz, mk.offs, mk.nblk, 0);
        for (int v = 0; v < m; ++v) u[v] = x[v] * om[v];
      }
      // A masked orbital of zero norm enters with weight 0 (finite results).
      const double uu = vec_dot(u, u, m);
      // With nu = 0 the column's v and z are 0, and each term of its gradient below carries a
      // factor nu, so the whole column drops out without a division by zero.
      const double nu = uu > 0.0 ? 1.0 / std::sqrt(uu) : 0.0;
      w.nu[j] = nu;
      for (int v = 0; v < m; ++v) {
        w.V[o + v] = nu * u[v];
        w.z[o + v] = nu * (x[v] - u[v]);
      }
    }
  }
  mat_mult(w.V, w.V, w.PS, n, m, n, 1.0, 0.0, -1, 1, 0);
  // Q = F V is kept after forming V^T F V because the gradient needs it again.
  mat_mult(F, w.V, w.Q, m, m, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.V, w.Q, w.PF, n, m, n, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    // h must be filled before the diagonal of PF is cleared, since the orbital energies are read
    // from there.
    if (h)
      for (int i = 0; i < n; ++i) {
        // Diagonal element i of a packed triangle sits at i(i+3)/2: 0, 2, 5 for i = 0, 1, 2.
        const double ei = w.PF[i64{i} * (i + 3) / 2];
        h[i64{i} * n + i] = 4.0 * c;
        for (int j = 0; j < i; ++j) {
          const double ej = w.PF[i64{j} * (j + 3) / 2];
          // For orthonormal v that diagonalise F, leaving out masks and leakage, symmetric mixing
          // of i and j changes their overlap by 2 and F_ij by ei + ej, hence 4c + (ei + ej)^2;
          // antisymmetric mixing keeps the overlap and changes F_ij by the difference of the
          // energies. With ei = -1, ej = -0.5 and c = 1 this gives 6.25 and 0.25.
          h[i64{j} * n + i] = (ei + ej) * (ei + ej) + 4.0 * c;
          h[i64{i} * n + j] = (ei - ej) * (ei - ej);
        }
      }
    // With the diagonals at 0, the sums over the packed arrays count each pair i > j once, and the
    // products with V and Q below bring in no self term.
    mbfx_zero_packed_diagonal(w.PF, n);
    mbfx_zero_packed_diagonal(w.PS, n);
    const i64 np = i64{n} * (n + 1) / 2;
    double sF = 0.0, sS = 0.0, sZ = 0.0;
    for (i64 q = 0; q < np; ++q) {
      sF += w.PF[q] * w.PF[q];
      sS += w.PS[q] * w.PS[q];
    }
    for (i64 q = 0; q < mn; ++q) sZ += w.z[q] * w.z[q];
    *f = 0.5 * sF + 0.5 * c * sS + 0.5 * d * sZ;
  }
  // R becomes df/dV = c V PS + Q PF. The first product overwrites R and the second adds to it, so
  // swapping them means swapping their beta factors as well.
  mat_mult(w.V, w.PS, w.R, m, n, n, c, 0.0, 1, 0, 1);
  mat_mult(w.Q, w.PF, w.R, m, n, n, 1.0, 1.0, 1, 0, 1);
  if (run_state.master)
    for (int j = 0; j < n; ++j) {
      const i64 o = i64{j} * m;
      double* r = w.R + o;
      const double *u = w.u + o, *z = w.z + o, *om = w.om + o, *A = w.A + 3 * o,
                   *B = w.B + 3 * o;
      const double nu = w.nu[j];
      // Through the normalisation, the leakage via u, the masks and their
      // centre, and the leakage via x.
      const double t = vec_dot(u, r, m);
      // Since v = nu u, a change of u acts on v both directly and through nu, which removes the
      // part of r along u. t has to be taken before r is overwritten.
      for (int v = 0; v < m; ++v) r[v] = nu * r[v] - nu * nu * nu * t * u[v];
      const double zeta = vec_dot(z, z, m);
      // The leakage (d/2)|x - u|^2/|u|^2 depends on u in the numerator, giving -d nu z, and in the
      // denominator, giving -d zeta nu^2 u.
      for (int v = 0; v < m; ++v) r[v] -= d * nu * z[v] + d * zeta * nu * nu * u[v];
      // This is the transpose of the mask step u = om o x + A (B^T dx), so A and B change places.
      // All three y must be complete before r is overwritten.
      for (int k = 0; k < 3; ++k) w.y[k] = vec_dot(A + i64{k} * m, r, m);
      for (int v = 0; v < m; ++v)
        r[v] = om[v] * r[v] + B[v] * w.y[0] + B[m + v] * w.y[1] + B[2 * m + v] * w.y[2];
      // The direct dependence of the leakage on x does not pass through the mask, so it is added
      // only after the transposed mask step.
      for (int v = 0; v < m; ++v) r[v] += d * nu * z[v];
    }
  // As X = C0 + C0 K, the derivative with respect to K is M = C0^T R.
  mat_mult(C0, w.R, w.M, n, m, n, 1.0, 0.0, -1, 1, 1);
  if (!run_state.master) return;
  for (int cc = 0; cc < n; ++cc)
    for (int r = 0; r < n; ++r) {
      const double Mrc = w.M[i64{cc} * n + r], Mcr = w.M[i64{r} * n + cc];
      // S(r,c) with r > c enters K(r,c) and K(c,r) with the same sign, with r < c with opposite
      // signs; the diagonal does not enter K at all.
      G[i64{cc} * n + r] = r > cc ? Mrc + Mcr : (r < cc ? Mrc - Mcr : 0.0);
    }
}

// f, G and h at S = 0, then the differences of every element of S.
void stepobj_check(const double* F, const double* C0, const StepMasks& mk, int m, int n,
                   double c, double d, bool with_gradient_difference) {
  const i64 nn = i64{n} * n;
  // One block holds S, G, h, Gp and Gm. The offsets are formed only from a non-null S, so all five
  // are null together.
  double* S = mem_take_doubles_master(5 * nn);
  double* G = S ? S + nn : nullptr;
  double* h = S ? G + nn : nullptr;
  double* Gp = S ? h + nn : nullptr;
  double* Gm = S ? Gp + nn : nullptr;
  if (run_state.master)
    for (i64 q = 0; q < nn; ++q) S[q] = 0.0;
  double f0 = 0.0, fp = 0.0, fm = 0.0, worst = 0.0;
  stepobj_eval(&f0, G, h, S, F, C0, mk, m, n, c, d);
  if (run_state.master) {
    std::printf("f=%14.10lf\n", f0);
    std::printf("G:\n");
    out_print_matrix(G, n, n, 0);
    std::printf("h:\n");
    out_print_matrix(h, n, n, 0);
  }
  for (int cc = 0; cc < n; ++cc) {
    for (int r = 0; r < n; ++r) {
      const i64 k = i64{cc} * n + r;
      if (run_state.master) S[k] = kStepFd;
      stepobj_eval(&fp, Gp, nullptr, S, F, C0, mk, m, n, c, d);
      if (run_state.master) S[k] = -kStepFd;
      stepobj_eval(&fm, Gm, nullptr, S, F, C0, mk, m, n, c, d);
      // The other processes leave the iteration only after both collective evaluations; an earlier
      // exit would put the processes out of step.
      if (!run_state.master) continue;
      // S returns to exactly 0 before the next element, so each difference displaces one parameter
      // only.
      S[k] = 0.0;
      const double g = (fp - fm) / (2.0 * kStepFd);
      const double s = (fp - 2.0 * f0 + fm) / (kStepFd * kStepFd);
      // Only the gradient error enters the final maximum; deviations from h are printed but not
      // counted, h being an approximation.
      worst = std::fmax(worst, std::fabs(g - G[k]));
      if (with_gradient_difference) {
        const double q = (Gp[k] - Gm[k]) / (2.0 * kStepFd);
        std::printf(" %12.8lf (%11.8lf) [%11.8lf (%11.8lf) (%11.8lf)]", g, g - G[k], s, s - q,
                    q - h[k]);
      } else {
        std::printf(" %12.8lf (%11.8lf) [%11.8lf (%11.8lf)]", g, g - G[k], s, s - h[k]);
      }
    }
    if (run_state.master) {
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (run_state.master) {
    std::printf("max=%14.12lf\n", worst);
    std::fflush(stdout);
  }
  mem_give_master(S);
}

} // namespace

void mbfx_sphere_step_objective(double* f, double* G, const double* S, const double* F,
                                const double* C0, double* centres, const double* xyz,
                                const int* offs, int n, int nblk, double a, double b, double c,
                                double d) {
  mbfx_sphere_step_objective_hdiag(f, G, nullptr, S, F, C0, centres, xyz, offs, n, nblk, a, b, c,
                                   d);
}

void mbfx_sphere_step_objective_hdiag(double* f, double* G, double* h, const double* S,
                                      const double* F, const double* C0, double* centres,
                                      const double* xyz, const int* offs, int n, int nblk,
                                      double a, double b, double c, double d) {
  // W stays null, so the masks are evaluated afresh at the displaced orbitals. Passing n for m as
  // well means C0 is square, with as many orbitals as functions.
  StepMasks mk;
  mk.centres = centres;
  mk.xyz = xyz;
  mk.offs = offs;
  mk.nblk = nblk;
  mk.a = a;
  mk.b = b;
  stepobj_eval(f, G, h, S, F, C0, mk, n, n, c, d);
}

void mbfx_sphere_linstep_objective(double* f, double* G, const double* S, const double* F,
                                   const double* C0, const double* W, const double* A,
                                   const double* B, int m, int n, double c, double d) {
  mbfx_sphere_linstep_objective_hdiag(f, G, nullptr, S, F, C0, W, A, B, m, n, c, d);
}

void mbfx_sphere_linstep_objective_hdiag(double* f, double* G, double* h, const double* S,
                                         const double* F, const double* C0, const double* W,
                                         const double* A, const double* B, int m, int n,
                                         double c, double d) {
  // W must be non-null on the master: with a null W the evaluation would turn to the centre
  // fields, which are unset here.
  StepMasks mk;
  mk.W = W;
  mk.A = A;
  mk.B = B;
  stepobj_eval(f, G, h, S, F, C0, mk, m, n, c, d);
}

// Replaces X by X + X K(S), the same displacement that stepobj_eval applies to C0, so a step found
// there can be carried over to the orbitals.
void mbfx_apply_step_generator(double* X, const double* S, int m, int n) {
  if (m < 1 || n < 1) return;
  const i64 mn = i64{m} * n, nn = i64{n} * n;
  double* K = mem_take_doubles_master(nn + mn);
  double* X0 = K ? K + nn : nullptr;
  if (run_state.master) {
    stepobj_generator(K, S, n);
    // X is both factor and result of the update, so the product reads from a copy.
    for (i64 q = 0; q < mn; ++q) X0[q] = X[q];
  }
  mat_mult(X0, K, X, m, n, n, 1.0, 1.0, 1, 1, 1);
  mem_give_master(K);
}

// Differentiates, at S = 0, each pair's own term (c sig^2 + phi^2)/(2 si sj) of the linearised
// model, without the leakage. The effect of mixing i and j on their terms with a third orbital is
// left out, so Gp is the full gradient at d = 0 only for n = 2. Unlike the routines above it is
// not collective: the other processes return at once.
void mbfx_sphere_pair_derivs(double* f, double* Gp, double* Hp, const double* F,
                             const double* C0, const double* W, double c, const double* A,
                             const double* B, int m, int n) {
  if (!run_state.master) return;
  const i64 mn = i64{m} * n, nn = i64{n} * n;
  // u (masked orbitals), F u, and per pair l_ij, l_ji and F l_ji.
  MemDoubles area(2 * mn + 3 * i64{m} + 3);
  double* U = area.data();
  double* FU = U + mn;
  double* lij = FU + mn;
  double* lji = lij + m;
  double* Fl = lji + m;
  double* y = Fl + m;
  // At S = 0 nothing is displaced, so the centre response is absent and W alone gives u.
  for (i64 q = 0; q < mn; ++q) U[q] = W[q] * C0[q];
  mat_mult_blocked(F, U, FU, m, m, n, 1.0, 0.0, 0, 1, 1);
  // L_k(x) = W_k o x + A_k^T (B_k x).
  auto lin = [&](double* out, int k, const double* x) {
    const i64 o = i64{k} * m;
    for (int q = 0; q < 3; ++q) y[q] = vec_dot(B + 3 * o + i64{q} * m, x, m);
    for (int v = 0; v < m; ++v)
      out[v] = W[o + v] * x[v] + A[3 * o + v] * y[0] + A[3 * o + m + v] * y[1] +
               A[3 * o + 2 * m + v] * y[2];
  };
  // Cleared first because the diagonal and the skipped pairs are never written below.
  for (i64 q = 0; q < nn; ++q) Gp[q] = Hp[q] = 0.0;
  double total = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double *ui = U + i64{i} * m, *uj = U + i64{j} * m;
      // lij is the change of u_i when orbital j is mixed into i, lji that of u_j when i is mixed
      // into j.
      lin(lij, i, C0 + i64{j} * m);
      lin(lji, j, C0 + i64{i} * m);
      mat_mult_blocked(F, lji, Fl, m, m, 1, 1.0, 0.0, 0, 1, 1);
      const double si = vec_dot(ui, ui, m), sj = vec_dot(uj, uj, m);
      const double D = si * sj;
      // A pair with a vanishing masked orbital adds nothing to f and keeps zero derivatives; the
      // negated test also skips a NaN.
      if (!(D > 0.0)) continue;
      const double sig = vec_dot(uj, ui, m), phi = vec_dot(uj, FU + i64{i} * m, m);
      const double al = vec_dot(lij, uj, m), be = vec_dot(lji, ui, m);
      const double ga = vec_dot(lij, FU + i64{j} * m, m),
                   de = vec_dot(lji, FU + i64{i} * m, m);
      const double ep = vec_dot(lji, uj, m), ze = vec_dot(lij, ui, m);
      const double ka = vec_dot(lij, lji, m), chi = vec_dot(lij, Fl, m);
      const double ll_i = vec_dot(lij, lij, m), ll_j = vec_dot(lji, lji, m);
      // The norms are divided out here instead of normalising u. With c = 1, sig = 0.1, phi = 0.2,
      // si = 0.5 and sj = 0.8, N = 0.05 and D = 0.4, so the pair adds 0.0625.
      const double N = c * sig * sig + phi * phi;
      total += 0.5 * N / D;
      // The suffix p is for symmetric mixing (u_i + t lij, u_j + t lji) and m for antisymmetric
      // (u_i + t lij, u_j - t lji): ap and am are the derivatives of sig, gp and gm those of phi,
      // and 2 zp and 2 zm the logarithmic derivatives of D.
      const double ap = al + be, am = al - be, gp = ga + de, gm = ga - de;
      const double zp = ze / si + ep / sj, zm = ze / si - ep / sj;
      const double common = 4.0 * ze * ze / (si * si) + 4.0 * ep * ep / (sj * sj) -
                            ll_i / si - ll_j / sj;
      Gp[i64{j} * n + i] = (c * sig * ap + phi * gp - N * zp) / D;
      Gp[i64{i} * n + j] = (c * sig * am + phi * gm - N * zm) / D;
      // Second derivative of N/(2D): the terms of N'' come first, then the cross term of N' and
      // D', then N times the second derivative of 1/D. For the antisymmetric case below, the terms
      // with one factor lij and one lji change sign.
      Hp[i64{j} * n + i] = (c * ap * ap + 2.0 * c * sig * ka + gp * gp + 2.0 * phi * chi -
                            4.0 * (c * sig * ap + phi * gp) * zp +
                            N * (common + 4.0 * ep * ze / D)) /
                           D;
      Hp[i64{i} * n + j] = (c * am * am - 2.0 * c * sig * ka + gm * gm - 2.0 * phi * chi -
                            4.0 * (c * sig * am + phi * gm) * zm +
                            N * (common - 4.0 * ep * ze / D)) /
                           D;
    }
  *f = total;
}

void mbfx_check_linstep_derivs(const double* F, const double* C0, const double* W,
                               const double* A, const double* B, int m, double c, double d,
                               int n) {
  StepMasks mk;
  mk.W = W;
  mk.A = A;
  mk.B = B;
  // Here the second difference is compared with h directly. Diagonal elements of S leave f
  // unchanged, so their last column shows -4c, the negative of h.
  stepobj_check(F, C0, mk, m, n, c, d, false);
}

void mbfx_check_step_derivs(const double* F, const double* C0, double* centres,
                            const double* xyz, const int* offs, int n, int nblk, double a,
                            double b, double c, double d) {
  StepMasks mk;
  mk.centres = centres;
  mk.xyz = xyz;
  mk.offs = offs;
  mk.nblk = nblk;
  mk.a = a;
  mk.b = b;
  stepobj_check(F, C0, mk, n, n, c, d, true);
}

} // namespace talvero
