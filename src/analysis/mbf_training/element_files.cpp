/*
 * Writes contracted functions to one text file per element. The writer builds each file name from
 * a pattern and the atomic number, stops the run if that fails, and then prints a header and one
 * coefficient table for each l.
 */
#include "analysis/mbf_training/element_files.hpp"

#include "analysis/mbf_training/training_set.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

bool mbf_element_file_name(std::string* name, const char* pattern, int z) {
  // The name is built here and handed over at the end, so a failure leaves the caller's string
  // unchanged. A % at the end of the pattern is followed by the terminator and is refused.
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      out.push_back(*p);
    } else if (p[1] == 'd') {
      out += std::to_string(z);
      ++p;
    } else if (p[1] == '%') {
      out.push_back('%');
      ++p;
    } else {
      return false;
    }
  }
  if (out.size() >= static_cast<std::size_t>(mbf_training_slot)) return false;
  *name = out;
  return true;
}

void mbf_write_element_files(const char* pattern, const double* const* u, const mbf_block_table& X,
                             const int* const* n, const int* const* k1, const int* const* k2,
                             const int* lmax, const int* q, int count) {
  if (!pattern || pattern[0] == '\0' || count <= 0) return;
  for (int z = 0; z < count; ++z) {
    if (lmax[z] < 0) continue;
    std::string name;
    if (!mbf_element_file_name(&name, pattern, z)) {
      std::printf("\n element file pattern '%s': only %%d (the atomic number) and %%%% may"
                  " follow a %%, and a name takes fewer than %d characters\n",
                  pattern, mbf_training_slot);
      run_abort();
    }
    OutputFile file(name, " element file '%s'?");
    std::FILE* f = file.stream();
    std::fprintf(f, "L=%d q=%d\n", lmax[z], q[z]);
    for (int l = 0; l <= lmax[z]; ++l) {
      const int nl = n[z][l], k = k1[z][l] + k2[z][l];
      // Only l = 0 of an element with q > 0 has the extra leading column from u, and the count in
      // the header includes it.
      const bool dens = l == 0 && q[z] > 0;
      std::fprintf(f, "n=%d,%d\n", nl, k + (dens ? 1 : 0));
      const double* B = X.at(z, l);
      for (int p = 0; p < nl; ++p) {
        if (dens) std::fprintf(f, " %18.15lf", u[z][p]);
        // Columns are contiguous but printed across: with nl = 3, row p = 1 of column j = 2 is
        // entry 7.
        for (int j = 0; j < k; ++j) std::fprintf(f, " %18.15lf", B[static_cast<std::size_t>(j) * nl + p]);
        std::fprintf(f, "\n");
      }
    }
    file.close();
  }
}

} // namespace talvero
