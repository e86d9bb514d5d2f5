// A small hand-written NDDO1 data file of fitted hydrogen terms (no
// physical parameter set: smooth functions of the distance chosen for the
// tests), for jobs of theory NDDO1 on hydrogen clusters.
#pragma once

namespace talvero::test {

inline constexpr const char* kNddoHydrogenTerms = R"($nddo
 eq=0 df=0 vo=0 bf=0 nr=2,0 s=2
 atom=1 L=0 ne=1 E0=-0.45
$end
$basis
1 0
 2 1 -0.5
 1.3 0.45
 0.25 0.65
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

} // namespace talvero::test
