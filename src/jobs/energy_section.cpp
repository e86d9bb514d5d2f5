// The "$Energy" result section: the results of the current geometry as a
// tagged input group `energy`, so that a later run can read them back.
#include "jobs/energy_section.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

// A record read into a block of the memory stack, released on scope exit.
class RecordBlock {
public:
  RecordBlock(const char* name, std::int64_t n)
      : data_(static_cast<double*>(mem(nullptr, n * 8, 1))) {
    rec_read(name, 0, data_, n * 8);
  }
  ~RecordBlock() { mem(data_, 0, -1); }
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;
  const double* data() const { return data_; }

private:
  double* data_;
};

// Values in lines of three, each line "tag   x y z".
void print_triples(const char* t, const double* v, std::int64_t lines) {
  for (std::int64_t i = 0; i < lines; ++i, v += 3)
    std::printf("%s   %15.8e %15.8e %15.8e\n", t, v[0], v[1], v[2]);
}

// Six values of a packed 3 x 3 block as lines of 1, 2 and 3, the first
// line carrying the label.
void print_packed3(const char* t, const char* label, const double* v) {
  std::printf("%s %2s%15.8e\n%s   %15.8e %15.8e\n%s   %15.8e %15.8e %15.8e\n", t, label, v[0], t,
              v[1], v[2], t, v[3], v[4], v[5]);
}

} // namespace

void out_write_energy_group(record_name<double> energy, record_name<double> gradient, record_name<double> hessian,
                            record_name<double> dipole, record_name<double> polariz, record_name<double> dipole_deriv,
                            record_name<double> polariz_deriv, record_name<double> dispersion, int natom,
                            const char* tag, int number) {
  if (!run_state.master) return;
  const char* t = tag;
  const std::int64_t n3 = 3 * static_cast<std::int64_t>(natom);

  if (number < 0)
    std::printf("\n\n%s$Energy\n", t);
  else
    std::printf("\n\n%s$Energy%03d\n", t, number);

  if (energy) {
    double e = 0.0;
    rec_read(energy, 0, &e, sizeof e);
    std::printf("%s E=%20.13e\n", t, e);
  }

  if (dipole) {
    double d[3];
    rec_read(dipole, 0, d, sizeof d);
    std::printf("%s D=%15.8e %15.8e %15.8e\n", t, d[0], d[1], d[2]);
  }

  // Polarisability: 6 values, then 27 of the third-order tensor; a part
  // that is all zero is left out.
  if (polariz) {
    const RecordBlock a(polariz, 33);
    if (vec_max_abs(a.data(), 6) != 0.0) print_packed3(t, "A=", a.data());
    if (vec_max_abs(a.data() + 6, 27) != 0.0) print_triples(t, a.data() + 6, 9);
  }

  double gmax = 0.0;
  double gnorm = 0.0;
  if (gradient) {
    const RecordBlock g(gradient, n3);
    for (int i = 0; i < natom; ++i) {
      const double* v = g.data() + 3 * static_cast<std::int64_t>(i);
      std::printf("%s %2s%15.8e %15.8e %15.8e\n", t, i == 0 ? "G=" : "  ", v[0], v[1], v[2]);
    }
    gmax = vec_max_block_norm(g.data(), n3, 3);
    gnorm = std::sqrt(vec_dot(g.data(), g.data(), n3));
  }

  if (dipole_deriv) {
    const RecordBlock dx(dipole_deriv, 3 * n3);
    for (std::int64_t i = 0; i < n3; ++i) {
      const double* v = dx.data() + 3 * i;
      std::printf("%s %2s%15.8e %15.8e %15.8e\n", t, i == 0 ? "Dx=" : "   ", v[0], v[1], v[2]);
    }
  }

  // Polarisability derivatives: 3N blocks of 6, then 3N blocks of 9 and 3N
  // blocks of 18 printed three to a line.
  if (polariz_deriv) {
    const RecordBlock ax(polariz_deriv, 33 * n3);
    const double* low = ax.data();
    const double* high = ax.data() + 6 * n3;
    if (vec_max_abs(low, 6 * n3) != 0.0)
      for (std::int64_t i = 0; i < n3; ++i) print_packed3(t, i == 0 ? "Ax=" : "   ", low + 6 * i);
    if (vec_max_abs(high, 27 * n3) != 0.0) print_triples(t, high, 9 * n3);
  }

  // Hessian: packed lower triangle, two triples to a line.
  if (hessian) {
    const std::int64_t nh = n3 * (n3 + 1) / 2;
    const RecordBlock h(hessian, nh);
    const std::int64_t triples = nh / 3;
    for (std::int64_t k = 0; k < triples; ++k) {
      const double* v = h.data() + 3 * k;
      if (k % 2 == 0)
        std::printf("%s %2s%15.8e %15.8e %15.8e", t, k == 0 ? "H=" : "  ", v[0], v[1], v[2]);
      else
        std::printf(" %15.8e %15.8e %15.8e\n", v[0], v[1], v[2]);
    }
    if (triples % 2 == 1) std::printf("\n");
  }

  std::printf("%s$end\n\n", t);

  if (gradient) std::printf(" G(max) = %10.8lf  |G| = %10.8lf\n\n", gmax, gnorm);

  if (dispersion) {
    double e6[2];
    rec_read(dispersion, 0, e6, sizeof e6);
    if (e6[1] != 0.0) std::printf("\ne2r6>$E2r6 E=%15.8e $end\n\n", e6[1]);
  }
  std::fflush(stdout);
}

} // namespace talvero
