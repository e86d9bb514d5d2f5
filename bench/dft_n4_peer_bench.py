#!/usr/bin/env python3
"""Four-centre Kohn-Sham energies (theory DFT_N4: exact Coulomb and, for the
hybrid, exact exchange from integral-direct four-centre integrals, the
exchange-correlation terms on the adaptive grid at its default accuracy) of
all-trans decane C10H22 in cc-pVDZ, B3LYP and PBE, on NP processes pinned to
the same cores, beside the peer's (Debian's NWChem, run as a black box when
it is on the PATH: `mpirun.openmpi -np NP nwchem`, direct integrals, grid
GRID, energy convergence 1e-8) and, with --base EXE, an earlier build of
this program, in alternation, REPEAT times; the fastest wall time of each
is kept. Printed per row: wall seconds, the ratio to the peer's wall time
(and to the base build's), the SCF passes, the energy and its distance to
the peer's, the load average before the row. `--peer-grid` sets the
peer's grid (medium, its default, or fine); the peer's and our B3LYP
differ in their local correlation (the peer's VWN form) by some 1e-5.

Figures of 2027-01-02, cores 8-11, --repeat 2, the peer measured the same
day with grid fine at load ~8: B3LYP 47.93 s, PBE 46.99 s.
  Before (main): B3LYP 38.7 s (0.81x); a run's timers, seconds per process
  of the 40.3 s SCF (12 passes): J (pair-list Coulomb pass) 13.4, K
  (exchange walk over the (atom, L) group quartets) 19.0, exchange-
  correlation ~7.9 of which grid construction 2.0 (the table's "Numerical
  Integration" counts the nested grid timer twice). perf: the J kernels
  (Boys and Hermite lanes, couple loops) 28 %, the integral blocks of K
  (contract_oriented, couple factors) 33 %, K's reordering and contraction
  12 %, the grid (density and matrix blocks, basis values) 16 %.
  After (the global hybrid takes J from the exchange walk, one J+K kernel
  over the block in storage order, its primitive quartets cut at cutij/100),
  load 11-16: B3LYP 27.44 s against the base build's 42.37 s in alternation
  (0.648x of base; 0.573x of the peer), the walk 20.7 s per process.
  Energies: base -394.3334864896, new -394.3334864971 (-7.5e-9); the first
  pass, the same density for both, -394.2567199587 (base), -394.2567199661
  (new), -394.2567199678 with J and K cut 1000 times finer: the new build
  is the nearer one (K's quartet cut was the base's larger error, 7.6e-9).
  PBE (no exact exchange, unchanged path): 21.63 s against 21.68 s, load
  ~16, energy -393.7452275385 both.

Figures of the merged build the same day, cores 8-11, one round, ours,
the build before (base) and the peer in one run:
  grid fine   B3LYP  new 27.82 s  base 40.33 s  peer 49.47 s  new/peer 0.56
              PBE    new 20.36 s  base 21.08 s  peer 49.19 s  new/peer 0.41
  grid medium B3LYP  new 27.44 s               peer 39.57 s  new/peer 0.69
              PBE    new 20.91 s               peer 38.72 s  new/peer 0.54
  (load 1 to 20 before the rows; energies as above, the peer's 9.9e-6 and
  1.3e-5 below ours with grid fine, 3.4e-5 and 1.2e-5 above with medium.)

Usage: bench/dft_n4_peer_bench.py [--exe build/talvero] [--base EXE]
           [--cores 11-14] [--repeat 3] [--functionals b3lyp,pbe]
           [--carbons 10] [--peer-grid fine] [--no-peer]"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from bench_run import basis_env, run_input
from peer_table_bench import alkane_atoms

MPIEXEC = os.environ.get('MPIEXEC', 'mpiexec.hydra')
SYMBOL = {1: 'H', 6: 'C'}


def our_input(functional, atoms):
    return ('$system memory=2000 disk=-1500 $end\n'
            '$control task=energy theory=dft_n4 basis=cc-pVDZ $end\n'
            '$dft functional=%s $end\n$molecule\n cartesian\n' % functional +
            ''.join(' %d %.8f %.8f %.8f\n' % a for a in atoms) + '$end\n')


def peer_input(functional, atoms, grid):
    xc = {'b3lyp': 'b3lyp', 'pbe': 'xpbe96 cpbe96'}[functional]
    return ('start decane\nmemory total 1500 mb\n'
            'geometry units angstrom noautosym noautoz nocenter\n symmetry c1\n' +
            ''.join(' %s %.8f %.8f %.8f\n' % (SYMBOL[a[0]], a[1], a[2], a[3]) for a in atoms) +
            'end\nbasis spherical\n * library cc-pvdz\nend\n'
            'dft\n xc %s\n grid %s\n convergence energy 1e-8\n direct\nend\n'
            'task dft energy\n' % (xc, grid))


def ours(exe, text, cores, np):
    tmp = tempfile.mkdtemp(prefix='dftn4peer')
    try:
        res, wall = run_input(exe, text, np, launcher=MPIEXEC,
                              env=basis_env(MPIR_CVAR_POLLS_BEFORE_YIELD='1'), cwd=tmp,
                              path=os.path.join(tmp, 'job.inp'), outer=['taskset', '-c', cores])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    m = re.search(r'\neng> E=(\S+)\n', res.stdout)
    passes = len(re.findall(r'^ +\d+ +-\d+\.\d{10} ', res.stdout, re.M))
    return wall, float(m.group(1)) if m else None, passes


def peer(text, cores, np):
    tmp = tempfile.mkdtemp(prefix='dftn4nw')
    try:
        with open(os.path.join(tmp, 'job.nw'), 'w') as f:
            f.write(text)
        env = dict(os.environ, OMP_NUM_THREADS='1', OPENBLAS_NUM_THREADS='1')
        start = time.time()
        out = subprocess.run(['taskset', '-c', cores, 'mpirun.openmpi', '--allow-run-as-root',
                              '-np', str(np), 'nwchem', 'job.nw'], cwd=tmp, env=env,
                             capture_output=True, text=True).stdout
        wall = time.time() - start
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    m = re.search(r'Total DFT energy =\s+(\S+)', out)
    passes = len(re.findall(r'^ d= ', out, re.M))
    return wall, float(m.group(1)) if m else None, passes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--exe', default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  '..', 'build', 'talvero'))
    ap.add_argument('--base', default=None)
    ap.add_argument('--cores', default='11-14')
    ap.add_argument('--repeat', type=int, default=3)
    ap.add_argument('--functionals', default='b3lyp,pbe')
    ap.add_argument('--carbons', type=int, default=10)
    ap.add_argument('--peer-grid', default='fine')
    ap.add_argument('--no-peer', action='store_true')
    a = ap.parse_args()
    first, _, last = a.cores.partition('-')
    np = int(last) - int(first) + 1 if last else len(a.cores.split(','))
    have_peer = not a.no_peer and shutil.which('nwchem') and shutil.which('mpirun.openmpi')
    atoms = alkane_atoms(a.carbons)
    exes = [('new', os.path.abspath(a.exe))] + ([('base', os.path.abspath(a.base))] if a.base else [])
    print('C%dH%d cc-pVDZ DFT_N4, %d processes on cores %s, best of %d; peer: %s' %
          (a.carbons, 2 * a.carbons + 2, np, a.cores, a.repeat,
           'NWChem, grid %s' % a.peer_grid if have_peer else 'not run'))
    print('%-7s %-5s %8s %6s %6s %5s %18s %9s  %s' %
          ('xc', 'build', 'wall s', '/peer', '/base', 'pass', 'energy', 'E - peer', 'all walls'))
    for functional in a.functionals.split(','):
        load = open('/proc/loadavg').read().split()[0]
        runs = {name: [] for name, _ in exes}
        peer_runs = []
        for _ in range(a.repeat):
            for name, exe in exes:
                runs[name].append(ours(exe, our_input(functional, atoms), a.cores, np))
            if have_peer:
                peer_runs.append(peer(peer_input(functional, atoms, a.peer_grid), a.cores, np))
        p = min(peer_runs) if peer_runs else None
        base = min(runs['base']) if 'base' in runs else None
        for name, _ in exes:
            best = min(runs[name])
            print('%-7s %-5s %8.2f %6s %6s %5d %18.10f %9s  %s' %
                  (functional, name, best[0], '%.3f' % (best[0] / p[0]) if p else '-',
                   '%.3f' % (best[0] / base[0]) if base else '-', best[2], best[1],
                   '%.1e' % (best[1] - p[1]) if p and p[1] is not None else '-',
                   ' '.join('%.2f' % r[0] for r in runs[name])))
        if p:
            print('%-7s %-5s %8.2f %6s %6s %5d %18.10f %9s  %s' %
                  (functional, 'peer', p[0], '1', '-', p[2], p[1], '-',
                   ' '.join('%.2f' % r[0] for r in peer_runs)))
        print('  (load average %s before the row)' % load)
        sys.stdout.flush()


if __name__ == '__main__':
    main()
