/*
 * Solves the linear response equations A U = -B for the orbital rotations caused by each
 * perturbation, and adds the resulting relaxation terms to the packed second derivatives. The
 * right-hand sides are the perturbed Fock matrices in the orbital basis; each is solved by
 * preconditioned conjugate gradients. A product with A turns trial rotations into density changes,
 * those into Fock changes, and projects these back onto the rotations. Right-hand side, product
 * and preconditioner share one vector layout and must change together: alpha then beta in the
 * unrestricted form; closed-open, closed-virtual, open-virtual in the restricted form, with the
 * higher orbital class running fastest.
 */
#include "models/qm_scf/qm_response.hpp"

#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "models/qm_scf/qm_folding_response.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
using std::size_t;

size_t qm_response_pk(int r, int c) {
  if (r < c) std::swap(r, c);
  return static_cast<size_t>(r) * (r + 1) / 2 + static_cast<size_t>(c);
}

// Orbital classes: restricted closed/open/virtual; unrestricted per spin
// occupied/virtual.
struct classes {
  int nc = 0, no = 0, nv = 0;
};

// The smaller electron count gives the closed orbitals and the difference the open ones: na = 5,
// nb = 3 and Y = 10 give 3 closed, 2 open and 5 virtual. The coefficient columns must stand in
// that order.
classes restricted_classes(const qm_response_args& a) {
  classes k;
  k.nc = std::min(a.na, a.nb);
  k.no = std::max(a.na, a.nb) - k.nc;
  k.nv = a.Y - k.nc - k.no;
  return k;
}

// In this case there is no spin density to respond, so response_fock skips its spin builds and Fm
// stays at the zeros it was filled with.
bool closed_shell(const qm_response_args& a) { return a.restricted && a.na == a.nb; }

// Dense symmetric n x n from packed.
void qm_response_unpack(const double* Pp, double* D, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[static_cast<size_t>(j) * n + i] = Pp[qm_response_pk(i, j)];
}

// R (nx x ny, column-major) += alpha * X^T M Y over the orbital columns
// x0.. and y0.. of C (Y x Y), M dense symmetric (work receives M Y).
void mo_block(const double* M, const double* C, int n, int x0, int nx, int y0, int ny, double alpha, double* R,
              Vec& work) {
  // An empty class, such as the open one of a closed shell, leaves R as it was.
  if (nx < 1 || ny < 1) return;
  work.resize(static_cast<size_t>(n) * ny);
  // The first product overwrites work and the second adds to R. The scratch vector can therefore
  // be reused freely, but R must be set before the call.
  mat_mult_blocked(M, C + static_cast<size_t>(y0) * n, work.data(), n, n, ny, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(C + static_cast<size_t>(x0) * n, work.data(), R, nx, n, ny, alpha, 1.0, -1, 1, 1);
}

// U (n x ni) += alpha * C[:, x0..x0+nx) * p (nx x ni column-major, or its
// transpose (ni x nx) when trans).
void orbital_mix(double* U, const double* C, int n, int x0, int nx, const double* p, int ni, bool trans,
                 double alpha) {
  // The result is added to U, which lets the closed orbitals collect their open and virtual parts
  // in two calls.
  if (nx < 1 || ni < 1) return;
  mat_mult_blocked(C + static_cast<size_t>(x0) * n, p, U, n, nx, ni, alpha, 1.0, 1, trans ? -1 : 1, 1);
}

// Packed dP += alpha (C_o U^T + U C_o^T) over ni orbital columns from o0:
// the symmetric product [C_o U] [U C_o]^T, lower triangle only.
void sym_product(double* dP, const double* C, int n, int o0, const double* U, int ni, double alpha) {
  if (ni < 1) return;
  const size_t block = static_cast<size_t>(n) * ni;
  // Stacking the factors side by side gives C_o U^T + U C_o^T in one product of inner size 2 ni.
  // The sum is symmetric, so computing its lower triangle is enough.
  Vec left(2 * block), right(2 * block);
  const double* Co = C + static_cast<size_t>(o0) * n;
  std::copy(Co, Co + block, left.begin());
  std::copy(U, U + block, left.begin() + static_cast<std::ptrdiff_t>(block));
  std::copy(U, U + block, right.begin());
  std::copy(Co, Co + block, right.begin() + static_cast<std::ptrdiff_t>(block));
  mat_mult_blocked(left.data(), right.data(), dP, n, 2 * ni, n, alpha, 1.0, 1, -1, 0);
}

// Dense small-matrix product R (m x k) += alpha * op(A) op(B), column-major.
void small_mult(double* R, const double* A, bool ta, const double* B, bool tb, int m, int inner, int k,
                double alpha) {
  if (m < 1 || inner < 1 || k < 1) return;
  mat_mult_blocked(A, B, R, m, inner, k, alpha, 1.0, ta ? -1 : 1, tb ? -1 : 1, 1);
}

// Two-electron response of the trial densities: Fp from dP, Fm from dS.
void response_fock(const qm_response_args& a, const double* dP, const double* dS, double* Fp, double* Fm) {
  const size_t np = static_cast<size_t>(a.Y) * (a.Y + 1) / 2;
  // Scale of the exchange-type terms, used when a.exchange is set: xw = 1 gives -0.5.
  const double f = -0.5 * a.xw;
  const bool spin = !closed_shell(a);
  std::fill(Fp, Fp + np, 0.0);
  std::fill(Fm, Fm + np, 0.0);
  if (a.form > 0) {
    qm_fock_coulomb(Fp, dP, a.T_block, a.s, a.n_at, 1);
    if (spin) qm_fock_coulomb_onecentre_blocks(Fm, dS, a.T_one, a.s, a.n_at);
    if (spin && a.T_one_mixed) qm_fock_coulomb_onecentre_set2(Fm, dS, a.T_one_mixed, a.s, a.n_at);
    if (a.exchange) {
      qm_fock_exchange_full(Fp, dP, a.T_block, a.s, a.n_at, 1, f);
      if (spin) qm_fock_exchange_full(Fm, dS, a.T_block, a.s, a.n_at, 1, f);
    }
  } else {
    qm_fock_coulomb_blocks(Fp, dP, a.T_block, a.s, a.n_at);
    // The pair matrix K enters twice: here through the diagonal densities, and with exchange as an
    // element-wise product scaled by f. The second is also applied to the spin density, the first
    // is not.
    if (a.K) qm_packed_diag_matvec_add(Fp, dP, a.K, a.Y);
    if (spin) qm_fock_coulomb_onecentre_blocks(Fm, dS, a.T_one, a.s, a.n_at);
    if (a.exchange) {
      qm_fock_exchange(Fp, dP, a.T_block, a.s, a.n_at, f);
      if (a.K) qm_packed_hadamard_axpy(Fp, dP, a.K, a.Y, f);
      if (spin) {
        qm_fock_exchange(Fm, dS, a.T_block, a.s, a.n_at, f);
        if (a.K) qm_packed_hadamard_axpy(Fm, dS, a.K, a.Y, f);
      }
    }
  }
  // The response of a third-order energy term still depends on the ground-state density, so the
  // build takes that density as well as its change. The reference values in t are subtracted from
  // the diagonal of a copy, leaving a.P unchanged; without t the full density is used.
  if (a.T_cubic) {
    Vec Pc(a.P, a.P + np);
    if (a.t)
      for (int i = 0; i < a.Y; ++i) Pc[qm_response_pk(i, i)] -= a.t[i];
    qm_fock_cubic_onecentre(Fp, dP, Pc.data(), a.T_cubic, a.s, a.n_at);
  }
  if (a.fold) a.fold->response_fock(Fp, Fm, dP, dS);
}

// MO blocks of the ground-state Fock matrices F0 and G0 over the restricted
// orbital classes (column-major, rows the first class). They do not change
// during the iteration, so the solver forms them once.
struct ground_blocks {
  // The two small letters name the row and column classes: Fov is no x nv and Fvo its transpose.
  // Both are kept so that the products below can use each directly.
  Vec Fcc, Foo, Fvv, Gcc, Goo, Gvv, Fov, Gov, Fvo, Gvo, Foc, Goc, Gvc, Fco, Gco;
};

ground_blocks restricted_ground_blocks(const qm_response_args& a) {
  const int n = a.Y;
  const size_t nn = static_cast<size_t>(n) * n;
  const classes k = restricted_classes(a);
  const int nc = k.nc, no = k.no, nv = k.nv, o0 = nc, v0 = nc + no;
  Vec F0d(nn), G0d, work;
  qm_response_unpack(a.F0, F0d.data(), n);
  if (a.G0) {
    G0d.resize(nn);
    qm_response_unpack(a.G0, G0d.data(), n);
  }
  const double* C = a.coefficients;
  auto blk = [&](const Vec& M, int x0, int nx, int y0, int ny) {
    Vec R(static_cast<size_t>(nx) * ny, 0.0);
    // A zero spin part (closed-shell Fock matrix) gives zero blocks.
    if (!M.empty()) mo_block(M.data(), C, n, x0, nx, y0, ny, 1.0, R.data(), work);
    return R;
  };
  ground_blocks g;
  g.Fcc = blk(F0d, 0, nc, 0, nc);
  g.Foo = blk(F0d, o0, no, o0, no);
  g.Fvv = blk(F0d, v0, nv, v0, nv);
  g.Gcc = blk(G0d, 0, nc, 0, nc);
  g.Goo = blk(G0d, o0, no, o0, no);
  g.Gvv = blk(G0d, v0, nv, v0, nv);
  g.Fov = blk(F0d, o0, no, v0, nv);
  g.Gov = blk(G0d, o0, no, v0, nv);
  g.Fvo = blk(F0d, v0, nv, o0, no);
  g.Gvo = blk(G0d, v0, nv, o0, no);
  g.Foc = blk(F0d, o0, no, 0, nc);
  g.Goc = blk(G0d, o0, no, 0, nc);
  g.Gvc = blk(G0d, v0, nv, 0, nc);
  g.Fco = blk(F0d, 0, nc, o0, no);
  g.Gco = blk(G0d, 0, nc, o0, no);
  return g;
}

void response_product(const qm_response_args& a, const ground_blocks* g, const double* p, double* Ap);

} // namespace

// The restricted count is the sum of the three blocks, as nc (Y - nc) = nc no + nc nv. For 3
// closed, 2 open and 5 virtual orbitals it is 3*7 + 2*5 = 31 = 6 + 15 + 10.
int qm_response_rotation_count(const qm_response_args& a) {
  if (!a.restricted) return a.na * (a.Y - a.na) + a.nb * (a.Y - a.nb);
  const classes k = restricted_classes(a);
  return k.nc * (a.Y - k.nc) + k.no * k.nv;
}

void qm_response_rhs(const qm_response_args& a, int x, double* B) {
  const int n = a.Y;
  const size_t np = static_cast<size_t>(n) * (n + 1) / 2, nn = static_cast<size_t>(n) * n;
  const int nrot = qm_response_rotation_count(a);
  std::fill(B, B + nrot, 0.0);
  const double* Fx = a.Fx + static_cast<size_t>(x) * np;
  const double* Gx = a.Gx ? a.Gx + static_cast<size_t>(x) * np : nullptr;
  Vec Fd(nn), Gd(nn, 0.0), Ms(nn), work;
  qm_response_unpack(Fx, Fd.data(), n);
  if (Gx) qm_response_unpack(Gx, Gd.data(), n);
  if (!a.restricted) {
    double* out = B;
    for (int sp = 0; sp < 2; ++sp) {
      // F + G acts on the alpha orbitals and F - G on the beta ones. Without Gx, the zero-filled
      // Gd makes both equal to F.
      const double sg = sp == 0 ? 1.0 : -1.0;
      const int no = sp == 0 ? a.na : a.nb;
      for (size_t k = 0; k < nn; ++k) Ms[k] = Fd[k] + sg * Gd[k];
      mo_block(Ms.data(), a.coefficients + sp * nn, n, no, n - no, 0, no, 1.0, out, work);
      out += static_cast<size_t>(no) * (n - no);
    }
    return;
  }
  const classes k = restricted_classes(a);
  double* co = B;
  double* cv = co + static_cast<size_t>(k.nc) * k.no;
  double* ov = cv + static_cast<size_t>(k.nc) * k.nv;
  const double* C = a.coefficients;
  // The spin part follows from which occupation a rotation changes. Closed to open moves beta
  // density alone, since the open orbital already holds alpha: F - G. Closed to virtual moves both
  // spins: (F + G) + (F - G) = 2F. Open to virtual moves alpha alone: F + G.
  for (size_t q = 0; q < nn; ++q) Ms[q] = Fd[q] - Gd[q];
  mo_block(Ms.data(), C, n, k.nc, k.no, 0, k.nc, 1.0, co, work);
  mo_block(Fd.data(), C, n, k.nc + k.no, k.nv, 0, k.nc, 2.0, cv, work);
  for (size_t q = 0; q < nn; ++q) Ms[q] = Fd[q] + Gd[q];
  mo_block(Ms.data(), C, n, k.nc + k.no, k.nv, k.nc, k.no, 1.0, ov, work);
}

void qm_response_product(const qm_response_args& a, const double* p, double* Ap) {
  if (!a.restricted) {
    response_product(a, nullptr, p, Ap);
    return;
  }
  // Each call of this entry forms the ground-state blocks anew. The solver calls the inner product
  // directly with blocks formed once, which saves that work in every iteration.
  const ground_blocks g = restricted_ground_blocks(a);
  response_product(a, &g, p, Ap);
}

namespace {

void response_product(const qm_response_args& a, const ground_blocks* g, const double* p, double* Ap) {
  const int n = a.Y;
  const size_t np = static_cast<size_t>(n) * (n + 1) / 2, nn = static_cast<size_t>(n) * n;
  const int nrot = qm_response_rotation_count(a);
  std::fill(Ap, Ap + nrot, 0.0);
  Vec dP(np, 0.0), dS(np, 0.0), Fp(np), Fm(np), work;
  if (!a.restricted) {
    Vec dPs[2];
    const double* ps = p;
    for (int sp = 0; sp < 2; ++sp) {
      const int no = sp == 0 ? a.na : a.nb;
      const double* C = a.coefficients + sp * nn;
      Vec U(static_cast<size_t>(n) * no, 0.0);
      // U is the first-order change of the occupied orbitals, C_v p. The density change is then
      // C_o U^T + U C_o^T for each spin.
      orbital_mix(U.data(), C, n, no, n - no, ps, no, false, 1.0);
      dPs[sp].assign(np, 0.0);
      sym_product(dPs[sp].data(), C, n, 0, U.data(), no, 1.0);
      ps += static_cast<size_t>(no) * (n - no);
    }
    for (size_t q = 0; q < np; ++q) {
      dP[q] = dPs[0][q] + dPs[1][q];
      dS[q] = dPs[0][q] - dPs[1][q];
    }
    response_fock(a, dP.data(), dS.data(), Fp.data(), Fm.data());
    Vec Fs(np), Fd(nn);
    double* out = Ap;
    ps = p;
    for (int sp = 0; sp < 2; ++sp) {
      const double sg = sp == 0 ? 1.0 : -1.0;
      const int no = sp == 0 ? a.na : a.nb, nv = n - no;
      const double* e = a.eps + static_cast<size_t>(sp) * n;
      for (int i = 0; i < no; ++i)
        for (int v = 0; v < nv; ++v) {
          const size_t q = static_cast<size_t>(i) * nv + v;
          // This assigns the orbital-energy part, and the projected Fock response is added to it
          // below, so the order matters. It relies on the orbitals being canonical within each
          // spin; the restricted branch uses full Fock blocks instead.
          out[q] = (e[no + v] - e[i]) * ps[q];
        }
      for (size_t q = 0; q < np; ++q) Fs[q] = Fp[q] + sg * Fm[q];
      qm_response_unpack(Fs.data(), Fd.data(), n);
      mo_block(Fd.data(), a.coefficients + sp * nn, n, no, nv, 0, no, 1.0, out, work);
      out += static_cast<size_t>(no) * nv;
      ps += static_cast<size_t>(no) * nv;
    }
    return;
  }
  const classes k = restricted_classes(a);
  const int nc = k.nc, no = k.no, nv = k.nv, o0 = nc, v0 = nc + no;
  const double* C = a.coefficients;
  const double* pco = p;
  const double* pcv = pco + static_cast<size_t>(nc) * no;
  const double* pov = pcv + static_cast<size_t>(nc) * nv;
  double* aco = Ap;
  double* acv = aco + static_cast<size_t>(nc) * no;
  double* aov = acv + static_cast<size_t>(nc) * nv;
  Vec Uc(static_cast<size_t>(n) * nc, 0.0), Uo(static_cast<size_t>(n) * no, 0.0);
  // A closed orbital changes by open and virtual parts. The open orbitals receive the closed part
  // with the opposite sign and the transposed coefficients, which keeps the two sets orthogonal to
  // first order.
  orbital_mix(Uc.data(), C, n, o0, no, pco, nc, false, 1.0);
  orbital_mix(Uc.data(), C, n, v0, nv, pcv, nc, false, 1.0);
  // U_o = -C_c p_co^T + C_v p_ov.
  orbital_mix(Uo.data(), C, n, 0, nc, pco, no, true, -1.0);
  orbital_mix(Uo.data(), C, n, v0, nv, pov, no, false, 1.0);
  sym_product(dS.data(), C, n, o0, Uo.data(), no, 1.0);
  // The closed orbitals hold two electrons, hence the factor 2. The spin density comes from the
  // open orbitals alone, and the total is the sum of both, so dS must be complete before it is
  // added to dP.
  sym_product(dP.data(), C, n, 0, Uc.data(), nc, 2.0);
  for (size_t q = 0; q < np; ++q) dP[q] += dS[q];
  response_fock(a, dP.data(), dS.data(), Fp.data(), Fm.data());

  const Vec &Fcc = g->Fcc, &Foo = g->Foo, &Fvv = g->Fvv, &Gcc = g->Gcc, &Goo = g->Goo, &Gvv = g->Gvv;
  const Vec &Fov = g->Fov, &Gov = g->Gov, &Fvo = g->Fvo, &Gvo = g->Gvo, &Foc = g->Foc, &Goc = g->Goc;
  const Vec &Gvc = g->Gvc, &Fco = g->Fco, &Gco = g->Gco;
  auto comb = [](const Vec& A, double x, const Vec& B, double y) {
    Vec R(A.size());
    for (size_t q = 0; q < A.size(); ++q) R[q] = x * A[q] + y * B[q];
    return R;
  };
  // co (no x nc).
  {
    // The coupling of two rotation blocks carries the mean of their Fock weights: between
    // closed-open (F - G) and closed-virtual (2F) that is 1.5 F - 0.5 G. The matching terms of the
    // other blocks are the transposes of these, so A stays symmetric as the conjugate gradients
    // require; a change to one coupling must be mirrored in its partner.
    const Vec A1 = comb(Foo, 1.0, Goo, -1.0), A2 = comb(Fcc, 1.0, Gcc, -1.0), A3 = comb(Fov, 1.5, Gov, -0.5);
    small_mult(aco, A1.data(), false, pco, false, no, no, nc, 1.0);
    small_mult(aco, pco, false, A2.data(), false, no, nc, nc, -1.0);
    small_mult(aco, A3.data(), false, pcv, false, no, nv, nc, 1.0);
    small_mult(aco, pov, true, Gvc.data(), false, no, nv, nc, -1.0);
  }
  // cv (nv x nc).
  {
    // Here the closed-virtual and open-virtual weights are averaged: (2F + F + G)/2 = 1.5 F + 0.5
    // G.
    const Vec A3 = comb(Fvo, 1.5, Gvo, -0.5), A4 = comb(Foc, 1.5, Goc, 0.5);
    small_mult(acv, Fvv.data(), false, pcv, false, nv, nv, nc, 2.0);
    small_mult(acv, pcv, false, Fcc.data(), false, nv, nc, nc, -2.0);
    small_mult(acv, A3.data(), false, pco, false, nv, no, nc, 1.0);
    small_mult(acv, pov, false, A4.data(), false, nv, no, nc, -1.0);
  }
  // ov (nv x no).
  {
    const Vec A1 = comb(Fvv, 1.0, Gvv, 1.0), A2 = comb(Foo, 1.0, Goo, 1.0), A4 = comb(Fco, 1.5, Gco, 0.5);
    small_mult(aov, A1.data(), false, pov, false, nv, nv, no, 1.0);
    small_mult(aov, pov, false, A2.data(), false, nv, no, no, -1.0);
    small_mult(aov, Gvc.data(), false, pco, true, nv, nc, no, -1.0);
    small_mult(aov, pcv, false, A4.data(), false, nv, nc, no, -1.0);
  }
  Vec Fs(np), Fd(nn);
  // The Fock response is projected with the same weights as the right-hand side: F - G, 2F and F +
  // G for the three blocks.
  for (size_t q = 0; q < np; ++q) Fs[q] = Fp[q] - Fm[q];
  qm_response_unpack(Fs.data(), Fd.data(), n);
  mo_block(Fd.data(), C, n, o0, no, 0, nc, 1.0, aco, work);
  qm_response_unpack(Fp.data(), Fd.data(), n);
  mo_block(Fd.data(), C, n, v0, nv, 0, nc, 2.0, acv, work);
  for (size_t q = 0; q < np; ++q) Fs[q] = Fp[q] + Fm[q];
  qm_response_unpack(Fs.data(), Fd.data(), n);
  mo_block(Fd.data(), C, n, v0, nv, o0, no, 1.0, aov, work);
}

// z = M^-1 r with the orbital-energy differences.
// Shift that keeps the differences e_v - e_o of two orbital blocks at 0.1
// or more: the optimiser canonicalises occupied and virtual blocks apart, so
// a converged minimum may have an occupied level above a virtual one, and
// unshifted differences would make the preconditioner indefinite (the
// conjugate gradients then stop unconverged). Zero for an ordered gap of
// 0.1 or more, so ordinary cases are unchanged.
double block_shift(const double* e, int o0, int no, int v0, int nv) {
  // The early return also keeps max_element and min_element from being dereferenced on an empty
  // range.
  if (no <= 0 || nv <= 0) return 0.0;
  const double top = *std::max_element(e + o0, e + o0 + no);
  const double bottom = *std::min_element(e + v0, e + v0 + nv);
  // Example: a highest occupied level of -0.20 and a lowest virtual one of -0.25 give a gap of
  // -0.05 and a shift of 0.15, so the smallest denominator becomes 0.1.
  return std::max(0.0, 0.1 - (bottom - top));
}

void precondition(const qm_response_args& a, const double* r, double* z) {
  const int n = a.Y;
  if (!a.restricted) {
    size_t q = 0;
    for (int sp = 0; sp < 2; ++sp) {
      const int no = sp == 0 ? a.na : a.nb, nv = n - no;
      const double* e = a.eps + static_cast<size_t>(sp) * n;
      const double s = block_shift(e, 0, no, no, nv);
      for (int i = 0; i < no; ++i)
        for (int v = 0; v < nv; ++v, ++q) z[q] = r[q] / (e[no + v] - e[i] + s);
    }
    return;
  }
  const classes k = restricted_classes(a);
  const double* e = a.eps;
  // Each block gets its own shift, so a small gap between two classes does not alter the
  // denominators of the others.
  const double s_co = block_shift(e, 0, k.nc, k.nc, k.no), s_cv = block_shift(e, 0, k.nc, k.nc + k.no, k.nv),
               s_ov = block_shift(e, k.nc, k.no, k.nc + k.no, k.nv);
  size_t q = 0;
  for (int i = 0; i < k.nc; ++i)
    for (int o = 0; o < k.no; ++o, ++q) z[q] = r[q] / (e[k.nc + o] - e[i] + s_co);
  // The factor 0.5 answers the factor 2 that closed-virtual rotations carry in the product.
  for (int i = 0; i < k.nc; ++i)
    for (int v = 0; v < k.nv; ++v, ++q) z[q] = 0.5 * r[q] / (e[k.nc + k.no + v] - e[i] + s_cv);
  for (int o = 0; o < k.no; ++o)
    for (int v = 0; v < k.nv; ++v, ++q) z[q] = r[q] / (e[k.nc + k.no + v] - e[k.nc + o] + s_ov);
}

double dot(const Vec& x, const Vec& y) {
  double s = 0.0;
  for (size_t q = 0; q < x.size(); ++q) s += x[q] * y[q];
  return s;
}

} // namespace

void qm_response_second_derivs(const qm_response_args& a) {
  if (a.unconverged) *a.unconverged = 0;
  if (a.n_pert < 1) return;
  const size_t nrot = static_cast<size_t>(qm_response_rotation_count(a));
  Vec B(nrot * a.n_pert, 0.0), U(nrot * a.n_pert, 0.0);
  // All right-hand sides are formed before solving and are kept, because the final contraction
  // pairs every solution with those of the other perturbations.
  for (int x = 0; x < a.n_pert; ++x) qm_response_rhs(a, x, B.data() + nrot * x);
  Vec r(nrot), z(nrot), p(nrot), p_old(nrot), Ap(nrot), Ap_old(nrot);
  ground_blocks g;
  if (a.restricted) g = restricted_ground_blocks(a);
  const ground_blocks* g_ptr = a.restricted ? &g : nullptr;
  for (int x = 0; x < a.n_pert; ++x) {
    double* Ux = U.data() + nrot * x;
    std::copy(B.begin() + static_cast<std::ptrdiff_t>(nrot * x), B.begin() + static_cast<std::ptrdiff_t>(nrot * (x + 1)),
              r.begin());
    int it = 0;
    bool converged = false;
    double pAp_old = 0.0;
    // With max_iter of zero or less no equation is solved: U stays zero, nothing is added to E2,
    // and the perturbations are not counted as unconverged.
    while (a.max_iter > 0) {
      precondition(a, r.data(), z.data());
      if (it == 0) {
        p = z;
      } else {
        // This beta makes the new direction conjugate to the previous one with respect to A. It
        // uses the stored product of the last step, so no extra product is needed.
        const double beta = dot(z, Ap_old) / pAp_old;
        for (size_t q = 0; q < nrot; ++q) p[q] = z[q] - beta * p_old[q];
      }
      const double delta = dot(p, r);
      // A negative p.r means an indefinite preconditioner (orbital energies
      // out of order) or orbital Hessian: the iteration cannot go on, and
      // the small value must not pass for convergence.
      if (delta < 0.0) break;
      // The measure is quadratic in the residual, so the tolerance is squared: 1e-6 stops at
      // 1e-12. A zero right-hand side ends here with no iterations, before alpha could become 0/0.
      if (delta <= a.tol * a.tol) {
        converged = true;
        break;
      }
      // The limit is checked after convergence, so a solution reached on the last permitted step
      // still counts as converged.
      if (it >= a.max_iter) break;
      if (a.print) std::printf(".");
      response_product(a, g_ptr, p.data(), Ap.data());
      const double pAp = dot(p, Ap);
      const double alpha = delta / pAp;
      for (size_t q = 0; q < nrot; ++q) {
        // Both updates subtract, which keeps r = B + A U throughout; r = 0 therefore means A U =
        // -B.
        Ux[q] -= alpha * p[q];
        r[q] -= alpha * Ap[q];
      }
      p_old = p;
      Ap_old = Ap;
      pAp_old = pAp;
      ++it;
    }
    if (a.print) std::printf(converged ? "*\n" : "\n");
    // An unconverged perturbation is counted, but its partial solution still enters E2 and the
    // returned solutions, so callers need to look at the count.
    if (!converged && a.max_iter > 0 && a.unconverged) ++*a.unconverged;
    if (a.iterations) a.iterations[x] = it;
  }
  if (a.print) std::fflush(stdout);
  for (int x = 0; x < a.n_pert; ++x)
    for (int y = 0; y <= x; ++y) {
      double s = 0.0;
      for (size_t q = 0; q < nrot; ++q)
        s += U[nrot * x + q] * B[nrot * y + q] + B[nrot * x + q] * U[nrot * y + q];
      // For exact solutions both products are equal, as A is symmetric. Summing the two keeps the
      // result symmetric in x and y even when the solutions are approximate; for x = y it is 2
      // U.B. The sum is added, so E2 must already hold its other terms or zeros.
      a.E2[qm_response_pk(x, y)] += s;
    }
  if (a.solutions) std::copy(U.begin(), U.end(), a.solutions);
}

} // namespace talvero
