#!/usr/bin/env python3
"""CCSDT through the spin-orbital family (theory S_CCSDT) of water 6-31G on
one process, frozen core (the default, No = 8, Nv = 16 spin orbitals) and
all electrons (core=0, No = 10, Nv = 16): best and median wall seconds of
three runs, cpu seconds, the singles-doubles and the triples iterations,
the energy and the ratio to the peer's CCSDT of the same molecule, basis and
core. With --peer and NWChem on the PATH (installed by hand, run as a black
box; never from the build, the tests or CI) its TCE CCSDT runs alternating
with ours, in C1 symmetry, its residual threshold 1e-10; otherwise the
figures of PEER are used. --base EXE runs a second executable alternating
with the first (a build before a change).

Usage: bench/spin_orbital_ccsdt_bench.py [build/talvero] [--base EXE] [--no-peer]
           [--basis 6-31G,cc-pVDZ] [--cpu CORE] [--runs 3]
(geometry: /work/shared/reference/geometries/water.xyz, or
TALVERO_GEOMETRIES).

Figures of 2027-01-01 (shared machine, 15 cores, load 6 to 10 from other
builds; the build before these changes (base), this build (new) and the
peer alternating, three rounds, best wall seconds; every printed iteration
line and the energy the same in base and new; the peer's energies with its
threshold 1e-10 lie 7.7e-11 above ours, as far as our residual threshold
1e-8 allows):

  core  No Nv  it(SD+T)  base wall  new wall  new cpu  peer wall  new/peer
  fc     8 16   25+23      26.47      2.95     2.92      2.63      1.12
  ae    10 16   25+23      64.22      6.91     6.90      4.82      1.44

  energies: fc -76.119513664877 (peer -76.119513664800), ae
  -76.120432256715 (peer -76.120432256638). With the peer's threshold
  1e-8 its fc run takes 2.13 s (-76.119513664681).

Before these changes the all-electron case took 13x the peer's time (earlier
runs: 64.5 s against 4.3 s); it now takes 1.4x (goal: 3x or better).

After: the triples kernels read every sum along contiguous memory through
the antisymmetry of the triples array (an index moved to the front by a
cyclic or odd permutation); with the spins known and every operand vanishing
where spin is not conserved (tested on the operands; for a triples array on
its ordered elements) they visit only the spin-conserving tuples and pairs
(about a third); the sums over occupied indices, which read the triples
array far apart in memory, take only the nonzero terms and the pairs m < n;
the intermediates over the vvvv, oooo and vovo shapes are matrix products;
the bilinear doubles terms of C4 on the triples take two products for four
(1/2 C2^2 - 1/12 T1^4) and the singles-doubles products one call per
triples array for two.

Profile after (perf, frozen core): the doubles-triples products 27% (their
tuple loop 21%: rows of the triples array read from slabs far apart for
each occupied index summed over), the singles-triples products 16%, the
triples-linear terms 9%, the doubles terms of the triples 7% and of the
singles-triples product 5%, the singles-doubles products and the
doubles-doubles products about 3.5% each, the zero pass at repeated indices
2.5%, copies and fills of whole triples arrays about 5%. What is left: the
arrays are held in full ((Nv No)^3 doubles, 36 signed copies written per
tuple), so the next step would be a packed storage of the ordered tuples.

Figures of 2027-01-02 in cc-pVDZ (packed triples arrays and the kernels
over their blocks; water, No = 8 / Nv = 38 frozen core, No = 10 / Nv = 38
all electrons; ours and the peer alternating, both pinned to core 12 by
--cpu 12, other builds and tests on cores 0-7 and four DFT processes on
cores 8-11, load 10.5 and then 14.2; MB is the peak resident set, it the
iteration lines, ours singles-doubles + triples stage, the peer's TCE
iterations with its DIIS):

  run        core  wall   MB   it     peer wall  peer MB  peer it  /peer
  2 rounds   fc    9.30  178  26+24     29.54      220      26     0.31
  2 rounds   ae   22.31  254  25+24     69.31      362      26     0.32
  1 round    fc    9.75  180  26+24     32.46      220      26     0.30
  1 round    ae   23.99  256  25+24     74.47      362      26     0.32

  energies: fc -76.241203406812 (peer -76.241203407259), ae
  -76.243318084752 (peer -76.243318085200), the peer's 4.5e-10 lower with
  its threshold 1e-10 against our 1e-8. Goal (at most 1.0x the peer's time
  with at most twice its memory): met, 0.3x in time and 0.7-0.8x in memory.
  The iteration count stays at the plain Jacobi steps the driver prescribes
  (no acceleration: about twice the peer's count, in two stages).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_run import take_option
from cc_bench_support import molecule_group, run_job, GEOMETRIES

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = sys.argv[1:]


BASE = take_option(ARGS, '--base')
CPU = take_option(ARGS, '--cpu')
RUNS = int(take_option(ARGS, '--runs', '3'))
BASES = take_option(ARGS, '--basis', '6-31G,cc-pVDZ').split(',')
NO_PEER = '--no-peer' in ARGS
ARGS = [a for a in ARGS if not a.startswith('--')]
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
PIN = ['taskset', '-c', CPU] if CPU and shutil.which('taskset') else []
# The peer's CCSDT (NWChem 7.0.2 TCE, C1, SCF thresh 1e-10, CCSDT thresh
# 1e-10, one process, run by hand; see the figures above): best wall
# seconds, used when NWChem is not on the PATH.
PEER = {('6-31G', 'fc'): 2.63, ('6-31G', 'ae'): 4.82, ('cc-pVDZ', 'fc'): 29.54,
        ('cc-pVDZ', 'ae'): 69.31}
CORES = [('fc', ''), ('ae', 'core=0')]


def ours(exe, basis, core):
    text = ('$system memory=2000 disk=-2000 $end\n'
            '$control task=energy theory=S_CCSDT basis=%s $end\n'
            '$scf convergence=1e-10 %s $end\n' % (basis, core) +
            '$integral cutij=1e-14 $end\n') + molecule_group('water')
    r = run_job(exe, text, 1, {}, prefix=PIN)
    # The iteration lines: two amplitude norms in the singles-doubles
    # stage, three in the triples stage.
    r['sd'] = len(re.findall(r'^ E=\S+ T=[^,\s]+,[^,\s]+ G=', r['out'], re.M))
    r['t'] = len(re.findall(r'^ E=\S+ T=[^,\s]+,[^,\s]+,[^,\s]+ G=', r['out'], re.M))
    return r


def peer(basis, core):
    """One NWChem run in a scratch folder: (wall seconds, energy, peak
    resident set in MB, iteration lines)."""
    atoms = open(os.path.join(GEOMETRIES, 'water.xyz')).read().split('\n')[2:5]
    text = ('start water\nmemory total 2000 mb\n'
            'geometry units angstrom noautosym\n symmetry c1\n' +
            ''.join(' %s\n' % a for a in atoms) + 'end\n'
            'basis spherical\n * library %s\nend\n'
            'scf\n thresh 1e-10\n singlet\n rhf\nend\n'
            'tce\n ccsdt\n%s thresh 1e-10\nend\ntask tce energy\n' %
            (basis, ' freeze atomic\n' if core == 'fc' else ''))
    folder = tempfile.mkdtemp()
    try:
        with open(os.path.join(folder, 'w.nw'), 'w') as f:
            f.write(text)
        start = time.time()
        proc = subprocess.run(PIN + ['/usr/bin/time', '-f', 'maxrss %M', 'nwchem', 'w.nw'],
                              cwd=folder, capture_output=True, text=True)
        wall = time.time() - start
    finally:
        shutil.rmtree(folder)
    m = re.search(r'CCSDT total energy / hartree\s*=\s*(\S+)', proc.stdout)
    rss = re.search(r'maxrss (\d+)', proc.stderr)
    tail = proc.stdout.partition('CCSDT iterations')[2]
    its = len(re.findall(r'^ +\d+ +\d\.\d+ +-\d\.\d+ +\d', tail, re.M))
    return (wall, float(m.group(1)) if m else None,
            int(rss.group(1)) / 1024.0 if rss else 0.0, its)


run_peer = not NO_PEER and shutil.which('nwchem') is not None
print('load: %s' % open('/proc/loadavg').read().strip())
print('%-8s %-4s %7s %7s %7s %7s %6s %5s %18s %7s %6s %3s %18s %7s' %
      ('basis', 'core', 'base', 'wall', 'median', 'cpu', 'MB', 'it', 'energy', 'peer',
       'MB', 'it', 'peer energy', '/peer'))
for basis in BASES:
    for core, key in CORES:
        rows, base_rows, peer_rows = [], [], []
        for _ in range(RUNS):
            rows.append(ours(EXE, basis, key))
            if BASE:
                base_rows.append(ours(BASE, basis, key))
            if run_peer:
                peer_rows.append(peer(basis, core))
        r = min(rows, key=lambda x: x['wall'])
        median = sorted(x['wall'] for x in rows)[len(rows) // 2]
        base = '%7.2f' % min(x['wall'] for x in base_rows) if base_rows else '      -'
        pw, pe, pm, pi = (min(peer_rows) if peer_rows else (PEER[(basis, core)], None, 0.0, 0))
        print('%-8s %-4s %s %7.2f %7.2f %7.2f %6.0f %2d+%2d %18.12f %7.2f %6.0f %3s %18s %7.2f' %
              (basis, core, base, r['wall'], median, r['cpu'], r['rss_mb'], r['sd'], r['t'],
               r['energy'], pw, pm, pi or '-', '%.12f' % pe if pe is not None else '-',
               r['wall'] / pw))
        sys.stdout.flush()
