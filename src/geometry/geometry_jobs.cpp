// Placeholders until the geometry, path and dynamics drivers are built.
#include "geometry/geometry_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {} // namespace talvero
