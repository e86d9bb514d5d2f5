/*
 * Writes a column-major table as text, one row per distance, into a file whose name is built from
 * a pattern and two atomic numbers. The name and the array sizes are checked before the file is
 * opened, and a failed check stops the run.
 */
#include "models/nddo_fit/curve_files.hpp"

#include "runtime/output_file.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

[[noreturn]] void file_stop(const std::string& text) {
  std::printf("\n NDDO fit: %s\n", text.c_str());
  std::fflush(stdout);
  run_abort();
}

} // namespace

std::string nddo_write_curve_file(const nddo_curve_file& file, std::span<const double> x,
                                  std::span<const double> table, int npoints, int ncols) {
  if (file.dir.empty()) file_stop("no directory named for the curve files");
  char name[64];
  const int len = std::snprintf(name, sizeof name, file.format, file.z1, file.z2);
  // snprintf returns the length it needed, so 64 or more means the name was cut; 63 characters
  // still fit.
  if (len < 0 || len >= static_cast<int>(sizeof name)) file_stop("curve file name too long");
  std::string path = file.dir;
  if (path.back() != '/') path += '/';
  path += name;
  if (npoints < 0 || ncols < 0 || x.size() < static_cast<std::size_t>(npoints) ||
      table.size() < static_cast<std::size_t>(npoints) * static_cast<std::size_t>(ncols))
    file_stop("curve table smaller than its stated size for " + path);
  OutputFile out(path, " curve file '%s'?");
  std::FILE* f = out.stream();
  for (int i = 0; i < npoints; ++i) {
    std::fprintf(f, "%13.10lf", x[i]);
    // With npoints=100, row 3 of column 2 is table[203].
    for (int j = 0; j < ncols; ++j)
      std::fprintf(f, " %13.10lf", table[i + static_cast<std::size_t>(j) * npoints]);
    std::fprintf(f, "\n");
  }
  out.close();
  return path;
}

} // namespace talvero
