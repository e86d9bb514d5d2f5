"""Shared pieces of the benchmarks that run the program on an input: the
default executable, the molecule group of a reference geometry, one timed
run of an input text on one process or under the MPI launcher, and the
timer lines of the run's output."""
import os
import re
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_EXE = os.path.join(HERE, '..', 'build', 'talvero')
GEOMETRIES = os.environ.get('TALVERO_GEOMETRIES', '/work/shared/reference/geometries')
Z = {'H': 1, 'C': 6, 'N': 7, 'O': 8}
# Water near its experimental geometry (angstrom), as the text of an xyz file.
WATER_XYZ = '3\nwater\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\nH 0.0 -0.7572 -0.4692\n'


def xyz_atoms(name, text=None):
    """The atom rows (symbol, x, y, z as strings) of the xyz text, by
    default the reference geometry of the name."""
    if text is None:
        text = open(os.path.join(GEOMETRIES, name + '.xyz')).read()
    lines = text.split('\n')
    return [l.split() for l in lines[2:2 + int(lines[0])]]


def molecule_group(name, sets='', text=None, head='$molecule'):
    """The cartesian molecule group of a geometry (see xyz_atoms), with the
    basis sets line sets if given, under the group line head."""
    return (head + '\n cartesian\n' + (' set = %s\n' % sets if sets else '') +
            ''.join(' %d %s %s %s\n' % (Z[a[0]], a[1], a[2], a[3])
                    for a in xyz_atoms(name, text)) + '$end\n')


def basis_env(keep=False, **extra):
    """The environment of a run with the library of the source tree's
    data/basis (and the extra variables); keep leaves a library already set
    in the environment."""
    env = dict(os.environ, **extra)
    if not (keep and 'basis' in env):
        env['basis'] = os.path.join(HERE, '..', 'data', 'basis')
    return env


def command(exe, path, np, launcher='mpiexec', wrapper=(), outer=()):
    """The command line of exe on the input path: on np > 1 processes under
    the launcher, the wrapper (e.g. GNU time of each process) just before
    exe, the outer command (e.g. GNU time of the whole run) before all."""
    return (list(outer) + ([] if np == 1 else [launcher, '-n', str(np)]) + list(wrapper) +
            [exe, path])


def run_input(exe, text, np=1, launcher='mpiexec', env=None, cwd=None, path=None,
              wrapper=(), outer=(), clock=time.time):
    """Runs exe on the input text on np processes: (completed process, wall
    seconds by clock). The text goes to path, or to a temporary .inp file
    that is removed after the run; env None keeps this environment."""
    if path is None:
        with tempfile.NamedTemporaryFile('w', suffix='.inp', delete=False) as f:
            f.write(text)
        inp = f.name
    else:
        with open(path, 'w') as f:
            f.write(text)
        inp = path
    start = clock()
    res = subprocess.run(command(exe, inp, np, launcher, wrapper, outer), capture_output=True,
                         text=True, env=env, cwd=cwd)
    wall = clock() - start
    if path is None:
        os.unlink(inp)
    return res, wall


def run_output(exe, text, np=1, **options):
    """The standard output and wall seconds of run_input, run with the
    library of basis_env."""
    options.setdefault('env', basis_env())
    res, wall = run_input(exe, text, np, **options)
    return res.stdout, wall


def timer_rows(out, name):
    """(cpu, wall) seconds of every timer line of the name: " time: <name>
    : cpu [ cpu of each process ] percent% wall" (one process prints no
    bracket)."""
    rows = re.findall(r' time: %s\s*:\s*(\S+)\s+(?:\[[^\]\n]*\]\s+)?\S+\s+(\S+)\n' %
                      re.escape(name), out)
    return [(float(c), float(w)) for c, w in rows]


def timer(out, name, column='wall', which='first', missing=0.0):
    """The cpu or wall seconds of the name's first, last or largest timer
    line (missing when there is none)."""
    values = [r[0 if column == 'cpu' else 1] for r in timer_rows(out, name)]
    if not values:
        return missing
    return max(values) if which == 'max' else values[-1] if which == 'last' else values[0]


def take_option(args, name, default=None):
    """The value after the option name in the list args (both removed from
    it), or the default when args does not hold the name."""
    if name not in args:
        return default
    at = args.index(name)
    value = args[at + 1]
    del args[at:at + 2]
    return value
