// The basis description as a result section, for scripts that rebuild the
// atomic shells of a run.
#pragma once

namespace talvero {

// The basis description of the molecule: atomic numbers, highest angular
// momentum and shell counts per l of each atom and the electron counts as
// group `group`; with group2 also the radial integral of every contracted
// shell (key "s").
void out_write_basis_group(const char* molecule, const char* basis, const char* group,
                           const char* group2, const char* tag);

} // namespace talvero
