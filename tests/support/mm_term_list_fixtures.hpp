// Small fixtures of the MM term kernels: a parameter record read from text,
// a molecule with hand-made bonded and near lists, and finite-difference
// checks of gradients, packed Hessians and atom-fastest derivative
// matrices of Cartesian functions.
#pragma once

#include "models/mm/mm_params.hpp"
#include "models/mm/mm_term_lists.hpp"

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

// Reads and indexes an "mmdata" group body; null (and a failed check) when
// refused.
inline mmdata_rec* mm_record_from_text(const std::string& body) {
  std::FILE* f = text_file("$mmdata\n" + body + "$end\n");
  mmdata_rec* r = nullptr;
  capture_stdout([&] {
    r = mm_read_params(f, "mmdata");
    if (r) r = mm_params_index(r);
  });
  std::fclose(f);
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
