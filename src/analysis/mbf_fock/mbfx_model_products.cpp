// Products of the block model density with symmetric matrices and their
// derivatives.
#include "analysis/mbf_fock/mbfx_model_products.hpp"

#include "analysis/mbf_fock/mbfx_denominators.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Offsets of every block in the eigenvector and angle layouts.
struct ProductBlocks {
  // Running start positions, one longer than the block count, so the last entry is the total
  // length. With offs = {0, 2, 5} the blocks have 2 and 3 functions, giving u = {0, 4, 13} and th
  // = {0, 1, 4}, hence nU = 13, nth = 4 and N = 5.
  std::vector<i64> u, th;
  i64 nU = 0, nth = 0;
  int N = 0;
  ProductBlocks(const int* offs, int nblk) : u(nblk + 1), th(nblk + 1) {
    for (int b = 0; b < nblk; ++b) {
      // Held as a 64-bit value so that n * n and the angle count are not formed in int.
      const i64 n = offs[b + 1] - offs[b];
      u[b + 1] = u[b] + n * n;
      th[b + 1] = th[b] + n * (n - 1) / 2;
    }
    nU = u[nblk];
    nth = th[nblk];
    N = offs[nblk];
  }
};

int bsize(const int* offs, int b) { return offs[b + 1] - offs[b]; }

void read_pair(double* buf, const double* A, const int* offs, int N, int j, int i) {
  // The last argument 1 selects copying out of the packed matrix into buf; the const_cast only
  // satisfies a signature that also serves the write-back direction. The result is dense and
  // column-major, with the rows of block j and the columns of block i.
  mat_block_copy(const_cast<double*>(A), buf, N, N, 0, offs[j], offs[i], bsize(offs, j),
                 bsize(offs, i), 1);
}

// Blocks (j, i) of F and G into Fb and Gb.
void read_pair_blocks(double* Fb, double* Gb, const double* F, const double* G, const int* offs,
                      const ProductBlocks& pb, int j, int i) {
  read_pair(Fb, F, offs, pb.N, j, i);
  read_pair(Gb, G, offs, pb.N, j, i);
}

// Zero the segments of block b in the U and eps gradients.
void clear_block_gradient(double* GU, double* Ge, const ProductBlocks& pb, const int* offs,
                          int b) {
  // Callers clear block b at the start of its own outer iteration. That is early enough because
  // pairs are visited with j < b, so no earlier iteration has written to block b, and late enough
  // because block j was cleared in its own turn and keeps what it has gathered since.
  const int n = bsize(offs, b);
  vec_fill(GU + pb.u[b], i64{n} * n, 0.0);
  vec_fill(Ge + offs[b], n, 0.0);
}

void identity_into(double* X, int n, double a) {
  vec_fill(X, i64{n} * n, 0.0);
  for (i64 p = 0; p < n; ++p) X[p * n + p] = a;
}

void add_diag(double* X, int n, double a) {
  for (i64 p = 0; p < n; ++p) X[p * n + p] += a;
}

double trace_of(const double* X, int n) {
  double s = 0.0;
  for (i64 p = 0; p < n; ++p) s += X[p * n + p];
  return s;
}

// Gradient of e by U and eps: per-block targets c, or the total target a
// when c is null.
void dot_vjp(double* GU, double* Ge, const double* U, const double* eps, const double* G,
             const double* F, const double* c, double a, const int* offs, int nblk) {
  // A non-null c gives each block its own target and skips the first pass. A null c selects the
  // total-trace model, where a single multiplier couples all blocks and has to be known before any
  // diagonal block can be differentiated.
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  double lambda = 0.0, mu = 0.0;
  if (!c) {
    // Sums over all blocks: g is the trace of the response to the identity, h the trace of the
    // density at zero multiplier, and q the product of the identity response with G.
    double g = 0.0, h = 0.0, q = 0.0;
    for (int b = 0; b < nblk; ++b) {
      const int n = bsize(offs, b);
      if (n <= 0) continue;
      const i64 nn = i64{n} * n;
      MemDoubles work(3 * nn);
      double* Y = work.data();
      double* B = Y + nn;
      double* I = B + nn;
      const double* Ub = U + pb.u[b];
      const double* eb = eps + offs[b];
      identity_into(I, n, 1.0);
      mbfx_apply_denominator(Y, I, Ub, Ub, eb, eb, n, n, 1, 1);
      g += trace_of(Y, n);
      read_pair(B, G, offs, pb.N, b, b);
      // Must run while Y still holds the response to the identity and B holds G_bb; the next two
      // statements reuse both buffers for F_bb.
      q += mbfx_denominator_dot(Y, B, nn);
      read_pair(B, F, offs, pb.N, b, b);
      mbfx_apply_denominator(Y, B, Ub, Ub, eb, eb, n, n, 1, 1);
      // The density block is the response plus I/2, so each block adds n/2 to the trace.
      h += trace_of(Y, n) + 0.5 * n;
    }
    // The inverse is taken once, of the sum over blocks, since the multiplier is shared. lambda
    // solves h + lambda * g = a: with h = 4.2, a = 5 and g = 2 it is 0.4. Keeping that total fixed
    // when U or eps move changes lambda by minus the trace change over g, and weighting this with
    // q gives mu = -q / g.
    const double inv = mbfx_denominator_trace_inverse(g, "total-trace block model");
    lambda = (a - h) * inv;
    mu = -q * inv;
  }
  for (int b = 0; b < nblk; ++b) {
    const int nb = bsize(offs, b);
    clear_block_gradient(GU, Ge, pb, offs, b);
    if (nb <= 0) continue;
    for (int j = 0; j < b; ++j) {
      const int nj = bsize(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(2 * sz);
      double* Fb = work.data();
      double* Gb = Fb + sz;
      read_pair_blocks(Fb, Gb, F, G, offs, pb, j, b);
      // Only pairs with j < b are visited, so the seed is doubled to stand for the mirrored block
      // (b, j) as well.
      vec_scale(Gb, sz, 2.0);
      // Adds to the gradients of both blocks, so block j collects one contribution from each later
      // non-empty block b. Clearing j again inside this loop would lose the earlier ones.
      mbfx_apply_denominator_adjoint(GU + pb.u[j], GU + pb.u[b], Ge + offs[j], Ge + offs[b], Fb,
                                     Gb, U + pb.u[j], U + pb.u[b], eps + offs[j], eps + offs[b],
                                     nj, nb, 1);
    }
    const i64 nn = i64{nb} * nb;
    MemDoubles work(2 * nn);
    double* Fb = work.data();
    double* Gb = Fb + nn;
    read_pair_blocks(Fb, Gb, F, G, offs, pb, b, b);
    const double* Ub = U + pb.u[b];
    const double* eb = eps + offs[b];
    if (c) {
      // Here the multiplier belongs to block b alone, so the target c[b] is passed down and no
      // shift of F_bb or G_bb is needed.
      mbfx_fixed_trace_response_adjoint(GU + pb.u[b], Ge + offs[b], Gb, Fb, Ub, eb, c[b], nb, 1);
    } else {
      // The diagonal block is D_b(F_bb + lambda I); the shared multiplier
      // moves with every block, which the seed shift mu I accounts for.
      add_diag(Fb, nb, lambda);
      add_diag(Gb, nb, mu);
      // Both sides of a diagonal block use the same eigenvectors and energies, so the same
      // destinations are passed twice and receive the left and right contributions summed.
      mbfx_apply_denominator_adjoint(GU + pb.u[b], GU + pb.u[b], Ge + offs[b], Ge + offs[b], Fb,
                                     Gb, Ub, Ub, eb, eb, nb, nb, 1);
    }
  }
}

// Gradient by the block rotation angles from the one by U, formed by vjp
// into a buffer of the U layout.
template <class Vjp>
void mbfx_model_products_rotation_vjp(double* Gtheta, const double* U, const int* offs, int nblk, Vjp&& vjp) {
  if (nblk <= 0) return;
  // The buffer needs no fill here, because the callables passed in clear each block's segment
  // before adding to it. They also write the energy gradient directly to the caller's array, which
  // needs no conversion to angles.
  MemDoubles GU(ProductBlocks(offs, nblk).nU);
  vjp(GU.data());
  mbfx_block_antisym_product(Gtheta, GU.data(), U, offs, nblk);
}

} // namespace

void oos_model_density_dot(double* e, const double* U, const double* eps, const double* G,
                           const double* F, const double* c, const int* offs, int nblk) {
  *e = 0.0;
  // The result is already zero at this point, so an empty model yields 0 instead of an untouched
  // output.
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int nb = bsize(offs, b);
    if (nb <= 0) continue;
    for (int j = 0; j < b; ++j) {
      const int nj = bsize(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(3 * sz);
      double* Fb = work.data();
      double* X = Fb + sz;
      double* Gb = X + sz;
      read_pair_blocks(Fb, Gb, F, G, offs, pb, j, b);
      // Off-diagonal blocks carry no trace condition, since the identity has no entries there; the
      // target enters only through the diagonal block below.
      mbfx_apply_denominator(X, Fb, U + pb.u[j], U + pb.u[b], eps + offs[j], eps + offs[b], nj,
                             nb, 1, 1);
      *e += 2.0 * mbfx_denominator_dot(X, Gb, sz);
    }
    const i64 nn = i64{nb} * nb;
    MemDoubles work(3 * nn);
    double* Fb = work.data();
    double* P = Fb + nn;
    double* Gb = P + nn;
    read_pair_blocks(Fb, Gb, F, G, offs, pb, b, b);
    // Imposes the trace c[b] on the block itself, so the blocks stay independent of each other in
    // this model.
    mbfx_denominator_fixed_trace(P, Fb, U + pb.u[b], eps + offs[b], nb, 1, c[b], 1);
    *e += mbfx_denominator_dot(P, Gb, nn);
  }
}

void oos_density_dot_vjp(double* GU, double* Ge, const double* U, const double* eps,
                         const double* G, const double* F, const double* c, const int* offs,
                         int nblk) {
  // The 0.0 is a placeholder for the total target and is not read while c is non-null. A null c
  // would switch dot_vjp to the total-trace model with target 0, so c must be given.
  dot_vjp(GU, Ge, U, eps, G, F, c, 0.0, offs, nblk);
}

void oos_density_dot_vjp_rot(double* Gtheta, double* Ge, const double* U, const double* eps,
                             const double* G, const double* F, const double* c, const int* offs,
                             int nblk) {
  mbfx_model_products_rotation_vjp(Gtheta, U, offs, nblk,
               [&](double* GU) { dot_vjp(GU, Ge, U, eps, G, F, c, 0.0, offs, nblk); });
}

void oos_density_dot_total_vjp(double* GU, double* Ge, const double* U, const double* eps,
                               const double* G, const double* F, double a, const int* offs,
                               int nblk) {
  // The null target array is what selects the total-trace branch, with a as the sum over all
  // blocks.
  dot_vjp(GU, Ge, U, eps, G, F, nullptr, a, offs, nblk);
}

void oos_density_dot_total_vjp_rot(double* Gtheta, double* Ge, const double* U,
                                   const double* eps, const double* G, const double* F, double a,
                                   const int* offs, int nblk) {
  mbfx_model_products_rotation_vjp(Gtheta, U, offs, nblk,
               [&](double* GU) { dot_vjp(GU, Ge, U, eps, G, F, nullptr, a, offs, nblk); });
}

void oos_density_energy_hvp(double* GU, double* Ge, const double* U, const double* eps,
                            const double* dU, const double* deps, const double* F,
                            const double* c, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int nb = bsize(offs, b);
    clear_block_gradient(GU, Ge, pb, offs, b);
    if (nb <= 0) continue;
    for (int j = 0; j < b; ++j) {
      const int nj = bsize(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(2 * sz);
      double* Fb = work.data();
      double* S = Fb + sz;
      read_pair(Fb, F, offs, pb.N, j, b);
      vec_copy(S, Fb, sz);
      // Doubled for the mirrored block, as in dot_vjp. The seed needs its own copy because the
      // unscaled F block is passed alongside it as the matrix being transformed.
      vec_scale(S, sz, 2.0);
      mbfx_apply_denominator_deriv_adjoint(GU + pb.u[j], GU + pb.u[b], Ge + offs[j], Ge + offs[b],
                                           S, Fb, U + pb.u[j], U + pb.u[b], eps + offs[j],
                                           eps + offs[b], dU + pb.u[j], dU + pb.u[b],
                                           deps + offs[j], deps + offs[b], nj, nb, 1);
    }
    // The seed F_bb pairs with the derivative of P_bb; P_bb itself has no
    // moving seed (zero).
    const i64 nn = i64{nb} * nb;
    MemDoubles work(3 * nn);
    double* Q = work.data();
    double* S2 = Q + nn;
    double* S1 = S2 + nn;
    read_pair(Q, F, offs, pb.N, b, b);
    vec_copy(S2, Q, nn);
    vec_fill(S1, nn, 0.0);
    mbfx_fixed_trace_deriv_adjoint(GU + pb.u[b], Ge + offs[b], S2, S1, Q, U + pb.u[b], c[b],
                                   eps + offs[b], dU + pb.u[b], deps + offs[b], nb, 1);
  }
}

void oos_density_energy_hvp_rot(double* Htheta, double* He, const double* U, const double* eps,
                                const double* dtheta, const double* deps, const double* F,
                                const double* c, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  // One allocation split into dU, GU0 and GU1 of nU values each, then Ge0 of N values.
  MemDoubles work(3 * pb.nU + pb.N);
  double* dU = work.data();
  double* GU0 = dU + pb.nU;
  double* GU1 = GU0 + pb.nU;
  double* Ge0 = GU1 + pb.nU;
  // Turns the angle direction into the matching first-order change of the eigenvectors, which the
  // eigenvector-based routine below takes as its direction.
  mbfx_block_apply_antisym(dU, U, dtheta, offs, nblk);
  // GU0 is the gradient at the current point, with F in the role of G. It is needed besides its
  // derivative GU1 because the angle gradient is a product of U and GU, so its change has a part
  // from dU acting on GU0. Ge0 only receives the energy part.
  dot_vjp(GU0, Ge0, U, eps, F, F, c, 0.0, offs, nblk);
  oos_density_energy_hvp(GU1, He, U, eps, dU, deps, F, c, offs, nblk);
  // Runs last, as it combines GU0, GU1 and dU. The energy part He is already final, written by the
  // call before.
  mbfx_block_rotation_hessvec(Htheta, GU0, GU1, U, dU, dtheta, offs, nblk);
}

void oos_density_trace_slope(double* s, const double* U, const double* eps, const double* G,
                             const int* offs, int nblk) {
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = bsize(offs, b);
    // Set before the size test so that an empty block reports a slope of 0.
    s[b] = 0.0;
    if (n <= 0) continue;
    MemDoubles Gb(i64{n} * n);
    read_pair(Gb.data(), G, offs, pb.N, b, b);
    mbfx_unit_trace_response_dot(s + b, Gb.data(), U + pb.u[b], eps + offs[b], n, 1);
  }
}

void oos_density_trace_slope_jvp(double* s, const double* U, const double* eps, const double* dU,
                                 const double* deps, const double* G, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = bsize(offs, b);
    s[b] = 0.0;
    if (n <= 0) continue;
    MemDoubles Gb(i64{n} * n);
    // G is held fixed along the direction; only the eigenvectors and energies of the block move.
    read_pair(Gb.data(), G, offs, pb.N, b, b);
    mbfx_unit_trace_response_dot_deriv(s + b, Gb.data(), U + pb.u[b], eps + offs[b],
                                       dU + pb.u[b], deps + offs[b], n, 1);
  }
}

void oos_density_trace_slope_jvp_rot(double* s, const double* U, const double* eps,
                                     const double* dtheta, const double* deps, const double* G,
                                     const int* offs, int nblk) {
  if (nblk <= 0) return;
  MemDoubles dU(ProductBlocks(offs, nblk).nU);
  mbfx_block_apply_antisym(dU.data(), U, dtheta, offs, nblk);
  oos_density_trace_slope_jvp(s, U, eps, dU.data(), deps, G, offs, nblk);
}

void oos_density_trace_slope_vjp(double* GU, double* Ge, const double* U, const double* eps,
                                 const double* G, const double* sigma, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = bsize(offs, b);
    clear_block_gradient(GU, Ge, pb, offs, b);
    if (n <= 0) continue;
    MemDoubles Gb(i64{n} * n);
    read_pair(Gb.data(), G, offs, pb.N, b, b);
    // sigma[b] scales the block's contribution, so one sweep gives the gradient of the weighted
    // sum. A slope depends on its own block only, hence no loop over pairs.
    mbfx_unit_trace_response_adjoint(GU + pb.u[b], Ge + offs[b], Gb.data(), U + pb.u[b],
                                     eps + offs[b], n, sigma[b], 1);
  }
}

void oos_density_trace_slope_vjp_rot(double* Gtheta, double* Ge, const double* U,
                                     const double* eps, const double* G, const double* sigma,
                                     const int* offs, int nblk) {
  mbfx_model_products_rotation_vjp(Gtheta, U, offs, nblk, [&](double* GU) {
    oos_density_trace_slope_vjp(GU, Ge, U, eps, G, sigma, offs, nblk);
  });
}

void oos_density_trace_slope_jacobian(double* Js, const double* U, const double* eps,
                                      const double* G, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const ProductBlocks pb(offs, nblk);
  const i64 d = pb.nth + pb.N;
  // Vector b is filled only at the angles and energies of block b, so its other entries rely on
  // this fill. With offs = {0, 2, 5}, d is 4 + 5 = 9, and vector 1 uses entries 1 to 3 for its
  // angles and 6 to 8 for its energies.
  vec_fill(Js, nblk * d, 0.0);
  for (int b = 0; b < nblk; ++b) {
    const int n = bsize(offs, b);
    if (n <= 0) continue;
    const i64 nn = i64{n} * n;
    double* v = Js + b * d;
    MemDoubles work(3 * nn);
    double* Gb = work.data();
    double* GUb = Gb + nn;
    double* A = GUb + nn;
    const double* Ub = U + pb.u[b];
    read_pair(Gb, G, offs, pb.N, b, b);
    vec_fill(GUb, nn, 0.0);
    // The weight 1.0 gives the plain gradient of this block's slope. The energy part goes straight
    // into its place in v, while the eigenvector part goes to GUb for conversion to angles.
    mbfx_unit_trace_response_adjoint(GUb, v + pb.nth + offs[b], Gb, Ub, eps + offs[b], n, 1.0, 1);
    // A = U_b^T GU, A - A^T in strictly packed antisymmetric storage.
    for (i64 q = 0; q < n; ++q)
      for (i64 p = 0; p < n; ++p) A[q * n + p] = vec_dot(Ub + p * n, GUb + q * n, n);
    double* th = v + pb.th[b];
    // A is column-major, so A[i * n + j] is row j, column i, and the stored value is A_ji - A_ij
    // for i > j. Swapping the terms would flip the sign of each angle derivative. For n = 3 the
    // pairs (1,0), (2,0), (2,1) land in slots 0, 1, 2; a block of one function has no angles and
    // skips the loop.
    for (i64 i = 1; i < n; ++i)
      for (i64 j = 0; j < i; ++j) th[i * (i - 1) / 2 + j] = A[i * n + j] - A[j * n + i];
  }
}

} // namespace talvero
