// A small hand-written NDDO1 data file of fitted hydrogen terms (no
// physical parameter set: smooth functions of the distance chosen for the
// tests), for jobs of theory NDDO1 on hydrogen clusters. Its o function is
// normalised (coefficients 0.45 and 0.65 had norm 0.99408).
#pragma once

#include <string>

namespace talvero::test {

inline constexpr const char* kNddoHydrogenTerms = R"($nddo
 eq=0 df=0 vo=0 bf=0 nr=2,0 s=2
 atom=1 L=0 ne=1 E0=-0.45
$end
$basis
1 0
 2 1 -0.5
 1.3 0.45133885
 0.25 0.65193389
$end
$nddo1
 atom=1 foo=-0.5 goooo=0.6
$end
$nddo2
 atom=1,1
 eij: n=1 a=1.0 c=0.3
 sooij: n=2 a=0.6 c=0.9,0.1
 fooij: n=2 a=0.7 c=-0.5,0.05
 fooii: n=1 a=0.8 c=-0.3
 gooooiijj: n=1 a=0.5 m=1 q=0.9 c=0.05
$end
)";

// The switches of the exact SCF over the Gaussian functions of a data file.
inline constexpr const char* kNddoExactSwitches = "eq=1 df=0 vo=4 bf=1 nr=4,0 s=1";

// A hydrogen data file whose o set is the STO-3G 1s contraction (E0 = 0),
// under the given switches of `$nddo`.
inline std::string nddo_sto3g_hydrogen(const std::string& switches) {
  return "$nddo\n " + switches +
         "\n atom=1 L=0 ne=1 E0=0.0\n$end\n"
         "$basis\n1 0\n 3 1 -0.5\n"
         " 3.42525091 0.15432897\n 0.62391373 0.53532814\n 0.16885540 0.44463454\n$end\n";
}

} // namespace talvero::test
