// The spin-blocked CCSD densities on any process count, on random amplitudes
// with unequal counts of the two spins (the values themselves are checked by
// the gradients against energy differences): with zero response amplitudes
// only the reference terms remain (Dvo = T1, Gvvoo = T2 / 4) and every
// other target is overwritten with zeros; the diagonals-only form gives the
// diagonals of the full one-particle blocks and the same two-particle
// blocks; the accumulating form adds every target but Dvo and the mixed
// vovo blocks to what it held, without the reference constant.
#include "correlation/record_names.hpp"
#include "correlation/spin_blocked/ccsd_densities.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/scratch_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace talvero::sb_ccsd_density_tests {
namespace ccsd_density_mpi_test {
namespace {

using namespace test::cc;
using namespace rec;

// All four counts differ, so mixing up the spins, or the occupied and virtual spaces, also changes
// the shape of a record. The mixed block sb_Rvvooab, for instance, holds 4 * 5 * 3 * 2 = 120
// elements.
constexpr int oa = 3, ob = 2, va = 4, vb = 5;

std::string key(const char* name) { return name; }

// Antisymmetrises first in the two virtual indices, then in the two occupied ones. The total
// factor is 0.5 and not the 0.25 of a projector, so a tensor that is already antisymmetric comes
// back doubled (four equal terms times 0.5). It suits building inputs but must not be applied
// twice.
Tensor anti(const Tensor& x) {
  const Tensor y = lin(1.0, x, -1.0, einsum("abij->baij", x));
  return scaled(0.5, lin(1.0, y, -1.0, einsum("abij->abji", y)));
}

// One output record of the density call. The flag picks the put and get pair used by density(),
// and the dims shape both the random start and the tensor read back, so both must agree with how
// sbcc_ccsd_density stores that record.
struct Target {
  const char* name;
  std::vector<int> dims;
  bool distributed = true;
};

// The targets of the density, the one-particle blocks full or diagonal.
std::vector<Target> targets(bool full) {
  std::vector<Target> t;
  // Either form puts its four one-particle blocks first, occupied a and b, then virtual a and b,
  // because density() takes their names from positions 0 to 3. As both forms have four of them,
  // the targets that follow also keep the same seeds in random_starts.
  if (full)
    t = {{sb_Dooa, {oa, oa}, false}, {sb_Doob, {ob, ob}, false},
         {sb_Dvva, {va, va}, false}, {sb_Dvvb, {vb, vb}, false}};
  else
    t = {{sb_doa, {oa}, false}, {sb_dob, {ob}, false}, {sb_dva, {va}, false}, {sb_dvb, {vb}, false}};
  const std::vector<Target> rest = {
      {sb_Dvoa, {va, oa}, false},       {sb_Dvob, {vb, ob}, false},
      {sb_Rooooaa, {oa, oa, oa, oa}},   {sb_Roooobb, {ob, ob, ob, ob}},
      {sb_Rooooab, {oa, ob, oa, ob}},   {sb_Rvoooaa, {va, oa, oa, oa}},
      {sb_Rvooobb, {vb, ob, ob, ob}},   {sb_Rvoooba, {vb, oa, ob, oa}},
      {sb_Rvoooab, {va, ob, oa, ob}},   {sb_Rvvooaa, {va, va, oa, oa}},
      {sb_Rvvoobb, {vb, vb, ob, ob}},   {sb_Rvvooab, {va, vb, oa, ob}},
      {sb_Rvovoaa, {va, va, oa, oa}},   {sb_Rvovobb, {vb, vb, ob, ob}},
      {sb_Rvovoba, {vb, vb, oa, oa}},   {sb_Rvovoab, {va, va, ob, ob}},
      {sb_Rvvvoaa, {va, va, va, oa}},   {sb_Rvvvobb, {vb, vb, vb, ob}},
      {sb_Rvvvoba, {vb, va, vb, oa}},   {sb_Rvvvoab, {va, vb, va, ob}},
      {sb_Rvvvvaa, {va, va, va, va}},   {sb_Rvvvvbb, {vb, vb, vb, vb}},
      {sb_Rvvvvab, {va, vb, va, vb}}};
  t.insert(t.end(), rest.begin(), rest.end());
  return t;
}

struct Inputs {
  Tensor T1a, T1b, Taa, Tbb, Tab, Z1a, Z1b, Zaa, Zbb, Zab;
};

// z scales only the five Z tensors; the T tensors have fixed seeds and are the same for every z.
// The mixed blocks are not passed through anti, since their two virtual indices run over different
// ranges (4 and 5) and cannot be exchanged.
Inputs random_inputs(double z) {
  return {scaled(0.2, random_tensor({va, oa}, 1)), scaled(0.2, random_tensor({vb, ob}, 2)),
          anti(random_tensor({va, va, oa, oa}, 3)), anti(random_tensor({vb, vb, ob, ob}, 4)),
          random_tensor({va, vb, oa, ob}, 5),       scaled(z, random_tensor({va, oa}, 6)),
          scaled(z, random_tensor({vb, ob}, 7)),    scaled(z, anti(random_tensor({va, va, oa, oa}, 8))),
          scaled(z, anti(random_tensor({vb, vb, ob, ob}, 9))),
          scaled(z, random_tensor({va, vb, oa, ob}, 10))};
}

// Random starts of the targets (antisymmetric same-spin vvoo blocks).
std::map<std::string, Tensor> random_starts(bool full) {
  std::map<std::string, Tensor> s;
  unsigned seed = 50;
  // Seeds count up from 50, so every target begins with values of its own and a result landing in
  // the wrong record cannot match by chance.
  for (const Target& t : targets(full)) {
    Tensor x = random_tensor(t.dims, seed++);
    const std::string n = t.name;
    if (n == key(sb_Rvvooaa) || n == key(sb_Rvvoobb)) x = anti(x);
    s[n] = x;
  }
  return s;
}

// The density of the inputs over the given target starts; the targets after
// the call by name.
std::map<std::string, Tensor> density(const Inputs& in, std::map<std::string, Tensor> start,
                                      bool full, bool acc) {
  const std::vector<Target> tg = targets(full);
  for (const Target& t : tg) {
    // at() throws for a missing name, so the start map has to come from random_starts with the
    // same value of full as this call.
    if (t.distributed) put_dist(t.name, start.at(t.name));
    else put_rep(t.name, start.at(t.name));
  }
  put_rep(sb_Tvoa, in.T1a);
  put_rep(sb_Tvob, in.T1b);
  put_dist(sb_Tvvooaa, in.Taa);
  put_dist(sb_Tvvoobb, in.Tbb);
  put_dist(sb_Tvvooab, in.Tab);
  // Inputs carries the mixed amplitudes in the ab order only. The ba record is created with its
  // swapped shape and receives no amplitude values from the test; the Z record below is treated
  // alike.
  put_dist(sb_Tvvooba, Tensor({vb, va, ob, oa}));
  put_rep(sb_Zvoa, in.Z1a);
  put_rep(sb_Zvob, in.Z1b);
  put_dist(sb_Zvvooaa, in.Zaa);
  put_dist(sb_Zvvoobb, in.Zbb);
  put_dist(sb_Zvvooab, in.Zab);
  put_dist(sb_Zvvooba, Tensor({vb, va, ob, oa}));
  const char *D1 = tg[0].name, *D2 = tg[1].name, *D3 = tg[2].name, *D4 = tg[3].name;
  // These aggregates are filled by position and every member is a record name, so two names in the
  // wrong order still compile and show up only as wrong numbers.
  const sbcc_doubles_density_records g{
      D1,         D2,         D3,         D4,         sb_Rooooaa, sb_Roooobb, sb_Rooooab,
      sb_Rvvooaa, sb_Rvvoobb, sb_Rvvooab, sb_Rvovoaa, sb_Rvovobb, sb_Rvovoba, sb_Rvovoab,
      sb_Rvvvvaa, sb_Rvvvvbb, sb_Rvvvvab, sb_Tvvooaa, sb_Tvvoobb, sb_Tvvooab, sb_Tvvooba};
  const sbcc_singles_density_records s{sb_Dvoa,    sb_Dvob,    sb_Rvoooaa, sb_Rvooobb,
                                       sb_Rvoooba, sb_Rvoooab, sb_Rvvvoaa, sb_Rvvvobb,
                                       sb_Rvvvoba, sb_Rvvvoab, sb_Tvoa,    sb_Tvob};
  // The A and Q names are handed over without a put before the call or a free after it; density()
  // creates and releases only the targets and the T and Z records.
  const sbcc_ccsd_density_records r{
      g,           s,           sb_Zvoa,     sb_Zvob,
      {sb_Zvvooaa, sb_Zvvoobb, sb_Zvvooab, sb_Zvvooba},
      {sb_Avvooaa, sb_Avvoobb, sb_Avvooab, sb_Avvooba},
      sb_Qooooaa,  sb_Qoooobb,  sb_Qooooab,  sb_Qooooba,  sb_Qvoooaa,   sb_Qvooobb,
      sb_Qvoooab,  sb_Qvoooba,  sb_Qvovoaaaa, sb_Qvovobbbb, sb_Qvovoaabb, sb_Qvovobbaa,
      sb_Qvovoabab, sb_Qvovobaba, sb_Qooa,    sb_Qoob,     sb_Qvoa,      sb_Qvob,
      sb_Qvva,     sb_Qvvb};
  sbcc_ccsd_density(r, {oa, ob, va, vb}, full, acc);
  std::map<std::string, Tensor> out;
  for (const Target& t : tg)
    out[t.name] = t.distributed ? get_dist(t.name, t.dims) : get_rep(t.name, t.dims);
  // The frees run in the exact reverse of the puts: inputs, which went in last, leave first, then
  // the targets from the back. Nothing put here stays behind, so the next density() call can use
  // the same names.
  const char* inputs[] = {sb_Zvvooba, sb_Zvvooab, sb_Zvvoobb, sb_Zvvooaa,
                          sb_Zvob,    sb_Zvoa,    sb_Tvvooba, sb_Tvvooab,
                          sb_Tvvoobb, sb_Tvvooaa, sb_Tvob,    sb_Tvoa};
  for (const char* n : inputs) rec_free(n);
  for (auto it = tg.rbegin(); it != tg.rend(); ++it) rec_free(it->name);
  return out;
}

TEST(SpinBlockedCcsdDensityMpi, ZeroResponseLeavesTheReferenceTerms) {
  const Inputs in = random_inputs(0.0);
  // The starts are random rather than zero, so a target that the call fails to overwrite keeps its
  // start and is caught below.
  const std::map<std::string, Tensor> d = density(in, random_starts(true), true, false);
  const std::map<std::string, Tensor> want = {{key(sb_Dvoa), in.T1a},
                                              {key(sb_Dvob), in.T1b},
                                              {key(sb_Rvvooaa), scaled(0.25, in.Taa)},
                                              {key(sb_Rvvoobb), scaled(0.25, in.Tbb)},
                                              {key(sb_Rvvooab), scaled(0.25, in.Tab)}};
  for (const auto& [name, value] : d) {
    const auto w = want.find(name);
    if (w != want.end()) {
      EXPECT_LT(max_abs_diff(value, w->second), 1e-14) << name;
    } else {
      // This comparison is exact: with every Z element zero, each response term is a product with
      // zero, so no rounding is left to tolerate.
      EXPECT_EQ(max_abs(value), 0.0) << name;
    }
  }
}

TEST(SpinBlockedCcsdDensityMpi, DiagonalAndAccumulatingForms) {
  const Inputs in = random_inputs(0.3);
  const std::map<std::string, Tensor> full = density(in, random_starts(true), true, false);
  // Kept in a variable because the accumulating check needs the same starts again; density() takes
  // its map by value and leaves this one unchanged.
  const std::map<std::string, Tensor> start = random_starts(false);
  const std::map<std::string, Tensor> diag = density(in, start, false, false);
  const std::map<std::string, Tensor> acc = density(in, start, false, true);
  // The diagonals of the full blocks.
  const std::pair<const char*, const char*> diagonals[] = {
      {sb_Dooa, sb_doa}, {sb_Doob, sb_dob}, {sb_Dvva, sb_dva}, {sb_Dvvb, sb_dvb}};
  for (const auto& [F, d] : diagonals) {
    const Tensor& M = full.at(F);
    const Tensor& v = diag.at(d);
    for (int p = 0; p < v.dims[0]; ++p) EXPECT_NEAR(v.v[p], M(p, p), 1e-13) << d << " " << p;
  }
  for (const auto& [name, value] : diag) {
    // Only the names common to both forms are compared here; the four diagonal vectors have no
    // entry in full and were checked above.
    if (full.count(name) != 0) {
      EXPECT_LT(max_abs_diff(value, full.at(name)), 1e-13) << name;
    }
  }
  // The accumulating form: start + terms less the reference constant.
  const std::map<std::string, Tensor> reference = {{key(sb_Dvoa), in.T1a},
                                                   {key(sb_Dvob), in.T1b},
                                                   {key(sb_Rvvooaa), scaled(0.25, in.Taa)},
                                                   {key(sb_Rvvoobb), scaled(0.25, in.Tbb)},
                                                   {key(sb_Rvvooab), scaled(0.25, in.Tab)}};
  for (const auto& [name, value] : acc) {
    const bool overwritten = name == key(sb_Dvoa) || name == key(sb_Dvob) ||
                             name == key(sb_Rvovoab) || name == key(sb_Rvovoba);
    // diag already contains the reference constant once, so it is taken off afterwards. The
    // sb_Rvvooaa record should end as start + diag - Taa / 4, sb_Dvoa as diag - T1a without its
    // start, and sb_Rvovoab as diag alone.
    Tensor want = overwritten ? diag.at(name) : lin(1.0, start.at(name), 1.0, diag.at(name));
    const auto c = reference.find(name);
    if (c != reference.end()) want = lin(1.0, want, -1.0, c->second);
    EXPECT_LT(max_abs_diff(value, want), 1e-13) << name;
  }
}

} // namespace
}  // namespace ccsd_density_mpi_test
} // namespace talvero::sb_ccsd_density_tests
