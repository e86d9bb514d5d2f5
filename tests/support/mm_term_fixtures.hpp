// Small fixtures of the MM term kernels: parameter records read from text
// (a water set that switches on every form of the coordination steps and
// damped angles between bond arms and between bond and near arms),
// molecules with their bonded (ranked) and near lists as the kernels'
// argument struct, and finite-difference checks of gradients, packed
// Hessians and atom-fastest derivative matrices of Cartesian functions.
#pragma once

#include "models/mm/mm_params.hpp"
#include "models/mm_terms/mm_term_lists.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvero::test {

inline const char* const mm_water_params = R"($mmdata
ta
 1 H
 8 O
fa { s ap op ae ce r0 nv } H 0.8 0 0 0 0 7.0 0  O 1.7 0 0 0 0 8.0 0
sb { si sj a o k } O 1 H 0.9 1.1 1.5 1.8 2  H 0 H 0.6 0.8 1.2 2.5 3  O 0 O 0.5 0.7 1.0 3.0 1  H 0 O 0.3 0.4 1.0 2.0 0
cb { a o m } O 1 H 1.1 1.8 2  O 0 H 0.9 2.5 2
ec { c0 c1 c2 c3 m } H 1 O 1 H 0.1 0.2 0.3 0.4 1  H 1 O 0 H 0.05 -0.1 0.2 0.15 1
$end
)";

// Reads and indexes a whole parameter text (the printed lines are
// dropped); null when refused.
inline mmdata_rec* mm_read_record_text(const std::string& text) {
  std::FILE* f = text_file(text);
  mmdata_rec* r = nullptr;
  capture_stdout([&] {
    r = mm_read_params(f, rec::mmdata);
    if (r) r = mm_params_index(r);
  });
  std::fclose(f);
  return r;
}

// A record read from a whole parameter text that lives on the memory stack
// until the holder goes (it releases the record and all above it).
struct mm_record {
  mmdata_rec* r = nullptr;
  explicit mm_record(const std::string& text) : r(mm_read_record_text(text)) {}
  ~mm_record() {
    if (r) mem(r, 0, -1);
  }
};

// Atoms, types and the symmetric bond (rank 1 for every listed bond) and
// near (every other pair) lists of a molecule.
struct mm_system {
  std::vector<double> x;
  std::vector<int> type;
  std::vector<int> bond_partner, bond_code, bond_offsets, near_partner, near_offsets;
  int n = 0;

  mm_system(std::vector<double> coords, std::vector<int> types,
            const std::vector<std::pair<int, int>>& bonds)
      : x(std::move(coords)), type(std::move(types)), n(static_cast<int>(type.size())) {
    bond_offsets.push_back(0);
    near_offsets.push_back(0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        bool bonded = false;
        for (auto [a, b] : bonds) bonded |= (a == i && b == j) || (a == j && b == i);
        if (bonded) {
          bond_partner.push_back(j);
          bond_code.push_back(1);
        } else {
          near_partner.push_back(j);
        }
      }
      bond_offsets.push_back(static_cast<int>(bond_partner.size()));
      near_offsets.push_back(static_cast<int>(near_partner.size()));
    }
  }

  // The kernels' view of the lists at the coordinates xs (default: x).
  mm_term_lists lists(mmdata_rec* r, const double* xs = nullptr) const {
    return {xs ? xs : x.data(), type.data(),         bond_partner.data(), bond_code.data(),
            near_partner.data(), bond_offsets.data(), near_offsets.data(), r,
            n};
  }
};

// Types H 0, O 1: two waters about 5.4 bohr apart.
inline mm_system mm_water_dimer() {
  return mm_system({0.0, 0.0, 0.0, 1.81, 0.0, 0.1, -0.45, 1.75, -0.05, 5.4, 0.3, 0.2, 6.0, 1.9, 0.4,
                    6.1, -1.2, -0.3},
                   {1, 0, 0, 1, 0, 0}, {{0, 1}, {0, 2}, {3, 4}, {3, 5}});
}

// Central difference (step h) of f(x) by coordinate k.
inline double mm_coordinate_difference(const std::function<double(const std::vector<double>&)>& f,
                                       std::vector<double> x, int k, double h = 1e-5) {
  x[k] += h;
  const double p = f(x);
  x[k] -= 2.0 * h;
  const double m = f(x);
  return (p - m) / (2.0 * h);
}

// Element (r, c) of a packed lower-triangular matrix.
inline double packed_at(const std::vector<double>& H, int r, int c) {
  return r >= c ? H[static_cast<std::size_t>(r) * (r + 1) / 2 + c]
                : H[static_cast<std::size_t>(c) * (c + 1) / 2 + r];
}

// Reads and indexes an "mmdata" group body; null (and a failed check) when
// refused.
inline mmdata_rec* mm_record_from_text(const std::string& body) {
  mmdata_rec* r = mm_read_record_text("$mmdata\n" + body + "$end\n");
  EXPECT_NE(r, nullptr) << body;
  return r;
}

// Type index of a type name of the record.
inline int mm_type_of(const mmdata_rec* r, const char* name) {
  const int k = mm_type_find(r, name, -1);
  EXPECT_GE(k, 0) << name;
  return k < 0 ? 0 : r->names[k].type;
}

// Atoms with types, bonds (with ranks) and near pairs given once each;
// lists() builds the symmetric compressed rows in the given order.
struct MmTermMolecule {
  std::vector<double> x;
  std::vector<int> type;
  std::vector<std::array<int, 3>> bonds; // atom, atom, rank
  std::vector<std::pair<int, int>> near;
  std::vector<int> bond_partner, bond_rank, near_partner, bond_offsets, near_offsets;

  int n() const { return static_cast<int>(type.size()); }
  void add(int t, double a, double b, double c) {
    type.push_back(t);
    x.insert(x.end(), {a, b, c});
  }
  mm_term_lists lists(mmdata_rec* r) {
    const int N = n();
    std::vector<std::vector<std::pair<int, int>>> b(N);
    std::vector<std::vector<int>> m(N);
    for (const auto& e : bonds) {
      b[e[0]].push_back({e[1], e[2]});
      b[e[1]].push_back({e[0], e[2]});
    }
    for (const auto& e : near) {
      m[e.first].push_back(e.second);
      m[e.second].push_back(e.first);
    }
    bond_partner.clear();
    bond_rank.clear();
    near_partner.clear();
    bond_offsets.assign(1, 0);
    near_offsets.assign(1, 0);
    for (int i = 0; i < N; ++i) {
      for (const auto& e : b[i]) {
        bond_partner.push_back(e.first);
        bond_rank.push_back(e.second);
      }
      for (int l : m[i]) near_partner.push_back(l);
      bond_offsets.push_back(static_cast<int>(bond_partner.size()));
      near_offsets.push_back(static_cast<int>(near_partner.size()));
    }
    return {x.data(),           type.data(),         bond_partner.data(), bond_rank.data(),
            near_partner.data(), bond_offsets.data(), near_offsets.data(), r,
            N};
  }
};

// Methanol with a water hydrogen nearby (C, O, H of OH, three H of CH3,
// the far H), the five bonds with their ranks in record r; the caller sets
// the near pairs.
inline MmTermMolecule mm_methanol_and_h(const mmdata_rec* r) {
  const int H = mm_type_of(r, "H"), C = mm_type_of(r, "C"), O = mm_type_of(r, "O");
  MmTermMolecule m;
  m.add(C, 0.0, 0.0, 0.0);
  m.add(O, 2.65, 0.1, -0.1);
  m.add(H, 3.3, 1.7, 0.3);
  m.add(H, -0.7, 1.9, 0.2);
  m.add(H, -0.6, -1.0, 1.6);
  m.add(H, -0.8, -1.1, -1.5);
  m.add(H, 4.1, -1.9, 0.8);
  const int co = mm_bond_rank(r, C, O, 1), oh = mm_bond_rank(r, O, H, 1),
            ch = mm_bond_rank(r, C, H, 1);
  m.bonds = {{0, 1, co}, {1, 2, oh}, {0, 3, ch}, {0, 4, ch}, {0, 5, ch}};
  return m;
}

// Central differences (five-point, step h) of the m values f(x) with
// respect to every coordinate of x: result[v + m k] = d f_v / d x_k.
inline std::vector<double> mm_fd_jacobian(const std::function<std::vector<double>(
                                              const std::vector<double>&)>& f,
                                          std::vector<double> x, double h = 1e-4) {
  const std::size_t m = f(x).size();
  std::vector<double> out(m * x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double x0 = x[k];
    auto at = [&](double d) {
      x[k] = x0 + d;
      return f(x);
    };
    const auto p1 = at(h), m1 = at(-h), p2 = at(2 * h), m2 = at(-2 * h);
    x[k] = x0;
    for (std::size_t v = 0; v < m; ++v)
      out[v + m * k] = (8 * (p1[v] - m1[v]) - (p2[v] - m2[v])) / (12 * h);
  }
  return out;
}

// The same differences by coordinate rows: result[k m + v] = d f_v / d x_k
// (the layout of the kernels' derivative matrices).
inline std::vector<double> mm_fd_jacobian_rows(const std::function<std::vector<double>(
                                                   const std::vector<double>&)>& f,
                                               const std::vector<double>& x, double h = 1e-4) {
  const std::vector<double> J = mm_fd_jacobian(f, x, h);
  const std::size_t K = x.size(), m = K ? J.size() / K : 0;
  std::vector<double> t(J.size());
  for (std::size_t k = 0; k < K; ++k)
    for (std::size_t v = 0; v < m; ++v) t[k * m + v] = J[v + m * k];
  return t;
}

// Elementwise |a - b| <= tol (1 + |b|).
inline void mm_expect_close(const std::vector<double>& a, const std::vector<double>& b,
                            double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t k = 0; k < a.size(); ++k)
    EXPECT_NEAR(a[k], b[k], tol * (1 + std::fabs(b[k]))) << what << " entry " << k;
}

} // namespace talvero::test
