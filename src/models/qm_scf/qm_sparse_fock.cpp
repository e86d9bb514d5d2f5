// Sparse two-electron Fock builds from stored per-entry tensors.
#include "models/qm_scf/qm_sparse_fock.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

// Block-local pair number of (i, j).
int pn(int i, int j) {
  const int hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

int size_of(const int* s, int a) { return s[a + 1] - s[a]; }

// Element (ij|kl) of an 8-fold one-block tensor.
double eightfold(const double* t, int i, int j, int k, int l) {
  const int p = pn(i, j), q = pn(k, l);
  return p >= q ? t[static_cast<std::size_t>(p) * (p + 1) / 2 + q] : t[static_cast<std::size_t>(q) * (q + 1) / 2 + p];
}

// Element (ij|y1 y2) of a pair x mixed tensor.
double pair_mixed(const double* t, int i, int j, int y1, int y2, int n1, int n2) {
  return t[(static_cast<std::size_t>(pn(i, j)) * n1 + y1) * n2 + y2];
}

} // namespace

void qm_sparse_fock_coulomb(double* const* F, const double* const* P, const double* const* tensors, const int* s1,
                            const int* s2, const int* cols, const int* rows, int mode, int n_at) {
  for (int A = 0; A < n_at; ++A) {
    const int nA = size_of(s1, A), nA2 = mode != 0 ? size_of(s2, A) : 0;
    for (int e = rows[A]; e < rows[A + 1]; ++e) {
      const int B = cols[e];
      const double* t = tensors[e];
      const int nB = size_of(s1, B), nB2 = mode != 0 ? size_of(s2, B) : 0;
      if (mode == 0) {
        if (B == A) {
          for (int i = 0; i < nA; ++i)
            for (int j = 0; j < nA; ++j) {
              double s = 0.0;
              for (int k = 0; k < nA; ++k)
                for (int l = 0; l < nA; ++l) s += eightfold(t, i, j, k, l) * P[A][k * nA + l];
              F[A][i * nA + j] += s;
            }
          continue;
        }
        const int oB = nB * (nB + 1) / 2;
        // F_B += W^T P_A, then F_A += W P_B.
        for (int k = 0; k < nB; ++k)
          for (int l = 0; l < nB; ++l) {
            double s = 0.0;
            for (int i = 0; i < nA; ++i)
              for (int j = 0; j < nA; ++j) s += t[static_cast<std::size_t>(pn(i, j)) * oB + pn(k, l)] * P[A][i * nA + j];
            F[B][k * nB + l] += s;
          }
        for (int i = 0; i < nA; ++i)
          for (int j = 0; j < nA; ++j) {
            double s = 0.0;
            for (int k = 0; k < nB; ++k)
              for (int l = 0; l < nB; ++l) s += t[static_cast<std::size_t>(pn(i, j)) * oB + pn(k, l)] * P[B][k * nB + l];
            F[A][i * nA + j] += s;
          }
        continue;
      }
      // Cross modes: the (pair atom x, mixed atom y) sub-blocks of the entry.
      auto part = [&](const double* w, int x, int nx, int y, int ny1, int ny2) {
        if (mode > 0) {
          for (int a = 0; a < ny1; ++a)
            for (int b = 0; b < ny2; ++b) {
              double s = 0.0;
              for (int i = 0; i < nx; ++i)
                for (int j = 0; j < nx; ++j) s += pair_mixed(w, i, j, a, b, ny1, ny2) * P[x][i * nx + j];
              F[y][a * ny2 + b] += s;
            }
        } else {
          for (int i = 0; i < nx; ++i)
            for (int j = 0; j < nx; ++j) {
              double s = 0.0;
              for (int a = 0; a < ny1; ++a)
                for (int b = 0; b < ny2; ++b) s += pair_mixed(w, i, j, a, b, ny1, ny2) * P[y][a * ny2 + b];
              F[x][i * nx + j] += 2.0 * s;
            }
        }
      };
      if (B == A) {
        part(t, A, nA, A, nA, nA2);
      } else {
        part(t, A, nA, B, nB, nB2);
        part(t + static_cast<std::size_t>(nA) * (nA + 1) / 2 * nB * nB2, B, nB, A, nA, nA2);
      }
    }
  }
}

void qm_sparse_fock_exchange(double* const* F, const double* const* P, const double* const* tensors, const int* s1,
                             const int* s2, qm_sparse_pattern fp, qm_sparse_pattern pp, qm_sparse_pattern tp, int mode,
                             int n_at) {
  // Partner cursors of modes +-2 (over the output or the input pattern).
  const qm_sparse_pattern* partner = mode == 2 ? &fp : mode == -2 ? &pp : nullptr;
  std::vector<int> cursor;
  if (partner) cursor.assign(partner->rows, partner->rows + n_at);
  auto find_partner = [&](int B, int A) {
    int& c = cursor[B];
    while (c < partner->rows[B + 1] && partner->cols[c] < A) ++c;
    if (c >= partner->rows[B + 1] || partner->cols[c] != A) run_abort();
    return c;
  };
  for (int A = 0; A < n_at; ++A) {
    int ef = fp.rows[A], ep = pp.rows[A], et = tp.rows[A];
    const int ff = fp.rows[A + 1], pf = pp.rows[A + 1], tf = tp.rows[A + 1];
    while (ef < ff && ep < pf && et < tf) {
      const int cf = fp.cols[ef], cp = pp.cols[ep];
      if (cp < cf) {
        ++ep;
        continue;
      }
      if (cf < cp) {
        ++ef;
        continue;
      }
      while (et < tf && tp.cols[et] < cf) ++et;
      if (et >= tf) break;
      if (tp.cols[et] != cf) {
        ++ef;
        ++ep;
        continue;
      }
      const int B = cf;
      const double* t = tensors[et];
      double* out = F[ef];
      const double* in = P[ep];
      const int nA = size_of(s1, A), nB = size_of(s1, B);
      const int nA2 = mode != 0 ? size_of(s2, A) : 0, nB2 = mode != 0 ? size_of(s2, B) : 0;
      if (mode == 0) {
        if (B == A) {
          // out[j][l] += sum_ik P[i][k] (ij|kl)
          for (int j = 0; j < nA; ++j)
            for (int l = 0; l < nA; ++l) {
              double s = 0.0;
              for (int i = 0; i < nA; ++i)
                for (int k = 0; k < nA; ++k) s += in[i * nA + k] * eightfold(t, i, j, k, l);
              out[j * nA + l] += s;
            }
        } else {
          const int oB = nB * (nB + 1) / 2;
          for (int j = 0; j < nA; ++j)
            for (int l = 0; l < nB; ++l) {
              double s = 0.0;
              for (int i = 0; i < nA; ++i)
                for (int k = 0; k < nB; ++k) s += in[i * nB + k] * t[static_cast<std::size_t>(pn(i, j)) * oB + pn(k, l)];
              out[j * nB + l] += s;
            }
        }
      } else if (mode > 0) {
        // rows: out[j][l] += sum_ik D[i][k] T[i][j][k][l], T pair x mixed.
        auto rows_into = [&](double* o, const double* w, int nx, int ny1, int ny2, auto d) {
          for (int j = 0; j < nx; ++j)
            for (int l = 0; l < ny2; ++l) {
              double s = 0.0;
              for (int i = 0; i < nx; ++i)
                for (int k = 0; k < ny1; ++k) s += d(i, k) * pair_mixed(w, i, j, k, l, ny1, ny2);
              o[j * ny2 + l] += s;
            }
        };
        if (B == A) {
          rows_into(out, t, nA, nA, nA2, [&](int i, int k) { return in[i * nA + k]; });
        } else {
          rows_into(out, t, nA, nB, nB2, [&](int i, int k) { return in[i * nB + k]; });
          double* second = mode == 1 ? out + static_cast<std::size_t>(nA) * nB2 : F[find_partner(B, A)];
          rows_into(second, t + static_cast<std::size_t>(nA) * (nA + 1) / 2 * nB * nB2, nB, nA, nA2,
                    [&](int i, int k) { return in[k * nB + i]; });
        }
      } else {
        // dots: S[i][k] = sum_jl T[i][j][k][l] D[j][l].
        auto dots = [&](const double* w, int nx, int ny1, int ny2, const double* d, auto put) {
          for (int i = 0; i < nx; ++i)
            for (int k = 0; k < ny1; ++k) {
              double s = 0.0;
              for (int j = 0; j < nx; ++j)
                for (int l = 0; l < ny2; ++l) s += pair_mixed(w, i, j, k, l, ny1, ny2) * d[j * ny2 + l];
              put(i, k, s);
            }
        };
        if (B == A) {
          std::vector<double> S(static_cast<std::size_t>(nA) * nA, 0.0);
          dots(t, nA, nA, nA2, in, [&](int i, int k, double s) { S[i * nA + k] += s; });
          for (int i = 0; i < nA; ++i)
            for (int k = 0; k < nA; ++k) out[i * nA + k] += S[i * nA + k] + S[k * nA + i];
        } else {
          dots(t, nA, nB, nB2, in, [&](int i, int k, double s) { out[i * nB + k] += s; });
          const double* second = mode == -1 ? in + static_cast<std::size_t>(nA) * nB2 : P[find_partner(B, A)];
          dots(t + static_cast<std::size_t>(nA) * (nA + 1) / 2 * nB * nB2, nB, nA, nA2, second,
               [&](int i, int k, double s) { out[k * nB + i] += s; });
        }
      }
      ++ef;
      ++ep;
      ++et;
    }
  }
}

} // namespace talvero
