// ISOGRID task: an even point set on an isodensity surface, read from the
// input group `isogrid` and written as the result sections "$isogrid"
// ("ig>"), the points with their frames and curvatures ("mg>") and "$molx"
// ("m>").
#pragma once

namespace talvero {

// Collective, after the energy evaluation; returns the point count (< 1
// when nothing was done).
int prop_isogrid_task();
// Master: reads the group `isogrid` as the task will (settings and point
// lists) and stops the run on a fault in it; stores nothing.
void prop_check_isogrid_input();

// Master: the three result sections from the molecule, the energy, the
// points record (14n doubles) and the unique-points record (3m doubles);
// fa = (f, a).
void prop_isogrid_write(const char* molecule, const char* energy, const char* points,
                        const char* unique, const char* tag, const char* point_tag, double p,
                        const char* molx_tag, const double* fa, int n, int m);

} // namespace talvero
