// The chains of the full and the selecting transformation driver.
#include "correlation/coupled_cluster/transformation_drivers.hpp"

#include <cstdio>
#include <initializer_list>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

constexpr const char* kTotal = "Integral Transformation";

// One step under its timer: start, stop and report.
template <class Step>
void step(const char* label, Step run) {
  char name[64];
  std::snprintf(name, sizeof name, "integral transformation %s", label);
  timer_op(name, '-');
  run();
  timer_op(name, '+');
  timer_op(name, 'r');
}

// The total timer restarts, and so do the six first step timers; the
// eleven later ones accumulate over calls.
void start_timers() {
  timer_op(kTotal, '0');
  timer_op(kTotal, '-');
  // These texts must match the labels passed to step() exactly, because the name is the only link
  // between the reset and the timed step.
  for (const char* t : {"(nn|no)", "(nn|nv)", "(no|no)", "(nn|oo)", "(nn|vo)", "(nn|vv)"}) {
    char name[64];
    std::snprintf(name, sizeof name, "integral transformation %s", t);
    timer_op(name, '0');
  }
}
void stop_timers() {
  timer_op(kTotal, '+');
  timer_op(kTotal, 'r');
}

void replicated(const char* name, int rows, int cols) { drec_create(name, rows, cols, 0, 0, 1); }

} // namespace

// Steps hand data on only through the named records, so each must follow the step that makes its
// source. Two passes over the AO integrals feed everything: Rnnno starts each chain with an
// occupied index, while Rnnnv leads only through Rnvnv and Rnvvv to Rvvvv.
void dcc_integral_transform_full(const dcc_full_transform_records& r, int N, int nc, int o, int v,
                                 int u) {
  if (run_state.master) {
    // The last two numbers split the virtual set: with u = 10 and v = 6 they print as 6 and 4.
    std::printf("\n integral transformation: N=%3d, Nc=%2d, No=%2d, Nv=%3d,%3d\n", N, nc, o, v,
                u - v);
    std::fflush(stdout);
  }
  // The total timer also covers the Fock blocks below, which have no step timer, so it exceeds the
  // sum of the steps.
  start_timers();
  // Offsets count columns from zero: nc = 2 and o = 5 put the occupied orbitals in columns 2 to 6
  // and the first virtual in column 7. The active virtuals lead the set, so u0 serves both v and
  // u.
  const int o0 = nc, u0 = nc + o;
  replicated(r.Fno, N, o);
  replicated(r.Fnu, N, u);
  replicated(r.Foo, o, o);
  replicated(r.eo, o, 1);
  replicated(r.Fuu, u, u);
  replicated(r.eu, u, 1);
  // Each MO block takes two half steps, first F C and then C^T (F C), so Fno and Fnu must be
  // filled before Foo and Fuu are formed.
  dcc_packed_times_mo_columns(r.Fno, r.fock, r.coef, N, o0, o);
  dcc_packed_times_mo_columns(r.Fnu, r.fock, r.coef, N, u0, u);
  dcc_mo_columns_transpose_times(r.Foo, r.Fno, r.coef, N, o0, o, o);
  // The orbital energies are just the diagonal of the MO block; nothing is diagonalized, and
  // off-diagonal elements stay in Foo.
  dcc_matrix_diagonal(r.eo, r.Foo, o);
  dcc_mo_columns_transpose_times(r.Fuu, r.Fnu, r.coef, N, u0, u, u);
  dcc_matrix_diagonal(r.eu, r.Fuu, u);

  const char* q = r.quartets;
  const char* C = r.coef;
  step("(nn|no)", [&] { dcc_transform_ao_eri_first_index(r.Rnnno, q, C, N, o0, o); });
  step("(nn|nv)", [&] { dcc_transform_ao_eri_first_index(r.Rnnnv, q, C, N, u0, v); });
  step("(no|no)",
       [&] { dcc_transform_second_index_from_packed(r.Rnnoo, r.Rnnno, C, N, o0, o, o); });
  step("(nn|oo)", [&] { dcc_transform_unpacked_index(r.Rnono, r.Rnnno, C, N, o0, o, o); });
  step("(nn|vo)", [&] { dcc_transform_unpacked_index(r.Rnvno, r.Rnnno, C, N, u0, v, o); });
  step("(nn|vv)", [&] { dcc_transform_unpacked_index(r.Rnvnv, r.Rnnnv, C, N, u0, v, v); });
  step("(no|oo)", [&] { dcc_transform_last_index(r.Rnooo, r.Rnnoo, C, N, o0, o, o, o); });
  // This chain runs over all u virtuals, unlike the other virtual steps, which stop at v.
  step("(no|vo)", [&] { dcc_transform_last_index(r.Rnuoo, r.Rnnoo, C, N, u0, u, o, o); });
  step("(nv|oo)", [&] { dcc_transform_packed_blocks_inner(r.Rnovo, r.Rnono, C, N, u0, v, o, o); });
  step("(nv|vo)", [&] { dcc_transform_packed_blocks(r.Rnvvo, r.Rnvno, C, N, u0, v, v, o); });
  step("(nv|vv)", [&] { dcc_transform_packed_blocks(r.Rnvvv, r.Rnvnv, C, N, u0, v, v, v); });
  step("(oo|oo)",
       [&] { dcc_transform_first_index_blocks(r.Roooo, r.Rnooo, C, N, o0, o, o, o, o); });
  step("(vo|oo)",
       [&] { dcc_transform_first_index_blocks(r.Rvooo, r.Rnooo, C, N, u0, v, o, o, o); });
  step("(vo|vo)", [&] {
    dcc_transform_first_index_blocks(r.Ruuoo, r.Rnuoo, C, N, u0, u, u, o, o);
    // Rvvoo is cut out of Ruuoo instead of being transformed again, so it has to follow it. With u
    // = 10 and v = 6, 36 of the 100 values of each block are kept.
    drec_create(r.Rvvoo, v, v, o, o, 1);
    dcc_copy_subspace_blocks(r.Ruuoo, r.Rvvoo, o, u, o, v, 1);
  });
  step("(vv|oo)",
       [&] { dcc_transform_first_index_blocks(r.Rvovo, r.Rnovo, C, N, u0, v, v, o, o); });
  step("(vv|vo)",
       [&] { dcc_transform_first_index_blocks(r.Rvvvo, r.Rnvvo, C, N, u0, v, v, v, o); });
  step("(vv|vv)",
       [&] { dcc_transform_first_index_blocks(r.Rvvvv, r.Rnvvv, C, N, u0, v, v, v, v); });
  stop_timers();
}

void dcc_integral_transform_select(const dcc_select_transform_records& r, int N, int nc, int o,
                                   int v, int O, int V, int singles, int level) {
  if (run_state.master) {
    std::printf("\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d, Nv=%3d, NO=%2d, NV=%3d\n", N,
                nc, o, v, O, V);
    std::fflush(stdout);
  }
  start_timers();
  // The two conditions are independent: level 4 without singles still runs the four-virtual chain
  // but skips Rnvno, Rnvvo and Rvvvo. Steps of one chain share one condition, so none reads a
  // record that was not made in this call.
  const bool s = singles != 0, three = s && level > 2, four = level == 4;
  // Both virtual sets start after the larger occupied set O. With nc = 2, O = 5 and o = 3, o
  // covers columns 2 to 4, v and V start at 7, and columns 5 and 6 belong to O alone.
  const int o0 = nc, v0 = nc + O;
  replicated(r.FnO, N, O);
  replicated(r.FnV, N, V);
  replicated(r.FOO, O, O);
  replicated(r.Foo, o, o);
  replicated(r.eo, O, 1);
  dcc_packed_times_mo_columns(r.FnO, r.fock, r.coef, N, o0, O);
  dcc_packed_times_mo_columns(r.FnV, r.fock, r.coef, N, v0, V);
  dcc_mo_columns_transpose_times(r.FOO, r.FnO, r.coef, N, o0, O, O);
  // No separate half step for o is needed: o and O both start at o0, so the leading o columns of
  // FnO are the ones wanted. Fvo below uses the same columns, and Fvv the leading v columns of
  // FnV.
  dcc_mo_columns_transpose_times(r.Foo, r.FnO, r.coef, N, o0, o, o);
  dcc_matrix_diagonal(r.eo, r.FOO, O);
  if (s) {
    replicated(r.Fvo, v, o);
    dcc_mo_columns_transpose_times(r.Fvo, r.FnO, r.coef, N, v0, v, o);
  }
  replicated(r.FVV, V, V);
  replicated(r.Fvv, v, v);
  replicated(r.ev, V, 1);
  dcc_mo_columns_transpose_times(r.FVV, r.FnV, r.coef, N, v0, V, V);
  dcc_mo_columns_transpose_times(r.Fvv, r.FnV, r.coef, N, v0, v, v);
  dcc_matrix_diagonal(r.ev, r.FVV, V);

  // The o-dealt records read the leading o slices of the O-dealt ones: a
  // dealt value sits at the same place in both.
  const char* q = r.quartets;
  const char* C = r.coef;
  step("(nn|no)", [&] { dcc_transform_ao_eri_first_index(r.RnnnO, q, C, N, o0, O); });
  // This second pass over the AO integrals serves only the four-virtual chain, so lower levels
  // avoid it.
  if (four) step("(nn|nv)", [&] { dcc_transform_ao_eri_first_index(r.Rnnnv, q, C, N, v0, v); });
  step("(no|no)", [&] {
    dcc_transform_second_index_from_packed(r.RnnOO, r.RnnnO, C, N, o0, O, O);
    dcc_transform_second_index_from_packed(r.Rnnoo, r.RnnnO, C, N, o0, o, o);
  });
  step("(nn|oo)", [&] { dcc_transform_unpacked_index(r.Rnono, r.RnnnO, C, N, o0, o, o); });
  if (three)
    step("(nn|vo)", [&] { dcc_transform_unpacked_index(r.Rnvno, r.RnnnO, C, N, v0, v, o); });
  if (four)
    step("(nn|vv)", [&] { dcc_transform_unpacked_index(r.Rnvnv, r.Rnnnv, C, N, v0, v, v); });
  // Rnooo is made whatever the options, since Roooo needs it; Rvooo reuses it when singles are on.
  step("(no|oo)", [&] { dcc_transform_last_index(r.Rnooo, r.Rnnoo, C, N, o0, o, o, o); });
  step("(no|vo)", [&] {
    dcc_transform_last_index(r.RnVOO, r.RnnOO, C, N, v0, V, O, O);
    dcc_transform_last_index(r.Rnvoo, r.Rnnoo, C, N, v0, v, o, o);
  });
  step("(nv|oo)", [&] { dcc_transform_packed_blocks_inner(r.Rnovo, r.Rnono, C, N, v0, v, o, o); });
  if (three)
    step("(nv|vo)", [&] { dcc_transform_packed_blocks(r.Rnvvo, r.Rnvno, C, N, v0, v, v, o); });
  if (four)
    step("(nv|vv)", [&] { dcc_transform_packed_blocks(r.Rnvvv, r.Rnvnv, C, N, v0, v, v, v); });
  step("(oo|oo)",
       [&] { dcc_transform_first_index_blocks(r.Roooo, r.Rnooo, C, N, o0, o, o, o, o); });
  if (s)
    step("(vo|oo)",
         [&] { dcc_transform_first_index_blocks(r.Rvooo, r.Rnooo, C, N, v0, v, o, o, o); });
  // The small block comes from its own chain through Rnnoo and Rnvoo, not as a copy out of RVVOO,
  // so both third-index records of the (no|vo) step are needed here.
  step("(vo|vo)", [&] {
    dcc_transform_first_index_blocks(r.RVVOO, r.RnVOO, C, N, v0, V, V, O, O);
    dcc_transform_first_index_blocks(r.Rvvoo, r.Rnvoo, C, N, v0, v, v, o, o);
  });
  step("(vv|oo)",
       [&] { dcc_transform_first_index_blocks(r.Rvovo, r.Rnovo, C, N, v0, v, v, o, o); });
  if (three)
    step("(vv|vo)",
         [&] { dcc_transform_first_index_blocks(r.Rvvvo, r.Rnvvo, C, N, v0, v, v, v, o); });
  if (four)
    step("(vv|vv)",
         [&] { dcc_transform_first_index_blocks(r.Rvvvv, r.Rnvvv, C, N, v0, v, v, v, v); });
  stop_timers();
}

} // namespace talvero
