// Configuration-class CI spaces for tests: class tables and list records
// over random integrals, and the Hamiltonian over the space's determinants
// built from creation and annihilation operators (see ci_reference.hpp).
#pragma once

#include "correlation/config_ci/gci_engine.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "ci_reference.hpp"

#include <cstdint>
#include <map>
#include <vector>

namespace talvero::test {

using i64 = std::int64_t;

struct Fixture {
  gci_class_tables_rec t;
  std::vector<int> Kn;
  std::vector<double> H; // dense NT x NT from operators
  i64 NT = 0;
  int n = 0;
};

// Tables and records of a space over random integrals, and the operator
// Hamiltonian over its determinants (lists from the full "ci.Kn" entries).
inline Fixture make(int No, int Nf, int Na, int Nb, int Nv, int level, unsigned seed) {
  Fixture f;
  f.n = No + Nf + Nv;
  const ActiveIntegrals I = random_active_integrals(f.n, seed);
  f.t = corr_gci_class_tables(nullptr, nullptr, nullptr, No, Nf, Na, Nb, Nv, level);
  f.NT = f.t.NT.back();
  const int L = f.t.la() + f.t.lb();
  f.Kn.assign(static_cast<std::size_t>(f.NT * L), 0);
  std::vector<int> Ko(static_cast<std::size_t>(f.t.NTo.back() * L + 1));
  corr_gci_class_tables(f.Kn.data(), Ko.data(), nullptr, No, Nf, Na, Nb, Nv, level);
  // Every process holds the records; only the master's are read.
  rec_write(rec::ci_Fm, 0, I.h.data(), 8 * i64(I.h.size()));
  rec_write(rec::ci_Rmm, 0, I.g.data(), 8 * i64(I.g.size()));
  rec_write(rec::ci_Ko, 0, Ko.data(), 4 * i64(Ko.size()));
  std::map<std::uint64_t, i64> index;
  std::vector<std::uint64_t> bits;
  for (i64 D = 0; D < f.NT; ++D) {
    std::uint64_t x = 0;
    for (int k = 0; k < f.t.la(); ++k) x |= std::uint64_t{1} << f.Kn[D * L + k];
    for (int k = 0; k < f.t.lb(); ++k) x |= std::uint64_t{1} << (f.n + f.Kn[D * L + f.t.la() + k]);
    index[x] = D;
    bits.push_back(x);
  }
  const int n = f.n;
  f.H.assign(static_cast<std::size_t>(f.NT * f.NT), 0.0);
  auto add = [&](std::uint64_t x, i64 J, double v) {
    const auto it = index.find(x);
    if (it != index.end()) f.H[it->second * f.NT + J] += v;
  };
  for (i64 J = 0; J < f.NT; ++J) {
    for (int s1 = 0; s1 < 2; ++s1)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          std::uint64_t x = bits[J];
          double sg = 1.0;
          if (apply_op(x, q + s1 * n, false, sg) && apply_op(x, p + s1 * n, true, sg))
            add(x, J, sg * I.h1[p * n + q]);
        }
    for (int s1 = 0; s1 < 2; ++s1)
      for (int s2 = 0; s2 < 2; ++s2)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
              for (int s = 0; s < n; ++s) {
                std::uint64_t x = bits[J];
                double sg = 1.0;
                if (apply_op(x, q + s1 * n, false, sg) &&
                    apply_op(x, s + s2 * n, false, sg) &&
                    apply_op(x, r + s2 * n, true, sg) &&
                    apply_op(x, p + s1 * n, true, sg))
                  add(x, J, 0.5 * sg * I.full[((p * n + q) * n + r) * n + s]);
              }
  }
  return f;
}

// One element of a process's explicit matrix list ("ci.HI" layout).
struct ListElement {
  double value = 0.0;
  std::int32_t lower = 0, higher = 0;
};

// The elements of this process's list in the order stored.
inline std::vector<ListElement> read_element_list(const char* name) {
  i64 K = 0;
  rec_read(name, 0, &K, 8);
  std::vector<ListElement> e(static_cast<std::size_t>(K));
  for (i64 k = 0; k < K; ++k) {
    std::int32_t idx[2];
    rec_read(name, 8 + 16 * k, &e[k].value, 8);
    rec_read(name, 16 + 16 * k, idx, 8);
    e[k].lower = idx[0];
    e[k].higher = idx[1];
  }
  return e;
}

inline gci_engine_args engine(const Fixture& f) {
  gci_engine_args a;
  a.t = &f.t;
  a.ncorr = f.n;
  a.Fm = rec::ci_Fm;
  a.Rmm = rec::ci_Rmm;
  a.Ko = rec::ci_Ko;
  return a;
}

} // namespace talvero::test
