// Small numerical utilities shared by several subsystems.
#pragma once

namespace talvero {

// Test distance in bohr for a bond between atomic numbers Zi and Zj.
// hbond nonzero: r_i + r_j + 4x r_i r_j / (r_i + r_j) (element radii);
// hbond zero: 2x r_H + d_Z when one atomic number is 1 and the other, Z, is
// larger (d the hydrogen-bond distance of Z), else 0. Atomic numbers outside
// 0..105 take the nearest table entry.
double spf_bond_threshold(int Zi, int Zj, int hbond, double x);

} // namespace talvero
