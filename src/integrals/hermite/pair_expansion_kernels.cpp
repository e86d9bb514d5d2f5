/*
 * Combines one-dimensional Hermite tables into the expansion of a shell pair, for the plain
 * product, its derivatives, a cross product and gradient products. One template owns the loop over
 * Cartesian component pairs, the scratch buffer and the summation into spherical pairs. An entry
 * point supplies a lambda that runs its accumulators for one Cartesian pair and passes their
 * blocks on. The blocks added must cover 0 ... nblk - 1 once, and the buffer must hold the most
 * blocks that one accumulator writes.
 */
#include "integrals/hermite/pair_expansion_kernels.hpp"

#include "integrals/hermite/hermite_accumulators.hpp"
#include "integrals/hermite/hermite_assembly.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

namespace {

constexpr int kMaxCart = 55; // Cartesian components of L = 9
constexpr int kMaxSph = 19;  // spherical components of L = 9

inline int ncart(int L) { return (L + 1) * (L + 2) / 2; }

// Rows of one Cartesian component pair: offsets of row (g, h) per axis and
// the order sums.
struct PairRows {
  // The first shell's power picks the plane and the second's the row. For g = (1, 0, 0) and h =
  // (1, 1, 0), ox is one plane plus one row, oy is one row and oz is 0.
  int ox, oy, oz;
  // Sums of the two powers on an axis; in the same example 2, 1 and 0.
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
  // One allocation holds the buffer, the unit vector and both coefficient columns, so the single
  // release at the end returns them together.
  const i64 words = buffer_blocks * stride + kMaxCart + 2 * kMaxSph;
  auto* buffer = static_cast<double*>(mem(nullptr, words * static_cast<i64>(sizeof(double)), 1));
  double* unit = buffer + buffer_blocks * stride;
  double* cA = unit + kMaxCart;
  double* cB = cA + kMaxSph;

  // The output is a sum over Cartesian pairs and must start from zero.
  vec_fill(out, static_cast<i64>(sa) * sb * nblk * ncomp, 0.0);
  // The vector serves both shells in turn, so the longer one sets the cleared length. It must be
  // zero between uses, which is why an entry set to 1 goes back to 0 right after its transform.
  vec_fill(unit, na > nb ? na : nb, 0.0);

  const auto add = [&](int first_block, int count) {
    // Blocks lie ncomp apart in the buffer, not stride apart, so count of them form one unbroken
    // run for a single vec_axpy.
    const i64 len = static_cast<i64>(count) * ncomp;
    for (int mA = 0; mA < sa; ++mA) {
      if (cA[mA] == 0.0) continue;
      for (int mB = 0; mB < sb; ++mB) {
        if (cB[mB] == 0.0) continue;
        // With sb = 3, nblk = 7, mA = 1, mB = 2 and first_block = 1 the target is block (1 * 3 +
        // 2) * 7 + 1 = 36.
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

// The rows of one component pair in the three tables of one kind.
inline xyz_tables at(const xyz_tables& t, const PairRows& r) {
  return {t.x + r.ox, t.y + r.oy, t.z + r.oz};
}

} // namespace

void irec_pairexp_sph(double* out, const xyz_tables& T, const int* lookup, const int* const* per_L,
                      int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 1, 1, [&](double* buf, const PairRows& r, const auto& add) {
        // The row offsets are already applied, so the accumulator needs only the power sums to
        // know how many orders to combine.
        irec_accum_prod(buf, at(T, r), lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
      });
}

void irec_pairexp_sph_grad(double* out, const xyz_tables& T, const xyz_tables& U,
                           const xyz_tables& W, const int* lookup, const int* const* per_L,
                           int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 7, 6, [&](double* buf, const PairRows& r, const auto& add) {
        const xyz_tables Tr = at(T, r);
        irec_accum_prod(buf, Tr, lookup, r.nx, r.ny, r.nz, ncomp);
        // The product has to be added before the next accumulator reuses the buffer. That buffer
        // has 6 blocks, not 7, because product and gradient are never held together.
        add(0, 1);
        irec_accum_prod_grad(buf, Tr, at(U, r), at(W, r), lookup, r.nx, r.ny, r.nz, ncomp);
        add(1, 6);
      });
}

void irec_pairexp_sph_hess(double* out, const xyz_tables& T, const xyz_tables& U,
                           const xyz_tables& W, const xyz_tables& UU, const xyz_tables& WW,
                           const xyz_tables& UW, const int* lookup, const int* const* per_L,
                           int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 28, 21, [&](double* buf, const PairRows& r, const auto& add) {
        const xyz_tables Tr = at(T, r), Ur = at(U, r), Wr = at(W, r);
        irec_accum_prod(buf, Tr, lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
        irec_accum_prod_grad(buf, Tr, Ur, Wr, lookup, r.nx, r.ny, r.nz, ncomp);
        add(1, 6);
        irec_accum_prod_hess(buf, Tr, Ur, Wr, at(UU, r), at(WW, r), at(UW, r), lookup, r.nx, r.ny,
                             r.nz, ncomp);
        // The counts 1 + 6 + 21 make up the 28 blocks. This accumulator takes its tables as UU,
        // WW, UW, while the gint_accum_stl_1d derivatives take UU, UW, WW; the triples share one
        // type, so a swap would compile.
        add(7, 21);
      });
}

void irec_pairexp_cross_sph(double* out, const xyz_tables& T, const double* s, const double* w,
                            const int* lookup, const int* const* per_L, int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 4, 3, [&](double* buf, const PairRows& r, const auto& add) {
        const xyz_tables Tr = at(T, r);
        irec_accum_prod(buf, Tr, lookup, r.nx, r.ny, r.nz, ncomp);
        add(0, 1);
        // One row further is one more power on the second shell, which supplies the factor r of
        // the cross product. This is why the tables must reach row lb + 1.
        irec_accum_cross_pos(buf, Tr, xyz_shift(Tr, kHermiteRow), s, w, lookup, r.nx, r.ny, r.nz,
                             ncomp);
        add(1, 3);
      });
}

void irec_pairexp_stl_sph(double* out, const xyz_tables& T, const xyz_tables& U,
                          const xyz_tables& W, const xyz_tables& UW, const int* lookup,
                          const int* const* per_L, int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 5, 5, [&](double* buf, const PairRows& r, const auto& add) {
        // The five operators come from one accumulator call, so a single add moves them together.
        gint_accum_stl_1d(buf, at(T, r), at(U, r), at(W, r), at(UW, r), r.nx, r.ny, r.nz, lookup,
                          ncomp);
        add(0, 5);
      });
}

void irec_pairexp_st_sph(double* out, const xyz_tables& T, const xyz_tables& U,
                         const xyz_tables& W, const xyz_tables& UW, const int* lookup,
                         const int* const* per_L, int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 2, 5, [&](double* buf, const PairRows& r, const auto& add) {
        // The accumulator writes five blocks although just two are kept, so the buffer is larger
        // than the output needs: 5 blocks against nblk 2.
        gint_accum_stl_1d(buf, at(T, r), at(U, r), at(W, r), at(UW, r), r.nx, r.ny, r.nz, lookup,
                          ncomp);
        add(0, 2);
      });
}

void irec_pairexp_stl_sph_grad(double* out, const xyz_tables& T, const xyz_tables& U,
                               const xyz_tables& W, const xyz_tables& UU, const xyz_tables& UW,
                               const xyz_tables& WW, const xyz_tables& UUW, const xyz_tables& UWW,
                               const int* lookup, const int* const* per_L, int ncomp, int lb,
                               int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 35, 30, [&](double* buf, const PairRows& r, const auto& add) {
        const xyz_tables Tr = at(T, r), Ur = at(U, r), Wr = at(W, r), UWr = at(UW, r);
        gint_accum_stl_1d(buf, Tr, Ur, Wr, UWr, r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 5);
        gint_accum_stl_1d_deriv(buf, Tr, Ur, Wr, at(UU, r), UWr, at(WW, r), at(UUW, r),
                                at(UWW, r), r.nx, r.ny, r.nz, lookup, ncomp);
        // Five operators with six derivatives each fill blocks 5 ... 34.
        add(5, 30);
      });
}

void irec_pairexp_st_sph_grad(double* out, const xyz_tables& T, const xyz_tables& U,
                              const xyz_tables& W, const xyz_tables& UW, const xyz_tables& UUW,
                              const xyz_tables& UWW, const int* lookup, const int* const* per_L,
                              int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 14, 30, [&](double* buf, const PairRows& r, const auto& add) {
        const xyz_tables Tr = at(T, r), Ur = at(U, r), Wr = at(W, r), UWr = at(UW, r);
        gint_accum_stl_1d(buf, Tr, Ur, Wr, UWr, r.nx, r.ny, r.nz, lookup, ncomp);
        // Blocks 2 ... 4 of the buffer hold the U x W components, which this variant leaves out.
        add(0, 2);
        // Without the UU and WW sets the accumulator fills its first 12 blocks.
        gint_accum_stl_1d_deriv(buf, Tr, Ur, Wr, {}, UWr, {}, at(UUW, r), at(UWW, r), r.nx, r.ny,
                                r.nz, lookup, ncomp);
        // Six derivatives for each of the two operators fill blocks 2 ... 13.
        add(2, 12);
      });
}

void irec_pairexp_st_sph_hess(double* out, const xyz_tables& T, const xyz_tables& U,
                              const xyz_tables& W, const xyz_tables& UU, const xyz_tables& WW,
                              const xyz_tables& UW, const xyz_tables& UUW, const xyz_tables& UWW,
                              const xyz_tables& UUUW, const xyz_tables& UWWW,
                              const xyz_tables& UUWW, const int* lookup, const int* const* per_L,
                              int ncomp, int lb, int la) {
  pairexp_spherical(
      out, per_L, ncomp, lb, la, 56, 42, [&](double* buf, const PairRows& r, const auto& add) {
        const xyz_tables Tr = at(T, r), Ur = at(U, r), Wr = at(W, r), UWr = at(UW, r),
                         UUWr = at(UUW, r), UWWr = at(UWW, r);
        // Three accumulators follow one another in the same buffer, sized by the largest of them,
        // the 42 second-derivative blocks.
        gint_accum_stl_1d(buf, Tr, Ur, Wr, UWr, r.nx, r.ny, r.nz, lookup, ncomp);
        add(0, 2);
        gint_accum_stl_1d_deriv(buf, Tr, Ur, Wr, {}, UWr, {}, UUWr, UWWr, r.nx, r.ny, r.nz, lookup,
                                ncomp);
        add(2, 12);
        // UUWW comes before UWWW in this call, the reverse of this function's own parameter order.
        gint_accum_stl_1d_hess(buf, Tr, Ur, Wr, at(UU, r), UWr, at(WW, r), UUWr, UWWr, at(UUUW, r),
                               at(UUWW, r), at(UWWW, r), r.nx, r.ny, r.nz, lookup, ncomp);
        // Blocks 0 ... 13 are taken by the 2 values and 12 first derivatives; 2 * 21 second
        // derivatives complete the 56.
        add(14, 42);
      });
}

} // namespace talvero
