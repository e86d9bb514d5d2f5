// Trust-region Newton orbital optimiser of the QM model (see the header).
#include "models/qm_scf/qm_orbital_optimiser.hpp"

#include "models/qm_kernels/qm_density_products.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/lowest_eigen.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Minimises the model energy over rotations between occupied-like and virtual-like orbitals by a
// trust-region Newton method. Each pass of run() evaluates densities, energy and Fock matrices,
// makes the orbitals canonical and forms the gradient, solves for a step in a growing subspace of
// Hessian products, and rotates the orbitals. The Hessian products read the Fock blocks, orbital
// energies, density difference and mixing arrays left by the last evaluation, so this order must
// hold. Steps that raise the energy can be undone, and a converged state can be tested for
// negative curvature and followed down. The gradient weights are formed last, from the final
// densities.
std::size_t qm_orbital_optimiser_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// C (m x n, leading dimension ldc) += alpha op(A) op(B), column-major, op
// the transpose when the flag is set; k the inner dimension.
void gemm(bool ta, bool tb, int m, int n, int k, double alpha, const double* A, int lda, const double* B, int ldb,
          double* C, int ldc) {
  // The product is added to C, so callers pass a zeroed target unless they mean to sum several
  // products. An empty dimension returns at once, which lets blocks without orbitals pass through.
  if (m < 1 || n < 1 || k < 1 || alpha == 0.0) return;
  for (int j = 0; j < n; ++j)
    for (int p = 0; p < k; ++p) {
      const double b = alpha * (tb ? B[j + static_cast<std::size_t>(p) * ldb] : B[p + static_cast<std::size_t>(j) * ldb]);
      if (b == 0.0) continue;
      double* c = C + static_cast<std::size_t>(j) * ldc;
      if (ta) {
        for (int i = 0; i < m; ++i) c[i] += A[p + static_cast<std::size_t>(i) * lda] * b;
      } else {
        const double* a = A + static_cast<std::size_t>(p) * lda;
        for (int i = 0; i < m; ++i) c[i] += a[i] * b;
      }
    }
}

void unpack(const double* P, double* A, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + static_cast<std::size_t>(j) * n] = P[qm_orbital_optimiser_pk(i, j)];
}

// Full trace sum_ij A_ij B_ij of two packed symmetric matrices.
double qm_orbital_optimiser_ptrace(const double* A, const double* B, int n) {
  double t = 0.0;
  for (int i = 0, at = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

// P += w sum over columns c0.. c0+nc-1 of c c^T (packed).
void qm_orbital_optimiser_add_outer(double* P, const double* C, int c0, int nc, double w, int n) {
  for (int k = c0; k < c0 + nc; ++k) {
    const double* v = C + static_cast<std::size_t>(k) * n;
    for (int i = 0, at = 0; i < n; ++i) {
      const double wi = w * v[i];
      for (int j = 0; j <= i; ++j, ++at) P[at] += wi * v[j];
    }
  }
}

// P += w (X Y^T + Y X^T) for n x k blocks X, Y (packed P).
void add_sym_product(double* P, const double* X, const double* Y, int k, double w, int n) {
  for (int c = 0; c < k; ++c) {
    const double* x = X + static_cast<std::size_t>(c) * n;
    const double* y = Y + static_cast<std::size_t>(c) * n;
    for (int i = 0, at = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j, ++at) P[at] += w * (x[i] * y[j] + y[i] * x[j]);
  }
}

// Keeps a reference to the argument struct, which must outlive it, and writes orbitals, densities,
// Fock matrices and energy straight into the caller's arrays. The members are working state: dD,
// the mixing arrays and the canonical blocks describe the orbitals of the last evaluation and go
// stale once the orbitals are rotated.
struct optimiser {
  const qm_optimiser_args& a;
  int n = 0;
  std::size_t np = 0, nn = 0;
  bool unres = false, open = false;
  int nd = 0, nu = 0, nv = 0;
  double kappa = 0.0;
  int second = 0;
  std::int64_t first_onecentre = 0, mixed_onecentre = 0;  // one-centre store parts
  int L = 0;
  // Blocks of the rotation vector: offset, rows (virtual-like), columns
  // (occupied-like), first column of each, the orbital set.
  struct block_rec {
    // Row r0 and column i of a block sit at off + i * rows + r0 in the rotation vector. The set is
    // 0 for alpha or restricted orbitals and 1 for beta.
    int off, rows, cols, row0, col0, set;
  };
  std::vector<block_rec> blocks;
  Vec dD, F3, Fd, fd, Da0, Db0, work;
  // Two-set storage: per spin the density, coupling and the kept mixing
  // arrays (W: V/Delta or the normalised T; Z: the normalised Z).
  bool two_set = false;
  std::size_t nm = 0;
  Vec Dsp[2], Vsp[2], Wsp[2], Zsp[2], Xmix, Xsmix;
  Vec g;  // gradient
  // Restricted canonical blocks (dense, column-major).
  Vec Fvu, Fud, fvu, fud, fvd, Fdd, Fuu, Fvv, fdd, fuu, fvv;

  explicit optimiser(const qm_optimiser_args& args) : a(args) {
    n = a.n;
    np = static_cast<std::size_t>(n) * (n + 1) / 2;
    nn = static_cast<std::size_t>(n) * n;
    unres = a.restricted == 0;
    // An unrestricted run counts as open even with equal electron numbers, since its two orbital
    // sets may still differ.
    open = unres || a.na != a.nb;
    kappa = -0.5 * a.exchange_scale;
    // The sign of storage selects the layout: negative for the separate two-set arrays, positive
    // for the second-set flag handed to the combined Fock builds, zero for neither.
    second = a.storage > 0 ? 1 : 0;
    if (second && a.natoms > 0) qm_onecentre_tensor_sizes(&first_onecentre, &mixed_onecentre, a.pattern, a.natoms);
    two_set = a.storage < 0;
    nm = static_cast<std::size_t>(n) * a.ns;
    if (unres) {
      // With n = 5, na = 3 and nb = 2 the alpha block is 2 x 3 at offset 0 and the beta block 3 x
      // 2 at offset 6, so L = 12.
      blocks.push_back({0, n - a.na, a.na, a.na, 0, 0});
      blocks.push_back({(n - a.na) * a.na, n - a.nb, a.nb, a.nb, 0, 1});
    } else {
      nd = std::min(a.na, a.nb);
      nu = std::abs(a.na - a.nb);
      nv = n - nd - nu;
      // The order is doubly to singly, doubly to virtual, singly to virtual, and other methods
      // address the blocks by these positions. With n = 6, na = 3 and nb = 2 the groups are nd =
      // 2, nu = 1, nv = 3, the offsets 0, 2 and 8, and L = 11.
      blocks.push_back({0, nu, nd, nd, 0, 0});
      blocks.push_back({nu * nd, nv, nd, nd + nu, 0, 0});
      blocks.push_back({nu * nd + nv * nd, nv, nu, nd + nu, nd, 0});
    }
    L = 0;
    for (const auto& b : blocks) L += b.rows * b.cols;
    dD.assign(np, 0.0);
    F3.assign(np, 0.0);
    Fd.assign(nn, 0.0);
    fd.assign(nn, 0.0);
    work.assign(nn, 0.0);
    g.assign(static_cast<std::size_t>(L), 0.0);
  }

  double* C(int set) { return a.orbitals + static_cast<std::size_t>(set) * nn; }
  double* eps(int set) { return a.orbital_energies + static_cast<std::size_t>(set) * n; }

  // x^T A y for columns of the orbital set: out (nx x ny, column-major).
  void orbital_block(const double* Ad, int set, int x0, int nx, int y0, int ny, Vec& out) {
    out.assign(static_cast<std::size_t>(nx) * ny, 0.0);
    if (nx < 1 || ny < 1) return;
    Vec t(static_cast<std::size_t>(n) * ny, 0.0);
    // Transforming the right side first keeps the intermediate at n x ny; the left side then
    // reduces it to nx x ny.
    gemm(false, false, n, ny, n, 1.0, Ad, n, C(set) + static_cast<std::size_t>(y0) * n, n, t.data(), n);
    gemm(true, false, nx, ny, n, 1.0, C(set) + static_cast<std::size_t>(x0) * n, n, t.data(), n, out.data(), nx);
  }

  // Diagonalises x^T A x of one block and rotates its columns.
  void canonicalise(const double* Ad, int set, int x0, int nx) {
    if (nx < 1) return;
    Vec blk;
    orbital_block(Ad, set, x0, nx, x0, nx, blk);
    Vec p(static_cast<std::size_t>(nx) * (nx + 1) / 2), U(static_cast<std::size_t>(nx) * nx, 0.0);
    // Averaging the two triangles removes the rounding asymmetry of the two-step product before it
    // is packed.
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j <= i; ++j) p[qm_orbital_optimiser_pk(i, j)] = 0.5 * (blk[i + static_cast<std::size_t>(j) * nx] + blk[j + static_cast<std::size_t>(i) * nx]);
    eig_jacobi(p.data(), U.data(), eps(set) + x0, nx, 0);
    // The product reads the columns that are being replaced, so the rotated ones are built in a
    // separate buffer and copied back. Mixing columns within one equally occupied group leaves the
    // density unchanged.
    Vec rot(static_cast<std::size_t>(n) * nx, 0.0);
    gemm(false, false, n, nx, nx, 1.0, C(set) + static_cast<std::size_t>(x0) * n, n, U.data(), nx, rot.data(), n);
    std::copy(rot.begin(), rot.end(), C(set) + static_cast<std::size_t>(x0) * n);
  }

  // Two-electron Fock terms of a (delta) density and a spin density: F +=
  // J(P) + kappa K(P), f += J1(S) + kappa K(S) (spin terms only when open).
  void fock2(double* F, double* f, const double* P, const double* S) {
    // One routine serves both the energy, with the density less its reference, and the Hessian
    // product, with a density change. It adds to F and f, and leaves f alone for a closed shell.
    const int N = a.natoms;
    qm_fock_coulomb(F, P, a.coulomb, a.pattern, N, second);
    if (a.exchange) qm_fock_exchange_full(F, P, a.coulomb, a.pattern, N, second, kappa);
    if (open) {
      qm_fock_coulomb_onecentre_blocks(f, S, a.onecentre, a.pattern, N);
      // The combined storage: the mixed one-centre tensors behind them.
      if (mixed_onecentre > 0) qm_fock_coulomb_onecentre_set2(f, S, a.onecentre + first_onecentre, a.pattern, N);
      if (a.exchange) qm_fock_exchange_full(f, S, a.coulomb, a.pattern, N, second, kappa);
    }
  }

  // Primary-set two-electron terms of the two-set storage: F += J(P) +
  // diag(w diag P) (+ kappa K(P) + kappa w o P), f += J1(S) (+ kappa K(S)
  // + kappa w o S) when open. Fw and fw receive the pair-matrix parts.
  void two_set_primary(double* F, double* f, double* Fw, double* fw, const double* P, const double* Pt,
                       const double* S) {
    const int N = a.natoms;
    qm_fock_coulomb_blocks(F, P, a.coulomb, a.pattern, N);
    // Pt is separate from P because the pair terms take the full density while the tensor terms
    // take the difference from the reference. Fw and fw stay apart from F and f so that each part
    // can be traced with its own density. A response passes the same change for both.
    qm_packed_diag_matvec_add(Fw, Pt, a.pair, n);
    if (open) qm_fock_coulomb_onecentre_blocks(f, S, a.onecentre, a.pattern, N);
    if (a.exchange) {
      qm_fock_exchange(F, P, a.coulomb, a.pattern, N, kappa);
      qm_packed_hadamard_axpy(Fw, Pt, a.pair, n, kappa);
      if (open) {
        qm_fock_exchange(f, S, a.coulomb, a.pattern, N, kappa);
        qm_packed_hadamard_axpy(fw, S, a.pair, n, kappa);
      }
    }
  }

  // The mixed couplings of a (delta) density and a spin density: V = J_mix(P)
  // (+ kappa K_mix(P)), G = kappa K_mix(S) (exchange and open only).
  void mixed_coupling(double* V, double* G, const double* P, const double* S) {
    const int N = a.natoms;
    qm_fock_coulomb_mixed(V, P, a.cross, a.pattern, N);
    if (a.exchange) {
      qm_fock_exchange_mixed(V, P, a.cross, a.pattern, N, kappa);
      if (open) qm_fock_exchange_mixed(G, S, a.cross, a.pattern, N, kappa);
    }
  }

  // F += J_back(X) (+ kappa K_back(X)), f += kappa K_back(Xs) (exchange, open).
  void back_coupling(double* F, double* f, const double* X, const double* Xs) {
    const int N = a.natoms;
    qm_fock_coulomb_from_cross(F, X, a.cross, a.pattern, N);
    if (a.exchange) {
      qm_fock_exchange_from_cross(F, X, a.cross, a.pattern, N, kappa);
      if (open) qm_fock_exchange_from_cross(f, Xs, a.cross, a.pattern, N, kappa);
    }
  }

  // Energy terms and Fock matrices of the two-set storage (returns all
  // terms but E0 and Tr(H h)).
  double two_set_fock(const double* h, const double* m) {
    Vec Fw(np, 0.0), fw(np, 0.0);
    two_set_primary(a.F, a.f, Fw.data(), fw.data(), dD.data(), h, m);
    std::fill(F3.begin(), F3.end(), 0.0);
    qm_fock_cubic_onecentre(F3.data(), dD.data(), nullptr, a.cubic, a.pattern, a.natoms);
    // These traces must come before the pair parts are added: F holds just the terms built from dD
    // here, and E2 pairs them with dD, while Ew pairs the pair terms with the full densities.
    const double E2 = qm_orbital_optimiser_ptrace(a.F, dD.data(), n), Es = qm_orbital_optimiser_ptrace(a.f, m, n);
    const double Ew = qm_orbital_optimiser_ptrace(Fw.data(), h, n) + qm_orbital_optimiser_ptrace(fw.data(), m, n);
    for (std::size_t k = 0; k < np; ++k) {
      a.F[k] += Fw[k];
      a.f[k] += fw[k];
    }
    const double E3 = qm_orbital_optimiser_ptrace(F3.data(), dD.data(), n);
    // F3 is quadratic in dD and its energy term E3 / 6 is cubic, so the derivative is 3/6 of F3,
    // the half added here.
    for (std::size_t k = 0; k < np; ++k) a.F[k] += 0.5 * F3[k];
    // Mixed couplings and the second-order mixing per spin.
    Vec V(nm, 0.0), G(nm, 0.0);
    if (nm > 0) std::copy(a.core_mixed, a.core_mixed + nm, V.begin());
    mixed_coupling(V.data(), G.data(), dD.data(), m);
    const int spins = open ? 2 : 1;
    Vec Fx[2];
    Xmix.assign(nm, 0.0);
    Xsmix.assign(nm, 0.0);
    Vec Xsp[2];
    for (int sp = 0; sp < spins; ++sp) {
      const double sg = sp == 0 ? 1.0 : -1.0;
      Dsp[sp].resize(np);
      // For a closed shell m is zero, so the single spin density is h / 2; the mixed density block
      // is doubled below to cover the other spin.
      for (std::size_t k = 0; k < np; ++k) Dsp[sp][k] = 0.5 * (h[k] + sg * m[k]);
      Vsp[sp].resize(nm);
      for (std::size_t k = 0; k < nm; ++k) Vsp[sp][k] = V[k] + sg * G[k];
      Fx[sp].assign(np, 0.0);
      Xsp[sp].assign(nm, 0.0);
      Wsp[sp].assign(nm, 0.0);
      Zsp[sp].assign(nm, 0.0);
      mixing(Fx[sp].data(), Xsp[sp].data(), sp);
    }
    Vec fx(np, 0.0), Fxm(np, 0.0);
    if (open) {
      for (std::size_t k = 0; k < np; ++k) {
        Fxm[k] = 0.5 * (Fx[0][k] + Fx[1][k]);
        fx[k] = 0.5 * (Fx[0][k] - Fx[1][k]);
      }
      for (std::size_t k = 0; k < nm; ++k) {
        Xmix[k] = Xsp[0][k] + Xsp[1][k];
        Xsmix[k] = Xsp[0][k] - Xsp[1][k];
      }
    } else {
      Fxm = Fx[0];
      for (std::size_t k = 0; k < nm; ++k) Xmix[k] = 2.0 * Xsp[0][k];
    }
    // Ex is the sum of Tr(Fx_s D_s) over the spins, rewritten with the mean and half-difference
    // matrices. For a closed shell Tr(Fx h) already counts both spins, because h is twice the spin
    // density.
    const double Ex = qm_orbital_optimiser_ptrace(Fxm.data(), h, n) + qm_orbital_optimiser_ptrace(fx.data(), m, n);
    for (std::size_t k = 0; k < np; ++k) {
      a.F[k] += Fxm[k];
      a.f[k] += fx[k];
    }
    // The back coupling is the Fock part that arises because V and G depend on the density. It is
    // added after Ex is traced, as it stands for a derivative and has no energy term of its own.
    back_coupling(a.F, a.f, Xmix.data(), Xsmix.data());
    if (a.X) std::copy(Xmix.begin(), Xmix.end(), a.X);
    if (a.Xs) std::copy(Xsmix.begin(), Xsmix.end(), a.Xs);
    return 0.5 * E2 + 0.5 * Es + 0.5 * Ew + E3 / 6.0 + Ex;
  }

  // Second-order mixing of spin sp: Fx (packed), the mixed density block X,
  // keeping W (and Z) for the response.
  void mixing(double* Fx, double* X, int sp) {
    if (a.ns < 1) return;  // no secondary set: nothing to mix
    if (a.normalised) {
      qm_normalised_denominator_terms(Fx, X, Wsp[sp].data(), Zsp[sp].data(), Dsp[sp].data(), Vsp[sp].data(), a.f0,
                                      a.shells, a.levels, n, a.ns);
    } else {
      qm_denominator_terms(Fx, X, Wsp[sp].data(), Dsp[sp].data(), Vsp[sp].data(), a.levels, a.f0, n, a.ns);
    }
  }

  // First-order change of the mixing of spin sp for density change dDs and
  // coupling change dV.
  void mixing_response(double* dFx, double* dX, int sp, const double* dDs, const double* dV) {
    if (a.ns < 1) return;
    if (a.normalised) {
      // U and V of the normalised form are the unperturbed T and Z.
      qm_normalised_denominator_terms_linear(dFx, dX, Wsp[sp].data(), Zsp[sp].data(), Dsp[sp].data(), dDs, a.f0,
                                             Vsp[sp].data(), dV, a.shells, a.levels, n, a.ns);
    } else {
      // The plain form takes the change of V/Delta and the change of V.
      Vec dW(nm);
      // Levels and shift do not depend on the density, so dV = 0.03 with levels 0.2 and -0.3 and
      // f0 = 0.1 gives 0.03 / 0.6 = 0.05.
      for (int i = 0; i < n; ++i)
        for (int x = 0; x < a.ns; ++x)
          dW[static_cast<std::size_t>(i) * a.ns + x] =
              dV[static_cast<std::size_t>(i) * a.ns + x] / (a.levels[n + x] - a.levels[i] + a.f0);
      qm_denominator_terms_linear(dFx, dX, dW.data(), dDs, Dsp[sp].data(), dV, a.f0, Vsp[sp].data(), a.levels, n,
                                  a.ns);
    }
  }

  // Response Fock matrices of the two-set storage.
  void two_set_response(double* dF, double* df, const double* dh, const double* dm) {
    Vec dFw(np, 0.0), dfw(np, 0.0);
    two_set_primary(dF, df, dFw.data(), dfw.data(), dh, dh, dm);
    for (std::size_t k = 0; k < np; ++k) {
      dF[k] += dFw[k];
      df[k] += dfw[k];
    }
    // The Fock matrix holds half of the cubic form with dD in both places; the derivative of that
    // half is the form with one dD replaced by dh, so no factor appears here.
    qm_fock_cubic_onecentre(dF, dh, dD.data(), a.cubic, a.pattern, a.natoms);
    Vec dV(nm, 0.0), dG(nm, 0.0);
    // The couplings' change starts from zero, as their core part does not depend on the density.
    mixed_coupling(dV.data(), dG.data(), dh, dm);
    const int spins = open ? 2 : 1;
    Vec dFx[2], dX[2];
    for (int sp = 0; sp < spins; ++sp) {
      const double sg = sp == 0 ? 1.0 : -1.0;
      Vec dDs(np), dVs(nm);
      for (std::size_t k = 0; k < np; ++k) dDs[k] = 0.5 * (dh[k] + sg * dm[k]);
      for (std::size_t k = 0; k < nm; ++k) dVs[k] = dV[k] + sg * dG[k];
      dFx[sp].assign(np, 0.0);
      dX[sp].assign(nm, 0.0);
      mixing_response(dFx[sp].data(), dX[sp].data(), sp, dDs.data(), dVs.data());
    }
    Vec X(nm, 0.0), Xs(nm, 0.0);
    if (open) {
      for (std::size_t k = 0; k < np; ++k) {
        dF[k] += 0.5 * (dFx[0][k] + dFx[1][k]);
        df[k] += 0.5 * (dFx[0][k] - dFx[1][k]);
      }
      for (std::size_t k = 0; k < nm; ++k) {
        X[k] = dX[0][k] + dX[1][k];
        Xs[k] = dX[0][k] - dX[1][k];
      }
    } else {
      for (std::size_t k = 0; k < np; ++k) dF[k] += dFx[0][k];
      for (std::size_t k = 0; k < nm; ++k) X[k] = 2.0 * dX[0][k];
    }
    back_coupling(dF, df, X.data(), Xs.data());
  }

  // Densities, energy and Fock matrices of the current orbitals.
  void evaluate(double E0) {
    double* h = a.h;
    double* m = a.m;
    std::fill(h, h + np, 0.0);
    std::fill(m, m + np, 0.0);
    if (unres) {
      qm_orbital_optimiser_add_outer(h, C(0), 0, a.na, 1.0, n);
      qm_orbital_optimiser_add_outer(m, C(0), 0, a.na, 1.0, n);
      qm_orbital_optimiser_add_outer(h, C(1), 0, a.nb, 1.0, n);
      qm_orbital_optimiser_add_outer(m, C(1), 0, a.nb, -1.0, n);
    } else {
      // Doubly occupied orbitals count 2 in h and cancel in m; singly occupied ones are alpha and
      // count 1 in both. So (h + m) / 2 and (h - m) / 2 are the alpha and beta densities.
      qm_orbital_optimiser_add_outer(h, C(0), 0, nd, 2.0, n);
      qm_orbital_optimiser_add_outer(h, C(0), nd, nu, 1.0, n);
      qm_orbital_optimiser_add_outer(m, C(0), nd, nu, 1.0, n);
    }
    const double E1 = qm_orbital_optimiser_ptrace(a.core, h, n);
    std::copy(h, h + np, dD.begin());
    for (int k = 0; k < n; ++k) dD[qm_orbital_optimiser_pk(k, k)] -= a.reference[k];
    std::fill(a.F, a.F + np, 0.0);
    std::fill(a.f, a.f + np, 0.0);
    if (two_set) {
      *a.energy = E0 + E1 + two_set_fock(h, m);
    } else {
      fock2(a.F, a.f, dD.data(), m);
      std::fill(F3.begin(), F3.end(), 0.0);
      qm_fock_cubic_onecentre(F3.data(), dD.data(), nullptr, a.cubic, a.pattern, a.natoms);
      // F holds just the terms linear in dD at this point. Tracing it after the cubic or the core
      // part is added would count those parts with the wrong factor.
      const double E2 = qm_orbital_optimiser_ptrace(a.F, dD.data(), n), Es = qm_orbital_optimiser_ptrace(a.f, m, n), E3 = qm_orbital_optimiser_ptrace(F3.data(), dD.data(), n);
      for (std::size_t k = 0; k < np; ++k) a.F[k] += 0.5 * F3[k];
      *a.energy = E0 + E1 + 0.5 * E2 + 0.5 * Es + E3 / 6.0;
    }
    for (std::size_t k = 0; k < np; ++k) a.F[k] += a.core[k];
    if (a.restraint > 0.0) {
      // With this half factor the alpha matrix F + f gains restraint * da and the beta matrix F -
      // f gains restraint * db, a pull towards the starting densities. The energy is already
      // stored and does not include this term, so run() cannot judge a restrained step by the
      // energy alone.
      const double c = 0.5 * a.restraint;
      for (std::size_t k = 0; k < np; ++k) {
        const double da = 0.5 * (h[k] + m[k]) - Da0[k], db = 0.5 * (h[k] - m[k]) - Db0[k];
        a.F[k] += c * (da + db);
        a.f[k] += c * (da - db);
      }
    }
  }

  void spin_fock(int sign, Vec& out) {
    out.resize(nn);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        out[i + static_cast<std::size_t>(j) * n] = a.F[qm_orbital_optimiser_pk(i, j)] + sign * a.f[qm_orbital_optimiser_pk(i, j)];
  }

  // Canonical orbitals and the gradient.
  void canonical_gradient() {
    if (unres) {
      for (int sp = 0; sp < 2; ++sp) {
        spin_fock(sp == 0 ? 1 : -1, work);
        const int no = sp == 0 ? a.na : a.nb;
        // Occupied and virtual columns are rotated separately, which leaves the density, and so F
        // and f, valid. The gradient must follow, because its elements refer to the new columns.
        canonicalise(work.data(), sp, 0, no);
        canonicalise(work.data(), sp, no, n - no);
        Vec gb;
        orbital_block(work.data(), sp, no, n - no, 0, no, gb);
        std::copy(gb.begin(), gb.end(), g.begin() + blocks[sp].off);
      }
      return;
    }
    unpack(a.F, Fd.data(), n);
    unpack(a.f, fd.data(), n);
    // The three groups are made canonical in the mean matrix F, so the f blocks can keep
    // off-diagonal elements. They are therefore formed in full, and the Hessian product multiplies
    // with them instead of using orbital energies alone.
    canonicalise(Fd.data(), 0, 0, nd);
    canonicalise(Fd.data(), 0, nd, nu);
    canonicalise(Fd.data(), 0, nd + nu, nv);
    const int d0 = 0, u0 = nd, v0 = nd + nu;
    orbital_block(Fd.data(), 0, d0, nd, d0, nd, Fdd);
    orbital_block(Fd.data(), 0, u0, nu, u0, nu, Fuu);
    orbital_block(Fd.data(), 0, v0, nv, v0, nv, Fvv);
    orbital_block(fd.data(), 0, d0, nd, d0, nd, fdd);
    orbital_block(fd.data(), 0, u0, nu, u0, nu, fuu);
    orbital_block(fd.data(), 0, v0, nv, v0, nv, fvv);
    orbital_block(Fd.data(), 0, u0, nu, d0, nd, Fud);
    orbital_block(Fd.data(), 0, v0, nv, u0, nu, Fvu);
    orbital_block(fd.data(), 0, u0, nu, d0, nd, fud);
    orbital_block(fd.data(), 0, v0, nv, d0, nd, fvd);
    orbital_block(fd.data(), 0, v0, nv, u0, nu, fvu);
    Vec b1, b2;
    // g_du = C_u^T (F - f) C_d, g_dv = 2 C_v^T F C_d, g_uv = C_v^T (F + f) C_u.
    for (std::size_t k = 0; k < Fud.size(); ++k) g[static_cast<std::size_t>(blocks[0].off) + k] = Fud[k] - fud[k];
    orbital_block(Fd.data(), 0, v0, nv, d0, nd, b1);
    // A doubly to virtual rotation moves both spins, so the alpha and beta matrices add up to 2F.
    // A doubly to singly one changes the beta density alone and a singly to virtual one the alpha
    // density alone, since the singly occupied orbital already holds an alpha electron.
    for (std::size_t k = 0; k < b1.size(); ++k) g[static_cast<std::size_t>(blocks[1].off) + k] = 2.0 * b1[k];
    for (std::size_t k = 0; k < Fvu.size(); ++k) g[static_cast<std::size_t>(blocks[2].off) + k] = Fvu[k] + fvu[k];
  }

  // z = P r.
  void precondition(const Vec& r, Vec& z) {
    z.assign(r.size(), 0.0);
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
      const block_rec& b = blocks[bi];
      if (b.rows < 1 || b.cols < 1) continue;
      const double* e = eps(b.set);
      // With the energies ascending within a group, this is the smallest denominator of the block.
      // A gap of 0.04 gives a shift of 0.06 and a smallest denominator of 0.1. The preconditioner
      // thus stays positive even for a negative gap, which the square root of z . r in
      // inner_solve() needs.
      const double gap = e[b.row0] - e[b.col0 + b.cols - 1];
      const double shift = std::max(0.0, 0.1 - gap);
      // The doubly to virtual block has twice the Hessian diagonal, hence half the inverse;
      // hessian_diagonal() holds the matching factor 2.
      const double w = (!unres && bi == 1) ? 0.5 : 1.0;
      for (int i = 0; i < b.cols; ++i)
        for (int r0 = 0; r0 < b.rows; ++r0) {
          const std::size_t k = static_cast<std::size_t>(b.off) + static_cast<std::size_t>(i) * b.rows + r0;
          z[k] = w * r[k] / (e[b.row0 + r0] - e[b.col0 + i] + shift);
        }
    }
  }

  // sigma = A z.
  void hessian_product(const Vec& z, Vec& sigma) {
    sigma.assign(z.size(), 0.0);
    Vec dh(np, 0.0), dm(np, 0.0);
    if (unres) {
      for (int sp = 0; sp < 2; ++sp) {
        const block_rec& b = blocks[sp];
        if (b.rows < 1 || b.cols < 1) continue;
        Vec T(static_cast<std::size_t>(n) * b.cols, 0.0), dDs(np, 0.0);
        // T = C_v z is the first-order change of the occupied columns, and the density change is
        // C_o T^T + T C_o^T. Beta enters dm with a minus sign, as in the spin density.
        gemm(false, false, n, b.cols, b.rows, 1.0, C(sp) + static_cast<std::size_t>(b.row0) * n, n, z.data() + b.off,
             b.rows, T.data(), n);
        add_sym_product(dDs.data(), C(sp), T.data(), b.cols, 1.0, n);
        const double sgn = sp == 0 ? 1.0 : -1.0;
        for (std::size_t k = 0; k < np; ++k) {
          dh[k] += dDs[k];
          dm[k] += sgn * dDs[k];
        }
      }
    } else {
      const double* Cd = C(0);
      const double* Cu = C(0) + static_cast<std::size_t>(nd) * n;
      const double* Cv = C(0) + static_cast<std::size_t>(nd + nu) * n;
      const double* Zdu = z.data() + blocks[0].off;
      const double* Zdv = z.data() + blocks[1].off;
      const double* Zuv = z.data() + blocks[2].off;
      // T1 collects the change of the doubly occupied columns and T2 that of the singly occupied
      // ones. The doubly to singly rotation appears in both, in T2 transposed and with a minus
      // sign, because what one column gains from the other is matched by the opposite change
      // there.
      Vec T1(static_cast<std::size_t>(n) * nd, 0.0), T2(static_cast<std::size_t>(n) * nu, 0.0);
      gemm(false, false, n, nd, nu, 1.0, Cu, n, Zdu, nu, T1.data(), n);
      gemm(false, false, n, nd, nv, 1.0, Cv, n, Zdv, nv, T1.data(), n);
      gemm(false, true, n, nu, nd, -1.0, Cd, n, Zdu, nu, T2.data(), n);
      gemm(false, false, n, nu, nv, 1.0, Cv, n, Zuv, nv, T2.data(), n);
      add_sym_product(dh.data(), Cd, T1.data(), nd, 2.0, n);
      add_sym_product(dm.data(), Cu, T2.data(), nu, 1.0, n);
      // The doubly occupied change has weight 2 and no spin part. The singly occupied change
      // belongs to both densities, so dm must be complete before it is added to dh.
      for (std::size_t k = 0; k < np; ++k) dh[k] += dm[k];
    }
    Vec dF(np, 0.0), df(np, 0.0);
    if (two_set) {
      two_set_response(dF.data(), df.data(), dh.data(), dm.data());
    } else {
      fock2(dF.data(), df.data(), dh.data(), dm.data());
      qm_fock_cubic_onecentre(dF.data(), dh.data(), dD.data(), a.cubic, a.pattern, a.natoms);
    }
    // The restraint terms are linear in the densities, so their response is the same half factor
    // on dh and dm, and the fixed starting densities drop out.
    if (a.restraint > 0.0)
      for (std::size_t k = 0; k < np; ++k) {
        dF[k] += 0.5 * a.restraint * dh[k];
        df[k] += 0.5 * a.restraint * dm[k];
      }
    if (unres) {
      for (int sp = 0; sp < 2; ++sp) {
        const block_rec& b = blocks[sp];
        if (b.rows < 1 || b.cols < 1) continue;
        const double sgn = sp == 0 ? 1.0 : -1.0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) work[i + static_cast<std::size_t>(j) * n] = dF[qm_orbital_optimiser_pk(i, j)] + sgn * df[qm_orbital_optimiser_pk(i, j)];
        Vec blk;
        orbital_block(work.data(), sp, b.row0, b.rows, b.col0, b.cols, blk);
        const double* e = eps(sp);
        for (int i = 0; i < b.cols; ++i)
          for (int r0 = 0; r0 < b.rows; ++r0) {
            const std::size_t k = static_cast<std::size_t>(i) * b.rows + r0;
            // In canonical orbitals the one-particle part is the orbital energy difference times
            // z; blk adds the change of the Fock matrix caused by the density change.
            sigma[b.off + k] = (e[b.row0 + r0] - e[b.col0 + i]) * z[b.off + k] + blk[k];
          }
      }
      return;
    }
    const int d0 = 0, u0 = nd, v0 = nd + nu;
    const double* Zdu = z.data() + blocks[0].off;
    const double* Zdv = z.data() + blocks[1].off;
    const double* Zuv = z.data() + blocks[2].off;
    double* Sdu = sigma.data() + blocks[0].off;
    double* Sdv = sigma.data() + blocks[1].off;
    double* Suv = sigma.data() + blocks[2].off;
    Vec dFd(nn), dfd(nn), Xm(nn), blk;
    unpack(dF.data(), dFd.data(), n);
    unpack(df.data(), dfd.data(), n);
    auto diff = [&](const Vec& A, const Vec& B, double s) {
      Vec out(A.size());
      for (std::size_t k = 0; k < A.size(); ++k) out[k] = A[k] + s * B[k];
      return out;
    };
    // sigma_du
    if (nu > 0 && nd > 0) {
      const Vec Fu = diff(Fuu, fuu, -1.0), Fdm = diff(Fdd, fdd, -1.0);
      gemm(false, false, nu, nd, nu, 1.0, Fu.data(), nu, Zdu, nu, Sdu, nu);
      gemm(false, false, nu, nd, nd, -1.0, Zdu, nu, Fdm.data(), nd, Sdu, nu);
      // The coupling terms come in transposed pairs: 1.5 Fvu and -0.5 fvu return in sigma_dv, fvd
      // returns in sigma_uv, and the Fud and fud terms link sigma_dv with sigma_uv. A factor must
      // be changed in both places, because inner_solve() forms one triangle of the projected
      // Hessian and relies on a symmetric operator.
      gemm(true, false, nu, nd, nv, 1.5, Fvu.data(), nv, Zdv, nv, Sdu, nu);
      gemm(true, false, nu, nd, nv, -0.5, fvu.data(), nv, Zdv, nv, Sdu, nu);
      gemm(true, false, nu, nd, nv, -1.0, Zuv, nv, fvd.data(), nv, Sdu, nu);
      for (std::size_t k = 0; k < nn; ++k) Xm[k] = dFd[k] - dfd[k];
      orbital_block(Xm.data(), 0, u0, nu, d0, nd, blk);
      for (std::size_t k = 0; k < blk.size(); ++k) Sdu[k] += blk[k];
    }
    // sigma_dv
    if (nv > 0 && nd > 0) {
      // Both spins take part in this rotation, hence the factor 2 on F and no f in the diagonal
      // terms. With no singly occupied orbitals this is the one block left, and the products over
      // nu columns return empty.
      gemm(false, false, nv, nd, nv, 2.0, Fvv.data(), nv, Zdv, nv, Sdv, nv);
      gemm(false, false, nv, nd, nd, -2.0, Zdv, nv, Fdd.data(), nd, Sdv, nv);
      gemm(false, false, nv, nd, nu, 1.5, Fvu.data(), nv, Zdu, nu, Sdv, nv);
      gemm(false, false, nv, nd, nu, -0.5, fvu.data(), nv, Zdu, nu, Sdv, nv);
      gemm(false, false, nv, nd, nu, -1.5, Zuv, nv, Fud.data(), nu, Sdv, nv);
      gemm(false, false, nv, nd, nu, -0.5, Zuv, nv, fud.data(), nu, Sdv, nv);
      orbital_block(dFd.data(), 0, v0, nv, d0, nd, blk);
      for (std::size_t k = 0; k < blk.size(); ++k) Sdv[k] += 2.0 * blk[k];
    }
    // sigma_uv
    if (nv > 0 && nu > 0) {
      const Vec Fv = diff(Fvv, fvv, 1.0), Fu = diff(Fuu, fuu, 1.0);
      gemm(false, false, nv, nu, nv, 1.0, Fv.data(), nv, Zuv, nv, Suv, nv);
      gemm(false, false, nv, nu, nu, -1.0, Zuv, nv, Fu.data(), nu, Suv, nv);
      gemm(false, true, nv, nu, nd, -1.0, fvd.data(), nv, Zdu, nu, Suv, nv);
      gemm(false, true, nv, nu, nd, -1.5, Zdv, nv, Fud.data(), nu, Suv, nv);
      gemm(false, true, nv, nu, nd, -0.5, Zdv, nv, fud.data(), nu, Suv, nv);
      for (std::size_t k = 0; k < nn; ++k) Xm[k] = dFd[k] + dfd[k];
      orbital_block(Xm.data(), 0, v0, nv, u0, nu, blk);
      for (std::size_t k = 0; k < blk.size(); ++k) Suv[k] += blk[k];
    }
  }

  // Inner solve; returns n_it and fills s; sets converged when the first
  // test passes.
  int inner_solve(int evals, double radius, Vec& s, bool& converged) {
    const int K = a.inner, M = a.outer;
    const double d2 = a.tolerance * a.tolerance;
    s.assign(static_cast<std::size_t>(L), 0.0);
    // Without inner iterations the result is 0 and converged stays as it was, so the outer loop
    // ends after its evaluation.
    if (K < 1) return 0;
    std::vector<Vec> bvec, svec;
    Vec r = g, z, alpha;
    int k = 0;
    auto dot = [](const Vec& x, const Vec& y) {
      double t = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) t += x[i] * y[i];
      return t;
    };
    while (true) {
      precondition(r, z);
      const double zr = dot(z, r);
      if (zr <= d2) {
        // Convergence can be declared on the first pass alone: r is still the gradient there, and
        // the test reads g^T P g <= tolerance^2. On later passes the same test ends the solve with
        // the step found so far.
        if (k == 0) converged = true;
        break;
      }
      // The limit is tested after convergence, so a state that converges on its last evaluation
      // still counts as converged. evals does not change within this loop, so -1 can be returned
      // on the first pass alone.
      if (evals >= M) {
        s.assign(static_cast<std::size_t>(L), 0.0);
        return -1;
      }
      const double sc = 1.0 / std::sqrt(zr);
      for (double& v : z) v *= sc;
      std::vector<double> y(bvec.size());
      // The overlaps with the basis are all taken before anything is subtracted, which is one
      // classical Gram-Schmidt pass against an orthonormal basis.
      for (std::size_t j = 0; j < bvec.size(); ++j) y[j] = dot(bvec[j], z);
      for (std::size_t j = 0; j < bvec.size(); ++j)
        for (int i = 0; i < L; ++i) z[i] -= y[j] * bvec[j][i];
      const double zz = dot(z, z);
      // Almost nothing is left after the projection, so the residual brings no new direction and
      // normalising it would amplify rounding. The step from the existing basis is kept.
      if (zz <= d2) {
        if (k == 0) converged = true;
        break;
      }
      const double inv = 1.0 / std::sqrt(zz);
      for (double& v : z) v *= inv;
      Vec sig;
      // Each basis vector costs one Hessian product. It is kept in svec, so the projected matrix
      // and the residual below need no further products.
      hessian_product(z, sig);
      bvec.push_back(z);
      svec.push_back(sig);
      ++k;
      // Subspace problem.
      Vec A(static_cast<std::size_t>(k) * (k + 1) / 2), U(static_cast<std::size_t>(k) * k, 0.0), lam(k), gam(k), gh(k, 0.0);
      for (int j = 0; j < k; ++j)
        for (int l = 0; l <= j; ++l) A[qm_orbital_optimiser_pk(j, l)] = dot(bvec[j], svec[l]);
      for (int j = 0; j < k; ++j) gam[j] = dot(bvec[j], g);
      eig_jacobi(A.data(), U.data(), lam.data(), k, 0);
      // gam is the gradient in the subspace basis; gh is the same vector in the eigenvectors of
      // the projected Hessian, the form in which the trust step takes it.
      for (int j = 0; j < k; ++j)
        for (int l = 0; l < k; ++l) gh[j] += U[l + static_cast<std::size_t>(j) * k] * gam[l];
      alpha.assign(k, 0.0);
      Vec q(k);
      double mu = 0.0;
      vec_trust_step_eigbasis(alpha.data(), q.data(), gh.data(), lam.data(), U.data(), &mu, radius, k, k, 1);
      // This is the residual of the shifted equations, g + (A + mu) s with s = sum alpha_j b_j,
      // put together from stored vectors. Preconditioned, it supplies the next basis vector. mu is
      // the level shift that goes with the trust radius, and leaving it out would drive the basis
      // towards the unrestricted step.
      r = g;
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < L; ++i) r[i] += alpha[j] * (svec[j][i] + mu * bvec[j][i]);
      if (k == K) break;
    }
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < L; ++i) s[i] += alpha[j] * bvec[j][i];
    return k;
  }

  // Plane rotations of (virtual-like p, occupied-like q) column pairs.
  void rotate(const Vec& s) {
    for (const block_rec& b : blocks) {
      if (b.rows < 1 || b.cols < 1) continue;
      double* Cs = C(b.set);
      // Plane rotations that share a column do not commute, so the result depends on this order:
      // up to six occupied columns at a time, within them row by row, and within a row column by
      // column. To first order in the angles the order does not matter, and the product agrees
      // with the step from inner_solve().
      for (int g0 = 0; g0 < b.cols; g0 += 6) {
        const int g1 = std::min(b.cols, g0 + 6);
        for (int r0 = 0; r0 < b.rows; ++r0)
          for (int i = g0; i < g1; ++i) {
            const double th = s[static_cast<std::size_t>(b.off) + static_cast<std::size_t>(i) * b.rows + r0];
            if (th == 0.0) continue;
            const double c = std::cos(th), sn = std::sin(th);
            double* p = Cs + static_cast<std::size_t>(b.row0 + r0) * n;
            double* q = Cs + static_cast<std::size_t>(b.col0 + i) * n;
            for (int x = 0; x < n; ++x) {
              const double pv = p[x], qv = q[x];
              // Both old values are needed for both new columns, hence the copies. The occupied
              // column gains sin(th) times the virtual one, the sign that hessian_product() uses
              // for the density change, and an orthonormal pair stays orthonormal.
              p[x] = c * pv - sn * qv;
              q[x] = c * qv + sn * pv;
            }
          }
      }
    }
  }

  // The gradient weights of the final densities (the outer loop ends on an
  // evaluation, so dD, X and Xs belong to the returned orbitals).
  void gradient_weights() {
    const int N = a.natoms;
    const int flag = two_set ? 0 : second;
    if (a.products) {
      qm_coulomb_density_products_all(dD.data(), a.products, a.pattern, N, flag);
      if (a.exchange) {
        qm_exchange_density_products_all(dD.data(), a.products, a.pattern, N, flag, kappa);
        if (open) qm_exchange_density_products_all(a.m, a.products, a.pattern, N, flag, kappa);
      }
    }
    if (!two_set) return;
    if (a.pair_weights) {
      // The pair terms take the full density h, as in two_set_primary(), and not dD.
      qm_packed_diag_outer(a.h, a.pair_weights, n);
      if (a.exchange) {
        qm_packed_square_axpy(a.h, a.pair_weights, n, kappa);
        if (open) qm_packed_square_axpy(a.m, a.pair_weights, n, kappa);
      }
    }
    if (a.mixed_products && a.ns > 0) {
      // dE/dV = 2 X and dE/dG = 2 Xs through the couplings.
      std::fill(a.mixed_products, a.mixed_products + qm_cross_tensor_size(a.pattern, N), 0.0);
      qm_cross_density_products(a.mixed_products, dD.data(), Xmix.data(), a.pattern, N, 2.0,
                                a.exchange ? 2.0 * kappa : 0.0);
      // The spin coupling G consists of exchange alone, so its Coulomb weight is zero here.
      if (a.exchange && open)
        qm_cross_density_products(a.mixed_products, a.m, Xsmix.data(), a.pattern, N, 0.0, 2.0 * kappa);
    }
  }

  // Diagonal of the orbital Hessian in the canonical orbitals, as the
  // preconditioner takes it (the doubly-to-virtual block carries 2).
  void hessian_diagonal(Vec& d) {
    // The layout and the block factor match precondition(), but no level shift is applied and the
    // two-electron terms are left out, so this is an approximate diagonal.
    d.assign(static_cast<std::size_t>(L), 0.0);
    for (std::size_t bi = 0; bi < blocks.size(); ++bi) {
      const block_rec& b = blocks[bi];
      const double* e = eps(b.set);
      const double w = (!unres && bi == 1) ? 2.0 : 1.0;
      for (int i = 0; i < b.cols; ++i)
        for (int r0 = 0; r0 < b.rows; ++r0)
          d[static_cast<std::size_t>(b.off) + static_cast<std::size_t>(i) * b.rows + r0] =
              w * (e[b.row0 + r0] - e[b.col0 + i]);
    }
  }

  // Lowest curvature of the energy along the orbital rotations at the
  // current canonical orbitals (x: its unit direction). An unrestricted
  // state with equal spins and no spin density is searched over the
  // rotations alike in both spins only: breaking the spin symmetry of a
  // closed shell is the choice of the start (a spin-polarised start), not of
  // the optimiser.
  double lowest_curvature(double threshold, Vec& x) {
    Vec d;
    hessian_diagonal(d);
    double spin = 0.0;
    // The largest element of the spin density decides whether the state is unpolarised; equal
    // electron numbers alone would not show it, because the alpha and beta orbitals can differ.
    for (std::size_t k = 0; k < np; ++k) spin = std::max(spin, std::fabs(a.m[k]));
    Vec sigma, z(static_cast<std::size_t>(L));
    eig_lowest_args e;
    e.n = L;
    e.diagonal = d.data();
    e.threshold = threshold;
    // The alpha and beta blocks have the same layout when the spins are equal.
    e.paired = unres && a.na == a.nb && spin < 1e-8;
    // The product reads the orbital energies and Fock data of the last evaluation, so the search
    // must finish before the orbitals are turned. The vector is copied into z because
    // hessian_product() takes its own vector type.
    e.product = [&](const double* v, double* out) {
      std::copy(v, v + L, z.begin());
      hessian_product(z, sigma);
      std::copy(sigma.begin(), sigma.end(), out);
    };
    x.assign(static_cast<std::size_t>(L), 0.0);
    return eig_lowest_davidson(e, x.data());
  }

  void run() {
    // The energy field is input as well as output: its value on entry is the constant E0. The
    // first evaluate() overwrites it, so it must be read here.
    const double E0 = *a.energy;
    const int sets = unres ? 2 : 1;
    // The density sums and the plane rotations both assume orthonormal columns, so the start is
    // orthonormalised first. The restraint densities are taken after this, from the same columns
    // the first evaluation uses.
    for (int sp = 0; sp < sets; ++sp) orth_gram_schmidt_drop(nullptr, C(sp), n, n, 0.0);
    if (a.restraint > 0.0) {
      Da0.assign(np, 0.0);
      Db0.assign(np, 0.0);
      qm_orbital_optimiser_add_outer(Da0.data(), C(0), 0, a.na, 1.0, n);
      qm_orbital_optimiser_add_outer(Db0.data(), C(unres ? 1 : 0), 0, a.nb, 1.0, n);
    }
    const std::size_t nc = nn * static_cast<std::size_t>(sets);
    // The energy must fall from step to step unless the restraint shapes the
    // path; rises below the rounding of the energy are not rises.
    const bool monotone = a.restraint <= 0.0;
    // Four cuts by a factor of 4 lead from 0.125 to the least radius, 0.125 / 256 = 0.00048828125.
    // At that radius a rise no longer sends the step back, so the loop cannot go on shrinking the
    // step without end.
    constexpr double full_radius = 0.125, least_radius = full_radius / 256.0;
    constexpr double negative_curvature = 1e-4;
    double radius = full_radius;
    Vec last_C;        // orbitals before the last step (canonical)
    double last_E = 0.0;
    bool have_last = false;
    // A lower state found by the stability test: its direction, the angle
    // being tried and the tries left.
    Vec kick;
    double kick_angle = 0.0;
    int kick_tries = 0, kicks_left = a.stability ? 3 : 0;
    // evals counts the energy evaluations of the run; the limit M holds for
    // each descent, and the descent from a lower state found by the
    // stability test starts its count afresh (base).
    int evals = 1, it = 0, base = 0;
    bool converged = false;
    Vec s;
    auto print_line = [&](double gn, const char* tail) {
      if (a.print) {
        std::printf(" it=%2d: E=%15.10lf g=%12.10lf %s\n", it, *a.energy, gn, tail);
        std::fflush(stdout);
      }
    };
    auto restore_last = [&] { std::copy(last_C.begin(), last_C.end(), a.orbitals); };
    auto turn_along_kick = [&] {
      Vec step(kick.size());
      for (std::size_t i = 0; i < kick.size(); ++i) step[i] = kick_angle * kick[i];
      rotate(step);
    };
    while (true) {
      evaluate(E0);
      canonical_gradient();
      double gg = 0.0;
      for (double v : g) gg += v * v;
      const double gn = std::sqrt(gg);
      // With no outer iterations the call is a single evaluation: no step is taken, the state is
      // reported as converged, and the gradient weights are still formed at the end.
      if (a.outer < 1) {
        if (a.print) std::printf("  E=%15.10lf g=%12.10lf\n", *a.energy, gn);
        converged = true;
        break;
      }
      // At an energy of -250 the noise level is 2.5e-9; the floor of 1 keeps it from vanishing
      // when the energy is near zero.
      const double noise = 1e-11 * std::max(1.0, std::fabs(*a.energy));
      if (kick_tries > 0) {
        // The state after a step along the negative curvature: kept when it
        // lies lower; otherwise a smaller angle, and after the last try the
        // stationary state itself.
        if (*a.energy < last_E - noise) {
          kick_tries = 0;
          have_last = false;
          radius = full_radius;
        } else if (--kick_tries > 0 && evals - base < a.outer) {
          print_line(gn, "no lower state at this angle");
          // The kick is expressed in the orbitals saved in last_C, and canonical_gradient() has
          // mixed the current columns since, so the saved ones must come back before each new try.
          // The angles tried are 0.125, 0.0625 and 0.03125.
          restore_last();
          kick_angle *= 0.5;
          turn_along_kick();
          it = evals;
          ++evals;
          continue;
        } else if (evals - base < a.outer) {
          // The stationary state is restored and evaluated once more, so that densities and Fock
          // matrices belong to it again. With kicks_left at zero, its convergence then ends the
          // run without another stability test.
          print_line(gn, "no lower state along the negative curvature");
          kick_tries = 0;
          kicks_left = 0;
          restore_last();
          have_last = false;
          it = evals;
          ++evals;
          continue;
        }
      } else if (monotone && have_last && *a.energy > last_E + noise && radius > least_radius && evals - base < a.outer) {
        print_line(gn, "the energy rose: step taken back");
        // The old orbitals are evaluated again on the next pass. Clearing have_last keeps that
        // repeat from counting as a successful step, which would double the radius just cut.
        restore_last();
        radius *= 0.25;
        have_last = false;
        it = evals;
        ++evals;
        continue;
      } else if (have_last && *a.energy <= last_E + noise) {
        radius = std::min(full_radius, 2.0 * radius);
      }
      const int nit = inner_solve(evals - base, radius, s, converged);
      if (a.print) {
        double x = 0.0;
        for (double v : s) x += v * v;
        std::printf(" it=%2d: E=%15.10lf g=%12.10lf x=%12.10lf n=%d\n", it, *a.energy, gn, std::sqrt(x), nit);
        std::fflush(stdout);
      }
      // Zero or less covers convergence, the evaluation limit and an inner limit below one; of
      // these only convergence can lead on to the stability test.
      if (nit <= 0) {
        // A converged state: stationary, but a minimum only when no orbital
        // rotation lowers the energy.
        if (!(converged && kicks_left > 0 && a.inner > 0 && L > 0)) break;
        Vec x;
        const double lambda = lowest_curvature(negative_curvature, x);
        // A slightly negative value such as -5e-5 is treated as flat and the state is kept;
        // following it would gain little more than the threshold of the search can resolve.
        if (lambda >= -negative_curvature) break;
        if (a.print) {
          std::printf(" lowest orbital Hessian eigenvalue %.6f: the state is not a minimum, following it down\n",
                      lambda);
          std::fflush(stdout);
        }
        --kicks_left;
        converged = false;
        last_C.assign(a.orbitals, a.orbitals + nc);
        last_E = *a.energy;
        kick = std::move(x);
        kick_angle = full_radius;
        kick_tries = 3;
        base = evals;
        turn_along_kick();
        it = evals;
        ++evals;
        continue;
      }
      if (monotone) {
        // The copy is made after canonical_gradient(), so a step taken back starts from the
        // canonical columns. With a restraint nothing is saved here, have_last stays false and the
        // energy test does not apply.
        last_C.assign(a.orbitals, a.orbitals + nc);
        last_E = *a.energy;
        have_last = true;
      }
      rotate(s);
      it = evals;
      ++evals;
    }
    if (a.status) *a.status = converged ? 0 : 1;
    gradient_weights();
    if (!unres && a.restricted_fock) {
      std::fill(a.restricted_fock, a.restricted_fock + np, 0.0);
      // The sum of eps_k c_k c_k^T over all orbitals gives one matrix that has the final orbitals
      // as eigenvectors and their canonical energies as eigenvalues, although F itself is diagonal
      // just within each of the three groups.
      for (int k = 0; k < n; ++k) qm_orbital_optimiser_add_outer(a.restricted_fock, C(0), k, 1, eps(0)[k], n);
    }
  }
};

[[noreturn]] void qm_orbital_optimiser_refuse(const char* text) {
  std::printf("\n QM orbital optimiser: %s\n", text);
  run_abort();
}

} // namespace

// The checks run before the optimiser is built, because its constructor sizes blocks and arrays
// from n, na and nb. The arrays that couple to the second set are demanded when ns > 0; the pair
// matrix is needed by the two-set storage even without a second set.
void qm_orbital_optimiser(const qm_optimiser_args& a) {
  if (a.storage < 0 && !a.pair) qm_orbital_optimiser_refuse("the two-set storage needs the pair matrix");
  if (a.storage < 0 && a.ns > 0 && (!a.core_mixed || !a.cross || !a.levels || (a.normalised && !a.shells)))
    qm_orbital_optimiser_refuse("the two-set storage needs the mixed core block, the cross tensor and the levels");
  if (a.n < 1) qm_orbital_optimiser_refuse("the orbital space is empty");
  if (a.na < 0 || a.nb < 0 || a.na > a.n || a.nb > a.n) qm_orbital_optimiser_refuse("the electron counts do not fit the orbital space");
  // The restricted form keeps the singly occupied orbitals in alpha spin.
  if (a.restricted && a.na < a.nb) qm_orbital_optimiser_refuse("the restricted form needs at least as many alpha as beta electrons");
  optimiser o(a);
  o.run();
}

} // namespace talvero
