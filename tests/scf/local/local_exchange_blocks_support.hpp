// Hand-made pair-fit records for the local-exchange block builders: a dense
// coefficient array C(P, m, n), symmetric in m and n and zero unless P sits
// on the atom of m or of n and the atoms are partners, written as this
// process's layout and values records; and dense references of every
// builder computed straight from C.
#pragma once

#include "../pair_fit_records_support.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero::test {

// The atoms carry 3, 2, 4 and 1 orbitals and 4, 3, 5 and 2 fit functions, so n() is 10 and M() is
// 14. An instance depends on its seed alone, so the processes build equal arrays without
// exchanging data.
struct PairFitCase {
  std::vector<int> aoOff{0, 3, 5, 9, 10}; // four atoms
  std::vector<int> fitOff{0, 4, 7, 12, 14};
  int nA = 4;
  int n() const { return aoOff[nA]; }
  int M() const { return fitOff[nA]; }
  // Atoms 0 and 3 are no partners.
  bool partner(int A, int B) const { return !((A == 0 && B == 3) || (A == 3 && B == 0)); }
  // Atom holding orbital m, found by scanning the offsets: m = 5 passes the ends 3 and 5 and stops
  // before 9, which gives atom 2. The scan has no bound of its own, so m must stay below n().
  int atom_ao(int m) const { int a = 0; while (m >= aoOff[a + 1]) ++a; return a; }
  int atom_fit(int P) const { int a = 0; while (P >= fitOff[a + 1]) ++a; return a; }
  std::vector<double> C; // (P n + m) n + k
  // The last index runs fastest: with n() = 10, c(1, 2, 3) is element (1 * 10 + 2) * 10 + 3 = 123.
  double& c(int P, int m, int k) { return C[(static_cast<std::size_t>(P) * n() + m) * n() + k]; }
  double c(int P, int m, int k) const { return C[(static_cast<std::size_t>(P) * n() + m) * n() + k]; }

  explicit PairFitCase(unsigned seed) {
    C.assign(static_cast<std::size_t>(M()) * n() * n(), 0.0);
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int P = 0; P < M(); ++P)
      for (int m = 0; m < n(); ++m)
        for (int k = 0; k <= m; ++k) {
          const int A = atom_ao(m), B = atom_ao(k), X = atom_fit(P);
          // A random number is drawn only for entries inside the pattern, so changing partner()
          // also changes the values that follow. For m = 4 on atom 1 and k = 0 on atom 0, P = 0 to
          // 6 get values and the rest stay zero; for m = 9 on atom 3 and k = 0, all P give zero.
          const double v = partner(A, B) && (X == A || X == B) ? u(g) : 0.0;
          c(P, m, k) = v;
          c(P, k, m) = v;
        }
  }

  // Owner of row atom B: B mod nproc.
  void write(const char* layout, const char* values) const {
    write_pair_fit_records(*this, layout, values);
  }
};

// Other processes return without creating anything, so the matching rec_free must run on the
// master only as well.
inline void master_record(const char* name, const std::vector<double>& v) {
  if (!run_state.master) return;
  rec_alloc(name, 8 * static_cast<std::int64_t>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
}

// Off the master this returns n zeros without touching a record, so comparisons with it mean
// something only under a master check.
inline std::vector<double> master_get(const char* name, std::size_t n) {
  std::vector<double> v(n, 0.0);
  if (run_state.master) rec_read(name, 0, v.data(), 8 * static_cast<std::int64_t>(n));
  return v;
}

// The length of a sets the range, so b must be at least as long. Two empty arrays give 0.
inline double block_max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double e = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) e = std::max(e, std::fabs(a[k] - b[k]));
  return e;
}

// Largest absolute element errors, except adjoint, which is the difference of two inner products
// divided by the second. The values count on the master only; elsewhere some members stay zero and
// others hold partial results.
struct BuilderErrors {
  double density = 0, coulomb = 0, exchange = 0, back = 0, adjoint = 0, three = 0, metric = 0;
};

// Collective: every builder against its dense reference (errors on the
// master).
inline BuilderErrors check_builders() {
  PairFitCase pc(5u);
  const int n = pc.n(), M = pc.M(), No = 3;
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  // Packed lower-triangle index that accepts its arguments in either order: pk(4, 2) and pk(2, 4)
  // are both 4 * 5 / 2 + 2 = 12.
  auto pk = [](int m, int k) { return m >= k ? static_cast<std::size_t>(m) * (m + 1) / 2 + k : static_cast<std::size_t>(k) * (k + 1) / 2 + m; };
  BuilderErrors e;
  pc.write(rec::ICmnn, rec::Cmnn);
  // Inputs on the master: two densities, two vectors, orbitals, metric.
  const auto D = random_values(2 * U, 7u);
  const auto v = random_values(2 * static_cast<std::size_t>(M), 8u);
  const auto Cn = random_values(static_cast<std::size_t>(n) * n, 9u);
  // Three packed triangles of 14 * 15 / 2 = 105 elements lie one after another. Only the third,
  // from element 210, is filled; a builder reading either of the others would see zeros and miss
  // the reference.
  std::vector<double> Vp(3 * static_cast<std::size_t>(M) * (M + 1) / 2, 0.0);
  const std::size_t UM = static_cast<std::size_t>(M) * (M + 1) / 2;
  {
    // A positive definite metric in the third block: L L^T + M.
    const auto L = random_values(static_cast<std::size_t>(M) * M, 10u);
    for (int P = 0; P < M; ++P)
      for (int Q = 0; Q <= P; ++Q) {
        // L is a full random square, so L L^T alone is only sure to have no negative eigenvalue.
        // Adding M on the diagonal keeps them all at 14 or above.
        double s = P == Q ? M : 0.0;
        for (int k = 0; k < M; ++k) s += L[P * M + k] * L[Q * M + k];
        Vp[2 * UM + static_cast<std::size_t>(P) * (P + 1) / 2 + Q] = s;
      }
  }
  master_record(rec::test::Dk, D);
  master_record(rec::test::vk, v);
  master_record(rec::Co, Cn);
  master_record(rec::VMM, Vp);

  // These builders run while Cmnn still holds the original coefficients; the back-transform
  // further down replaces them. The exchange step also needs Qmna from the half-transform before
  // it.
  lri_fit_density_pair_fit(rec::ICmnn, rec::Cmnn, rec::test::Dk, rec::test::dk, 2);
  lri_coulomb_from_pair_fit(rec::ICmnn, rec::Cmnn, rec::test::Jk, rec::test::vk, 2);
  // The arguments 1 and No select orbitals 1 to 3, so orbital 0 is left out. The references follow
  // this with row 1 + i of Cn.
  lri_half_transform_pair_fit(rec::Qmna, rec::ICmnn, rec::Cmnn, rec::Co, 1, No);
  lri_exchange_local(rec::test::Kx, rec::Qmna, rec::VMM, No);
  lri_metric_times_vectors(rec::VMM, rec::test::vk, rec::test::wk, M, 2, 0.5, 0.0);
  if (run_state.master) {
    std::vector<double> dref(2 * static_cast<std::size_t>(M), 0.0), Jref(2 * U, 0.0);
    for (int k = 0; k < 2; ++k)
      for (int P = 0; P < M; ++P)
        for (int m = 0; m < n; ++m)
          for (int q = 0; q < n; ++q) {
            // The density sum covers both orders of m and q, so an off-diagonal packed element of
            // D counts twice. The Coulomb matrix is itself packed and takes only q <= m, once per
            // element.
            dref[k * M + P] += pc.c(P, m, q) * D[k * U + pk(m, q)];
            if (q <= m) Jref[k * U + pk(m, q)] += pc.c(P, m, q) * v[k * M + P];
          }
    e.density = block_max_diff(master_get(rec::test::dk, dref.size()), dref);
    e.coulomb = block_max_diff(master_get(rec::test::Jk, Jref.size()), Jref);
    // Half-transformed C^P_ni (orbitals 1 ... No) and K.
    std::vector<double> H(static_cast<std::size_t>(n) * No * M, 0.0); // (m i) P
    for (int m = 0; m < n; ++m)
      for (int i = 0; i < No; ++i)
        for (int P = 0; P < M; ++P)
          for (int q = 0; q < n; ++q)
            H[(static_cast<std::size_t>(m) * No + i) * M + P] += Cn[static_cast<std::size_t>(1 + i) * n + q] * pc.c(P, q, m);
    std::vector<double> Kref(U, 0.0);
    for (int m = 0; m < n; ++m)
      for (int q = 0; q <= m; ++q) {
        double s = 0.0;
        for (int i = 0; i < No; ++i)
          for (int P = 0; P < M; ++P)
            for (int Q = 0; Q < M; ++Q)
              s += H[(static_cast<std::size_t>(m) * No + i) * M + P] * Vp[2 * UM + pk(P, Q)] *
                   H[(static_cast<std::size_t>(q) * No + i) * M + Q];
        // The exchange matrix is compared with its minus sign included: K(m, q) = -sum over i, P,
        // Q of H(m, i, P) V(P, Q) H(q, i, Q).
        Kref[pk(m, q)] = -s;
      }
    e.exchange = block_max_diff(master_get(rec::test::Kx, U), Kref);
    std::vector<double> wref(2 * static_cast<std::size_t>(M), 0.0);
    for (int k = 0; k < 2; ++k)
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q < M; ++Q) wref[k * M + P] += 0.5 * Vp[2 * UM + pk(P, Q)] * v[k * M + Q];
    e.metric = block_max_diff(master_get(rec::test::wk, wref.size()), wref);
  }
  // Back-transform of the half-transformed record H: the values become
  // sum_i c_mi H(n, i, P) over the stored pattern, and the adjoint identity
  // <C, back(H)> = <H, H> holds.
  double hh = 0.0;
  {
    // <H, H> over this process's rows.
    std::int32_t two[2];
    rec_read(rec::Qmna, 0, two, 8);
    const int nA = two[0];
    // The header has 3 nA + 5 integers, here 17. The number of rows on this process is at index 2
    // nA + 4 = 12 and the row atoms start at 13, which leaves room for all four atoms.
    std::vector<std::int32_t> h(3 * nA + 5);
    rec_read(rec::Qmna, 0, h.data(), 4 * static_cast<std::int64_t>(h.size()));
    std::int64_t at = 4 * static_cast<std::int64_t>(h.size());
    for (int r = 0; r < h[2 * nA + 4]; ++r) {
      const int B = h[2 * nA + 5 + r];
      // A row starts with a count and its fit atoms in a fixed nA + 1 integers, then the values.
      // If the row of atom 0 lists atoms 0, 1 and 2, F is 4 + 3 + 5 = 12 and 3 * 3 * 12 = 108
      // doubles follow. The offset must advance past both parts to reach the next row.
      std::vector<std::int32_t> list(nA + 1);
      rec_read(rec::Qmna, at, list.data(), 4 * static_cast<std::int64_t>(list.size()));
      at += 4 * static_cast<std::int64_t>(list.size());
      int F = 0;
      for (int q = 0; q < list[0]; ++q) F += pc.fitOff[list[q + 1] + 1] - pc.fitOff[list[q + 1]];
      std::vector<double> x(static_cast<std::size_t>(pc.aoOff[B + 1] - pc.aoOff[B]) * No * F);
      rec_read(rec::Qmna, at, x.data(), 8 * static_cast<std::int64_t>(x.size()));
      at += 8 * static_cast<std::int64_t>(x.size());
      for (double y : x) hh += y * y;
    }
  }
  // The rows are spread over the processes, so the local squares are summed to give the full <H,
  // H>.
  message(&hh, 1, MSG_DOUBLE, 0, '+');
  lri_back_transform_pair_fit(rec::Qmna, rec::ICmnn, rec::Cmnn, rec::Co, 1, No, 0);
  {
    // Starts from the same coefficients as pc, so entries outside the pattern are already zero. pc
    // itself must stay unchanged, because the reference and the inner product below still need the
    // original C.
    PairFitCase want(5u);
    // Dense back(H)(P, m, k) for m on A, k on B: sum_i c(m, 1+i) H(k, i, P),
    // H(k, i, P) = sum_q c(q, 1+i) C(P, q, k).
    std::vector<double> Hd(static_cast<std::size_t>(n) * No * M, 0.0);
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < No; ++i)
        for (int P = 0; P < M; ++P)
          for (int q = 0; q < n; ++q)
            Hd[(static_cast<std::size_t>(k) * No + i) * M + P] += Cn[static_cast<std::size_t>(1 + i) * n + q] * pc.c(P, q, k);
    // Replace want.C with back(H) restricted to the stored pattern.
    for (int P = 0; P < M; ++P)
      for (int m = 0; m < n; ++m)
        for (int k = 0; k < n; ++k) {
          // An entry is skipped only if it is zero and also outside the pattern, so a stored
          // coefficient that happened to be zero still gets its reference value.
          if (pc.c(P, m, k) == 0.0 && !(pc.partner(pc.atom_ao(m), pc.atom_ao(k)) &&
                                         (pc.atom_fit(P) == pc.atom_ao(m) || pc.atom_fit(P) == pc.atom_ao(k))))
            continue;
          double s = 0.0;
          for (int i = 0; i < No; ++i)
            s += Cn[static_cast<std::size_t>(1 + i) * n + m] * Hd[(static_cast<std::size_t>(k) * No + i) * M + P];
          // Only the order (m, k) is written, unlike in the constructor: the orbital coefficient
          // acts on m and H carries k, so the result is not symmetric in the two.
          want.c(P, m, k) = s;
        }
    // Read this process's values in record order and compare.
    const lri_pair_fit_layout L = lri_read_pair_fit_layout(rec::ICmnn);
    // Counts values, not bytes, and runs on through all the loops, so their nesting must follow
    // the record exactly: row atom B, partner A, fit atom X, then k, m and P fastest. For B = 0
    // and A = 1 this passes 3 * 2 * (4 + 3) = 42 values.
    std::int64_t at = 0;
    double err = 0.0, dot = 0.0;
    for (int r = 0; r < L.nOwn; ++r) {
      const int B = L.own[r];
      for (int q = 0; q < L.partner_count(B); ++q) {
        const int A = L.partner(B, q);
        for (int X : {A, B}) {
          for (int k = L.aoOff[B]; k < L.aoOff[B + 1]; ++k)
            for (int m = L.aoOff[A]; m < L.aoOff[A + 1]; ++m)
              for (int P = L.fitOff[X]; P < L.fitOff[X + 1]; ++P) {
                double got = 0.0;
                rec_read(rec::Cmnn, 8 * at, &got, 8);
                ++at;
                err = std::max(err, std::fabs(got - want.c(P, m, k)));
                dot += got * pc.c(P, m, k);
              }
          // A diagonal pair stores a single fit block. Without this break the block would be
          // counted twice and every later read would be shifted.
          if (A == B) break;
        }
      }
    }
    double both[2] = {err, 0.0};
    message(both, 2, MSG_DOUBLE, 0, '>');
    // The error is combined as a maximum but the inner product as a sum, since each process adds
    // only the part from its own rows.
    message(&dot, 1, MSG_DOUBLE, 0, '+');
    e.back = both[0];
    e.adjoint = std::fabs(dot - hh) / hh;
  }
  // Three-index density: values := sum_k v_k(P) D_k(m, n).
  lri_three_index_density_pair_fit(rec::ICmnn, rec::Cmnn, rec::test::Dk, rec::test::vk, 2);
  {
    // The values have been overwritten once more but keep their layout, so the walk is the same as
    // for the back-transform.
    const lri_pair_fit_layout L = lri_read_pair_fit_layout(rec::ICmnn);
    std::int64_t at = 0;
    double err = 0.0;
    for (int r = 0; r < L.nOwn; ++r) {
      const int B = L.own[r];
      for (int q = 0; q < L.partner_count(B); ++q) {
        const int A = L.partner(B, q);
        for (int X : {A, B}) {
          for (int k = L.aoOff[B]; k < L.aoOff[B + 1]; ++k)
            for (int m = L.aoOff[A]; m < L.aoOff[A + 1]; ++m)
              for (int P = L.fitOff[X]; P < L.fitOff[X + 1]; ++P) {
                double got = 0.0;
                rec_read(rec::Cmnn, 8 * at, &got, 8);
                ++at;
                double w = 0.0;
                // No pattern test is needed here, because the walk visits stored entries only.
                for (int s = 0; s < 2; ++s) w += v[s * M + P] * D[s * U + pk(m, k)];
                err = std::max(err, std::fabs(got - w));
              }
          if (A == B) break;
        }
      }
    }
    message(&err, 1, MSG_DOUBLE, 0, '>');
    e.three = err;
  }
  // Free in reverse order of creation.
  if (run_state.master) rec_free(rec::test::wk);
  if (run_state.master) rec_free(rec::test::Kx);
  // Qmna, Cmnn and ICmnn exist on every process and are freed everywhere, while the records around
  // them belong to the master.
  rec_free(rec::Qmna);
  if (run_state.master) {
    rec_free(rec::test::Jk);
    rec_free(rec::test::dk);
    rec_free(rec::VMM);
    rec_free(rec::Co);
    rec_free(rec::test::vk);
    rec_free(rec::test::Dk);
  }
  rec_free(rec::Cmnn);
  rec_free(rec::ICmnn);
  return e;
}

// Collective: the exchange gradient densities of both forms on slice
// records (slice i on process i mod nproc) against dense formulas; returns
// the largest error (on the master).
inline double check_grad_densities() {
  const int M = 5, width = 3, ns = 4;
  // A slice is 3 columns of 5 fit values, 15 doubles, and slice i starts at element 15 i of the
  // full arrays.
  const std::size_t blk = static_cast<std::size_t>(M) * width, UM = M * (M + 1) / 2;
  auto pk = [](int p, int q) { return p >= q ? static_cast<std::size_t>(p) * (p + 1) / 2 + q : static_cast<std::size_t>(q) * (q + 1) / 2 + p; };
  const auto C = random_values(ns * blk, 21u), R = random_values(ns * blk, 22u),
             G = random_values(ns * blk, 23u), Ph = random_values(ns * blk, 24u),
             P0 = random_values(UM, 25u), Vr = random_values(3 * UM, 26u);
  master_record(rec::VMM, Vr);
  master_record(rec::PMM, P0);
  auto own = [&](const std::vector<double>& all) {
    std::vector<double> v;
    // Picks this process's slices in ascending order: with two processes, rank 1 takes slices 1
    // and 3, or 30 values.
    for (int i = run_state.rank; i < ns; i += run_state.nproc)
      v.insert(v.end(), all.begin() + i * blk, all.begin() + (i + 1) * blk);
    // The extra zero keeps the vector, and so the record, from being empty when there are more
    // processes than slices.
    v.push_back(0.0);
    return v;
  };
  // These strings must name the same records as rec::test::sC, sR, sG and sF, which the builders
  // and the reads below use.
  const char* names[4] = {"sC", "sR", "sG", "sF"};
  const std::vector<double>* data[4] = {&C, &R, &G, &Ph};
  double err = 0.0;
  for (int form = 0; form < 2; ++form) {
    for (int k = 0; k < 4; ++k) {
      const auto v = own(*data[k]);
      // The records are allocated in the first pass only but rewritten in both, since the first
      // form has already changed sG and PMM.
      if (!rec_exists(names[k])) rec_alloc(names[k], 8 * static_cast<std::int64_t>(v.size()));
      rec_write(names[k], 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
    }
    if (run_state.master) rec_write(rec::PMM, 0, P0.data(), 8 * static_cast<std::int64_t>(UM));
    const double b = 2.0;
    if (form == 0) lri_exchange_grad_density_local(rec::test::sG, rec::PMM, rec::test::sC, rec::VMM, ns, width, b, M);
    else lri_exchange_grad_density_robust(b, rec::test::sG, rec::test::sF, rec::PMM, rec::test::sR, rec::test::sC, rec::VMM, ns, width, M);
    // Dense expectations.
    std::vector<double> T = P0, Gw = G, Fw = Ph;
    for (int i = 0; i < ns; ++i)
      for (int j = 0; j < width; ++j) {
        const double* c = C.data() + i * blk + j * M;
        for (int P = 0; P < M; ++P) {
          // The two forms differ in sign: with b = 2 the local form subtracts c[P] c[Q] from the
          // packed matrix and the robust form adds it.
          for (int Q = 0; Q <= P; ++Q) T[pk(P, Q)] += (form ? 0.5 : -0.5) * b * c[P] * c[Q];
          double vc = 0.0;
          for (int Q = 0; Q < M; ++Q) vc += Vr[2 * UM + pk(P, Q)] * c[Q];
          const std::size_t k = i * blk + j * M + P;
          // The local form puts -b V c into G. The robust form puts -b C there and b (V c - R)
          // into F.
          if (form == 0) Gw[k] -= b * vc;
          else {
            Gw[k] -= b * C[k];
            Fw[k] += -b * R[k] + b * vc;
          }
        }
      }
    // In the local form Fw is still Ph, so the comparison with sF checks that this form leaves
    // that record alone.
    const auto g = own(Gw), f = own(Fw);
    // One element shorter than g, which leaves the padding zero out of the reads and comparisons.
    std::vector<double> got(g.size() - 1);
    rec_read(rec::test::sG, 0, got.data(), 8 * static_cast<std::int64_t>(got.size()));
    for (std::size_t k = 0; k < got.size(); ++k) err = std::max(err, std::fabs(got[k] - g[k]));
    rec_read(rec::test::sF, 0, got.data(), 8 * static_cast<std::int64_t>(got.size()));
    for (std::size_t k = 0; k < got.size(); ++k) err = std::max(err, std::fabs(got[k] - f[k]));
    if (run_state.master) err = std::max(err, block_max_diff(master_get(rec::PMM, UM), T));
  }
  message(&err, 1, MSG_DOUBLE, 0, '>');
  for (int k = 3; k >= 0; --k) rec_free(names[k]);
  if (run_state.master) {
    rec_free(rec::PMM);
    rec_free(rec::VMM);
  }
  return err;
}

} // namespace talvero::test
