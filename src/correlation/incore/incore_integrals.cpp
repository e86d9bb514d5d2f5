/*
 * Turns AO matrices and two-electron integrals into the Fock, dipole, virtual-overlap and
 * two-electron blocks that the correlated solvers read. One coefficient matrix, occupied columns
 * first and virtual functions from column o on, drives both halves of the work and is passed to
 * the integral transforms through a temporary record. The one-electron matrices are transformed
 * whole and then cut. The two-electron integrals go through two record-based index transforms, are
 * completed in memory as one array of side m = o + v, and are cut into six blocks.
 */
#include "correlation/incore/incore_integrals.hpp"

#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/incore/incore_common.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>

namespace talvero {

using icc::i64;

// Copies a window of a four-index cube; dst must be zeroed beforehand unless a sum is wanted. With
// g = 3 the element [1][0][2][1] sits at 1 + 3 (2 + 3 (0 + 3)) = 34.
void icc_block_add_exchange(double* dst, const double* src, const icc_block_spec& s, int g,
                            int sign) {
  const i64 G = g;
  auto at = [G](i64 w, i64 x, i64 y, i64 z) { return z + G * (y + G * (x + G * w)); };
  for (i64 i = 0; i < s.c[3]; ++i)
    for (i64 j = 0; j < s.c[2]; ++j)
      for (i64 k = 0; k < s.c[1]; ++k) {
        double* D = dst + s.d[0] + i64(s.e[0]) * ((s.d[1] + k) +
                                                  i64(s.e[1]) * ((s.d[2] + j) + i64(s.e[2]) * (s.d[3] + i)));
        const i64 w = s.o[3] + i, x = s.o[2] + j;
        for (i64 l = 0; l < s.c[0]; ++l) {
          if (sign >= 0) D[l] += src[at(w, x, s.o[1] + k, s.o[0] + l)];
          // Only the two fastest source indices trade places; the destination element stays that
          // of the direct term, so sign 0 leaves an antisymmetrised block.
          if (sign <= 0) D[l] -= src[at(w, x, s.o[0] + l, s.o[1] + k)];
        }
      }
}

namespace {

// M = C^T A C (dense nact x nact, column-major) for the packed symmetric
// nbasis x nbasis A; W is nbasis x nact work space.
void transform_packed(const double* A, const double* C, double* W, double* M, int n, int m) {
  mat_mult_blocked(A, C, W, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(C, W, M, m, n, m, 1.0, 0.0, -1, 1, 1);
}

// The Fock and dipole blocks: block q of Foo, Fvo (F[i][a]) and Fvv from
// the active-orbital matrix M of operator q.
void write_operator_blocks(const icc_record_set& r, const double* M, int q) {
  const int o = r.no, v = r.nv, m = o + v;
  const icc::sizes n(o, v);
  // At least one element, so that data() is a usable pointer even when there are no virtuals.
  std::vector<double> b(static_cast<std::size_t>(std::max({n.oo, n.ov, n.vv, i64(1)})));
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) b[std::size_t(i) * o + j] = M[i + i64(m) * j];
  rec_write_as(r.foo, b.data(), n.oo, q * n.oo);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) b[std::size_t(i) * v + a] = M[(o + a) + i64(m) * i];
  rec_write_as(r.fvo, b.data(), n.ov, q * n.ov);
  for (int a = 0; a < v; ++a)
    for (int c = 0; c < v; ++c) b[std::size_t(a) * v + c] = M[(o + a) + i64(m) * (o + c)];
  rec_write_as(r.fvv, b.data(), n.vv, q * n.vv);
}

// G2[t][u][y][x] = (t y|x u) = <tu|yx> over the active functions from the
// pair blocks (t mu|nu u) of "ci_Rnono".
void assemble_integrals(double* G2, const double* C, int n, int m) {
  const i64 nn = i64(n) * n, mm = i64(m) * m;
  icc::work_block w({nn, i64(n) * m});
  // P runs over t m + u, and reading one pair at a time keeps just n x n half-transformed
  // integrals in memory beside G2.
  for (i64 P = 0; P < mm; ++P) {
    rec_read_as(rec::ci_Rnono, w[0], nn, P * nn);
    mat_mult_blocked(w[0], C, w[1], n, n, m, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(C, w[1], G2 + P * mm, m, n, m, 1.0, 0.0, -1, 1, 1);
  }
}

struct block_cut {
  record_name<double> name;
  icc_block_spec spec;
};

} // namespace

void icc_prepare_integrals(const icc_record_set& r, const icc_integral_sources& in) {
  const int o = r.no, v = r.nv, m = o + v, N = in.nbasis;
  const i64 packed = i64(N) * (N + 1) / 2;
  // In projected mode m = o + N exceeds N: with N = 10 and o = 3 the matrix M needs 13 x 13, not
  // 10 x 10.
  const i64 side = std::max(m, N);
  {
    icc::work_block w({side * side, side * side, side * side, packed});
    double *M = w[0], *C = w[1], *W = w[2], *A = w[3];
    if (in.projected.text) {
      rec_read_as(in.orbitals, C, i64(N) * o, i64(N) * in.ncore);
      // The projected functions follow the occupied columns, so everything below finds the
      // virtuals at o + a in either mode.
      rec_read_as(in.projected, C + i64(N) * o, i64(N) * N);
    } else {
      rec_read_as(in.orbitals, C, i64(N) * m, i64(N) * in.ncore);
    }
    // Overlap of the virtual functions.
    rec_read_as(in.overlap, A, packed);
    transform_packed(A, C, W, M, N, m);
    std::vector<double> s(static_cast<std::size_t>(std::max<i64>(i64(v) * v, 1)));
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b) s[std::size_t(a) * v + b] = M[(o + b) + i64(m) * (o + a)];
    icc::write(r.svv, s.data(), i64(v) * v);
    // The Fock matrix, then the three dipole matrices.
    const int operators = in.dipoles.text ? 4 : 1;
    for (int q = 0; q < operators; ++q) {
      if (q == 0)
        rec_read_as(in.fock, A, packed);
      else
        rec_read_as(in.dipoles, A, packed, (q - 1) * packed);
      transform_packed(A, C, W, M, N, m);
      write_operator_blocks(r, M, q);
    }
    // Stored because both index transforms take the coefficients as a record.
    rec_write_as(rec::ci_Cno_tmp, C, i64(N) * m);
  }
  dcc_transform_ao_eri_first_index(rec::ci_Rnnno, in.ao_integrals, rec::ci_Cno_tmp, N, 0, m);
  corr_transform_second_index(rec::ci_Rnono, rec::ci_Rnnoo_tmp, rec::ci_Rnnno, rec::ci_Cno_tmp, N,
                              0, m);
  const icc::sizes n(o, v);
  {
    // 64-bit product: m = 216 already gives more than 2^31 elements.
    const i64 m4 = i64(m) * m * m * m;
    const i64 largest = std::max({n.oooo, n.ooov, n.oovv, n.ovvv, n.vvvv, i64(1)});
    icc::work_block w({i64(N) * m, m4, largest});
    double *C = w[0], *G2 = w[1], *G1 = w[2];
    rec_read_as(rec::ci_Cno_tmp, C, i64(N) * m);
    assemble_integrals(G2, C, N, m);
    // Offset o selects virtuals and 0 occupieds, fastest index first: ci_Rvooo takes [i][j][k][o +
    // a]. Extents equal the counts, so each block is stored without gaps.
    const block_cut cuts[] = {
        {r.roooo, {{0, 0, 0, 0}, {o, o, o, o}, {}, {o, o, o, o}}},
        {r.rvooo, {{o, 0, 0, 0}, {v, o, o, o}, {}, {v, o, o, o}}},
        {r.rvvoo, {{o, o, 0, 0}, {v, v, o, o}, {}, {v, v, o, o}}},
        {r.rvovo, {{o, 0, o, 0}, {v, o, v, o}, {}, {v, o, v, o}}},
        {r.rvvvo, {{o, o, o, 0}, {v, v, v, o}, {}, {v, v, v, o}}},
        {r.rvvvv, {{o, o, o, o}, {v, v, v, v}, {}, {v, v, v, v}}},
    };
    for (const block_cut& b : cuts) {
      const i64 size = i64(b.spec.c[0]) * b.spec.c[1] * b.spec.c[2] * b.spec.c[3];
      // G1 is reused for each cut and the copy accumulates, so the previous block must be cleared.
      icc::zero(G1, size);
      icc_block_add_exchange(G1, G2, b.spec, m, 1);
      icc::write(b.name, G1, size);
    }
  }
  rec_free(rec::ci_Rnnoo_tmp);
  rec_free(rec::ci_Rnono);
  rec_free(rec::ci_Rnnno);
  rec_free(rec::ci_Cno_tmp);
}

} // namespace talvero
