// Closed-shell doubles density blocks: one broadcast block of S (and T)
// per occupied index, every process updating only the blocks it owns.
#include "correlation/doubles/doubles_densities.hpp"

#include <cstdint>

#include "correlation/doubles/dist_amplitudes.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Same dealing rule as the dist_amplitudes records: with 4 processes, index 6 belongs to process
// 2. It serves occupied and virtual dealt indices alike.
int owner_densities(int j) { return j % run_state.nproc; }
bool owns_densities(int j) { return owner_densities(j) == run_state.rank; }

// Each m x m matrix X of the block := f X + g X^T.
void combine_transpose(double* X, int n, int m, double f, double g, double* work) {
  const i64 m2 = i64(m) * m;
  for (int i = 0; i < n; ++i) {
    double* x = X + i * m2;
    // The copy in work (m * m doubles) is needed because x is overwritten in place while its
    // transposed elements are still to be read. With f = 2, g = -1 the pair x(a, b) = 1, x(b, a) =
    // 3 becomes -1 and 5.
    for (i64 e = 0; e < m2; ++e) work[e] = x[e];
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) x[a + i64(m) * b] = f * work[a + i64(m) * b] + g * work[b + i64(m) * a];
  }
}

} // namespace

void mcscf_density_oooo(const char* S, const char* T, const char* P, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, o2 = i64(no) * no, Lp = o2 * no;
  // Sizes are in bytes: 8 per double, no^3 doubles for each owned j. A process that owns no j asks
  // for zero bytes.
  rec_alloc(P, 8 * dist_slots(no) * Lp);
  MemDoubles si(L), t(L), p(Lp), D(o2), w(v2);
  // The accumulation below reads P back before adding to it, so each owned block must first be
  // written with zeros.
  vec_fill(p.data(), Lp, 0.0);
  for (int j = 0; j < no; ++j)
    if (owns_densities(j)) dist_block_write(P, j, Lp, p.data(), no);
  for (int i = 0; i < no; ++i) {
    if (owns_densities(i)) {
      dist_block_read(S, i, L, si.data(), no);
      combine_transpose(si.data(), no, nv, 2.0, -1.0, w.data());
    }
    // The owner of i sends the block already turned into 2S - S^T, so the other processes don't
    // repeat the combination. All processes must reach this call for each i, even those that own
    // no j.
    message(si.data(), int(L), MSG_DOUBLE, owner_densities(i), 'b');
    for (int j = 0; j < no; ++j) {
      if (!owns_densities(j)) continue;
      dist_block_read(T, j, L, t.data(), no);
      dist_block_read(P, j, Lp, p.data(), no);
      // Each m x m matrix counts as one column of length v2, so D(x, y) is the dot product of
      // S~[x, i] and T[y, j].
      mat_mult_blocked(si.data(), t.data(), D.data(), no, int(v2), no, 1.0, 0.0, -1, 1, 1);
      // Each i fills its own slice of P_j. With no = 3, the element x = 1, i = 2, y = 1 lies at 1
      // + 6 + 9 = 16.
      for (int y = 0; y < no; ++y)
        for (int x = 0; x < no; ++x) p[x + no * i + o2 * y] += D[x + i64(no) * y];
      dist_block_write(P, j, Lp, p.data(), no);
    }
  }
}

void mcscf_density_vvoo_vovo(const char* S, const char* T, const char* Pvvoo, const char* Pvovo,
                             int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2;
  MemDoubles ti(L), si(L), pa(L), pb(L), U(v2), w(v2);
  for (int i = 0; i < no; ++i) {
    if (owns_densities(i)) {
      dist_block_read(T, i, L, ti.data(), no);
      dist_block_read(S, i, L, si.data(), no);
      // The factors 4 and -2 make S- = 4S - 2S^T on the owner before the broadcast.
      combine_transpose(si.data(), no, nv, 4.0, -2.0, w.data());
    }
    message(ti.data(), int(L), MSG_DOUBLE, owner_densities(i), 'b');
    message(si.data(), int(L), MSG_DOUBLE, owner_densities(i), 'b');
    for (int j = 0; j < no; ++j) {
      if (!owns_densities(j)) continue;
      dist_block_read(Pvvoo, j, L, pa.data(), no);
      dist_block_read(Pvovo, j, L, pb.data(), no);
      // The block of dealt i holds T[j, i] at inner index j, so the broadcast block serves each
      // owned j and T needs no second read.
      const double* tji = ti.data() + j * v2;
      for (int y = 0; y < nv; ++y)
        for (int x = 0; x < nv; ++x)
          U[x + i64(nv) * y] = tji[x + i64(nv) * y] - 0.5 * tji[y + i64(nv) * x];
      // In matrix form the three products are P_vvoo -= T^T S-, P_vvoo -= S- T^T and P_vovo += 2
      // S- U^T. The factor 1.0 before the transpose flags keeps what earlier i have added.
      for (int k = 0; k < no; ++k) {
        const double* sk = si.data() + k * v2;
        mat_mult_blocked(tji, sk, pa.data() + k * v2, nv, nv, nv, -1.0, 1.0, -1, 1, 1);
        mat_mult_blocked(sk, tji, pa.data() + k * v2, nv, nv, nv, -1.0, 1.0, 1, -1, 1);
        mat_mult_blocked(sk, U.data(), pb.data() + k * v2, nv, nv, nv, 2.0, 1.0, 1, -1, 1);
      }
      dist_block_write(Pvvoo, j, L, pa.data(), no);
      dist_block_write(Pvovo, j, L, pb.data(), no);
    }
  }
  // Symmetrising waits until all i are summed and acts on the whole block, including what the
  // caller had stored there.
  for (int j = 0; j < no; ++j) {
    if (!owns_densities(j)) continue;
    dist_block_read(Pvvoo, j, L, pa.data(), no);
    combine_transpose(pa.data(), no, nv, 0.5, 0.5, w.data());
    dist_block_write(Pvvoo, j, L, pa.data(), no);
  }
}

void mcscf_density_vvvv(const char* S, const char* T, const char* P, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, Lv = nv * v2;
  MemDoubles si(L), ti(L), p(Lv), M(i64(no) * nv), w(v2);
  // Without occupied orbitals the density is zero.
  vec_fill(p.data(), Lv, 0.0);
  // The main loop zeroes P_c in its pass i = 0, which doesn't happen when no is 0; this loop then
  // writes the zeros instead.
  for (int c = 0; c < nv && no == 0; ++c)
    if (owns_densities(c)) dist_block_write(P, c, Lv, p.data(), nv);
  for (int i = 0; i < no; ++i) {
    if (owns_densities(i)) {
      dist_block_read(S, i, L, si.data(), no);
      combine_transpose(si.data(), no, nv, 2.0, -1.0, w.data());
      dist_block_read(T, i, L, ti.data(), no);
    }
    // Both blocks are needed everywhere, because P is dealt over the virtual c and not over i.
    message(si.data(), int(L), MSG_DOUBLE, owner_densities(i), 'b');
    message(ti.data(), int(L), MSG_DOUBLE, owner_densities(i), 'b');
    for (int c = 0; c < nv; ++c) {
      if (!owns_densities(c)) continue;
      if (i == 0) vec_fill(p.data(), Lv, 0.0);
      else dist_block_read(P, c, Lv, p.data(), nv);
      // M(x, d) = T[x, i](d, c).
      for (int d = 0; d < nv; ++d)
        for (int x = 0; x < no; ++x) M[x + i64(no) * d] = ti[x * v2 + d + i64(nv) * c];
      // p is used as a v2 x nv matrix: column d gains the sum over x of S~[x, i] times M(x, d).
      mat_mult_blocked(si.data(), M.data(), p.data(), int(v2), no, nv, 1.0, 1.0, 1, 1, 1);
      dist_block_write(P, c, Lv, p.data(), nv);
    }
  }
  // The loop over a < d visits each pair once and writes both elements; the diagonal a = d needs
  // no change.
  for (int c = 0; c < nv; ++c) {
    if (!owns_densities(c)) continue;
    dist_block_read(P, c, Lv, p.data(), nv);
    // P(a, b, d) := (P(a, b, d) + P(d, b, a)) / 2.
    for (int b = 0; b < nv; ++b)
      for (int d = 0; d < nv; ++d)
        for (int a = 0; a < d; ++a) {
          double& x = p[a + nv * b + v2 * d];
          double& y = p[d + nv * b + v2 * a];
          x = y = 0.5 * (x + y);
        }
    dist_block_write(P, c, Lv, p.data(), nv);
  }
}

void mcscf_density_oooo_pair(const doubles_pair_density_args& a) {
  // One record: per owned j, P_j(x, i, y) += f sum_ab S[x, i] T[y, j] over
  // x, y among nx orbitals and the nd dealt i.
  auto build = [&](const char* S, const char* T, const char* P, int nx, i64 bs, double f) {
    const int nd = a.no_d;
    const i64 L = nx * bs, Lp = i64(nx) * nd * nx;
    rec_alloc(P, 8 * dist_slots(nd) * Lp);
    // The extra element keeps each buffer non-empty when a spin has no occupied or virtual
    // orbitals.
    MemDoubles si(L + 1), t(L + 1), p(Lp + 1), D(i64(nx) * nx + 1);
    vec_fill(p.data(), Lp, 0.0);
    for (int j = 0; j < nd; ++j)
      if (owns_densities(j)) dist_block_write(P, j, Lp, p.data(), nd);
    // S enters as stored, without the 2S - S^T combination of the closed-shell routine.
    for (int i = 0; i < nd; ++i) {
      if (owns_densities(i)) dist_block_read(S, i, L, si.data(), nd);
      message(si.data(), int(L), MSG_DOUBLE, owner_densities(i), 'b');
      for (int j = 0; j < nd; ++j) {
        if (!owns_densities(j)) continue;
        dist_block_read(T, j, L, t.data(), nd);
        dist_block_read(P, j, Lp, p.data(), nd);
        mat_mult_blocked(si.data(), t.data(), D.data(), nx, int(bs), nx, f, 0.0, -1, 1, 1);
        for (int y = 0; y < nx; ++y)
          for (int x = 0; x < nx; ++x) p[x + i64(nx) * i + i64(nx) * nd * y] += D[x + i64(nx) * y];
        dist_block_write(P, j, Lp, p.data(), nd);
      }
    }
  };
  // The same-spin record has both orbitals in the dealt spin and the factor 1/2; the mixed one has
  // x and y in the other spin, nv_o x nv_d matrices and the factor 1.
  build(a.S_same, a.T_same, a.P_same, a.no_d, i64(a.nv_d) * a.nv_d, 0.5);
  build(a.S_mixed, a.T_mixed, a.P_mixed, a.no_o, i64(a.nv_o) * a.nv_d, 1.0);
}

} // namespace talvero
