"""Quillon's imaging library for Python.

Pictures are NumPy arrays of H x W x C samples, uint8 or uint16, with C = 1
(grey), 3 (RGB) or 4 (RGBA). The order is RGB in Python although the image
buffer stores colour as BGR: a loaded colour picture is a view on the
buffer with a reversed channel axis (no copy); pictures with alpha are
copied once into an interleaved array.

    import quillon
    a = quillon.load("in.jpg")            # quillon.Picture, a NumPy array
    b = quillon.blur(a, 5)                # every operation of the table
    b = quillon.curves(b, points=[(0, 0), (128, 150), (255, 255)])
    b = quillon.op(b, "flip:v")           # or written as --op takes it
    c = quillon.apply(a, {"brightness": 10, "auto_enhance": True})
    c = quillon.apply(a, "look.json")     # a preset, as --preset runs it
    quillon.save(c, "out.jpg", quality=90)

A loaded picture carries the parameters of its file (``picture.params``:
resolution, colour profile, per-format settings); operations and ``apply``
keep them, and ``save`` hands them to the writer, so the file written is the
one quillon-batch writes for the same input and settings. A plain array
saves with the writers' defaults. The work runs with the GIL released;
failures raise ``quillon.Error`` (a RuntimeError) with the library's message,
bad arguments ValueError or TypeError, a missing file FileNotFoundError.
"""

import inspect as _inspect
import os as _os

import numpy as _np

from . import _quillon

__version__ = _quillon.__version__
Error = _quillon.Error
Params = _quillon.Params
set_threads = _quillon.set_threads
threads = _quillon.threads


class Picture(_np.ndarray):
    """A NumPy array that keeps the parameters of the file it came from.

    Views, slices and arithmetic keep ``params``; ``np.asarray(picture)``
    gives the plain array.
    """

    def __array_finalize__(self, obj):
        self.params = getattr(obj, "params", None)


def _wrap(array, params):
    pic = array.view(Picture)
    pic.params = params
    return pic


def _params(array):
    return getattr(array, "params", None)


def load(source, native=False):
    """Reads a picture from a path (str or os.PathLike) or from encoded bytes
    (bytes, bytearray, memoryview); the format comes from the content.

    The readers give 8-bit RGB (RGBA with alpha), and 16-bit files (PNG,
    TIFF, PPM/PGM, JPEG 2000 without alpha) as uint16 RGB or grey, as
    quillon-batch reads files; native=True keeps 8-bit grey, and 16 bits
    with alpha, where the reader can (results then differ from
    quillon-batch's)."""
    array, params = _quillon.load(source, bool(native))
    return _wrap(array, params)


def save(array, path, format=None, quality=None):
    """Writes array to path in format (an extension such as "png"; None
    takes it from path's). quality 1..100 sets the JPEG quality. The file is
    replaced only by a complete new one."""
    _quillon.save(array, _params(array), path, format, quality)


def encode(array, format, quality=None):
    """The file save would write, as bytes."""
    return _quillon.encode(array, _params(array), format, quality)


def setting_names():
    """The settings apply takes: quillon-batch's names with '_' for '-'."""
    return [n.replace("-", "_") for n in _quillon.settings()]


def settings_list(settings):
    """A settings dict as (name, value) pairs for the library: booleans are
    buttons, other values must be integers."""
    pairs = []
    for name, value in dict(settings).items():
        if isinstance(value, (bool, _np.bool_)):
            value = int(bool(value))
        elif isinstance(value, (int, _np.integer)):
            value = int(value)
        else:
            raise ValueError(f"setting {name} takes an integer (or True/False), not {value!r}")
        pairs.append((str(name), value))
    return pairs


def apply(array, settings):
    """Runs the tool panel's chain as quillon-batch does with the same
    settings: a dict of quillon-batch setting names with '_' for '-'
    ({'brightness': 10, 'blur': 3, 'auto_enhance': True, 'red': -5}), or
    a preset: its file's path, or its JSON text (quillon-batch --preset)."""
    if isinstance(settings, (str, bytes, _os.PathLike)):
        out = _quillon.apply_preset(array, _params(array), _os.fsdecode(settings))
    else:
        out = _quillon.apply(array, _params(array), settings_list(settings))
    return _wrap(out, _params(array))


_TEXT_KINDS = ("channels", "filter", "axis")


def _points_text(points):
    """A curve's points as the table writes them: "X:Y;X:Y;..." from that
    text or from (x, y) pairs."""
    if isinstance(points, str):
        return points
    return ";".join(f"{_number(x)}:{_number(y)}" for x, y in points)


def _number(v):
    v = float(v)
    return str(int(v)) if v.is_integer() else repr(v)


def _operation(name, about, params):
    """A function for one row of the operation table: the picture first,
    then the row's parameters by their names."""
    fields = [_inspect.Parameter("image", _inspect.Parameter.POSITIONAL_ONLY)]
    # Defaults for the optional parameters, and text ones, at the end.
    trailing = True
    for pname, kind, optional, default in reversed(params):
        trailing = trailing and (optional or kind in _TEXT_KINDS or kind == "points")
        fields.insert(1, _inspect.Parameter(
            pname, _inspect.Parameter.POSITIONAL_OR_KEYWORD,
            default=default if trailing else _inspect.Parameter.empty))
    signature = _inspect.Signature(fields)

    def run(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        image = bound.arguments["image"]
        numbers, text, points = [], "", ""
        for pname, kind, _optional, _default in params:
            value = bound.arguments[pname]
            if kind in _TEXT_KINDS:
                text = str(value)
            elif kind == "points":
                points = _points_text(value)
            else:
                numbers.append(float(value))
        return _wrap(_quillon.run(image, _params(image), name, numbers, text, points),
                     _params(image))

    run.__name__ = run.__qualname__ = name
    run.__signature__ = signature
    run.__doc__ = f"{about}.\n\nquillon-batch --op {name}" + (
        ":" + ",".join(p[0] for p in params) if params else "")
    return run


def op(array, script):
    """One operation written as quillon-batch --op takes it: "blur:5",
    "flip:v", "curves:0:0;128:150;255:255,rg"."""
    return _wrap(_quillon.run_script(array, _params(array), str(script)), _params(array))


# One function per scripted row of the operation table, made when the module
# is imported: rows added to the table appear here without a change.
operations = {}
for _name, _about, _params_of in _quillon.operations():
    operations[_name] = _operation(_name, _about, _params_of)
    if _name not in globals():
        globals()[_name] = operations[_name]
del _name, _about, _params_of
