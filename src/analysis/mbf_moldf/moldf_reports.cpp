// Canonical moments, moment summaries, reduced molecule data and the
// "$multipole" and "$mdf" files of the MOLDF fit.
#include "analysis/mbf_moldf/moldf_reports.hpp"

#include "molecule/elements.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/message.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstring>
#include <optional>

namespace talvero {

namespace {

// Converting the first factor makes the rest of an index product run in size_t, so terms such as
// nf * K or K(K+1)/2 written with it are not formed in int.
std::size_t moldf_rep_sz(int a) { return static_cast<std::size_t>(a); }

// Reduced-basis layout of molecule i: for each atom and l the first column
// of its kept functions (-1 without).
std::vector<int> moldf_rep_first_columns(const mbf_moldf_set& s, int i, int lcount) {
  // Columns run atom by atom, then by l, then by function, with the 2l+1 components of one
  // function side by side. This must match the column order of the matrix B and of the coefficient
  // vectors. lcount has to exceed every lmax in the molecule, or the rows of two atoms overlap.
  const mbf_molecule mol = s.molecule(i);
  std::vector<int> first(moldf_rep_sz(mol.natom) * lcount, -1);
  int col = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    for (int l = 0; l <= s.c.lmax[z]; ++l) {
      const int k = s.c.no[z][l];
      if (k > 0) first[moldf_rep_sz(a) * lcount + l] = col;
      // An atom keeping two s and one p function takes five columns: s starts at 0, p at 2, and
      // the next atom at 5.
      col += (2 * l + 1) * k;
    }
  }
  return first;
}

// Writes the lower triangle, one text line per row. Row r holds r + 1 values and starts at
// r(r+1)/2 in the packed array.
void moldf_rep_write_packed(std::FILE* f, const double* M, int K) {
  for (int r = 0; r < K; ++r) {
    for (int c = 0; c <= r; ++c) std::fprintf(f, " %15.8e", M[moldf_rep_sz(r) * (r + 1) / 2 + c]);
    std::fprintf(f, "\n");
  }
}

} // namespace

// Gathers the moments of the first a columns into column 0 by successive plane rotations of column
// 0 with column p. Only these a columns mix, so the space they span stays the same, and so does a
// fit that depends only on that space. With a below 2 nothing changes.
void mbf_moment_rotate_first(double* block, double* R, int n, int a) {
  for (int p = 1; p < a; ++p) {
    const double b = R[0], c = R[p];
    const double r = std::sqrt(b * b + c * c);
    // Both moments are already zero here, and the division by r below would fail.
    if (r == 0.0) continue;
    const double cs = b / r, sn = c / r;
    vec_plane_rotate(block, block + moldf_rep_sz(p) * n, n, sn, cs);
    // R follows the rotation without being recomputed from the block: moments (3, 4) give r = 5,
    // cs = 0.6, sn = 0.8 and become (5, 0).
    R[0] = r;
    R[p] = 0.0;
  }
}

// Brings U to the form the printing and writing functions rely on: among the kept columns of a
// block only the first has a moment, and it is not negative. U and R are passed as const, yet
// their data is changed in place through at(). Coefficients used together with R must belong to
// the rotated U, since the rotation changes what each column stands for.
void mbf_moldf_canonicalize_moments(const mbf_block_table& U, const mbf_block_table& R,
                                    const mbf_moldf_set& s) {
  for (int z = 0; z < s.c.count; ++z)
    for (int l = 0; l <= s.c.lmax[z]; ++l) {
      // Columns from a on are not kept. They stay out of the rotation and retain their own moments
      // in R.
      const int n = s.c.n[z][l], a = s.c.nc[z][l] + s.c.no[z][l];
      if (n < 1) continue;
      double* u = U.at(z, l);
      double* r = R.at(z, l);
      const double* m = s.m->at(z, l);
      for (int j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int p = 0; p < n; ++p) sum += u[moldf_rep_sz(j) * n + p] * m[p];
        r[j] = sum;
      }
      mbf_moment_rotate_first(u, r, n, a);
      // Column and moment change sign together, so r[0] remains the product of column 0 with m.
      // With a = 0, column 0 is not a kept function and is left alone.
      if (a > 0 && r[0] < 0.0) {
        for (int p = 0; p < n; ++p) u[p] = -u[p];
        r[0] = -r[0];
      }
    }
}

// Gives the highest l with at least one kept function for each atom, or -1 if it has none. Lower l
// values may still be empty, so callers must handle gaps up to L.
std::vector<int> mbf_moldf_atom_top_l(const mbf_moldf_set& s, int i) {
  const mbf_molecule mol = s.molecule(i);
  std::vector<int> L(moldf_rep_sz(mol.natom), -1);
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    for (int l = 0; l <= s.c.lmax[z]; ++l)
      if (s.c.no[z][l] >= 1) L[moldf_rep_sz(a)] = l;
  }
  return L;
}

// Prints atomic moments from the density column (flag 0) or from the three response columns x, y,
// z (flag 1). The flag also picks e0 or e1 from the pair, and the coefficients are read on the
// master only.
void mbf_moldf_print_moments(const std::vector<std::string>& names, const double* pairs,
                             const std::vector<double*>& coef, const mbf_block_table& R,
                             const mbf_moldf_set& s, int flag) {
  if (!run_state.master) return;
  std::printf("\n");
  for (int i = 0; i < s.n_mol; ++i) {
    const mbf_molecule mol = s.molecule(i);
    const int K = s.kept(i);
    const double* x = coef[moldf_rep_sz(i)];
    if (flag == 1) {
      bool any = false;
      // The response columns start at K, after the density column. A molecule whose response
      // coefficients are all exactly zero is left out of the response report.
      for (int q = K; q < 4 * K && !any; ++q) any = x[q] != 0.0;
      if (!any) continue;
    }
    std::printf(" molecule: %s\n", names[moldf_rep_sz(i)].c_str());
    std::printf("  e = %10.8lf\n", pairs[2 * i + flag]);
    const std::vector<int> L = mbf_moldf_atom_top_l(s, i);
    const int lcount = s.t->n_l;
    const std::vector<int> first = moldf_rep_first_columns(s, i, lcount);
    for (int col = flag; col <= (flag ? 3 : 0); ++col) {
      if (flag) std::printf(" %c\n", "xyz"[col - 1]);
      const double* xc = x + moldf_rep_sz(col) * K;
      for (int a = 0; a < mol.natom; ++a) {
        const int z = mol.atoms[a];
        std::printf(" %2d %-2s", a + 1, mol_element_symbol(z));
        for (int l = 0; l <= L[moldf_rep_sz(a)]; ++l) {
          std::printf("  ");
          const int f0 = first[moldf_rep_sz(a) * lcount + l];
          for (int m = 0; m < 2 * l + 1; ++m) {
            // An l without kept functions prints blanks of the same width as a number, so higher l
            // stay aligned between atoms.
            if (f0 < 0) {
              std::printf(" %8s", "");
              continue;
            }
            // One product is the whole moment of the atom for this component, because the further
            // kept functions of the same l have zero moment after canonicalization.
            const double v = R.at(z, l)[0] * xc[f0 + m];
            if (flag == 0 || l == 0)
              std::printf(" %8.5lf", v);
            else
              std::printf(" %8.4lf", v);
          }
        }
        std::printf("\n");
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Expands the pattern by hand instead of passing it to printf, so no other conversion can take
// effect. The pattern "m_%s.%%d" with the name "h2o" gives "m_h2o.%d". A second %s, another
// conversion or a lone % at the end returns false, and out is written only on success.
bool mbf_moldf_file_name(std::string* out, const char* pattern, const std::string& name) {
  std::string r;
  int conversions = 0;
  for (const char* p = pattern; *p; ++p) {
    if (*p != '%') {
      r += *p;
      continue;
    }
    if (p[1] == '%') {
      r += '%';
      ++p;
    } else if (p[1] == 's' && conversions == 0) {
      // The name is appended whole and not scanned, so a % inside it stays a plain character.
      r += name;
      ++conversions;
      ++p;
    } else {
      return false;
    }
  }
  // The length must stay below the slot size, which leaves room for a terminating zero.
  if (r.size() >= moldf_rep_sz(mbf_training_slot)) return false;
  *out = r;
  return true;
}

namespace {

// The name of the molecule's file of pattern (printed first when announce);
// a pattern that gives no name stops the run.
std::string moldf_rep_molecule_file(const char* pattern, const std::string& name, bool announce) {
  std::string file;
  if (!mbf_moldf_file_name(&file, pattern, name)) {
    std::printf("\n MOLDF: molecule pattern '%.200s' does not give a file name for '%.200s'"
                " (one %%s, under 256 bytes)\n",
                pattern, name.c_str());
    std::fflush(stdout);
    run_abort();
  }
  if (announce) std::printf(" file: '%s'\n", file.c_str());
  return file;
}

} // namespace

void mbf_moldf_write_multipole(const char* pattern, const std::vector<std::string>& names,
                               const std::vector<double*>& coef, const mbf_block_table& R,
                               const mbf_moldf_set& s) {
  if (!run_state.master) return;
  for (int i = 0; i < s.n_mol; ++i) {
    OutputFile file(moldf_rep_molecule_file(pattern, names[moldf_rep_sz(i)], true), "'%s' ?");
    std::FILE* f = file.stream();
    const mbf_molecule mol = s.molecule(i);
    const std::vector<int> L = mbf_moldf_atom_top_l(s, i);
    const int lcount = s.t->n_l;
    const std::vector<int> first = moldf_rep_first_columns(s, i, lcount);
    std::fprintf(f, "$multipole\n");
    for (int a = 0; a < mol.natom; ++a) std::fprintf(f, a == 0 ? " L=%d" : ",%d", L[moldf_rep_sz(a)]);
    std::fprintf(f, "\n p=\n");
    const double* x = coef[moldf_rep_sz(i)];
    for (int a = 0; a < mol.natom; ++a) {
      const int z = mol.atoms[a];
      // Each l up to L is written in full, with zeros where no function is kept, so an atom's line
      // has (L+1)^2 values, for example 9 for L = 2. An atom with L = -1 gets an empty line.
      for (int l = 0; l <= L[moldf_rep_sz(a)]; ++l) {
        std::fprintf(f, " ");
        const int f0 = first[moldf_rep_sz(a) * lcount + l];
        for (int m = 0; m < 2 * l + 1; ++m)
          std::fprintf(f, " %14.10lf", f0 < 0 ? 0.0 : R.at(z, l)[0] * x[f0 + m]);
      }
      std::fprintf(f, "\n");
    }
    std::fprintf(f, "$end\n");
    file.close();
  }
  std::fflush(stdout);
}

void mbf_moldf_contract_molecule(mbf_moldf_reduced* out, const mbf_block_table& D,
                                 const mbf_block_table& U, const mbf_moldf_set& s, int i, int mode) {
  const mbf_molecule mol = s.molecule(i);
  const int nf = s.nf(i), K = s.kept(i);
  out->K = K;
  int q_atoms = 0;
  // Electrons described by the fixed atomic densities are taken off the charge the reduced fit
  // must carry: 10 electrons with one atom of qo = 2 leave 8. A negative qo counts as zero.
  for (int a = 0; a < mol.natom; ++a) q_atoms += std::max(s.qo[mol.atoms[a]], 0);
  out->n_el = s.nel[i] - q_atoms;
  const std::size_t kp = moldf_rep_sz(K) * (K + 1) / 2;
  out->a.assign(kp, 0.0);
  out->w.assign(kp, 0.0);
  out->v.assign(moldf_rep_sz(K), 0.0);
  out->s.assign(moldf_rep_sz(K), 0.0);
  // The arrays are sized and zeroed before this return, so an empty basis still yields a
  // consistent result.
  if (K < 1 || nf < 1) return;
  std::vector<double> B(moldf_rep_sz(nf) * K), u(moldf_rep_sz(nf), 0.0), r(moldf_rep_sz(nf));
  mbf_column_choice ch;
  ch.columns = s.c.no;
  mbf_build_ao_mbf_matrix(B.data(), &U, mol, ch);
  mbf_scatter_s_shell(u.data(), D, s, i);
  const double* A = s.a(i);
  // Forms r = v - A u in two steps, so the atomic densities are removed from the Coulomb integrals
  // in the full basis, before projection with B'.
  mat_mult_blocked(A, u.data(), r.data(), nf, nf, 1, -1.0, 0.0, 0, 1, 1);
  const double* v = s.v(i);
  for (int p = 0; p < nf; ++p) r[moldf_rep_sz(p)] += v[p];
  mat_mult_blocked(B.data(), r.data(), out->v.data(), K, nf, 1, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(B.data(), s.s(i), out->s.data(), K, nf, 1, 1.0, 0.0, -1, 1, 1);
  std::vector<double> T(moldf_rep_sz(nf) * K);
  mat_mult_blocked(A, B.data(), T.data(), nf, nf, K, 1.0, 0.0, 0, 1, 1);
  // The result B'AB is symmetric and goes into packed storage of K(K+1)/2 values. T may be reused
  // for w only after this product.
  mat_mult_blocked(B.data(), T.data(), out->a.data(), K, nf, K, 1.0, 0.0, -1, 1, 0);
  mat_mult_blocked(s.w(i), B.data(), T.data(), nf, nf, K, 1.0, 0.0, 0, 1, 1);
  std::vector<double> wt(kp);
  mat_mult_blocked(B.data(), T.data(), wt.data(), K, nf, K, 1.0, 0.0, -1, 1, 0);
  // With mode 0 or less, w stays the plain projection B'WB. A positive mode, as used for the
  // "$mdf" output, goes on to wrap it in the inverse metric.
  if (mode <= 0) {
    out->w = wt;
    return;
  }
  // w' = -a~^-1 w~ a~^-1.
  std::vector<double> ainv(kp), X(moldf_rep_sz(K) * K);
  mbf_moldf_packed_inverse(ainv.data(), out->a.data(), K, false);
  mat_mult_blocked(ainv.data(), wt.data(), X.data(), K, K, K, 1.0, 0.0, 0, 0, 1);
  // The minus sign enters in this second product, and only one triangle is stored since the result
  // is symmetric.
  mat_mult_blocked(X.data(), ainv.data(), out->w.data(), K, K, K, -1.0, 0.0, 1, 0, 0);
}

// Solves the unconstrained fit x = a^-1 v and the charge response y = a^-1 s, then adds the
// multiple of y that makes s'x equal n_el. With K < 1, x is not touched.
void mbf_moldf_constrained_fit(double* x, const mbf_moldf_reduced& r) {
  const int K = r.K;
  if (K < 1) return;
  std::vector<double> ainv(moldf_rep_sz(K) * (K + 1) / 2), y(moldf_rep_sz(K));
  mbf_moldf_packed_inverse(ainv.data(), r.a.data(), K, false);
  mat_mult_blocked(ainv.data(), r.v.data(), x, K, K, 1, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(ainv.data(), r.s.data(), y.data(), K, K, 1, 1.0, 0.0, 0, 1, 1);
  double sx = 0.0, sy = 0.0;
  for (int k = 0; k < K; ++k) {
    sx += r.s[moldf_rep_sz(k)] * x[k];
    sy += r.s[moldf_rep_sz(k)] * y[moldf_rep_sz(k)];
  }
  // No function with charge: the unconstrained fit stands.
  const double lam = sy != 0.0 ? (static_cast<double>(r.n_el) - sx) / sy : 0.0;
  // For n_el = 8, sx = 7.9 and sy = 0.5, lam is 0.2 and the charge becomes 7.9 + 0.2 * 0.5 = 8.
  for (int k = 0; k < K; ++k) x[k] += lam * y[moldf_rep_sz(k)];
}

// Returns one factor per reduced column, in column order: R(Z,l)[0] for the first function of each
// l and 1 for the others.
std::vector<double> mbf_moldf_moment_scales(const mbf_block_table& R, const mbf_moldf_set& s,
                                            int i) {
  const mbf_molecule mol = s.molecule(i);
  std::vector<double> sc;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    for (int l = 0; l <= s.c.lmax[z]; ++l)
      for (int j = 0; j < s.c.no[z][l]; ++j) {
        // A first function without moment keeps its own scale.
        const double r0 = R.at(z, l)[0];
        // The factor is never zero, which the caller needs because it also divides by it.
        const double f = j == 0 && r0 != 0.0 ? r0 : 1.0;
        for (int m = 0; m < 2 * l + 1; ++m) sc.push_back(f);
      }
  }
  return sc;
}

void mbf_moldf_write_mdf_group(std::FILE* f, const double* d, const double* V, const double* W,
                               const mbf_moldf_set& s, int i) {
  const mbf_molecule mol = s.molecule(i);
  const std::vector<int> L = mbf_moldf_atom_top_l(s, i);
  const int K = s.kept(i);
  std::fprintf(f, "$mdf\n");
  for (int a = 0; a < mol.natom; ++a) std::fprintf(f, a == 0 ? " L=%d" : ",%d", L[moldf_rep_sz(a)]);
  std::fprintf(f, "\n");
  bool first_value = true;
  // The counts follow one another with a new line per atom: atoms with (2, 1) and (1) give
  // "n=2,1," and then "1" below. An l without functions is listed as 0, and atoms with L = -1 are
  // passed over.
  for (int a = 0; a < mol.natom; ++a) {
    if (L[moldf_rep_sz(a)] < 0) continue;
    const int z = mol.atoms[a];
    for (int l = 0; l <= L[moldf_rep_sz(a)]; ++l) {
      if (first_value)
        std::fprintf(f, " n=%d", s.c.no[z][l]);
      else if (l == 0)
        std::fprintf(f, ",\n   %d", s.c.no[z][l]);
      else
        std::fprintf(f, ",%d", s.c.no[z][l]);
      first_value = false;
    }
  }
  std::fprintf(f, "\n d=\n");
  int col = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms[a];
    // Running to lmax instead of L adds nothing, since no is zero above L, and keeps col in step
    // with the reduced column order.
    for (int l = 0; l <= s.c.lmax[z]; ++l)
      for (int j = 0; j < s.c.no[z][l]; ++j)
        for (int m = 0; m < 2 * l + 1; ++m) std::fprintf(f, " %15.8e", d[col++]);
    std::fprintf(f, "\n");
  }
  std::fprintf(f, " V=\n");
  moldf_rep_write_packed(f, V, K);
  std::fprintf(f, " W=\n");
  moldf_rep_write_packed(f, W, K);
  std::fprintf(f, "$end\n");
}

void mbf_moldf_write_mdf(const char* pattern, const std::vector<std::string>& names,
                         const mbf_block_table& D, const mbf_block_table& U,
                         const mbf_block_table& R, const mbf_moldf_set& s) {
  // Each process must make this call with the same molecules and pattern. The owner of a molecule
  // computes its data, and the master collects and writes it, one molecule at a time in list
  // order.
  const bool master = run_state.master != 0;
  for (int i = 0; i < s.n_mol; ++i) {
    const int K = s.kept(i), owner = s.owner[i];
    const int kp = K * (K + 1) / 2;
    // The molecule's file first, opened by the master while the others wait:
    // a name or file it cannot make stops every process.
    std::optional<OutputFile> file;
    // A pattern starting with '-' sends the groups to standard output, and no file is opened.
    if (pattern[0] != '-')
      run_master_only([&] {
        file.emplace(moldf_rep_molecule_file(pattern, names[moldf_rep_sz(i)], false), "'%s' ?");
      });
    mbf_moldf_reduced r;
    std::vector<double> x(moldf_rep_sz(K), 0.0);
    if (owner == run_state.rank) {
      mbf_moldf_contract_molecule(&r, D, U, s, i, 1);
      mbf_moldf_constrained_fit(x.data(), r);
    } else if (master) {
      // The master needs buffers of the right size before it can receive. When it is the owner
      // itself, the contraction has already filled them.
      r.a.assign(moldf_rep_sz(kp), 0.0);
      r.w.assign(moldf_rep_sz(kp), 0.0);
    }
    // Data owned by rank 0 is already in place. Otherwise sends and receives must keep the same
    // order: x, then a, then w.
    if (owner != 0) {
      if (run_state.rank == owner) {
        message(x.data(), K, MSG_DOUBLE, 0, 's');
        message(r.a.data(), kp, MSG_DOUBLE, 0, 's');
        message(r.w.data(), kp, MSG_DOUBLE, 0, 's');
      } else if (master) {
        message(x.data(), K, MSG_DOUBLE, owner, 'r');
        message(r.a.data(), kp, MSG_DOUBLE, owner, 'r');
        message(r.w.data(), kp, MSG_DOUBLE, owner, 'r');
      }
    }
    // The group is written and the file closed while the others wait: a
    // write that fails stops every process.
    run_master_only([&] {
      const std::vector<double> sc = mbf_moldf_moment_scales(R, s, i);
      std::vector<double> inv(moldf_rep_sz(K));
      for (int k = 0; k < K; ++k) {
        x[moldf_rep_sz(k)] *= sc[moldf_rep_sz(k)];
        inv[moldf_rep_sz(k)] = 1.0 / sc[moldf_rep_sz(k)];
      }
      // Dividing a function by its moment multiplies its coefficient by that moment, so a scales
      // with the inverse factors, while w, already wrapped in a^-1, scales like a product of
      // coefficients. With a factor of 2, x = 0.5 and a = 4 become 1 and 1, and x a x stays 1.
      mat_packed_scale_outer(r.a.data(), inv.data(), K);
      mat_packed_scale_outer(r.w.data(), sc.data(), K);
      if (pattern[0] == '-') std::printf("\n%s\n", names[moldf_rep_sz(i)].c_str());
      mbf_moldf_write_mdf_group(file ? file->stream() : stdout, x.data(), r.a.data(), r.w.data(), s, i);
      if (file) file->close();
    });
  }
  if (master) std::fflush(stdout);
}

// Builds the columns of D(Z) from the s block of U: column 0 carries the charge qo and the others
// carry none. The optimizer moves column 0 along those others, so its charge stays at qo.
void mbf_moldf_atomic_density_from_s(mbf_block_table& D, const mbf_block_table& U,
                                     const mbf_moldf_set& s) {
  std::fill(D.data.begin(), D.data.end(), 0.0);
  for (int z = 0; z < s.c.count; ++z) {
    if (s.c.lmax[z] < 0 || s.qo[z] <= 0) continue;
    const int n = s.c.n[z][0];
    if (n < 1) continue;
    const std::size_t un = static_cast<std::size_t>(n);
    const double* u = U.at(z, 0);
    const double* m = s.m->at(z, 0);
    std::vector<double> c(un, 0.0);
    for (std::size_t j = 0; j < un; ++j)
      for (std::size_t p = 0; p < un; ++p) c[j] += u[j * un + p] * m[p];
    if (c[0] == 0.0) continue; // no charge to scale: no atomic density
    double* d = D.at(z, 0);
    // With c[0] = 2, c[1] = 1 and qo = 4, column 1 is u1 - 0.5 u0 with charge 1 - 0.5 * 2 = 0, and
    // column 0 is 2 u0 with charge 4.
    for (std::size_t j = 1; j < un; ++j)
      for (std::size_t p = 0; p < un; ++p) d[j * un + p] = u[j * un + p] - c[j] / c[0] * u[p];
    for (std::size_t p = 0; p < un; ++p) d[p] = u[p] * s.qo[z] / c[0];
  }
}

// Prints each stage of the generalized eigenproblem of P in the metric M. M is packed, while P is
// read as a full n x n matrix.
void mbf_moldf_print_natural_debug(const double* M, const double* P, int n) {
  if (!run_state.master || n < 1) return;
  const std::size_t un = static_cast<std::size_t>(n), np = un * (un + 1) / 2;
  // The metric's eigen-decomposition M = C diag(v) C'.
  std::vector<double> A(M, M + np), C(un * un), v(un);
  eig_jacobi(A.data(), C.data(), v.data(), n, 0);
  std::printf("v:\n");
  out_print_matrix(v.data(), n, 1, 6);
  std::printf("C:\n");
  out_print_matrix(C.data(), n, n, 6);
  // X = C |v|^(-1/2): X' M X is the unit matrix on the kept columns.
  std::vector<double> X(C);
  for (std::size_t k = 0; k < un; ++k) {
    // A direction with metric eigenvalue exactly 0 becomes a zero column and drops out of the
    // steps below.
    const double f = v[k] == 0.0 ? 0.0 : 1.0 / std::sqrt(std::fabs(v[k]));
    for (std::size_t p = 0; p < un; ++p) X[k * un + p] *= f;
  }
  // U = X' P X, packed.
  std::vector<double> PX(un * un, 0.0), Up(np, 0.0);
  for (std::size_t k = 0; k < un; ++k)
    for (std::size_t q = 0; q < un; ++q)
      for (std::size_t p = 0; p < un; ++p) PX[k * un + p] += P[q * un + p] * X[k * un + q];
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (std::size_t p = 0; p < un; ++p) sum += X[i * un + p] * PX[j * un + p];
      Up[i * (i + 1) / 2 + j] = sum;
    }
  std::printf("U:\n");
  out_print_matrix(Up.data(), n, 0, 6);
  // The extra column holds the eigenvalues, so that they print beside the vectors as one n x (n+1)
  // matrix.
  std::vector<double> V(un * (un + 1)), u(un);
  eig_jacobi(Up.data(), V.data(), u.data(), n, 0);
  std::printf("u:\n");
  out_print_matrix(u.data(), n, 1, 6);
  std::copy(u.begin(), u.end(), V.begin() + static_cast<std::ptrdiff_t>(un * un));
  std::printf("C:\n");
  out_print_matrix(V.data(), n, n + 1, 6);
  // W = X V: the vectors of P W = M W diag(w) in the AO basis.
  std::vector<double> W(un * un, 0.0), w(un, 0.0);
  for (std::size_t k = 0; k < un; ++k)
    for (std::size_t q = 0; q < un; ++q)
      for (std::size_t p = 0; p < un; ++p) W[k * un + p] += X[q * un + p] * V[k * un + q];
  auto packed = [&](std::size_t i, std::size_t j) { return i >= j ? M[i * (i + 1) / 2 + j] : M[j * (j + 1) / 2 + i]; };
  // Recomputes each eigenvalue as the quotient W'PW / W'MW from the original matrices, which gives
  // a check against u. A dropped direction has den = 0 and reports 0.
  for (std::size_t k = 0; k < un; ++k) {
    double num = 0.0, den = 0.0;
    for (std::size_t p = 0; p < un; ++p)
      for (std::size_t q = 0; q < un; ++q) {
        num += W[k * un + p] * P[q * un + p] * W[k * un + q];
        den += W[k * un + p] * packed(p, q) * W[k * un + q];
      }
    w[k] = den == 0.0 ? 0.0 : num / den;
  }
  std::printf("w:\n");
  out_print_matrix(w.data(), n, 1, 6);
  std::printf("C:\n");
  out_print_matrix(W.data(), n, n, 6);
  std::fflush(stdout);
}

} // namespace talvero
