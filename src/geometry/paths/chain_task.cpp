// CHAIN: each point moves the restraint targets one step along the current
// direction and optimises under the first restraint mode ("move"), puts the
// targets back and optimises under the second ("relax"), then takes the new
// targets and direction from the geometry reached ("next").
#include "geometry/paths/chain_task.hpp"

#include "geometry/geometry_jobs.hpp"
#include "geometry/record_names.hpp"
#include "molecule/geometry_helpers.hpp"
#include "report/report_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

struct Chain {
  int n = 0;
  double p[3] = {0, 0, 0};
  double step = 0;
  std::vector<int> list;
};

void write_mode(int m) { rec_write_as(rec::confine_M, &m, 1); }

// Targets o then direction u.
Vec read_targets(const Chain& c) {
  Vec ou(2 * static_cast<std::size_t>(c.n));
  rec_read_as(rec::confine_o, ou.data(), 2 * c.n);
  return ou;
}

void table(const char* title, const Chain& c, std::initializer_list<ic_table_column> columns) {
  std::printf("\n\n %s:", title);
  const std::vector<ic_table_column> cols(columns);
  out_print_internal_coords(c.list.data(), c.n, static_cast<int>(cols.size()), cols.data());
  std::fflush(stdout);
}

constexpr InpKeySpec kChainKeys[] = {
    inp_int("points").in(inp_span(0, 100000)).or_(inp_below(0), "none, as 0").def("1").means(
        "the points of the chain (each a move, a relaxation and the next targets)"),
};

int set_up_chain_task(Chain& c) {
  int mode = 0, points = 1;
  rec_read_as(rec::confine_L, &c.n, 1);
  rec_read_as(rec::confine_M, &mode, 1);
  if (c.n < 1 || mode != 2) {
    std::printf("\n CHAIN needs restrained coordinates with two value sets, targets and "
                "direction ($confine m=2)\n");
    run_abort();
  }
  rec_read_as(rec::confine_p, c.p, 3);
  c.list.resize(5 * static_cast<std::size_t>(c.n) + 5);
  rec_read_as(rec::confine_k, c.list.data(), 5 * c.n + 5);
  if (inp_read_group(stdin, inp_table_chain, {{"points", &points}}) != 0) run_abort();
  return points;
}

void move_chain_task(Chain& c) {
  Vec ou = read_targets(c);
  Vec h(static_cast<std::size_t>(c.n));
  rec_read_as(rec::confine_h, h.data(), c.n);
  double s = 0;
  for (int i = 0; i < c.n; ++i) s += h[i] * ou[c.n + i] * ou[c.n + i];
  if (!(s > 0)) {
    std::printf("\n CHAIN: the direction of the restrained coordinates has no weighted length\n");
    run_abort();
  }
  c.step = c.p[0] / std::sqrt(s);
  for (int i = 0; i < c.n; ++i) ou[i] += c.step * ou[c.n + i];
  rec_write_as(rec::confine_o, ou.data(), 2 * c.n);
  const double p[3] = {0, c.p[1] / 4, 0};
  rec_write_as(rec::confine_p, p, 3);
  write_mode(1);
  table("move", c, {{"o", ou.data(), 1}});
}

void relax(const Chain& c) {
  Vec ou = read_targets(c);
  for (int i = 0; i < c.n; ++i) ou[i] -= c.step * ou[c.n + i];
  rec_write_as(rec::confine_o, ou.data(), 2 * c.n);
  rec_write_as(rec::confine_p, c.p, 3);
  write_mode(2);
  table("relax", c, {{"o", ou.data(), 1}, {"u", ou.data() + c.n, 1}});
}

// The values reached become the targets, their change the direction.
void next_chain_task(const Chain& c) {
  const Vec ou = read_targets(c);
  Vec rd(2 * static_cast<std::size_t>(c.n));
  rec_read_as(rec::confine_r, rd.data(), c.n);
  for (int i = 0; i < c.n; ++i) rd[c.n + i] = rd[i] - ou[i];
  mol_wrap_torsions(rd.data() + c.n, c.list.data());
  rec_write_as(rec::confine_o, rd.data(), 2 * c.n);
  table("next", c,
        {{"r", rd.data(), 1}, {"o", ou.data(), 1}, {"d", rd.data() + c.n, 1},
         {"u", ou.data() + c.n, 1}});
}

} // namespace

void mol_chain_task() {
  Chain c;
  int points = 0;
  // The others wait while the master reads and checks, so that its stops
  // end every process.
  run_master_only([&] { points = set_up_chain_task(c); });
  message(&points, 1, MSG_INT, 0, 'b');
  for (int k = 0; k < points; ++k) {
    run_master_only([&] { move_chain_task(c); });
    opt_optimize_geometry();
    if (run_state.master) relax(c);
    opt_optimize_geometry();
    if (run_state.master) next_chain_task(c);
  }
}

const InpGroupTable inp_table_chain = inp_group_table("chain", "chain", "CHAIN", kChainKeys);

} // namespace talvero
