// The packed triples storage: occupied slots, the expansion into blocks and
// the spin test of a packed array.
#include "correlation/spin_orbital/so_triples_storage.hpp"

#include <algorithm>
#include <array>

namespace talvero {

std::vector<int> so_t3_occupied_slots(so_dims d) {
  const int no = d.no;
  std::vector<int> slot(std::size_t(no) * no * no, -1);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) {
        if (i == j || j == k || i == k) continue;
        int o[3] = {i, j, k};
        // Sort the three with the parity of the exchanges.
        int odd = 0;
        for (int p = 0; p < 2; ++p)
          for (int q = 0; q < 2 - p; ++q)
            if (o[q] > o[q + 1]) std::swap(o[q], o[q + 1]), odd ^= 1;
        slot[std::size_t(i + no * (j + no * k))] =
            int(2 * so_t3_packed_index::triple(o[0], o[1], o[2]) + odd);
      }
  return slot;
}

so_virtual_pairs::so_virtual_pairs(so_dims d) : nv(d.nv), np(d.nv * (d.nv - 1) / 2) {
  pos.assign(std::size_t(nv) * nv, -1);
  const bool spin = d.nva >= 0 && d.nva <= d.nv;
  nva = spin ? d.nva : -1;
  int next = 0;
  for (int cls = 0; cls < 3; ++cls) {
    lo[cls] = next;
    for (int f = 0; f < nv; ++f)
      for (int e = 0; e < f; ++e)
        if ((spin ? (e >= nva) + (f >= nva) : 0) == cls) pos[std::size_t(e + nv * f)] = next++;
    hi[cls] = next;
  }
}

so_vvvv_pairs::so_vvvv_pairs(const double* A, const so_virtual_pairs& p)
    : W(std::int64_t(p.np) * p.nv * p.nv), np(p.np), nv(p.nv) {
  const std::int64_t V = nv, VV = V * V;
  for (int y = 0; y < nv; ++y)
    for (int x = 0; x < nv; ++x) {
      double* w = W.data() + np * (x + V * y);
      const double* a = A + VV * (x + V * y);
      for (int f = 0; f < nv; ++f)
        for (int e = 0; e < f; ++e) w[p.at(e, f)] = a[e + V * f] - a[f + V * e];
    }
}

so_t3_block_source so_t3_expand(double* E, double* Ep, const double* P,
                                const std::vector<int>& slots, const so_virtual_pairs& order,
                                so_dims d) {
  const so_t3_packed_index pk(d);
  const std::int64_t V = d.nv, VV = d.vv(), VVV = VV * d.nv, NP = order.np;
  const int nv = d.nv;
  for (std::int64_t ot = 0; ot < pk.no3; ++ot) {
    double* B = E + VVV * ot;
    double* Bp = Ep + NP * V * ot;
    const double* X = P + pk.nv3 * ot;
    std::fill(B, B + VVV, 0.0);
    std::fill(Bp, Bp + NP * V, 0.0);
    std::int64_t vt = 0;
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < c; ++b)
        for (int a = 0; a < b; ++a, ++vt) {
          const double x = X[vt], m = -x;
          B[a + V * b + VV * c] = x;
          B[b + V * c + VV * a] = x;
          B[c + V * a + VV * b] = x;
          B[b + V * a + VV * c] = m;
          B[a + V * c + VV * b] = m;
          B[c + V * b + VV * a] = m;
          Bp[order.at(a, b) + NP * c] = x;
          Bp[order.at(b, c) + NP * a] = x;
          Bp[order.at(a, c) + NP * b] = m;
        }
  }
  return {E, slots.data(), d.no, V, VV, VVV, so_t3_packed_spin_exact(P, d), Ep, &order};
}

bool so_t3_packed_spin_exact(const double* P, so_dims d) {
  if (d.noa < 0 || d.nva < 0 || d.noa > d.no || d.nva > d.nv) return false;
  const so_t3_packed_index pk(d);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) {
        const int alpha = (i < d.noa) + (j < d.noa) + (k < d.noa);
        const double* X = P + pk.nv3 * so_t3_packed_index::triple(i, j, k);
        std::int64_t vt = 0;
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < c; ++b)
            for (int a = 0; a < b; ++a, ++vt)
              if ((a < d.nva) + (b < d.nva) + (c < d.nva) != alpha && X[vt] != 0.0) return false;
      }
  return true;
}

} // namespace talvero
