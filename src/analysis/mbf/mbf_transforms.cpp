/*
 * Carries matrices and gradients between the AO and MBF bases one shell at a time. Each transform
 * first calls list_shells for the AO and class offsets of the molecule, then expands a shell's
 * radial U block over its components, multiplies small dense blocks, and scatters the result to
 * the three class ranges. The two gradient routines run the same products backwards and add into
 * per-entry blocks, so atoms sharing a table entry accumulate in one place. The last two functions
 * walk atoms and shells on their own and lay out their output in plain shell order, not class
 * order.
 */
#include "analysis/mbf/mbf_transforms.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

// One shell (atom, l) of a molecule with its offsets.
struct shell_info {
  int entry, l, d;  // table entry, angular momentum, 2l+1
  int n;            // radial functions
  int cnt[3];       // MBFs per class (components included)
  int off[3];       // class offsets in the MBF basis
  int ao;           // first AO function
  // Exact division, because each cnt is a multiple of d. A p shell with one core and two valence
  // columns has cnt = {3, 6, 0}, so kept() is 9 / 3 = 3 radial columns and mbf() is 9.
  int kept() const { return (cnt[0] + cnt[1] + cnt[2]) / d; }
  int mbf() const { return cnt[0] + cnt[1] + cnt[2]; }
};

// Works in two passes, since the valence and virtual ranges can start only once the core and
// valence totals are known. The no table must be present, while a missing nv table counts as zero
// virtuals. Shells come out in AO order, and sizes may be null.
std::vector<shell_info> list_shells(const mbf_molecule& mol, mbf_class_sizes* sizes) {
  const mbf_count_tables& t = mol.tables;
  std::vector<shell_info> shells;
  mbf_class_sizes s;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms ? mol.atoms[a] : a;
    for (int l = 0; l <= t.lmax[z]; ++l) {
      shell_info sh{};
      sh.entry = z;
      sh.l = l;
      sh.d = 2 * l + 1;
      sh.n = t.n[z][l];
      sh.cnt[0] = sh.d * t.nc[z][l];
      sh.cnt[1] = sh.d * t.no[z][l];
      sh.cnt[2] = t.nv ? sh.d * t.nv[z][l] : 0;
      // Taken before s.nf grows, so it is the number of AO functions in all earlier shells.
      sh.ao = s.nf;
      s.nf += sh.d * sh.n;
      s.nc += sh.cnt[0];
      s.no += sh.cnt[1];
      s.nv += sh.cnt[2];
      shells.push_back(sh);
    }
  }
  // Start of each class range, advanced shell by shell below. Example: one atom with an s shell (1
  // core, 1 valence) and a p shell (1 valence) gives s.nc = 1 and s.no = 4. The s shell then gets
  // offsets 0 and 1, and the p valence functions start at 2.
  int run[3] = {0, s.nc, s.nc + s.no};
  for (shell_info& sh : shells)
    for (int c = 0; c < 3; ++c) {
      sh.off[c] = run[c];
      run[c] += sh.cnt[c];
    }
  if (sizes) *sizes = s;
  return shells;
}

// Expanded block of a shell: the component expansion of its kept U columns.
void expand(std::vector<double>& E, const mbf_block_table& U, const shell_info& sh) {
  // E is (n d) x mbf(), as kept() columns become d columns each. The leading kept() columns of the
  // U block are taken, in the order core, valence, virtual, and the callers rely on that order
  // when they split products by class.
  E.resize(static_cast<std::size_t>(sh.n) * sh.d * sh.mbf());
  mbf_expand_shell_coef(E.data(), U.at(sh.entry, sh.l), sh.n, sh.kept(), sh.l);
}

// The f = n d AO rows of the shell from the k columns of X (N rows), as f x k.
void gather_shell_rows(std::vector<double>& Xs, const double* X, const shell_info& sh, int N,
                       int k) {
  const int f = sh.n * sh.d;
  Xs.resize(static_cast<std::size_t>(f) * k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < f; ++i)
      Xs[i + static_cast<std::size_t>(j) * f] = X[(sh.ao + i) + static_cast<std::size_t>(j) * N];
}

} // namespace

mbf_class_sizes mbf_molecule_sizes(const mbf_molecule& mol) {
  mbf_class_sizes s;
  list_shells(mol, &s);
  return s;
}

void mbf_transform_sym(double* M, const double* A, const mbf_block_table& U,
                       const mbf_block_table* dU, const mbf_molecule& mol) {
  // Must come before list_shells, which reads the no table without a test.
  if (!mol.tables.no || mol.natom < 1) return;
  mbf_class_sizes s;
  const std::vector<shell_info> shells = list_shells(mol, &s);
  const int N = s.nf, Mn = s.total();
  std::vector<double> Ab, Ea, Eb, dEa, dEb, R, X, sub;
  // mat_block_copy serves both directions through a non-const pointer. With last argument 1, as
  // used on A, it reads the packed matrix into a dense block; with 0 it writes the block back.
  double* Ap = const_cast<double*>(A);
  for (std::size_t ia = 0; ia < shells.size(); ++ia) {
    const shell_info& a = shells[ia];
    const int fa = a.n * a.d, ma = a.mbf();
    expand(Ea, U, a);
    if (dU) expand(dEa, *dU, a);
    // Only shell pairs with b not after a are visited, since M is symmetric and stored packed.
    // Each block has the rows of b and the columns of a.
    for (std::size_t ib = 0; ib <= ia; ++ib) {
      const shell_info& b = shells[ib];
      const int fb = b.n * b.d, mb = b.mbf();
      if (fa < 1 || fb < 1 || ma < 1 || mb < 1) continue;
      expand(Eb, U, b);
      Ab.resize(static_cast<std::size_t>(fb) * fa);
      mat_block_copy(Ap, Ab.data(), N, N, 0, b.ao, a.ao, fb, fa, 1);
      R.resize(static_cast<std::size_t>(fb) * ma);
      X.resize(static_cast<std::size_t>(mb) * ma);
      if (!dU) {
        // R = A_ba E_a first, then X = E_b^T R; a flag of -1 transposes that factor.
        mat_mult_blocked(Ab.data(), Ea.data(), R.data(), fb, fa, ma, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(Eb.data(), R.data(), X.data(), mb, fb, ma, 1.0, 0.0, -1, 1, 1);
      } else {
        expand(dEb, *dU, b);
        // The product rule in two halves: E_b^T A dE_a overwrites X, then dE_b^T A E_a is added to
        // it through the factor 1.0 before the -1 flag. Swapping the halves without swapping those
        // factors would lose one term.
        mat_mult_blocked(Ab.data(), dEa.data(), R.data(), fb, fa, ma, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(Eb.data(), R.data(), X.data(), mb, fb, ma, 1.0, 0.0, -1, 1, 1);
        mat_mult_blocked(Ab.data(), Ea.data(), R.data(), fb, fa, ma, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(dEb.data(), R.data(), X.data(), mb, fb, ma, 1.0, 1.0, -1, 1, 1);
      }
      // Class sub-blocks of X into M.
      int r0 = 0;
      // X is contiguous per shell, but its classes lie far apart in M, so up to nine pieces are
      // written separately. r0 and c0 are positions inside X, off[] positions in M. Even with b
      // before a, a valence row of b lies beyond a core column of a, so pieces fall on both sides
      // of M's diagonal.
      for (int cr = 0; cr < 3; ++cr) {
        int c0 = 0;
        for (int cc = 0; cc < 3; ++cc) {
          const int nr = b.cnt[cr], nc = a.cnt[cc];
          if (nr > 0 && nc > 0) {
            sub.resize(static_cast<std::size_t>(nr) * nc);
            for (int j = 0; j < nc; ++j)
              for (int i = 0; i < nr; ++i)
                sub[i + static_cast<std::size_t>(j) * nr] =
                    X[(r0 + i) + static_cast<std::size_t>(c0 + j) * mb];
            mat_block_copy(M, sub.data(), Mn, Mn, 0, b.off[cr], a.off[cc], nr, nc, 0);
          }
          c0 += nc;
        }
        r0 += b.cnt[cr];
      }
    }
  }
}

// The adjoint of mbf_transform_sym: W is gathered per shell pair, multiplied back to the AO side,
// and reduced over components into the radial blocks. G is added to, so its earlier contents stay
// in the result.
void mbf_transform_sym_grad(const mbf_block_table& G, const double* W, const double* A,
                            const mbf_block_table& U, const mbf_molecule& mol) {
  if (!mol.tables.no || mol.natom < 1) return;
  mbf_class_sizes s;
  const std::vector<shell_info> shells = list_shells(mol, &s);
  const int N = s.nf, Mn = s.total();
  std::vector<double> Ab, Ea, Eb, Wb, R, Ga, Gb, sub;
  double* Ap = const_cast<double*>(A);
  double* Wp = const_cast<double*>(W);
  for (std::size_t ia = 0; ia < shells.size(); ++ia) {
    const shell_info& a = shells[ia];
    const int fa = a.n * a.d, ma = a.mbf();
    expand(Ea, U, a);
    for (std::size_t ib = 0; ib <= ia; ++ib) {
      const shell_info& b = shells[ib];
      const int fb = b.n * b.d, mb = b.mbf();
      if (fa < 1 || fb < 1 || ma < 1 || mb < 1) continue;
      expand(Eb, U, b);
      Ab.resize(static_cast<std::size_t>(fb) * fa);
      mat_block_copy(Ap, Ab.data(), N, N, 0, b.ao, a.ao, fb, fa, 1);
      // W[class rows of b, class columns of a], gathered into mb x ma.
      Wb.assign(static_cast<std::size_t>(mb) * ma, 0.0);
      int r0 = 0;
      // The reverse of the class scatter in mbf_transform_sym, with the same r0/c0 bookkeeping.
      for (int cr = 0; cr < 3; ++cr) {
        int c0 = 0;
        for (int cc = 0; cc < 3; ++cc) {
          const int nr = b.cnt[cr], nc = a.cnt[cc];
          if (nr > 0 && nc > 0) {
            sub.resize(static_cast<std::size_t>(nr) * nc);
            mat_block_copy(Wp, sub.data(), Mn, Mn, 0, b.off[cr], a.off[cc], nr, nc, 1);
            for (int j = 0; j < nc; ++j)
              for (int i = 0; i < nr; ++i)
                Wb[(r0 + i) + static_cast<std::size_t>(c0 + j) * mb] =
                    sub[i + static_cast<std::size_t>(j) * nr];
          }
          c0 += nc;
        }
        r0 += b.cnt[cr];
      }
      // An off-diagonal pair is visited once but stands twice in the full sum over i and j, hence
      // 2. A diagonal pair gets 1, because both gradient parts below go to the same block and
      // already add up to 2 A E W.
      const double f = ia == ib ? 1.0 : 2.0;
      // Gradient over E_b: A_ba E_a W_ba^T; over E_a: A_ba^T E_b W_ba.
      R.resize(static_cast<std::size_t>(fb) * ma);
      mat_mult_blocked(Ab.data(), Ea.data(), R.data(), fb, fa, ma, 1.0, 0.0, 1, 1, 1);
      Gb.resize(static_cast<std::size_t>(fb) * mb);
      mat_mult_blocked(R.data(), Wb.data(), Gb.data(), fb, ma, mb, f, 0.0, 1, -1, 1);
      mbf_reduce_shell_grad(Gb.data(), G.at(b.entry, b.l), b.n, b.kept(), b.l);
      R.resize(static_cast<std::size_t>(fa) * mb);
      // The -1 flag transposes A_ba, so the single gathered AO block serves both gradients.
      mat_mult_blocked(Ab.data(), Eb.data(), R.data(), fa, fb, mb, 1.0, 0.0, -1, 1, 1);
      Ga.resize(static_cast<std::size_t>(fa) * ma);
      mat_mult_blocked(R.data(), Wb.data(), Ga.data(), fa, mb, ma, f, 0.0, 1, 1, 1);
      mbf_reduce_shell_grad(Ga.data(), G.at(a.entry, a.l), a.n, a.kept(), a.l);
    }
  }
}

// Y is written rather than added to. Only the rows are transformed, so the k columns of X pass
// through in their order.
void mbf_transform_rows(double* Y, const double* X, const mbf_block_table& U,
                        const mbf_molecule& mol, int k) {
  if (!mol.tables.no || mol.natom < 1 || k < 1) return;
  mbf_class_sizes s;
  const std::vector<shell_info> shells = list_shells(mol, &s);
  const int N = s.nf, Mn = s.total();
  std::vector<double> E, Xs, Ys;
  for (const shell_info& sh : shells) {
    const int f = sh.n * sh.d, m = sh.mbf();
    if (f < 1 || m < 1) continue;
    expand(E, U, sh);
    Ys.resize(static_cast<std::size_t>(m) * k);
    gather_shell_rows(Xs, X, sh, N, k);
    mat_mult_blocked(E.data(), Xs.data(), Ys.data(), m, f, k, 1.0, 0.0, -1, 1, 1);
    // Ys holds the classes of this shell back to back; r0 steps through them while off[] picks the
    // row in Y.
    int r0 = 0;
    for (int c = 0; c < 3; ++c) {
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < sh.cnt[c]; ++i)
          Y[(sh.off[c] + i) + static_cast<std::size_t>(j) * Mn] =
              Ys[(r0 + i) + static_cast<std::size_t>(j) * m];
      r0 += sh.cnt[c];
    }
  }
}

void mbf_transform_rows_grad(const mbf_block_table& G, const double* Yg, const double* X,
                             const mbf_block_table& U, const mbf_molecule& mol, int k) {
  if (!mol.tables.no || mol.natom < 1 || k < 1) return;
  mbf_class_sizes s;
  const std::vector<shell_info> shells = list_shells(mol, &s);
  const int N = s.nf, Mn = s.total();
  std::vector<double> Xs, Ys, W;
  for (const shell_info& sh : shells) {
    const int f = sh.n * sh.d, m = sh.mbf();
    if (f < 1 || m < 1) continue;
    Ys.resize(static_cast<std::size_t>(m) * k);
    gather_shell_rows(Xs, X, sh, N, k);
    // Collects this shell's rows of Yg from the three class ranges into one m x k block, in the
    // column order of the expanded U.
    int r0 = 0;
    for (int c = 0; c < 3; ++c) {
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < sh.cnt[c]; ++i)
          Ys[(r0 + i) + static_cast<std::size_t>(j) * m] =
              Yg[(sh.off[c] + i) + static_cast<std::size_t>(j) * Mn];
      r0 += sh.cnt[c];
    }
    W.resize(static_cast<std::size_t>(f) * m);
    // Y is linear in U, so the gradient over the expanded block is simply Xs Ys^T, of size f x m.
    mat_mult_blocked(Xs.data(), Ys.data(), W.data(), f, k, m, 1.0, 0.0, 1, -1, 1);
    mbf_reduce_shell_grad(W.data(), G.at(sh.entry, sh.l), sh.n, sh.kept(), sh.l);
  }
}

int mbf_build_ao_mbf_matrix(double* B, const mbf_block_table* U, const mbf_molecule& mol,
                            const mbf_column_choice& choice) {
  const mbf_count_tables& t = mol.tables;
  // A counting pass comes first because nf is the leading dimension of B, and both totals are
  // needed to zero it.
  int nf = 0, cols = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms ? mol.atoms[a] : a;
    for (int l = 0; l <= t.lmax[z]; ++l) {
      nf += (2 * l + 1) * t.n[z][l];
      cols += (2 * l + 1) * (choice.columns ? choice.columns[z][l] : t.n[z][l]);
    }
  }
  std::fill(B, B + static_cast<std::size_t>(nf) * cols, 0.0);
  int row = 0, col = 0;
  std::vector<double> E;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms ? mol.atoms[a] : a;
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const int n = t.n[z][l], d = 2 * l + 1;
      // First radial column taken. With n = 4, first_a = 1, no first_b and columns = 2 on a p
      // shell, columns 1 and 2 are used, filling 12 rows and 6 columns of B.
      const int g = (choice.first_a ? choice.first_a[z][l] : 0) +
                    (choice.first_b ? choice.first_b[z][l] : 0);
      const int k = choice.columns ? choice.columns[z][l] : n;
      if (k > 0 && n > 0) {
        E.resize(static_cast<std::size_t>(n) * d * k * d);
        if (U) {
          mbf_expand_shell_coef(E.data(), U->at(z, l) + static_cast<std::size_t>(g) * n, n, k, l);
        } else {
          std::vector<double> unit(static_cast<std::size_t>(n) * k, 0.0);
          // Without U, column i is the unit vector of radial function g + i; columns that would
          // run past n stay zero.
          for (int i = 0; i < k && g + i < n; ++i) unit[(g + i) + static_cast<std::size_t>(i) * n] = 1.0;
          mbf_expand_shell_coef(E.data(), unit.data(), n, k, l);
        }
        for (int j = 0; j < k * d; ++j)
          for (int i = 0; i < n * d; ++i)
            B[(row + i) + static_cast<std::size_t>(col + j) * nf] =
                E[i + static_cast<std::size_t>(j) * n * d];
      }
      // Advanced for skipped shells too, so a shell with no chosen columns still keeps its AO
      // rows, left at zero.
      row += n * d;
      col += std::max(k, 0) * d;
    }
  }
  return cols;
}

// Output runs by atom, l, value and component, the order inside one class. For l = 1 and values 2
// and 4 it writes 0.5 three times, then 0.25 three times. Null offsets start each shell at its
// first value.
int mbf_inverse_component_scales(double* out, const mbf_block_table& values,
                                 const int* const* offsets, const int* const* counts,
                                 const mbf_molecule& mol) {
  const mbf_count_tables& t = mol.tables;
  int pos = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms ? mol.atoms[a] : a;
    for (int l = 0; l <= t.lmax[z]; ++l) {
      const double* v = values.at(z, l) + (offsets ? offsets[z][l] : 0);
      for (int i = 0; i < counts[z][l]; ++i)
        for (int m = 0; m < 2 * l + 1; ++m) out[pos++] = 1.0 / v[i];
    }
  }
  return pos;
}

} // namespace talvero
