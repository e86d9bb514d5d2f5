// Synthetic bond-model parameter sets of the tests (no physical set ships)
// and small molecules in bohr, slightly distorted so that no symmetry hides
// a wrong derivative. Types: hydrogen (one-channel), carbon and oxygen
// (three-channel) and the wildcard label 0 of the four-body term.
//
// The bond-order Gaussians of the bond stabilisation (eb slots 7, 8), the
// two angle sums (ac slots 6, 9 and 10, 13) and the four-body companion sum
// (az slots 3, 4) are summed over every pair, angle or chain: they are
// centred near bond order 1 and steep enough (width times centre squared
// 17 to 21) to be below 1e-7 at bond order 0, so that far-apart molecules
// add.
#pragma once

#include <string>
#include <vector>

namespace talvero::test {

// The pair, bond and one-centre terms, the charge model and their records:
// ob slot-9 flags, a reference radius of 0 (mean of the types' radii), a ub
// override, bond stabilisation (eb slot 6) on C-C and O-O.
inline const std::string kBmPairTerms = R"(
m 7 4
n  0 0 3 2
n  1 0 2 1
n  6 1 5 4
n  8 1 3 2
# slots 3-9 of oa, then the radii
oa  1 1 1 0.5 2.0 1.0 2.0 3.0 2.0
oa  6 4 4 0.5 2.0 1.0 2.0 3.0 2.8 2.4 2.2
oa  8 2 2 0.5 2.0 1.0 2.0 3.0 2.6 2.2 2.0
ob  1  1 0 0 0.1 6
ob  1  6 1 2.1 0.1 6
ob  1  8 1 1.9 0.1 6
ob  6  6 1 2.9 0.1 6 2.5 0.3 8 2.3 0.4 10
ob  6  8 1 2.7 0.1 6 0 0.3 8 2.1 0.4 10
ob  8  8 0 2.7 0.1 6 2.3 0.3 8 2.1 0.4 10
ea  1 -0.5 0.01 5 2 0.02 1.5 0.5 1 2 0.5 1.5
ea  6 -37.8 0.012 5 2 0.03 1.2 0.4 1 1.5 0.5 1.2
ea  8 -75.0 0.015 5 2 0.025 1.4 0.45 1 1.8 0.5 1.4
eb  1  1 0.3 1.2 0.5 0.15
eb  1  6 0.3 1.2 0.5 0.16
eb  1  8 0.3 1.2 0.5 0.17
eb  6  6 0.3 1.2 0.5 0.14 0.1 0.08 0.01 1.2 13 0.5 1.0 0.3
eb  6  8 0.3 1.2 0.5 0.15 0.11 0.09
eb  8  8 0.3 1.2 0.5 0.12 0.1 0.07 0.012 1.2 13 0.4 1.0 0.3
ua  1 0.15 1.5 1.6 0.0002 1.6 10 1.5 1.5 9
ua  6 0.2 1.4 1.8 0.0003 1.9 10 1.7 1.6 9
ua  8 0.3 1.6 1.5 0.0004 1.7 10 1.4 1.7 9
ub  1  6 0.00025 0 0
c0 0.01
)";

// Valence angles alone (the amplitudes of the two angle sums are 0).
inline const std::string kBmAngleTerms = R"(
ac  6 1.2 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16
ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16
ac  1 1.0 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16
ec  1  6  1 0.02 0 0 0.5 2 1 1.5
ec  1  6  6 0.025 0 0 0.4 2 1 1.4
ec  6  6  6 0.03 0 0 0.3 2 1 1.3
ec  1  8  1 0.03 0 0 0.5 2 1 1.5
ec  6  1  6 0.01 0 0 0.2 2 1 1.2
)";

// The angle, three-body and four-body records (wildcard entry included).
inline const std::string kBmManyBodyTerms = R"(
ac  6 1.2 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16
ac  8 1.1 0.3 0.5 0.2 1.5 1.0 1.15 1.2 1.1 16 1.15 1.3 0.6 16
az  6 1.0 0.5 2.0 1.0 20
ec  1  6  1 0.02 0.01 0.01 0.5 2 1 1.5
ec  1  8  1 0.03 0.01 0.01 0.5 2 1 1.5
ey  1  6  1 0.001 2.0 1.0 0.5
ez  0  6  6  0 0.01 0.02 0.005 0.5 0.003
)";

// Appended to the pair and angle terms, switches every remaining term on:
// the two angle sums (ec slots 1 and 2), three-body entries of both
// orientations, a four-body entry of its own for H-C-C-H and wildcard
// entries for every central pair (az records of every type).
inline const std::string kBmEveryTerm = R"(
az  1 0.8 0.4 1.5 1.0 20
az  6 1.0 0.5 2.0 1.0 20
az  8 0.9 0.6 1.8 1.0 20
ec  1  6  1 0.02 0.01 0.012 0.5 2 1 1.5
ec  1  6  6 0.025 0.008 0.01 0.4 2 1 1.4
ec  6  6  6 0.03 0.006 0.009 0.3 2 1 1.3
ec  1  8  1 0.03 0.01 0.011 0.5 2 1 1.5
ec  6  1  6 0.01 0.004 0.005 0.2 2 1 1.2
ec  1  1  1 0 0.003 0.004 0 0 0 1
ey  1  6  1 0.001 2.0 1.0 0.5
ey  6  6  1 0.0015 2.6 0.9 0.4
ey  1  6  6 0.0012 2.4 1.1 0.6
ey  1  8  1 0.001 2.0 1.0 0.5
ey  6  1  6 0.0008 2.8 0.8 0.3
ez  1  6  6  1 0.012 0.018 0.006 0.6 0.004
ez  0  6  6  0 0.01 0.02 0.005 0.5 0.003
ez  0  6  1  0 0.004 0.006 0.002 0.4 0.002
ez  0  8  1  0 0.005 0.007 0.003 0.4 0.002
)";

inline std::string bm_group(const std::string& body) { return "$bmdata\n" + body + "$end\n"; }

struct BmMolecule {
  std::vector<int> z;
  std::vector<double> xyz; // bohr
};

inline const BmMolecule kBmMethane{{6, 1, 1, 1, 1},
    {-0.014506, 0.028994, -0.012818, 1.171365, 1.136503, 1.177134, -1.126190, -1.165181, 1.248009, -1.175116, 1.211607, -1.178720, 1.094775, -1.140741, -1.160519}};
inline const BmMolecule kBmWater{{8, 1, 1},
    {0.028279, -0.095886, -0.098864, 1.380089, 1.080837, 0.017316, -1.433125, 1.136915, -0.036409}};
inline const BmMolecule kBmEthene{{6, 6, 1, 1, 1, 1},
    {0.017501, 0.022345, 1.222966, 0.097370, 0.031555, -1.192587, -0.035168, 1.702293, 2.319976, -0.006033, -1.708384, 2.353565, -0.025361, 1.689968, -2.368994, 0.069216, -1.790021, -2.325605}};
inline const BmMolecule kBmButane{{6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0.024180, -0.915936, 0.002748, 2.474005, 0.717282, -0.018232, 4.793887, -0.877811, 0.028198, 7.196326, 0.748445, 0.046932, -0.642356, -1.968385, 1.763526, -0.659765, -2.015245, -1.755508, -1.911527, -0.299243, -0.025664, 2.328249, 1.967151, 1.651746, 2.473019, 1.906821, -1.764496, 4.813474, -1.940181, 1.714652, 4.692193, -2.164770, -1.661595, 7.838418, 1.958524, 1.737265, 7.942620, 2.030922, -1.667923, 9.170899, 0.354929, 0.035094}};

// A branched alkane and a ring (bohr, distorted): isobutane, whose central
// carbon starts chains in three directions, and cyclopropane, whose
// three-membered ring closes chains j-l-k-i with i bonded to l.
inline const BmMolecule kBmIsobutane{{6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0.044569, -0.034865, -0.034142, 2.792057, 0.044689, -0.991892, -1.311706, 2.372565, -0.945269, -1.402510, -2.314941, -0.943731, 0.055988, 0.047249, 2.035855, 3.364871, -1.982287, -1.237985, 2.768714, 0.947264, -2.768909, 3.882566, 0.992453, 0.370891, -0.031574, 3.937812, -1.197780, -2.273551, 1.955164, -2.756722, -2.865238, 2.985472, 0.333087, -3.342784, -1.916003, -1.253302, -0.534922, -2.944576, -2.771860, -1.188993, -3.953953, 0.352053}};
inline const BmMolecule kBmCyclopropane{{6, 6, 6, 1, 1, 1, 1, 1, 1},
    {1.661929, 0.029014, 0.035423, -0.770496, 1.455288, 0.050679, -0.880110, -1.430625, 0.053203, 2.771894, 0.048108, 1.690971, 2.750306, -0.030411, -1.732135, -1.368136, 2.326623, 1.703394, -1.403471, 2.435011, -1.705499, -1.417856, -2.349391, 1.694038, -1.362914, -2.429845, -1.797173}};

} // namespace talvero::test
