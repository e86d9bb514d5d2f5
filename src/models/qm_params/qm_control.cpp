// The `scf` group of the QM model.
#include "models/qm_params/qm_control.hpp"
#include "models/model_jobs.hpp"

#include "runtime/input_reader.hpp"

#include <cstdio>

namespace talvero {

// Fills the run options of the `scf` group in two steps: qm_read_scf_options first sets every
// default here, then hands the record's fields to the group reader as targets. The key table holds
// the accepted ranges and help text, while the binding list in the reader pairs each key with its
// field, so a new key needs an entry in both. The defaults stand twice, as numbers here and as
// .def texts in the table, and the two must be changed together.
void qm_scf_option_defaults(qmctrl_rec* r) {
  r->convergence[0] = 1e-8;
  r->convergence[1] = 1e-6;
  r->distance[0] = 25.0;
  r->distance[1] = 1.0;
  const double penalty[5] = {1.0, 1.0, 1.0, 0.0, 0.0};
  for (int i = 0; i < 5; ++i) r->penalty[i] = penalty[i];
  r->amix[0] = r->amix[1] = 0.0;
  // The sign alone counts in qm_restricted: with -1 a molecule of multiplicity 1 is restricted and
  // one of multiplicity 3 is not.
  r->restrict_ = -1;
  r->direct = -1;
  r->iterations[0] = 25;
  r->iterations[1] = 24;
  for (int& v : r->ijmix) v = 0;
  r->print = 1;
}

namespace {

// The count given to a key with several values must equal the length of the bound array in
// qmctrl_rec, for example 5 for penalty and 4 for ijmix; a larger count would reach into the
// neighbouring field. The accepted values beyond -1 and 1 of `restrict` need no clamping for
// qm_restricted, which tests the sign: 5 acts as 1 and -7 as -1.
constexpr InpKeySpec kScfQmKeys[] = {
    inp_int("restrict")
        .in(inp_span(-1, 1))
        .or_(inp_below(-1), "by the multiplicity, as -1")
        .or_(inp_above(1), "restricted, as 1")
        .def("-1")
        .means("1 (above 0): closed-shell (restricted) treatment; 0: unrestricted; -1 (below 0):"
               " restricted when the molecule's spin multiplicity is 1"),
    inp_real("distance", 2).in(inp_span(0, 1e4)).def("25, 1").unit("bohr").means(
        "the two distances of the large-system SCF"),
    inp_real("penalty", 5).in(inp_span(-1e6, 1e6)).def("1, 1, 1, 0, 0").means(
        "penalty weights; the large-system SCF uses the first two"),
    inp_int("direct")
        .in(inp_span(-1, 2))
        .or_(inp_below(-1), "the default, as -1")
        .or_(inp_above(2), "as 2")
        .def("-1")
        .means("algorithm switch of the SCF variants: the large-system SCF takes 0, 1 or 2 (and"
               " more), a negative value as 1; the unrestricted SCF adds one step when it is not 0"
               " (a negative value there: 0)"),
    inp_int("iterations", 2).in(inp_span(0, 1000000)).def("25, 24").means(
        "largest number of SCF iterations, and the second count of the large-system SCF"),
    inp_real("convergence", 2).in(inp_above_to(0, 0.01)).def("1e-8, 1e-6").means(
        "SCF convergence thresholds (the error measure of an iteration)"),
    inp_int("ijmix", 4).in(inp_span(0, 100000)).def("0, 0, 0, 0").means(
        "orbital offsets of the mixing selected by `amix`: the alpha occupied orbital counted down"
        " from the highest occupied one, the alpha unoccupied one counted up from the lowest"
        " unoccupied one, and the same for the beta spin"),
    inp_real("amix", 2).in(inp_span(-2, 2)).def("0, 0").unit("pi").means(
        "rotation angles that mix one occupied with one unoccupied orbital in the starting"
        " orbitals of the unrestricted SCF (alpha, beta)"),
    inp_int("print").in(inp_span(0, 10000)).def("1").means(
        "print level and mode word: bit value 8 adds the orbital energies of the unrestricted SCF;"
        " 100 and more run the minimal-basis Fock analysis of that type code"),
};

} // namespace

const InpGroupTable inp_table_scf_qm =
    inp_group_table("scf", "scf-qm", "the QM model theories (QM, QM_N2, QM_N3) and FMTEST", kScfQmKeys);

// Reads the group from standard input over the defaults, which must be set first because the
// reader gets only pointers to the fields.
int qm_read_scf_options(qmctrl_rec* r) {
  qm_scf_option_defaults(r);
  // The order decides abbreviations: "di" is distance, "dir" direct, "i"
  // iterations, "ij" ijmix.
  const int status = inp_read_group(stdin, inp_table_scf_qm,
                                    {{"restrict", &r->restrict_},
                                     {"distance", r->distance},
                                     {"penalty", r->penalty},
                                     {"direct", &r->direct},
                                     {"iterations", r->iterations},
                                     {"convergence", r->convergence},
                                     {"ijmix", r->ijmix},
                                     {"amix", r->amix},
                                     {"print", &r->print}});
  // Any nonzero reader status is reduced to -1, so callers learn of a failure but not its kind.
  return status == 0 ? 0 : -1;
}

} // namespace talvero
