// D1FIT task: the ground-state density and its derivatives along a uniform
// field (central differences over seven energy evaluations), fitted in the
// fit basis and written as "df>" result sections.
#pragma once

namespace talvero {

// Collective. The step is the first component of "field" (2^-10 when it is
// zero); "D_fit" keeps the density and the three derivatives; the field is
// zero afterwards.
void scf_field_density_fit_job();

} // namespace talvero
