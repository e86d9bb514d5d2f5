// Shared fixtures of the MBF analysis tests: small count tables of two or
// three entries, random blocks, a slow reference of the class-ordered
// AO-to-MBF matrix.
#pragma once

#include "analysis/mbf/contraction_energy.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talvero::test {

// Count tables owned by value: per entry lmax and per-l rows n, nc, no, nv.
struct mbf_tables_fixture {
  std::vector<int> lmax;
  std::vector<std::vector<int>> n, nc, no, nv;
  std::vector<const int*> pn, pc, po, pv;
  mbf_count_tables view(bool with_virtual) {
    pn.clear();
    pc.clear();
    po.clear();
    pv.clear();
    for (std::size_t z = 0; z < lmax.size(); ++z) {
      pn.push_back(n[z].data());
      pc.push_back(nc[z].data());
      po.push_back(no[z].data());
      pv.push_back(nv[z].data());
    }
    mbf_count_tables t;
    t.lmax = lmax.data();
    t.n = pn.data();
    t.nc = pc.data();
    t.no = po.data();
    t.nv = with_virtual ? pv.data() : nullptr;
    t.count = static_cast<int>(lmax.size());
    return t;
  }
  void add(int lm, std::vector<int> nn, std::vector<int> cc, std::vector<int> oo) {
    lmax.push_back(lm);
    std::vector<int> vv(nn.size());
    for (std::size_t l = 0; l < nn.size(); ++l) vv[l] = nn[l] - cc[l] - oo[l];
    n.push_back(std::move(nn));
    nc.push_back(std::move(cc));
    no.push_back(std::move(oo));
    nv.push_back(std::move(vv));
  }
};

// Two elements: a heavy one (3 s, 2 p, 1 d shells; classes (1,1,1), (0,1,1),
// (0,0,1)) and a light one (2 s, 1 p; (0,1,1), (0,0,1)), and an absent
// element between them.
inline mbf_tables_fixture two_element_tables() {
  mbf_tables_fixture f;
  f.add(2, {3, 2, 1}, {1, 0, 0}, {1, 1, 0});
  f.add(-1, {}, {}, {});
  f.add(1, {2, 1}, {0, 0}, {1, 0});
  return f;
}

// Square blocks of the table filled with seeded random values (plus the
// identity times diag, for well-conditioned blocks).
inline mbf_block_table random_square_blocks(const mbf_count_tables& t, unsigned seed,
                                            double diag = 1.0) {
  mbf_block_table U;
  mbf_alloc_element_blocks(&U, t.n, t.lmax, t.count, 1);
  std::vector<double> r = random_vec(U.data.size(), seed);
  for (std::size_t i = 0; i < r.size(); ++i) U.data[i] = 0.3 * r[i];
  for (int z = 0; z < t.count; ++z)
    for (int l = 0; l <= t.lmax[z]; ++l)
      for (int i = 0; i < t.n[z][l]; ++i) U.at(z, l)[i + i * t.n[z][l]] += diag;
  return U;
}

// Slow reference: the dense AO x MBF matrix in class order (core, valence,
// virtual when the table has nv), built element by element.
inline std::vector<double> reference_ao_mbf(const mbf_block_table& U, const mbf_molecule& mol,
                                            int* nf_out, int* nm_out) {
  const mbf_count_tables& t = mol.tables;
  const int classes = t.nv ? 3 : 2;
  int nf = 0, nm = 0;
  for (int a = 0; a < mol.natom; ++a) {
    const int z = mol.atoms ? mol.atoms[a] : a;
    for (int l = 0; l <= t.lmax[z]; ++l) {
      nf += (2 * l + 1) * t.n[z][l];
      nm += (2 * l + 1) * (t.nc[z][l] + t.no[z][l] + (t.nv ? t.nv[z][l] : 0));
    }
  }
  std::vector<double> B(static_cast<std::size_t>(nf) * nm, 0.0);
  int col = 0;
  for (int cls = 0; cls < classes; ++cls) {
    int row = 0;
    for (int a = 0; a < mol.natom; ++a) {
      const int z = mol.atoms ? mol.atoms[a] : a;
      for (int l = 0; l <= t.lmax[z]; ++l) {
        const int n = t.n[z][l], d = 2 * l + 1;
        const int first = cls == 0 ? 0 : cls == 1 ? t.nc[z][l] : t.nc[z][l] + t.no[z][l];
        const int count = cls == 0 ? t.nc[z][l] : cls == 1 ? t.no[z][l] : t.nv[z][l];
        for (int j = 0; j < count; ++j)
          for (int m = 0; m < d; ++m) {
            for (int q = 0; q < n; ++q)
              B[static_cast<std::size_t>(row + q * d + m) + static_cast<std::size_t>(nf) * col] =
                  U.at(z, l)[q + (first + j) * n];
            ++col;
          }
        row += n * d;
      }
    }
  }
  *nf_out = nf;
  *nm_out = nm;
  return B;
}

// Water-like molecule of the two-element tables with orthogonal blocks and
// random AO matrices (24 functions): the MBF energy's inputs.
struct mbf_energy_case {
  mbf_tables_fixture f = two_element_tables();
  std::vector<int> atoms = {0, 2, 2};
  std::vector<int> lmax;
  std::vector<const int*> n, c, o;
  mbf_block_table X;
  std::vector<double> S, Fa, Fb, occ;
  int nf = 24;
  mbf_energy_case() {
    for (int z : atoms) {
      lmax.push_back(f.lmax[z]);
      n.push_back(f.n[z].data());
      c.push_back(f.nc[z].data());
      o.push_back(f.no[z].data());
    }
    mbf_alloc_element_blocks(&X, n.data(), lmax.data(), 3, 1);
    // Per-atom blocks: an orthonormalised random block per atom and l.
    mbf_count_tables t;
    t.lmax = lmax.data();
    t.n = n.data();
    t.nc = c.data();
    t.no = o.data();
    t.count = 3;
    for (int a = 0; a < 3; ++a)
      for (int l = 0; l <= lmax[a]; ++l) {
        const int m = n[a][l];
        for (int i = 0; i < m * m; ++i) X.at(a, l)[i] = (i % (m + 1) == 0) ? 1.0 : 0.0;
      }
    const std::vector<double> x = random_vec(static_cast<std::size_t>(mbf_rotation_param_count(t, 0)), 337);
    mbf_rotate_coefficients(x.data(), X, X, t, 0, 1);
    S = dense_to_packed(random_positive_definite(nf, 347), nf);
    Fa = dense_to_packed(random_positive_definite(nf, 349, 1.0), nf);
    Fb = dense_to_packed(random_positive_definite(nf, 353, 1.0), nf);
    occ.assign(static_cast<std::size_t>(nf), 1.0);
  }
  mbf_energy_args args(int two_spin) {
    mbf_energy_args a;
    a.X = &X;
    a.Fa = Fa.data();
    a.Fb = Fb.data();
    a.S = S.data();
    a.occ_a = a.occ_b = occ.data();
    a.lmax = lmax.data();
    a.n_l = n.data();
    a.c_l = c.data();
    a.o_l = o.data();
    a.natoms = 3;
    a.na = 3;
    a.nb = 2;
    a.two_spin = two_spin;
    return a;
  }
};

} // namespace talvero::test
