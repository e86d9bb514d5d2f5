// A small MM0 parameter set that switches on every term of the list-based
// MM0 evaluation (pair, bend, tripod and torsion terms, pair and
// three-centre charge flow, order-specific charges, an excluded bond, charge
// penetration) and molecules that reach each of them: two waters, a
// peroxide, an oxonium-like centre with three bonds, and water boxes of any
// size.
#pragma once

#include "models/mm0/mm0_params.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvero::test {

// Bonds O 1 H carry the excluded Coulomb interaction (kvb < 0) and a charge
// qb; bonds O 2 H the stretch form (keb = 1); O 1 O a bond of its own.
inline const char* const kMm0N2Params = R"(model eq 2 nv 3
type
 O = @8
 H = @1
atom { e cq q0 uq vq a0 r0 } O -0.3 0.5 -0.4 0.2 0.5 1.6 6.0  H -0.1 0.3 0.2 -0.1 0.4 1.2 4.0
bond { ro ar b0 b1 b2 roo aoo rq0 aq0 q0r } O 0 H 1.8 1.1 -0.2 0.05 0.02 1.8 0.9 1.8 0.7 0.05  H 0 H 2.9 0.8 -0.01 0.0 0.01 2.9 0.5 2.9 0.5 0.0  O 0 O 5.2 0.7 -0.02 0.01 0.0 5.2 0.4 5.0 0.3 0.0
bond { kvb keb ro ar b0 b1 b2 roo aoo qb rq0 aq0 q0r } O 1 H -1 0 1.8 1.0 -0.15 0.04 0.01 1.8 0.8 0.01 1.8 0.6 0.06
bond { kvb keb ro b0 b1 roo aoo qb rq0 aq0 q0r } O 2 H 0 1 1.85 -0.1 0.3 1.85 0.7 -0.02 1.85 0.5 0.04
bond { ro ar b0 b1 b2 roo aoo } O 1 O 2.8 0.9 -0.1 0.02 0.01 2.8 0.6
ec { h0s h1s h2s h3s h0rrs h1rrs h2rrs h3rrs } H 1 O 2 H 0.02 0.01 0.03 0.004 0.1 0.05 0.02 0.01  H 1 O 1 H 0.015 0.01 0.02 0.003 0.08 0.04 0.01 0.0  H 0 O 1 H 0.01 0.005 0.002 0.001 0.02 0.0 0.0 0.0  O 1 H 0 O 0.005 0.002 0.001 0.0 0.01 0.0 0.0 0.0  H 1 O 1 O 0.012 0.006 0.01 0.002 0.05 0.02 0.0 0.0
qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs } H 1 O 2 H 0.04 0.02 0.01 0.0 0.1 0.0 0.0 0.0 0.1  H 1 O 1 H 0.03 0.01 0.0 0.0 0.05 0.0 0.0 0.0 0.2  H 1 O 1 O 0.02 0.01 0.0 0.0 0.02 0.0 0.0 0.0 0.15
et { h0t h2t } H 1 H 1 H 2 O 0.02 0.3
ez { h0z h1z h2z h3z h0rz h1rz h2rz h3rz } H 1 O 1 O 1 H 0.01 0.02 -0.01 0.005 0.002 0.001 0.0 0.0  O 0 H 1 O 2 H 0.004 0.003 0.001 0.0 0.001 0.0 0.0 0.0  H 1 O 0 O 2 H 0.003 0.002 0.001 0.0 0.0 0.0 0.0 0.0
)";

inline std::unique_ptr<mm0data_rec> mm0_n2_params(const char* body = kMm0N2Params) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = text_file(std::string("$mm0data\n") + body + "$end\n");
  capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// A molecule in the layout of the molecule record's lists: K partners per
// atom (-1 after the last) with their multiplicities.
struct mm0_n2_molecule {
  std::vector<double> x;
  std::vector<int> z, klist, kmult;
  int K = 4;
  int n() const { return static_cast<int>(z.size()); }
  int add(int zz, double a, double b, double c) {
    z.push_back(zz);
    x.insert(x.end(), {a, b, c});
    klist.insert(klist.end(), K, -1);
    kmult.insert(kmult.end(), K, 0);
    return n() - 1;
  }
  void bond(int i, int j, int m) {
    for (int a : {i, j}) {
      const int other = a == i ? j : i;
      int k = 0;
      while (klist[K * a + k] >= 0) ++k;
      klist[K * a + k] = other;
      kmult[K * a + k] = m;
    }
  }
  // Water at (a, b, c) turned by t about z: O-H of order 1 and 2.
  void water(double a, double b, double c, double t) {
    const int o = add(8, a, b, c);
    const double ct = std::cos(t), st = std::sin(t);
    const int h1 = add(1, a + 1.43 * ct, b + 1.43 * st, c + 1.11);
    const int h2 = add(1, a - 1.43 * ct + 0.1 * st, b - 1.43 * st + 0.1 * ct, c + 1.05);
    bond(o, h1, 1);
    bond(o, h2, 2);
  }
};

// Two waters, a peroxide and a three-bonded oxygen, all within reach of
// each other's near lists. swapped: the oxygen's two order-1 hydrogens are
// numbered (and listed) the other way round.
inline mm0_n2_molecule mm0_n2_cluster(bool swapped = false) {
  mm0_n2_molecule m;
  m.water(0.0, 0.0, 0.0, 0.0);
  m.water(0.3, 0.4, 5.4, 1.2);
  const int o1 = m.add(8, 4.6, 0.2, 1.0), o2 = m.add(8, 5.9, 1.4, 2.5);
  const int h1 = m.add(1, 4.1, -1.4, 1.5), h2 = m.add(1, 7.4, 1.0, 1.8);
  m.bond(o1, o2, 1);
  m.bond(o1, h1, 1);
  m.bond(o2, h2, 1);
  const int c = m.add(8, -3.8, 3.2, 2.0);
  const double ra[3] = {-3.1, 4.8, 2.6}, rb[3] = {-5.5, 3.4, 1.3};
  const double* first = swapped ? rb : ra;
  const double* second = swapped ? ra : rb;
  const int a = m.add(1, first[0], first[1], first[2]),
            b = m.add(1, second[0], second[1], second[2]), d = m.add(1, -3.3, 2.1, 3.4);
  m.bond(c, a, 1);
  m.bond(c, b, 1);
  m.bond(c, d, 2);
  return m;
}

// count waters on a cubic lattice of spacing 5.6 bohr, slightly displaced.
inline mm0_n2_molecule mm0_n2_water_box(int count) {
  mm0_n2_molecule m;
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
  for (int k = 0; k < count; ++k) {
    const int a = k % side, b = (k / side) % side, c = k / (side * side);
    const double s = 0.37 * k;
    m.water(5.6 * a + 0.3 * std::sin(s), 5.6 * b + 0.3 * std::cos(1.3 * s),
            5.6 * c + 0.2 * std::sin(0.7 * s), 0.9 * k);
  }
  return m;
}

} // namespace talvero::test
