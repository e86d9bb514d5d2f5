#!/usr/bin/env python3
"""CCSD through the spin-orbital family (theory S_CCSD: amplitudes, left
vectors and response densities) on one process: the hydroxyl radical
cc-pVDZ (UHF reference) beside the spin-blocked CCSD of the same reference
(theory CCSD, restrict=0), and closed-shell water cc-pVDZ and 6-31G*
(spherical); all electrons correlated. Prints the wall and cpu seconds, the
amplitude steps (" E=" and inner lines), the left-vector passes (" ZT="),
the energy and the ratio to the peer's CCSD energy run (see PEER; the peer
is never run from here).

Usage: bench/spin_orbital_cc_bench.py [build/talvero]
(geometries: /work/shared/reference/geometries/oh.xyz and water.xyz, or
TALVERO_GEOMETRIES).

Figures of 2026-12-29 (shared machine, 15 cores, load 5 to 16, one core
each, best of 2; "steps": amplitude steps, outer and inner; "left":
left-vector passes; the energies and every printed residual norm are the
same before and after to the printed digits):

  theory  mol    basis    before  after  steps left  energy          /peer
  S_CCSD  oh     cc-pVDZ   13.36   7.55     68   43  -75.5593598079  5.28
  CCSD    oh     cc-pVDZ    0.26   0.27      -    -  -75.5593598079  0.19
  S_CCSD  water  cc-pVDZ   27.45  15.06     55   31  -76.2400994788 12.76
  S_CCSD  water  6-31G*    10.01   5.64     54   31  -76.2043430890  4.87

(wall seconds; CCSD is the spin-blocked family on the same UHF reference.)
Before: the four ring products of the doubles kernels and the whole
four-virtual ladder as matrix products over every element, the oooo
intermediate of the singles-weight term of the left vectors by an
eight-index nest, the one-index intermediates as scalar loops. After: for
exactly antisymmetric doubles (which the drivers keep, the pair product of
the singles now formed so that it is) one ring product serves for four and
the ladder runs over the pairs c < d for the elements the antisymmetrising
visit reads (the integral blocks are made antisymmetric to the last bit as
well, by reading both orders of a same-spin Coulomb integral at one place);
the oooo intermediate through a half-transformed copy; the
one-index intermediates as matrix products over blocks.

The goal of 4x the peer is not reached (5.3x for OH, 4.9x and 12.8x for water,
whose peer run is spin-adapted closed-shell CCSD). What is left is mostly the
matrix products of the quadratic doubles term (about 45 % of the run: six
calls per amplitude step and four per left pass, two (No Nv)^3 products
each) and the left-vector and density work that the peer's energy run does
not do (about half of the S_CCSD run).
"""
import os
import re
import subprocess
import sys

from cc_bench_support import molecule_group, run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXE = ARGS[0] if ARGS else os.path.join(HERE, '..', 'build', 'talvero')
KERNELS = os.path.join(os.path.dirname(os.path.abspath(EXE)), 'bench', 'spin_orbital_kernels_bench')
# Peer CCSD runs, psi4 1.3.2 by hand as a black box on one thread (psi4 -n 1;
# C1, PK integrals, no frozen core, e/d_convergence 1e-10, r_convergence
# 1e-9; the peer is never run from here): (wall, cpu) seconds of the whole
# run. UHF-CCSD of OH cc-pVDZ (-75.559359808957) of 2026-12-29; RHF-CCSD of
# water cc-pVDZ (-76.240099480267) and 6-31G* with puream (-76.204343092187)
# of 2026-12-30, whose wall seconds hold about 8.5 s of start-up waiting
# that day (its own timer gives 1 s for the CCSD step), so the ratios below
# use its cpu seconds.
PEER = {('oh', 'cc-pVDZ'): (1.43, 1.43), ('water', 'cc-pVDZ'): (10.28, 1.58),
        ('water', '6-31G*'): (9.28, 1.28)}
RUNS = 3
# (theory, molecule, basis, state): S_CC2 with state=1 follows the first
# excited state from its CIS start after the ground state.
CASES = [('S_CCSD', 'oh', 'cc-pVDZ', 0), ('CCSD', 'oh', 'cc-pVDZ', 0),
         ('S_CCSD', 'water', 'cc-pVDZ', 0), ('S_CCSD', 'water', '6-31G*', 0),
         ('S_CC2', 'water', 'cc-pVDZ', 1), ('S_CC2', 'water', '6-31G*', 1)]
if '--water' in sys.argv:
    CASES = [c for c in CASES if c[1] == 'water']


def run(theory, molecule, basis, state):
    mult = 2 if molecule == 'oh' else 1
    scf = 'restrict=0' if mult == 2 else ''
    st = ' state=%d' % state if state else ''
    text = ('$system memory=512 disk=-512 $end\n' +
            '$control task=energy theory=%s basis=%s%s $end\n' % (theory, basis, st) +
            '$scf convergence=1e-10 core=0 %s $end\n' % scf +
            '$integral cutij=1e-14 $end\n') + molecule_group(molecule, mult)
    return run_job(EXE, text, 1, {})


def kernel_times():
    """Per-call seconds of the doubles kernels by (No, Nv), from the kernel
    benchmark (random antisymmetric operands, best of 3)."""
    if not os.path.exists(KERNELS):
        return {}
    out = subprocess.run([KERNELS, '3', 'doubles'], capture_output=True, text=True).stdout
    times, size = {}, None
    for line in out.split('\n'):
        m = re.match(r' No = (\d+), Nv = (\d+)', line)
        if m:
            size = (int(m.group(1)), int(m.group(2)))
        m = re.match(r' +(so_\w+) +(\S+) s', line)
        if m and size:
            times.setdefault(m.group(1), {})[size] = float(m.group(2))
    return times


times = kernel_times()
if times:
    sizes = sorted({s for t in times.values() for s in t})
    print('per-call seconds by (No, Nv); last column: the ratio of the last size to the first')
    print('%-30s' % 'kernel' + ''.join(' %12s' % ('(%d, %d)' % s) for s in sizes) + ' %7s' % 'ratio')
    for name, t in times.items():
        print('%-30s' % name + ''.join(' %12.4f' % t.get(s, 0.0) for s in sizes) +
              ' %7.2f' % (t[sizes[-1]] / t[sizes[0]] if t.get(sizes[0]) else 0.0))
    print()
print('%-7s %-6s %-8s %2s %7s %7s %7s %6s %5s %18s %6s %6s' %
      ('theory', 'mol', 'basis', 'IE', 'wall', 'median', 'cpu', 'steps', 'left', 'energy',
       '/peer', 'cpu/p'))
for theory, molecule, basis, state in CASES:
    rows = [run(theory, molecule, basis, state) for _ in range(RUNS)]
    r = min(rows, key=lambda x: x['wall'])
    median = sorted(x['wall'] for x in rows)[len(rows) // 2]
    steps = len(re.findall(r'G=', r['out'])) - len(re.findall(r' ZT=', r['out']))
    left = len(re.findall(r' ZT=', r['out']))
    peer = PEER[(molecule, basis)]
    print('%-7s %-6s %-8s %2d %7.2f %7.2f %7.2f %6d %5d %18.10f %6.2f %6.2f' %
          (theory, molecule, basis, state, r['wall'], median, r['cpu'], steps, left, r['energy'],
           r['wall'] / peer[0], r['cpu'] / peer[1]))
    sys.stdout.flush()
