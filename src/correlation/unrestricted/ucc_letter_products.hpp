// Letter-indexed products of the family's kernels that no handler calls:
// lower-case letters a-h and i-p are virtual and occupied orbitals of one
// spin, upper-case A-H and I-P those of the other, and each array's extents
// follow from its letters.
#pragma once

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace talvero::ucc_letters {

using i64 = std::int64_t;

struct extents {
  int o, O, v, V;
  int of(char c) const {
    if (c >= 'a' && c <= 'h') return v;
    if (c >= 'i' && c <= 'p') return o;
    if (c >= 'A' && c <= 'H') return V;
    return O;
  }
  std::array<int, 4> dims(const char* idx) const {
    std::array<int, 4> n{1, 1, 1, 1};
    for (int k = 0; idx[k]; ++k) n[k] = of(idx[k]);
    return n;
  }
  i64 size(const char* idx) const {
    i64 s = 1;
    for (int k = 0; idx[k]; ++k) s *= of(idx[k]);
    return s;
  }
};

// out(oidx) += f A(aidx) B(bidx), extents from the letters.
struct contractor {
  extents e;
  void operator()(double* out, const char* oidx, double f, const double* A, const char* aidx,
                  const double* B, const char* bidx) const {
    ucc_add_product(out, oidx, e.dims(oidx), f, {A, aidx, e.dims(aidx)}, {B, bidx, e.dims(bidx)});
  }
};

// Intermediates in one zeroed memory-stack block, handed out in the order of
// their index strings.
class arena {
public:
  arena(const extents& e, std::initializer_list<const char*> shapes) : e_(e), mem_(total(e, shapes)) {
    vec_fill(mem_.data(), total(e, shapes), 0.0);
    next_ = mem_.data();
  }
  double* take(const char* idx) {
    double* p = next_;
    next_ += e_.size(idx);
    return p;
  }

private:
  static i64 total(const extents& e, std::initializer_list<const char*> shapes) {
    i64 t = 0;
    for (const char* s : shapes) t += e.size(s);
    return t;
  }
  extents e_;
  MemDoubles mem_;
  double* next_;
};

} // namespace talvero::ucc_letters
