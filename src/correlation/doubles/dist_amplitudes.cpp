// Algebra on the dealt doubles records: one block of each record in memory
// at a time, the factors broadcast from the master, dot products reduced
// onto it.
#include "correlation/doubles/dist_amplitudes.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// The record layout depends on this dealing: an owned j sits in local slot j / nproc, so changing
// the rule here means changing block_offset, dist_slots and owns_index with it.
bool owns_dist_amplitudes(int j) { return j % run_state.nproc == run_state.rank; }

i64 block_offset(int j, i64 L, int nd, int k) {
  const i64 s = j / run_state.nproc;
  // Sets lie one after another, each dist_slots(nd) blocks long on this rank, so nd must be the
  // value the record was allocated with. On 2 processes with nd = 5, rank 0 has 3 slots, and j = 2
  // of set 1 is its block 3 + 1 = 4, at byte 32 * L.
  return 8 * ((k > 0 ? i64(k) * dist_slots(nd) : 0) * L + s * L);
}

// Y := 2Y - Y^T for each of the n m x m matrices of the block.
void twice_minus_transpose(double* Y, int n, int m, double* work) {
  const i64 m2 = i64(m) * m;
  for (int i = 0; i < n; ++i) {
    double* y = Y + i * m2;
    // The copy keeps the original values available, since the element across the diagonal may
    // already have been overwritten.
    for (i64 e = 0; e < m2; ++e) work[e] = y[e];
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) y[a + i64(m) * b] = 2.0 * work[a + i64(m) * b] - work[b + i64(m) * a];
  }
}

} // namespace

int dist_slots(int nd) {
  const int P = run_state.nproc, r = run_state.rank;
  // Counts the j below nd with j % P == r. For nd = 5 and P = 2 this gives 3 on rank 0 and 2 on
  // rank 1; ranks at or above nd hold nothing.
  return nd > r ? (nd + P - r - 1) / P : 0;
}

void dist_block_read(const char* name, int j, i64 L, double* out, int nd, int k) {
  rec_read(name, block_offset(j, L, nd, k), out, 8 * L);
}

void dist_block_write(const char* name, int j, i64 L, const double* in, int nd, int k) {
  rec_write(name, block_offset(j, L, nd, k), in, 8 * L);
}

void mcscf_dist_amplitude_record_alloc(const char* name, int n, int m, int K) {
  rec_alloc(name, 8 * i64(K) * dist_slots(n) * n * i64(m) * m);
}

// Collective, although only the master prints: every rank must reach the reduction. Each rank also
// holds the full n * n * rows * cols array, unlike the block-at-a-time routines, so this suits
// small records.
void corr_print_dist_record(const char* name, int n, int rows, int cols) {
  const i64 mm = i64(rows) * cols, L = i64(n) * mm;
  std::vector<double> all(static_cast<std::size_t>(L * n), 0.0);
  // Visits the same indices as the ownership test by stepping from the rank. Blocks of other ranks
  // stay zero, which is what lets the sum below act as a gather.
  for (int j = run_state.rank; j < n; j += run_state.nproc)
    dist_block_read(name, j, L, all.data() + j * L, n);
  message_long(all.data(), L * n, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  std::printf("%s:\n", name);
  out_print_matrix(all.data(), rows, n * n * cols, 0);
  std::fflush(stdout);
}

void mcscf_dist_amplitude_combine(const char* X, const char* Y, int kx, int ky, int n, int m,
                                  double c, double d, int flag) {
  // Both factors come from the master, so all ranks take the same branches below whatever they
  // were passed.
  double f[2] = {c, d};
  message(f, 2, MSG_DOUBLE, 0, 'b');
  const i64 L = i64(n) * m * m;
  MemDoubles x(L), y(L), w(i64(m) * m);
  for (int j = 0; j < n; ++j) {
    if (!owns_dist_amplitudes(j)) continue;
    if (f[0] != 0.0) {
      dist_block_read(X, j, L, x.data(), n, kx);
      vec_scale(x.data(), L, f[0]);
    } else {
      vec_fill(x.data(), L, 0.0);
    }
    // A zero d leaves Y unread. The transposition acts on the buffer only, so the record Y keeps
    // its contents.
    if (f[1] != 0.0) {
      dist_block_read(Y, j, L, y.data(), n, ky);
      if (flag != 0) twice_minus_transpose(y.data(), n, m, w.data());
      vec_axpy(x.data(), y.data(), L, f[1]);
    }
    dist_block_write(X, j, L, x.data(), n, kx);
  }
}

void mcscf_dist_amplitude_update(const char* T, const char* R, const char* e, int nc, int n, int m,
                                 double a, double b, int mode) {
  std::vector<double> eps(static_cast<std::size_t>(n + m + 2));
  // The record starts with nc orbitals that take no part here; skipping them puts the n occupied
  // energies first and the m virtual ones right after.
  if (run_state.master) rec_read(e, 8 * i64(nc), eps.data(), 8 * i64(n + m));
  eps[n + m] = a;
  eps[n + m + 1] = b;
  message(eps.data(), n + m + 2, MSG_DOUBLE, 0, 'b');
  a = eps[n + m];
  b = eps[n + m + 1];
  const double* eo = eps.data();
  const double* ev = eps.data() + n;
  const i64 m2 = i64(m) * m, L = n * m2;
  MemDoubles t(L), r(L);
  for (int j = 0; j < n; ++j) {
    if (!owns_dist_amplitudes(j)) continue;
    // With a zero the old T is not read, so the call simply overwrites it with the scaled R.
    if (a != 0.0) {
      dist_block_read(T, j, L, t.data(), n);
      vec_scale(t.data(), L, a);
    } else {
      vec_fill(t.data(), L, 0.0);
    }
    dist_block_read(R, j, L, r.data(), n);
    for (int i = 0; i < n; ++i)
      for (int y = 0; y < m; ++y)
        for (int x = 0; x < m; ++x) {
          const i64 at = i * m2 + x + i64(m) * y;
          // The block index i and the dealt index j supply the two occupied energies. For virtuals
          // at 0.5 and 0.7 and occupied at -0.4 and -0.6, delta is 2.2.
          const double delta = ev[x] + ev[y] - eo[i] - eo[j];
          const double v = b * r[at];
          t[at] += mode == -1 ? v / delta : v * delta;
        }
    dist_block_write(T, j, L, t.data(), n);
  }
}

void mcscf_dist_amplitude_dot(const char* X, const char* Y, double* e1, double* e2, int kx, int ky,
                              int n, int m) {
  const i64 m2 = i64(m) * m, L = n * m2;
  double s[2] = {0.0, 0.0};
  {
    MemDoubles x(L), y(L);
    for (int j = 0; j < n; ++j) {
      if (!owns_dist_amplitudes(j)) continue;
      dist_block_read(X, j, L, x.data(), n, kx);
      dist_block_read(Y, j, L, y.data(), n, ky);
      for (int i = 0; i < n; ++i) {
        const double* p = x.data() + i * m2;
        const double* q = y.data() + i * m2;
        double same = 0.0;
        for (int b = 0; b < m; ++b)
          for (int a = 0; a < m; ++a) {
            // u and v are differences across the diagonal, so both change sign when a and b swap
            // and their product does not. The factor 0.25 below is applied to the sum over all
            // ordered pairs.
            const double u = p[b + i64(m) * a] - p[a + i64(m) * b];
            const double v = q[b + i64(m) * a] - q[a + i64(m) * b];
            same += u * v;
          }
        s[0] += 0.25 * same;
        s[1] += vec_dot(p, q, m2);
      }
    }
  }
  // Partial sums of the ranks are combined here, so all ranks must call; e1 and e2 are set on the
  // master only and stay untouched elsewhere.
  message(s, 2, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    *e1 = s[0];
    *e2 = s[1];
  }
}

} // namespace talvero

namespace talvero {

namespace {

// One spin block: nd dealt indices, nb blocks of r x c each.
struct SpinBlock {
  const char* name;
  int nd, nb, r, c;
  // Doubles stored per dealt index, which is the block length the read and write helpers expect.
  std::int64_t L() const { return std::int64_t(nb) * r * c; }
};

// Fixes the order aa, bb, ab that the tables and factors indexed by spin block rely on. The mixed
// block is dealt over the beta occupied index, with alpha as block index and rows and beta as
// columns.
void spin_blocks(const dist_spin_records& X, const dist_spin_sizes& z, SpinBlock out[3]) {
  out[0] = {X.aa, z.noa, z.noa, z.nva, z.nva};
  out[1] = {X.bb, z.nob, z.nob, z.nvb, z.nvb};
  out[2] = {X.ab, z.nob, z.noa, z.nva, z.nvb};
}

bool owns_index(int j) { return j % run_state.nproc == run_state.rank; }

} // namespace

void mcscf_dist_amplitude_update_open(const dist_spin_records& T, const dist_spin_records& R,
                                      double a, double b, const char* ea, const char* eb, int nc,
                                      const dist_spin_sizes& z, int mode) {
  // The energy buffer holds alpha occupied, alpha virtual, beta occupied, beta virtual, then the
  // two factors. With noa = 3, nva = 4, nob = 2 and nvb = 5, the beta part starts at 7 and the
  // factors sit at 14 and 15.
  const int na = z.noa + z.nva, nb = z.nob + z.nvb;
  std::vector<double> e(static_cast<std::size_t>(na + nb + 2));
  if (run_state.master) {
    rec_read(ea, 8 * std::int64_t(nc), e.data(), 8 * std::int64_t(na));
    rec_read(eb, 8 * std::int64_t(nc), e.data() + na, 8 * std::int64_t(nb));
  }
  e[na + nb] = a;
  e[na + nb + 1] = b;
  message(e.data(), na + nb + 2, MSG_DOUBLE, 0, 'b');
  a = e[na + nb];
  b = e[na + nb + 1];
  const double* oa = e.data();
  const double* va = e.data() + z.noa;
  const double* ob = e.data() + na;
  const double* vb = e.data() + na + z.nob;
  SpinBlock t[3], r[3];
  spin_blocks(T, z, t);
  spin_blocks(R, z, r);
  // Occupied and virtual energies of the block index (rows) and of the
  // dealt index (columns) of each spin block.
  const double* row_o[3] = {oa, ob, oa};
  // These tables must follow the order set in spin_blocks. In the last, mixed entry, rows take
  // alpha energies and columns beta ones, matching its nva x nvb shape.
  const double* row_v[3] = {va, vb, va};
  const double* col_o[3] = {oa, ob, ob};
  const double* col_v[3] = {va, vb, vb};
  for (int s = 0; s < 3; ++s) {
    const std::int64_t L = t[s].L(), rc = std::int64_t(t[s].r) * t[s].c;
    // Each rank allocates only its own slots, so the size differs between ranks when nd is not a
    // multiple of the process count.
    if (!rec_exists(t[s].name)) rec_alloc(t[s].name, 8 * dist_slots(t[s].nd) * L);
    MemDoubles x(L), y(L);
    for (int j = 0; j < t[s].nd; ++j) {
      if (!owns_index(j)) continue;
      if (a != 0.0) {
        dist_block_read(t[s].name, j, L, x.data(), t[s].nd);
        vec_scale(x.data(), L, a);
      } else {
        vec_fill(x.data(), L, 0.0);
      }
      dist_block_read(r[s].name, j, L, y.data(), r[s].nd);
      for (int i = 0; i < t[s].nb; ++i)
        for (int q = 0; q < t[s].c; ++q)
          for (int p = 0; p < t[s].r; ++p) {
            const std::int64_t at = i * rc + p + std::int64_t(t[s].r) * q;
            // p and i belong to the row spin, q and j to the column spin, so one expression serves
            // all three blocks.
            const double delta = row_v[s][p] + col_v[s][q] - row_o[s][i] - col_o[s][j];
            const double v = b * y[at];
            x[at] += mode == -1 ? v / delta : v * delta;
          }
      dist_block_write(t[s].name, j, L, x.data(), t[s].nd);
    }
  }
}

void mcscf_dist_amplitude_dot_open(const dist_spin_records& X, const dist_spin_records& Y,
                                   double out[3], const dist_spin_sizes& z) {
  SpinBlock x[3], y[3];
  spin_blocks(X, z, x);
  spin_blocks(Y, z, y);
  // The same-spin sums run over all i, j, p and q, so for antisymmetric amplitudes each distinct
  // pair of pairs is met four times and 0.25 counts it once. In the mixed block the indices differ
  // in spin and each combination appears once.
  const double factor[3] = {0.25, 0.25, 1.0};
  double s[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) {
    const std::int64_t L = x[k].L();
    MemDoubles a(L), b(L);
    for (int j = 0; j < x[k].nd; ++j) {
      if (!owns_index(j)) continue;
      dist_block_read(x[k].name, j, L, a.data(), x[k].nd);
      dist_block_read(y[k].name, j, L, b.data(), y[k].nd);
      s[k] += factor[k] * vec_dot(a.data(), b.data(), L);
    }
  }
  message(s, 3, MSG_DOUBLE, 0, '+');
  if (run_state.master)
    for (int k = 0; k < 3; ++k) out[k] = s[k];
}

} // namespace talvero

namespace talvero {

// Builds the correlation part of a one-particle density from two doubles records, S entering as 2S
// - S^T. Contributions of the owned blocks are summed onto the master, which alone writes the
// packed result; no reference occupation is added.
void mcscf_cid_one_particle_density(const char* S, const char* T, const char* out, int nc, int n,
                                    int m) {
  using i64 = std::int64_t;
  const i64 m2 = i64(m) * m, L = n * m2;
  // One buffer holds the occupied matrix followed by the virtual one, so a single reduction covers
  // both. It must start at zero because the products below accumulate into it.
  std::vector<double> P(static_cast<std::size_t>(i64(n) * n + m2), 0.0);
  double* Poo = P.data();
  double* Pvv = P.data() + i64(n) * n;
  {
    MemDoubles y(L), t(L), w(m2);
    for (int j = 0; j < n; ++j) {
      if (j % run_state.nproc != run_state.rank) continue;
      dist_block_read(S, j, L, y.data(), n);
      twice_minus_transpose(y.data(), n, m, w.data());
      dist_block_read(T, j, L, t.data(), n);
      // P_oo: the blocks as m^2 x n matrices, Y^T T and T^T Y.
      mat_mult_blocked(y.data(), t.data(), Poo, n, int(m2), n, -0.5, 1.0, -1, 1, 1);
      // Adding the product in both orders makes P_oo symmetric. Its trace is minus the sum of the
      // elementwise products of y and t.
      mat_mult_blocked(t.data(), y.data(), Poo, n, int(m2), n, -0.5, 1.0, -1, 1, 1);
      // P_vv: every block i as m x m, Y T^T and T Y^T.
      for (int i = 0; i < n; ++i) {
        // The opposite sign to P_oo makes the two traces cancel, so the correction moves
        // occupation from occupied to virtual orbitals without changing the electron count.
        mat_mult_blocked(y.data() + i * m2, t.data() + i * m2, Pvv, m, m, m, 0.5, 1.0, 1, -1, 1);
        mat_mult_blocked(t.data() + i * m2, y.data() + i * m2, Pvv, m, m, m, 0.5, 1.0, 1, -1, 1);
      }
    }
  }
  message(P.data(), int(P.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  const int N = nc + n + m;
  // Lower triangle packed by rows, element (r, c) with c <= r at r(r + 1)/2 + c. Since both blocks
  // are symmetric, nothing is lost by storing half. Elements of the first nc orbitals and the
  // occupied-virtual ones stay zero.
  std::vector<double> D(static_cast<std::size_t>(i64(N) * (N + 1) / 2), 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) D[i64(nc + p) * (nc + p + 1) / 2 + nc + q] = Poo[p + i64(n) * q];
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      // Virtuals follow the nc + n lower orbitals. With nc = 1, n = 2, p = 1 and q = 0, the
      // element is (4, 3), stored at 10 + 3 = 13.
      const i64 r = nc + n + p, c = nc + n + q;
      D[r * (r + 1) / 2 + c] = Pvv[p + i64(m) * q];
    }
  rec_write(out, 0, D.data(), 8 * i64(D.size()));
}

namespace {

// A := a A + b B over one record (nd dealt, blocks of L doubles), created
// when missing.
void axpby_record(const char* A, const char* B, int nd, std::int64_t L, double a, double b) {
  if (!rec_exists(A)) rec_alloc(A, 8 * dist_slots(nd) * L);
  // The extra element keeps the request nonzero when a spin has no orbitals and L is 0.
  MemDoubles x(L + 1), y(L + 1);
  for (int j = 0; j < nd; ++j) {
    if (!owns_index(j)) continue;
    if (a != 0.0) {
      dist_block_read(A, j, L, x.data(), nd);
      vec_scale(x.data(), L, a);
    } else {
      vec_fill(x.data(), L, 0.0);
    }
    dist_block_read(B, j, L, y.data(), nd);
    vec_axpy(x.data(), y.data(), L, b);
    dist_block_write(A, j, L, x.data(), nd);
  }
}

} // namespace

void mcscf_dist_record_axpby_pair(const char* A, const char* G, const char* B, const char* H,
                                  int n1, int n2, double a, double b, int v1, int v2) {
  double f[2] = {a, b};
  message(f, 2, MSG_DOUBLE, 0, 'b');
  // Both records are dealt over the n2 occupied indices of spin 2 and differ only in block length:
  // n2 * v2 * v2 for the same-spin pair, n1 * v1 * v2 for the opposite-spin one.
  axpby_record(A, B, n2, std::int64_t(n2) * v2 * v2, f[0], f[1]);
  axpby_record(G, H, n2, std::int64_t(n1) * v1 * v2, f[0], f[1]);
}

// Two-block counterpart of mcscf_dist_amplitude_update_open: it covers the same-spin block of spin
// 2 and the opposite-spin block, leaving out the same-spin block of spin 1.
void mcscf_dist_amplitude_update_pair(const dist_pair_update_args& u) {
  const int m1 = u.n1 + u.v1, m2 = u.n2 + u.v2;
  std::vector<double> e(static_cast<std::size_t>(m1 + m2 + 2));
  if (run_state.master) {
    rec_read(u.e1, 8 * std::int64_t(u.nc), e.data(), 8 * std::int64_t(m1));
    rec_read(u.e2, 8 * std::int64_t(u.nc), e.data() + m1, 8 * std::int64_t(m2));
  }
  // The factors follow both energy lists, so the one broadcast gives all ranks the master's
  // energies and factors together.
  e[m1 + m2] = u.a;
  e[m1 + m2 + 1] = u.b;
  message(e.data(), m1 + m2 + 2, MSG_DOUBLE, 0, 'b');
  const double a = e[m1 + m2], b = e[m1 + m2 + 1];
  const double* o1 = e.data();
  const double* w1 = e.data() + u.n1;
  const double* o2 = e.data() + m1;
  const double* w2 = e.data() + m1 + u.n2;
  // Same-spin (rows and columns of spin 2), then opposite-spin (rows of
  // spin 1).
  struct Block {
    const char* T;
    const char* R;
    int nb, r;
    const double* ro;
    const double* rv;
  } blocks[2] = {{u.A, u.B, u.n2, u.v2, o2, w2}, {u.G, u.H, u.n1, u.v1, o1, w1}};
  for (const Block& k : blocks) {
    // Columns are spin-2 virtuals in both blocks; only the rows and the block index change spin,
    // which is why v2 and w2 are used directly while the rest comes from the table.
    const std::int64_t rc = std::int64_t(k.r) * u.v2, L = k.nb * rc;
    if (!rec_exists(k.T)) rec_alloc(k.T, 8 * dist_slots(u.n2) * L);
    MemDoubles x(L + 1), y(L + 1);
    for (int j = 0; j < u.n2; ++j) {
      if (!owns_index(j)) continue;
      if (a != 0.0) {
        dist_block_read(k.T, j, L, x.data(), u.n2);
        vec_scale(x.data(), L, a);
      } else {
        vec_fill(x.data(), L, 0.0);
      }
      dist_block_read(k.R, j, L, y.data(), u.n2);
      for (int i = 0; i < k.nb; ++i)
        for (int q = 0; q < u.v2; ++q)
          for (int p = 0; p < k.r; ++p) {
            const std::int64_t at = i * rc + p + std::int64_t(k.r) * q;
            // The fixed terms w2[q] and o2[j] are the spin-2 column and dealt index; the other two
            // come from spin 2 in the first block and spin 1 in the second.
            const double delta = k.rv[p] + w2[q] - k.ro[i] - o2[j];
            const double v = b * y[at];
            x[at] += u.mode == -1 ? v / delta : v * delta;
          }
      dist_block_write(k.T, j, L, x.data(), u.n2);
    }
  }
}

void mcscf_dist_amplitude_dot_pair(const char* A1, const char* G1, const char* A2, const char* G2,
                                   double* e1, double* e2, int n1, int n2, int v1, int v2) {
  double s[2] = {0.0, 0.0};
  const std::int64_t La = std::int64_t(n2) * v2 * v2, Lg = std::int64_t(n1) * v1 * v2;
  {
    // The buffers serve both blocks in turn, so they are sized for the longer one.
    MemDoubles x(std::max(La, Lg) + 1), y(std::max(La, Lg) + 1);
    for (int j = 0; j < n2; ++j) {
      if (!owns_index(j)) continue;
      dist_block_read(A1, j, La, x.data(), n2);
      dist_block_read(A2, j, La, y.data(), n2);
      s[0] += 0.25 * vec_dot(x.data(), y.data(), La);
      dist_block_read(G1, j, Lg, x.data(), n2);
      dist_block_read(G2, j, Lg, y.data(), n2);
      // The opposite-spin product gets weight 0.5 here, half of what mcscf_dist_amplitude_dot_open
      // gives its mixed block, so the two results are not interchangeable.
      s[1] += 0.5 * vec_dot(x.data(), y.data(), Lg);
    }
  }
  message(s, 2, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    *e1 = s[0];
    *e2 = s[1];
  }
}

} // namespace talvero
