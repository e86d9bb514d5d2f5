// Exchange contractions of four-index blocks.
#include "models/qm_kernels/qm_exchange_contractions.hpp"

#include <cstddef>

namespace talvero {

namespace {

// Offset of the row T[i][j][k][0]. With nj = 2, nk = 3, nl = 4 the row (1, 0, 2) starts at ((1 * 2
// + 0) * 3 + 2) * 4 = 32. The product is formed in size_t because four dimensions can exceed an
// int.
std::size_t at4(int i, int j, int k, int nj, int nk, int nl) {
  return ((static_cast<std::size_t>(i) * nj + j) * nk + k) * static_cast<std::size_t>(nl);
}

} // namespace

// For fixed i, j, k one density value scales a whole row of T, which is added to row j of out. out
// must not overlap t or d, as they are read while it is written.
void qm_contract_exchange_rows(const double* t, const double* d, double* out, int nl, int nk, int nj, int ni) {
  if (nj < 1) return;
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        const double s = d[static_cast<std::size_t>(i) * nk + k];
        const double* row = t + at4(i, j, k, nj, nk, nl);
        double* o = out + static_cast<std::size_t>(j) * nl;
        for (int l = 0; l < nl; ++l) o[l] += s * row[l];
      }
}

void qm_contract_exchange_dots(const double* t, const double* d, double* out, int nl, int nk, int nj, int ni) {
  if (nj < 1) return;
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        const double* row = t + at4(i, j, k, nj, nk, nl);
        const double* dr = d + static_cast<std::size_t>(j) * nl;
        // Starts from the present value of out, so the dot products accumulate over j and over
        // calls.
        double s = out[static_cast<std::size_t>(i) * nk + k];
        for (int l = 0; l < nl; ++l) s += row[l] * dr[l];
        out[static_cast<std::size_t>(i) * nk + k] = s;
      }
}

// Same row update as qm_contract_exchange_rows with i and j exchanged in d and out, so T need not
// be transposed for the other pairing.
void qm_contract_exchange_cross_rows(const double* t, const double* d, double* out, int nl, int nk, int nj,
                                     int ni) {
  if (nj < 1) return;
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        const double s = d[static_cast<std::size_t>(j) * nk + k];
        const double* row = t + at4(i, j, k, nj, nk, nl);
        double* o = out + static_cast<std::size_t>(i) * nl;
        for (int l = 0; l < nl; ++l) o[l] += s * row[l];
      }
}

// Counterpart of qm_contract_exchange_dots with i and j exchanged: d is read by row i and the sum
// goes to row j of out.
void qm_contract_exchange_cross_dots(const double* t, const double* d, double* out, int nl, int nk, int nj,
                                     int ni) {
  if (nj < 1) return;
  for (int i = 0; i < ni; ++i)
    for (int j = 0; j < nj; ++j)
      for (int k = 0; k < nk; ++k) {
        const double* row = t + at4(i, j, k, nj, nk, nl);
        const double* dr = d + static_cast<std::size_t>(i) * nl;
        double s = out[static_cast<std::size_t>(j) * nk + k];
        for (int l = 0; l < nl; ++l) s += row[l] * dr[l];
        out[static_cast<std::size_t>(j) * nk + k] = s;
      }
}

} // namespace talvero
