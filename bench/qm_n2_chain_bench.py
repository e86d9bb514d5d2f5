#!/usr/bin/env python3
"""Theory QM_N2 (large-system SCF of the QM model) on dimerised H chains of
100 to 800 atoms: wall time of the SCF iterations per step (an energy
evaluation or an inner step, each a fixed number of sparse products), per
atom, on 1, 2 and 4 processes, with the bytes and messages sent per sparse
product (all processes together). Density cut-off 10 bohr, switching width
1 bohr; the synthetic H/C parameter set of the tests, as the one-electron
model 0 or, with the word "2e", as the two-electron model 2 with exchange
(direct 0: Coulomb tensors over every pair) or, with the word "far", the
same model with direct 1 (explicit tensors only within the cut-offs, the
far pairs through their multipole and shell-charge terms) or, with the word
"short", with direct 2 (the short-range forms for the explicit pairs, the
multipole and shell-charge terms over every pair).

Options: --shape=slab takes a slab of four such chains side by side (3 bohr
apart) instead of one chain; --repeat=R keeps the best of R runs (default
3; each repeat sweeps the whole table); --cores=LIST pins every run to
those cores (taskset; the same list for every process count, so that a run
of p processes uses p of them). The load average of the machine is
printed before and after. --set=first|second takes the H/O two-electron
set of the tests instead of the H/C one (written out by
bench/qm_set2_section_bench of the same build): on its first function set
only, or with the second function set (an s shell on H) and its synthetic
one- and two-electron records; --model=2|3 picks the plain (default) or
the shell-normalised fold of the second set. The words 2e, far and short
still pick the direct option (without a word, the default). --third (H/C
set only) adds the third function set (an s shell on H) with the pair
product terms "fo" of the core matrix and their records, and reports the
set-up time (the run's wall time less the SCF iterations) as well.

Kept plans, figures of 2026-12-31 (model 0, the H/C set, best of 5, the
four idlest cores (6,7,9,11) for 1 and 4 processes, load average 13-14 on
15 cores), ms per step at 1 / 4 processes and the 4-process efficiency,
with every product, add and dot building its schedule (traffic sum, a
round of patterns, a round of blocks) each time (before) and with the
plans of the SCF kept, the rows of W held locally multiplied while the
other blocks travel and the scalars of an inner step reduced together
(after):
  shape  atoms   before                  after
  chain   100    2.64 / 0.96  69 %       2.44 / 0.77  79 %
  chain   200    5.36 / 1.70  79 %       4.92 / 1.42  87 %
  slab    100   25.70 / 8.64  74 %      24.16 / 7.71  78 %
  slab    200   55.40 / 16.4  85 %      52.18 / 15.7  83 %
(the one-process step gains too: it no longer prunes the needed patterns
of every product).
Bytes and messages per product (all processes, 4 processes) fall from
7313 / 12 to 1975 / 6.4 (chain 100) and 48954 / 12 to 31012 / 6.5 (slab
100): the patterns travel once per plan. In a 4-process step the
products' exchanges (posting, serving, applying) take under a tenth of
the product time; the rest beyond a quarter of the one-process step is
the uneven product work of the domains (balanced by function count: on
the 100-atom slab the two inner domains do twice the multiply work of the
first) and the scalar reductions of the steps. The second set (--set=
second, model 2) goes from 74 % / 82 % to 82 % / 88 % at 100 / 200 atoms.

Third-set figures of 2026-12-31 (--third, model 0, best of 5 by step time,
cores 2,8,10,11, load average 9-12 on 15 cores), set-up seconds, with the
product terms taken pair by pair through every third atom (before) and as
the grouped product of the coupling blocks (after):
  atoms   np=1 before  after     np=4 before  after
   200         0.15    0.10          0.24     0.11
   400         0.42    0.19          0.21     0.20
   800         1.34    0.44          0.52     0.29
The set-up holds the process start; at 4 processes single runs take up to
2 s more when the machine is busy. The time per step is the same with and
without the third set (it enters the core matrix only).

Second-set figures of 2026-12-31 (dimerised H chains, the H/O set with
--set, default direct option, best of 3, cores 2,8,10,11 for 1 and 4
processes; shared machine, load average 12-15 on 15 cores), us per step
and atom, 4-process efficiency in brackets:
  atoms  first set, model 2     second set, model 2   second set, model 3
          np=1   np=4            np=1   np=4            np=1   np=4
   200    55.7   17.9 (78%)      91.8   28.6 (80%)      94.1   29.0 (81%)
   400    57.4   16.8 (86%)      95.2   27.4 (87%)      95.2   29.3 (81%)
   800    59.8   17.4 (86%)     100.3   27.9 (90%)     101.4   28.4 (89%)
(model 3 on cores 3,4,5,10, load average 14-15). From 200 to 800 atoms the
time per step and atom grows by 7 % on the first set and 9 % (model 2) or
8 % (model 3) with the second set on one process, and falls by 2-3 % on
four. The second set costs 1.65-1.7 times the first set's step at every
size and keeps the scaling: the sparse products run over the first-set
blocks (the second set is folded in), so bytes and messages per product
are the same as without it (12703 / 41503 bytes and 12 messages per
product at 200 / 800 atoms on 4 processes), and the added work is local to
each process. Direct 2 (word short) gives the same figures within 1 %.

Usage: bench/qm_n2_chain_bench.py [options] [build/talvero] [sizes, default 100,200,400,800] [2e|far|short] [process counts, default 1,2,4]"""
import math
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = dict(a[2:].split('=', 1) for a in sys.argv[1:] if a.startswith('--') and '=' in a)
ARGS = [sys.argv[0]] + [a for a in sys.argv[1:] if not a.startswith('--')]
SHAPE = OPTIONS.get('shape', 'chain')
REPEAT = int(OPTIONS.get('repeat', '3'))
PIN = ['taskset', '-c', OPTIONS['cores']] if 'cores' in OPTIONS else []
EXE = ARGS[1] if len(ARGS) > 1 else os.path.join(HERE, '..', 'build', 'talvero')
SIZES = [int(x) for x in (ARGS[2] if len(ARGS) > 2 else '100,200,400,800').split(',')]
SECTION = re.search(r'QM_HC_SECTION = R"\((.*?)\)";',
                    open(os.path.join(HERE, '..', 'tests', 'support', 'qm_sections.hpp')).read(), re.S).group(1)
MODE = ARGS[3] if len(ARGS) > 3 else ''
FUNCTION_SET = OPTIONS.get('set', '')
MODEL = OPTIONS.get('model', '2')
if FUNCTION_SET:
    # The H/O two-electron set of the tests, written out by its helper, on
    # its first set only or with the second set folded in.
    HELPER = os.path.join(os.path.dirname(os.path.abspath(EXE)), 'bench', 'qm_set2_section_bench')
    if FUNCTION_SET not in ('first', 'second') or MODEL not in ('2', '3'):
        sys.exit('--set takes first or second, --model 2 or 3')
    made = subprocess.run([HELPER, FUNCTION_SET, 'm %s K 0 0 0' % MODEL], capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit('cannot write the parameter section with %s: %s' % (HELPER, made.stderr.strip()))
    SECTION = made.stdout.strip()
THIRD = '--third' in sys.argv[1:]
if THIRD:
    if FUNCTION_SET:
        sys.exit('--third takes the H/C set')
    # The records of the tests' third-set section (qm_section_three_centre)
    # without the diagonal-block terms.
    support = open(os.path.join(HERE, '..', 'tests', 'support', 'qm_sections.hpp')).read()
    records = re.search(r'qm_three_centre_records\(const std::string& z\) \{\n  std::string text = R"\((.*?)\)";',
                        support, re.S).group(1).replace('Z', '6')
    SECTION = SECTION.replace('m 0 0 0 0', 'm 0 0 fo 0', 1).replace('n 1 0 -1 1', 'n 1 0 -1 0 1', 1)
    SECTION = SECTION.replace('n 6 1 -1 2 2', 'n 6 1 -1 1 2 2', 1).replace('$end', records + '$end', 1)
if MODE in ('2e', 'far', 'short'):
    SECTION = SECTION.replace('m 0 0 fo 0' if THIRD else 'm 0 0 0 0', 'm 2 K fo 0' if THIRD else 'm 2 K 0 0 0', 1)
SCF = 'iterations=4,8 distance=10,1' + {'2e': ' direct=0', 'far': ' direct=1', 'short': ' direct=2'}.get(MODE, '')
PROCS = [int(x) for x in (ARGS[4] if len(ARGS) > 4 else '1,2,4').split(',')]


def chain(n, y0=0.0, phase=0):
    out, z = [], 0.0
    for k in range(n):
        out.append(' 1 %.4f %.4f %.4f\n' % (0.3 * math.sin(0.7 * (k + phase)), y0 + 0.2 * math.cos(1.3 * (k + phase)), z))
        z += 1.4 if k % 2 == 0 else 2.6
    return ''.join(out)


def geometry(n):
    if SHAPE == 'chain':
        return chain(n)
    # Four chains side by side, the atoms numbered chain by chain.
    return ''.join(chain(n // 4, 3.0 * c, 5 * c) for c in range(4))


def run(n, np, lib):
    text = ('$system memory=512 $end\n$control task=energy theory=qm_n2 basis=%s $end\n'
            '$molecule units=b\n cartesian\n%s$end\n$scf %s $end\n' % (lib, geometry(n), SCF))
    with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
        f.write(text)
    cmd = PIN + ([EXE, f.name] if np == 1 else ['mpiexec', '-n', str(np), EXE, f.name])
    start = time.perf_counter()
    res = subprocess.run(cmd, capture_output=True, text=True)
    total = time.perf_counter() - start
    os.unlink(f.name)
    m = re.search(r'evaluations=(\d+) inner=(\d+) wall=([0-9.]+) products=(\d+) bytes/product=(\d+) '
                  r'messages/product=([0-9.]+)', res.stdout)
    if not m:
        print(res.stdout[-2000:])
        sys.exit('run failed: %d atoms on %d processes' % (n, np))
    ev, inner, wall, prods, bytes_, msgs = m.groups()
    steps = int(ev) + int(inner)
    return float(wall) / steps, int(bytes_), float(msgs), steps, total - float(wall)


def main():
    with tempfile.NamedTemporaryFile('w', suffix='.lib', delete=False) as f:
        f.write(SECTION + '\n')
        lib = f.name
    title = SHAPE + (', third set' if THIRD else '')
    title += (', H/O set model %s, %s set%s' % (MODEL, FUNCTION_SET, ' only' if FUNCTION_SET == 'first' else '')
                     if FUNCTION_SET else '') + (', ' + MODE if MODE else '')
    print('%s, best of %d%s; load average %.2f %.2f %.2f' % (title, REPEAT, ', cores ' + OPTIONS['cores'] if PIN else '',
                                                              *os.getloadavg()))
    print('%6s %3s %6s %12s %14s %14s %12s' % ('atoms', 'np', 'steps', 'ms/step', 'us/step/atom', 'bytes/product',
                                              'msgs/product') + ('   set-up s' if THIRD else ''))
    # The repeats sweep the whole table in turn, so that a burst of load on
    # the machine spoils one run of a case rather than all of them.
    best = {}
    for _ in range(max(REPEAT, 1)):
        for n in SIZES:
            for np in PROCS:
                r = run(n, np, lib)
                best[n, np] = min(best.get((n, np), r), r)
    base = {}
    for n in SIZES:
        for np in PROCS:
            t, b, msg, steps, rest = best[n, np]
            base.setdefault(n, t)
            print('%6d %3d %6d %12.2f %14.2f %14d %12.1f   efficiency %.0f%%' %
                  (n, np, steps, 1e3 * t, 1e6 * t / n, b, msg, 100.0 * base[n] / (np * t)) +
                  ('   %8.3f' % rest if THIRD else ''))
    os.unlink(lib)
    print('load average %.2f %.2f %.2f' % os.getloadavg())


main()
