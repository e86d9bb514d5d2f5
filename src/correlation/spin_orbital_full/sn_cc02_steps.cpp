// The multiplier equations and the relaxed densities of CC02 and CC02C:
// the MO blocks at the fixed final orbitals, the term-list kernels over
// them, the Jacobi iteration of the multipliers, and the AO densities
// assembled from the kernels' MO density blocks.
#include "correlation/spin_orbital_full/sn_cc02_kernels.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Spaces of a block: core 0, occupied 1, virtual 2.
struct sn_steps_two_electron_block {
  // Pointer to the member of so_cc02_two_electron that holds the block, so that one table drives
  // both the size count and the filling of g.
  const double* so_cc02_two_electron::*member;
  // Space of each of the four indices, used to pick its extent from dim and its orbital columns
  // from Cx.
  int x, y, z, w;
};

// The twenty blocks of the CC02C multiplier residual, in its order; CC02
// reads the last six (no core index).
constexpr sn_steps_two_electron_block sn_steps_blocks[20] = {
    {&so_cc02_two_electron::cccc, 0, 0, 0, 0}, {&so_cc02_two_electron::occc, 1, 0, 0, 0},
    {&so_cc02_two_electron::vccc, 2, 0, 0, 0}, {&so_cc02_two_electron::ococ, 1, 0, 1, 0},
    {&so_cc02_two_electron::vcoc, 2, 0, 1, 0}, {&so_cc02_two_electron::vocc, 2, 1, 0, 0},
    {&so_cc02_two_electron::vcvc, 2, 0, 2, 0}, {&so_cc02_two_electron::vvcc, 2, 2, 0, 0},
    {&so_cc02_two_electron::oooc, 1, 1, 1, 0}, {&so_cc02_two_electron::vooc, 2, 1, 1, 0},
    {&so_cc02_two_electron::oovc, 1, 1, 2, 0}, {&so_cc02_two_electron::vovc, 2, 1, 2, 0},
    {&so_cc02_two_electron::vvoc, 2, 2, 1, 0}, {&so_cc02_two_electron::vvvc, 2, 2, 2, 0},
    {&so_cc02_two_electron::oooo, 1, 1, 1, 1}, {&so_cc02_two_electron::vooo, 2, 1, 1, 1},
    {&so_cc02_two_electron::vovo, 2, 1, 2, 1}, {&so_cc02_two_electron::vvoo, 2, 2, 1, 1},
    {&so_cc02_two_electron::vvvo, 2, 2, 2, 1}, {&so_cc02_two_electron::vvvv, 2, 2, 2, 2}};
// The first fourteen entries each carry at least one core index and the last six carry none, so
// loops without core can start here. A new or moved entry must keep that split.
constexpr int sn_steps_first_without_core = 14;

// The one-electron blocks cc, oc, vc, oo, vo, vv.
constexpr int sn_steps_one_electron_spaces[6][2] = {{0, 0}, {1, 0}, {2, 0},
                                                    {1, 1}, {2, 1}, {2, 2}};
// Runs parallel to sn_steps_one_electron_spaces, entry by entry. In both, the first three entries
// involve core, which is why loops without core start at 3.
const double* so_cc02_one_electron::*const sn_steps_one_electron_members[6] = {
    &so_cc02_one_electron::cc, &so_cc02_one_electron::oc, &so_cc02_one_electron::vc,
    &so_cc02_one_electron::oo, &so_cc02_one_electron::vo, &so_cc02_one_electron::vv};

// Doubles needed by so_cc02_fixed_mo_blocks: n*n of work, then the blocks its constructor lays
// out, so both must walk the tables with the same limits. With n = 3, nc = 0, No = 1 and no core
// this is 9 for the work, 1 + 2 + 4 for oo, vo, vv and 1 + 2 + 4 + 4 + 8 + 16 for the two-electron
// blocks, 51 in all.
i64 sn_steps_space_size(const so_cc02_inputs& in, bool core) {
  const i64 dim[3] = {in.nc, in.No, in.n - in.nc - in.No};
  i64 total = i64(in.n) * in.n; // work of the one-electron products
  for (int t = 0; t < 6; ++t)
    if (core || t >= 3)
      total += dim[sn_steps_one_electron_spaces[t][0]] * dim[sn_steps_one_electron_spaces[t][1]];
  for (int t = core ? 0 : sn_steps_first_without_core; t < 20; ++t) {
    const auto& b = sn_steps_blocks[t];
    total += dim[b.x] * dim[b.y] * dim[b.z] * dim[b.w];
  }
  return total;
}

double sn_steps_norm(const double* x, i64 n) { return std::sqrt(vec_dot(x, x, n)); }

void sn_steps_print_block(const char* label, const double* x, i64 rows, i64 cols) {
  std::printf("%s\n", label);
  out_print_matrix(x, int(rows), int(cols), 0);
}

// The MO density blocks of both kernels, cleared, in one piece.
struct sn_steps_density_space {
  // Owns the storage. P holds pointers into it, so P must not be used once this object is gone.
  MemDoubles space;
  so_cc02_density_blocks P;
  // Has to count the same nineteen blocks that the constructor hands out; a block added only there
  // would run past the end of space.
  static i64 size(const i64* dim) {
    const i64 C = dim[0], O = dim[1], V = dim[2];
    return C * C + O * C + V * C + O * O + V * O + V * V + C * C * C * C + O * C * C * C +
           V * C * C * C + O * C * O * C + V * C * O * C + V * C * V * C + O * O * O * C +
           V * O * O * C + O * O * O * O + V * O * O * O + V * O * V * O + V * V * O * O +
           V * V * V * O;
  }
  explicit sn_steps_density_space(const i64* dim) : space(size(dim)) {
    const i64 C = dim[0], O = dim[1], V = dim[2];
    vec_fill(space.data(), size(dim), 0.0);
    double* at = space.data();
    // Hands out the next count doubles. A block over an empty space has length zero and shares its
    // address with the block after it, so emptiness has to be tested by extent and not by pointer.
    auto take = [&at](i64 count) {
      double* p = at;
      at += count;
      return p;
    };
    P.Dcc = take(C * C), P.Doc = take(O * C), P.Dvc = take(V * C), P.Doo = take(O * O);
    P.Dvo = take(V * O), P.Dvv = take(V * V);
    P.Pcccc = take(C * C * C * C), P.Poccc = take(O * C * C * C), P.Pvccc = take(V * C * C * C);
    P.Pococ = take(O * C * O * C), P.Pvcoc = take(V * C * O * C), P.Pvcvc = take(V * C * V * C);
    P.Poooc = take(O * O * O * C), P.Pvooc = take(V * O * O * C), P.Poooo = take(O * O * O * O);
    P.Pvooo = take(V * O * O * O), P.Pvovo = take(V * O * V * O), P.Pvvoo = take(V * V * O * O);
    P.Pvvvo = take(V * V * V * O);
  }
};

// D and P from the density blocks: each one-particle block x y as
// C_x D_xy C_y^T (symmetrised), each two-particle block back-transformed in
// antisymmetrised form, so that sum H D + sum V P is the sum of h D and of
// <pq||rs> P over the blocks.
void sn_steps_assemble(double* D, double* P, const so_cc02_density_blocks& B, const double* Cno,
                       int n, int nc, int No) {
  const int Nv = n - nc - No;
  // The columns of Cno are ordered core, occupied, virtual with n rows each, so a space begins at
  // n times the number of columns before it.
  const double* Cx[3] = {Cno, Cno + i64(n) * nc, Cno + i64(n) * (nc + No)};
  const int dim[3] = {nc, No, Nv};
  const i64 n2 = i64(n) * n;
  vec_fill(D, n2, 0.0);
  // Diagonal blocks first, then the couplings.
  const struct {
    const double* block;
    int x, y;
  } one[6] = {{B.Dcc, 0, 0}, {B.Doo, 1, 1}, {B.Dvv, 2, 2},
              {B.Doc, 1, 0}, {B.Dvc, 2, 0}, {B.Dvo, 2, 1}};
  for (const auto& b : one)
    if (dim[b.x] > 0 && dim[b.y] > 0)
      mcm_symmetric_product_add(b.block, D, Cx[b.x], Cx[b.y], n, dim[b.x], dim[b.y]);
  // Averages D with its transpose in place, after the last block because it acts on the whole
  // matrix. The couplings are stored only as oc, vc and vo, and for a symmetric H the sum H D does
  // not change.
  mat_transpose_combine(D, D, n, 0.5, 0.5);
  vec_fill(P, n2 * n2, 0.0);
  const struct {
    const double* block;
    int x, y, z, w;
  } two[13] = {{B.Pcccc, 0, 0, 0, 0}, {B.Poccc, 1, 0, 0, 0}, {B.Pvccc, 2, 0, 0, 0},
               {B.Pococ, 1, 0, 1, 0}, {B.Pvcoc, 2, 0, 1, 0}, {B.Pvcvc, 2, 0, 2, 0},
               {B.Poooc, 1, 1, 1, 0}, {B.Pvooc, 2, 1, 1, 0}, {B.Poooo, 1, 1, 1, 1},
               {B.Pvooo, 2, 1, 1, 1}, {B.Pvovo, 2, 1, 2, 1}, {B.Pvvoo, 2, 2, 1, 1},
               {B.Pvvvo, 2, 2, 2, 1}};
  // The eight-fold mean is linear and idempotent: taken once after the
  // last block it equals taking it after every block.
  timer_op("SN_ transforms", '-');
  // The first factor is widened so that the whole product is formed in 64 bits: four extents of
  // 300 give 8.1e9, beyond the range of int. Blocks over an empty space are skipped.
  for (const auto& b : two)
    if (i64(dim[b.x]) * dim[b.y] * dim[b.z] * dim[b.w] > 0)
      mcm_back_transform_4index(b.block, P, Cx[b.x], Cx[b.y], Cx[b.z], Cx[b.w], n, dim[b.x],
                                dim[b.y], dim[b.z], dim[b.w], 1 | 4);
  mcm_symmetrise_eightfold(P, n);
  timer_op("SN_ transforms", '+');
}

} // namespace

// Transforms H and V once to the final orbitals; h and g then point into space_, which must live
// as long as they are read. The size comes from the arguments and not from c or core, so it does
// not depend on the order in which the members are initialised. Without core, the members of the
// core blocks are not set here.
so_cc02_fixed_mo_blocks::so_cc02_fixed_mo_blocks(const so_cc02_inputs& in, bool with_core)
    : c{in.nc, in.No, in.n - in.nc - in.No}, core(with_core),
      space_(sn_steps_space_size(in, with_core)) {
  const int n = in.n;
  const int dim[3] = {c.nc, c.No, c.Nv};
  const double* Cx[3] = {in.Cno, in.Cno + i64(n) * c.nc, in.Cno + i64(n) * (c.nc + c.No)};
  double* work = space_.data();
  double* at = work + i64(n) * n;
  for (int t = core ? 0 : 3; t < 6; ++t) {
    const int x = sn_steps_one_electron_spaces[t][0], y = sn_steps_one_electron_spaces[t][1];
    // The scratch at the front of space_ is reused for each product; n*n is enough because no
    // space has more than n columns.
    so_nn_orbital_product(at, Cx[x], in.H, Cx[y], n, dim[x], dim[y], work);
    h.*sn_steps_one_electron_members[t] = at;
    at += i64(dim[x]) * dim[y];
  }
  // Blocks that share their last orbital space come from one pass over V.
  std::vector<mcm_transform_target> last[3];
  // Each block gets its address even when it is empty, but only blocks with elements are queued
  // for the transform.
  for (int t = core ? 0 : sn_steps_first_without_core; t < 20; ++t) {
    const auto& b = sn_steps_blocks[t];
    g.*b.member = at;
    const i64 size = i64(dim[b.x]) * dim[b.y] * dim[b.z] * dim[b.w];
    if (size > 0)
      last[b.w].push_back({at, Cx[b.x], Cx[b.y], Cx[b.z], dim[b.x], dim[b.y], dim[b.z]});
    at += size;
  }
  timer_op("SN_ multiplier transforms", '-');
  // With core, the fourteen core blocks all end in a core index and share the first pass, five
  // blocks end in an occupied index, and vvvv has the last pass to itself. Without core the first
  // list is empty and two passes remain.
  for (int w = 0; w < 3; ++w)
    if (!last[w].empty()) mcm_transform_4index_shared(last[w], in.V, Cx[w], n, dim[w], 1);
  timer_op("SN_ multiplier transforms", '+');
}

// Fills Z with the part of the equations that does not involve the multipliers, so the solver
// needs it only once, before its first pass.
void so_cc02_build_multiplier_rhs(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                  const so_cc02_parameter_blocks& Z) {
  so_cc02_multiplier_rhs(Z, T2, B.h, B.g, B.c);
}

void so_cc02c_build_multiplier_rhs(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                   const so_cc02_parameter_blocks& Z) {
  so_cc02c_multiplier_rhs(Z, T2, B.h, B.g, B.c);
}

void so_cc02_build_multiplier_residual(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                       const so_cc02_parameter_blocks& R,
                                       const so_cc02_multiplier_blocks& L) {
  so_cc02_multiplier_residual(R, T2, L, B.h, B.g, B.c);
}

// Needs B built with with_core set, since this residual works over all twenty blocks.
void so_cc02c_build_multiplier_residual(const so_cc02_fixed_mo_blocks& B, const double* T2,
                                        const so_cc02_parameter_blocks& R,
                                        const so_cc02_multiplier_blocks& L) {
  so_cc02c_multiplier_residual(R, T2, L, B.h, B.g, B.c);
}

// Starts from zero multipliers, whatever L held, and updates L in place. On true, L is the set
// whose residual passed the test; on false, L has been stepped once more after the last residual
// printed. With passes = 0 it returns false and leaves L zero.
bool so_cc02_solve_multipliers(const so_cc02_fixed_mo_blocks& B, const double* T2,
                               const so_cc02_fock_blocks& F, const so_cc02_multiplier_arrays& L,
                               double tolerance, int passes) {
  const bool core = B.core;
  // so_dims takes the lower space first. In dc core plays the occupied part and occupied the
  // virtual part; in dv core is paired with the virtuals. For nc = 1, No = 2, Nv = 3 the sizes are
  // 2, 3, 6 and 36, total 47.
  const so_dims d{B.c.No, B.c.Nv}, dc{B.c.nc, B.c.No}, dv{B.c.nc, B.c.Nv};
  const i64 sizes[4] = {dc.vo(), dv.vo(), d.vo(), d.vvoo()};
  i64 total = 0;
  for (const i64 s : sizes) total += s;
  // Z then R, each as the four blocks oc, vc, vo, vvoo back to back.
  MemDoubles space(2 * total);
  double* z[4];
  double* r[4];
  double* l[4] = {L.Loc, L.Lvc, L.Lvo, L.L2};
  for (int k = 0; k < 4; ++k) {
    // Each block starts where the one before it ends. With sizes 2, 3, 6, 36 the z blocks start at
    // 0, 2, 5 and 11, and each r block lies 47 doubles after its z block.
    z[k] = space.data() + (k > 0 ? z[k - 1] - space.data() + sizes[k - 1] : 0);
    r[k] = z[k] + total;
  }
  for (int k = 0; k < 4; ++k) vec_fill(l[k], sizes[k], 0.0);
  const so_cc02_parameter_blocks Z{z[0], z[1], z[2], z[3]}, R{r[0], r[1], r[2], r[3]};
  const so_cc02_multiplier_blocks Lin{L.Loc, L.Lvc, L.Lvo, L.L2};
  if (core)
    so_cc02c_build_multiplier_rhs(B, T2, Z);
  else
    so_cc02_build_multiplier_rhs(B, T2, Z);
  for (int it = 0; it < passes; ++it) {
    // R is cleared on each pass so that nothing of the previous residual remains; Z is added
    // afterwards and itself stays unchanged.
    for (int k = 0; k < 4; ++k) vec_fill(r[k], sizes[k], 0.0);
    if (core)
      so_cc02c_build_multiplier_residual(B, T2, R, Lin);
    else
      so_cc02_build_multiplier_residual(B, T2, R, Lin);
    for (int k = 0; k < 4; ++k) vec_axpy(r[k], z[k], sizes[k], 1.0);
    const double goc = sn_steps_norm(r[0], sizes[0]), gvc = sn_steps_norm(r[1], sizes[1]);
    const double gvo = sn_steps_norm(r[2], sizes[2]);
    // The doubles norm is halved only with core, so the same tolerance weighs it differently in
    // the two cases: a norm of 2e-8 counts as 1e-8 with core and as 2e-8 without.
    const double g2 = core ? 0.5 * sn_steps_norm(r[3], sizes[3]) : sn_steps_norm(r[3], sizes[3]);
    if (core)
      std::printf("it=%2d: g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, goc, gvc, gvo, g2);
    else
      std::printf("it=%2d: g=%10.8lf,%10.8lf\n", it, gvo, g2);
    std::fflush(stdout);
    // Tests the sum of the four norms, not each one alone. With nc = 0 the first two blocks are
    // empty and add nothing. The test comes before the update, so converged multipliers are
    // returned as they were measured.
    if (tolerance > goc + gvc + gvo + g2) return true;
    if (core) {
      // The Fock blocks follow the order of the dims: the lower space first, here core, then the
      // upper one.
      so_t1_update_denominators(L.Loc, r[0], F.Fcc, F.Foo, 0.0, dc);
      so_t1_update_denominators(L.Lvc, r[1], F.Fcc, F.Fvv, 0.0, dv);
    }
    so_t1_update_denominators(L.Lvo, r[2], F.Foo, F.Fvv, 0.0, d);
    so_t2_update_denominators(L.L2, r[3], F.Foo, F.Fvv, 0.0, d);
  }
  return false;
}

// The case without core: no counts all occupied orbitals, and the core extent of 0 makes every
// block with a core index empty. D receives n*n and P n^4 doubles, both overwritten. The MO blocks
// and the final D are printed on the way.
void so_cc02_build_densities(double* D, double* P, const double* Cno, const double* T2,
                             const so_cc02_multiplier_blocks& L, int n, int no) {
  const i64 dim[3] = {0, no, n - no};
  sn_steps_density_space S(dim);
  so_cc02_densities(S.P, T2, L, {0, no, n - no});
  const i64 o = no, v = n - no;
  // Two-particle blocks are printed as matrices over index pairs: with no = 2 and n = 5, Pvooo has
  // 3 * 2 = 6 rows and 2 * 2 = 4 columns.
  const struct {
    const char* label;
    const double* block;
    i64 rows, cols;
  } lines[8] = {{"Doo:", S.P.Doo, o, o},           {"Dvv:", S.P.Dvv, v, v},
                {"Dvo:", S.P.Dvo, v, o},           {"Poooo:", S.P.Poooo, o * o, o * o},
                {"Pvooo:", S.P.Pvooo, v * o, o * o}, {"Pvovo:", S.P.Pvovo, v * o, v * o},
                {"Pvvoo:", S.P.Pvvoo, v * v, o * o}, {"Pvvvo:", S.P.Pvvvo, v * v, v * o}};
  for (const auto& l : lines) sn_steps_print_block(l.label, l.block, l.rows, l.cols);
  sn_steps_assemble(D, P, S.P, Cno, n, 0, no);
  sn_steps_print_block("Dnn:", D, n, n);
}

// Same path with a core space of nc orbitals and the CC02C kernel, without printing the blocks.
void so_cc02c_build_densities(double* D, double* P, const double* Cno, const double* T2,
                              const so_cc02_multiplier_blocks& L, int n, int nc, int No) {
  const i64 dim[3] = {nc, No, n - nc - No};
  sn_steps_density_space S(dim);
  so_cc02c_densities(S.P, T2, L, {nc, No, n - nc - No});
  sn_steps_assemble(D, P, S.P, Cno, n, nc, No);
}

} // namespace talvero
