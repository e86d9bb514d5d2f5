// Fourth order with a general zeroth-order operator on random closed-shell
// systems: with the Fock blocks as the operator it is MP4(SDQ) line by line
// and density by density; the operator of rotated virtual orbitals (the
// diagonal of their energies) gives MP4(SDQ) for canonical orbitals, and
// the diagonal of its derivative block is the derivative by those energies
// (central differences).
#include "correlation/incore/incore_checks.hpp"
#include "correlation/incore/incore_dispatch.hpp"
#include "correlation/record_names.hpp"
#include "dense_incore_reference.hpp"
#include "finite_difference.hpp"
#include "incore_record_set.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace talvero {
namespace incore_pt4_test {
namespace {

using namespace test::dense_incore;
using i64 = std::int64_t;

struct run_result {
  double e = 0.0;
  std::string out;
};

run_result run_word(const icc_record_set& r, const char* word) {
  double E[2] = {0.0, 0.0};
  icc_method_call call;
  call.records = r;
  call.word = word;
  call.energy = E;
  run_result x;
  x.out = test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)) << word; });
  x.e = E[0];
  return x;
}

double printed(const std::string& out, const std::string& label) {
  const std::size_t at = out.find(label);
  EXPECT_NE(at, std::string::npos) << label << " not printed:\n" << out;
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + label.size()));
}

Vec read(record_name<double> name, i64 n) {
  Vec x(static_cast<std::size_t>(n));
  rec_read_as(name, x.data(), n);
  return x;
}

struct density_blocks {
  Vec doo, dvo, dvv, poooo, pvooo, pvvoo, pvovo, pvvvo, pvvvv;
  density_blocks(const icc_record_set& r, int o, int v) {
    const i64 oo = i64(o) * o, ov = i64(o) * v, vv = i64(v) * v;
    doo = read(r.doo, oo), dvo = read(r.dvo, ov), dvv = read(r.dvv, vv);
    poooo = read(r.poooo, oo * oo), pvooo = read(r.pvooo, oo * ov);
    pvvoo = read(r.pvvoo, oo * vv), pvovo = read(r.pvovo, oo * vv);
    pvvvo = read(r.pvvvo, ov * vv), pvvvv = read(r.pvvvv, vv * vv);
  }
};

Vec sum(const Vec& a, const Vec& b) {
  Vec c = a;
  for (std::size_t k = 0; k < c.size(); ++k) c[k] += b[k];
  return c;
}

void expect_same_two_particle_blocks(const density_blocks& a, const density_blocks& b) {
  EXPECT_LT(max_abs_diff(a.poooo, b.poooo), 1e-10);
  EXPECT_LT(max_abs_diff(a.pvooo, b.pvooo), 1e-10);
  EXPECT_LT(max_abs_diff(a.pvvoo, b.pvvoo), 1e-10);
  EXPECT_LT(max_abs_diff(a.pvovo, b.pvovo), 1e-10);
  EXPECT_LT(max_abs_diff(a.pvvvo, b.pvvvo), 1e-10);
  EXPECT_LT(max_abs_diff(a.pvvvv, b.pvvvv), 1e-10);
  EXPECT_EQ(max_abs(b.dvo), 0.0);
}

const char* const kLines[] = {" E(2) =", " E(3) =", " E(4)1=", " E(4)2=",
                              " E(4)4=", " E(4)r=", " E(4) =", " E(c) ="};

// Non-canonical Fock blocks with an ov block: the operator H = F enters
// through the iterative first-order solver.
TEST(IncorePt4, FockOperatorIsMp4sdq) {
  test::init_runtime(16, 16);
  const System s = make_system(2, 3, 17, false, 0.5);
  const int o = s.o, v = s.v;
  const icc_record_set r = test::write_incore_records(s);
  const run_result mp4 = run_word(r, "MP4SDQ");
  const density_blocks ref(r, o, v);
  rec_write_as(r.voo, s.Foo.data(), i64(s.Foo.size()));
  rec_write_as(r.vvv, s.Fvv.data(), i64(s.Fvv.size()));
  const run_result pt = run_word(r, "PT4SDQ");
  EXPECT_NEAR(pt.e, mp4.e, 1e-11);
  for (const char* line : kLines) EXPECT_NEAR(printed(pt.out, line), printed(mp4.out, line), 1e-10) << line;
  for (const char* label : {"Foo:\n", "Hoo:\n", "Fvv:\n", "Hvv:\n"})
    EXPECT_NE(pt.out.find(label), std::string::npos) << label;
  const density_blocks d(r, o, v);
  EXPECT_LT(max_abs_diff(sum(d.doo, read(r.xoo, i64(o) * o)), ref.doo), 1e-10);
  EXPECT_LT(max_abs_diff(sum(d.dvv, read(r.xvv, i64(v) * v)), ref.dvv), 1e-10);
  expect_same_two_particle_blocks(d, ref);
  rec_free(r.xvv);
  rec_free(r.xoo);
  icc_free_records(r);
}

// Canonical orbitals with ev the diagonal of Fvv: MP4(SDQ); the occupied
// derivative is the MP4(SDQ) Doo and no Xoo is written. Then ev moved away
// from Fvv: Xvv(a, a) is dE/dev[a].
TEST(IncorePt4, RotatedVirtualOperator) {
  test::init_runtime(16, 16);
  const System s = gapped_system(make_system(2, 3, 19, true, 0.5), 0.5);
  const int o = s.o, v = s.v;
  const icc_record_set r = test::write_incore_records(s);
  const run_result mp4 = run_word(r, "MP4SDQ");
  const density_blocks ref(r, o, v);
  Vec ev(static_cast<std::size_t>(v));
  for (int a = 0; a < v; ++a) ev[a] = s.Fvv[std::size_t(a) * v + a];
  rec_alloc(r.pt_ev, 8 * i64(v));
  rec_write_as(r.pt_ev, ev.data(), v);
  const run_result pt = run_word(r, "PT4SDQ_V");
  EXPECT_NEAR(pt.e, mp4.e, 1e-11);
  for (const char* line : kLines) EXPECT_NEAR(printed(pt.out, line), printed(mp4.out, line), 1e-10) << line;
  EXPECT_NE(pt.out.find("ev:\n"), std::string::npos);
  EXPECT_FALSE(rec_exists(r.xoo));
  const density_blocks d(r, o, v);
  EXPECT_LT(max_abs_diff(d.doo, ref.doo), 1e-10);
  EXPECT_LT(max_abs_diff(sum(d.dvv, read(r.xvv, i64(v) * v)), ref.dvv), 1e-10);
  expect_same_two_particle_blocks(d, ref);
  // A zeroth-order operator that is not the Fock diagonal.
  for (int a = 0; a < v; ++a) ev[a] += 0.05 * (a + 1);
  rec_write_as(r.pt_ev, ev.data(), v);
  run_word(r, "PT4SDQ_V");
  const Vec xvv = read(r.xvv, i64(v) * v);
  for (int a = 0; a < v; ++a) {
    const double fd = test::central_difference(
        [&](double x) {
          Vec e = ev;
          e[a] = x;
          rec_write_as(r.pt_ev, e.data(), v);
          return run_word(r, "PT4SDQ_V").e;
        },
        ev[a], 1e-4);
    EXPECT_NEAR(xvv[std::size_t(a) * v + a], fd, 1e-9) << a;
  }
  // The driver's check of the same diagonal, which leaves ev as it was.
  rec_write_as(r.pt_ev, ev.data(), v);
  double E[2] = {0.0, 0.0};
  icc_method_call call;
  call.records = r;
  call.word = "PT4SDQ_V";
  call.energy = E;
  icc_check_result x;
  const std::string out = test::capture_stdout([&] { x = icc_check_stage(call, icc_check::xvv); });
  EXPECT_LT(x.max_diff[5], 1e-6);
  EXPECT_NE(out.find("Xvv(diff):\n"), std::string::npos);
  EXPECT_EQ(read(r.pt_ev, v), ev);
  // With an integral scale the derivative record the solver makes lies
  // above the scaled copies; the call releases both.
  rec_free(r.xvv);
  call.scale = 0.5;
  test::capture_stdout([&] { EXPECT_TRUE(icc_run_method(call)); });
  for (const char* name : {rec::ci_Xvv.text, rec::sFvo.text, rec::sRvvvv.text})
    EXPECT_FALSE(rec_exists(name)) << name;
  run_word(r, "PT4SDQ_V");
  rec_free(r.xvv);
  rec_free(r.pt_ev);
  icc_free_records(r);
}

} // namespace
}  // namespace incore_pt4_test
} // namespace talvero
