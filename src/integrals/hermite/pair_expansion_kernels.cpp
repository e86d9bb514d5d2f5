#include "integrals/hermite/pair_expansion_kernels.hpp"

#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite/hermite_accumulators.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/hermite_assembly.hpp"
#include "integrals/spherical_transform.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

constexpr int kMaxCart = 55; // Cartesian components of L = 9
constexpr int kMaxSph = 19;  // spherical components of L = 9

inline int ncart(int L) { return (L + 1) * (L + 2) / 2; }

// Rows of one Cartesian component pair: offsets of row (g, h) per axis and
// the order sums.
struct PairRows {
  int ox, oy, oz;
  int nx, ny, nz;
};

// Runs over the Cartesian component pairs (I of the first shell, J of the
// second). For each pair `accumulate(buffer, rows, add)` fills the Hermite
// buffer with one accumulator after another and, after each, calls
// add(first_block, count) to add cA[mA] cB[mB] times the buffer's first
// `count` blocks into blocks first_block ... of every spherical pair. The
// spherical coefficients come from unit vectors through gint_cart_to_sph.
template <class Accumulate>
void pairexp_spherical(double* out, const int* const* per_L, int ncomp, int lb, int la, int nblk,
                       int buffer_blocks, Accumulate&& accumulate) {
  const int sa = 2 * la + 1, sb = 2 * lb + 1;
  const int na = ncart(la), nb = ncart(lb);
  // The buffer holds every triple up to order 22, or more if the caller's
  // stride is larger.
  const i64 stride = ncomp > kCartTripleCount ? ncomp : kCartTripleCount;
  const i64 words = buffer_blocks * stride + kMaxCart + 2 * kMaxSph;
  auto* buffer = static_cast<double*>(mem(nullptr, words * static_cast<i64>(sizeof(double)), 1));
  double* unit = buffer + buffer_blocks * stride;
  double* cA = unit + kMaxCart;
  double* cB = cA + kMaxSph;

  vec_fill(out, static_cast<i64>(sa) * sb * nblk * ncomp, 0.0);
  vec_fill(unit, na > nb ? na : nb, 0.0);

  const auto add = [&](int first_block, int count) {
    const i64 len = static_cast<i64>(count) * ncomp;
    for (int mA = 0; mA < sa; ++mA) {
      if (cA[mA] == 0.0) continue;
      for (int mB = 0; mB < sb; ++mB) {
        if (cB[mB] == 0.0) continue;
        double* dst = out + ((static_cast<i64>(mA) * sb + mB) * nblk + first_block) * ncomp;
        vec_axpy(dst, buffer, len, cA[mA] * cB[mB]);
      }
    }
  };

  for (int I = 0; I < na; ++I) {
    const int* g = per_L[la] + 3 * I;
    unit[I] = 1.0;
    gint_cart_to_sph(unit, cA, la, 0);
    unit[I] = 0.0;
    for (int J = 0; J < nb; ++J) {
      const int* h = per_L[lb] + 3 * J;
      unit[J] = 1.0;
      gint_cart_to_sph(unit, cB, lb, 0);
      unit[J] = 0.0;
      const PairRows rows{kHermitePlane * g[0] + kHermiteRow * h[0],
                          kHermitePlane * g[1] + kHermiteRow * h[1],
                          kHermitePlane * g[2] + kHermiteRow * h[2],
                          g[0] + h[0],
                          g[1] + h[1],
                          g[2] + h[2]};
      accumulate(buffer, rows, add);
    }
  }
  mem(buffer, 0, -1);
}

} // namespace

void irec_pairexp_sph(double* out, const double* Tx, const double* Ty, const double* Tz,
                      const int* lookup, const int* const* per_L, int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 1, 1, [&](double* buf, const PairRows& r, const auto& add) {
        irec_accum_prod(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
      });
}

void irec_pairexp_sph_grad(double* out, const double* Tx, const double* Ty, const double* Tz,
                           const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                           const double* Wy, const double* Wz, const int* lookup,
                           const int* const* per_L, int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 7, 6, [&](double* buf, const PairRows& r, const auto& add) {
        irec_accum_prod(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
        irec_accum_prod_grad(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                             Wx + r.ox, Wy + r.oy, Wz + r.oz, lookup, r.nx, r.ny, r.nz, ncomp);
        add(1, 6);
      });
}

void irec_pairexp_sph_hess(double* out, const double* Tx, const double* Ty, const double* Tz,
                           const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                           const double* Wy, const double* Wz, const double* UUx, const double* UUy,
                           const double* UUz, const double* WWx, const double* WWy,
                           const double* WWz, const double* UWx, const double* UWy,
                           const double* UWz, const int* lookup, const int* const* per_L, int ncomp,
                           int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 28, 21, [&](double* buf, const PairRows& r, const auto& add) {
        irec_accum_prod(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
        irec_accum_prod_grad(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                             Wx + r.ox, Wy + r.oy, Wz + r.oz, lookup, r.nx, r.ny, r.nz, ncomp);
        add(1, 6);
        irec_accum_prod_hess(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                             Wx + r.ox, Wy + r.oy, Wz + r.oz, UUx + r.ox, UUy + r.oy, UUz + r.oz,
                             WWx + r.ox, WWy + r.oy, WWz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                             lookup, r.nx, r.ny, r.nz, ncomp);
        add(7, 21);
      });
}

void irec_pairexp_cross_sph(double* out, const double* Tx, const double* Ty, const double* Tz,
                            const double* s, const double* w, const int* lookup,
                            const int* const* per_L, int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 4, 3, [&](double* buf, const PairRows& r, const auto& add) {
        irec_accum_prod(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
        irec_accum_cross_pos(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Tx + r.ox + kHermiteRow,
                             Ty + r.oy + kHermiteRow, Tz + r.oz + kHermiteRow, s, w, lookup, r.nx,
                             r.ny, r.nz, ncomp);
        add(1, 3);
      });
}

void irec_pairexp_stl_sph(double* out, const double* Tx, const double* Ty, const double* Tz,
                          const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                          const double* Wy, const double* Wz, const double* UWx, const double* UWy,
                          const double* UWz, const int* lookup, const int* const* per_L, int ncomp,
                          int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 5, 5, [&](double* buf, const PairRows& r, const auto& add) {
        gint_accum_stl_1d(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                          Wx + r.ox, Wy + r.oy, Wz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                          r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 5);
      });
}

void irec_pairexp_st_sph(double* out, const double* Tx, const double* Ty, const double* Tz,
                         const double* Ux, const double* Uy, const double* Uz, const double* Wx,
                         const double* Wy, const double* Wz, const double* UWx, const double* UWy,
                         const double* UWz, const int* lookup, const int* const* per_L, int ncomp,
                         int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 2, 5, [&](double* buf, const PairRows& r, const auto& add) {
        gint_accum_stl_1d(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                          Wx + r.ox, Wy + r.oy, Wz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                          r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 2);
      });
}

void irec_pairexp_stl_sph_grad(double* out, const double* Tx, const double* Ty, const double* Tz,
                               const double* Ux, const double* Uy, const double* Uz,
                               const double* Wx, const double* Wy, const double* Wz,
                               const double* UUx, const double* UUy, const double* UUz,
                               const double* UWx, const double* UWy, const double* UWz,
                               const double* WWx, const double* WWy, const double* WWz,
                               const double* UUWx, const double* UUWy, const double* UUWz,
                               const double* UWWx, const double* UWWy, const double* UWWz,
                               const int* lookup, const int* const* per_L, int ncomp, int lb,
                               int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 35, 30, [&](double* buf, const PairRows& r, const auto& add) {
        gint_accum_stl_1d(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                          Wx + r.ox, Wy + r.oy, Wz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                          r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 5);
        gint_accum_stl_1d_deriv(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy,
                                Uz + r.oz, Wx + r.ox, Wy + r.oy, Wz + r.oz, UUx + r.ox,
                                UUy + r.oy, UUz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                                WWx + r.ox, WWy + r.oy, WWz + r.oz, UUWx + r.ox, UUWy + r.oy,
                                UUWz + r.oz, UWWx + r.ox, UWWy + r.oy, UWWz + r.oz, r.nx, r.ny,
                                r.nz, lookup, ncomp);
        add(5, 30);
      });
}

void irec_pairexp_st_sph_grad(double* out, const double* Tx, const double* Ty, const double* Tz,
                              const double* Ux, const double* Uy, const double* Uz,
                              const double* Wx, const double* Wy, const double* Wz,
                              const double* UWx, const double* UWy, const double* UWz,
                              const double* UUWx, const double* UUWy, const double* UUWz,
                              const double* UWWx, const double* UWWy, const double* UWWz,
                              const int* lookup, const int* const* per_L, int ncomp, int lb,
                              int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 14, 30, [&](double* buf, const PairRows& r, const auto& add) {
        gint_accum_stl_1d(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                          Wx + r.ox, Wy + r.oy, Wz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                          r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 2);
        // Without the UU and WW sets the accumulator fills its first 12 blocks.
        gint_accum_stl_1d_deriv(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy,
                                Uz + r.oz, Wx + r.ox, Wy + r.oy, Wz + r.oz, nullptr, nullptr,
                                nullptr, UWx + r.ox, UWy + r.oy, UWz + r.oz, nullptr, nullptr,
                                nullptr, UUWx + r.ox, UUWy + r.oy, UUWz + r.oz, UWWx + r.ox,
                                UWWy + r.oy, UWWz + r.oz, r.nx, r.ny, r.nz, lookup, ncomp);
        add(2, 12);
      });
}

void irec_pairexp_st_sph_hess(double* out, const double* Tx, const double* Ty, const double* Tz,
                              const double* Ux, const double* Uy, const double* Uz,
                              const double* Wx, const double* Wy, const double* Wz,
                              const double* UUx, const double* UUy, const double* UUz,
                              const double* WWx, const double* WWy, const double* WWz,
                              const double* UWx, const double* UWy, const double* UWz,
                              const double* UUWx, const double* UUWy, const double* UUWz,
                              const double* UWWx, const double* UWWy, const double* UWWz,
                              const double* UUUWx, const double* UUUWy, const double* UUUWz,
                              const double* UWWWx, const double* UWWWy, const double* UWWWz,
                              const double* UUWWx, const double* UUWWy, const double* UUWWz,
                              const int* lookup, const int* const* per_L, int ncomp, int lb,
                              int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 56, 42, [&](double* buf, const PairRows& r, const auto& add) {
        gint_accum_stl_1d(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy, Uz + r.oz,
                          Wx + r.ox, Wy + r.oy, Wz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz,
                          r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 2);
        gint_accum_stl_1d_deriv(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy,
                                Uz + r.oz, Wx + r.ox, Wy + r.oy, Wz + r.oz, nullptr, nullptr,
                                nullptr, UWx + r.ox, UWy + r.oy, UWz + r.oz, nullptr, nullptr,
                                nullptr, UUWx + r.ox, UUWy + r.oy, UUWz + r.oz, UWWx + r.ox,
                                UWWy + r.oy, UWWz + r.oz, r.nx, r.ny, r.nz, lookup, ncomp);
        add(2, 12);
        gint_accum_stl_1d_hess(buf, Tx + r.ox, Ty + r.oy, Tz + r.oz, Ux + r.ox, Uy + r.oy,
                               Uz + r.oz, Wx + r.ox, Wy + r.oy, Wz + r.oz, UUx + r.ox, UUy + r.oy,
                               UUz + r.oz, UWx + r.ox, UWy + r.oy, UWz + r.oz, WWx + r.ox,
                               WWy + r.oy, WWz + r.oz, UUWx + r.ox, UUWy + r.oy, UUWz + r.oz,
                               UWWx + r.ox, UWWy + r.oy, UWWz + r.oz, UUUWx + r.ox, UUUWy + r.oy,
                               UUUWz + r.oz, UUWWx + r.ox, UUWWy + r.oy, UUWWz + r.oz,
                               UWWWx + r.ox, UWWWy + r.oy, UWWWz + r.oz, r.nx, r.ny, r.nz, lookup,
                               ncomp);
        add(14, 42);
      });
}

} // namespace talvero
