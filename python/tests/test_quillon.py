"""The Python binding against quillon-batch, byte for byte, and its own
contract: arrays in and out, metadata kept, errors as exceptions."""

import inspect
import os
import sys
import threading

import numpy as np
import pytest

import quillon
from conftest import make_array

# Arguments per operation of the table; rows added later get 2 for each
# required number (and quillon-batch is the judge of what that gives).
OP_ARGS = {
    "bcs": (20, -15, 140),
    "sharpen": (40, 3),
    "blur": (5,),
    "temperature": (4000,),
    "tint": (30,),
    "gamma": (1.8, "rg"),
    "autoenhance": (0.4, 70),
    "whitebalance": (),
    "resample": (31, 17, "lanczos3"),
    "offsets": (-20, 10, 30),
    "invert": (),
    "crop": (3, 2, 20, 15),
    "rotate": (30, "bicubic"),
    "flip": ("v",),
    "straighten": (-4.5,),
    "levels": (10, 240, 1.2, 5, 250, "rb"),
    "autolevels": ("g",),
    "curves": ("0:0;64:90;128:150;255:255", "rg"),
}

SETTINGS = [
    {"brightness": 10, "blur": 3, "auto_enhance": True, "red": -5},
    {"contrast": 25, "saturation": 160, "sharpen": 30, "gamma": 4},
    {"temperature": 3500, "tint": -40, "white_balance": True, "green": 12, "blue": -7},
]


def op_args(name):
    if name in OP_ARGS:
        return OP_ARGS[name]
    params = quillon.operations[name].__signature__.parameters
    return tuple(2 for p in list(params.values())[1:] if p.default is inspect.Parameter.empty)


def batch_settings(settings):
    args = []
    for k, v in settings.items():
        opt = "--" + k.replace("_", "-")
        if v is True:
            args.append(opt)
        else:
            args += [opt, v]
    return args


def test_load_gives_rgb_views_of_the_buffer(tmp_path):
    a = np.zeros((3, 4, 3), np.uint8)
    a[..., 0] = 250  # red
    a[1, 2] = (1, 2, 3)
    quillon.save(a, tmp_path / "red.png")
    b = quillon.load(tmp_path / "red.png")
    assert isinstance(b, quillon.Picture)
    assert b.shape == (3, 4, 3) and b.dtype == np.uint8
    np.testing.assert_array_equal(b, a)
    # A view on the buffer, not a copy.
    assert not b.flags.owndata and b.strides[2] == -1
    assert b.params.format and b.params.filename.endswith("red.png")
    with open(tmp_path / "red.png", "rb") as f:
        np.testing.assert_array_equal(quillon.load(f.read()), a)


# The PNG writer keeps 8 and 16 bits, grey and colour.
@pytest.mark.parametrize("shape,dtype", [
    ((9, 7, 1), np.uint8), ((9, 7, 3), np.uint8), ((9, 7, 4), np.uint8), ((9, 7, 1), np.uint16),
    ((9, 7, 3), np.uint16)])
def test_png_round_trip_keeps_samples(tmp_path, shape, dtype):
    a = make_array(*shape, seed=7, dtype=dtype)
    quillon.save(a, tmp_path / "x.png")
    b = quillon.load(tmp_path / "x.png", native=True)
    assert b.dtype == dtype and b.shape == shape
    np.testing.assert_array_equal(b, a)


# 16-bit files load at 16 bits without native=True, as quillon-batch reads them.
@pytest.mark.parametrize("ext", ["png", "tif", "pxm"])
@pytest.mark.parametrize("c", [1, 3])
def test_sixteen_bit_files_load_at_sixteen_bits(tmp_path, ext, c):
    if ext == "pxm":
        ext = "pgm" if c == 1 else "ppm"
    a = make_array(9, 7, c, seed=9, dtype=np.uint16)
    quillon.save(a, tmp_path / ("x." + ext))
    b = quillon.load(tmp_path / ("x." + ext))
    assert b.dtype == np.uint16 and b.shape == a.shape
    np.testing.assert_array_equal(b, a)


@pytest.mark.parametrize("c,alpha", [(3, False), (4, True)])
def test_sixteen_bit_arrays_through_an_operation(c, alpha):
    a = make_array(6, 5, c, seed=8, dtype=np.uint16)
    if alpha:
        a[..., 3] = (a[..., 3] >> 8) * 257  # the buffer keeps alpha in 8 bits
    out = quillon.invert(a)
    assert out.dtype == np.uint16 and out.shape == a.shape
    expected = 65535 - a
    if alpha:
        expected[..., 3] = a[..., 3]
    np.testing.assert_array_equal(out, expected)


def test_two_dimensional_and_strided_arrays_are_accepted(tmp_path):
    a = make_array(16, 20, 3, seed=5)
    grey = np.ascontiguousarray(a[..., 1])
    quillon.save(grey, tmp_path / "g.png")
    np.testing.assert_array_equal(quillon.load(tmp_path / "g.png")[..., 0], grey)
    part = a[::2, 1::3]  # not contiguous
    np.testing.assert_array_equal(quillon.invert(part), 255 - part)


@pytest.mark.parametrize("name", sorted(quillon.operations))
@pytest.mark.parametrize("picture", ["colour.png", "colour.jpg", "grey.png", "deep.png"])
def test_operation_matches_quillon_batch(batch, pictures, tmp_path, name, picture):
    args = op_args(name)
    ext = os.path.splitext(picture)[1]
    ref = tmp_path / ("ref" + ext)
    spec = name + (":" + ",".join(map(str, args)) if args else "")
    done = batch("--op", spec, pictures[picture], "-o", ref, check=False)
    a = quillon.load(pictures[picture])
    if done.returncode != 0:
        with pytest.raises((quillon.Error, ValueError)):
            quillon.save(quillon.operations[name](a, *args), tmp_path / ("py" + ext))
        return
    out = quillon.operations[name](a, *args)
    assert out.params is a.params
    quillon.save(out, tmp_path / ("py" + ext))
    assert (tmp_path / ("py" + ext)).read_bytes() == ref.read_bytes()


@pytest.mark.parametrize("settings", SETTINGS)
@pytest.mark.parametrize("picture", ["colour.jpg", "colour.png", "deep.png"])
def test_apply_matches_quillon_batch(batch, pictures, tmp_path, settings, picture):
    ext = os.path.splitext(picture)[1]
    ref = tmp_path / ("ref" + ext)
    batch(*batch_settings(settings), pictures[picture], "-o", ref)
    out = quillon.apply(quillon.load(pictures[picture]), settings)
    assert quillon.encode(out, ext[1:]) == ref.read_bytes()
    quillon.save(out, tmp_path / ("py" + ext))
    assert (tmp_path / ("py" + ext)).read_bytes() == ref.read_bytes()


def test_quality_and_format_as_in_the_batch(batch, pictures, tmp_path):
    (tmp_path / "d").mkdir()
    batch("--blur", 4, pictures["colour.png"], "-d", tmp_path / "d", "--format", "jpg",
          "--quality", 55)
    out = quillon.apply(quillon.load(pictures["colour.png"]), {"blur": 4})
    quillon.save(out, tmp_path / "py.out", format="jpg", quality=55)
    assert (tmp_path / "py.out").read_bytes() == (tmp_path / "d" / "colour.jpg").read_bytes()


def test_operations_take_the_table_names_as_keywords():
    a = make_array(12, 10, 3, seed=9)
    np.testing.assert_array_equal(quillon.blur(a, radius=3), quillon.blur(a, 3))
    np.testing.assert_array_equal(quillon.gamma(a, 1.5), quillon.gamma(a, gamma=1.5, channels="rgb"))
    assert list(inspect.signature(quillon.resample).parameters) == ["image", "width", "height",
                                                                     "filter"]
    with pytest.raises(TypeError):
        quillon.blur(a)
    # The input is left as it was.
    before = a.copy()
    quillon.invert(a)
    np.testing.assert_array_equal(a, before)


def test_metadata_follows_views_and_results(pictures):
    a = quillon.load(pictures["colour.jpg"])
    assert a.params.format and a.params.dpi[0] > 0
    assert a[2:10, 3:].params is a.params
    assert quillon.apply(a, {"brightness": 5}).params is a.params
    assert quillon.blur(np.asarray(a), 2).params is None


@pytest.mark.parametrize("call,error,text", [
    (lambda a: quillon.apply(a, {"brightness": 999}), ValueError, "brightness must be an integer in -255..255"),
    (lambda a: quillon.apply(a, {"no_such": 1}), ValueError, 'unknown setting "no_such"'),
    (lambda a: quillon.apply(a, {"blur": 2.5}), ValueError, "takes an integer"),
    (lambda a: quillon.gamma(a, 1.2, "xyz"), quillon.Error, "operation gamma"),
    (lambda a: quillon.resample(a, 10, 10, "nofilter"), quillon.Error, "unknown resample filter"),
    (lambda a: quillon.load(b"not a picture"), quillon.Error, "cannot read"),
    (lambda a: quillon.load("/no/such/file.png"), FileNotFoundError, "no such file"),
    (lambda a: quillon.blur(a.astype(np.float32), 2), TypeError, "uint8 or uint16"),
    (lambda a: quillon.blur(a[..., :2], 2), ValueError, "1, 3 or 4 channels"),
    (lambda a: quillon.encode(a, "xyz"), quillon.Error, 'no writer for format "xyz"'),
    (lambda a: quillon.save(a, "out.png", quality=0), ValueError, "quality"),
])
def test_errors_carry_the_library_message(call, error, text):
    a = make_array(8, 8, 3, seed=1)
    with pytest.raises(error) as e:
        call(a)
    assert text in str(e.value)


def test_failed_save_writes_nothing(tmp_path):
    with pytest.raises(quillon.Error):
        quillon.save(make_array(4, 4, 3, seed=2), tmp_path / "x.unknownext")
    assert list(tmp_path.iterdir()) == []


PRESET = ('{"version": 1, "settings": {"brightness": 10, "auto-enhance": true},'
          ' "steps": ["flip:v", "curves:0:0;128:150;255:255", "crop:2,3,30,20"]}')


@pytest.mark.parametrize("as_text", [False, True])
def test_preset_gives_the_bytes_of_batch_preset(batch, pictures, tmp_path, as_text):
    preset = tmp_path / "p.json"
    preset.write_text(PRESET)
    batch("--preset", preset, pictures["colour.png"], "-o", tmp_path / "ref.png")
    a = quillon.load(pictures["colour.png"])
    out = quillon.apply(a, PRESET if as_text else preset)
    assert out.params is a.params
    quillon.save(out, tmp_path / "py.png")
    assert (tmp_path / "py.png").read_bytes() == (tmp_path / "ref.png").read_bytes()


@pytest.mark.parametrize("preset,text", [
    ('{"brightness": 10}', "version"),  # no version
    ('{"version": 1, "brightness": 10}', "brightness"),  # a field this version does not know
    ('{"version": 2}', "version"),
    ('{"version": 1, "steps": ["nosuchop"]}', "nosuchop"),
])
def test_bad_presets_are_refused_naming_the_field(preset, text):
    with pytest.raises(quillon.Error, match=text):
        quillon.apply(make_array(6, 6, 3, seed=4), preset)


def test_a_missing_preset_file_is_an_error(tmp_path):
    with pytest.raises(quillon.Error, match="cannot read"):
        quillon.apply(make_array(6, 6, 3, seed=4), tmp_path / "none.json")


def test_curves_points_as_pairs_text_or_script():
    a = make_array(20, 24, 3, seed=6)
    pairs = quillon.curves(a, points=[(0, 0), (128, 150), (255, 255)])
    np.testing.assert_array_equal(pairs, quillon.curves(a, "0:0;128:150;255:255"))
    np.testing.assert_array_equal(pairs, quillon.op(a, "curves:0:0;128:150;255:255"))
    assert not np.array_equal(pairs, a)
    np.testing.assert_array_equal(quillon.curves(a), a)  # the default curve changes nothing
    np.testing.assert_array_equal(quillon.flip(a, "h"), a[:, ::-1])
    np.testing.assert_array_equal(quillon.op(a, "flip:v"), a[::-1])
    np.testing.assert_array_equal(quillon.flip(a), a[:, ::-1])
    with pytest.raises(quillon.Error, match="nosuch"):
        quillon.op(a, "nosuch:1")


def test_thread_count_leaves_the_bytes(pictures):
    a = quillon.load(pictures["colour.png"])
    outs = []
    for n in (1, 3):
        quillon.set_threads(n)
        outs.append(quillon.encode(quillon.apply(a, SETTINGS[1]), "png"))
    quillon.set_threads(0)
    assert outs[0] == outs[1]


@pytest.mark.parametrize("name", ["testorig.jpg", "testimgp.jpg", "testimggray.jpg"])
def test_file_metadata_is_kept_as_the_batch_keeps_it(batch, tmp_path, name):
    src = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "jpeg",
                       "libjpeg-turbo", name)
    a = quillon.load(src)
    info = batch("--info", src).stdout
    assert f"{a.params.dpi[0]} x {a.params.dpi[1]} dpi" in info
    for ext in ("jpg", "png", "tif"):
        ref = tmp_path / ("ref." + ext)
        batch("--sharpen", 25, src, "-o", ref)
        out = tmp_path / ("py." + ext)
        quillon.save(quillon.apply(a, {"sharpen": 25}), out)
        assert out.read_bytes() == ref.read_bytes(), ext


def test_the_gil_is_released_during_the_work():
    # With a switch interval this long the interpreter never takes the GIL
    # from the main thread: the waiting thread runs during the call only if
    # the call lets the GIL go.
    a = make_array(1500, 2000, 3, seed=3)
    state = {"in_call": False, "seen": None}
    go = threading.Event()

    def watcher():
        go.wait()
        state["seen"] = state["in_call"]

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        t = threading.Thread(target=watcher)
        t.start()
        go.set()
        state["in_call"] = True
        quillon.blur(a, 30)
        state["in_call"] = False
        t.join()
    finally:
        sys.setswitchinterval(old)
    assert state["seen"] is True


@pytest.mark.parametrize("name,turns", [("hopper_orientation_6.jpg", -1),
                                        ("orientation_rectangle.jpg", 1)])
def test_load_turns_pictures_upright_as_the_batch_does(batch, tmp_path, name, turns):
    src = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "jpeg",
                       "pillow", name)
    a = quillon.load(src)
    # BMP holds no orientation tag: what it gets is what is shown.
    batch(src, "-o", tmp_path / "up.bmp")
    batch("--keep-orientation", src, "-o", tmp_path / "stored.bmp")
    np.testing.assert_array_equal(a, quillon.load(tmp_path / "up.bmp"))
    stored = np.asarray(quillon.load(tmp_path / "stored.bmp"))
    np.testing.assert_array_equal(a, np.rot90(stored, k=turns))
