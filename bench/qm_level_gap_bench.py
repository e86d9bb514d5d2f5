#!/usr/bin/env python3
"""The level gap of the QM model's parameter sets at size: the dense model
(theory QM, which diagonalises its Fock matrix) on alkane chains CnH2n+2
and randomly turned water clusters (bench/qm_bench_support.py), with the
highest occupied and lowest empty level of its converged orbitals (read
from the run's `save=` orbital file) and their gap, beside what the
large-system run (theory QM_N2, --n2) reports of its levels (the "mu
moved" line or the no-gap message), and the one-centre mu it starts from.
A density-matrix method with a cut-off needs a gap: where the dense model
has none, the set, not the large-system path, is at fault.

--set=tests (the tests' H/C and large-system H/O sets, as the benchmarks
take them: model 2 with exchange; default) or --set=gapped (the same with
the bond records of tests/support/qm_sections.hpp that keep a gap at size);
--model=M puts model M on the m line of both (0: the one-electron levels).

Figures of 2027-01-02 (iterations=100; the gap in hartree, "-" where the
dense SCF does not converge; the large-system run's named levels):
  molecule  atoms  tests model 0  tests (model 2 K)         gapped
  C4H10        14     5.4e-3      0.302                     0.657
  C10H22       32       -         0.173 (n2: mu moved,      -
                                  levels -0.679, -0.280)
  C16H34       50     5.6e-4      -     (n2: mu moved,      0.671
                                  levels -0.613, -0.418)
  C32H66       98     1.5e-4      -     (n2 not converged)  0.671
  C66H134     200     3.5e-5      -     (n2: no gap, both   0.671
                                  levels -0.3559)
  (H2O)8       24     0.078       0.411                     0.785
  (H2O)32      96     0.075       0.253                     0.745
  (H2O)67     201     0.073       0.173                     0.706
  (H2O)134    402     0.073       -                         0.677
With the gapped set the highest level stays below mu (alkanes -0.728
against -0.450; waters -0.678, -0.657, -0.632, -0.621 against -0.6) and
theory QM_N2 converges without a move of mu, to the dense energy for the
alkanes and for the waters inside the cut-off (the larger clusters differ
by the set's far form).

Usage: bench/qm_level_gap_bench.py [--exe=build/talvero] [--set=tests]
           [--model=0] [--alkanes=16,32] [--waters=32,67] [--n2] [--scf="iterations=100"]"""
import os
import re
import struct
import sys
import tempfile

from qm_bench_support import alkane, bench_sections, random_water_cluster, run_qm_input

HERE = os.path.dirname(os.path.abspath(__file__))
OPTIONS = dict(a[2:].split('=', 1) for a in sys.argv[1:] if a.startswith('--') and '=' in a)
EXE = OPTIONS.get('exe', os.path.join(HERE, '..', 'build', 'talvero'))
ALKANES = [int(x) for x in OPTIONS.get('alkanes', '16,32').split(',') if x]
WATERS = [int(x) for x in OPTIONS.get('waters', '32,67').split(',') if x]
SCF = OPTIONS.get('scf', 'iterations=100')
SET = OPTIONS.get('set', 'tests')
MODEL = OPTIONS.get('model')
N2 = '--n2' in sys.argv[1:]
VALENCE = {1: 1, 6: 4, 8: 6}


def dense_levels(atoms, lib):
    """(HOMO, LUMO, energy, iterations) of the converged dense run, or
    None when it does not converge."""
    with tempfile.NamedTemporaryFile(suffix='.orb', delete=False) as f:
        save = f.name
    res, wall = run_qm_input(EXE, atoms, lib, 'qm', 1, SCF, control='save=' + save)
    levels = None
    if res.returncode == 0 and os.path.getsize(save) > 4:
        data = open(save, 'rb').read()
        n = struct.unpack('<i', data[:4])[0]
        e = sorted(struct.unpack('<%dd' % n, data[4:4 + 8 * n]))
        na = sum(VALENCE[a[0]] for a in atoms) // 2
        energy = float(re.findall(r'eng> E=\s*(\S+)', res.stdout)[-1])
        levels = (e[na - 1], e[na], energy, wall)
    os.unlink(save)
    return levels


def n2_levels(atoms, lib):
    """The large-system run's start mu, the levels it names and its end."""
    res, wall = run_qm_input(EXE, atoms, lib, 'qm_n2', 1, SCF)
    text = res.stdout + res.stderr
    mu = re.search(r' mu=\s*(\S+)', text)
    named = re.findall(r'levels (-?\d+\.\d+) and (-?\d+\.\d+)\)|leave no gap \((-?\d+\.\d+), (-?\d+\.\d+)\)'
                       r'|at (-?\d+\.\d+) and (-?\d+\.\d+)\)', text)
    named = [tuple(v for v in m if v) for m in named]
    e = re.findall(r'eng> E=\s*(\S+)', res.stdout)
    return (float(mu.group(1)) if mu else float('nan'), named[-1] if named else ('-', '-'),
            float(e[-1]) if e and res.returncode == 0 else float('nan'), res.returncode, wall)


def main():
    hc, ho = bench_sections(SET)
    if MODEL is not None:
        hc, ho = (re.sub(r'^m -?\d+ ', 'm %s ' % MODEL, t, count=1, flags=re.M) for t in (hc, ho))
    libs = []
    for text in (hc, ho):
        with tempfile.NamedTemporaryFile('w', suffix='.lib', delete=False) as f:
            f.write(text + '\n')
            libs.append(f.name)
    cases = [('C%dH%d' % (n, 2 * n + 2), alkane(n), libs[0]) for n in ALKANES]
    cases += [('(H2O)%d' % n, random_water_cluster(n), libs[1]) for n in WATERS]
    print('set %s, model %s; load average %.2f %.2f %.2f' % (SET, MODEL or 'of the set', *os.getloadavg()))
    print('%-10s %6s %11s %11s %9s %17s %7s %11s %22s %17s %4s' %
          ('molecule', 'atoms', 'HOMO', 'LUMO', 'gap', 'E dense', 's', 'n2 mu', 'n2 levels', 'E n2', 'rc'))
    for name, atoms, lib in cases:
        d = dense_levels(atoms, lib)
        row = '%-10s %6d ' % (name, len(atoms))
        if d:
            row += '%11.6f %11.6f %9.6f %17.8f %7.1f' % (d[0], d[1], d[1] - d[0], d[2], d[3])
        else:
            row += '%11s %11s %9s %17s %7s' % ('-', '-', '-', 'not converged', '-')
        if N2:
            mu, named, e, rc, wall = n2_levels(atoms, lib)
            row += ' %11.6f %22s %17.8f %4d' % (mu, '%s %s' % named, e, rc)
        print(row, flush=True)
    for lib in libs:
        os.unlink(lib)
    print('load average %.2f %.2f %.2f' % os.getloadavg())


main()
