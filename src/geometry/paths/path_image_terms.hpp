// Terms of one image of a minimum-energy path measured in its own
// redundant internal coordinates: the path tangent carried into Cartesian
// space, the gradient with its tangential part removed, the lengths of the
// segments to the neighbours, and the derivatives of all of these with
// respect to the Cartesian coordinates of the image and its neighbours.
#pragma once

namespace talvero {

struct path_image_input {
  const double* x = nullptr;     // image (v doubles, bohr)
  const double* g = nullptr;     // gradient at x
  const double* H = nullptr;     // packed Hessian at x (derivatives only)
  const double* xm = nullptr;    // previous neighbour (when has_prev)
  const double* xp = nullptr;    // next neighbour (when has_next)
  const double* m = nullptr;     // v per-coordinate weights (masses)
  const double* W = nullptr;     // w coordinate weights
  const int* list = nullptr;     // internal coordinates, ended by kind 0
  int v = 0, w = 0;
  int has_prev = 0, has_next = 0;
  int mode = 1;                  // nonzero: project the tangent out of g
};

// Outputs; the derivative arrays are written only when D0 is given. Dense
// v x v, row a = derivative with respect to coordinate a of the structure.
struct path_image_output {
  double* gperp = nullptr;       // v
  double* D0 = nullptr;          // v x v or null
  double* Dm = nullptr;          // v x v
  double* Dp = nullptr;          // v x v
  double Lm = 0, Lp = 0;         // segment lengths to the neighbours
  double* dLm_x = nullptr;       // v each
  double* dLp_x = nullptr;
  double* dLm_xm = nullptr;
  double* dLp_xp = nullptr;
};

// The terms (derivatives by central differences of the exact terms, the
// gradient following x through H).
void path_ic_image_terms(path_image_output& out, const path_image_input& in);

// Developer check: every derivative of the terms beside its central
// difference (step 0.001; moving x also moves g along the Hessian column),
// with the largest deviation per row. Printing only.
void path_ic_image_check(const path_image_input& in);

} // namespace talvero
