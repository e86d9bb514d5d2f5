// Fixtures of the MM drivers: a parameter set of our own (no physical
// force field) for H, C and O that switches on the terms both theories
// share, with per kind the entry that adds the MM_1-only fields, and
// methanol beside a water molecule with its k-lists.
#pragma once

#include "models/mm/mm_driver_setup.hpp"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test {

// One kind of the set: the entry lines read by both theories and, where
// theory MM_1 reads more, the lines that switch those fields on (empty:
// the kind is the same in both).
struct mm_driver_kind {
  const char* common;
  const char* mm1_only;
  // The kind's name: the first word of its lines.
  std::string name() const {
    const std::string t = *common ? common : mm1_only;
    return t.substr(0, t.find(' '));
  }
};

// In the record's kind order.
inline const mm_driver_kind kMmDriverKinds[] = {
    {"ea { e } H -0.5 C -37.7 O -75.0\n", ""},
    {"fa { s ap op ae ce r0 } H 1 1.1 1.0 0.9 0.6 6.0 C 4 0.9 1.4 1.2 0.8 7.0"
           " O 2 1.3 1.2 1.0 0.7 6.5\n", ""},
    {"qa { cq q a b c6 u1 u2 } H 1.6 0.1 1.1 0.6 1.5 0.05 0.4 C 2.2 -0.2 0.9 0.8 3.0"
           " -0.03 0.3 O 2.5 -0.2 1.3 1.0 2.4 0.08 0.5\n",
     "qa { cq q a b c6 u1 u2 u3 us us2 uss } H 1.6 0.1 1.1 0.6 1.5 0.05 0.4 0.2 0.03 0.02"
     " 0.01 C 2.2 -0.2 0.9 0.8 3.0 -0.03 0.3 0.1 -0.02 0.01 0.005 O 2.5 -0.2 1.3 1.0 2.4"
     " 0.08 0.5 0.3 0.04 -0.01 0.02\n"},
    {"pa { L L1 a1 a2 a3 a10 a1l v1 v2 v3 h b nh }"
           " O 3 1 1.2 0.9 0.8 1.4 1.0 0.7 0.6 0.5 6.0 0 1"
           " H 1 1 1.5 1.1 1.0 1.6 1.3 0.9 0.4 0.3 2.4 2.0 2"
           " C 1 0 1.1 1.0 0.9 1.2 1.1 0.8 0.5 0.4 0 0 0\n",
     "pa { L L1 Lt a1 a2 a3 a10 a1l v1 v2 v3 h b nh u1 u2 u3 u1s u2s u3s }"
     " O 3 1 2 1.2 0.9 0.8 1.4 1.0 0.7 0.6 0.5 6.0 0 1 0.1 0.05 0.02 0.03 0.01 0.01"
     " H 1 1 1 1.5 1.1 1.0 1.6 1.3 0.9 0.4 0.3 2.4 2.0 2 0.08 0 0 0.02 0 0"
     " C 1 0 3 1.1 1.0 0.9 1.2 1.1 0.8 0.5 0.4 0 0 0 0.05 0.04 0.03 0.01 0.02 0.01\n"},
    {"eb { b0 b1 b2 a o ce ae mv m }"
           " O 1 H 0.1 0.3 -0.2 1.1 0.2 0.5 1.2 1 6"
           " C 1 H -0.05 0.2 0.1 0.9 0.1 0.4 0.8 1 3"
           " C 1 O 0.2 -0.1 0.05 0.8 0.3 0.6 0.9 0 1\n",
     "eb { b0 b1 b2 ci cj w a o ce ae mv m }"
     " O 1 H 0.1 0.3 -0.2 0.04 -0.03 0.6 1.1 0.2 0.5 1.2 1 6"
     " C 1 H -0.05 0.2 0.1 0.02 0.05 0.4 0.9 0.1 0.4 0.8 1 3"
     " C 1 O 0.2 -0.1 0.05 0.03 0.06 0.5 0.8 0.3 0.6 0.9 0 1\n"},
    {"", "fb { c1 c2 c3 c1i c2i c3i c1j c2j c3j a o k }"
               " O 1 H 0.04 0.06 -0.02 0.03 -0.04 0.02 0.06 0.01 -0.024 0 0 1"
               " C 1 H 0.07 -0.04 0.02 0.024 0.014 -0.018 0.04 -0.02 0.012 1.1 2.1 0\n"},
    {"qb { q a o k } O 1 H 0.15 1.1 1.9 1 C 1 H -0.05 1.3 2.2 2 C 1 O 0.12 0.9 2.5 3\n",
     "qb { q qi qj qii qjj qij q1i q2i q3i q1j q2j q3j w a o hi hj g k }"
     " O 1 H 0.15 0.05 -0.04 0.03 0.02 -0.01 0.06 0.02 0.01 -0.03 0.04 0.02 0.7 1.1 1.9"
     " 0.05 0.03 0.01 1"
     " C 1 H -0.05 0.03 0.02 -0.02 0.01 0.015 0.02 0.01 0.03 0.02 -0.01 0.01 0.5 1.3 2.2"
     " 0.02 -0.01 0.02 2"
     " C 1 O 0.12 -0.02 0.04 0.01 -0.03 0.02 0.01 -0.02 0.03 0.05 0.01 -0.02 0 0.9 2.5"
     " 0.04 0.02 -0.01 3\n"},
    {"", "ql { q1 q2 q3 w a o k } O 1 H 0.2 0.3 -0.1 1 0 0 1"
               " H 1 O -0.04 0.025 0.015 0.6 1.0 1.9 0 C 1 O 0.015 0.04 0.03 0 0 0 1\n"},
    {"sb { si sj a o k } O 1 H 1 1 1.0 2.0 1 C 1 H 1 1 0 0 0 C 1 O 1 1 1.0 2.5 1\n",
     "sb { si sj a o k } O 1 H 0.8 0.6 1.0 2.0 1 C 1 H 0.7 0.9 0 0 0 C 1 O 0.9 0.8 1.0 2.5 1\n"},
    {"", "tb { c1 c2 c3 a o k } O 1 H 0.07 -0.04 0.03 0 0 1 H 1 O 0.05 0.06 -0.02 1.1 1.8 0"
               " C 1 H -0.03 0.08 0.05 0.9 2.0 0 C 1 O 0.06 0.02 -0.07 0 0 1"
               " O 0 H 0.03 0.07 0.02 1.0 2.2 0\n"},
    {"ub { c c2 a o k } O 1 H 0.05 0 1.2 1.9 1 H 1 O -0.04 0 1.0 1.8 1"
           " C 1 H 0.03 0 1.1 2.1 1 H 0 O 0.02 0 0 0 1\n", ""},
    {"pb { c1 c2 c3 c1i c2i c3i a o k } O 1 H 0.2 0.1 0.05 0.03 0.02 0.01 1.0 1.8 0"
           " H 1 O 0.15 0.05 0 0.02 0 0 1.1 1.9 0 H 1 C 0.1 0 0 0.01 0 0 0.9 2.1 0"
           " O 0 H 0.05 0.02 0 0.01 0 0 1.0 2.2 0\n",
     "pb { c1 c2 c3 c1i c2i c3i c1j c2j c3j w a o k }"
     " O 1 H 0.2 0.1 0.05 0.03 0.02 0.01 0.02 -0.01 0.01 0.5 1.0 1.8 0"
     " H 1 O 0.15 0.05 0 0.02 0 0 0.01 0 0 0.3 1.1 1.9 0"
     " H 1 C 0.1 0 0 0.01 0 0 0.02 0 0 0 0.9 2.1 0"
     " O 0 H 0.05 0.02 0 0.01 0 0 0.01 0.01 0 0 1.0 2.2 0\n"},
    {"vb { c1 c2 c3 a o k } O 1 H 0.07 -0.04 0.03 1.1 1.8 0 H 1 O 0.05 0 0 1.0 1.9 0\n",
     ""},
    {"qcb { a o } O 1 H 1.2 1.9 C 1 H 1.0 2.1 C 1 O 0.8 2.6 O 1 C 0.9 2.6\n", ""},
    {"cb { a o m } O 1 H 1.2 1.9 2 C 1 H 1.0 2.1 2 C 1 O 0.8 2.6 0 O 1 C 0.9 2.6 2\n",
     ""},
    {"ec { c0 c1 c2 c3 m } H 1 O 1 C 0.05 0.1 -0.08 0.03 1 H 1 C 1 H 0.02 -0.04 0.06"
           " 0.01 -1 H 0 O 1 H 0.01 0.02 0.01 0 1\n", ""},
    {"qc { c0 c1 c2 c3 db c0r c1r c2r c3r ar m } H 1 O 1 C 0.05 0.1 -0.08 0.03 0.4 0.2 0"
           " 0 0 0.7 1 H 1 C 1 H 0.02 -0.04 0.06 0.01 0.3 0.05 0.1 -0.02 0.03 0.9 2\n", ""},
    {"uc { c0 c1 c2 c3 da db m } H 1 C 1 O 0.03 0.05 0.02 -0.04 0.9 -0.6 1\n", ""},
    {"usc { c0 c1 c2 c3 da db m } H 1 C 1 H 0.03 0.02 -0.01 0.05 0.8 -0.4 2\n", ""},
};

// The group text: the common entries, with the MM_1-only entries of the
// kinds named in mm1 (space separated; "all" for every kind).
inline std::string mm_driver_params(const std::string& mm1 = "") {
  std::string t = "$mmdata\nta\n  1 H\n  6 C\n  8 O\n";
  const std::string list = " " + mm1 + " ";
  for (const mm_driver_kind& k : kMmDriverKinds) {
    const bool on =
        *k.mm1_only && (mm1 == "all" || list.find(" " + k.name() + " ") != std::string::npos);
    t += on ? k.mm1_only : k.common;
  }
  return t + "$end\n";
}

// Atoms with their atomic numbers, type names and k-lists (bond order 1).
struct mm_driver_molecule {
  std::vector<double> x;
  std::vector<int> z;
  std::vector<char> names;
  std::vector<int> klist, kmult;
  int K = 4;

  int n() const { return static_cast<int>(z.size()); }
  // An atom whose type name is the one letter t.
  void add(int Z, char t, double a, double b, double c) {
    z.push_back(Z);
    x.insert(x.end(), {a, b, c});
    char s[32] = {t};
    names.insert(names.end(), s, s + 32);
    klist.insert(klist.end(), static_cast<std::size_t>(K), -1);
    kmult.insert(kmult.end(), static_cast<std::size_t>(K), 0);
  }
  void bond(int i, int j) {
    for (int a : {i, j}) {
      const int b = a == i ? j : i;
      for (int k = 0; k < K; ++k)
        if (klist[K * a + k] < 0) {
          klist[K * a + k] = b;
          kmult[K * a + k] = 1;
          break;
        }
    }
  }
  // The "$molecule" group (bohr) with the type names and the k-lists.
  std::string group(const std::string& options = "") const {
    std::ostringstream t;
    t.precision(17);
    t << "$molecule units=b" << options << "\n cartesian\n";
    for (int i = 0; i < n(); ++i) {
      t << " " << z[i] << " " << x[3 * i] << " " << x[3 * i + 1] << " " << x[3 * i + 2]
        << " type=" << &names[32 * i];
      for (int k = 0; k < K && klist[K * i + k] >= 0; ++k)
        t << (k == 0 ? " k=" : ",") << klist[K * i + k] + 1 << "(" << kmult[K * i + k] << ")";
      t << "\n";
    }
    return t.str() + "$end\n";
  }
  mm_molecule_view view(const double* xs = nullptr) const {
    return {xs ? xs : x.data(), z.data(), names.data(), klist.data(), kmult.data(), K, n()};
  }
};

// Methanol with a water molecule whose hydrogen points at the hydroxyl
// oxygen (bohr).
inline mm_driver_molecule mm_driver_methanol_water() {
  mm_driver_molecule m;
  m.add(6, 'C', 0.0, 0.0, 0.0);
  m.add(8, 'O', 2.65, 0.1, -0.1);
  m.add(1, 'H', 3.3, 1.7, 0.3);
  m.add(1, 'H', -0.7, 1.9, 0.2);
  m.add(1, 'H', -0.6, -1.0, 1.6);
  m.add(1, 'H', -0.8, -1.1, -1.5);
  m.add(8, 'O', 6.4, -1.3, 1.1);
  m.add(1, 'H', 4.9, -0.6, 0.5);
  m.add(1, 'H', 6.6, -3.0, 0.5);
  for (auto [i, j] : {std::pair{0, 1}, {1, 2}, {0, 3}, {0, 4}, {0, 5}, {6, 7}, {6, 8}})
    m.bond(i, j);
  return m;
}

// A cyclic water trimer (bohr), each water donating to the next.
inline mm_driver_molecule mm_driver_water_trimer() {
  mm_driver_molecule m;
  const double pi = 3.141592653589793;
  for (int w = 0; w < 3; ++w) {
    const double t = 2.0 * pi * w / 3.0, c = std::cos(t), s = std::sin(t);
    auto at = [&](int Z, char type, double x, double y, double z) {
      m.add(Z, type, c * x - s * y, s * x + c * y, z + 0.3 * w);
    };
    at(8, 'O', 3.1, 0.0, 0.0);
    at(1, 'H', 1.6, 1.1, 0.2);
    at(1, 'H', 3.6, 0.4, -1.6);
    m.bond(3 * w, 3 * w + 1);
    m.bond(3 * w, 3 * w + 2);
  }
  return m;
}

} // namespace talvero::test
