// First-order Fock matrices of a magnetic field from the stored magnetic
// integrals.
#include "scf/response/magnetic_fock.hpp"

#include "integrals/eri/eri_record.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// One stored block (a b | c d) with its six groups: X = (Q'(ab)|cd) and
// Y = (ab|Q'(cd)) with Q'(xy) = -Q(xy). G_k (dense, column-major) collects
// one orientation of every contribution; F_k = G_k - G_k^T.
void contract_block(double* const G[3], const double* D, const double* v, const int* f, int a,
                    int b, int c, int d, int N) {
  const int na = f[a + 1] - f[a], nb = f[b + 1] - f[b];
  const int nc = f[c + 1] - f[c], nd = f[d + 1] - f[d];
  const i64 n = i64(na) * nb * nc * nd;
  auto at = [N](int r, int s) { return r + i64(N) * s; };
  // q runs through the block with d fastest, so the loop nesting must match the storage order of
  // v.
  i64 q = 0;
  for (int ia = 0; ia < na; ++ia) {
    const int pa = f[a] + ia;
    for (int ib = 0; ib < nb; ++ib) {
      const int pb = f[b] + ib;
      const double Dab = D[at(pa, pb)];
      for (int ic = 0; ic < nc; ++ic) {
        const int pc = f[c] + ic;
        const double Dac = D[at(pa, pc)], Dbc = D[at(pb, pc)];
        for (int id = 0; id < nd; ++id, ++q) {
          const int pd = f[d] + id;
          const double Dcd = D[at(pc, pd)], Dad = D[at(pa, pd)], Dbd = D[at(pb, pd)];
          for (int k = 0; k < 3; ++k) {
            // Groups 0 to 2 hold Y and groups 3 to 5 hold X, each n values long. With n = 3, k = 1
            // and q = 2, Y is v[5] and X is v[14].
            const double Y = v[k * n + q], X = v[(k + 3) * n + q];
            if (X == 0.0 && Y == 0.0) continue;
            double* g = G[k];
            // The factor 2 stands for the density elements cd and dc together, which are equal
            // because D is symmetric.
            g[at(pa, pb)] -= 2.0 * Dcd * X;
            g[at(pc, pd)] -= 2.0 * Dab * Y;
            // The four exchange signs follow from the antisymmetry of Q: swapping a and b flips X,
            // swapping c and d flips Y. With X = 3 and Y = 1 the factors on D are 2, -1, 1 and -2.
            g[at(pa, pd)] += 0.5 * Dbc * (X + Y);
            g[at(pb, pd)] += 0.5 * Dac * (Y - X);
            g[at(pa, pc)] += 0.5 * Dbd * (X - Y);
            g[at(pb, pc)] -= 0.5 * Dad * (X + Y);
          }
        }
      }
    }
  }
}

} // namespace

void scf_mag_fock_stored_quiet(double* F, const double* D, const char* stored, int n) {
  timer_op("Magnetic Fock Matrix", '-');
  const i64 N = n, NN = N * (N + 1) / 2, N2 = N * N;
  // Full density, three accumulators, the packed results.
  double* Dfull = mem_take_doubles(4 * N2 + 3 * NN + 1);
  // For N = 2 the square density takes doubles 0 to 3, the accumulators start at 4, 8 and 12, and
  // the packed area at 16.
  double* G[3] = {Dfull + N2, Dfull + 2 * N2, Dfull + 3 * N2};
  double* packed = Dfull + 4 * N2;
  // The packed area first carries the density to all ranks and is later overwritten by the
  // results. D is read on the master alone, so other ranks may pass null.
  if (run_state.master) std::copy_n(D, NN, packed);
  message(packed, static_cast<int>(NN), MSG_DOUBLE, 0, 'b');
  // Both triangles are filled because contract_block looks up elements in whatever order the
  // shells of a block come.
  for (i64 r = 0; r < N; ++r)
    for (i64 s = 0; s <= r; ++s) Dfull[r + N * s] = Dfull[s + N * r] = packed[r * (r + 1) / 2 + s];
  std::fill(G[0], G[0] + 3 * N2, 0.0);

  eri_record_reader reader{};
  eri_record_open(&reader, stored);
  // Must agree with the six groups that contract_block indexes in the values.
  reader.components = 6;
  while (eri_record_next(&reader))
    contract_block(G, Dfull, reader.values, reader.shell_first, reader.a, reader.b, reader.c,
                   reader.d, n);
  eri_record_close(&reader);

  for (int k = 0; k < 3; ++k) {
    double* out = packed + k * NN;
    const double* g = G[k];
    // Code 2: slot (r, s), s < r, holds element (s, r).
    for (i64 r = 0; r < N; ++r) {
      // Taking the difference here lets contract_block store one orientation per contribution. For
      // N = 2, slot 1 gets g[2] - g[1], and the element (1, 0) is its negative.
      for (i64 s = 0; s < r; ++s) out[r * (r + 1) / 2 + s] = g[s + N * r] - g[r + N * s];
      out[r * (r + 1) / 2 + r] = 0.0;
    }
  }
  // Up to this point a rank holds just the contributions of the blocks its own reader delivered.
  message(packed, static_cast<int>(3 * NN), MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy_n(packed, 3 * NN, F);
  mem(Dfull, 0, -1);
  timer_op("Magnetic Fock Matrix", '+');
}

void scf_mag_fock_stored(const char* out, const char* density, const char* stored, int n,
                         bool print) {
  const i64 NN = i64(n) * (n + 1) / 2;
  double* D = mem_take_doubles_master(4 * NN);
  // D holds the packed density followed by the three packed results; the guard avoids pointer
  // arithmetic on a null D.
  double* F = D ? D + NN : nullptr;
  if (run_state.master) rec_read(density, 0, D, 8 * NN);
  // Called on every rank, outside the master branches, because it broadcasts and sums.
  scf_mag_fock_stored_quiet(F, D, stored, n);
  if (run_state.master) {
    rec_write(out, 0, F, 8 * 3 * NN);
    for (int k = 0; k < 3 && print; ++k) {
      std::printf("F%c:\n", "xyz"[k]);
      out_print_matrix(F + k * NN, n, 0, 0);
    }
  }
  mem_give_master(D);
}

} // namespace talvero
