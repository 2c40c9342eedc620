"""The recipes of docs/scaling.md, run as written: each block marked
`<!-- recipe: NAME -->` runs in a folder with photos/, and out/ must hold
the same files as one quillon-batch -d run."""

import json
import os
import re
import shutil
import subprocess
import sys

import pytest

import quillon
from conftest import batch_path, make_array

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "scaling.md")


def recipes():
    text = open(DOC, encoding="utf-8").read()
    found = re.findall(r"<!-- recipe: (\w+) -->\n```(\w+)\n(.*?)```", text, re.S)
    return {name: (lang, body) for name, lang, body in found}


# How the test runs each recipe: the environments of its runs (one per
# array task for the cluster recipes), and what it needs installed.
RUNS = {
    "jobs": ([{}], None),
    "xargs": ([{}], None),
    "parallel": ([{}], "parallel"),
    "slurm": ([{"SLURM_ARRAY_TASK_ID": str(i), "SLURM_ARRAY_TASK_COUNT": "3"} for i in range(3)],
              None),
    "kubernetes": ([{"JOB_COMPLETION_INDEX": str(i), "SHARDS": "4"} for i in range(4)], None),
    "dask": ([{}], "distributed"),
}
# The list the array recipes share, made once as the document says.
MAKE_LIST = "find photos -name '*.png' | sort > list.txt"


def test_every_recipe_is_run():
    assert sorted(recipes()) == sorted(RUNS)
    assert MAKE_LIST in open(DOC, encoding="utf-8").read()


@pytest.fixture(scope="module")
def photos(tmp_path_factory):
    d = tmp_path_factory.mktemp("photos")
    for i in range(11):
        quillon.save(make_array(30 + i, 41, 3, seed=200 + i), d / f"p{i:02d}.png")
    ref = tmp_path_factory.mktemp("ref")
    subprocess.run([batch_path(), "--auto-enhance", "--blur", "3", *sorted(map(str, d.iterdir())),
                    "-d", ref, "--format", "jpg"], check=True)
    return d, ref


@pytest.mark.parametrize("name", sorted(RUNS))
def test_recipe_gives_the_batch_files(photos, tmp_path, name):
    envs, needs = RUNS[name]
    if needs == "parallel" and not shutil.which("parallel"):
        pytest.skip("GNU parallel is not installed")
    if needs == "distributed":
        pytest.importorskip("distributed")
    lang, body = recipes()[name]
    src, ref = photos
    shutil.copytree(src, tmp_path / "photos")
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(batch_path()) + os.pathsep + env["PATH"]
    env.pop("DASK_SCHEDULER", None)
    env.pop("HOSTS", None)
    subprocess.run(["bash", "-c", MAKE_LIST], cwd=tmp_path, check=True)
    for extra in envs:
        if lang == "python":
            cmd = [sys.executable, "-c", body]
        else:
            cmd = ["bash", "-euo", "pipefail", "-c", body]
        subprocess.run(cmd, cwd=tmp_path, env={**env, **extra}, check=True, timeout=120)
    assert sorted(os.listdir(tmp_path / "out")) == sorted(os.listdir(ref))
    # The cluster recipes' manifests: together one ok line per picture.
    manifests = sorted(tmp_path.glob("manifest-*.jsonl"))
    if name in ("slurm", "kubernetes"):
        assert len(manifests) == len(envs)
        records = [json.loads(line) for m in manifests for line in m.read_text().splitlines()]
        assert sorted(os.path.basename(r["output"]) for r in records) == sorted(os.listdir(ref))
        assert all(r["status"] == "ok" for r in records)
    for n in os.listdir(ref):
        assert (tmp_path / "out" / n).read_bytes() == (ref / n).read_bytes(), n
