// Text files of tabulated pair curves written by the NDDO_INTEGRAL task:
// one line per point, the distance then the columns of the table.
#pragma once

#include <span>
#include <string>

namespace talvero {

struct nddo_curve_file {
  std::string dir;     // directory the run names for its curve files (must exist)
  const char* format;  // file name pattern with two int conversions, e.g. "e-%02d-%02d.dat"
  int z1 = 0, z2 = 0;  // atomic numbers filled into the pattern
};

// Writes dir/name: for each point i, x[i] as "%13.10lf" and then
// table[i + j*npoints] for j < ncols as " %13.10lf". Stops the run with a
// message when the name is too long or the file cannot be written. Returns
// the path written.
std::string nddo_write_curve_file(const nddo_curve_file& file, std::span<const double> x,
                                  std::span<const double> table, int npoints, int ncols);

} // namespace talvero
