"""quillon-batch's work on a Dask distributed cluster.

    from quillon.dask import process
    records = process(paths, "out", {"brightness": 10, "auto_enhance": True},
                      format="png")

Each task reads its files, runs the settings' chain (what ``quillon.apply``
and quillon-batch run), encodes, and writes every output atomically: the
bytes go into a temporary file in the target folder that is renamed over
the target only when complete. A task is a pure function of its inputs, so
when a worker dies and the scheduler runs its tasks again elsewhere, they
write the same bytes; a reader never sees a partial output, and temporary
files a dead worker left are removed before ``process`` returns.

Outputs are named as ``quillon-batch -d OUT_DIR [--format EXT]`` names them:
the input's file name in OUT_DIR, its extension replaced by the format when
one is given. Each task returns one manifest record per file, as
quillon-batch's ``--manifest`` writes them: input, output, status ("ok",
"skipped", "failed"), error, seconds, bytes, sha256; the manifest file's
lines are written by quillon-batch's own code (``_quillon.manifest_line``).
"""

import glob
import hashlib
import os
import tempfile
import time

from . import _quillon, settings_list

_PART = ".quillon-part"
_OPTIONS = {"format", "quality", "threads", "group", "skip_existing", "manifest"}


def output_name(path, out_dir, format=None):
    """Where quillon-batch -d out_dir [--format format] writes path."""
    name = os.path.basename(os.fspath(path))
    if format:
        name = os.path.splitext(name)[0] + "." + format.lstrip(".")
    return os.path.join(os.fspath(out_dir), name)


def write_atomic(target, data):
    """Writes data to target through a temporary file in target's folder,
    renamed over it once complete. A process killed on the way leaves the
    target as it was (the rename is atomic); like quillon-batch, it does not
    wait for the disk (no fsync), which only a crash of the machine needs."""
    folder, name = os.path.split(target)
    fd, tmp = tempfile.mkstemp(prefix="." + name + ".", suffix=_PART, dir=folder or ".")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, target)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def _record(src, dst, status, error="", seconds=0.0, data=None):
    return {"input": src, "output": dst, "status": status, "error": error,
            "seconds": round(seconds, 6), "bytes": len(data) if data is not None else 0,
            "sha256": hashlib.sha256(data).hexdigest() if data is not None else ""}


def process_files(pairs, settings, format=None, quality=None, threads=1, skip_existing=False,
                  preset=""):
    """The body of one task: each (input, output) pair read, adjusted, encoded
    and written; one manifest record per pair. Failures of one file are
    recorded and do not stop the others."""
    if threads:
        _quillon.set_threads(threads)
    records = []
    for src, dst in pairs:
        start = time.perf_counter()
        if skip_existing and os.path.exists(dst):
            records.append(_record(src, dst, "skipped"))
            continue
        ext = format or os.path.splitext(dst)[1].lstrip(".")
        try:
            data = _quillon.process_file(src, settings, ext, quality, preset)
            write_atomic(dst, data)
        except Exception as e:  # the file's failure goes into its record
            records.append(_record(src, dst, "failed", f"{src}: {e}",
                                   time.perf_counter() - start))
            continue
        records.append(_record(src, dst, "ok", "", time.perf_counter() - start, data))
    return records


def plan(paths, out_dir, format=None):
    """(input, output) pairs in the order given; two inputs that would write
    the same output are refused before any work, naming both."""
    if format and not _quillon.writable(format):
        raise ValueError(f"no writer for format \"{format}\"")
    pairs, seen = [], {}
    for p in paths:
        src = os.fspath(p)
        dst = output_name(src, out_dir, format)
        if not format and not _quillon.writable(os.path.splitext(dst)[1]):
            raise ValueError(f"{dst}: no writer for its extension; give format=")
        key = os.path.normpath(dst)
        if key in seen:
            raise ValueError(f"{seen[key]} and {src} would both write {dst}")
        seen[key] = src
        pairs.append((src, dst))
    return pairs


def _local_client():
    from distributed import Client, LocalCluster
    cluster = LocalCluster(host="127.0.0.1", processes=True, threads_per_worker=1,
                           dashboard_address=None)
    return Client(cluster), cluster


def process(paths, out_dir, settings=None, client=None, **batch_options):
    """Runs the batch over paths on a Dask cluster; returns the manifest
    records in the order of paths.

    settings: as for quillon.apply (a dict of quillon-batch setting names,
    or a preset's path or JSON text).
    client: a distributed.Client; None takes the current one, or starts a
    local cluster on the loopback interface for the call.
    batch_options: format="png" (as --format), quality=90 (as --quality),
    skip_existing=True (as --skip-existing), manifest=PATH (JSON lines, as
    --manifest), group=N files per task (default 1), threads=N kernel
    threads per task (default 1: the cluster's workers already run side by
    side; the bytes do not depend on it).
    """
    unknown = set(batch_options) - _OPTIONS
    if unknown:
        raise TypeError(f"unknown batch options: {', '.join(sorted(unknown))}")
    preset = ""
    if isinstance(settings, (str, bytes, os.PathLike)):
        # A preset path or JSON text: checked here, read by each task as
        # quillon-batch --preset reads it (the text goes along, so the
        # workers need not see the file).
        preset = os.fsdecode(settings)
        if not preset.lstrip().startswith("{"):
            with open(preset, encoding="utf-8") as f:
                preset = f.read()
        _quillon.check_preset(preset)
        settings = None
    fmt = batch_options.get("format")
    quality = batch_options.get("quality")
    if quality is not None and not 1 <= int(quality) <= 100:
        raise ValueError("quality must be an integer in 1..100")
    group = int(batch_options.get("group", 1))
    if group < 1:
        raise ValueError("group must be at least 1")
    pairs = plan(paths, out_dir, fmt)
    chain = settings_list(settings or {})
    _quillon.check_settings(chain)
    os.makedirs(out_dir, exist_ok=True)

    own = None
    if client is None:
        try:
            from distributed import get_client
            client = get_client()
        except ValueError:
            client, own = _local_client()
    try:
        groups = [pairs[i:i + group] for i in range(0, len(pairs), group)]
        futures = client.map(process_files, groups, settings=chain, format=fmt,
                             quality=quality, threads=batch_options.get("threads", 1),
                             skip_existing=bool(batch_options.get("skip_existing", False)),
                             preset=preset, pure=False)
        records = [r for rs in client.gather(futures) for r in rs]
    finally:
        if own is not None:
            client.close()
            own.close()
    # Temporary files of tasks whose worker died before the rename.
    for _src, dst in pairs:
        folder, name = os.path.split(dst)
        for tmp in glob.glob(os.path.join(glob.escape(folder or "."),
                                          "." + glob.escape(name) + ".*" + _PART)):
            try:
                os.unlink(tmp)
            except OSError:
                pass
    manifest = batch_options.get("manifest")
    if manifest:
        with open(manifest, "w", encoding="utf-8") as f:
            for r in records:
                f.write(_quillon.manifest_line(**r) + "\n")
    return records
