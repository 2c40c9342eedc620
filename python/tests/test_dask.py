"""quillon.dask against quillon-batch: a local cluster of three worker
processes on the loopback interface, one of them killed during the run."""

import hashlib
import json
import os
import signal
import threading
import time

import pytest

distributed = pytest.importorskip("distributed")

import quillon  # noqa: E402
import quillon.dask as qd  # noqa: E402
from conftest import make_array  # noqa: E402

SETTINGS = {"brightness": 10, "blur": 3, "auto_enhance": True, "red": -5}
BATCH_SETTINGS = ["--brightness", 10, "--blur", 3, "--auto-enhance", "--red", -5]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    d = tmp_path_factory.mktemp("many")
    paths = []
    for i in range(60):
        p = d / f"pic{i:02d}.png"
        quillon.save(make_array(480 + i % 5, 640, 3, seed=100 + i), p)
        paths.append(str(p))
    return paths


@pytest.fixture(scope="module")
def reference(batch, inputs, tmp_path_factory):
    out = tmp_path_factory.mktemp("ref")
    batch(*BATCH_SETTINGS, "--threads", 2, *inputs, "-d", out, "--format", "jpg")
    return out


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as c:
        yield c


def kill_a_busy_worker(client, out_dir, deadline):
    """Kills (SIGKILL) a worker that is running a task, once some outputs are
    written; returns how many outputs there were then."""
    pids = client.run(os.getpid)
    while time.monotonic() < deadline:
        busy = [w for w, tasks in client.processing().items() if tasks and w in pids]
        written = len([n for n in os.listdir(out_dir) if n.endswith(".jpg")])
        if busy and written >= 3:
            os.kill(pids[busy[0]], signal.SIGKILL)
            return written
        time.sleep(0.005)
    raise AssertionError("no busy worker to kill")


def test_same_bytes_as_quillon_batch_with_a_worker_killed(client, inputs, reference, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    result = {}

    def run():
        try:
            result["records"] = qd.process(inputs, out, SETTINGS, client=client, format="jpg")
        except BaseException as e:  # handed to the test's thread
            result["error"] = e

    t = threading.Thread(target=run)
    t.start()
    written = kill_a_busy_worker(client, out, time.monotonic() + 30)
    t.join(120)
    assert not t.is_alive()
    assert "error" not in result, result.get("error")
    assert written < len(inputs), "the run ended before the worker was killed"

    records = result["records"]
    assert [r["input"] for r in records] == inputs
    expected = sorted(os.listdir(reference))
    assert sorted(os.listdir(out)) == expected  # no partial or temporary file left
    for r in records:
        name = os.path.basename(r["output"])
        data = (out / name).read_bytes()
        assert r["status"] == "ok" and r["error"] == ""
        assert data == (reference / name).read_bytes(), name
        assert r["bytes"] == len(data) and r["sha256"] == hashlib.sha256(data).hexdigest()


def test_manifest_skipped_and_failed_files(batch, client, inputs, tmp_path):
    out = tmp_path / "out"
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"not a picture")
    paths = inputs[:4] + [str(bad)]
    out.mkdir()
    (out / "pic01.png").write_bytes(b"old")
    manifest = tmp_path / "m.jsonl"
    records = qd.process(paths, out, {"blur": 2}, client=client, skip_existing=True,
                         manifest=str(manifest), group=2)
    lines = [json.loads(line) for line in manifest.read_text().splitlines()]
    assert lines == records
    status = {os.path.basename(r["input"]): r["status"] for r in records}
    assert status == {"pic00.png": "ok", "pic01.png": "skipped", "pic02.png": "ok",
                      "pic03.png": "ok", "bad.png": "failed"}
    assert (out / "pic01.png").read_bytes() == b"old"
    failed = records[-1]
    assert "bad.png" in failed["error"] and "cannot read" in failed["error"]
    assert not (out / "bad.png").exists()
    for r in records:
        if r["status"] == "ok":
            data = open(r["output"], "rb").read()
            assert r["sha256"] == hashlib.sha256(data).hexdigest()
    # quillon-batch --manifest over the same work: the same records, field
    # for field and in the same order, but for the time taken.
    (out / "pic01.png").write_bytes(b"old")
    for r in records:
        if r["status"] == "ok":
            os.unlink(r["output"])
    done = batch("--blur", 2, *paths, "-d", out, "--skip-existing", "--manifest", "-",
                 check=False)
    assert done.returncode == 1
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert [list(r) for r in lines] == [list(r) for r in records]
    for a, b in zip(lines, records):
        a.pop("seconds"), b.pop("seconds")
        if a["status"] == "failed":  # the same reason, in the batch's words
            assert a["error"].startswith(b["error"].split(": cannot read")[0] + ": cannot read")
            a.pop("error"), b.pop("error")
        assert a == b


def test_a_preset_gives_the_bytes_of_batch_preset(batch, client, inputs, tmp_path):
    preset = tmp_path / "p.json"
    preset.write_text('{"version": 1, "settings": {"blur": 2}, "steps": ["flip:h"]}')
    (tmp_path / "ref").mkdir()
    batch("--preset", preset, *inputs[:3], "-d", tmp_path / "ref", "--format", "png")
    for source in (preset, preset.read_text()):
        out = tmp_path / "out"
        records = qd.process(inputs[:3], out, source, client=client, format="png")
        assert [r["status"] for r in records] == ["ok"] * 3
        for r in records:
            ref = tmp_path / "ref" / os.path.basename(r["output"])
            assert open(r["output"], "rb").read() == ref.read_bytes()
    with pytest.raises(ValueError, match="version"):
        qd.process(inputs[:1], tmp_path / "bad", '{"version": 9}', client=client)


def test_colliding_outputs_are_refused_before_any_work(tmp_path):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    paths = [str(tmp_path / "a" / "x.png"), str(tmp_path / "b" / "x.png")]
    with pytest.raises(ValueError) as e:
        qd.process(paths, tmp_path / "out", {}, client=object())
    assert paths[0] in str(e.value) and paths[1] in str(e.value)
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("kwargs,error", [
    ({"format": "nosuch"}, ValueError), ({"quality": 0}, ValueError), ({"jobs": 3}, TypeError),
    ({"settings": {"brightness": 1000}}, ValueError)])
def test_bad_options_are_refused(tmp_path, kwargs, error):
    settings = kwargs.pop("settings", {})
    with pytest.raises(error):
        qd.process([str(tmp_path / "x.png")], tmp_path / "out", settings, client=object(),
                   **kwargs)
    assert not (tmp_path / "out").exists()


def test_atomic_write_keeps_the_old_file_when_it_fails(tmp_path):
    target = tmp_path / "t.png"
    target.write_bytes(b"old")
    with pytest.raises(TypeError):
        qd.write_atomic(str(target), "text is not bytes")
    assert target.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["t.png"]
    qd.write_atomic(str(target), b"new")
    assert target.read_bytes() == b"new" and os.listdir(tmp_path) == ["t.png"]


def test_output_names_follow_the_batch():
    assert qd.output_name("/a/b/pic.PNG", "/o") == "/o/pic.PNG"
    assert qd.output_name("/a/b/pic.tar.png", "/o", "jpg") == "/o/pic.tar.jpg"
    assert qd.output_name("noext", "o", ".webp") == os.path.join("o", "noext.webp")
