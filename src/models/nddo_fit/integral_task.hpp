// Task NDDO_INTEGRAL: fits the NDDO one-, two- and three-centre terms of a
// few elements to frozen-atom references over their Gaussian functions, the
// work dealt out over the processes, and prints the groups $nddo1, $nddo2
// (and, with the three-centre fits, $nddo3) of the data file on the master.
#pragma once

namespace talvero {

// Every process; data_file is the NDDO data file (read on the master only).
// Reads the input group $integral on the master.
void nddo_integral_run(const char* data_file);

} // namespace talvero
