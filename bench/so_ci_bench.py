#!/usr/bin/env python3
"""Spin-orbital CI (the S_ CI words) on one process, closed-shell SCF
references, all electrons correlated unless a frozen core is named:

1. S_CISDTQ against the spin-orbital sizes (No, Nv): wall seconds of the
   run, Davidson iterations (one sigma vector each for one state), seconds
   per iteration and the record volume per iteration. The program has no
   timer of its own for one sigma vector, so the time per iteration is the
   whole run (SCF included, a few hundredths of a second for these
   molecules) over the iterations.
2. The factorised and explicit forms of the same states side by side over
   a few sizes: CISDSD / CISDSD_N10, CIDD / CIDD_N10, CISSD / CISSD_N8
   (whole runs, wall seconds, and the energies, which must agree).
3. S_CISD of water cc-pVDZ and S_CISDTQ of water STO-3G beside the peer's
   determinant CI at the same excitation level: energies, wall seconds, the
   ratio, the record volume moved, and with perf on the machine the share
   of the samples in copies ('copy', mostly the record store's transfers,
   see below) and the hottest function.

Usage: bench/so_ci_bench.py [build/talvero] [--peer] [--large] [--parts=123]
Run it on one core (taskset -c 5 bench/so_ci_bench.py) so that the program
and the peer share the conditions. --peer runs psi4 (detci) as a black box
on the same two water inputs (C1, PK integrals, one thread); without it the
peer wall seconds of the table below are used. --large adds (8,8) and
(4,16) to the first table (vectors of 134 MB; 15 to 30 s each); --parts
picks the tables to run (default all three).

Figures of 2026-12-29 (shared machine, 15 cores, load about 10, everything
on core 5, one run each; wall seconds):

  S_CISDTQ        No  Nv        h  iter   wall  s/iter  MB/iter
  LiH STO-3G       4   8  1.08e6     22   2.18   0.099     172
  H4 6-31G         4  12  5.42e6     15   7.01   0.467     855
  BeH2 STO-3G      6   8  5.42e6     18   8.63   0.479     857
  water STO-3G     8   4  1.08e6     13   1.33   0.102     170   (core=1)
  water STO-3G    10   4  2.63e6     14   3.40   0.243     414
  H8 STO-3G        8   8  1.70e7     16  25.1    1.57     2690   (--large)
  He2 cc-pVDZ      4  16  1.70e7      8  13.4    1.68     2650   (--large)

  h: doubles in one CI vector, 1 + M + M^2 + M^3 + M^4 with M = No Nv
  (full antisymmetric storage). The time per iteration follows h, about
  0.09 microseconds per element, whatever the split of M into No and Nv;
  (8,16) would need 2.1 GB per vector and six of them in records, out of
  reach on this machine.

  factorised / explicit  (4,8) LiH  (4,12) H4  (6,8) BeH2  (10,4) water
  CISDSD / CISDSD_N10    0.11/0.37  0.28/1.61  0.25/1.80   0.19/0.89
  CIDD / CIDD_N10        0.07/0.23  0.15/1.92  0.10/1.75   0.12/1.13
  CISSD / CISSD_N8       0.07/0.07  0.08/0.11  0.08/0.11   0.08/0.09

  The two forms of each pair agree to the printed digits. There is no
  crossover in this range: the factorised form is never slower, CISDSD_N10
  and CIDD_N10 fall behind 3x to 17x from (4,8) on, CISSD_N8 is even at
  (4,8) (start-up bound) and 10 to 40 % slower above.

  water          program E      wall   peer E         wall  ratio  copy
  CISD cc-pVDZ   -76.2319821091  0.83  -76.2319821097  2.73  0.30    6 %
  CISDTQ STO-3G  -75.0125782226  3.60  -75.0125782412  0.73  4.9    16 %

  (peer: psi4 1.3.2 detci, ex_level 2 and 4, C1, PK integrals,
  e/d_convergence 1e-10, ints_tolerance 1e-14, r_convergence 1e-8, one
  thread, its wall including about 0.5 s of start-up; three runs gave
  ratios 4.6 to 4.9 for CISDTQ. The CISDTQ energy stops at a residual norm
  of 1e-6, hence 2e-8 from the peer.) Both goals, 3x for CISD and 5x for
  CISDTQ, are met, CISDTQ narrowly. copy: the perf samples in memmove
  and memcpy, which in this run are the record store's transfers (the
  records are held in memory) and vector copies: 5.8 GB moved for CISDTQ
  in 14 iterations. The CISDTQ run is 57 to 60 % in the scattered store
  of the quadruples kernel (No^4 Nv^4 (No + Nv)^2 / 576 visits).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from cc_bench_support import run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = os.path.abspath(ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero'))
PEER_RUN = '--peer' in sys.argv
LARGE = '--large' in sys.argv
PARTS = next((a[len('--parts='):] for a in sys.argv if a.startswith('--parts=')), '123')

WATER = [(8, 0.0, 0.0, 0.1173), (1, 0.0, 0.7572, -0.4692), (1, 0.0, -0.7572, -0.4692)]


def chain(n, bond=0.74, gap=1.5):
    """n hydrogens along z in pairs (bond within, gap between pairs)."""
    z, atoms = 0.0, []
    for k in range(n):
        atoms.append((1, 0.0, 0.0, z))
        z += bond if k % 2 == 0 else gap
    return atoms


# (label, atoms, basis, core): closed-shell molecules giving (No, Nv).
SIZES = [
    ('LiH STO-3G', [(3, 0.0, 0.0, 0.0), (1, 0.0, 0.0, 1.6)], 'STO-3G', '0'),
    ('H4 6-31G', chain(4), '6-31G', '0'),
    ('BeH2 STO-3G', [(4, 0.0, 0.0, 0.0), (1, 0.0, 0.0, 1.33), (1, 0.0, 0.0, -1.33)],
     'STO-3G', '0'),
    ('water STO-3G core', WATER, 'STO-3G', '1'),
    ('water STO-3G', WATER, 'STO-3G', '0'),
]
if LARGE:
    SIZES += [('H8 STO-3G', chain(8), 'STO-3G', '0'),
              ('He2 cc-pVDZ', [(2, 0.0, 0.0, 0.0), (2, 0.0, 0.0, 3.0)], 'cc-pVDZ', '0')]
PAIRS = [('S_CISDSD', 'S_CISDSD_N10'), ('S_CIDD', 'S_CIDD_N10'), ('S_CISSD', 'S_CISSD_N8')]
PAIR_SIZES = [0, 1, 2, 4]

# psi4 1.3.2 detci by hand (options of the module docstring), wall seconds on
# one core, 2026-12-29: energies and seconds.
PEER = {'S_CISD': (-76.231982109740386, 2.78), 'S_CISDTQ': (-75.012578241213873, 0.75)}
PEER_INPUT = """memory 2 gb
molecule {{
0 1
O 0.0 0.0 0.1173
H 0.0 0.7572 -0.4692
H 0.0 -0.7572 -0.4692
symmetry c1
units angstrom
}}
set basis {basis}
set scf_type pk
set e_convergence 1e-10
set d_convergence 1e-10
set ints_tolerance 1e-14
set ex_level {level}
set r_convergence 1e-8
energy('detci')
"""


def text(theory, atoms, basis, core, memory=3000):
    return ('$system memory=%d disk=-%d $end\n'
            '$control task=energy theory=%s basis=%s $end\n'
            '$scf convergence=1e-10 core=%s $end\n'
            '$integral cutij=1e-14 $end\n'
            '$molecule\n cartesian\n' % (memory, memory, theory, basis, core) +
            ''.join(' %d %.6f %.6f %.6f\n' % a for a in atoms) + '$end\n')


def moved_mb(out):
    d = re.search(r'Disk +used = +\d+ KB, +(\d+) KB written, +(\d+) KB read', out)
    return (int(d.group(1)) + int(d.group(2))) / 1024.0 if d else 0.0


def sizes(out):
    m = re.search(r'No= *(\d+), Nv= *(\d+)', out)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def result(r):
    """What the two forms must agree on: the stored energy, else the last
    printed energy of the lowest state relative to the reference
    (" St.  0: E=..."), else the first value of the last " E:" row."""
    if r['energy'] is not None:
        return r['energy']
    m = re.findall(r' St\. +0: E= *(-?[\d.]+)', r['out'])
    if not m:
        m = re.findall(r'\n E:\n +(-?[\d.]+)', r['out'])
    return float(m[-1]) if m else float('nan')


def profile(theory, atoms, basis, core):
    """From perf samples of the run (None without perf): the share in the
    record store's copies (memmove and the store's own functions), and the
    hottest function with its share."""
    if not shutil.which('perf'):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        name = os.path.join(tmp, 'run.inp')
        open(name, 'w').write(text(theory, atoms, basis, core))
        data = os.path.join(tmp, 'perf.data')
        env = dict(os.environ, basis=os.path.join(HERE, '..', 'data', 'basis'))
        subprocess.run(['perf', 'record', '-q', '-F', '999', '-o', data, EXE, name],
                       capture_output=True, env=env)
        rep = subprocess.run(['perf', 'report', '-i', data, '--stdio', '--no-children',
                              '--sort', 'symbol'], capture_output=True, text=True).stdout
    io, top = 0.0, (0.0, '-')
    for line in rep.split('\n'):
        m = re.match(r'\s*(\S+)%\s+\[[.k]\]\s+(.*)', line)
        if not m:
            continue
        share = float(m.group(1))
        symbol = m.group(2).replace('(anonymous namespace)::', '').split()[0]
        if re.search(r'memmove|memcpy|rec_read|rec_write|scratch', symbol):
            io += share
        elif share > top[0]:
            top = (share, re.sub(r'^talvero::|\(.*$', '', symbol))
    return io, top


def peer(theory, basis, level):
    if not PEER_RUN:
        return PEER[theory]
    with tempfile.TemporaryDirectory() as tmp:
        name = os.path.join(tmp, 'peer.in')
        open(name, 'w').write(PEER_INPUT.format(basis=basis, level=level))
        start = time.time()
        subprocess.run(['psi4', '-n', '1', '-i', name, '-o', os.path.join(tmp, 'peer.out')],
                       capture_output=True, cwd=tmp)
        wall = time.time() - start
        out = open(os.path.join(tmp, 'peer.out')).read()
    m = re.findall(r'Total CI energy = +(\S+)', out)
    return (float(m[-1]) if m else float('nan')), wall


def main():
    if '1' in PARTS:
        cisdtq_sizes()
    if '2' in PARTS:
        pairs()
    if '3' in PARTS:
        beside_peer()


def cisdtq_sizes():
    print('S_CISDTQ against (No, Nv)')
    print('%-18s %3s %3s %9s %5s %7s %7s %8s %16s' % (
        'molecule', 'No', 'Nv', 'h', 'iter', 'wall', 's/iter', 'MB/iter', 'E'))
    for label, atoms, basis, core in SIZES:
        r = run_job(EXE, text('S_CISDTQ', atoms, basis, core), 1, {})
        o, v = sizes(r['out'])
        m = o * v
        h = 1 + m + m ** 2 + m ** 3 + m ** 4
        it = max(r['out'].count('\n g:\n'), 1)
        print('%-18s %3d %3d %9.2e %5d %7.2f %7.3f %8.0f %16.10f' % (
            label, o, v, h, it, r['wall'], r['wall'] / it, moved_mb(r['out']) / it,
            r['energy']))
        sys.stdout.flush()


def pairs():
    print('\nfactorised and explicit forms (wall s; energy, or lowest state E - E(ref))')
    for first, second in PAIRS:
        for k in PAIR_SIZES:
            label, atoms, basis, core = SIZES[k]
            a = run_job(EXE, text(first, atoms, basis, core), 1, {}, require_energy=False)
            b = run_job(EXE, text(second, atoms, basis, core), 1, {}, require_energy=False)
            o, v = sizes(a['out'])
            print('%-13s %-13s (%2d,%2d) %-18s %7.2f %7.2f  %.8f %.8f' % (
                first, second, o, v, label, a['wall'], b['wall'], result(a), result(b)))
            sys.stdout.flush()


def beside_peer():
    print('\nwater beside the peer (%s)' % ('psi4 run now' if PEER_RUN else 'stored peer figures'))
    print('%-9s %-8s %16s %7s %16s %7s %6s %8s %5s  %s' % (
        'theory', 'basis', 'E', 'wall', 'peer E', 'wall', 'ratio', 'MB moved', 'copy',
        'hottest'))
    for theory, basis, level in [('S_CISD', 'cc-pVDZ', 2), ('S_CISDTQ', 'STO-3G', 4)]:
        r = run_job(EXE, text(theory, WATER, basis, '0'), 1, {})
        pe, pw = peer(theory, basis, level)
        prof = profile(theory, WATER, basis, '0')
        io, hot = ('-', '-') if prof is None else (
            '%.0f%%' % prof[0], '%s %.0f%%' % (prof[1][1], prof[1][0]))
        print('%-9s %-8s %16.10f %7.2f %16.10f %7.2f %6.2f %8.0f %5s  %s' % (
            theory, basis, r['energy'], r['wall'], pe, pw, r['wall'] / pw, moved_mb(r['out']),
            io, hot))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
