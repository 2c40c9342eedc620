"""Fixtures of the binding's tests: quillon-batch (QUILLON_BATCH, set by
ctest) and small pictures the tests write themselves."""

import os
import shutil
import subprocess

import numpy as np
import pytest

import quillon


def batch_path():
    path = os.environ.get("QUILLON_BATCH") or shutil.which("quillon-batch")
    if not path:
        pytest.skip("quillon-batch not found (set QUILLON_BATCH)")
    return path


@pytest.fixture(scope="session")
def batch():
    """Runs quillon-batch with the arguments; returns the completed process."""
    path = batch_path()

    def run(*args, check=True):
        return subprocess.run([path, *map(str, args)], capture_output=True, text=True,
                              check=check)
    return run


def make_array(h, w, c, seed, dtype=np.uint8):
    """A picture with gradients and noise, so that every operation changes it."""
    rng = np.random.default_rng(seed)
    top = 255 if dtype == np.uint8 else 65535
    y, x = np.mgrid[0:h, 0:w]
    base = np.stack([(x * top // max(w - 1, 1)), (y * top // max(h - 1, 1)),
                     ((x + y) * top // max(h + w - 2, 1))], axis=-1)[..., :c]
    if c == 4:
        base = np.concatenate([base[..., :3] if base.shape[-1] >= 3 else base,
                               np.full((h, w, 1), top // 2)], axis=-1)[..., :4]
    noise = rng.integers(-top // 16, top // 16, size=(h, w, c))
    return np.clip(base + noise, 0, top).astype(dtype)


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    """Input files of several kinds: colour JPEG and PNG, grey PNG, 16-bit
    colour PNG."""
    d = tmp_path_factory.mktemp("in")
    files = {}
    for name, arr in [("colour.png", make_array(37, 53, 3, 1)),
                      ("colour.jpg", make_array(40, 48, 3, 2)),
                      ("grey.png", make_array(31, 29, 1, 3)),
                      ("deep.png", make_array(23, 27, 3, 4, np.uint16))]:
        quillon.save(arr, d / name)
        files[name] = d / name
    return files
