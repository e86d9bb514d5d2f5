// The QM parameter writer: a section using most record kinds, written and
// read back, gives the same parameter set byte for byte (both copies placed
// at one address); the listed losses (omitted zero values, af2b, an rb equal
// to the mean of ra) and the print-all bit; the K scale and pair-list order.
#include "models/qm_params/qm_record.hpp"
#include "models/qm_params/qm_text.hpp"

#include "input/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace qm_param_writer_test {
namespace {

std::string qmw_section() {
  std::string b30;
  for (int i = 1; i <= 30; ++i) b30 += " " + std::to_string(i) + ".5";
  return R"($qmdata
m 3 K d es fc uo
n 1 0 -1 0 1
n 6 1 1 1 2 2
n ~7 1 1 1 2 3
l 5 1 2
ea 1 -0.5
ea 6 -1.25
r0 1 0.3
ra 1 0.6
ra 6 0.8
ra 7 0.9
rb 6 7 1.1
una 6 0.2 0.3
bub 6 0.4 0.5
aunb 7 0.1 0.2
fa 6 1 -0.3
f1a 6 1 0.125
f2a 6 0 0.5
cf 6 1 0.7
aub 6 1 0.1 0.2
au1b 6 0 0.3 0.4
aeo 1 0 0.5 0.6
ag6 7 1 0.5 0.75
ga 6 1 1 1 1 2 0.45
g11a 6 0 1 0 1 1 0.55
ha 6 0 0 0 0 0 0 0 0 0 0.65
qa 6 1 1 2 0.35
q1a 6 0 1 1 0.15
unb 1 6 b 0.1 0.2 0.3 1.4 0.5
unb 6 1 0.1 0.2 0.3 1.6
eb 1 6 0.4 0.5 0.6 1.2
sdb 6 6 a* 0.1 0.1 0.1 0.9
fb 1 6 0 1 0 b* 0.1 0.2 0.3 1.5 2.0
fb 6 6 1 1 1 0.1 0.2 0.3 1.5
f1b 6 1 1 0 0 0.1 0.1 0.1 2.0
fo 6 1 1 0 0 0.2 0.2 0.2 0.7
eo 6 1 1 0.1 0.2 0.3 0.4
es 1 6 0 0.3 0.3 0.3 0.3
ub 6 6 1 1 2 0.1 0.1 0.1 0.8
u1b 6 1 0 1 1 0.1 0.2 0.3 0.6
gb 1 6 0 0 1 1 0 2 0 b 0.1 0.2 0.3 0.4 0.5
g11b 6 7 1 1 1 1 2 2 1 0.1 0.1 0.1 0.3
vb 6 6 1 1 1 1 2 2 4 0.1 0.1 0.1 0.2
yb 6 1 1 0 0 0 0 0 0 0.1 0.1 0.1 0.25
wb 1 6 0 1 0 1 0 2 0 0.1 0.1 0.1 0.35
fc 1 6 6 0 1 0 0 b 1 2 3 4 5 6 7 8 9 10 11 3
fc 6 7 1 1 1 -1 1 a 0.1 0.2 0.3 0.4 0.5 0.6 0.7
fc 6 6 6 0 0 0 0 B)" + b30 + R"( 0.1 0.2 0.3 0.4 0.5 0.6
f0 0.25
sd 0.5
k 6 0.125 4
 1 2 3 4 5
$end
)";
}

qmdata_rec* qmw_read(const std::string& text) {
  std::FILE* f = test::text_file(text);
  qmdata_rec* q = nullptr;
  read_qmdata(&q, f, rec::qmdata.text, 0);
  std::fclose(f);
  return q;
}

// The block's bytes as they are when it lies at `place`.
std::vector<unsigned char> bytes_at(const qmdata_rec* q, qmdata_rec* place) {
  std::memcpy(static_cast<void*>(place), q, static_cast<std::size_t>(q->size));
  qm_fix_pointers(place);
  const auto* p = reinterpret_cast<const unsigned char*>(place);
  return {p, p + q->size};
}

class QmParamWriter : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmParamWriter, WrittenSectionReadsBackToTheSameSet) {
  qmdata_rec* a = qmw_read(qmw_section());
  const std::string out = test::capture_stdout([&] { qm_write_params(a, "$qmdata"); });
  qmdata_rec* b = qmw_read(out);
  ASSERT_EQ(a->size, b->size) << out;
  auto* place = static_cast<qmdata_rec*>(mem(nullptr, a->size, 1));
  const std::vector<unsigned char> va = bytes_at(a, place), vb = bytes_at(b, place);
  std::size_t first = 0;
  while (first < va.size() && va[first] == vb[first]) ++first;
  EXPECT_EQ(first, va.size()) << "first difference at byte " << first << "\n" << out;
  // A second pass writes the same text.
  EXPECT_EQ(test::capture_stdout([&] { qm_write_params(b, "$qmdata"); }), out);
  EXPECT_NE(out.find("m 3 K d es fc uo\n"), std::string::npos) << out;
  EXPECT_NE(out.find("n ~   7  1 1  1  2 3\n"), std::string::npos) << out;
}

TEST_F(QmParamWriter, ListedLossesAndThePrintAllBit) {
  const std::string text = R"($qmdata
m 0 K*1.5 0 0 0
n 1 0 0 1
n 6 1 1 2 2
ra 1 0.6
ra 6 0.8
rb 1 6 0.7000001
af2b 6 1 0.5 0.25
aub 6 1 0.75 0
afb 6 0 0.5 0.25
$end
)";
  qmdata_rec* a = qmw_read(text);
  const std::string out = test::capture_stdout([&] { qm_write_params(a, "*qmdata"); });
  EXPECT_EQ(out.rfind("*qmdata\nm 0 K*1.50000000 0 0 0\n", 0), 0u) << out;
  EXPECT_EQ(out.find("af2b"), std::string::npos) << out;
  EXPECT_EQ(out.find("aub"), std::string::npos) << out;
  EXPECT_EQ(out.find("rb "), std::string::npos) << out;
  EXPECT_EQ(out.find("l "), std::string::npos) << out;
  EXPECT_NE(out.find("afb  6 0  0.5000000  0.2500000\n"), std::string::npos) << out;
  // The intermediate header is no section for the reader.
  EXPECT_EQ(test::run_in_child([&] { qmw_read(out); }).status, 1);
  qmdata_rec* b = qmw_read("$qmdata" + out.substr(7));
  EXPECT_DOUBLE_EQ(qm_doubles(b, QS_RB)[qm_packed(0, 1)], 0.7);
  EXPECT_DOUBLE_EQ(qm_entry_pairs(b, QS_AF2B)[1][1].a, 0.0);
  EXPECT_DOUBLE_EQ(qm_entry_pairs(b, QS_AUB)[1][1].c, 0.0);
  EXPECT_DOUBLE_EQ(qm_entry_pairs(b, QS_AFB)[1][0].c, 0.5);

  // Print all: zero values are written too, but never rb at its default or
  // the qa values of l = 0.
  a->p_flags = 1;
  const std::string all = test::capture_stdout([&] { qm_write_params(a, "$qmdata"); });
  EXPECT_NE(all.find("p 1\n"), std::string::npos);
  EXPECT_NE(all.find("aub  6 0  0.0000000  0.0000000\n"), std::string::npos) << all;
  EXPECT_NE(all.find("una  1  0.0000000  0.0000000\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("rb "), std::string::npos) << all;
  EXPECT_EQ(all.find("qa  6  0 0 0"), std::string::npos) << all;
  EXPECT_NE(all.find("qa  6  0 1 1"), std::string::npos) << all;
}

TEST_F(QmParamWriter, PairListRunsOverTypesThenBothOrders) {
  const std::string text = R"($qmdata
m 0 0 0 0
n 1 0 0 1
n 6 0 0 4
f1b 1 6 0 0 0 0.1 0.1 0.1 1.0
f1b 6 1 0 0 0 0.1 0.1 0.1 2.0
f1b 1 1 0 0 0 0.1 0.1 0.1 3.0
f1b 6 6 0 0 0 0.1 0.1 0.1 4.0
$end
)";
  const std::string out = test::capture_stdout([&] { qm_write_params(qmw_read(text), "$qmdata"); });
  const auto at = [&](const char* s) { return out.find(s); };
  ASSERT_NE(at("f1b  1  1"), std::string::npos) << out;
  EXPECT_LT(at("f1b  1  1"), at("f1b  1  6"));
  EXPECT_LT(at("f1b  1  6"), at("f1b  6  1"));
  EXPECT_LT(at("f1b  6  1"), at("f1b  6  6"));
}

} // namespace
}  // namespace qm_param_writer_test
} // namespace talvero
