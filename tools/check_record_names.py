#!/usr/bin/env python3
"""Lists string literals passed where a record name is expected.

Record names are declared once, as typed constants (record_name<T>) of the
record_names.hpp of their folder, or of tests/support/test_record_names.hpp
for the records only the tests use. A function that takes record_name<T>
refuses a literal when it compiles; the functions that still take a name as
const char* are those of the headers below: every parameter of theirs named
like a record ("name", "dst", "src") is a record name. This script reads
those headers, then every call of those functions in src/ and tests/, and
reports a call that passes a string literal at such a place.

A test that hands the store a literal on purpose (names that differ past
their first sixteen bytes, a name too long for the listing) says so with
"literal record name" in a comment: on the line of the call or the line
before it, or above the calls of a whole block, which it then covers up to
the block's closing brace in column one.

The tests also name the program's records through its constants: a string
literal in tests/ that spells a name declared in a record_names.hpp of src/
is reported wherever it stands (request structs, name lists, helper
arguments), so that a rename in src/ breaks the tests when they compile.
The literals of such spellings that are no record (functional names,
element symbols, input keys, labels of messages) are listed in
NOT_RECORDS below, each file with the spellings it may use and the reason.
Exit status 1 when a fault is found.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Headers whose functions take record names as const char*.
HEADERS = [
    "src/runtime/scratch_store.hpp",
    "src/molecule/molecule_record.hpp",
    "src/molecule/basis_record.hpp",
    "src/molecule/grid_record.hpp",
    "tests/support/records.hpp",
]
RECORD_PARAMETERS = {"name", "dst", "src"}
MARK = "literal record name"
FOLDERS = ["src", "tests"]
DECLARATION = re.compile(r'record_name<[^{};]*?>\s+\w+\s*\{\s*"([^"]*)"\s*\}')

# Test literals that spell a declared record name but are none: file (under
# tests/) -> (spellings, reason).
FUNCTIONAL = "the Slater exchange functional's name (or a functional word)"
ELEMENT = "element symbols and basis-set names"
INPUT_WORD = "input keys, group names and words of an input text"
LABEL = "labels of assertion messages and of test cases"
OUTPUT = "words looked for in the printed output"
THEORY = "theory and task words"
NOT_RECORDS = {
    "dft/functionals/functional_names_test.cpp": ({"S", "X"}, FUNCTIONAL),
    "dft/functionals/xc_evaluator_test.cpp": ({"S", "d"}, FUNCTIONAL + "; 'd' of a message"),
    "dft/grid_integrals/grid_matrices_mpi_test.cpp": ({"Fa", "Fb"}, LABEL),
    "dft/grid_integrals/xc_fitted_response_test.cpp": ({"closed"}, LABEL),
    "dft/grid_integrals/xc_integration_mpi_test.cpp": ({"fa", "fb"}, LABEL),
    "dft/grid_integrals/xc_integration_test.cpp": ({"S"}, FUNCTIONAL),
    "dft/grid_integrals/xc_matrices_test.cpp": ({"S"}, FUNCTIONAL),
    "dft/grids/cluster_grids_test.cpp": ({"S"}, FUNCTIONAL),
    "dft/grids/grid_convergence_test.cpp": ({"S"}, FUNCTIONAL),
    "e2e/conical_casscf_test.cpp": ({"p"}, LABEL),
    "e2e/dirac_dft_energy_test.cpp": ({"four"}, INPUT_WORD),
    "e2e/external_energy_test.cpp": ({"H"}, OUTPUT),
    "e2e/extremal_paths_test.cpp": ({"H"}, OUTPUT),
    "e2e/field_response_test.cpp": ({"H0"}, THEORY),
    "e2e/functional_task_test.cpp": ({"W"}, OUTPUT),
    "e2e/gradient_test.cpp": ({"field"}, INPUT_WORD),
    "e2e/irc_paths_test.cpp": ({"H"}, OUTPUT),
    "e2e/mbf_atomic_shell_analyses_test.cpp": ({"Fa", "Fb"}, OUTPUT),
    "e2e/method_table_test.cpp": ({"H0"}, THEORY),
    "e2e/molden_output_test.cpp": ({"H"}, ELEMENT),
    "e2e/model_data_messages_test.cpp": ({"fa", "fb"}, "keywords of a QM parameter set"),
    "e2e/qm_reference_fit_test.cpp": ({"ea", "eb", "fb", "ub"}, "keywords of a QM parameter set"),
    "e2e/quasi_newton_dft_test.cpp": ({"s"}, FUNCTIONAL),
    "e2e/quasi_newton_scalar_relativistic_test.cpp": ({"closed"}, LABEL),
    "e2e/report_density_origins_test.cpp": ({"Da", "Db"}, OUTPUT + " (keys of the dm> groups)"),
    "e2e/table_job_fixtures.hpp": ({"task", "theory", "four", "functional", "grid", "state"},
                                   INPUT_WORD + " (keys and groups the fuzz leaves out or reads)"),
    "e2e/table_meanings_test.cpp": ({"task", "theory", "a137", "four", "state", "weight", "field",
                                     "fit", "v", "restrict", "fitxc", "direct", "functional", "p",
                                     "grid", "ea", "eb", "s", "fa", "fb", "d", "no", "da", "db",
                                     "frep", "nv"},
                                    INPUT_WORD + " (the tables' ids, keys and values)"),
    "e2e/ridft_energy_test.cpp": ({"s"}, FUNCTIONAL),
    "input/basis_input_test.cpp": ({"C", "H"}, ELEMENT),
    "input/basis_library_files_test.cpp": ({"Ncore", "nuc", "s"}, INPUT_WORD),
    "input/matrix_input_test.cpp": ({"Da", "Db", "da", "db"}, INPUT_WORD),
    "integrals/coulomb_fit/fit_param_gradient_test.cpp": ({"s", "p", "d"}, LABEL),
    "integrals/one_electron/rotational_covariance_test.cpp": ({"S", "T"}, LABEL),
    "jobs/evaluation_test.cpp": ({"H0"}, THEORY),
    "jobs/method_bindings_test.cpp": ({"H0"}, THEORY),
    "jobs/model_potentials_test.cpp": ({"frep"}, INPUT_WORD),
    "jobs/task_dispatch_test.cpp": ({"Gradient", "dm"}, THEORY),
    "models/mm_terms/mm_charge_flux_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm_charge_terms_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm_coefficient_shifts_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm_short_range_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm1_atom_terms_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm1_charge_transfer_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm1_ql_transfer_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm1_environment_pair_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm1_reference_charges_test.cpp": ({"H", "C", "N"}, INPUT_WORD + " (type names)"),
    "support/mm_site_fixtures.hpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm_site_moments_test.cpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm_inverse_sixth_test.cpp": ({"H"}, INPUT_WORD + " (type names)"),
    "models/mm_terms/mm_inverse_sixth_mpi_test.cpp": ({"H"}, INPUT_WORD + " (type names)"),
    "support/mm_term_fixtures.hpp": ({"H", "C"}, INPUT_WORD + " (type names)"),
    "models/mm/mm_params_test.cpp": ({"mmdata", "H", "Na"},
                                     INPUT_WORD + " (the group name, type names)"),
    "models/mm/mm_typing_test.cpp": ({"mmdata", "mmfrag", "H", "C", "Na"},
                                     INPUT_WORD + " (group names, type names)"),
    "models/qm_kernels/qm_core_matrix_test.cpp": ({"fb"}, INPUT_WORD + " (a three-centre kind of a parameter section)"),
    "models/qm_model/qm_energy_test.cpp": ({"fb"}, INPUT_WORD + " (a three-centre kind of a parameter section)"),
    "models/qm_derivs/qm_one_electron_derivs_test.cpp": ({"fb"}, INPUT_WORD + " (a three-centre kind of a parameter section)"),
    "models/qm_scale/qm_atom_order_test.cpp": ({"fb"}, INPUT_WORD + " (a three-centre kind of a parameter section)"),
    "models/mm0/mm0_charge_functions_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_charge_terms_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_model_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_params_test.cpp": ({"mm0data", "C"},
                                        INPUT_WORD + " (the group name, a type name)"),
    "models/mm0/mm0_qeq_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_qeq_multipoles_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_response_model_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_response_terms_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_site_matrices_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm0_writers_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm/mm_dynamics_test.cpp": ({"mm0data"}, INPUT_WORD),
    "models/mm0/mm_fragments_test.cpp": ({"mmfrag"}, INPUT_WORD),
    "runtime/data_tables_test.cpp": ({"ob", "ea", "bmdata", "dmdata"},
                                     INPUT_WORD + " (record keys and groups of the model data formats)"),
    "models/model_parameters_test.cpp": ({"oa", "ob", "ua", "ea", "eb", "ub", "v"},
                                         INPUT_WORD + " (record keys and field names of the model data formats)"),
    "molecule/elements_test.cpp": ({"C", "H"}, ELEMENT),
    "numeric/linear_algebra/plane_rotations_test.cpp": ({"S", "X", "Y"}, LABEL),
    "properties/molden_writer_test.cpp": ({"H", "closed"}, ELEMENT + "; " + LABEL),
    "properties/scf_report_test.cpp": ({"Da", "Db"}, OUTPUT),
    "report/result_writers_test.cpp": ({"ea", "v"}, INPUT_WORD),
    "runtime/input_reader_test.cpp": ({"H", "X", "s"}, INPUT_WORD + "; " + ELEMENT),
    "scf/atom/atom_scf_test.cpp": ({"H", "S"}, ELEMENT + "; " + FUNCTIONAL),
    "scf/gradient/derivative_stages_mpi_test.cpp": ({"S"}, FUNCTIONAL),
    "scf/ks/xc_for_densities_mpi_test.cpp": ({"S"}, FUNCTIONAL),
    "scf/ks/xc_for_densities_test.cpp": ({"S"}, FUNCTIONAL),
    "scf/ri/ri_gradient_test.cpp": ({"direct"}, LABEL),
    "scf/steps/scf_records_test.cpp": ({"closed"}, LABEL),
    "scf/steps/scf_step_algebra_test.cpp": ({"closed"}, LABEL),
    "support/mm0_n2_fixtures.hpp": ({"mm0data"}, INPUT_WORD),
}


def strip_comments(text):
    """Blanks comments (keeping lines and columns) and leaves strings."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_arguments(text, start):
    """Top-level arguments of the call whose '(' is at start, with offsets."""
    args, depth, i, first = [], 0, start + 1, start + 1
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append((first, text[first:i]))
                return args
            depth -= 1
        elif c == "," and depth == 0:
            args.append((first, text[first:i]))
            first = i + 1
        elif c == '"' or c == "'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        i += 1
    return args


def record_positions():
    """Function name -> positions of its record-name parameters."""
    positions = {}
    declaration = re.compile(r"\b(\w+)\s*\(([^;{}()]*)\)\s*(?:const\s*)?(?:;|\{|=)")
    for header in HEADERS:
        with open(os.path.join(ROOT, header)) as f:
            text = strip_comments(f.read())
        for m in declaration.finditer(text):
            params = [p.strip() for p in m.group(2).split(",")]
            found = {
                k for k, p in enumerate(params)
                if re.fullmatch(r"const\s+char\s*\*\s*(\w+)", p)
                and re.fullmatch(r"const\s+char\s*\*\s*(\w+)", p).group(1) in RECORD_PARAMETERS
            }
            if found:
                positions.setdefault(m.group(1), set()).update(found)
    return positions


def declared_names():
    """Texts of the record names declared in the record_names.hpp of src/."""
    names = set()
    for base, _, files in os.walk(os.path.join(ROOT, "src")):
        if "record_names.hpp" in files:
            with open(os.path.join(base, "record_names.hpp")) as f:
                names.update(DECLARATION.findall(f.read()))
    return names


def string_literals(text):
    """(offset, content) of the string literals of comment-free text."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            yield i, text[i + 1:j]
            i = j + 1
        else:
            i += 1


def covered_lines(lines):
    """Lines that a "literal record name" comment covers (see above)."""
    covered, marked = set(), False
    for k, line in enumerate(lines, 1):
        if MARK in line:
            marked = True
        if marked:
            covered.add(k)
        if line.startswith("}"):
            marked = False
    return covered


def declared_literals_in_tests(names):
    """Reports test literals that spell a declared name; returns the count."""
    faults, unused = 0, dict(NOT_RECORDS)
    for base, _, files in os.walk(os.path.join(ROOT, "tests")):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp")):
                continue
            path = os.path.join(base, name)
            rel = os.path.relpath(path, os.path.join(ROOT, "tests"))
            allowed = NOT_RECORDS.get(rel, (set(), ""))[0]
            with open(path) as f:
                raw = f.read()
            text = strip_comments(raw)
            covered = covered_lines(raw.split("\n"))
            for offset, literal in string_literals(text):
                if literal not in names:
                    continue
                if literal in allowed:
                    unused.pop(rel, None)
                    continue
                line = text.count("\n", 0, offset) + 1
                if line in covered:
                    continue
                print(f"tests/{rel}:{line}: \"{literal}\" is a declared record name; use its "
                      f"constant (or list a literal that is no record in NOT_RECORDS)")
                faults += 1
    for rel in sorted(unused):
        print(f"tools/check_record_names.py: NOT_RECORDS lists tests/{rel}, which no longer "
              f"spells {sorted(NOT_RECORDS[rel][0])}; drop the entry")
        faults += 1
    return faults


def main():
    positions = record_positions()
    call = re.compile(r"(?<![\w.>:])(?:talvero::)?(?:test::)?(%s)\s*(?:<[^<>()]*>)?\s*\(" %
                      "|".join(sorted(positions)))
    faults = 0
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp")):
                    continue
                path = os.path.join(base, name)
                with open(path) as f:
                    raw = f.read()
                text = strip_comments(raw)
                covered = covered_lines(raw.split("\n"))
                for m in call.finditer(text):
                    for k, (offset, arg) in enumerate(split_arguments(text, m.end() - 1)):
                        if k not in positions[m.group(1)] or not arg.strip().startswith('"'):
                            continue
                        line = text.count("\n", 0, offset + len(arg) - len(arg.lstrip())) + 1
                        if line in covered:
                            continue
                        rel = os.path.relpath(path, ROOT)
                        print(f"{rel}:{line}: {m.group(1)} takes a literal record name "
                              f"{arg.strip()}; use the declared constant")
                        faults += 1
    print(f"check_record_names: {faults} literal record name{'s' if faults != 1 else ''}")
    spelled = declared_literals_in_tests(declared_names())
    print(f"check_record_names: {spelled} test literal{'s' if spelled != 1 else ''} spelling a "
          f"declared record name")
    return 1 if faults or spelled else 0


if __name__ == "__main__":
    sys.exit(main())
