// The per-site report of the MM_1 model: charges, permanent and induced site
// moments, coordination numbers and environment moments.
#pragma once

namespace talvero {

struct mm_site_report {
  const char* names; // n type names of 32 characters each
  const int* z;
  const double* q;
  const double* M;  // per site its moment blocks of ranks 1 .. L (2l + 1 each)
  const double* mu; // the induced site vector, per site ranks 1 .. L1
  const double* X;  // integer charges, or null
  const double* Y;  // equalised charges, or null (printed only with X)
  const double* Cn; // coordination numbers
  const double* S;  // their sums of squared contributions
  const double* T;  // per site its environment blocks of ranks 1 .. Lt
  const double* Sa; // one value per block of T
  const int* L;
  const int* L1;
  const int* Lt;
  int n;
};

// Prints the " q:" lines (charges, moment blocks with their norms, and the
// rank-1 induced moment of each site with L1 > 0) and the " s:" lines
// (coordination numbers and environment blocks).
void mm_print_sites(const mm_site_report& sites);

} // namespace talvero
