/*
 * Turns a two-particle density from occupied-orbital indices into basis-function indices, one
 * index at a time, while the index j that deals the slots over the processes stays untouched. The
 * distribute step cuts the master's packed block into slots, and the first, second and third steps
 * then each read a record shaped like the target of the step before, so they have to run in that
 * order. After the broadcast of the orbitals each process works on its own slots without further
 * messages. The last routine builds slots of the same final shape directly from two other density
 * records.
 */
#include "correlation/incore/incore_pdm.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>

namespace talvero {
namespace {

using i64 = std::int64_t;

i64 tri(i64 x) { return x * (x + 1) / 2; }
// Order of the arguments does not matter: (1, 3) and (3, 1) both give 6 + 1 = 7.
i64 pair_index(i64 p, i64 q) { return p >= q ? tri(p) + q : tri(q) + p; }

// Slots of the calling process.
int local_slots(int no) {
  const int P = run_state.nproc, r = run_state.rank;
  // Can be 0 when there are more processes than orbitals: P = 4, no = 3, r = 3 gives 3 / 4 = 0.
  return (P + no - r - 1) / P;
}

// The master reads the no orbital columns (n x no, column-major) and every
// process receives them.
void broadcast_orbitals(const char* coef, double* C, int n, int nc, int no) {
  const i64 bytes = 8 * i64{n} * no;
  // The nc columns in front of the wanted ones are skipped by the byte offset.
  if (run_state.master && bytes > 0) rec_read(coef, 8 * i64{nc} * n, C, bytes);
  message_long(C, i64{n} * no, MSG_DOUBLE, 0, 'b');
}

// Reads each local slot of source, transforms it into the output slot and
// writes it to target (created for the local slots).
template <class Transform>
void slot_transform(const char* source, const char* target, const char* coef, int n, int nc,
                    int no, i64 in_size, i64 out_size, Transform&& transform) {
  const int L = local_slots(no);
  rec_alloc(target, 8 * i64{L} * out_size);
  MemDoubles b(i64{n} * no + in_size + out_size);
  double* C = b.data();
  double* in = C + i64{n} * no;
  double* out = in + in_size;
  // Stands outside the loop because the broadcast is collective: a process without slots must
  // still take part.
  broadcast_orbitals(coef, C, n, nc, no);
  for (int t = 0; t < L; ++t) {
    rec_read(source, 8 * t * in_size, in, 8 * in_size);
    // The transform has to fill the whole output slot, as the same buffer is reused for the next
    // one. It must stay local, since the number of passes differs between processes.
    transform(C, in, out);
    rec_write(target, 8 * t * out_size, out, 8 * out_size);
  }
}

} // namespace

void icc_pdm_distribute(const char* source, const char* target, int block, int no) {
  // For no = 4, u is 10, a slot holds 40 doubles and a packed block of Gamma holds 55.
  const i64 u = tri(no), slot = i64{no} * u;
  const int P = run_state.nproc;
  rec_alloc(target, 8 * i64{local_slots(no)} * slot);
  if (run_state.master) {
    const i64 gsize = tri(u);
    MemDoubles b(gsize + slot);
    double* G = b.data();
    double* B = G + gsize;
    rec_read(source, 8 * block * gsize, G, 8 * gsize);
    for (int j = 0; j < no; ++j) {
      // Row pp(i, j) of the symmetric u x u matrix Gamma, for each i.
      for (int i = 0; i < no; ++i)
        mat_block_copy(G, B + i * u, static_cast<int>(u), static_cast<int>(u), 0,
                       static_cast<int>(pair_index(i, j)), 0, 1, static_cast<int>(u), 1);
      // The master is process 0 and writes its own slots directly; the others are sent in
      // ascending j.
      if (j % P == 0)
        rec_write(target, 8 * (j / P) * slot, B, 8 * slot);
      else
        message_long(B, slot, MSG_DOUBLE, j % P, 's');
    }
  } else {
    MemDoubles b(slot);
    // Receives in the same ascending j as the master sends, since the messages carry no index.
    // With P = 3, rank 1 takes j = 1, 4, 7 into slots 0, 1, 2.
    for (int j = run_state.rank; j < no; j += P) {
      message_long(b.data(), slot, MSG_DOUBLE, 0, 'r');
      rec_write(target, 8 * (j / P) * slot, b.data(), 8 * slot);
    }
  }
}

void icc_pdm_backtransform_first(const char* source, const char* target, const char* coef, int n,
                                 int nc, int no) {
  const i64 u = tri(no), out = i64{no} * no * n;
  slot_transform(source, target, coef, n, nc, no, i64{no} * u, out,
                 [&](const double* C, const double* B, double* R) {
                   // Each B[i] is a packed symmetric matrix in (k, l) (middle flag 0), so it is
                   // multiplied without being unpacked.
                   for (int i = 0; i < no; ++i)
                     mat_mult_blocked(C, B + i * u, R + i64{i} * no * n, n, no, no, 1.0, 0.0, 1, 0,
                                      1);
                 });
}

void icc_pdm_backtransform_second(const char* source, const char* target, const char* coef, int n,
                                  int nc, int no) {
  const i64 npk = tri(n), in = i64{no} * no * n;
  slot_transform(source, target, coef, n, nc, no, in, i64{no} * npk,
                 [&](const double* C, const double* R1, double* R2) {
                   // R1[i] is C B[i] with B[i] symmetric, so C B[i] C^T is symmetric as well and
                   // its packed triangle is complete.
                   for (int i = 0; i < no; ++i)
                     mat_mult_blocked(R1 + i64{i} * no * n, C, R2 + i * npk, n, no, n, 1.0, 0.0, 1,
                                      -1, 0);
                 });
}

void icc_pdm_backtransform_third(const char* source, const char* target, const char* coef, int n,
                                 int nc, int no) {
  const i64 npk = tri(n);
  slot_transform(source, target, coef, n, nc, no, i64{no} * npk, i64{n} * npk,
                 [&](const double* C, const double* R2, double* R3) {
                   // The whole slot is taken as one npk x no matrix, so a single product
                   // transforms i for all pairs (mu, nu).
                   mat_mult_blocked(R2, C, R3, static_cast<int>(npk), no, n, 1.0, 0.0, 1, -1, 1);
                 });
}

void icc_cid_density_backtransform(const char* a_rec, const char* e_rec, const char* target,
                                   const char* coef, int n, int nc, double timer_value, int no) {
  (void)timer_value;
  const int L = local_slots(no);
  const i64 N = n, npk = tri(n), a_size = N * N * no, e_size = i64{no} * npk, o_size = N * npk;
  rec_alloc(target, 8 * i64{L} * o_size);
  // The buffer in serves both source records. It is sized for A, which is large enough for E
  // because n(n+1)/2 never exceeds n * n: for n = 20 and no = 4 that is 1600 against 840 doubles.
  MemDoubles b(N * no + a_size + o_size + N * no);
  double* C = b.data();
  double* in = C + N * no;
  double* O = in + a_size;
  double* X = O + o_size;
  broadcast_orbitals(coef, C, n, nc, no);
  for (int t = 0; t < L; ++t) {
    rec_read(a_rec, 8 * t * a_size, in, 8 * a_size);
    // lambda is the middle index of A, so its elements for successive k lie n * n apart and are
    // gathered into X to form one matrix.
    for (int lam = 0; lam < n; ++lam) {
      // X (mu, k) = A[k][lambda][mu]; O[lambda] = (X C^T + C X^T) / 2, packed.
      for (int k = 0; k < no; ++k)
        for (int mu = 0; mu < n; ++mu) X[k * N + mu] = in[(k * N + lam) * N + mu];
      double* Ol = O + lam * npk;
      // Neither product is symmetric alone, but their half-weighted sum is, which is what allows
      // packed storage. This one overwrites Ol and the next adds to it.
      mat_mult_blocked(X, C, Ol, n, no, n, 0.5, 0.0, 1, -1, 0);
      mat_mult_blocked(C, X, Ol, n, no, n, 0.5, 1.0, 1, -1, 0);
    }
    // Overwrites A in the shared buffer, so the loop over lambda must be finished first.
    rec_read(e_rec, 8 * t * e_size, in, 8 * e_size);
    // Adds to O (factor 1.0 on the old content), keeping the part built from A.
    mat_mult_blocked(in, C, O, static_cast<int>(npk), no, n, 1.0, 1.0, 1, -1, 1);
    rec_write(target, 8 * t * o_size, O, 8 * o_size);
  }
}

} // namespace talvero
