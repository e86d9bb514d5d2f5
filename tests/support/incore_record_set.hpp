// The record set of the in-core correlated family filled from a random
// closed-shell system of the dense references (block 0 of the Fock
// records; the virtual functions orthonormal). Needs the runtime.
#pragma once

#include "correlation/incore/incore_records.hpp"
#include "dense_incore_reference.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero::test {

inline icc_record_set write_incore_records(const dense_incore::System& s) {
  const icc_record_set r = icc_default_records(s.o, s.v);
  icc_create_records(r);
  auto put = [](record_name<double> name, const dense_incore::Vec& x) {
    rec_write_as(name, x.data(), static_cast<std::int64_t>(x.size()));
  };
  put(r.foo, s.Foo);
  put(r.fvo, s.Fvo);
  put(r.fvv, s.Fvv);
  put(r.roooo, s.Roooo);
  put(r.rvooo, s.Rvooo);
  put(r.rvvoo, s.Rvvoo);
  put(r.rvovo, s.Rvovo);
  put(r.rvvvo, s.Rvvvo);
  put(r.rvvvv, s.Rvvvv);
  return r;
}

} // namespace talvero::test
