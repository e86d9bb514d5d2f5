// Fock blocks by two-sided transformation of the AO Fock matrices; integral
// blocks from the first-index transformed integrals of each spin, turned into
// the spatial MO integrals (pq|rs) of the three spin pairs and assembled into
// <pq||rs> by the spins of the four spin orbitals.
#include "correlation/spin_orbital/so_blocks.hpp"

#include "correlation/mp2/first_index_transform.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

void gemm_blocks(const double* A, int codeA, const double* B, int codeB, double* C, i64 m, i64 k, i64 n) {
  if (m <= 0 || n <= 0) return;
  mat_mult_blocked(A, B, C, int(m), int(k), int(n), 1.0, 0.0, codeA, codeB, 1);
}

// The full N x N matrix of a packed lower triangle.
void unpack_blocks(const double* packed, double* full, int N) {
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n)
      full[m + i64(N) * n] = full[n + i64(N) * m] = packed[i64(m) * (m + 1) / 2 + n];
}

// A spin orbital: its spin (0 alpha, 1 beta) and its non-core orbital.
struct SpinOrbital {
  int spin, orbital;
};

struct SpinOrbitals {
  std::vector<SpinOrbital> occ, vir;
  explicit SpinOrbitals(const so_orbitals& o) {
    for (int i = 0; i < o.na; ++i) occ.push_back({0, i});
    for (int i = 0; i < o.nb; ++i) occ.push_back({1, i});
    for (int a = 0; a < o.va(); ++a) vir.push_back({0, o.na + a});
    for (int a = 0; a < o.vb(); ++a) vir.push_back({1, o.nb + a});
  }
};

// The Fock matrix C^T F C over the non-core orbitals of one spin (len x len).
void mo_fock(record_name<double> C, record_name<double> F, const so_orbitals& o, double* out) {
  const int N = o.N, len = o.N - o.ncore;
  const i64 NN = i64(N) * N;
  MemDoubles packed(NN), full(NN), c(i64(N) * len), t(i64(N) * len);
  rec_read_as(F, packed.data(), i64(N) * (N + 1) / 2);
  unpack_blocks(packed.data(), full.data(), N);
  rec_read_as(C, c.data(), i64(N) * len, i64(N) * o.ncore);
  gemm_blocks(full.data(), 1, c.data(), 1, t.data(), N, N, len);
  gemm_blocks(c.data(), -1, t.data(), 1, out, len, N, len);
}

// (pq|rs) with p, q of the spin of the first-index record `first` and r, s of
// the spin of the coefficients C, at s + len (r + len (q + len p)).
void mo_integrals(const char* first, record_name<double> Cq, record_name<double> Crs,
                  const so_orbitals& o, double* out) {
  const int N = o.N, len = o.N - o.ncore;
  const i64 np = i64(N) * (N + 1) / 2, L = len, NL = i64(N) * len;
  MemDoubles cq(NL), crs(NL), slot(np * N), X(np * len), full(i64(N) * N), t(NL);
  rec_read_as(Cq, cq.data(), NL, i64(N) * o.ncore);
  rec_read_as(Crs, crs.data(), NL, i64(N) * o.ncore);
  for (int p = 0; p < len; ++p) {
    rec_read(first, 8 * p * np * N, slot.data(), 8 * np * N);
    // X(nu lambda, q) = sum_mu (p mu|nu lambda) C(mu, q).
    gemm_blocks(slot.data(), 1, cq.data(), 1, X.data(), np, N, len);
    for (int q = 0; q < len; ++q) {
      unpack_blocks(X.data() + np * q, full.data(), N);
      gemm_blocks(full.data(), 1, crs.data(), 1, t.data(), N, N, len);
      // (pq|rs) at s + len r: the product C^T (F C) read with r slowest.
      gemm_blocks(t.data(), -1, crs.data(), 1, out + L * L * (q + L * p), len, N, len);
    }
  }
}

} // namespace

std::int64_t so_blocks_work_doubles(const so_orbitals& o) {
  const so_dims d = o.dims();
  const i64 len = o.N - o.ncore, N = o.N, np = N * (N + 1) / 2;
  const i64 largest = std::max({d.oooo(), d.vooo(), d.vvoo(), d.vvvo(), d.vvvv()});
  const i64 transform = 2 * N * len + np * N + np * len + N * N + N * len;
  return 3 * len * len * len * len + largest + 2 * len * len + transform;
}

std::int64_t so_blocks_store_bytes(const so_orbitals& o) {
  const i64 len = o.N - o.ncore;
  return 2 * 8 * len * dcc_first_index_slot_size(o.N);
}

void so_build_spin_orbital_blocks(const so_record_set& r, const so_block_sources& in,
                                  const so_orbitals& o) {
  const so_dims d = o.dims();
  const int len = o.N - o.ncore, No = d.no, Nv = d.nv;
  const i64 L = len, L2 = L * L;
  const SpinOrbitals so(o);

  // Fock blocks.
  {
    MemDoubles fa(L2), fb(L2);
    if (len > 0) {
      mo_fock(in.Ca, in.Fa, o, fa.data());
      mo_fock(in.Cb, in.Fb, o, fb.data());
    }
    auto fock = [&](SpinOrbital p, SpinOrbital q) {
      if (p.spin != q.spin) return 0.0;
      const double* f = p.spin == 0 ? fa.data() : fb.data();
      return f[p.orbital + L * q.orbital];
    };
    std::vector<double> out(std::size_t(std::max({d.oo(), d.vo(), d.vv()})));
    for (int j = 0; j < No; ++j)
      for (int i = 0; i < No; ++i) out[std::size_t(i + i64(No) * j)] = fock(so.occ[std::size_t(i)], so.occ[std::size_t(j)]);
    rec_write_as(r.Foo, out.data(), d.oo());
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) out[std::size_t(a + i64(Nv) * i)] = fock(so.vir[std::size_t(a)], so.occ[std::size_t(i)]);
    rec_write_as(r.Fvo, out.data(), d.vo());
    for (int b = 0; b < Nv; ++b)
      for (int a = 0; a < Nv; ++a) out[std::size_t(a + i64(Nv) * b)] = fock(so.vir[std::size_t(a)], so.vir[std::size_t(b)]);
    rec_write_as(r.Fvv, out.data(), d.vv());
  }

  // The spatial integrals of the three spin pairs.
  MemDoubles Maa(L2 * L2), Mab(L2 * L2), Mbb(L2 * L2);
  if (len > 0) {
    dcc_transform_ao_eri_first_index(rec::ci_Rnnna, in.ao_integrals, in.Ca, o.N, o.ncore, len);
    dcc_transform_ao_eri_first_index(rec::ci_Rnnnb, in.ao_integrals, in.Cb, o.N, o.ncore, len);
    mo_integrals(rec::ci_Rnnna, in.Ca, in.Ca, o, Maa.data());
    mo_integrals(rec::ci_Rnnna, in.Ca, in.Cb, o, Mab.data());
    mo_integrals(rec::ci_Rnnnb, in.Cb, in.Cb, o, Mbb.data());
    rec_free(rec::ci_Rnnnb);
    rec_free(rec::ci_Rnnna);
  }
  // (pr|qs) of spin orbitals p, r of one spin and q, s of one spin.
  auto chem = [&](SpinOrbital p, SpinOrbital r, SpinOrbital q, SpinOrbital s) {
    auto at = [&](const double* M, int w, int x, int y, int z) {
      return M[z + L * (y + L * (x + L * w))];
    };
    if (p.spin == q.spin) {
      // (pr|qs) and (qs|pr) are read at one place, so that exchanging the two
      // electrons of <pq||rs> negates it to the last bit.
      const double* M = p.spin == 0 ? Maa.data() : Mbb.data();
      if (std::pair(p.orbital, r.orbital) > std::pair(q.orbital, s.orbital))
        return at(M, q.orbital, s.orbital, p.orbital, r.orbital);
      return at(M, p.orbital, r.orbital, q.orbital, s.orbital);
    }
    if (p.spin == 0) return at(Mab.data(), p.orbital, r.orbital, q.orbital, s.orbital);
    return at(Mab.data(), q.orbital, s.orbital, p.orbital, r.orbital);
  };
  // <pq||rs> = [p~r, q~s] (pr|qs) - [p~s, q~r] (ps|qr).
  auto anti = [&](SpinOrbital p, SpinOrbital q, SpinOrbital r, SpinOrbital s) {
    double v = 0.0;
    if (p.spin == r.spin && q.spin == s.spin) v += chem(p, r, q, s);
    if (p.spin == s.spin && q.spin == r.spin) v -= chem(p, s, q, r);
    return v;
  };
  const i64 largest = std::max({d.oooo(), d.vooo(), d.vvoo(), d.vvvo(), d.vvvv()});
  MemDoubles out(largest);
  auto block = [&](record_name<double> name, const std::vector<SpinOrbital>& P,
                   const std::vector<SpinOrbital>& Q, const std::vector<SpinOrbital>& R,
                   const std::vector<SpinOrbital>& S) {
    const i64 np = i64(P.size()), nq = i64(Q.size()), nr = i64(R.size()), ns = i64(S.size());
    for (i64 s = 0; s < ns; ++s)
      for (i64 rr = 0; rr < nr; ++rr)
        for (i64 q = 0; q < nq; ++q)
          for (i64 p = 0; p < np; ++p)
            out[p + np * (q + nq * (rr + nr * s))] =
                anti(P[std::size_t(p)], Q[std::size_t(q)], R[std::size_t(rr)], S[std::size_t(s)]);
    rec_write_as(name, out.data(), np * nq * nr * ns);
  };
  block(r.Roooo, so.occ, so.occ, so.occ, so.occ);
  block(r.Rvooo, so.vir, so.occ, so.occ, so.occ);
  block(r.Rvvoo, so.vir, so.vir, so.occ, so.occ);
  block(r.Rvovo, so.vir, so.occ, so.vir, so.occ);
  block(r.Rvvvo, so.vir, so.vir, so.vir, so.occ);
  block(r.Rvvvv, so.vir, so.vir, so.vir, so.vir);
}

} // namespace talvero
