// Developer check of the Cartesian-to-internal Hessian transformation,
// called by hand: the internal Hessian of the generated coordinates of
// "Molecule" from "Gradient" and "Hessian", its columns against internal
// Hessian-vector products, and its elements against second differences of
// the quadratic Cartesian model along back-transformed internal
// displacements.
#pragma once

namespace talvero {

// Prints the inputs, the coordinate table, the non-redundant directions,
// the internal Hessian "Hr:", one " hr(%4d)=" line per coordinate with the
// largest difference between the Hessian-vector product and the column,
// and one " H(%3d,%3d)=" line per coordinate pair with the element and its
// difference from the second difference (step 0.001). Master only (reads
// the records on the master); returns the largest difference of the
// second-difference lines.
double test_internal_hessian_check();

} // namespace talvero
