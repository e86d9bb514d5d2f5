// Model Hessian: a force-field-like Cartesian Hessian from atomic numbers
// and coordinates alone (stretch, bend, out-of-plane and torsion terms with
// exponentially decaying pair weights).
#pragma once

namespace talvero {

// H receives the packed 3N x 3N model Hessian (3N(3N+1)/2 doubles, zeroed
// first); coords N x 3 doubles (bohr); z N atomic numbers. No messages.
void path_model_hessian(double* H, const double* coords, const int* z, int n);

} // namespace talvero
