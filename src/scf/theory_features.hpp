// What a theory word asks of the SCF stages: a density functional, a grid, a
// fit basis, the distributed correlated family or a dual basis.
#pragma once

namespace talvero {

// Feature of a theory word: "DFT", "GRID", "FIT", "CI" or "DUAL". Nonzero when
// the word needs it (DFT: 2 for DFT_N4, 1 for the other functional words).
int needs_feature(const char* theory, const char* feature);

} // namespace talvero
