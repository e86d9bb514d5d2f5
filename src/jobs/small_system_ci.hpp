// In-core CI and MP2 driver for small systems.
#pragma once

namespace talvero {

// Collective; reads its settings from the records.
void job_small_system_ci();

} // namespace talvero
