// Sine and cosine of half an angle given by its atan2 arguments.
#pragma once

namespace talvero {

// s = sin(phi/2), c = cos(phi/2) for phi = atan2(a, b), formed without
// trigonometric calls and without cancellation; (0, 1) when a = b = 0.
void oos_half_angle_sincos(double* s, double* c, double a, double b);

} // namespace talvero
