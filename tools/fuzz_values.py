#!/usr/bin/env python3
"""Value fuzz of the settings and model parameters whose ranges matter: one
key or parameter of a small job at a time takes a value drawn from the edges
of the doubles (0, negative, tiny, huge, 1e308, the non-finite forms) or a
random magnitude, and every run that ends badly is kept.

    tools/fuzz_values.py --runs 400 --jobs 2
    tools/fuzz_values.py --targets dynamics,grid --runs 100
    tools/fuzz_values.py --targets thermostat,walk,parallel --runs 300 --jobs 3

Targets (the job, the values drawn, and what a run that ends with status 0
must show):
  dynamics  DYNAMIC and DYNAMICN2 of four atoms on the 6-12 surface, keys t,
            e, dt (and box): every step line finite, as many as Nt
  thermostat THERMOSTAT of the same atoms, one or two keys of its group
            `dynamic` at a time: every point line finite, as many as the
            point range (when the print codes are kept), and the end report
  walk      WALK of the same atoms, keys of its group `walk`: every point
            line finite, as many as the point range, and the end report
  parallel  DYNAMIC1P of a water dimer on the MM0 surface, keys of its group
            `dynamic`: the structures' energies finite, DE not negative
  thermo    the water HF/STO-3G Hessian, keys temperature and sigma: every
            value of the tables finite
  grid      water PBE/STO-3G, keys accuracy and cutoff (either value): the
            energy within 0.02 hartree of the default grid's
  model     one number of the DM or the bond-model water set: a water and a
            copy of it 1000 bohr away have twice its energy (1e-6)
  state     CIS and TDDFT of water in STO-3G, key state (either value): a
            finite energy above the ground state's
  pairs     pairs of values, each in its key's range, that break a relation of
            the input (a first point past a last, occupations that are not the
            electrons, a fragment the molecule lacks, ...): status 1 and a
            refusal naming the group and the key
Every target also counts, as tools/fuzz_inputs.py does, a crash (status
other than 0 and 1), a hang, garbage (status 0 with nan or inf, or a
reader's error) and a silent stop (status 1 without a message). Findings go
to --out/<target>-<kind>-<n>/ with the input, the data file and the report.
Python 3 only; the classification of a stop is that of fuzz_inputs.py.
"""

import argparse
import math
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fuzz_inputs  # noqa: E402  (the classification of stops, the fixtures)

ROOT = fuzz_inputs.ROOT
SMALL = "$system memory=32 disk=-32 $end\n"
WATER = fuzz_inputs.WATER
WATER_B = (" 8 0.0 0.05 0.12\n 1 0.1 1.43 -0.98\n 1 -0.05 -1.40 -0.95\n")
FAR_B = (" 8 0.3 -0.2 1000.12\n 1 0.4 1.18 999.02\n 1 0.25 -1.65 999.05\n")

# Edges of the doubles and of the settings, in the forms the readers see.
EDGES = ["0", "-0", "-1", "1", "1e-300", "5e-324", "-1e-300", "1e-320", "1e-12", "1e-3", "0.5",
         "3", "11", "4096", "1e20", "1e200", "1e308", "-1e308", "1e999", "-1e999", "nan", "inf",
         "-inf", "1/0", "0/0", "2147483647", "-2147483648"]
INTS = ["0", "-1", "1", "2", "5", "6", "7", "13", "100", "1024", "1025", "2147483647",
        "-2147483648", "1.5", "nan"]


def draw(rng, pool=EDGES):
    """An edge value, or a random magnitude of either sign."""
    if rng.random() < 0.75:
        return rng.choice(pool)
    v = 10.0 ** rng.uniform(-320, 308) * (-1 if rng.random() < 0.3 else 1)
    return "%.3g" % v


ENERGY = re.compile(r"eng> E=\s*(\S+)")


def energy(out):
    m = ENERGY.search(out)
    try:
        return float(m.group(1)) if m else None
    except ValueError:
        return None


def finite_numbers(text):
    """No nan or inf among the numbers of the text."""
    return not re.search(r"(?i)(?<![\w'])[-+]?(nan|inf)(?![\w'])", text)


class Runner:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.runs = 0
        self.counts = {}
        self.by_target = {}
        self.findings = 0

    def run(self, text, data=None, np_=1):
        """(status, output) of one job in a folder of its own; the data file
        is written there as model.dat (@WORK@ in the input)."""
        work = tempfile.mkdtemp(prefix="talvero-values-")
        try:
            text = text.replace("@WORK@", work)
            if data is not None:
                with open(os.path.join(work, "model.dat"), "w") as f:
                    f.write(data)
            inp = os.path.join(work, "input.inp")
            with open(inp, "w") as f:
                f.write(text)
            env = dict(os.environ, TMPDIR=work, basis=os.path.join(ROOT, "data", "basis"))
            cmd = [self.args.exe, inp] if np_ == 1 else [self.args.mpiexec, "-n", str(np_),
                                                        self.args.exe, inp]
            p = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, start_new_session=True)
            try:
                out, _ = p.communicate(timeout=self.args.timeout)
                status = p.returncode
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, 9)
                out, _ = p.communicate()
                status = "timeout"
            return status, out.decode("latin-1")
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def classify(self, status, out):
        """The kind of a bad end that every target shares, or None."""
        if status == "timeout":
            return "hang"
        if status not in (0, 1):
            return "crash"
        if status == 0 and (not finite_numbers(out) or "*** error" in out):
            return "garbage"
        # The model evaluators' stops that say what a record would do.
        if status == 1 and fuzz_inputs.silent(out) and not re.search(
                r"would (be|lie|stay|repel|not)|at any distance", out[-2000:]):
            return "silent"
        return None

    def record(self, target, kind, what, text, data, out, status):
        with self.lock:
            self.counts[(target, kind)] = self.counts.get((target, kind), 0) + 1
            n = self.counts[(target, kind)]
        d = os.path.join(self.args.out, "%s-%s-%d" % (target, kind, n))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "input.inp"), "w") as f:
            f.write(text)
        if data is not None:
            with open(os.path.join(d, "model.dat"), "w") as f:
                f.write(data)
        with open(os.path.join(d, "report.txt"), "w") as f:
            f.write("%s\nstatus: %s\n\n%s" % (what, status, out))
        print("finding: %s %s: %s (%s)" % (target, kind, what, d), flush=True)

    def count(self, target, status):
        with self.lock:
            self.runs += 1
            t = self.by_target.setdefault(target, {})
            t[status] = t.get(status, 0) + 1


def argon(task, keys):
    return (SMALL + "$control task=%s theory=6-12 $end\n$dynamic %s $end\n"
            "$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 0.53 0.85\n"
            " 18 0.01 -0.52 0.86\n 18 0.0 0.52 -0.84\n$end\n" % (task, keys))


def dynamics(r, rng):
    task = rng.choice(["DYNAMIC", "DYNAMICN2"])
    keys = {"t": ["0.2", "0.2"], "e": ["0.01", "0.02", "0.02"], "dt": ["0.01"]}
    if task == "DYNAMIC" and rng.random() < 0.2:
        keys["box"] = ["0", "0", "0", "1.5", "0.1"]
    key = rng.choice(sorted(keys))
    keys[key][rng.randrange(len(keys[key]))] = draw(rng)
    words = " ".join("%s=%s" % (k, ",".join(v)) for k, v in sorted(keys.items()))
    text = argon(task, words)
    status, out = r.run(text, np_=rng.choice(r.args.np))
    what = "%s %s" % (task, words)
    kind = r.classify(status, out)
    if kind is None and status == 0:
        m = re.search(r" Nt=(\d+)", out)
        steps = re.findall(r"(?m)^ t=\s*\S+ U=\s*(\S+) T=\s*(\S+) E=\s*(\S+) s=\s*(\S+)$", out)
        if not m or len(steps) != int(m.group(1)):
            kind = "steps"
        elif any(not math.isfinite(float(x)) for s in steps for x in s):
            kind = "range"
    if status == "timeout":
        # A long programme is the input's own: a hang only when it is short.
        m = re.search(r" Nt=(\d+)", out)
        if m and int(m.group(1)) > 20000:
            kind = None
            status = "long"
    return "dynamics", kind, what, text, None, out, status


def long_run(status, out, count):
    """A run cut by the timeout whose programme is longer than 20000
    evaluations is the input's own (count: the programme's length, parsed
    from the header, or None)."""
    return status == "timeout" and count is not None and count > 20000


# THERMOSTAT: the keys of `dynamic` with a short run (n points), a seed for
# the start direction and a value pool of each key's kind.
THERMO_KEYS = {"n": ("int", ["20", "0", "0"]), "m": ("int", ["5"]), "lw": ("int", ["2"]),
               "dx": ("real", ["0.03125"]), "a": ("real", ["90"]), "kd": ("int", ["1"]),
               "e": ("real", ["0.05"]), "y": ("real", ["0", "0"]), "z": ("real", ["0", "0"]),
               "pb": ("real", ["0"]), "v1": ("real", ["0", "0"]), "rb": ("real", ["1.6", "0"]),
               "b": ("real", ["0"]), "hb": ("real", ["0"]), "o": ("real", ["0", "0", "0"]),
               "i": ("int", ["5"]), "t": ("real", ["0", "0", "0", "0", "0"]),
               "c": ("real", ["0", "0"]), "frag": ("int", ["0"])}
# Settings that switch a part on, so that its keys are drawn where they act.
THERMO_PARTS = [{}, {"hb": ["100"]}, {"hb": ["100"], "pb": ["0.001"]},
                {"hb": ["100"], "v1": ["20", "0"], "rb": ["0", "0"]},
                {"z": ["0.01", "0.5"]}, {"y": ["0.1", "2"]}, {"t": ["0.01", "0.2", "0.1", "0.1", "1"]},
                {"c": ["2", "0.1"]}]
NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def keys_words(keys):
    return " ".join("%s=%s" % (k, ",".join(v)) for k, v in sorted(keys.items()))


def mutated_words(rng, table, keys):
    """One or two values of the keys drawn from the edges of their kind in
    the table (key: (kind, defaults)); the group's words."""
    for _ in range(rng.choice([1, 1, 2])):
        key = rng.choice(sorted(keys))
        kind = table[key][0]
        keys[key][rng.randrange(len(keys[key]))] = draw(rng, INTS if kind == "int" else EDGES)
    return keys_words(keys)


def thermostat(r, rng):
    keys = {k: list(v[1]) for k, v in THERMO_KEYS.items()}
    for k, v in rng.choice(THERMO_PARTS).items():
        keys[k] = list(v)
    words = mutated_words(rng, THERMO_KEYS, keys)
    text = argon("THERMOSTAT", words)
    status, out = r.run(text, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    m = re.search(r" L = (-?\d+),(-?\d+);", out)
    count = int(m.group(1)) - int(m.group(2)) + 1 if m else None
    if kind is None and status == 0:
        points = re.findall(r"(?m)^point +(-?\d+):(.*)$", out)
        report = re.findall(r"(?m)^ (?:E0|<E>|<E> - E0|EP|P|V|V/N) += *(\S+)", out) + \
            re.findall(r"(?m)^(?:ar|br|d2|dp): (.*)$", out)
        values = [x for _, rest in points for x in re.findall(NUMBER, rest)] + \
            [x for line in report for x in re.findall(NUMBER, line)]
        if count is None or len(points) != max(count, 0) or not report:
            kind = "steps"
        elif any(not math.isfinite(float(x)) for x in values):
            kind = "range"
    if long_run(status, out, count):
        kind, status = None, "long"
    return "thermostat", kind, "THERMOSTAT " + words, text, None, out, status


def walk_input(words):
    return (SMALL + "$control task=walk theory=6-12 $end\n$walk %s $end\n"
            "$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 0.53 0.85\n"
            " 18 0.01 -0.52 0.86\n 18 0.0 0.52 -0.84\n$end\n" % words)


WALK_KEYS = {"n": ("int", ["16", "4", "0"]), "m": ("int", ["4"]), "lw": ("int", ["2"]),
             "e": ("real", ["0.001"]), "dx": ("real", ["0.01"]), "v1": ("real", ["10", "0"]),
             "b": ("real", ["0.1"]), "hb": ("real", ["10"]), "i": ("int", ["3"])}


def walk(r, rng):
    keys = {k: list(v[1]) for k, v in WALK_KEYS.items()}
    words = mutated_words(rng, WALK_KEYS, keys)
    text = walk_input(words)
    status, out = r.run(text, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    m = re.search(r" L=(-?\d+),(-?\d+);", out)
    count = int(m.group(1)) - int(m.group(2)) if m else None
    if kind is None and status == 0:
        points = re.findall(r"(?m)^point +(-?\d+): [-+](.*)$", out)
        report = re.findall(r"(?m)^ P = *(\S+)$", out) + re.findall(r"(?m)^dp: (.*)$", out)
        values = [x for _, rest in points for x in re.findall(NUMBER, rest)] + \
            [x for line in report for x in re.findall(NUMBER, line)]
        if count is None or len(points) != max(count, 0) or not report:
            kind = "steps"
        elif any(not math.isfinite(float(x)) for x in values):
            kind = "range"
    if long_run(status, out, count):
        kind, status = None, "long"
    return "walk", kind, "WALK " + words, text, None, out, status


MM0_WATER = ("$mm0data\nmodel eq 8 nv 3 vmm 0\ntype\n O = @8\n H = @1\n"
             "atom { e uq vq a0 r0 }\n O -0.2 0.30 1.1 1.8 3.0\n H -0.05 -0.10 0.9 1.2 2.0\n$end\n")
PARALLEL = (SMALL + "$control task=dynamic1p theory=MM0 basis=@WORK@/model.dat $end\n"
            "$dynamic %s $end\n$molecule units=b\n cartesian\n 8 0.0 0.0 0.0\n 1 1.43 0.0 1.11\n"
            " 1 -1.43 0.1 1.11\n 8 0.3 0.4 5.4\n 1 0.3 1.9 6.3\n 1 0.1 -0.9 6.6\n$end\n")
PARALLEL_KEYS = {"t": ("real", ["1", "0"]), "e": ("real", ["0.001", "-1", "-1"]),
                 "dt": ("real", ["0.05"]), "v": ("real", ["-1"]), "r": ("real", ["-1"]),
                 "nt": ("int", ["10"]), "nit": ("int", ["60"]), "print": ("int", ["1"])}


def parallel(r, rng):
    keys = {k: list(v[1]) for k, v in PARALLEL_KEYS.items()}
    words = mutated_words(rng, PARALLEL_KEYS, keys)
    text = PARALLEL % words
    status, out = r.run(text, MM0_WATER, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    m = re.search(r" Nt=(-?\d+),", out)
    count = int(m.group(1)) if m else None
    if kind is None and status == 0:
        found = re.findall(r"(?m)^ E= *(\S+) DE= *(\S+)$", out)
        if count is None or "No=" not in out:
            kind = "steps"
        elif any(not math.isfinite(float(x)) for e in found for x in e) or \
                any(float(de) < 0 for _, de in found):
            kind = "range"
    if long_run(status, out, count):
        kind, status = None, "long"
    return "parallel", kind, "DYNAMIC1P " + words, text, MM0_WATER, out, status



HESSIAN = (SMALL + "$control task=hessian theory=hf basis=STO-3G $end\n$thermo %s $end\n"
           "$molecule\n cartesian\n" + WATER + "$end\n")


def thermo(r, rng):
    if rng.random() < 0.8:
        value = draw(rng)
        words = "temperature=%s" % (value if rng.random() < 0.6 else "300," + value)
    else:
        words = "sigma=%s" % draw(rng)
    text = HESSIAN % words
    status, out = r.run(text, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    if kind is None and status == 0:
        rows = re.findall(r"(?m)^ (?:translational|rotational|vibrational|total)((?:\s+\S+){5})\s*$",
                          out)
        if not rows or any(not math.isfinite(float(x)) for v in rows for x in v.split()):
            kind = "range"
    return "thermo", kind, words, text, None, out, status


DFT = (SMALL + "$control task=energy theory=dft basis=STO-3G $end\n$dft functional=pbe $end\n"
       "$grid %s $end\n$molecule\n cartesian\n" + WATER + "$end\n")


def grid(r, rng):
    key = rng.choice(["accuracy", "cutoff"])
    value = draw(rng)
    words = "%s=%s" % (key, value if rng.random() < 0.6 else
                       ("1e-8," if key == "accuracy" else "-1,") + value)
    text = DFT % words
    status, out = r.run(text, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    if kind is None and status == 0:
        e = energy(out)
        if e is None or abs(e - r.reference("grid")) > 0.02:
            kind = "range"
            out = "reference %.10f\n%s" % (r.reference("grid"), out)
    return "grid", kind, words, text, None, out, status


# Labels before the numbers of each record of the two sets.
DM_LABELS = {"ws": 0, "un": 1, "oa": 1, "sa": 1, "ea": 2, "ua": 1, "ub": 2, "va": 2, "za": 2,
             "vb": 3, "zb": 3, "ob": 2, "eb": 3, "ra": 1, "rb": 2}
BM_LABELS = {"oa": 1, "ob": 3, "ua": 1, "ea": 1, "ac": 1, "az": 1, "eb": 2, "ub": 2, "c0": 0,
             "ec": 3, "ey": 3, "ez": 4}


def model_sets():
    dm = fuzz_inputs.cxx_text("tests/support/dm_model_data.hpp", "kDmWaterRecord")
    bm = "$bmdata\n" + fuzz_inputs.cxx_text("tests/support/bond_model_data.hpp", "kBmPairTerms") + \
        fuzz_inputs.cxx_text("tests/support/bond_model_data.hpp", "kBmAngleTerms") + "$end\n"
    return {"dm_1": (dm, DM_LABELS), "bm_1": (bm, BM_LABELS)}


def edit_number(text, labels, rng):
    """The set with one parameter (not a label) replaced; None when the
    draw found no such place."""
    lines = text.split("\n")
    places = []
    for i, line in enumerate(lines):
        words = line.split()
        if words and words[0] in labels:
            for k in range(1 + labels[words[0]], len(words)):
                places.append((i, k))
    if not places:
        return None, None
    i, k = rng.choice(places)
    words = lines[i].split()
    old = " ".join(words)
    words[k] = draw(rng)
    lines[i] = " " + " ".join(words)
    return "\n".join(lines), "%s -> %s" % (old, " ".join(words))


MODEL = (SMALL + "$control task=energy theory=%s print=energy basis=@WORK@/model.dat $end\n"
         "$molecule units=b\n cartesian\n%s$end\n")


def model(r, rng):
    theory = rng.choice(sorted(r.sets))
    base, labels = r.sets[theory]
    data, what = edit_number(base, labels, rng)
    what = "%s: %s" % (theory, what)
    np_ = rng.choice(r.args.np)
    text = MODEL % (theory, WATER_B)
    status, out = r.run(text, data, np_)
    kind = r.classify(status, out)
    if kind is None and status == 0:
        e1 = energy(out)
        s2, out2 = r.run(MODEL % (theory, WATER_B + FAR_B), data, np_)
        e2 = energy(out2)
        kind = r.classify(s2, out2)
        if kind is None and s2 == 0 and (e1 is None or e2 is None or
                                          not abs(e2 - 2 * e1) <= 1e-6 * max(1.0, abs(e1))):
            kind = "range"
        if kind is not None:
            out = "one water: %s\ntwo waters: %s (status %s)\n%s\n%s" % (e1, e2, s2, out, out2)
    return "model", kind, what, text, data, out, status


EXCITED = (SMALL + "$control task=energy theory=%s basis=STO-3G state=%s $end\n"
           "$molecule\n cartesian\n" + WATER + "$end\n")


def state(r, rng):
    theory = rng.choice(["cis", "tddft"])
    value = draw(rng, INTS)
    words = value if rng.random() < 0.6 else rng.choice(["0,", "1,", "2,"]) + value
    text = EXCITED % (theory, words)
    status, out = r.run(text, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    if kind is None and status == 0:
        e = energy(out)
        ground = r.reference("hf" if theory == "cis" else "dft")
        if e is None or not e > ground:
            kind = "range"
            out = "ground state %.10f\n%s" % (ground, out)
    return "state", kind, "%s state=%s" % (theory, words), text, None, out, status


# Pairs of values, each in its key's range, that break a relation of the
# input (docs/input.md, Checks and messages): every draw must stop with
# status 1 and a refusal that names the group and the key. Each entry: the
# job (a format with the groups at %s), the group and the key the refusal
# names, and the draw of the breaking groups.
H2_B = " 1 0 0 0\n 1 0 0 1.4\n"
ARGON_B = (" 18 0.01 0.02 -0.01\n 18 0.0 1.13 1.85\n 18 0.01 -1.12 1.86\n")
PAIR_JOBS = {
    "hf": SMALL + "$control task=energy theory=hf basis=STO-3G $end\n%s$molecule units=b\n"
          " cartesian\n" + H2_B + "$end\n",
    "casscf": SMALL + "$control task=energy theory=casscf basis=STO-3G %s$molecule units=b\n"
              " cartesian\n" + H2_B + "$end\n",
    "numeric": SMALL + "$control task=hessian theory=6-12 derivative=numeric $end\n%s"
               "$molecule units=b cartesian\n" + ARGON_B + "$end\n",
    "walk": SMALL + "$control task=walk theory=6-12 $end\n%s$molecule units=b cartesian\n" +
            ARGON_B + "$end\n",
    "thermostat": SMALL + "$control task=thermostat theory=6-12 $end\n%s$molecule units=b"
                  " cartesian\n" + ARGON_B + "$end\n",
    "optimize": SMALL + "$control task=optimize theory=6-12 $end\n%s$molecule units=b"
                " cartesian\n" + ARGON_B + "$end\n",
    "dynamic": SMALL + "$control task=dynamic theory=6-12 $end\n%s$molecule units=b"
               " cartesian\n" + ARGON_B + "$end\n",
    "dynamicn2": SMALL + "$control task=dynamicn2 theory=6-12 $end\n%s$molecule units=b"
                 " cartesian\n" + ARGON_B + "$end\n",
    "opt_n1": SMALL + "$control task=opt_n1 theory=6-12 $end\n%s$molecule units=b"
              " cartesian\n" + ARGON_B + "$end\n",
    "compare": SMALL + "$control task=compare theory=hf basis=STO-3G $end\n%s$molecule"
               " units=b\n cartesian\n" + H2_B + "$end\n",
    "saved": SMALL + "$control task=energy theory=hf basis=STO-3G save=. $end\n$guess read=1"
             " $end\n%s$molecule units=b\n cartesian\n" + H2_B + "$end\n",
    "hferror": SMALL + "$control task=energy theory=hf basis=STO-3G print=hferror $end\n%s"
               "$molecule units=b\n cartesian\n" + H2_B + "$end\n",
    "nddo1": "$system memory=32 disk=-160 $end\n$control task=energy theory=nddo1"
             " basis=@WORK@/model.dat $end\n%s$molecule units=b\n cartesian\n" + H2_B + "$end\n",
}
# The data file of a pair job (@WORK@/model.dat).
PAIR_DATA = {"nddo1": lambda: fuzz_inputs.cxx_text("tests/support/nddo_hydrogen_terms.hpp",
                                                   "kNddoHydrogenTerms")}


def pair_d2edr2(rng):
    last = rng.randint(1, 17)
    return "numeric", "d2edr2", "steps", "$d2edr2 steps=%d,%d $end\n" % (rng.randint(last + 1, 18), last)


def pair_d2edr2_atoms(rng):
    return ("numeric", "d2edr2", "steps",
            "$d2edr2 steps=%d,-1 $end\n" % rng.randint(19, 100000))


def pair_occupations(rng):
    a = rng.choice(["0", "0.5", "1", "1.5", "2"])
    b = rng.choice(["0", "0.25", "1", "2"])
    if float(a) + float(b) == 2.0:
        b = "0.125"
    return "hf", "scf", "ttype", "$scf ttype=%d occupation=%s,%s $end\n" % (rng.randint(-9, -1), a, b)


def pair_state(rng):
    # A selected state beyond the K states asked for (K itself is the
    # theory's to take or refuse, as the theories number from 0 or from 1).
    k = rng.randint(1, 6)
    return "casscf", "control", "state", "state=%d,%d $end\n" % (rng.randint(k + 1, 12), k)


def pair_walk(rng):
    # (counted + warm-up) 2^k above 1e9, each count within its range.
    k = rng.randint(0, 30)
    least = 10 ** 9 // 2 ** k + 1
    counted = rng.randint(max(1, least - 10 ** 9), 10 ** 9)
    warm = rng.randint(max(0, least - counted), 10 ** 9)
    return "walk", "walk", "n", "$walk n=%d,%d,%d $end\n" % (counted, warm, k)


def pair_thermostat(rng):
    last = rng.randint(0, 1000)
    first = rng.randint(last + 1, 10 ** 9) * rng.choice([-1, 1])
    return "thermostat", "dynamic", "n", "$dynamic n=%d,%d,%d $end\n" % (last, first, rng.randint(0, 4))


def pair_fragment(rng):
    # On one fragment, or (as the internal optimiser or the symmetric steps
    # hold no fragment) without cartesian=1.
    f = rng.choice([-1, 1]) * rng.randint(1, 100000)
    more = rng.choice(["cartesian=1", "", "cartesian=1 symmetry=1"])
    return "optimize", "optimize", "fragment", "$optimize fragment=%d %s $end\n" % (f, more)


def pair_opt_n1_fragment(rng):
    return "opt_n1", "optimize", "fragment", "$optimize fragment=%d $end\n" % rng.randint(2, 100000)


def pair_thermostat_fragment(rng):
    return ("thermostat", "dynamic", "frag",
            "$dynamic n=4 i=3 frag=%d $end\n" % rng.randint(2, 100000))


def pair_values(rng):
    values = ",".join("%.2f" % rng.uniform(0.5, 3) for _ in range(rng.randint(3, 6)))
    return "optimize", "optimize", "value", "$optimize fix=1,1,2,0,0 value=%s $end\n" % values


def pair_dynamic_steps(rng):
    dt = 10 ** rng.uniform(-6, -3)
    return rng.choice(["dynamic", "dynamicn2"]), "dynamic", "t", "$dynamic t=%g,%g dt=%g $end\n" % (
        rng.uniform(1.01e9 * dt, 1e7), rng.uniform(0, 10), dt)


def pair_geometry_values(rng):
    values = ",".join("%.2f" % rng.uniform(0.5, 3) for _ in range(rng.randint(2, 5)))
    return ("dynamic", "geometry", "value",
            "$geometry fix=1,1,2,0,0 value=%s $end\n$dynamic t=0.5,0.5 $end\n" % values)


def pair_matrix(rng):
    n = rng.choice([1, 3, 4, 10])
    one, two = "$matrix n=%d da=0.3 $end\n" % n, "$matrix1 n=2 da=0.3,0.3,0.3 $end\n"
    if rng.random() < 0.5:
        return "compare", "matrix", "n", one + two
    return ("compare", "matrix1", "n",
            "$matrix n=2 da=0.3,0.3,0.3 $end\n$matrix1 n=%d da=0.3 $end\n" % n)


def pair_skip(rng):
    return "hf", "guess", "type", "$guess type=skip $end\n"


def pair_orbital_groups(rng):
    n = rng.choice([1, 3, 5, 46340])
    group = rng.choice(["ca", "cb", "fmatrix"])
    if group == "fmatrix":
        return "hf", "fmatrix", "n", "$guess type=f $end\n$fmatrix n=%d s=1 f=-1 $end\n" % n
    if group == "cb":
        return "saved", "cb", "n", "$ca n=2 c=1,0,0,1 $end\n$cb n=%d c=1 $end\n" % n
    return "saved", "ca", "n", "$ca n=%d c=1 $end\n" % n


def pair_hferror(rng):
    last = rng.randint(-4096, 4000)
    first = rng.randint(last + 1, 4096)
    if rng.random() < 0.3:
        first, last = rng.randint(-4096, -2000), rng.randint(2100, 4096)
    return ("hferror", "hferror", "radial",
            "$hferror radial=%d,%d,%d,0 $end\n" % (rng.randint(1, 16), first, last))


def pair_nddo1(rng):
    return "nddo1", "ce", "n", "$ce n=%d $end\n" % rng.randint(33, 46340)


def pair_guess(rng):
    return "hf", "guess", "read", "$guess read=%d $end\n" % rng.randint(-1000, -1)


def pair_ce(rng):
    n = rng.choice([1, 3, 4, 7])
    return "hf", "ce", "n", "$guess read=-1 $end\n$ce n=%d c=1 $end\n" % n


def pair_virtual(rng):
    return "casscf", "mcscf", "virtual", "$mcscf virtual=2 occupied=%d $end\n" % rng.choice([-1, 1])


def pair_four(rng):
    return "hf", "control", "four", "$control four=%d $end\n" % rng.randint(1, 4)


PAIRS = [pair_d2edr2, pair_d2edr2_atoms, pair_occupations, pair_state, pair_walk, pair_thermostat,
         pair_fragment, pair_opt_n1_fragment, pair_thermostat_fragment, pair_values,
         pair_geometry_values, pair_dynamic_steps, pair_guess, pair_ce, pair_virtual, pair_four,
         pair_matrix, pair_skip, pair_orbital_groups, pair_hferror, pair_nddo1]


def pairs(r, rng):
    job, group, key, groups = rng.choice(PAIRS)(rng)
    # The CAS-SCF job leaves its control group open for the keys of `state`.
    if job == "casscf" and not groups.startswith("state="):
        groups = "$end\n" + groups
    text = PAIR_JOBS[job] % groups
    data = PAIR_DATA[job]() if job in PAIR_DATA else None
    status, out = r.run(text, data=data, np_=rng.choice(r.args.np))
    kind = r.classify(status, out)
    refusal = out[out.find("*** error in '$"):] if "*** error in '$" in out else ""
    if kind is None and (status != 1 or "*** error in '$%s'" % group not in refusal or
                         not re.search(r"\b%s(\(\d+\))? = " % key, refusal)):
        kind = "pair"
    return "pairs", kind, groups.strip(), text, None, out, status


TARGETS = {"dynamics": dynamics, "thermostat": thermostat, "walk": walk, "parallel": parallel,
           "thermo": thermo, "grid": grid, "model": model, "state": state, "pairs": pairs}


class Fuzz(Runner):
    def __init__(self, args):
        super().__init__(args)
        self.sets = model_sets()
        self.references = {}

    def reference(self, name):
        """Energies of the unchanged jobs, computed once."""
        with self.lock:
            if name in self.references:
                return self.references[name]
        text = {"grid": DFT % "",
                "hf": EXCITED.replace(" state=%s", "") % "hf",
                "dft": EXCITED.replace(" state=%s", "") % "dft"}[name]
        status, out = self.run(text)
        e = energy(out)
        if status != 0 or e is None:
            sys.exit("the reference job %s did not run:\n%s" % (name, out[-2000:]))
        with self.lock:
            self.references[name] = e
        return e

    def worker(self, wid, runs):
        rng = random.Random(self.args.seed * 1000 + wid)
        for _ in range(runs):
            name = rng.choice(self.args.targets)
            target, kind, what, text, data, out, status = TARGETS[name](self, rng)
            self.count(target, status)
            if kind is not None:
                self.record(target, kind, what, text, data, out, status)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "talvero"))
    ap.add_argument("--mpiexec", default=shutil.which("mpiexec.hydra") or "mpiexec")
    ap.add_argument("--runs", type=int, default=200, help="draws in all (over the jobs)")
    ap.add_argument("--jobs", type=int, default=2, help="runs at a time")
    ap.add_argument("--np", default="1,2", help="process counts to choose from")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds before a run is a hang")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--targets", default=",".join(TARGETS))
    ap.add_argument("--out", default="fuzz-values")
    args = ap.parse_args()
    args.np = [int(x) for x in args.np.split(",")]
    args.targets = [t for t in args.targets.split(",") if t]
    for t in args.targets:
        if t not in TARGETS:
            sys.exit("no target %s (targets: %s)" % (t, ", ".join(TARGETS)))
    args.exe = os.path.abspath(args.exe)
    if not os.access(args.exe, os.X_OK):
        sys.exit("no executable %s (build first)" % args.exe)
    fz = Fuzz(args)
    share = [args.runs // args.jobs + (1 if w < args.runs % args.jobs else 0)
             for w in range(args.jobs)]
    threads = [threading.Thread(target=fz.worker, args=(w, share[w])) for w in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("runs: %d; statuses by target: %s" %
          (fz.runs, {t: dict(sorted(s.items(), key=str)) for t, s in sorted(fz.by_target.items())}))
    print("findings: %s" % ({"%s %s" % k: n for k, n in sorted(fz.counts.items())} or "none"))
    sys.exit(1 if fz.counts else 0)


if __name__ == "__main__":
    main()
