#!/usr/bin/env python3
"""Fuzz driver for the input readers: feeds mutated inputs (the examples, a set
of small seed jobs and the basis library) to the talvero executable on one or
two processes for a set time and keeps every input that ends badly.

    tools/fuzz_inputs.py --seconds 600 --jobs 2            # release build
    tools/fuzz_inputs.py --exe build-asan/talvero --seconds 600

A run ends badly when it
  crash     ends with a status other than 0 or 1 (a signal, an abort),
  sanitizer prints a sanitizer report (AddressSanitizer, UBSan, leaks),
  hang      does not end within the time limit (--timeout),
  garbage   ends with status 0 but prints nan or inf, or a reader's error,
  silent    ends with status 1 without a message in its last lines (record
            words or a record's echo after the message set aside),
  leftover  leaves scratch files behind (in its scratch folder or its
            working folder),
  process   leaves a process of the run behind.
Each finding goes to --out/<kind>-<n>/ with the input (and the library file
when the basis library was mutated), the command and the report. Inputs that
the readers refuse with status 1 are the expected outcome.

The scratch folder of a run is substituted for @SCRATCH@ in the seeds and is
the run's TMPDIR. The model seeds (bond, density, MM, MM0, QM and NDDO models
and the parametrisation tasks) take their parameter sets from the tests'
fixtures; the data file, or a reference file of a fit, is mutated instead of
the input in most of their runs, and is written to the run's folder, whose
path stands for @WORK@. Python 3 only, no extra modules.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SMALL = "$system memory=32 disk=-32 $end\n"
FILES = "$system memory=32 disk=1 path=\"@SCRATCH@\" $end\n"
WATER = (" 8   0.000000  0.000000  0.117300\n"
         " 1   0.000000  0.757200 -0.469200\n"
         " 1   0.000000 -0.757200 -0.469200\n")


def inline_basis():
    """The STO-3G blocks of H and O as an input `basis` group."""
    path = os.path.join(ROOT, "data", "basis", "STO-3G")
    lines = open(path).read().split("\n")
    start = lines.index("$basis")
    blocks, keep, z = [], False, None
    for line in lines[start + 1:]:
        if line.strip() == "$end":
            break
        parts = line.split()
        if len(parts) == 2 and line.startswith(" ") and not line.startswith("  ") \
                and parts[0].isdigit() and parts[1].isdigit():
            z = int(parts[0])
            keep = z in (1, 8)
        if keep:
            blocks.append(line)
    return "$basis\n" + "\n".join(blocks) + "\n$end\n"


def seeds():
    """(input text, mutate the basis library?) pairs."""
    s = []
    b = inline_basis()
    s.append(SMALL + "$control task=energy theory=hf basis=STO-3G $end\n"
             "$molecule\n cartesian\n" + WATER + "$end\n")
    s.append(SMALL + "$control task=energy theory=hf basis=STO-3G $end\n"
             "$molecule charge=1 mult=2\n cartesian\n" + WATER + "$end\n")
    s.append(FILES + "$control task=energy theory=hf basis=STO-3G $end\n"
             "$scf convergence=1e-7 iterations=40 $end\n"
             "$molecule symmetry=1\n cartesian\n" + WATER + "$end\n")
    s.append(SMALL + "$control task=energy theory=hf $end\n" + b +
             "$molecule\n z-matrix\n 8\n 1 1 0.96\n 1 1 0.96 2 104.5\n$end\n")
    s.append(SMALL + "$control task=energy theory=hf basis=STO-3G field=0 0 0.001 $end\n"
             "$atoms core(80)=1 $end\n"
             "$molecule units=ab\n cartesian\n 8 0 0 0\n 1 0 0 1.83\n$end\n")
    s.append(SMALL + "$control task=energy theory=none print=energy $end\n"
             "$molecule\n cartesian\n" + WATER + " /\n charge=0\n 10 3 0 0\n$end\n")
    s.append(SMALL + "$control task=gradient theory=6-12 $end\n"
             "$molecule\n cartesian\n 18 0 0 0\n 18 0 0 3.8\n 18 0 3.8 0\n$end\n")
    s.append(SMALL + "$control task=energy theory=hf basis=STO-3G $end\n"
             "$molecule\n cartesian\n set = STO-3G\n 1 0 0 0\n set(1) = STO-3G\n 1 0 0 0.74\n$end\n")
    s.append(SMALL + "$control task=energy theory=dft basis=STO-3G $end\n"
             "$dft functional=lda $end\n$grid $end\n"
             "$molecule\n cartesian\n 1 0 0 0\n 1 0 0 0.74\n$end\n")
    s.append(SMALL + "$control task=energy theory=none print=energy $end\n"
             "$molecule periodic=3 3 3 90 90 90 2 1 1\n cartesian\n 2 0 0 0\n$end\n")
    s.append(SMALL + "$control task=mpitest $end\n$mpitest n=1 m=1 $end\n")
    out = [(t, False) for t in s]
    # The library itself mutated, read through the environment variable.
    out.append((SMALL + "$control task=energy theory=hf basis=LIB $end\n"
                "$molecule\n cartesian\n" + WATER + "$end\n", True))
    for name in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        if name.endswith(".inp"):
            text = open(os.path.join(ROOT, "examples", name)).read()
            # Small memory and scratch, and no large basis.
            text = re.sub(r"\$system[^$]*\$end", SMALL.strip(), text)
            text = re.sub(r"cc-pVDZ", "STO-3G", text)
            out.append((text, False))
    return out


def cxx_text(path, name):
    """The text of the C++ string constant `name` of a test source: a raw
    string R"(...)" or adjacent "..." literals."""
    src = open(os.path.join(ROOT, path)).read()
    at = src.index(name)
    raw = re.match(r'[^=]*=\s*R"\((.*?)\)"', src[at:], re.S)
    if raw:
        return raw.group(1)
    body = src[at:src.index(";", at)]
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', body)
    return "".join(p.encode().decode("unicode_escape") for p in parts)


# A set of MM parameters of our own for water (ea, fa, qa and a bond kind).
MMDATA = ("$mmdata\nta\n  1 H\n  8 O\n"
          "ea { e } H -0.5 O -75.0\n"
          "fa { s ap op ae ce r0 } H 1 1.1 1.0 0.9 0.6 6.0 O 2 1.3 1.2 1.0 0.7 6.5\n"
          "qa { cq q a b c6 u1 u2 } H 1.6 0.1 1.1 0.6 1.5 0.05 0.4 O 2.5 -0.2 1.3 1.0 2.4 0.08 0.5\n"
          "eb { b0 b1 b2 a o ce ae mv m } O 1 H 0.1 0.3 -0.2 1.1 0.2 0.5 1.2 1 6\n"
          "$end\n")
MM_WATER = ("$molecule units=b\n cartesian\n"
            " 8 0.0 0.05 0.12 type=O k=2(1),3(1)\n"
            " 1 0.1 1.43 -0.98 type=H k=1(1)\n"
            " 1 -0.05 -1.40 -0.95 type=H k=1(1)\n$end\n")
WATER_B = ("$molecule units=b\n cartesian\n"
           " 8 0.0 0.05 0.12\n 1 0.1 1.43 -0.98\n 1 -0.05 -1.40 -0.95\n$end\n")


def model_seeds():
    """(input, data file, reference file) triples of the model families; the
    input names the data file @WORK@/model.dat and a fit's reference
    @WORK@/ref1.inp."""
    bm = "$bmdata\n" + cxx_text("tests/support/bond_model_data.hpp", "kBmPairTerms") + \
        cxx_text("tests/support/bond_model_data.hpp", "kBmAngleTerms") + "$end\n"
    dm = cxx_text("tests/support/dm_model_data.hpp", "kDmWaterRecord")
    qm = cxx_text("tests/support/qm_sections.hpp", "QM_HO_SCF_SECTION")
    nddo = cxx_text("tests/support/nddo_hydrogen_terms.hpp", "kNddoHydrogenTerms")
    nddo_h = cxx_text("tests/e2e/nddo_integral_test.cpp", "kHydrogen")
    mm0 = "$mm0data\nmodel eq 3\nr0 1.5 2.0 2.5\ntype\n H = @1\n O = @8\n$end\n"
    mm0_response = ("$mm0data\nmodel eq 2 nv 3 vmm 6\ntype\n O = @8\n H = @1\n"
                    "atom { r0 q0 uq vq a0 cq c6 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 ovh avh }"
                    " O 3.6 -0.6 0.3 1.1 1.8 0.6 1.2 1.3 1.1 1.0 1.2 0.7 0.3 0.4 0.2 0.1 0.1 2.0"
                    "  H 2.4 0.3 -0.1 0.8 1.2 0.3 0.5 1.4 0 0 0.6 0 0 0.2 0 0 0.3 1.8\n"
                    "bond { ro ar b0 b1 b2 roo aoo } O 0 H 1.8 1.1 -0.2 0.05 0.02 1.8 0.9"
                    "  H 0 H 2.9 0.8 -0.01 0 0 2.9 0.5\n"
                    "qc { q0s q1s q2s q3s q0rrs q1rrs q2rrs q3rrs dqs cqs biqc bkqc bjqc } H 0 O 0 H"
                    " 0.02 0.03 0.01 0.004 0.1 0.05 0.02 0.01 0.13 0 5 5 5\n"
                    "bond { rq0 aq0 q0r hq0r biqr bjqr } O 0 H 1.8 1.2 0.05 0.35 5 5\n$end\n")
    mm0_n2 = "$mm0data\n" + cxx_text("tests/support/mm0_n2_fixtures.hpp", "kMm0N2Params") + "$end\n"
    big = "$system memory=200 disk=-150 $end\n"
    head = SMALL + "$control task=%s theory=%s print=energy basis=@WORK@/model.dat $end\n"
    s = [(head % ("energy", "bm_1") + WATER_B, bm, None),
         (head % ("gradient", "bm_1") + WATER_B, bm, None),
         (head % ("energy", "dm_1") + WATER_B, dm, None),
         (head % ("energy", "mm") + MM_WATER, MMDATA, None),
         (head % ("energy", "qm_n3") + "$molecule units=b mult=2\n cartesian\n"
          " 8 0 0 0\n 1 0.3 0.2 1.85\n$end\n", qm, None),
         (head % ("energy", "qm") + WATER_B, qm, None),
         (head % ("mm0dimer", "mm0") + "$molecule units=b\n cartesian\n"
          " 8 0.0 0.0 0.0\n 1 1.8 0.0 0.0\n 1 -0.45 1.74 0.0\n /\n"
          " 8 5.5 0.0 0.0\n 1 6.0 1.7 0.3\n 1 6.0 -0.9 -1.4\n$end\n", mm0, None),
         # The MM0 response model (the default model with eq 0) and MM0_N2 on
         # water: the N2 set's charges sum to zero without order-specific bonds.
         (head % ("gradient", "mm0") + WATER_B, mm0_response, None),
         (head % ("energy", "mm0") + WATER_B, mm0_response.replace("eq 2", "eq 0"), None),
         (head % ("gradient", "mm0_n2") + WATER_B, mm0_n2, None),
         (big + head[len(SMALL):] % ("energy", "nddo1") + "$molecule units=b\n cartesian\n"
          " 1 0 0 0\n 1 0.1 0.2 1.45\n$end\n", nddo, None),
         (big + "$control task=nddo_integral basis=@WORK@/model.dat $end\n"
          "$integral atom=1 term=Fii+Fij $end\n", nddo_h, None)]
    # A fit of the bond model's atom energies to the energy and gradient of
    # one water reference.
    ref = WATER_B + "$energy e=-75.9 g=0.01 -0.02 0.03 -0.01 0.02 -0.01 0 0 -0.02 d=0.1 0 0.7 $end\n"
    fit = SMALL + "$control task=BM basis=@WORK@/model.dat $end\n" \
        "$file\n& path = @WORK@/*.inp\n& w = 1*e, 1*g\n ref1\n$end\n" \
        "$optimize tol=1e-6 iter=2,2 max=1 print=-1 $end\n$parameter ea:e:1 ea:e:8 $end\n"
    s.append((fit, bm, ref))
    # The same reference fitted with the MM0 response model and the DM model.
    for task, data, names in (("MM0", mm0_response, "q0(O) uq(H)"), ("DM", dm, "ua:u:8 ea:e:8")):
        s.append((fit.replace("task=BM", "task=" + task).replace("ea:e:1 ea:e:8", names), data,
                  ref))
    # A fit of the QM model's oxygen atom energy to one water energy.
    qm_ref = WATER_B + "$energy e=-31.5 $end\n"
    qm_fit = SMALL + "$control task=QM basis=@WORK@/model.dat $end\n" \
        "$file\n& path = @WORK@/*.inp\n& w = 1*e\n ref1\n$end\n" \
        "$optimize tol=1e-6 iter=2,2 max=1 print=-1 $end\n$parameter ea:8 $end\n"
    s.append((qm_fit, qm, qm_ref))
    return s


def seed_family(text):
    """The model family of a model seed: its theory word or its fit task."""
    m = re.search(r"theory=(\w+)", text) or re.search(r"task=(\w+)", text)
    word = m.group(1).lower() if m else ""
    for family in ("nddo", "qm", "bm", "dm", "mm0", "mm"):
        if word.startswith(family):
            return family
    return word


MODEL_WORDS = ["m", "n", "oa", "ob", "ea", "eb", "ua", "ub", "ac", "ec", "ez", "c0", "ta", "ws",
               "k", "t", "type", "model", "r0", "atom=1,1", "atom=0", "atom=-1", "term=Foo",
               "eq", "nv", "vmm", "l", "$end", "$nddo2", "$qmdata", "$bmdata", "$dmdata",
               "$mmdata", "$mm0data", "{", "}", "=", "@1", "g=", "e=", "w=", "iter=-3", "tol=-1",
               "d1=0", "& w = -1*e", "& w = 1*g"]

INTERESTING = ["0", "-1", "1", "2", "13", "-13", "2147483647", "-2147483648", "4294967296",
               "99999999", "1e308", "1e999", "-1e-320", "1/0", "0/0", "-1/0", "nan", "inf",
               "-inf", "8.0", "0.0", "1e-300", "$end", "$", "=", "(", ")", ",", "*", "*4",
               "*-1", "/", "\"", "\"\"", "x", "bohr", "au", "O", "Xe", "U", "set", "z-matrix",
               "cartesian", "^1", "^-1", "k=1", "a=-1", "mass=-5", "memory(3)=1",
               "x(99999999)=1", "A" * 300, "0 0 0", "\n", "/", "charge=1000",
               "multiplicity=2147483647", "disk=100000", "path=\":::\"", "disk=-2147483648"]

GROUPS = ["$contrl", "$sytem", "$scf", "$atoms", "$grid", "$dft", "$integral", "$guess",
          "$energy", "$basis", "$molecule", "$control", "$system", "$restraint", "$optimize"]

KEYS = {"$scf": ["convergence", "iterations", "restrict", "core", "occupation", "procedure",
                 "xmax", "n1", "diagm", "temperature", "fraction"],
        "$atoms": ["core", "active", "mocc", "mcore", "occupation", "diagonalize"],
        "$control": ["task", "theory", "field", "state", "weight", "four", "wavelength",
                     "a137", "fit", "print", "basis"],
        "$system": ["memory", "disk", "path"],
        "$grid": ["accuracy", "cutoff"],
        "$dft": ["functional", "p", "n", "zero"],
        "$integral": ["cutij", "vcut", "invert", "direct"]}

TOKEN = re.compile(r"\s+|[^\s=(),]+|[=(),]")


def mutate(text, rng, donors):
    for _ in range(rng.randint(1, 4)):
        kind = rng.random()
        if kind < 0.45:
            toks = TOKEN.findall(text)
            idx = [i for i, t in enumerate(toks) if not t.isspace()]
            if not idx:
                continue
            i = rng.choice(idx)
            t = toks[i]
            r = rng.random()
            if r < 0.5:
                toks[i] = rng.choice(INTERESTING)
            elif r < 0.7 and re.fullmatch(r"[-+]?\d+(\.\d*)?([eE][-+]?\d+)?", t):
                v = float(t) * rng.choice([-1, 0, 10, 1e6, 1e-6, 0.5])
                toks[i] = repr(int(v)) if "." not in t and abs(v) < 1e18 else repr(v)
            elif r < 0.8:
                toks[i] = t + " " + t
            elif r < 0.9:
                toks[i] = ""
            else:
                toks[i] = t[:rng.randint(0, len(t))]
            text = "".join(toks)
        elif kind < 0.65:
            lines = text.split("\n")
            j = rng.randrange(len(lines))
            r = rng.random()
            if r < 0.3:
                del lines[j]
            elif r < 0.55:
                lines.insert(j, lines[j])
            elif r < 0.75:
                k = rng.randrange(len(lines))
                lines[j], lines[k] = lines[k], lines[j]
            else:
                donor = rng.choice(donors).split("\n")
                lines.insert(j, rng.choice(donor))
            text = "\n".join(lines)
        elif kind < 0.8:
            group = rng.choice(GROUPS)
            keys = KEYS.get(group, ["x"])
            value = rng.choice(INTERESTING)
            idx = rng.choice(["", "(%d)" % rng.choice([1, 2, 3, 80, 1049, 1050, 99999999])])
            text += "\n%s %s%s=%s $end\n" % (group, rng.choice(keys), idx, value)
        elif kind < 0.9:
            if text:
                cut = rng.randrange(len(text))
                text = text[:cut] if rng.random() < 0.5 else text[:cut] + text[cut + 1:]
        else:
            junk = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
            pos = rng.randrange(len(text) + 1)
            text = text[:pos] + junk.decode("latin-1") + text[pos:]
    return text


def mutate_model(text, rng, donors):
    """The mutations of `mutate`, and half of the time a number of the text
    replaced by a model word or an interesting value first."""
    if rng.random() < 0.5:
        toks = TOKEN.findall(text)
        idx = [i for i, t in enumerate(toks) if not t.isspace()]
        if idx:
            i = rng.choice(idx)
            toks[i] = rng.choice(MODEL_WORDS if rng.random() < 0.3 else INTERESTING)
            text = "".join(toks)
        if rng.random() < 0.5:
            return text
    return mutate(text, rng, donors)


def mutate_library(lib_text, rng):
    """Mutations of the H and O blocks of a library file (its first group)."""
    head, sep, rest = lib_text.partition("\n 8 3\n")
    block_end = rest.find("\n 9 ")
    block = rest[:block_end]
    block = mutate(block, rng, [block])
    return head + sep + block + rest[block_end:]


MESSAGE = re.compile(r"(?i)\?|error|not |no |expected|illegal|out of|failed|unknown|must|cannot|"
                     r"accept|takes|signal|too |need|missing|refused|coincide|break|give|above|"
                     r"below|range|limit|full|holds|whole|bad|line|at most|apart|finite|empty|without|second|more than|none|"
                     r"longer|singular|beyond|from -?\d+ to|negative|ends inside|twice|"
                     r"group '\$\w+', record '[^']*'")

# Lines that a reader's stop may print after its message: the bare record
# word ("'eb' !", "$end"), the echo of a parameter record (a record word and
# numbers, or numbers alone) and the data file's name line. A word with a
# question mark ("num?") is a message of its own.
RECORD_TAIL = re.compile(r"\s*('?[$\w]+'?(\s*!)?"
                         r"|[a-z]\w*(\s+[-+]?(\d[\w.+-]*|nan|inf))+"
                         r"|[-+\d.eE\s]+"
                         r"|:/\S*)\s*")


def silent(out):
    """A stop whose last two paragraphs (at most their last 20 lines) say
    nothing about why: a message may be followed by a long list of accepted
    words, a line naming the place by the reader's own line, and record
    words or a record's echo (RECORD_TAIL), which are set aside first."""
    lines = [l for l in out.split("\n") if not l.startswith("Abort(") and
             "MPI_Abort" not in l and not l.startswith("=") and "APPLICATION" not in l and
             "typically refers" not in l and "FAQ page" not in l]
    while lines and (not lines[-1].strip() or RECORD_TAIL.fullmatch(lines[-1])):
        lines.pop()
    last, breaks = [], 0
    for l in reversed(lines[-20:]):
        if not l.strip():
            # Blank lines in a row make one break.
            if last and last[-1] is not None:
                breaks += 1
                if breaks == 2:
                    break
                last.append(None)
            continue
        last.append(l)
    last = [l for l in last if l is not None]
    return not any(MESSAGE.search(l) for l in last)


def run_processes(marker):
    """Processes whose environment holds the marker."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class Fuzzer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.counts = {}
        self.runs = 0
        self.statuses = {}
        self.per_np = {}
        self.seen = set()
        self.seeds = seeds()
        self.models = [m for m in model_seeds()
                       if not args.families or seed_family(m[0]) in args.families]
        if not self.models:
            sys.exit("no model seed of the families %s" % ",".join(args.families))
        self.donors = [t for t, _ in self.seeds]
        self.model_donors = [d for _, d, _ in self.models] + [r for _, _, r in self.models if r]
        self.library = open(os.path.join(ROOT, "data", "basis", "STO-3G")).read()
        os.makedirs(args.out, exist_ok=True)

    def record(self, kind, text, lib, cmd, out, status):
        sig = kind + ":" + hashlib.sha1(text.encode("latin-1", "replace")).hexdigest()[:12]
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            if sig in self.seen:
                return
            self.seen.add(sig)
            d = os.path.join(self.args.out, "%s-%d" % (kind, self.counts[kind]))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "input.inp"), "w", encoding="latin-1") as f:
            f.write(text)
        if lib is not None:
            with open(os.path.join(d, "LIB"), "w", encoding="latin-1") as f:
                f.write(lib)
        with open(os.path.join(d, "report.txt"), "w", encoding="latin-1", errors="replace") as f:
            f.write("command: %s\nstatus: %s\n\n%s" % (cmd, status, out))
        print("finding: %s (%s)" % (kind, d), flush=True)

    def one(self, rng):
        data = ref = None
        if rng.random() < self.args.model_share:
            # A model seed: mostly its data or reference file is mutated.
            text, data, ref = rng.choice(self.models)
            lib = None
            r = rng.random()
            if ref is not None and r < 0.35:
                ref = mutate_model(ref, rng, self.model_donors)
            elif r < 0.8:
                data = mutate_model(data, rng, self.model_donors)
            else:
                text = mutate_model(text, rng, self.donors + self.model_donors)
        else:
            text, lib_mode = rng.choice(self.seeds)
            text = mutate(text, rng, self.donors)
            lib = mutate_library(self.library, rng) if lib_mode else None
        np_ = rng.choice(self.args.np)
        work = tempfile.mkdtemp(prefix="talvero-fuzz-")
        scratch = os.path.join(work, "scratch")
        os.mkdir(scratch)
        text = text.replace("@SCRATCH@", scratch).replace("@WORK@", work)
        for name, body in (("model.dat", data), ("ref1.inp", ref)):
            if body is not None:
                with open(os.path.join(work, name), "w", encoding="latin-1") as f:
                    f.write(body)
        # The findings keep the library, or the data and reference files,
        # with the input.
        kept = lib
        if data is not None:
            kept = "# model.dat\n" + data + ("" if ref is None else "\n# ref1.inp\n" + ref)
        inp = os.path.join(work, "input.inp")
        with open(inp, "w", encoding="latin-1") as f:
            f.write(text)
        marker = "TALVERO_FUZZ_RUN=%s" % os.path.basename(work)
        env = dict(os.environ)
        env["TMPDIR"] = scratch
        env["TALVERO_FUZZ_RUN"] = os.path.basename(work)
        env["basis"] = os.path.join(ROOT, "data", "basis")
        if lib is not None:
            libdir = os.path.join(work, "lib")
            os.mkdir(libdir)
            with open(os.path.join(libdir, "LIB"), "w", encoding="latin-1") as f:
                f.write(lib)
            env["basis"] = libdir
        cmd = [self.args.exe, inp] if np_ == 1 else [self.args.mpiexec, "-n", str(np_),
                                                    self.args.exe, inp]
        start = time.time()
        p = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        try:
            out, _ = p.communicate(timeout=self.args.timeout)
            status = p.returncode
            hang = False
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            status = "timeout"
            hang = True
        out = out.decode("latin-1")
        # The guards of the scratch files finish within moments of the end.
        left, procs = [], []
        for _ in range(50):
            left = [f for f in os.listdir(scratch)] + \
                   [f for f in os.listdir(work) if re.match(r"tmp\d+\.", f)]
            procs = run_processes(marker)
            if not left and not procs:
                break
            time.sleep(0.1)
        for pid in procs:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shown = " ".join(cmd)
        if hang:
            self.record("hang", text, kept, shown, out, status)
        # A sanitizer's error report; not its warning about an allocation it
        # refused (the program reports that itself).
        elif re.search(r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|UndefinedBehavior",
                       out):
            self.record("sanitizer", text, kept, shown, out, status)
        elif status not in (0, 1):
            self.record("crash", text, kept, shown, out, status)
        # A nan or inf the program computed; not one of the input echoed
        # in quotes (an unknown word of a data group, "? 'nan'"), part of a
        # word (a run folder's random name), nor the print words no step
        # reads and the group names nothing reads.
        elif status == 0 and (re.search(r"(?i)(?<![\w'])-?(nan|inf)(?![\w'])",
                                        re.sub(r"(?m)^.*(print options that no step|input groups that"
                                               r" (this program does not read|nothing read)).*$",
                                               "", out)) or
                              "*** error" in out or "not available" in out):
            self.record("garbage", text, kept, shown, out, status)
        elif status == 1 and silent(out):
            self.record("silent", text, kept, shown, out, status)
        if left:
            self.record("leftover", text, kept, shown, out + "\nleft: %s\n" % left, status)
        if procs:
            self.record("process", text, kept, shown, out + "\nprocesses: %s\n" % procs, status)
        with self.lock:
            self.runs += 1
            self.statuses[status] = self.statuses.get(status, 0) + 1
            self.per_np[np_] = self.per_np.get(np_, 0) + 1
        shutil.rmtree(work, ignore_errors=True)
        return time.time() - start

    def worker(self, wid, stop_at):
        rng = random.Random(self.args.seed * 1000 + wid)
        while time.time() < stop_at:
            self.one(rng)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", default=os.path.join(ROOT, "build", "talvero"))
    ap.add_argument("--mpiexec", default=shutil.which("mpiexec.hydra") or "mpiexec")
    ap.add_argument("--seconds", type=float, default=60.0, help="how long to run")
    ap.add_argument("--jobs", type=int, default=2, help="runs at a time")
    ap.add_argument("--np", default="1,2", help="process counts to choose from")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds before a run is a hang")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--model-share", type=float, default=0.5,
                    help="share of the runs that start from a model seed")
    ap.add_argument("--families", default="",
                    help="model families of the model seeds, e.g. qm,nddo (default: all); "
                         "their fits are the seeds of task words of the same name")
    ap.add_argument("--out", default="fuzz-findings")
    args = ap.parse_args()
    args.np = [int(x) for x in args.np.split(",")]
    args.families = [f for f in args.families.lower().split(",") if f]
    # The runs start in their own folders: a relative path is made absolute.
    args.exe = os.path.abspath(args.exe)
    if not os.access(args.exe, os.X_OK):
        sys.exit("no executable %s (build first)" % args.exe)
    fz = Fuzzer(args)
    stop_at = time.time() + args.seconds
    threads = [threading.Thread(target=fz.worker, args=(w, stop_at)) for w in range(args.jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("runs: %d (by process count: %s), statuses: %s, findings: %s" %
          (fz.runs, dict(sorted(fz.per_np.items())), dict(sorted(fz.statuses.items(), key=str)),
           fz.counts or "none"))
    sys.exit(1 if fz.counts else 0)


if __name__ == "__main__":
    main()
