// Closed-shell MP2 pair-energy evaluators.
#include "correlation/mp2/mp2_pair_energies.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "correlation/mp2/first_index_transform.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// The master reads n doubles from a double offset; every process gets them.
void read_broadcast_mp2_pair_energies(const char* name, i64 first, double* x, i64 n) {
  // Offsets and lengths of records are in bytes, hence the factor 8. The broadcast after the read
  // is collective, so all processes must make this call in the same order, and n must fit an int.
  if (run_state.master) rec_read(name, 8 * first, x, 8 * n);
  message(x, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
}

// K = Cv^T X Cv (nv x nv) with T: N nv doubles.
void virtual_block(const double* X, const double* Cv, int nv, int N, double* T, double* K) {
  // T = X Cv comes first, then K = Cv^T T. The factor 0.0 overwrites both targets, so callers
  // reuse T and K from pair to pair without clearing them.
  mat_mult_blocked(X, Cv, T, N, N, nv, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(Cv, T, K, nv, N, nv, 1.0, 0.0, -1, 1, 1);
}

// sum_ab (2 K(a,b) - K(b,a)) K(a,b) / (eij - ev_a - ev_b) into the sums by
// the position of a and b relative to nva (all to s[0] when nva >= nv).
void pair_sums(const double* K, const double* ev, int nv, int nva, double eij, double* s) {
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) {
      const double k = K[a + i64(nv) * b];
      const double x = (2.0 * k - K[b + i64(nv) * a]) * k / (eij - ev[a] - ev[b]);
      // The larger position tells whether both lie below nva, the smaller whether one does. With
      // nva = 3, (a, b) = (1, 2) goes to s[0], (1, 4) to s[1] and (3, 4) to s[2].
      s[std::max(a, b) < nva ? 0 : std::min(a, b) < nva ? 1 : 2] += x;
    }
}

} // namespace

void mcscf_mp2_energy_pair_blocks(const char* pair_record, const char* coef_record,
                                  const char* energy_record, double* result, int nc, int no) {
  const int P = run_state.nproc;
  std::int32_t nblk = 0;
  rec_read(pair_record, 20, &nblk, 4);
  std::vector<std::int32_t> offset(nblk + 1), blocks(i64(no) * no), values(i64(no) * no);
  rec_read(pair_record, 24, offset.data(), 4 * i64(nblk + 1));
  // The offsets start at byte 24; with nblk = 3 the four of them take 16 bytes, so the block
  // counts start at byte 40.
  i64 pos = 24 + 4 * i64(nblk + 1);
  rec_read(pair_record, pos, blocks.data(), 4 * i64(no) * no);
  pos += 4 * i64(no) * no;
  rec_read(pair_record, pos, values.data(), 4 * i64(no) * no);
  pos += 4 * i64(no) * no;
  const int N = offset[nblk], nv = N - nc - no;
  MemDoubles Cv(i64(N) * nv), e(N - nc), X(i64(N) * N), T(i64(N) * nv), K(i64(nv) * nv);
  read_broadcast_mp2_pair_energies(coef_record, i64(N) * (nc + no), Cv.data(), i64(N) * nv);
  read_broadcast_mp2_pair_energies(energy_record, nc, e.data(), N - nc);
  std::vector<double> data;
  double s[3] = {0.0, 0.0, 0.0};
  for (int i = run_state.rank; i < no; i += P)
    for (int j = 0; j < no; ++j) {
      // A pair takes one word per tag plus its values: a 3 x 3 and a 3 x 1 block give nb = 2, nval
      // = 12 and 14 words. Only the running pos locates a pair, so the loops must keep the order
      // of the record.
      i64 nb = blocks[i64(i) * no + j], nval = values[i64(i) * no + j];
      if (i != j) {
        nb += blocks[i64(j) * no + i];
        nval += values[i64(j) * no + i];
      }
      data.resize(std::max<i64>(nb + nval, 1));
      rec_read(pair_record, pos, data.data(), 8 * (nb + nval));
      pos += 8 * (nb + nval);
      // Only stored blocks are written below, so without clearing, elements of the previous pair
      // would enter K.
      vec_fill(X.data(), i64(N) * N, 0.0);
      i64 at = 0;
      for (i64 k = 0; k < nb; ++k) {
        std::uint64_t tag;
        // The tag is an integer in the slot of a double; memcpy takes its bits without a numeric
        // conversion.
        std::memcpy(&tag, &data[at], 8);
        const int p = int(tag & 0xffff), q = int((tag >> 16) & 0xffff);
        const int jj = int((tag >> 32) & 0xffff), ii = int((tag >> 48) & 0xffff);
        const int lp = offset[p + 1] - offset[p], lq = offset[q + 1] - offset[q];
        const double* v = data.data() + at + 1;
        if (ii == i && jj == j)
          for (int c = 0; c < lq; ++c)
            for (int r = 0; r < lp; ++r)
              X[(offset[p] + r) + i64(N) * (offset[q] + c)] = v[r + i64(lp) * c];
        // A (j, i) block holds (j mu|i nu), element (nu, mu) of the X of (i, j), so it is written
        // transposed. For i == j both tests hold, and one stored block also fills its mirror
        // image.
        if (ii == j && jj == i)
          for (int c = 0; c < lq; ++c)
            for (int r = 0; r < lp; ++r)
              X[(offset[q] + c) + i64(N) * (offset[p] + r)] = v[r + i64(lp) * c];
        at += 1 + i64(lp) * lq;
      }
      virtual_block(X.data(), Cv.data(), nv, N, T.data(), K.data());
      pair_sums(K.data(), e.data() + no, nv, nv, e[i] + e[j], s);
    }
  message(s, 1, MSG_DOUBLE, 0, '+');
  *result = s[0];
}

void mcscf_mp2_energy_half_transformed(const char* slab_record, const char* coef_record,
                                       const char* energy_record, double* result, int nc, int no,
                                       int ns, int N) {
  const int P = run_state.nproc, nv = N - nc - no - ns;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2, slot = dcc_first_index_slot_size(N);
  MemDoubles C(i64(N) * (N - nc)), e(N - nc), slab(slot), M(i64(no) * n2), R(i64(N) * no),
      T(i64(N) * std::max(nv, 1)), K(i64(std::max(nv, 1)) * std::max(nv, 1));
  read_broadcast_mp2_pair_energies(coef_record, i64(N) * nc, C.data(), i64(N) * (N - nc));
  read_broadcast_mp2_pair_energies(energy_record, nc, e.data(), N - nc);
  const double* Cv = C.data() + i64(N) * (no + ns);
  double s[3] = {0.0, 0.0, 0.0};
  for (int i = run_state.rank; i < no; i += P) {
    // Slots are numbered per process: with P = 4, orbital 9 belongs to rank 1 and is its slot 2.
    rec_read(slab_record, 8 * (i / P) * slot, slab.data(), 8 * slot);
    // M_j(lambda, mu) = (i mu|lambda j).
    for (int mu = 0; mu < N; ++mu) {
      // For a fixed mu the slab is a packed symmetric triangle; one product gives the columns of
      // all j, and each becomes column mu of its M_j. No M_j is complete before the mu loop ends,
      // so the energies need a second loop.
      mat_mult_blocked(slab.data() + mu * np, C.data(), R.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
      for (int j = 0; j < no; ++j) vec_copy(M.data() + j * n2 + i64(mu) * N, R.data() + i64(j) * N, N);
    }
    for (int j = 0; j < no; ++j) {
      // With lambda as the row index, K(a, b) is (ib|ja), the transpose of the usual block. The
      // sum runs over all a and b with a symmetric denominator, so its value is the same.
      virtual_block(M.data() + j * n2, Cv, nv, N, T.data(), K.data());
      pair_sums(K.data(), e.data() + no + ns, nv, nv, e[i] + e[j], s);
    }
  }
  message(s, 1, MSG_DOUBLE, 0, '+');
  *result = s[0];
}

void mcscf_mp2_energy_virtual_split(const char* pair_record, const char* coef_record,
                                    const char* energy_record, double* e_vv, double* e_vu,
                                    double* e_uu, int N, int nc, int no, int nv, int nva) {
  const int P = run_state.nproc;
  const i64 n2 = i64(N) * N;
  MemDoubles Cv(i64(N) * std::max(nv, 1)), e(no + nv), X(i64(no) * n2), T(i64(N) * std::max(nv, 1)),
      K(i64(std::max(nv, 1)) * std::max(nv, 1));
  read_broadcast_mp2_pair_energies(coef_record, i64(N) * (nc + no), Cv.data(), i64(N) * nv);
  read_broadcast_mp2_pair_energies(energy_record, nc, e.data(), no + nv);
  double s[3] = {0.0, 0.0, 0.0};
  for (int i = run_state.rank; i < no; i += P) {
    rec_read(pair_record, 8 * (i / P) * no * n2, X.data(), 8 * no * n2);
    for (int j = 0; j < no; ++j) {
      virtual_block(X.data() + j * n2, Cv.data(), nv, N, T.data(), K.data());
      // (a, b) and (b, a) fall into the same class, and the three sums add up to the undivided
      // pair energy.
      pair_sums(K.data(), e.data() + no, nv, nva, e[i] + e[j], s);
    }
  }
  message(s, 3, MSG_DOUBLE, 0, '+');
  *e_vv = s[0];
  *e_vu = s[1];
  *e_uu = s[2];
}

} // namespace talvero
