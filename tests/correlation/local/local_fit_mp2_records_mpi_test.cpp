// Record steps of the relaxed local-fit MP2 on any process count, against
// dense sums written here: the virtual back transform of distributed slices
// with its Lagrangian columns (over an integral-side and a coefficient-side
// partner record), the contraction of a half transform with the stored
// integrals, and the master algebra of trial densities, ov blocks, density
// denominators and sandwiches.
#include "correlation/local/local_fit_exchange_kernels.hpp"
#include "correlation/local/local_fit_mp2_records.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "../../scf/pair_fit_records_support.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_fit_mp2_records_mpi_test {
namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr int kNa = 3;

// Index into a packed lower triangle that accepts its arguments in either order: pk(1, 3) and
// pk(3, 1) both give 3 * 4 / 2 + 1 = 7.
i64 pk(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Pair fit over all atom pairs: c(P, m, k) symmetric in m and k, nonzero
// only for P on the atom of m or of k.
struct FullPairFit {
  // Offsets of the first function of each atom, with the total as an extra last entry, so nA atoms
  // need nA + 1 values.
  std::vector<int> aoOff, fitOff;
  int nA = 0;
  Vec C;
  int n() const { return aoOff[nA]; }
  int M() const { return fitOff[nA]; }
  // No atom pair is screened out, so the fit covers all of them.
  bool partner(int, int) const { return true; }
  // With offsets (0, 2, 5), function 2 belongs to atom 1. f must lie below the last offset, or the
  // search runs past the end.
  int atom(const std::vector<int>& off, int f) const {
    int a = 0;
    while (f >= off[a + 1]) ++a;
    return a;
  }
  double c(int P, int m, int k) const { return C[(i64(P) * n() + m) * n() + k]; }
  // The member order matters: nA is computed from aoOff, which is declared first and therefore
  // already holds the moved-in offsets.
  FullPairFit(std::vector<int> ao, std::vector<int> fit, unsigned seed)
      : aoOff(std::move(ao)), fitOff(std::move(fit)), nA(static_cast<int>(aoOff.size()) - 1) {
    const Vec u = random_values(static_cast<std::size_t>(M()) * n() * n(), seed);
    C.assign(u.size(), 0.0);
    for (int P = 0; P < M(); ++P)
      for (int m = 0; m < n(); ++m)
        for (int k = 0; k <= m; ++k) {
          // Only k <= m is drawn and then mirrored, which makes c symmetric. A value survives if P
          // sits on the atom of m or of k; with m on atom 0 and k on atom 2, every P on atom 1
          // gives zero.
          const int X = atom(fitOff, P);
          const double v = X == atom(aoOff, m) || X == atom(aoOff, k) ? u[(i64(P) * n() + m) * n() + k] : 0.0;
          C[(i64(P) * n() + m) * n() + k] = C[(i64(P) * n() + k) * n() + m] = v;
        }
  }
};

void master_record(const char* name, const Vec& v) {
  // Does nothing on other ranks, so tests can call it from every process, but the record then
  // exists on the master alone and only the master may free it.
  if (!run_state.master) return;
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

// Other ranks get n zeros, so comparisons with the result make sense on the master only. The
// offset first counts doubles, not bytes.
Vec master_get(const char* name, std::size_t n, i64 first = 0) {
  Vec v(n, 0.0);
  if (run_state.master) rec_read(name, 8 * first, v.data(), 8 * static_cast<i64>(n));
  return v;
}

// The length of a sets the range, so b must be at least as long; two empty vectors give 0.
double max_diff(const Vec& a, const Vec& b) {
  double e = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) e = std::max(e, std::fabs(a[k] - b[k]));
  return e;
}

// A half-transformed record of ncol columns, dense (P, m, j) at
// (j n + m) M + P, summed onto the master.
Vec dense_half(const char* name, int ncol, int n, int M) {
  // A process holds L of the n rows, and h.global maps its local row to the function index m. Rows
  // it does not hold stay zero in out, so the sum below assembles the full array. All processes
  // must make this call.
  const ri_half_rows h = ri_load_half_rows(name, ncol);
  Vec out(static_cast<std::size_t>(ncol) * n * M, 0.0);
  for (int j = 0; j < ncol; ++j)
    for (i64 l = 0; l < h.L; ++l)
      for (int P = 0; P < M; ++P)
        out[(i64(j) * n + h.global[static_cast<std::size_t>(l)]) * M + P] = h.column(j)[l * M + P];
  message(out.data(), static_cast<int>(out.size()), MSG_DOUBLE, 0, '+');
  return out;
}

// Runs fn, with squeeze with the memory stack so full that the batched
// steps over the rows of `rows` take one orbital at a time.
template <class Fn>
void with_memory(bool squeeze, const char* rows, int M, Fn&& fn) {
  if (!squeeze) return fn();
  // Doubles per orbital on this process: M for each row it holds. The rows record must therefore
  // exist before the call.
  const double per = double(M) * static_cast<double>(lfx_row_functions(rows).size());
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  // Leaves room for 16 orbitals' worth of doubles counted in bytes per value, plus a little; a
  // process without rows keeps 1024 instead.
  const std::int64_t keep = per > 0.0 ? static_cast<std::int64_t>(16 * per) + 64 : 1024;
  void* block = mem(nullptr, left - keep, 1);
  // Confirms that the filled stack really forces batches of one. Otherwise the squeezed cases
  // would pass without splitting the kNa = 3 orbitals.
  EXPECT_EQ(lfx_batch_size(per, kNa), 1);
  fn();
  // The block goes back only after fn is done, and before later steps need the whole work memory
  // again.
  mem(block, 0, -1);
}

TEST(LocalFitMp2RecordsMpi, ThreeIndexStepsMatchDenseSums) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  // Three atoms need four offsets. Taking them from the system gives the random pair fit the same
  // atom layout as the integrals.
  const FullPairFit pc(std::vector<int>(sys.orbital->atom_first, sys.orbital->atom_first + 4),
                       std::vector<int>(sys.fit->atom_first, sys.fit->atom_first + 4), 8u);
  write_pair_fit_records(pc, rec::ICmnn, rec::Cmnn);
  const int n = sys.nbf(), M = sys.nfit(), nv = n - kNa;
  // pc.c and the dense integrals are indexed with the same n and M below, so a mismatch has to
  // stop the test here.
  ASSERT_EQ(n, pc.n());
  ASSERT_EQ(M, pc.M());
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  // The reference reads the stored integrals back, so it is built from the same values that the
  // steps under test use.
  const Vec T = dense_stored(rec::IMNN, rec::VMNN, n, M);
  const Vec C = random_values(static_cast<std::size_t>(n) * n, 31u);
  master_record(rec::Co, C);
  // Both half transforms take the first kNa columns of C: Smna comes from the fit coefficients,
  // Rmna from the integrals. They serve as the two kinds of partner record below.
  lri_half_transform_pair_fit(rec::Smna, rec::ICmnn, rec::Cmnn, rec::Co, 0, kNa);
  ri_transform_first_index(rec::Rmna, rec::IMNN, rec::VMNN, rec::Co, 0, kNa);
  const auto t = [&](int P, int m, int k) { return T[(i64(P) * n + m) * n + k]; };

  // Distributed slices In_i (M x nv), slice i on process i mod nproc.
  const Vec in = random_values(static_cast<std::size_t>(kNa) * M * nv, 51u);
  {
    const i64 size = i64(M) * nv;
    // Three slices on two processes give (1 + 3) / 2 = 2 on rank 0 and 3 / 2 = 1 on rank 1. On
    // four processes rank 3 holds none, hence the minimum size of 1 below.
    const int held = (run_state.nproc - 1 - run_state.rank + kNa) / run_state.nproc;
    rec_alloc(rec::test::In, 8 * std::max<i64>(1, size * held));
    for (int i = run_state.rank; i < kNa; i += run_state.nproc)
      rec_write(rec::test::In, 8 * (i / run_state.nproc) * size, in.data() + i * size, 8 * size);
  }
  // The flag integrals picks the tensor for the dense reference and must match the partner: t for
  // Rmna, pc.c for Smna.
  const struct {
    record_name<double> partner;
    bool integrals, squeeze;
  } cases[] = {{rec::Rmna, true, false}, {rec::Smna, false, false}, {rec::Smna, false, true}};
  for (const auto& k : cases) {
    // The same random start in every case. As the step adds to Y, the record is written afresh
    // each time.
    const Vec Y0 = random_values(static_cast<std::size_t>(n) * n, 61u);
    master_record(rec::Y, Y0);
    with_memory(k.squeeze, k.partner, M, [&] {
      ri_ov_transform_sliced(rec::test::In, rec::test::Out, k.partner, rec::Co, rec::Y, kNa, kNa, nv);
    });
    const Vec out = dense_half(rec::test::Out, kNa, n, M);
    const Vec Y = master_get(rec::Y, Y0.size());
    // Out is distributed and freed by every process, while Y was allocated on the master only.
    rec_free(rec::test::Out);
    if (run_state.master) rec_free(rec::Y);
    // Not a return: the remaining cases need all processes.
    if (!run_state.master) continue;
    Vec want(out.size(), 0.0), Yref = Y0;
    for (int i = 0; i < kNa; ++i)
      for (int m = 0; m < n; ++m)
        for (int a = 0; a < nv; ++a)
          for (int P = 0; P < M; ++P) {
            const double x = in[(i64(i) * nv + a) * M + P];
            // Back transform of the virtual index, with the virtual orbitals in columns kNa and
            // up: out(P, m, i) = sum_a In_i(P, a) C(m, kNa + a).
            want[(i64(i) * n + m) * M + P] += x * C[m + i64(n) * (kNa + a)];
            double part = 0.0; // (P|m i) of the partner side
            for (int q = 0; q < n; ++q)
              part += (k.integrals ? t(P, m, q) : pc.c(P, m, q)) * C[q + i64(n) * i];
            // Only virtual columns receive terms. Yref starts as Y0, so the comparison also
            // requires the first kNa columns to stay unchanged.
            Yref[m + i64(n) * (kNa + a)] += part * x;
          }
    EXPECT_LT(max_diff(out, want), 1e-11) << k.partner << k.squeeze;
    EXPECT_LT(max_diff(Y, Yref), 1e-10) << k.partner << k.squeeze;
  }

  // Y(q, 1 + j) += sum_m sum_P (P|m j) (P|m q) over the stored integrals,
  // with the whole work memory and one orbital at a time.
  const Vec Z0 = random_values(static_cast<std::size_t>(n) * (kNa + 2), 71u);
  for (bool squeeze : {false, true}) {
    master_record(rec::test::Z, Z0);
    with_memory(squeeze, rec::Rmna, M, [] {
      ri_contract_three_index_gamma(rec::Rmna, rec::IMNN, rec::VMNN, rec::test::Z, 1, kNa);
    });
    if (run_state.master) {
      Vec want = Z0;
      for (int j = 0; j < kNa; ++j)
        for (int q = 0; q < n; ++q)
          for (int m = 0; m < n; ++m)
            for (int P = 0; P < M; ++P) {
              // Rebuilds the half-transformed element (P|m j) from the dense integrals, so the
              // reference does not depend on the Rmna record.
              double x = 0.0;
              for (int l = 0; l < n; ++l) x += t(P, m, l) * C[l + i64(n) * j];
              want[q + i64(n) * (1 + j)] += x * t(P, m, q);
            }
      EXPECT_LT(max_diff(master_get(rec::test::Z, Z0.size()), want), 1e-10) << squeeze;
      // The next pass allocates Z again from Z0, so the squeezed run starts from the same values.
      rec_free(rec::test::Z);
    }
  }
}

// The fit-matrix steps over the half transform of the stored integrals:
// Y(q, 1 + j) = -sum_m sum_PQ (P|m q) W_PQ (Q|m j), overwriting its
// columns, and the in-place product W (P|m j) of every block (every fit
// shell is listed in these rows).
TEST(LocalFitMp2RecordsMpi, FitMatrixStepsMatchDenseSums) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  const int n = sys.nbf(), M = sys.nfit();
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  const Vec T = dense_stored(rec::IMNN, rec::VMNN, n, M);
  const Vec C = random_values(static_cast<std::size_t>(n) * n, 33u);
  // W is symmetric and stored as a packed lower triangle, read through pk in the references.
  const Vec W = random_values(static_cast<std::size_t>(M) * (M + 1) / 2, 35u);
  master_record(rec::Co, C);
  master_record(rec::test::F1, W);
  ri_transform_first_index(rec::Rmna, rec::IMNN, rec::VMNN, rec::Co, 0, kNa);
  // This copy has to be taken before the product at the end overwrites Rmna; both references use
  // the original half transform. It is complete on the master only.
  const Vec half = dense_half(rec::Rmna, kNa, n, M);
  const auto t = [&](int P, int m, int k) { return T[(i64(P) * n + m) * n + k]; };
  const Vec Z0 = random_values(static_cast<std::size_t>(n) * (kNa + 2), 73u);
  for (bool squeeze : {false, true}) {
    master_record(rec::test::Z, Z0);
    // The row size is given as 2 M, so both the memory left free and the batch check count two
    // values per fit function for this step.
    with_memory(squeeze, rec::Rmna, 2 * M, [] {
      ri_contract_three_index_metric(rec::test::Z, rec::IMNN, rec::VMNN, rec::Rmna, rec::test::F1,
                                     1, kNa);
    });
    if (run_state.master) {
      Vec want = Z0;
      for (int j = 0; j < kNa; ++j)
        for (int q = 0; q < n; ++q) {
          double y = 0.0;
          for (int m = 0; m < n; ++m)
            for (int P = 0; P < M; ++P)
              for (int Q = 0; Q < M; ++Q)
                y -= t(P, m, q) * W[pk(P, Q)] * half[(i64(j) * n + m) * M + Q];
          // Assigned, not added: the old contents of columns 1 to 3 must vanish, while columns 0
          // and 4 keep Z0.
          want[q + i64(n) * (1 + j)] = y;
        }
      // Makes the tolerance relative to the largest reference value, but never tighter than 1e-12.
      double scale = 1.0;
      for (double x : want) scale = std::max(scale, std::fabs(x));
      EXPECT_LT(max_diff(master_get(rec::test::Z, Z0.size()), want), 1e-12 * scale) << squeeze;
      rec_free(rec::test::Z);
    }
  }
  // Has to follow both contraction passes, since they read the unmultiplied Rmna that this call
  // replaces.
  ri_rec_local_metric_multiply(rec::Rmna, rec::test::F1, kNa);
  const Vec product = dense_half(rec::Rmna, kNa, n, M);
  if (run_state.master) {
    Vec want(product.size(), 0.0);
    for (int j = 0; j < kNa; ++j)
      for (int m = 0; m < n; ++m)
        for (int P = 0; P < M; ++P)
          for (int Q = 0; Q < M; ++Q)
            want[(i64(j) * n + m) * M + P] += W[pk(P, Q)] * half[(i64(j) * n + m) * M + Q];
    EXPECT_LT(max_diff(product, want), 1e-11);
  }
}

TEST(LocalFitMp2RecordsMpi, MasterAlgebraMatchesDenseForms) {
  init_runtime(64, 64);
  // off = 5 values precede the ov block in X and Out, so each record holds 5 + 3 * 4 = 17 doubles.
  constexpr int n = 7, na = 3, nv = n - na, off = 5;
  const i64 np = i64(n) * (n + 1) / 2;
  const Vec C = random_values(static_cast<std::size_t>(n) * n, 11u);
  const Vec x = random_values(static_cast<std::size_t>(off + na * nv), 12u);
  const Vec P = random_values(static_cast<std::size_t>(np), 13u);
  const Vec J = random_values(static_cast<std::size_t>(np), 14u);
  const Vec F = random_values(static_cast<std::size_t>(n) * na, 15u);
  const Vec e = random_values(static_cast<std::size_t>(n), 16u);
  const Vec out0 = random_values(static_cast<std::size_t>(off + na * nv), 17u);
  const Vec D0 = random_values(static_cast<std::size_t>(np), 18u);
  const Vec W0 = random_values(static_cast<std::size_t>(np), 19u);
  for (const auto& [name, v] :
       {std::pair{rec::Co, &C}, std::pair{rec::X, &x}, std::pair{rec::test::Pm, &P},
        std::pair{rec::test::Jp, &J}, std::pair{rec::test::Fo, &F}, std::pair{rec::test::ev, &e},
        std::pair{rec::test::Out, &out0}, std::pair{rec::test::Dm, &D0},
        std::pair{rec::test::Wm, &W0}})
    master_record(name, *v);
  const auto c = [&](int m, int p) { return C[m + i64(n) * p]; };
  // The virtual index runs fastest behind the offset: a = 2, k = 1 is element 5 + 2 + 4 = 11.
  const auto xv = [&](int a, int k) { return x[off + a + i64(nv) * k]; };

  // The record steps are called on every process; only the master holds the input records and
  // checks the results afterwards.
  ri_rec_three_product(rec::X, off, rec::Co, rec::Da, rec::test::Dna, n, na, 0.5);
  ri_rec_ov_block(rec::test::Out, rec::test::Fo, rec::test::Jp, rec::Co, n, na, off, 2.0);
  ri_rec_mo_density_denominators(rec::test::Dm, rec::test::Wm, rec::X, rec::test::ev, n, na, off);
  ri_rec_packed_sandwich(rec::test::Pm, rec::Co, rec::test::Dn2, rec::test::Da2, n);
  // S1 and S2 need known starting values because the accumulating call adds to them.
  master_record(rec::S1, D0);
  master_record(rec::test::S2, W0);
  // One sandwich feeds two targets, each with its own factor. The last argument 1 adds to the
  // records; the 0 in the next call writes S3 as new, and its null name leaves out the second
  // target.
  ri_rec_packed_sandwich_accumulate(rec::test::Pm, rec::Co, rec::S1, 0.5, "S2", -2.0, n, 1);
  ri_rec_packed_sandwich_accumulate(rec::test::Pm, rec::Co, rec::test::S3, 3.0, nullptr, 0.0, n, 0);
  if (!run_state.master) return;

  // C P C^T and C P of the packed P.
  Vec CP(static_cast<std::size_t>(n) * n, 0.0), CPC(static_cast<std::size_t>(np), 0.0);
  // CP is a full n x n array since C P is not symmetric, whereas C P C^T is, so its lower triangle
  // is enough.
  for (int m = 0; m < n; ++m)
    for (int q = 0; q < n; ++q)
      for (int s = 0; s < n; ++s) CP[m + i64(n) * q] += c(m, s) * P[pk(s, q)];
  for (int m = 0; m < n; ++m)
    for (int q = 0; q <= m; ++q)
      for (int s = 0; s < n; ++s) CPC[pk(m, q)] += CP[m + i64(n) * s] * c(q, s);

  // Trial columns T = C_v x / 2 and their density T C_o^T + C_o T^T.
  Vec Tc(static_cast<std::size_t>(n) * na, 0.0), Da(static_cast<std::size_t>(np), 0.0);
  for (int m = 0; m < n; ++m)
    for (int k = 0; k < na; ++k)
      for (int a = 0; a < nv; ++a) Tc[m + i64(n) * k] += 0.5 * c(m, na + a) * xv(a, k);
  // The density is symmetrized without a factor 1/2, so a diagonal element is 2 sum_k T(m, k) C(m,
  // k).
  for (int m = 0; m < n; ++m)
    for (int q = 0; q <= m; ++q)
      for (int k = 0; k < na; ++k)
        Da[pk(m, q)] += Tc[m + i64(n) * k] * c(q, k) + c(m, k) * Tc[q + i64(n) * k];
  EXPECT_LT(max_diff(master_get(rec::test::Dna, Tc.size()), Tc), 1e-13);
  EXPECT_LT(max_diff(master_get(rec::Da, Da.size()), Da), 1e-13);

  // ov block of C^T (J C_o + F), times 2, added behind the offset.
  Vec ov = out0;
  for (int k = 0; k < na; ++k)
    for (int a = 0; a < nv; ++a)
      for (int m = 0; m < n; ++m) {
        // F is added as it stands, already holding one column per occupied orbital, while J is
        // packed and still has to be multiplied by the occupied columns.
        double g = F[m + i64(n) * k];
        for (int q = 0; q < n; ++q) g += J[pk(m, q)] * c(q, k);
        // Adds to the random start values, so the comparison also checks that the five values
        // before the offset are untouched.
        ov[off + a + i64(nv) * k] += 2.0 * c(m, na + a) * g;
      }
  EXPECT_LT(max_diff(master_get(rec::test::Out, ov.size()), ov), 1e-12);

  // Density and energy-weighted density of the solution.
  Vec Dw = D0, Ww = W0;
  for (int k = 0; k < na; ++k) {
    for (int a = 0; a < nv; ++a) {
      // The virtual-occupied block of the density is overwritten, but the same block of W is only
      // lowered. The row na + a is above k, so this is the stored triangle: a = 0, k = 1 is pk(3,
      // 1) = 7.
      Dw[pk(na + a, k)] = -0.5 * xv(a, k);
      Ww[pk(na + a, k)] -= 0.5 * xv(a, k) * e[k];
    }
    // The occupied diagonals are added to, by 2 and by 2 e_k. The other occupied and all
    // virtual-virtual elements must keep their start values.
    Dw[pk(k, k)] += 2.0;
    Ww[pk(k, k)] += 2.0 * e[k];
  }
  EXPECT_LT(max_diff(master_get(rec::test::Dm, Dw.size()), Dw), 1e-14);
  EXPECT_LT(max_diff(master_get(rec::test::Wm, Ww.size()), Ww), 1e-14);

  // Sandwiches: overwritten, and added with factors.
  EXPECT_LT(max_diff(master_get(rec::test::Dn2, CP.size()), CP), 1e-13);
  EXPECT_LT(max_diff(master_get(rec::test::Da2, CPC.size()), CPC), 1e-13);
  Vec s1 = D0, s2 = W0, s3(static_cast<std::size_t>(np));
  for (i64 q = 0; q < np; ++q) {
    // S1 and S2 keep their start values plus the scaled sandwich, and S3 is the scaled sandwich
    // alone.
    s1[q] += 0.5 * CPC[q];
    s2[q] -= 2.0 * CPC[q];
    s3[q] = 3.0 * CPC[q];
  }
  EXPECT_LT(max_diff(master_get(rec::S1, s1.size()), s1), 1e-13);
  EXPECT_LT(max_diff(master_get(rec::test::S2, s2.size()), s2), 1e-13);
  EXPECT_LT(max_diff(master_get(rec::test::S3, s3.size()), s3), 1e-13);
}

} // namespace
}  // namespace local_fit_mp2_records_mpi_test
} // namespace talvero::test
