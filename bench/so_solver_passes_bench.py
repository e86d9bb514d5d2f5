#!/usr/bin/env python3
"""Passes of the spin-orbital family's iterative CI and CC solvers (the S_
words) on an ordinary set of molecules, all electrons, one process:
formaldehyde, water with both O-H bonds at 1.5 times (from the reference
water), F2 at 1.5 times its bond length (1.4119 A), C2 (1.2425 A) and the
CN radical (1.1718 A, UHF), STO-3G and a few cc-pVDZ cases. For each
executable given (a build before and one after a change) it prints the
passes of every solver stage of the run (amplitudes, left vector, subspace
iterations), whether the run ended with its result ('ok') or stopped at a
pass limit ('stop'), the wall seconds and the energy.

Usage: bench/so_solver_passes_bench.py [build/talvero ...] [--quick]
(--quick: the STO-3G rows only). Geometries in bohr from angstrom with
bohr = 0.52917721067 A (those of the reference tables).

Figures of 2027-01-03 (shared machine, load about 10; [0] the build of
4977ba24: plain Jacobi steps, a subspace of 2 NE collapsed every
iteration; [1] after: DIIS over the last eight passes, the subspace grown
to eight vectors per root, more roots tracked than asked for; passes as
'amplitudes/left vector (or excited states)', or the subspace iterations;
'stop': the run stopped at a pass limit with no result; wall seconds):

  theory     molecule  basis    state  passes [0]  wall   passes [1]  wall   energy [1]
  S_CISD     h2co      STO-3G          32 stop     0.06   19 ok       0.04   -112.48822776
  S_CISD     water     STO-3G          32 stop     0.05   18 ok       0.04    -74.88521079
  S_CISD     f2        STO-3G          32 stop     0.04   15 ok       0.06   -195.97901206
  S_CISD     c2        STO-3G          32 stop     0.05   21 ok       0.07    -74.63759014
  S_CISD     cn        STO-3G          32 stop     0.07   25 ok       0.03    -91.15036290
  S_CISD     c2        STO-3G   0,3    32 stop     0.11   13 ok       0.28    -74.63759014
  S_CISD     cn        STO-3G   0,3    32 stop     0.05   16 ok       0.30    -91.15036290
  S_CID      f2        STO-3G          128 stop    0.04   12 ok       0.04   -195.97834247
  S_CCD      f2        STO-3G          128 stop    0.05   13 ok       0.04   -195.97834247
  S_CCSD     f2        STO-3G          44/256 stop 1.31   44/15 ok    1.08   -195.97901206
  S_CCSD_2   f2        STO-3G          128 stop    0.29   15/1 ok     0.08   -195.97901206
  S_CCSD_2   cn        STO-3G          128 stop    0.63   26/25 ok    0.22    -91.16960504
  S_CISDT    f2        STO-3G          32 stop     0.06   10 ok       0.04   -195.97901206
  S_CISDT    c2        STO-3G          32 stop     0.55   15 ok       0.59    -74.64725055
  S_CISDT    cn        STO-3G          32 stop     0.53   19 ok       0.66    -91.15520868
  S_CISDT1   water     STO-3G          32 stop     0.05   13 ok       0.04    -74.88557684
  S_CISDT1   c2        STO-3G          32 stop     0.32   15 ok       0.25    -74.64725055
  S_CIDD     f2        STO-3G          256 stop    2.98   11 ok       0.05   -195.97834247
  S_CCSDT    f2        STO-3G          128 stop    0.33   14 ok       0.06   -195.97901206
  S_CCSDT    c2        STO-3G          126 stop    0.79   37 ok       0.25    -74.68669777
  S_CCSDSD   f2        STO-3G   0,2    128 stop    0.10   12/9 ok     0.06   -195.97901206
  S_CISDTI   f2        STO-3G   0,3    64 stop     0.23   24 ok       1.21   (no energy)
  S_CISDTI   cn        STO-3G   0,3    64 stop     1.11   18 ok       3.28   (no energy)
  S_CISD     h2co      cc-pVDZ         32 stop     1.93   19 ok       2.19   -114.18808662
  S_CISD     f2        cc-pVDZ         32 stop     0.57   22 ok       0.58   -198.97665514
  S_CCD      f2        cc-pVDZ         128 stop    2.53   22 ok       0.55   -199.01856357
  S_CCSD     f2        cc-pVDZ         6/256 stop 33.72   6/24 ok    14.89   -199.03275704

The S_CCSD amplitudes keep their own solver (Newton-type steps, the same
outer passes); its left vector takes DIIS (256 passes without converging
before, 15 and 24 after). An S_CCD energy job solves no left vector any
more (only a caller that reads its density records asks for it), hence
one count. The two-stage words (S_CIDD, S_CCSDT) count both stages
together. The ionised states take more time per iteration than before:
they track all the 1h starts of F2 and CN (twelve and thirteen roots,
where three were asked for) so that no lower state is skipped.

Figures of 2027-01-03, later ([0] the build of eaca1562, the figures [1]
above; [1] after: S_CCSD takes DIIS-accelerated Jacobi steps over its outer
passes in place of its line-search steps, the CC steps of S_CCSD, S_CCSD_2,
S_CCSDT and S_CCSDT_N9 take the energy quotient of their excited
coefficients, the CIS+SD words dress CIS states of a definite spin
component; the stretched molecules F2 at two and three times its bond
length, N2 (1.0977 A) at two and 2.5 times; S_CISSD1 counts its g= lines
over all states):

  theory     molecule  basis    state  passes [0]  wall   passes [1]  wall   energy [1]
  S_CCSD     f2        STO-3G          44/15 ok    0.94   16/15 ok    0.05   -195.97901206
  S_CCSD_2   cn        STO-3G          26/25 ok    0.18   27/25 ok    0.19    -91.16960504
  S_CCSDT    c2        STO-3G          37 ok       0.25   39 ok       0.26    -74.68669776
  S_CCSD     f2_2      STO-3G          256 stop    5.40   24/18 ok    0.05   -195.97261347
  S_CCSD     f2_3      STO-3G          256 stop    5.39   21/20 ok    0.05   -195.97295266
  S_CCSD     n2_2      STO-3G          256 stop    9.53   25/23 ok    0.08   -107.60366232
  S_CCSD     n2_25     STO-3G          39 stop    19.55   37/35 ok    0.11   -107.64301122
  S_CCSD_2   n2_2      STO-3G          128 stop    0.55   27/21 ok    0.19   -107.60366232
  S_CCSDT    f2_3      STO-3G          28 ok       0.04   20 ok       0.04   -195.97295266
  S_CCSDT    n2_2      STO-3G          128 stop    0.88   50 ok       0.39   -107.60384918
  S_CISSD1   h2co      STO-3G   0,3    40 stop     1.30   54 ok       1.71   (no energy)
  S_CISSD1   c2        STO-3G   0,3    42 stop     0.47   55 ok       0.58   (no energy)
  S_CISSD    h2co      STO-3G   0,2    31 stop     7.86   31 stop     7.81   (no energy)
  S_CISSD    c2        STO-3G   0,3    31 stop     9.01   35 stop     9.17   (no energy)
  S_CCSD     f2        cc-pVDZ         6/24 ok    13.71   23/24 ok    3.99   -199.03275704

The other rows are unchanged. [0] on S_CCSDT f2_3 converged to another
root of the CCSD equations (no triples in F2's two virtual spin orbitals),
-195.97300992 with a doubles norm of 2.24, where the closed-shell CCSD and
psi4 give -195.97295266 (norm 1.41). The closed-shell CCSD gives the [1]
energies of S_CCSD and S_CCSD_2 (psi4 1.3.2 the same on F2 and on N2 at 2.5
times; on N2 at twice it does not converge, and NWChem 7.0.2 finds a root
1.7e-5 hartree higher). NWChem CCSDT on N2 at twice gives -107.60385191,
2.7e-6 below the [1] S_CCSDT (another root: S_CCSDT_N9 agrees with S_CCSDT
to 3e-9). The several-state S_CISSD still fills its subspace.
"""
import os
import re
import sys

from cc_bench_support import run_job

HERE = os.path.dirname(os.path.abspath(__file__))
ARGS = [a for a in sys.argv[1:] if not a.startswith('--')]
EXES = [os.path.abspath(a) for a in ARGS] or [os.path.join(HERE, '..', 'build', 'talvero')]
QUICK = '--quick' in sys.argv
BOHR = 0.52917721067


def stretched_water():
    o = (0.0, 0.0, 0.1173)
    atoms = [(8,) + o]
    for y in (0.7572, -0.7572):
        atoms.append((1, 0.0, o[1] + 1.5 * (y - o[1]), o[2] + 1.5 * (-0.4692 - o[2])))
    return atoms


MOLECULES = {
    'h2co': [(6, 0, 0, 0), (8, 0, 0, 1.2047), (1, 0, 0.93419183, -0.58170944),
             (1, 0, -0.93419183, -0.58170944)],
    'water': stretched_water(),
    'f2': [(9, 0, 0, 0), (9, 0, 0, 1.5 * 1.4119)],
    'c2': [(6, 0, 0, 0), (6, 0, 0, 1.2425)],
    'cn': [(6, 0, 0, 0), (7, 0, 0, 1.1718)],
    # Stretched to two and three times (F2), two and 2.5 times (N2, 1.0977 A).
    'f2_2': [(9, 0, 0, 0), (9, 0, 0, 2.0 * 1.4119)],
    'f2_3': [(9, 0, 0, 0), (9, 0, 0, 3.0 * 1.4119)],
    'n2_2': [(7, 0, 0, 0), (7, 0, 0, 2.0 * 1.0977)],
    'n2_25': [(7, 0, 0, 0), (7, 0, 0, 2.5 * 1.0977)],
}

# (theory, molecule, basis, state)
ROWS = [
    ('S_CISD', 'h2co', 'STO-3G', ''), ('S_CISD', 'water', 'STO-3G', ''),
    ('S_CISD', 'f2', 'STO-3G', ''), ('S_CISD', 'c2', 'STO-3G', ''),
    ('S_CISD', 'cn', 'STO-3G', ''), ('S_CISD', 'c2', 'STO-3G', '0,3'),
    ('S_CISD', 'cn', 'STO-3G', '0,3'), ('S_CID', 'f2', 'STO-3G', ''),
    ('S_CCD', 'f2', 'STO-3G', ''), ('S_CCSD', 'f2', 'STO-3G', ''),
    ('S_CCSD_2', 'f2', 'STO-3G', ''), ('S_CCSD_2', 'cn', 'STO-3G', ''),
    ('S_CISDT', 'f2', 'STO-3G', ''), ('S_CISDT', 'c2', 'STO-3G', ''),
    ('S_CISDT', 'cn', 'STO-3G', ''), ('S_CISDT1', 'water', 'STO-3G', ''),
    ('S_CISDT1', 'c2', 'STO-3G', ''), ('S_CIDD', 'f2', 'STO-3G', ''),
    ('S_CCSDT', 'f2', 'STO-3G', ''), ('S_CCSDT', 'c2', 'STO-3G', ''),
    ('S_CCSDSD', 'f2', 'STO-3G', '0,2'), ('S_CISDTI', 'f2', 'STO-3G', '0,3'),
    ('S_CISDTI', 'cn', 'STO-3G', '0,3'),
    ('S_CCSD', 'f2_2', 'STO-3G', ''), ('S_CCSD', 'f2_3', 'STO-3G', ''),
    ('S_CCSD', 'n2_2', 'STO-3G', ''), ('S_CCSD', 'n2_25', 'STO-3G', ''),
    ('S_CCSD_2', 'n2_2', 'STO-3G', ''), ('S_CCSDT', 'f2_3', 'STO-3G', ''),
    ('S_CCSDT', 'n2_2', 'STO-3G', ''),
    ('S_CISSD1', 'h2co', 'STO-3G', '0,3'), ('S_CISSD1', 'c2', 'STO-3G', '0,3'),
    ('S_CISSD', 'h2co', 'STO-3G', '0,2'), ('S_CISSD', 'c2', 'STO-3G', '0,3'),
]
if not QUICK:
    ROWS += [('S_CISD', 'h2co', 'cc-pVDZ', ''), ('S_CISD', 'f2', 'cc-pVDZ', ''),
             ('S_CCD', 'f2', 'cc-pVDZ', ''), ('S_CCSD', 'f2', 'cc-pVDZ', '')]

# The iteration lines of a run by the words' printed formats: the first
# kind found counts the amplitude (or CI, or subspace) passes; then the
# left vector's and the excited states' passes.
PRIMARY = [
    re.compile(r'\n g:\n'),                        # subspace iterations
    re.compile(r'\n g='),                           # CISSD1, all states
    re.compile(r'\n E =.*(G =|G1=)'),               # Jacobi passes
    re.compile(r'\n E= *-?\d+\.\d+,? T='),           # CCSD, CCSDT, CIDD
]
SECONDARY = [re.compile(r'\n (Z =|ZT=|G =)'), re.compile(r'\n iter=')]


def text(theory, mol, basis, state):
    mult = 2 if mol == 'cn' else 1
    s = ('$system memory=2000 disk=-2000 $end\n'
         '$control task=energy theory=%s basis=%s%s $end\n'
         '$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n'
         '$molecule units=b mult=%d\n cartesian\n'
         % (theory, basis, (' state=' + state) if state else '', mult))
    for z, x, y, w in MOLECULES[mol]:
        s += ' %d %.12f %.12f %.12f\n' % (z, x / BOHR, y / BOHR, w / BOHR)
    return s + '$end\n'


def passes(out):
    counts = []
    for pattern in PRIMARY:
        n = len(pattern.findall(out))
        if n:
            counts.append(n)
            break
    for pattern in SECONDARY:
        n = len(pattern.findall(out))
        if n:
            counts.append(n)
    return '/'.join(str(n) for n in counts) or '0'


def main():
    print('%-10s %-9s %-8s %-6s' % ('theory', 'molecule', 'basis', 'state') +
          ''.join('  %-16s %7s' % ('passes [%d]' % k, 'wall') for k in range(len(EXES))) +
          '  energy')
    for theory, mol, basis, state in ROWS:
        line = '%-10s %-9s %-8s %-6s' % (theory, mol, basis, state)
        energy = None
        for exe in EXES:
            r = run_job(exe, text(theory, mol, basis, state), 1, {}, require_energy=False)
            out = r['out']
            verdict = 'stop' if 'not converged' in out else 'ok'
            line += '  %-16s %7.2f' % ('%s %s' % (passes(out), verdict), r['wall'])
            energy = r['energy']
        print(line + '  ' + ('%.8f' % energy if energy is not None else '(no energy)'))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
