// A small made-up "$dmdata" section for water (no physical DM parameter set
// ships): types H and O with multipoles up to ranks 1 and 2 and site ranks
// 1, named types hw and ow whose environment patterns match the atoms of a
// water molecule, and nonzero values for every term of the standard
// evaluator, so that each one takes part in the checks; the O-O pair
// amplitudes (both channels) serve the pair-coordinate terms of molecules
// with two oxygens.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace talvero::test {

inline const std::string kDmWaterRecord =
    "$dmdata\n"
    "m 0 2 2 1 2 5\n"
    "n 1 1 0 1 1 1\n"
    "n 8 6 1 4 2 1\n"
    "t 8 ow\n"
    "t 1 hw\n"
    "k 8 ow 2 1 1 1 0 0 1 1 1 0 0\n"
    "k 1 hw 1 8 1 1 0 0\n"
    "ws 0.1 0.7\n"
    "un ow 0.2 0.5\n"
    "un hw 0.1 0.6\n"
    "oa 1 0 0 1.0 2.0\n"
    "oa 8 0 0 2.0 1.5\n"
    "sa 1 1.5 2.0\n"
    "sa 8 1.2 2.5\n"
    "ea 1 1 -0.5 0 0 0 0\n"
    "ea 8 6 -75.0 0 0 0 0 0\n"
    "ua 1 -0.2 1.0 1.2 1.0 2.0\n"
    "ua 8 0.3 1.2 1.0 1.5 2.5\n"
    "ub 1 8 0.05 0.02 0.01 0.03\n"
    "ub 8 1 -0.04 0.01 0.02 0.01\n"
    "ub 1 1 0.01 0.01 0.02 0.02\n"
    "va 1 1 0.8 0.1 1.3\n"
    "va 8 1 0.6 0.05 1.1\n"
    "va 8 2 0.9 0.02 1.0\n"
    "vb hw ow 1 0.02 0.01 0.01 0.03 1.0 2.0\n"
    "vb ow hw 1 -0.03 0.01 0.02 0.02 1.2 1.8\n"
    "vb ow hw 2 0.01 0.005 0.01 0.01 1.1 1.9\n"
    "vb hw hw 1 0.01 0.01 0.01 0.02 0.9 2.5\n"
    "za 1 0 0.01 0.002 0.03\n"
    "za 1 1 0.02 0.003 0.01\n"
    "za 8 0 0.015 0.001 0.02\n"
    "za 8 1 0.01 0.002 0.015\n"
    "zb ow hw 0 0.3 1.2 1.8\n"
    "zb ow hw 1 0.2 1.0 1.9\n"
    "zb hw ow 0 0.25 1.1 1.8\n"
    "zb hw ow 1 0.15 1.0 2.0\n"
    "zb hw hw 0 0.1 0.8 2.8\n"
    "zb hw hw 1 0.1 0.9 2.8\n"
    "ob 1 8 2.0 1.8 1.0\n"
    "ob 1 1 2.0 1.4 1.0\n"
    "ob 8 8 2.0 2.6 1.0 2.0 2.6 1.0\n"
    "eb 1 8 0 0.01 1.5 2.0\n"
    "eb 1 1 0 0.005 1.5 2.8\n"
    "eb 8 8 1 0.02 1.3 2.6 0.015 1.1 2.4\n"
    "rb 1 8 2.2\n"
    "$end\n";

// The water set made to bind water within its typing: its O-H switch
// distance rb is 2.2 bohr, but the core repulsion of kDmWaterRecord (the
// "ua" screening exponents) pushes the bonds past it. Shorter-ranged
// repulsion and attractive coordination-switched pair terms ("eb", O-H and
// H-H) give a bent minimum near r(OH) = 1.73 bohr and 85 degrees; with the
// angle relaxed the symmetric stretch rises by 0.068 hartree from there to
// 2.19 bohr. Every term of the standard evaluator stays on.
inline std::string dm_bound_water_record() {
  std::string r = kDmWaterRecord;
  const char* edits[][2] = {{"ua 1 -0.2 1.0 1.2 1.0 2.0", "ua 1 -0.2 1.0 2.3 1.0 2.0"},
                            {"ua 8 0.3 1.2 1.0 1.5 2.5", "ua 8 0.3 1.2 4.0 1.5 2.5"},
                            {"eb 1 8 0 0.01 1.5 2.0", "eb 1 8 0 -0.95 1.3 1.55"},
                            {"eb 1 1 0 0.005 1.5 2.8", "eb 1 1 0 -0.31 2.4 3.0"}};
  for (const auto& e : edits) r.replace(r.find(e[0]), std::string(e[0]).size(), e[1]);
  return r;
}

// The bound water set made to bind water clusters within the typing, by
// three changes. A is negative semidefinite, so the transfer term c_t A of
// "ws" with c_t > 0 favours charge transfer: between two molecules, where
// the switches are small, the response matrix turns indefinite and the
// energy has a pole (the dimer's between O...O 5.5 and 5.75 bohr); c_t < 0
// keeps it definite. The "ua" bump steepness (slot 3) of 4 keeps the
// neighbour shifts of electronegativity and hardness ("ub") to bonded
// neighbours (with 1 and 1.5 the bump is still 0.07 at 7 bohr). The deeper
// O-H "eb" term stiffens the bonds (r(OH) 1.53 bohr) so that the field of
// the neighbours does not stretch one past its switch.
inline std::string dm_bound_cluster_record() {
  std::string r = dm_bound_water_record();
  const char* edits[][2] = {{"ws 0.1 0.7", "ws -0.1 0.7"},
                            {"ua 1 -0.2 1.0 2.3 1.0 2.0", "ua 1 -0.2 1.0 2.3 4.0 2.0"},
                            {"ua 8 0.3 1.2 4.0 1.5 2.5", "ua 8 0.3 1.2 4.0 4.0 2.5"},
                            {"eb 1 8 0 -0.95 1.3 1.55", "eb 1 8 0 -1.3 1.3 1.55"}};
  for (const auto& e : edits) r.replace(r.find(e[0]), std::string(e[0]).size(), e[1]);
  return r;
}

// Water in bohr (O, H, H), slightly asymmetric so that no derivative
// vanishes by symmetry.
inline constexpr int kDmWaterZ[3] = {8, 1, 1};
inline constexpr double kDmWaterXyz[9] = {0.0, 0.05, 0.12, 0.1, 1.43, -0.98, -0.05, -1.40, -0.95};


// Waters of kDmWaterXyz on a lattice of 5.4 bohr (two by two, then
// upwards), each turned its own way (about z, then about x), so that every
// atom keeps its environment type and no two molecules are alike.
struct DmCluster {
  std::vector<int> z;
  std::vector<double> xyz; // bohr
};
inline DmCluster dm_water_cluster(int waters) {
  DmCluster m;
  for (int w = 0; w < waters; ++w) {
    const double c[3] = {5.4 * (w % 2), 5.4 * ((w / 2) % 2), 5.4 * (w / 4)};
    const double a = 0.9 * w + 0.3, b = 0.5 * w - 0.2;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    for (int at = 0; at < 3; ++at) {
      const double* x = kDmWaterXyz + 3 * at;
      const double u = ca * x[0] - sa * x[1], v = sa * x[0] + ca * x[1];
      m.z.push_back(kDmWaterZ[at]);
      m.xyz.insert(m.xyz.end(), {c[0] + u, c[1] + cb * v - sb * x[2], c[2] + sb * v + cb * x[2]});
    }
  }
  return m;
}

// A small molecule for the pair-coordinate kernels: five atoms in bohr, no
// symmetry, flags (1, 0, 1, 0, 1) so that every pair kind occurs, a flagged
// atom before and after a plain one, and a pair of two plain atoms.
inline constexpr int kDmPairN = 5;
inline constexpr int kDmPairFlags[kDmPairN] = {1, 0, 1, 0, 1};
inline constexpr double kDmPairXyz[3 * kDmPairN] = {0.1,  0.2,  -0.1, 1.9, 0.4,  0.3, -0.4, 2.1,
                                                    0.5,  -1.7, -0.9, 0.6, 0.8,  -0.6, 2.2};

} // namespace talvero::test
