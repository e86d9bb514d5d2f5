// Stored records for the two-electron gradient tests: the value stage run as
// the integral stage runs it (Schwarz estimates, owner table, one of the
// value drivers), a density record in the same layout whose values are
// two-particle density elements, and the energy of such a density with the
// integrals a value driver stores at the current geometry.
//
// The density of a random symmetric matrix D (packed) is
//   G_ijkl = 4 D_ij D_kl - (D_ik D_jl + D_il D_jk),
// symmetric under the eight index permutations; over the unique quartets
// with the block weights it gives
//   E2 = 1/2 sum D_ij D_kl (ij|kl) - 1/4 sum D_ik D_jl (ij|kl).
#pragma once

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_drivers.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero::test {

// Three atoms of two shell sets up to f: s, p, d and f shells (contracted
// and not) on atom 0, s, p and d on the others; the basis references
// `coords`, so moving a coordinate moves the functions.
struct FShellBasis {
  std::vector<double> coords = {0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5};
  basis_rec* basis = nullptr;
  void* mark = nullptr;
  FShellBasis() {
    shell_set_rec* heavy = make_shell_set({{0, {{4.0, 0.5}, {0.9, 0.6}}},
                                           {1, {{1.8, 0.5}, {0.45, 0.7}}},
                                           {2, {{1.0, 1.0}}},
                                           {3, {{1.3, 0.6}, {0.55, 0.5}}}});
    mark = heavy;
    shell_set_rec* light =
        make_shell_set({{0, {{2.5, 0.4}, {0.5, 0.8}}}, {1, {{0.7, 1.0}}}, {2, {{0.9, 1.0}}}});
    const shell_set_rec* const sets[2] = {heavy, light};
    const int index[3] = {0, 1, 1};
    basis = bas_build(3, index, sets, coords.data());
  }
  ~FShellBasis() { mem(mark, 0, -1); }
  FShellBasis(const FShellBasis&) = delete;
  FShellBasis& operator=(const FShellBasis&) = delete;
};

enum class EriKind { lblock, atompair, shellpair, full, lblock_rel, atompair_rel };

// Collective: the value stage of one driver into record `name` of every
// process; returns nothing.
inline void store_eri_record(EriKind kind, const char* name, const basis_rec* basis, double thr) {
  using i64 = std::int64_t;
  const int S = basis->nshell, P = run_state.nproc;
  std::vector<double> Q(static_cast<std::size_t>(S) * (S + 1) / 2, 0.0);
  gint_schwarz_estimates(basis, Q.data(), thr);
  message(Q.data(), static_cast<int>(Q.size()), MSG_DOUBLE, 0, 'b');
  std::vector<int> groups;
  const bool lgroups = kind == EriKind::lblock || kind == EriKind::lblock_rel;
  if (lgroups) {
    groups.resize(bas_block_offsets(nullptr, basis->sets, basis->natom) + 1);
    bas_block_offsets(groups.data(), basis->sets, basis->natom);
  } else {
    groups.assign(basis->atom_first_shell, basis->atom_first_shell + basis->natom + 1);
  }
  const int G = static_cast<int>(groups.size()) - 1;
  std::vector<int> owner(static_cast<std::size_t>(G) * (G + 1) / 2);
  std::vector<i64> blocks(P + 1), values(P + 1);
  gint_screen_pairs(Q.data(), basis->shell_first, groups.data(), owner.data(), blocks.data(),
                    values.data(), thr, S, G, kind == EriKind::full ? 0 : 1);
  const double tp = thr / (8 * *std::max_element(Q.begin(), Q.end()));
  switch (kind) {
  case EriKind::lblock:
    int2e_eri_store_lblock(name, basis, owner.data(), values.data(), blocks.data(), thr, tp);
    break;
  case EriKind::atompair:
    int2e_eri_store_atompair(name, basis, owner.data(), values.data(), blocks.data(), thr, tp);
    break;
  case EriKind::shellpair:
    int2e_eri_store_shellpair(name, basis, Q.data(), owner.data(), values.data(), blocks.data(),
                              thr, tp);
    break;
  case EriKind::full:
    int2e_eri_store_full(name, basis, Q.data(), owner.data(), values.data(), blocks.data(), thr,
                         tp);
    break;
  case EriKind::lblock_rel:
    int2e_eri_store_lblock_rel(name, basis, owner.data(), values.data(), blocks.data(), thr, tp);
    break;
  case EriKind::atompair_rel:
    int2e_eri_store_atompair_rel(name, basis, owner.data(), values.data(), blocks.data(), thr, tp);
    break;
  }
}

// The density element G_ijkl of the packed symmetric D.
inline double density_element(const std::vector<double>& D, int i, int j, int k, int l) {
  return 4.0 * D[pk(i, j)] * D[pk(k, l)] - (D[pk(i, k)] * D[pk(j, l)] + D[pk(i, l)] * D[pk(j, k)]);
}

// This process: record `out` in the layout of record `in`, every value
// replaced by G of its function quartet (no weight).
inline void write_density_record(const char* out, const char* in, const std::vector<double>& D) {
  eri_record_reader r{};
  eri_record_open(&r, in);
  std::vector<int> first(r.shell_first, r.shell_first + r.nshell + 1);
  struct Block {
    int a, b, c, d;
    std::vector<double> v;
  };
  std::vector<Block> blocks;
  while (eri_record_next(&r)) {
    Block blk{r.a, r.b, r.c, r.d, {}};
    for (int i = first[r.a]; i < first[r.a + 1]; ++i)
      for (int j = first[r.b]; j < first[r.b + 1]; ++j)
        for (int k = first[r.c]; k < first[r.c + 1]; ++k)
          for (int l = first[r.d]; l < first[r.d + 1]; ++l)
            blk.v.push_back(density_element(D, i, j, k, l));
    blocks.push_back(std::move(blk));
  }
  const int maxblock = r.maxblock, nshell = r.nshell;
  const std::int64_t nb = r.nblocks, nv = r.nvalues;
  eri_record_close(&r);
  eri_record_writer w{};
  eri_record_create(&w, out, maxblock, nshell, first.data(), nb, nv);
  for (const Block& blk : blocks)
    eri_record_append(&w, blk.a, blk.b, blk.c, blk.d, blk.v.data(),
                      static_cast<std::int64_t>(blk.v.size()));
  eri_record_finish(&w);
  eri_record_release(&w);
}

// This process: sum over the blocks of record `name` (weighted integrals)
// of value times G.
inline double record_energy(const char* name, const std::vector<double>& D) {
  eri_record_reader r{};
  eri_record_open(&r, name);
  std::vector<int> first(r.shell_first, r.shell_first + r.nshell + 1);
  double E = 0.0;
  while (eri_record_next(&r)) {
    std::int64_t x = 0;
    for (int i = first[r.a]; i < first[r.a + 1]; ++i)
      for (int j = first[r.b]; j < first[r.b + 1]; ++j)
        for (int k = first[r.c]; k < first[r.c + 1]; ++k)
          for (int l = first[r.d]; l < first[r.d + 1]; ++l)
            E += r.values[x++] * density_element(D, i, j, k, l);
  }
  eri_record_close(&r);
  return E;
}

} // namespace talvero::test
