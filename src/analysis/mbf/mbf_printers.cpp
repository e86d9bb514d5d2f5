/*
 * Formats the per-atom tables, populations, pair multipoles and bond orders on standard output.
 * Matrices over the minimal functions hold the core functions of the atoms first and their valence
 * functions after, so one atom's part is in two pieces; the printers reach it through the index
 * lists of atom_functions or through separate core and valence counters. Dense matrices are
 * column-major, and packed ones store the lower triangle row by row. A negative lmax marks an atom
 * without shells. The bond matrix is also stored in the caller's B, while the other printers only
 * read their arguments.
 */
#include "analysis/mbf/mbf_printers.hpp"

#include "analysis/mbf/mbf_index.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Highest l with a positive count (at least 0), and the widest over atoms.
int top_positive(const int* t, int lmax) {
  // A zero between positive counts does not stop the search: 2,0,1 gives 2. No positive count
  // gives 0, so the l = 0 entry is still printed.
  int top = 0;
  for (int l = 0; l <= lmax; ++l)
    if (t[l] > 0) top = l;
  return top;
}

void print_counts(const char* tag, const int* t, int top, int widest) {
  std::printf(" %s", tag);
  for (int l = 0; l <= top; ++l) std::printf(l == 0 ? "=%d" : ",%d", t[l]);
  // Two blanks replace a comma and one digit, so the columns line up as long as the counts have a
  // single digit.
  for (int l = top + 1; l <= widest; ++l) std::printf("  ");
}

// The function indices of every atom in class order: core block, then valence.
std::vector<std::vector<int>> atom_functions(const int* ncA, const int* noA, int count) {
  std::vector<std::vector<int>> f(static_cast<std::size_t>(count));
  int nc = 0;
  for (int a = 0; a < count; ++a) nc += ncA[a];
  // Valence numbering starts after the core functions of all atoms. Core counts 1, 1 and valence
  // counts 1, 4 give nc = 2, so atom 0 gets {0, 2} and atom 1 gets {1, 3, 4, 5, 6}.
  int pc = 0, pv = nc;
  for (int a = 0; a < count; ++a) {
    for (int i = 0; i < ncA[a]; ++i) f[a].push_back(pc++);
    for (int i = 0; i < noA[a]; ++i) f[a].push_back(pv++);
  }
  return f;
}

} // namespace

void mbf_print_atom_classes(const int* const* n, const int* const* c, const int* const* o,
                            const int* labels, const int* lmax, int count, int first) {
  // The widths must be known before the first line is printed, hence a separate pass; atoms that
  // get no line do not widen the columns.
  int lw = 0, cw = 0, ow = 0;
  for (int a = 0; a < count; ++a) {
    if (lmax[a] < 0) continue;
    lw = std::max(lw, lmax[a]);
    cw = std::max(cw, top_positive(c[a], lmax[a]));
    ow = std::max(ow, top_positive(o[a], lmax[a]));
  }
  for (int a = 0; a < count; ++a) {
    if (lmax[a] < 0) continue;
    std::printf(" atom %3d:", labels ? labels[a] : a + first);
    std::printf(" L=%d", lmax[a]);
    std::printf(" n=%2d", n[a][0]);
    for (int l = 1; l <= lmax[a]; ++l) std::printf(",%2d", n[a][l]);
    for (int l = lmax[a] + 1; l <= lw; ++l) std::printf("   ");
    print_counts("c", c[a], top_positive(c[a], lmax[a]), cw);
    print_counts("o", o[a], top_positive(o[a], lmax[a]), ow);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void mbf_print_atom_orbitals(const mbf_block_table& Cat, const mbf_block_table* e,
                             const mbf_block_table* r, const int* const* n, const int* const* c,
                             const int* const* o, const int* lmax, int count) {
  for (int a = 0; a < count; ++a) {
    if (lmax[a] < 0) continue;
    std::printf("\n atom %3d:\n", a + 1);
    for (int l = 0; l <= lmax[a]; ++l) {
      // m counts radial functions, not their 2l + 1 components, and is the column count of the
      // coefficient block as well as the length of the e and r rows.
      const int m = c[a][l] + o[a][l];
      if (m < 1) continue;
      std::printf(" L=%d\n", l);
      if (e) out_print_matrix(e->at(a, l), 1, m, 0);
      if (r) out_print_matrix(r->at(a, l), 1, m, 0);
      std::printf("\n");
      out_print_matrix(Cat.at(a, l), n[a][l], m, 0);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

void mbf_print_atom_blocks(const mbf_block_table& M, const mbf_block_table* v,
                           const mbf_block_table* sq, const int* const* n, const int* flags,
                           const int* lmax, int count, int square, int first) {
  for (int a = 0; a < count; ++a) {
    if (lmax[a] < 0) continue;
    std::printf("\n atom %3d:\n", first + a);
    if (flags && sq && flags[a] > 0) {
      // The square block sits in the l = 0 slot of sq and has the dimension of the l = 0 shell
      // count.
      out_print_matrix(sq->at(a, 0), n[a][0], n[a][0], 6);
      std::printf("\n");
    }
    for (int l = 0; l <= lmax[a]; ++l) {
      const int m = n[a][l];
      std::printf(" L=%d\n", l);
      if (v) {
        out_print_matrix(v->at(a, l), 1, m, 6);
        std::printf("\n");
      }
      // A column count of 0 makes the matrix printer read the block as a packed triangle.
      out_print_matrix(M.at(a, l), m, square ? m : 0, 6);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

void mbf_print_multipoles(const mbf_multipole_args& a) {
  const int K = a.count;
  const std::vector<std::vector<int>> f = atom_functions(a.ncA, a.noA, K);
  // Level 1 supplies only the three dipole matrices, so reading further would run past the end of
  // Xa and Xb.
  const int nm = a.level >= 2 ? 9 : 3;
  std::size_t n = 0;
  for (int A = 0; A < K; ++A) n += f[A].size();
  const std::size_t p = mbf_packed(static_cast<int>(n));
  // Per pair: charge, dipole (3), quadrupole (6: xx, xy, yy, xz, yz, zz).
  std::vector<double> q(mbf_packed(K)), mu(3 * mbf_packed(K)), Q(6 * mbf_packed(K));
  for (int A = 0; A < K; ++A)
    for (int B = 0; B <= A; ++B) {
      double s[10] = {0.0};
      for (int i : f[A])
        for (int j : f[B]) {
          // The symmetric index is needed even though A >= B: a valence function of B can have a
          // higher number than a core function of A.
          const std::size_t e = mbf_pk(i, j);
          // Pairs inside one atom: each packed element once.
          if (A == B && j > i) continue;
          // The packed matrices hold an off-diagonal element once, but the trace of P S contains
          // it twice. P = 0.5 and S = 0.4 for i != j therefore add 0.4, not 0.2.
          const double w = (A == B && i != j) ? 2.0 : 1.0;
          s[0] += w * (a.Pa[e] * a.Sa[e] + a.Pb[e] * a.Sb[e]);
          for (int m = 0; m < nm; ++m) s[1 + m] += w * (a.Pa[e] * a.Xa[m * p + e] + a.Pb[e] * a.Xb[m * p + e]);
        }
      // The loops visit each element between two different atoms once, so the doubling for (i, j)
      // and (j, i) is done on the sums here.
      if (A != B)
        for (double& v : s) v *= 2.0;
      double mid[3];
      // For A = B the midpoint is the nucleus itself. The nuclear charge then has no dipole or
      // quadrupole about it and enters only q.
      for (int c = 0; c < 3; ++c) mid[c] = 0.5 * (a.R[3 * A + c] + a.R[3 * B + c]);
      const double qq = s[0];
      double dip[3], sec[3][3];
      for (int c = 0; c < 3; ++c) dip[c] = s[1 + c] - qq * mid[c];
      // Second moments in the order xx, yy, zz, xy, xz, yz.
      const int ci[6] = {0, 1, 2, 0, 0, 1}, di[6] = {0, 1, 2, 1, 2, 2};
      for (int k = 0; k < 6; ++k) {
        const int c = ci[k], d = di[k];
        // Moves the second moment from the coordinate origin to the midpoint. Two unit charges at
        // x = 1 and x = 2 have qq = 2, first moment 3 and second moment 5; about x = 1 the dipole
        // is 3 - 2 = 1 and this line gives 5 - 3 - 3 + 2 = 1. At level 1 the s[4..9] terms are
        // still zero, so the result is no second moment and is not printed.
        const double v = s[4 + k] - mid[c] * s[1 + d] - mid[d] * s[1 + c] + qq * mid[c] * mid[d];
        sec[c][d] = sec[d][c] = v;
      }
      const std::size_t t = mbf_packed(A) + B;
      // Densities count electrons, so the sign is turned to that of a charge: Z = 6 with 5.8
      // electrons on the atom gives +0.2.
      q[t] = -(A == B ? qq - a.Z[A] : qq);
      for (int c = 0; c < 3; ++c) mu[3 * t + c] = -dip[c];
      // Reorders from the input's xx, yy, zz, xy, xz, yz to the row order of a packed triangle
      // used in the table.
      const int oc[6] = {0, 0, 1, 0, 1, 2}, od[6] = {0, 1, 1, 2, 2, 2};
      for (int k = 0; k < 6; ++k) Q[6 * t + k] = -sec[oc[k]][od[k]];
    }
  std::printf(" charge\n");
  for (int A = 0; A < K; ++A) {
    for (int B = 0; B <= A; ++B) std::printf(" %8.5lf", q[mbf_packed(A) + B]);
    std::printf("\n");
  }
  std::printf(" |dipole|\n");
  for (int A = 0; A < K; ++A) {
    for (int B = 0; B <= A; ++B) {
      const double* m = &mu[3 * (mbf_packed(A) + B)];
      std::printf(" %8.5lf", std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
    }
    std::printf("\n");
  }
  std::printf(" dipole(x,y,z)\n");
  for (int A = 0; A < K; ++A) {
    for (int B = 0; B <= A; ++B) {
      const double* m = &mu[3 * (mbf_packed(A) + B)];
      std::printf(" (%8.5lf,%8.5lf,%8.5lf)", m[0], m[1], m[2]);
    }
    std::printf("\n");
  }
  std::printf(" quadrupole(xx,xy,yy,xz,yz,zz)\n");
  if (a.level < 2) {
    if (K > 0) std::printf(" not computed (multipole level 1)\n");
  } else {
    for (int A = 0; A < K; ++A) {
      for (int B = 0; B <= A; ++B) {
        const double* m = &Q[6 * (mbf_packed(A) + B)];
        std::printf(" (%8.4lf,%8.4lf,%8.4lf,%8.4lf,%8.4lf,%8.4lf)", m[0], m[1], m[2], m[3], m[4], m[5]);
      }
      std::printf("\n");
    }
  }
  std::fflush(stdout);
}

void mbf_print_bond_orders(const double* bo, const double* R, const int* labels, int count) {
  for (int i = 1; i < count; ++i)
    for (int j = 0; j < i; ++j) {
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) r2 += (R[3 * i + c] - R[3 * j + c]) * (R[3 * i + c] - R[3 * j + c]);
      // Pairs lie in the strict lower triangle: for three atoms (1,0), (2,0), (2,1) are elements
      // 0, 1, 2. The lower-numbered atom is printed first, and the distance keeps the unit of R.
      std::printf("bo> %3d %3d %11.8lf %10.8lf\n", labels ? labels[j] : j + 1,
                  labels ? labels[i] : i + 1, std::sqrt(r2),
                  bo[static_cast<std::size_t>(i) * (i - 1) / 2 + j]);
    }
  std::fflush(stdout);
}

void mbf_print_populations(const double* Pa, const double* Pb, const double* Z,
                           const int* const* c, const int* const* o, const int* lmax, int count) {
  std::printf("   charge   spin     core     L\n");
  if (count < 1) return;
  int nc = 0, n = 0;
  for (int A = 0; A < count; ++A)
    for (int l = 0; l <= lmax[A]; ++l) {
      nc += (2 * l + 1) * c[A][l];
      n += (2 * l + 1) * (c[A][l] + o[A][l]);
    }
  // ic and iv run on across atoms and never restart, so the loops must follow the class order
  // exactly, atom by atom and l by l. An atom without shells advances neither.
  int ic = 0, iv = nc;
  for (int A = 0; A < count; ++A) {
    if (lmax[A] < 0) {
      std::printf(" %8.5lf %8.5lf %8.5lf\n", Z[A], 0.0, 0.0);
      continue;
    }
    double spin = 0.0, core = 0.0, total = 0.0;
    std::vector<double> ql(static_cast<std::size_t>(lmax[A] + 1), 0.0);
    int L = -1;
    for (int l = 0; l <= lmax[A]; ++l) {
      double ca = 0.0, cb = 0.0, va = 0.0, vb = 0.0;
      for (int k = 0; k < (2 * l + 1) * c[A][l]; ++k, ++ic) {
        // Only diagonal elements are summed, which counts electrons when the functions are
        // orthonormal.
        ca += Pa[ic + static_cast<std::size_t>(ic) * n];
        cb += Pb[ic + static_cast<std::size_t>(ic) * n];
      }
      for (int k = 0; k < (2 * l + 1) * o[A][l]; ++k, ++iv) {
        va += Pa[iv + static_cast<std::size_t>(iv) * n];
        vb += Pb[iv + static_cast<std::size_t>(iv) * n];
      }
      ql[l] = va + vb;
      spin += (ca - cb) + (va - vb);
      core += ca + cb;
      total += ca + cb + va + vb;
      if (o[A][l] >= 1) L = l;
    }
    std::printf(" %8.5lf %8.5lf %8.5lf", Z[A] - total, spin, core);
    // An l below L without valence functions still prints its zero, so that the position in the
    // row identifies l.
    for (int l = 0; l <= L; ++l) std::printf(" %8.5lf", ql[l]);
    std::printf("\n");
  }
}

void mbf_print_bond_matrix(double* B, const double* Pa, const double* Pb, const int* ncA,
                           const int* noA, int count) {
  const std::vector<std::vector<int>> f = atom_functions(ncA, noA, count);
  std::size_t n = 0;
  for (const auto& v : f) n += v.size();
  for (int A = 1; A < count; ++A)
    for (int b = 0; b < A; ++b) {
      double s = 0.0;
      for (int u : f[A])
        for (int v : f[b])
          s += Pa[v + u * n] * Pa[u + v * n] + Pb[v + u * n] * Pb[u + v * n];
      B[static_cast<std::size_t>(A) * (A - 1) / 2 + b] = 2.0 * s;
    }
  std::printf(" bond:\n");
  // The strict triangle over count atoms has the layout of a full packed triangle with count - 1
  // rows; row A - 1 belongs to atom A.
  out_print_matrix(B, count - 1, 0, 0);
  std::fflush(stdout);
}

namespace {

// One labelled line: component sign and number, shell, l, atom, then the
// values of row r.
void packed_by_function_row(const double* a, int r, int R, int columns, int m, int shell, int l,
                            int atom) {
  // Components run 0, +1, -1, +2, -2: m = 3 gives '+' and (3 + 1) / 2 = 2.
  const char sign = m == 0 ? ' ' : (m % 2 == 1 ? '+' : '-');
  std::printf(" %c%d %2d %d %2d", sign, (m + 1) / 2, shell, l, atom);
  if (columns > 0) {
    for (int j = 0; j < columns; ++j)
      std::printf(" %12.8lf", a[r + static_cast<std::size_t>(j) * R]);
  } else {
    for (int j = 0; j <= r; ++j) std::printf(" %12.8lf", a[mbf_packed(r) + j]);
  }
  std::printf("\n");
}

} // namespace

void mbf_print_packed_by_function(const double* a, const int* const* c, const int* const* o,
                                  const int* lmax, int count, int columns) {
  // R counts single components and is the leading dimension of a dense matrix, so it must be
  // complete before the first row is printed.
  int R = 0;
  for (int A = 0; A < count; ++A)
    for (int l = 0; l <= lmax[A]; ++l) R += (2 * l + 1) * ((c ? c[A][l] : 0) + o[A][l]);
  std::printf("  m  n l  k\n");
  int r = 0;
  // Pass 0: core shells (with a core table); pass 1: valence (or all) shells.
  for (int pass = c ? 0 : 1; pass < 2; ++pass)
    for (int A = 0; A < count; ++A)
      for (int l = 0; l <= lmax[A]; ++l) {
        // With c = 1 and o = 2, pass 0 prints shell 1 and pass 1 shells 2 and 3. r is not reset
        // between the passes, which matches the core-first row order.
        const int first = pass == 0 || !c ? 0 : c[A][l];
        const int last = pass == 0 ? c[A][l] : first + o[A][l];
        for (int k = first; k < last; ++k)
          for (int m = 0; m <= 2 * l; ++m) packed_by_function_row(a, r++, R, columns, m, k + 1, l, A + 1);
      }
  std::fflush(stdout);
}

void mbf_print_atom_matrices(const double* const* M, const double* const* v, const int* rows,
                             const int* c, const int* o, int count) {
  for (int A = 0; A < count; ++A) {
    const int m = c[A] + o[A];
    if (m < 1) continue;
    std::printf("\n atom %3d:\n", A + 1);
    if (v) {
      out_print_matrix(v[A], 1, m, 0);
      std::printf("\n");
    }
    // Storage is column-major with rows[A] elements per column, so passing m columns prints the
    // leading ones and leaves the rest out.
    out_print_matrix(M[A], rows[A], m, 0);
  }
  std::printf("\n");
  std::fflush(stdout);
}

void mbf_print_charges(const double* Pa, const double* Pb, const double* Z, const int* ncA,
                       const int* noA, int count) {
  const std::vector<std::vector<int>> f = atom_functions(ncA, noA, count);
  std::size_t n = 0;
  for (const auto& v : f) n += v.size();
  std::printf("  charge   spin\n");
  for (int A = 0; A < count; ++A) {
    double a = 0.0, b = 0.0;
    for (int u : f[A]) {
      // n is a size_t, so the product u * n is not formed in int and cannot overflow there for a
      // large matrix.
      a += Pa[u + u * n];
      b += Pb[u + u * n];
    }
    std::printf(" %8.5lf %8.5lf\n", Z[A] - a - b, a - b);
  }
  std::fflush(stdout);
}

} // namespace talvero
