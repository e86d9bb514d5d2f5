/*
 * Runs the reader of '$group ... $end' input over short texts and compares its return code, the
 * text it prints and the values it leaves in the destinations. Most cases go through read_text,
 * which returns code and output while the values arrive through the pointers in the rows. Code 0
 * means the group was read or is absent, -1 an unknown name or unfit binding, -2 a refused value,
 * -3 a missing '$end'. Later tests use a declared table in place of hand-written rows, and others
 * check the helpers for group searches, option lists, element sets and core shells.
 */
#include "runtime/input_reader.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace input_reader_test {
namespace {

using test::capture_stdout;

using test::text_file;

// What one read gives back besides the stored values: the return code and everything printed to
// standard output while it ran.
struct Outcome {
  int rc = 0;
  std::string out;
};

// The rows hold pointers into the caller's variables, so those must outlive the call and are
// inspected after it. The code is set inside the captured lambda, and the file is closed only
// after the read has ended.
Outcome read_text(const std::string& text, const char* group, std::initializer_list<InpKey> rows) {
  std::FILE* f = text_file(text);
  Outcome o;
  o.out = capture_stdout([&] { o.rc = inp_read_group(f, group, rows); });
  std::fclose(f);
  return o;
}

// One numeric key "x" of the given kind and size, preset to init.
struct NumCase {
  const char* text;
  int type;
  // Its size is also the element count given to the reader, so a longer preset makes a larger
  // destination.
  std::vector<double> init;
  std::vector<double> expect;
};

TEST(InputReader, NumericValues) {
  const double third = 1.0 / 3.0;
  // Two indices address a packed triangle: element (i,j) with i >= j is number i(i-1)/2 + j. So
  // x(3,2) is 3 + 2 = 5, the fifth element, and x(2,3) is swapped to the same place. A repeat
  // counts the value itself: '0 *4 1' fills four elements and puts 1 in the fifth. '*0' stores
  // nothing, so the 5 after '3 *0' lands in the first element, and '*10' stops at the end of
  // three. Division comes before the repeat, so '1 /3 *3' stores a third three times.
  const NumCase cases[] = {
      {"$t x=500 $end", INP_INT, {7, 7}, {500, 7}},
      {"$t x = 500,100 $end", INP_INT, {7, 7}, {500, 100}},
      {"$t x(3) = 1 2 $end", INP_DOUBLE, std::vector<double>(10, -1),
       {-1, -1, 1, 2, -1, -1, -1, -1, -1, -1}},
      {"$t x(2,3) = 5 $end", INP_DOUBLE, std::vector<double>(6, 0), {0, 0, 0, 0, 5, 0}},
      {"$t x(3,2) = 5 $end", INP_DOUBLE, std::vector<double>(6, 0), {0, 0, 0, 0, 5, 0}},
      {"$t x( 1 , 1 ) = 5 $end", INP_DOUBLE, std::vector<double>(3, 0), {5, 0, 0}},
      {"$t x(2,1)=5 x(2,2)=6 x(3,1)=7 $end", INP_INT, std::vector<double>(5, 0), {0, 5, 6, 7, 0}},
      {"$t x = 0 *4 1 $end", INP_INT, std::vector<double>(6, 9), {0, 0, 0, 0, 1, 9}},
      {"$t x=0*4,1 $end", INP_INT, std::vector<double>(6, 9), {0, 0, 0, 0, 1, 9}},
      {"$t x = 7 *10 $end", INP_INT, {0, 0, 0}, {7, 7, 7}},
      {"$t x = 3 *0 5 $end", INP_INT, {0, 0, 0}, {5, 0, 0}},
      {"$t x = 1 /3 $end", INP_DOUBLE, {0, 0}, {third, 0}},
      {"$t x = 2 $end", INP_DOUBLE, {0, 0}, {2, 0}},
      {"$t x = 1 /3 *3 $end", INP_DOUBLE, {0, 0, 0, 0}, {third, third, third, 0}},
      {"$t x=1/3*3 $end", INP_DOUBLE, {0, 0, 0, 0}, {third, third, third, 0}},
      {"$t x = 3 /-4 $end", INP_DOUBLE, {0}, {-0.75}},
      {"$t x = 1e-3, -2.5 .5 +4. 2E2 $end", INP_DOUBLE, std::vector<double>(5, 0),
       {1e-3, -2.5, 0.5, 4.0, 200.0}},
      {"$t x = -2 +3 007 $end", INP_INT, {0, 0, 0}, {-2, 3, 7}},
      {"$t x = 1 , , 2,3 $end", INP_INT, {0, 0, 0}, {1, 2, 3}},
      {"$t\n  x =\n 1\n\t2\n$end\n", INP_INT, {0, 0, 0}, {1, 2, 0}},
      {"$t x=5$end", INP_INT, {0}, {5}},
      {"$T X=5 $END", INP_INT, {0}, {5}},
      // Index at the last element: one value stored, the list ends there.
      {"$t x(3)=4 $end", INP_INT, {0, 0, 0}, {0, 0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both arrays are filled from the preset, but only the one that matches the key's type is
    // handed over; elements the text does not reach must still hold the preset.
    std::vector<int> iv(c.init.begin(), c.init.end());
    std::vector<double> dv = c.init;
    // The destination is an untyped pointer, so the type in the row is what tells the reader how
    // wide an element is; the two have to agree.
    void* dest = c.type == INP_INT ? static_cast<void*>(iv.data()) : static_cast<void*>(dv.data());
    Outcome o = read_text(c.text, "t", {{"x", c.type, static_cast<int>(c.init.size()), dest}});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out, "");
    for (std::size_t k = 0; k < c.expect.size(); ++k) {
      // Whole numbers are compared exactly, reals within the few units in the last place that
      // EXPECT_DOUBLE_EQ allows.
      if (c.type == INP_INT)
        EXPECT_EQ(iv[k], static_cast<int>(c.expect[k])) << "element " << k;
      else
        EXPECT_DOUBLE_EQ(dv[k], c.expect[k]) << "element " << k;
    }
  }
}

TEST(InputReader, SystemGroupAndPrefixes) {
  // These presets act as defaults: one value given for 'memory' replaces the first element and
  // leaves the second at 256, and a key that the text omits keeps both.
  int memory[2] = {256, 256}, disk[2] = {-512, 0};
  Outcome o = read_text("$SYSTEM memory=500 $end", "system",
                        {{"memory", INP_INT, 2, memory}, {"disk", INP_INT, 2, disk}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(memory[0], 500);
  EXPECT_EQ(memory[1], 256);
  EXPECT_EQ(disk[0], -512);

  // The arrays are not reset, so this read starts from the results of the one before it.
  o = read_text("$system memory=500,100 disk=-1000 $end", "system",
                {{"memory", INP_INT, 2, memory}, {"disk", INP_INT, 2, disk}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(memory[0], 500);
  EXPECT_EQ(memory[1], 100);
  EXPECT_EQ(disk[0], -1000);
  EXPECT_EQ(disk[1], 0);

  // The first row whose name begins with the word is taken.
  int a = 0, b = 0, c = 0;
  // Row order decides an ambiguous short form. 'm' begins both 'memory' and 'mixed' and goes to
  // 'memory', which stands first; 'mi' fits only 'mixed'. Moving a row can therefore change what
  // an existing input means.
  std::initializer_list<InpKey> rows = {
      {"disk", INP_INT, 1, &a}, {"memory", INP_INT, 1, &b}, {"mixed", INP_INT, 1, &c}};
  o = read_text("$g m=1 $end", "g", rows);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(b, 1);
  o = read_text("$g MEM=2 mi=3 d=4 $end", "g", rows);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
}

// The second '$t' gives only x, so y keeps the 2 of the first: a later occurrence overrides key by
// key and does not reset the group.
TEST(InputReader, GroupOccurrences) {
  int x = 0, y = 0;
  std::initializer_list<InpKey> rows = {{"x", INP_INT, 1, &x}, {"y", INP_INT, 1, &y}};
  // Every occurrence is read in order; other groups are passed over.
  Outcome o = read_text("$t x=1 y=2 $end\n$other x=9 $end\n$t x=3 $end\n", "t", rows);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);

  // An absent group returns 0 and leaves everything as it was.
  x = 11;
  y = 12;
  // '$tt' must not count as '$t'. Group names are matched whole, unlike key names, which may be
  // shortened.
  o = read_text("$other x=1 $end $tt x=2 $end", "t", rows);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(x, 11);
  EXPECT_EQ(y, 12);

  // An empty group is fine; the file is rewound before each read.
  std::FILE* f = text_file("$t $end $t y=5 $end");
  // Placing the file at its end first shows that the reader goes back to the start by itself;
  // otherwise it would find no group, and y would stay 12.
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(inp_read_group(f, "t", rows), 0);
  EXPECT_EQ(y, 5);
  std::fclose(f);
}

TEST(InputReader, Strings) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // For a string key the '=' may be left out, while a numeric key without it is an error. Quotes
  // keep blanks, even double ones, and line breaks as part of the value.
  const Case cases[] = {
      {"$t s = \"a b  c\" $end", "a b  c"},
      {"$t s=\"\" $end", ""},
      {"$t s = word $end", "word"},
      {"$t s word $end", "word"},
      {"$t s \"two words\" $end", "two words"},
      {"$t s=\"multi\nline\" $end", "multi\nline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The preset makes the empty value visible: s=\"\" has to overwrite it with an empty string,
    // not leave it alone.
    char s[32] = "preset";
    Outcome o = read_text(c.text, "t", {{"s", INP_STRING, 32, s}});
    EXPECT_EQ(o.rc, 0);
    EXPECT_STREQ(s, c.expect);
  }

  // A value longer than the destination is cut to count - 1 bytes.
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  // The row allows 5 bytes, so four characters and the terminator are written and byte 5 keeps its
  // '#'. The rest of the long word is consumed with it, since otherwise 'efgh' would be taken for
  // an unknown key before n=1.
  Outcome o = read_text("$t s=abcdefgh n=1 $end", "t", {{"s", INP_STRING, 5, buf}, {"n", INP_INT, 0, nullptr}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(buf[5], '#');
  std::memset(buf, '#', sizeof buf);
  o = read_text("$t s=\"ab cdefgh\" $end", "t", {{"s", INP_STRING, 5, buf}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_STREQ(buf, "ab c");
  EXPECT_EQ(buf[5], '#');

  // A string mixed with numeric keys in one group; "n" selects "name".
  char name[16] = "";
  int n = 0;
  // 'nu' fits only 'number', but 'n' fits both rows and goes to the first. So 'name' is set twice,
  // first to 'x y' and then to 'z', and 4 goes to the number.
  o = read_text("$t name=\"x y\" nu=4 n=z $end", "t",
                {{"name", INP_STRING, 16, name}, {"number", INP_INT, 1, &n}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_STREQ(name, "z");
  EXPECT_EQ(n, 4);
}

// Values for a null destination are still parsed, with index, repeat and fraction, so that the
// reader finds the next key. The element count does not limit them: skip(7) and a dozen values
// pass although the row says 1. The x=4 at the end shows that the reader is still in step.
TEST(InputReader, NullDestinationsDiscardValues) {
  int x = 0;
  std::initializer_list<InpKey> rows = {
      {"skip", INP_DOUBLE, 1, nullptr}, {"text", INP_STRING, 0, nullptr}, {"x", INP_INT, 1, &x}};
  Outcome o = read_text("$t skip(7) = 1 2 3 *9 4 /5 text=\"a b c\" text w x=4 $end", "t", rows);
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(x, 4);
}

TEST(InputReader, Errors) {
  struct Case {
    const char* text;
    int type;
    int rc;
    // The whole output is compared, not a part of it, so any change of wording or line order in
    // the reader has to be made here too.
    std::string message;
  };
  const std::string keys = " the keys of '$t' are: x s\n";
  // The limits are those of an int; a row with a range of its own shows that range in the same
  // place.
  const std::string ints = " 'x' takes whole numbers (-2147483648 to 2147483647)";
  const std::string reals = " 'x' takes numbers (such as 2, -0.5, 1e-8 or 1/3)";
  const std::string text = " 's' takes a word or a text in double quotes\n";
  // Where the reader stops decides the code. A word read where a key is due gives -1 if no row
  // fits it, but -3 if it begins with '$' and is not '$end', or if the text runs out. Once a key
  // is recognised, a bad index, a missing '=' or an unfit value gives -2. An index past the end is
  // the exception: it gives -3, because the values after it are left unread.
  const Case cases[] = {
      {"$t y=1 $end", INP_INT, -1, "*** error in '$t' : unknown name y\n" + keys},
      // Values beyond a full destination are read as the next key word.
      {"$t x=1 2 3 4 $end", INP_INT, -1,
       "*** error in '$t' : unknown name 4\n 'x' takes at most 3 values: '4' is one too many\n"},
      // ... also after a comma, which stays part of the word.
      {"$t x=1,2,3,4 $end", INP_INT, -1,
       "*** error in '$t' : unknown name ,4\n 'x' takes at most 3 values: '4' is one too many\n"},
      {"$t x=1,2,3,4,5 $end", INP_INT, -1,
       "*** error in '$t' : unknown name ,4,5\n 'x' takes at most 3 values: '4,5' are too"
       " many\n"},
      {"$t x 5 $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + "\n"},
      {"$t x= $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + ", not '$end'\n"},
      {"$t x=abc $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n" + reals + ", not 'abc'\n"},
      {"$t x=1.5 $end", INP_INT, -2,
       "*** error in '$t' reading variable 'x'\n" + ints + ", not '1.5'\n"},
      {"$t x=1 1.5 $end", INP_INT, -2,
       "*** error in '$t' reading variable 'x'\n" + ints + ", not '1.5'\n"},
      {"$t x=1e3 $end", INP_INT, -2,
       "*** error in '$t' reading variable 'x'\n" + ints + ", not '1e3'\n"},
      {"$t x=1 /2 $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + ", not '/'\n"},
      {"$t x=1.0d0 $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n" + reals + ", not '1.0d0'\n"},
      {"$t x=1 *a $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + ", not '1 *'\n"},
      {"$t x=1 / $end", INP_DOUBLE, -2, "*** error in '$t' reading variable 'x'\n" + reals + ", not '1 /'\n"},
      {"$t x=99999999999 $end", INP_INT, -2,
       "*** error in '$t' reading variable 'x'\n" + ints + ", not '99999999999'\n"},
      {"$t x(0)=1 $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + "\n"},
      {"$t x(1,0)=1 $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + "\n"},
      {"$t x(1=1 $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + "\n"},
      {"$t x(a)=1 $end", INP_INT, -2, "*** error in '$t' reading variable 'x'\n" + ints + "\n"},
      {"$t s=\"open $end", INP_STRING, -2, "*** error in '$t' reading variable 's'\n" + text},
      {"$t s=", INP_STRING, -2, "*** error in '$t' reading variable 's'\n" + text},
      {"$t x=1 $other $end", INP_INT, -3, "*** error in '$t' : no '$end' found, 'x'\n"},
      {"$t x=1 x=2", INP_INT, -3,
       "\n warning: '$t' gives 'x' more than once with different values: the last one holds\n"
       "*** error in '$t' : no '$end' found, 'x'\n"},
      {"$t x=1 $end $t s=1 $endx", INP_INT, -3, "*** error in '$t' : no '$end' found, 's'\n"},
      {"$t x=1 (3)=1 $end", INP_INT, -3, "*** error in '$t' : no '$end' found, 'x'\n"},
      // An index beyond the destination leaves its values unread.
      {"$t x=2 x(4) = 1 $end", INP_INT, -3,
       "*** error in '$t' : no '$end' found, 'x'\n 'x(4)': the index is past the end; 'x' holds 3"
       " values\n"},
      // No value is infinite or not a number.
      {"$t x=1/0 $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n 'x' = 1/0 is not a finite number\n"},
      {"$t x=2 0/0 $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n 'x' = 0/0 is not a finite number\n"},
      {"$t x=1e999 $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n 'x' = 1e999 is not a finite number\n"},
      {"$t x=-1 /0 *3 $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n 'x' = -1/0 is not a finite number\n"},
      // A repeat count below zero is no count of elements.
      {"$t x = 4 *-2 5 $end", INP_INT, -2,
       "*** error in '$t' reading variable 'x'\n 'x' = 4 *-2?\n a repeat count n (value *n, the"
       " value in n elements) is 0 or more\n"},
      {"$t x = 1/2 *-5 $end", INP_DOUBLE, -2,
       "*** error in '$t' reading variable 'x'\n 'x' = 1/2 *-5?\n a repeat count n (value *n, the"
       " value in n elements) is 0 or more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Three elements, matching the count in the row below; the messages 'at most 3 values' and
    // 'holds 3 values' come from that count.
    int iv[3] = {0, 0, 0};
    double dv[3] = {0, 0, 0};
    char sv[8] = "";
    void* dest = c.type == INP_INT ? static_cast<void*>(iv)
                 : c.type == INP_STRING ? static_cast<void*>(sv)
                                        : static_cast<void*>(dv);
    // A string case has 's' as its only key. The numeric cases add 's' as a whole number with no
    // destination, so that the list of keys has two names and an error can fall on a key other
    // than 'x'.
    Outcome o = c.type == INP_STRING
                    ? read_text(c.text, "t", {{"s", c.type, 8, dest}})
                    : read_text(c.text, "t", {{"x", c.type, 3, dest}, {"s", INP_INT, 1, nullptr}});
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.out, c.message);
  }
}

// Rows with a range refuse any value outside it, naming the range; values
// inside it, and rows without a range, read as before.
TEST(InputReader, RangesOfNumericKeys) {
  struct Case {
    const char* text;
    int rc;
    std::string message;
  };
  const std::string head = "*** error in '$t' reading variable ";
  // Both ends of a range belong to it: -1 and 100 pass, 101 does not. Each value of a list is
  // checked, so '5 *2 -5 *2' fails at the -5. A fraction is judged by its result: 1 /4 is exactly
  // the 0.25 allowed for y. Digits that do not fit an int are refused as no whole number before
  // the range is compared, hence the other wording for 99999999999.
  const Case cases[] = {
      {"$t n=-1 x=0.5 $end", 0, ""},
      {"$t n=100 x=1e-6 $end", 0, ""},
      {"$t n=101 $end", -2, head + "'n'\n 'n' takes -1 to 100, not 101\n"},
      {"$t n=-2147483648 $end", -2, head + "'n'\n 'n' takes -1 to 100, not -2147483648\n"},
      {"$t n=3 -2 $end", -2, head + "'n'\n 'n' takes -1 to 100, not -2\n"},
      {"$t n=5 *2 -5 *2 $end", -2, head + "'n'\n 'n' takes -1 to 100, not -5\n"},
      {"$t n=99999999999 $end", -2,
       head + "'n'\n 'n' takes whole numbers (-1 to 100), not '99999999999'\n"},
      {"$t x=-1e-300 $end", -2, head + "'x'\n 'x' takes 0 or more, not -1e-300\n"},
      {"$t y=1.5 $end", -2, head + "'y'\n 'y' takes at most 0.25, not 1.5\n"},
      {"$t y=1 /4 $end", 0, ""},
      {"$t y=1 /5 z=-1e300 $end", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int n[4] = {0, 0, 0, 0};
    double x = 0, y = 0, z = 0;
    // The numbers after the destination are the lower and the upper bound, both optional. A row
    // with only an upper bound, like y, has to give minus infinity as the lower one; z has neither
    // and takes -1e300.
    const Outcome o = read_text(c.text, "t",
                                {{"n", INP_INT, 4, n, -1, 100},
                                 {"x", INP_DOUBLE, 1, &x, 0.0},
                                 {"y", INP_DOUBLE, 1, &y, -std::numeric_limits<double>::infinity(), 0.25},
                                 {"z", INP_DOUBLE, 1, &z}});
    EXPECT_EQ(o.rc, c.rc);
    EXPECT_EQ(o.out, c.message);
  }
}

// A zero byte inside a string value would end it there, unseen.
TEST(InputReader, ZeroByteInAStringIsRefused) {
  char s[16] = "preset";
  // The length is passed because a string built from the bare literal would end at the zero byte,
  // and the case would never reach the reader.
  const Outcome o = read_text(std::string("$t s=STO-3G\0x $end", 19), "t", {{"s", INP_STRING, 16, s}});
  EXPECT_EQ(o.rc, -2);
  EXPECT_EQ(o.out, "*** error in '$t' reading variable 's'\n"
                   " 's' holds a zero byte: give it as plain text\n");
  // The value is refused before anything is copied, so the preset survives.
  EXPECT_STREQ(s, "preset");
}

TEST(InputReader, LoneDollarLine) {
  struct Case {
    std::string text;
    int line;
  } cases[] = {{"$a x=1 $end\n$b $end", 0},
               {"$a x=1 $end\n$\n$b $end", 2},
               {"$a x=\"$ \n\" $end\n\n$ end", 4},
               {"$a $end $", 1}};
  for (const Case& c : cases) {
    std::FILE* f = text_file(c.text);
    EXPECT_EQ(inp_lone_dollar_line(f), c.line) << c.text;
    std::fclose(f);
  }
}

TEST(InputReader, GroupsThatNoReaderLookedFor) {
  // Groups are counted as read once a reader looks for them on standard
  // input, whether or not they occur; quoted values may hold '$'.
  const std::string text = "$sys path=\"$HOME/$x\" $end\n$contrl a=1 $end $mpitest n=1 $end\n"
                           "$contrl b=2 $end $Other $end";
  // The record of groups looked for applies to standard input, so the test puts its own file in
  // the place of stdin. This needs a C library whose stdin can be assigned, as with glibc.
  std::FILE* saved = stdin;
  stdin = text_file(text);
  int n = 0;
  capture_stdout([&] { inp_read_group(stdin, "mpitest", {{"n", INP_INT, 1, &n}}); });
  capture_stdout([&] { inp_read_group(stdin, "absent", {{"n", INP_INT, 1, &n}}); });
  EXPECT_EQ(n, 1);
  // Names come in lower case, once each and in order of first appearance, although '$contrl'
  // occurs twice. 'absent' is not listed, since only groups present in the file can be left
  // unread.
  EXPECT_EQ(inp_unread_groups(stdin), (std::vector<std::string>{"sys", "contrl", "other"}));
  // The group occurs twice, with a=1 and then b=2, and both occurrences are read, so both keys
  // need a row; without 'b' the read would end at an unknown name.
  capture_stdout([&] { inp_read_group(stdin, "contrl", {{"a", INP_INT, 1, &n}, {"b", INP_INT, 1, &n}}); });
  EXPECT_EQ(inp_unread_groups(stdin), (std::vector<std::string>{"sys", "other"}));
  // The test's file is closed while stdin still points to it; only then is the saved stream put
  // back for the tests that follow.
  std::fclose(stdin);
  stdin = saved;
}

// Kind 0 is text, 1 is a file that is empty or holds only white space, and 2 is one with control
// bytes. Bytes above 0x7f, as in the UTF-8 'é', are still text, while 0x7f itself is a control
// byte.
TEST(InputReader, TextKind) {
  struct Case {
    std::string text;
    int kind;
  } cases[] = {{"", 1}, {" \n\t\r\n", 1}, {"$control $end", 0}, {"caf\xc3\xa9", 0},
               {std::string("a\0b", 3), 2}, {"\x01\x02", 2}, {"x\x7f", 2}};
  for (const Case& c : cases) {
    std::FILE* f = text_file(c.text);
    EXPECT_EQ(inp_text_kind(f), c.kind) << c.text;
    std::fclose(f);
  }
}

// Values are stored as they are read, with no rollback, so after a code other than 0 a caller may
// find its destination partly changed. The array is shared by the three reads: the last one
// repeats 7 into two elements before 'oops' stops it, and the third element still holds the 3 of
// the second read.
TEST(InputReader, ValuesBeforeAnErrorStayStored) {
  int x[3] = {0, 0, 0};
  Outcome o = read_text("$t x=4 x(2)=5 x(4)=1 $end", "t", {{"x", INP_INT, 3, x}});
  EXPECT_EQ(o.rc, -3);
  EXPECT_EQ(x[0], 4);
  EXPECT_EQ(x[1], 5);
  o = read_text("$t x=1 2 3 4 $end", "t", {{"x", INP_INT, 3, x}});
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(x[0], 1);
  EXPECT_EQ(x[2], 3);
  o = read_text("$t x=7 *2 oops $end", "t", {{"x", INP_INT, 3, x}});
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(x[0], 7);
  EXPECT_EQ(x[1], 7);
  EXPECT_EQ(x[2], 3);
}

// A key word is cut to 63 characters, and the message shows it cut. It stays unknown because the
// word has to be a beginning of the key name, not the other way round: a hundred x's do not select
// 'x'.
TEST(InputReader, OverlongKeyWordIsUnknown) {
  int x = 0;
  const std::string key(100, 'x');
  Outcome o = read_text("$t " + key + "=1 $end", "t", {{"x", INP_INT, 1, &x}});
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.out, "*** error in '$t' : unknown name " + key.substr(0, 63) +
                       "\n the keys of '$t' are: x\n");
  EXPECT_EQ(x, 0);
  // Exactly 63 characters still match a long enough key name.
  const std::string name(70, 'k');
  int k = 0;
  // The row takes the name as a plain C string, so the string that owns it has to live through the
  // read. The 63 characters are a proper beginning of the 70, which is enough to select the key.
  o = read_text("$t " + name.substr(0, 63) + "=2 $end", "t", {{name.c_str(), INP_INT, 1, &k}});
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(k, 2);
}

TEST(InputReader, FindGroup) {
  std::FILE* f = text_file("x $a 1 $SCF  $end\n$Energy007 $end");
  // The search runs on from the current position, so the order of these calls matters. With 1 as
  // the last argument a '$' may stand anywhere in a line; with 0 only blanks may come before it.
  // The next call finds '$end' even with 0, because just two blanks lie between the end of '$SCF'
  // and it.
  EXPECT_EQ(inp_find_group(f, "scf", 1), 1);
  EXPECT_EQ(inp_find_group(f, "end", 0), 1);
  EXPECT_EQ(inp_find_group(f, "energy007", 0), 1);
  // Nothing is found, since '$SCF' lies behind the current position and the search does not
  // rewind; a caller that wants the whole file has to do that first.
  EXPECT_EQ(inp_find_group(f, "scf", 1), 0);
  std::rewind(f);
  EXPECT_EQ(inp_find_group(f, "a", 0), 0);  // "x" stands before the '$'
  std::rewind(f);
  EXPECT_EQ(inp_find_group(f, "end", 1), 1);
  EXPECT_EQ(std::getc(f), '\n');  // left right after the matched word
  std::fclose(f);

  // Group words longer than 255 characters match nothing.
  const std::string longname(300, 'g');
  f = text_file("$" + longname + " $" + longname.substr(0, 255));
  // Cutting the first word to 255 characters would make it match. The end of file on the next read
  // shows that the second word, the last in the file, was the one found.
  EXPECT_EQ(inp_find_group(f, longname.substr(0, 255).c_str(), 1), 1);
  EXPECT_EQ(std::getc(f), EOF);
  std::fclose(f);
}

TEST(InputReader, HasOption) {
  struct Case {
    const char* list;
    const char* word;
    int expect;
  };
  // An option counts as 1 at the start of the list or after '+', as -1 after '-', and as 0 if
  // absent. It has to be a whole word: 'XMOLDEN' and 'MOLDENX' do not hold MOLDEN. A partial match
  // does not end the search, so 'A+ENERGYX-ENERGY' passes over ENERGYX and gives -1. Case matters
  // here, unlike in group and key names.
  const Case cases[] = {
      {"MOLDEN+NATURAL-ENERGY", "MOLDEN", 1},  {"MOLDEN+NATURAL-ENERGY", "NATURAL", 1},
      {"MOLDEN+NATURAL-ENERGY", "ENERGY", -1}, {"MOLDEN+NATURAL-ENERGY", "PLOT", 0},
      {"XMOLDEN+NATURAL", "MOLDEN", 0},        {"XMOLDEN+NATURAL", "NATURAL", 1},
      {"XMOLDEN+MOLDEN", "MOLDEN", 1},         {"MOLDENX+A", "MOLDEN", 0},
      {"-ENERGY", "ENERGY", -1},               {"A+ENERGYX-ENERGY", "ENERGY", -1},
      {"", "ENERGY", 0},                       {"molden", "MOLDEN", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(inp_has_option(c.list, c.word), c.expect) << c.list << " " << c.word;
}

TEST(InputReader, CaseHelpers) {
  // The conversion happens in place, so this has to be an array and not a pointer to a literal.
  // Digits, blanks, '_' and '$' pass through unchanged.
  char s[] = "Mixed Case 12_$x";
  inp_to_upper(s);
  EXPECT_STREQ(s, "MIXED CASE 12_$X");
  inp_to_lower(s);
  EXPECT_STREQ(s, "mixed case 12_$x");
}

TEST(InputReader, UniqueElementSets) {
  const int width = 4;
  // Two atoms share a set when the size of z and the name both agree; the sign of z is ignored.
  // Atom 3 with -1 and 'a' therefore joins atom 1, while atom 5 with -8 and 'abcd' opens a new
  // set, stored as 8.
  const int z[] = {8, 1, 1, -1, 8, -8, 1};
  // Names fill their slots; "abcd" has no terminator within the width.
  const char names[] = "a\0\0\0" "a\0\0\0" "abcd" "a\0\0\0" "a\0\0\0" "abcd" "abcd";
  // The outputs have room for seven sets, the case in which no two atoms are alike.
  int z_out[7] = {}, map[7] = {};
  char names_out[7 * width] = {};
  int m = inp_unique_element_sets(z_out, names_out, map, z, names, width, 7);
  // A wrong count ends the test here, because the loop below uses m to index arrays of four.
  ASSERT_EQ(m, 4);
  const int want_z[] = {8, 1, 1, 8};
  const char* want_names[] = {"a", "a", "abcd", "abcd"};
  for (int i = 0; i < m; ++i) {
    EXPECT_EQ(z_out[i], want_z[i]);
    // The length is bounded by the width, since a name that fills its slot has no terminator and
    // would run on into the next one.
    EXPECT_EQ(std::string(names_out + i * width, strnlen(names_out + i * width, width)), want_names[i]);
  }
  // For each atom, the number of its set, counted from 0 in order of first appearance: atoms 0 and
  // 4 share set 0, atoms 2 and 6 share set 2.
  const int want_map[] = {0, 1, 2, 1, 0, 3, 2};
  for (int a = 0; a < 7; ++a) EXPECT_EQ(map[a], want_map[a]) << "atom " << a;
}

// Core shells written out per element range, independently of the program's
// table layout: {s, p, d, f} for levels 0..5.
std::vector<int> core_reference(int z, int level) {
  struct Range {
    int lo, hi;
    // The outer index is the level, the inner one the angular momentum. The inner length varies by
    // range and tells how many entries are written at all: two up to Z 18, then three, and four
    // from Z 57 on, except for hydrogen and helium with one.
    std::vector<std::vector<int>> lv;
  };
  static const std::vector<Range> ranges = {
      {1, 2, {{0}, {0}, {0}, {0}, {0}, {0}}},
      {3, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {5, 10, {{1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {11, 12, {{1, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {13, 18, {{2, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {19, 30, {{2, 1, 0}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {31, 36, {{3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {37, 48, {{3, 2, 1}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {49, 54, {{4, 3, 2}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {55, 56, {{4, 3, 2}, {4, 3, 2}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0, 0, 0}}},
      {57, 57, {{4, 3, 2, 0}, {4, 3, 2, 0}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
      {58, 70, {{3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
      {71, 80, {{4, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
      {81, 86, {{5, 4, 3, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}}},
      {87, 89, {{5, 4, 3, 1}, {5, 4, 3, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
      {90, 102, {{4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
      {103, 1000, {{5, 4, 3, 2}, {5, 4, 3, 2}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
  };
  // Z 26 at level 2 falls in the range 19 to 30 and gives {1, 0, 0}. The level is used as an index
  // without a check, so callers have to keep it within 0 to 5.
  for (const auto& r : ranges)
    if (z >= r.lo && z <= r.hi) return r.lv[level];
  return {};
}

TEST(InputReader, CoreShells) {
  struct Spot {
    int z, level;
    std::vector<int> expect;  // -1: left unchanged
  };
  // Levels outside 0 to 5 differ at the two ends: level 6 writes nothing, while -3 gives the same
  // result as level 0.
  const Spot spots[] = {
      {26, 0, {2, 1, 0, -1}}, {1, 0, {0, -1, -1, -1}},  {8, 0, {1, 0, -1, -1}},
      {17, 1, {1, 0, -1, -1}}, {35, 0, {3, 2, 1, -1}}, {57, 0, {4, 3, 2, 0}},
      {79, 0, {4, 3, 2, 1}}, {82, 0, {5, 4, 3, 1}},   {118, 5, {1, 0, 0, 0}},
      {26, 6, {-1, -1, -1, -1}}, {26, -3, {2, 1, 0, -1}},
  };
  for (const auto& s : spots) {
    // No shell count is -1, so an entry that still holds it was not written.
    int out[4] = {-1, -1, -1, -1};
    inp_core_shells(out, s.z, s.level);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(out[l], s.expect[l]) << "Z " << s.z << " level " << s.level << " l " << l;
  }
  // Every element and level against the reference; entries above lmax stay.
  for (int z = 1; z <= 110; ++z) {
    for (int level = 0; level <= 5; ++level) {
      int out[4] = {-1, -1, -1, -1};
      inp_core_shells(out, z, level);
      std::vector<int> want = core_reference(z, level);
      // The reference lists only the entries that are written; filling up with -1 turns the rest
      // into a demand that they stay untouched. Oxygen at level 0 goes from {1, 0} to {1, 0, -1,
      // -1}.
      want.resize(4, -1);
      for (int l = 0; l < 4; ++l) EXPECT_EQ(out[l], want[l]) << "Z " << z << " level " << level << " l " << l;
    }
  }
}


// A declared table: every key checked against what the table takes, each
// refusal naming the group, the key, what is accepted and the value.
constexpr InpKeySpec kTableTestKeys[] = {
    inp_real("tolerance", 2)
        .in(inp_above_to(0, 1))
        .in(inp_above_to(0, 10))
        .or_(inp_below(0), "100 times the first")
        .def("1e-4")
        .means("test"),
    inp_int("count").in(inp_from(0)).def("0").means("test"),
    inp_real("open").in({0, 1, true, true}).def("0.5").means("test"),
    inp_int("range").in(inp_span(1, 3)).def("1").means("test"),
    inp_text("type", 16).word_list("OLD|NEW").refusal_line("typ=%s\n").def("new").means("test"),
    inp_text("light", 16).word_list("OLD").or_number(inp_span(1, 1e20)).def("old").means("test"),
    inp_real("size").sized("N").in(inp_from(0)).def("0").means("test"),
};
// For 'tolerance' the two ranges in the table belong to its first and second value in turn, and
// the added 'below 0' belongs to the second only. The bindings of the tests name these keys and
// have to match their kinds.
constexpr InpGroupTable kTableTestGroup = inp_group_table("t", "t", "the test", kTableTestKeys);

TEST(InputReader, DeclaredTables) {
  struct Case {
    const char* text;
    int rc;
    const char* line;  // the line that says what is accepted ("" none)
  } cases[] = {
      {"$t tol=1e-3 $end", 0, ""},
      {"$t tol=1e-3,-1 $end", 0, ""},
      {"$t tol=1e-3,5 $end", 0, ""},
      {"$t tol=-1 $end", -2, " 'tolerance' (value 1) takes above 0 and at most 1, not -1\n"},
      {"$t tol=0 $end", -2, " 'tolerance' (value 1) takes above 0 and at most 1, not 0\n"},
      {"$t tol=1e-3,0 $end", -2,
       " 'tolerance' (value 2) takes above 0 and at most 10, or below 0 (100 times the first), not 0\n"},
      {"$t tol(2)=11 $end", -2, " 'tolerance' (value 2) takes above 0 and at most 10, or below 0"
                                " (100 times the first), not 11\n"},
      // A repeat reaches the later elements, whose values are checked too.
      {"$t tol=2e-3 *2 $end", 0, ""},
      {"$t tol=-1 *2 $end", -2, " 'tolerance' (value 1) takes above 0 and at most 1, not -1\n"},
      {"$t count=2147483647 $end", 0, ""},
      {"$t count=-1 $end", -2, " 'count' takes 0 or more, not -1\n"},
      {"$t open=1e-320 $end", 0, ""},
      {"$t open=1 $end", -2, " 'open' takes above 0, below 1, not 1\n"},
      {"$t open=1e308 $end", -2, " 'open' takes above 0, below 1, not 1e308\n"},
      {"$t range=4 $end", -2, " 'range' takes 1 to 3, not 4\n"},
      {"$t range=4.5 $end", -2, " 'range' takes whole numbers (1 to 3), not '4.5'\n"},
      {"$t type=old $end", 0, ""},
      {"$t type=\"\" $end", 0, ""},
      {"$t type=zz $end", -2, "typ=ZZ\n*** error in '$t' reading variable 'type'\n 'type' takes OLD"
                              " or NEW, not 'zz'\n"},
      {"$t light=Old $end", 0, ""},
      {"$t light=137.036 $end", 0, ""},
      {"$t light=1e308 $end", -2, " 'light' takes OLD or a number, 1 to 1e20, not '1e308'\n"},
      {"$t light=nan $end", -2, " 'light' takes OLD or a number, 1 to 1e20, not 'nan'\n"},
      {"$t size=1 2 3 $end", 0, ""},
      {"$t size=1 -2 $end", -2, " 'size' takes 0 or more, not -2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double tol[2] = {1e-4, -1}, open = 0.5, size[3] = {};
    int count = 0, range = 1;
    char type[16] = {}, light[16] = {};
    std::FILE* f = text_file(c.text);
    int rc = 0;
    const std::string out = capture_stdout([&] {
      // Type and range come from the table, so a binding gives just the name and the destination.
      // 'size' is declared as sized, so its binding also brings the number of elements, here 3.
      rc = inp_read_group(f, kTableTestGroup,
                          {{"tolerance", tol}, {"count", &count}, {"open", &open}, {"range", &range},
                           {"type", type}, {"light", light}, {"size", size, 3}});
    });
    std::fclose(f);
    EXPECT_EQ(rc, c.rc) << out;
    // An empty line is found in any output, so the accepted cases rest on the return code.
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    if (c.rc != 0) {
      EXPECT_NE(out.find("*** error in '$t' reading variable '"), std::string::npos);
    }
  }
}

// A key whose bounds the system sets (within); a binding of a key the table
// lacks, or of another kind, is refused as a fault of the reader; a key
// without a binding is read and checked, and its values dropped.
TEST(InputReader, DeclaredTableBindings) {
  // Hands back the printed text and sets the code through the reference, so each call below
  // overwrites the rc of the one before.
  auto read = [](const char* text, std::initializer_list<InpBind> binds, int& rc) {
    std::FILE* f = text_file(text);
    const std::string out = capture_stdout([&] { rc = inp_read_group(f, kTableTestGroup, binds); });
    std::fclose(f);
    return out;
  };
  int count = 0, rc = 0;
  // The table alone would take 7, as 'count' is 0 or more; the limits given with the binding
  // refuse it, and the message shows those limits.
  std::string out = read("$t count=7 $end", {InpBind("count", &count).within(0, 6)}, rc);
  EXPECT_EQ(rc, -2);
  EXPECT_NE(out.find(" 'count' takes 0 to 6, not 7\n"), std::string::npos) << out;
  out = read("$t count=6 $end", {InpBind("count", &count).within(0, 6)}, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(count, 6);
  double x = 0;
  out = read("$t count=1 $end", {{"nosuch", &x}}, rc);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(out.find("'nosuch'"), std::string::npos) << out;
  // 'count' is declared as a whole number but is bound to a double, so the read fails although the
  // input itself is valid.
  out = read("$t count=1 $end", {{"count", &x}}, rc);
  EXPECT_EQ(rc, -1);
  out = read("$t count=1 range=3 $end", {}, rc);
  EXPECT_EQ(rc, 0) << out;
  // Without a binding the range 1 to 3 still holds, so a wrong value cannot slip by because nobody
  // stores it.
  out = read("$t range=9 $end", {}, rc);
  EXPECT_EQ(rc, -2) << out;
}

TEST(InputReader, AcceptedValueTexts) {
  struct Case {
    InpValues v;
    int type;
    const char* text;
  } cases[] = {
      {{inp_from(0)}, INP_INT, "0 or more"},
      {{inp_above(0)}, INP_INT, "1 or more"},
      {{inp_above(0)}, INP_DOUBLE, "above 0"},
      {{inp_span(1e-5, 0.1)}, INP_DOUBLE, "1e-5 to 0.1"},
      {{inp_span(-134217728, 1e12)}, INP_DOUBLE, "-134217728 to 1e12"},
      {{inp_below(1)}, INP_DOUBLE, "below 1"},
      {{inp_at_most(0)}, INP_DOUBLE, "at most 0"},
      {{inp_only(7)}, INP_INT, "7"},
      {{{}}, INP_DOUBLE, "any number"},
      {{inp_span(1, 1024), inp_only(-1), "all"}, INP_INT, "1 to 1024, or -1 (all)"},
      {{{0, 1, false, true}}, INP_DOUBLE, "0 or more, below 1"},
  };
  // The wording depends on the type: above 0 is '1 or more' for whole numbers and 'above 0' for
  // reals. The two flags after the bounds leave out the lower and the upper end, so {0, 1, false,
  // true} reads '0 or more, below 1'.
  for (const Case& c : cases) EXPECT_EQ(inp_values_text(c.v, c.type), c.text);
  EXPECT_EQ(inp_key_values_text(kTableTestKeys[0]),
            "first: above 0 and at most 1; second: above 0 and at most 10, or below 0 (100"
            " times the first)");
}

// A value of a reader of its own syntax, against its key's row.
TEST(InputReader, CheckValueOfOwnSyntax) {
  bool ok = true;
  std::string out = capture_stdout([&] { ok = inp_check_value(kTableTestGroup, "range", 0, 2); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "");
  // The element is counted from 0 in the call but from 1 in the message, so index 1 is reported as
  // value 2 and checked against the second range.
  out = capture_stdout([&] { ok = inp_check_value(kTableTestGroup, "tolerance", 1, 1e308); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "*** error in '$t' reading variable 'tolerance'\n 'tolerance' (value 2) takes above 0"
                 " and at most 10, or below 0 (100 times the first), not 1e308\n");
}

TEST(InputReader, FindFixedName) {
  const char table[4][4] = {"H", "He", "Li", "Be"};
  EXPECT_EQ(find_fixed_name(&table[0][0], "He", 4, 4), 1);
  EXPECT_EQ(find_fixed_name(&table[0][0], "Be", 4, 4), 3);
  // The same name as in the line before, but with only three entries to search, so the match in
  // the fourth is out of reach.
  EXPECT_EQ(find_fixed_name(&table[0][0], "Be", 4, 3), -1);
  EXPECT_EQ(find_fixed_name(&table[0][0], "X", 4, 4), -1);
  // 'H' must not be confused with 'He', nor the reverse: a name shorter than the width is compared
  // up to and including its end.
  EXPECT_EQ(find_fixed_name(&table[0][0], "H", 4, 4), 0);
  // Only the first width characters take part.
  const char two[] = "abcd";
  // With width 2 the text is the entries 'ab' and 'cd', neither with a terminator. 'cdx' matches
  // the second because its third character is not looked at; with a count of 0 nothing matches.
  EXPECT_EQ(find_fixed_name(two, "cdx", 2, 2), 1);
  EXPECT_EQ(find_fixed_name(two, "ab", 2, 0), -1);
}

} // namespace
}  // namespace input_reader_test
} // namespace talvero
