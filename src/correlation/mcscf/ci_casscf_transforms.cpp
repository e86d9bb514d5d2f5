/*
 * Carries stored orbital-basis matrices over to the basis functions and writes the results as
 * packed symmetric records. Both routines take one master-only block, cut it into consecutive
 * pieces with at(), and read their records into it on the master. Every process then runs the same
 * mat_mult sequence, with null pointers away from the master, before the master writes the result
 * and the block is given back.
 */
#include "correlation/mcscf/ci_casscf_transforms.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kDense = 1, kTransposed = -1, kPacked = 0;

// The 64-bit argument keeps n * (n + 1) from overflowing int for large n; n = 3 gives 6 elements.
i64 packed_size_ci_casscf_transforms(i64 n) { return n * (n + 1) / 2; }

// Offset into a master-only block; null stays null on the other processes.
double* at(double* base, i64 offset) { return base ? base + offset : nullptr; }

} // namespace

void dci_active_density_to_ao(const char* out_record, const char* in_record,
                              const char* orbital_record, int N, int first, int m) {
  const i64 np = packed_size_ci_casscf_transforms(N), nua = i64(N) * m, nd = packed_size_ci_casscf_transforms(m);
  double* P = mem_take_doubles_master(np + 2 * nua + nd);
  double* Ua = at(P, np);
  double* Y = at(Ua, nua);
  double* D = at(Y, nua);
  if (run_state.master) {
    // The offset is in bytes: with N = 10 and first = 2 the read starts at byte 160, skipping two
    // columns of ten doubles.
    rec_read(orbital_record, i64(N) * first * 8, Ua, nua * 8);
    rec_read(in_record, 0, D, nd * 8);
  }
  mat_mult(Ua, D, Y, N, m, m, 1.0, 0.0, kDense, kPacked, kDense);       // Y = Ua D
  mat_mult(Y, Ua, P, N, m, N, 1.0, 0.0, kDense, kTransposed, kPacked);  // P = Y Ua^T
  if (run_state.master) rec_write(out_record, 0, P, np * 8);
  mem_give_master(P);
}

void dci_ao_weighted_density(record_name<double> out_record, record_name<double> g_record,
                             record_name<double> orbital_record, record_name<double> g0_record,
                             record_name<double> c1_record, int N, int no) {
  const int nv = N - no;
  const i64 np = packed_size_ci_casscf_transforms(N), nuo = i64(N) * no;
  // For N = 10 and no = 4 the pieces are 55 + 100 + 2 * 40 + 10 + 24 = 269 doubles. Uv needs no
  // space of its own, as it points at column no inside U.
  double* W = mem_take_doubles_master(np + i64(N) * N + 2 * nuo + packed_size_ci_casscf_transforms(no) + i64(nv) * no);
  double* U = at(W, np);
  double* G = at(U, i64(N) * N);
  double* C1 = at(G, nuo);
  double* S = at(C1, nuo);
  double* V = at(S, packed_size_ci_casscf_transforms(no));
  double* Uv = at(U, nuo);
  if (run_state.master) {
    rec_read(g_record, 0, G, nuo * 8);
    rec_read(orbital_record, 0, U, i64(N) * N * 8);
  }
  // S = -(Uo^T G), lower triangle only; V = -(Uv^T G).
  mat_mult(U, G, S, no, N, no, -1.0, 0.0, kTransposed, kDense, kPacked);
  mat_mult(Uv, G, V, nv, N, no, -1.0, 0.0, kTransposed, kDense, kDense);
  if (c1_record) {
    if (run_state.master) {
      // G0 overwrites G here, so both S and V must already have been formed from G.
      rec_read(g0_record, 0, G, nuo * 8);
      rec_read(c1_record, 0, C1, nuo * 8);
    }
    mat_mult(G, C1, S, no, N, no, 1.0, 1.0, kTransposed, kDense, kPacked); // S += G0^T C1
  }
  // X = Uo S + 2 Uv V, in the buffer of G.
  mat_mult(U, S, G, N, no, no, 1.0, 0.0, kDense, kPacked, kDense);
  mat_mult(Uv, V, G, N, nv, no, 2.0, 1.0, kDense, kDense, kDense);
  // W = X Uo^T + Uo X^T.
  mat_mult(G, U, W, N, no, N, 1.0, 0.0, kDense, kTransposed, kPacked);
  // Neither product is symmetric by itself, only their sum is; beta = 1 adds this lower triangle
  // to the one already in W.
  mat_mult(U, G, W, N, no, N, 1.0, 1.0, kDense, kTransposed, kPacked);
  if (run_state.master) rec_write(out_record, 0, W, np * 8);
  mem_give_master(W);
}

} // namespace talvero
