"""The container image, published: packaging/publish pushes the site's
image to a registry of the test's own on 127.0.0.1 (Debian's
docker-registry, at the address the release recorded) and moves its tags
only forward; README's Podman lines, run as written, add draw's
requirement to the system's policy and run draw, and podman then refuses
an unsigned image and a tag moved to another image.

    /usr/bin/python3 -m pytest tests/release/container_test.py --first=TREE --next=TREE

Both trees released with DRAW_OCI_REGISTRY=127.0.0.1:PORT/PATH, the
first with every row, the next with linux-amd64 alone, as CI makes them.
README's lines run as root in a mount namespace of their own, whose
/etc/containers is a copy of the system's, so that they write where they
say and nothing outside it; podman reads its storage (vfs), runtime
(runc, cgroupfs, a file limit this machine allows) and the registry's
plain HTTP from files of the test's, named by its environment.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from common import LINE, readme, required
from draw_release import manifest, oci, project, publish, registry as pushing
from roots import Release, Server, paste

README = readme()
POLICY_LINES = "Podman, with draw's signatures required"


def needs(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        pytest.skip(f"needs {', '.join(missing)}")


@pytest.fixture(scope="module")
def first(request):
    return Release(os.path.abspath(required(request, "--first")))


@pytest.fixture(scope="module")
def later(request):
    return Release(os.path.abspath(required(request, "--next")))


def recorded(release):
    record = manifest.read(release.files)
    if not record.get("registry"):
        pytest.fail(f"{release.files} records no registry: release with DRAW_OCI_REGISTRY")
    return record["registry"]


class Registry:
    """docker-registry on the host and port of ADDRESS, its storage
    under FOLDER; stop() ends it."""

    def __init__(self, address, folder):
        self.address = address
        self.folder = folder
        self.config = os.path.join(folder, "config.yml")
        host = address.split("/")[0]
        with open(self.config, "w") as f:
            f.write(f"version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: "
                    f"{folder}/data\nhttp:\n  addr: {host}\nlog:\n  level: error\n")
        self.process = None
        self.start()

    def start(self):
        self.process = subprocess.Popen(["docker-registry", "serve", self.config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["skopeo", "inspect", "--tls-verify=false", "--raw",
                               f"docker://{self.address}:none"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True).stderr.find(
                                  "manifest unknown") >= 0:
                return
            time.sleep(0.1)
        raise AssertionError(f"docker-registry did not start at {self.address}")

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def wipe(self):
        self.stop()
        shutil.rmtree(os.path.join(self.folder, "data"), ignore_errors=True)
        self.start()


@pytest.fixture(scope="module")
def hub(first, tmp_path_factory):
    needs("docker-registry", "skopeo", "podman", "runc")
    r = Registry(recorded(first), str(tmp_path_factory.mktemp("registry")))
    yield r
    r.stop()


@pytest.fixture
def to(hub):
    """The registry, empty, for publish."""
    hub.wipe()
    return hub.address


@pytest.fixture
def containers(hub, tmp_path):
    """The environment and files that podman reads, the test's own: vfs
    storage, runc with cgroupfs and limits of open files and processes
    this machine allows (podman's defaults are above its hard limits),
    plain HTTP to the registry on 127.0.0.1, and a HOME with nothing in
    it."""
    runroot = tempfile.mkdtemp(prefix="draw-podman-", dir="/tmp")
    (tmp_path / "storage.conf").write_text(
        f'[storage]\ndriver = "vfs"\ngraphroot = "{tmp_path}/graph"\nrunroot = "{runroot}"\n')
    (tmp_path / "containers.conf").write_text(
        '[containers]\ndefault_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]\n'
        '[engine]\nruntime = "runc"\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n')
    (tmp_path / "registries.conf").write_text(
        f'[[registry]]\nlocation = "{hub.address.split("/")[0]}"\ninsecure = true\n')
    home = tmp_path / "home"
    home.mkdir()
    env = dict(os.environ, HOME=str(home), CONTAINERS_STORAGE_CONF=str(tmp_path / "storage.conf"),
               CONTAINERS_CONF=str(tmp_path / "containers.conf"),
               CONTAINERS_REGISTRIES_CONF=str(tmp_path / "registries.conf"))
    yield env
    shutil.rmtree(runroot, ignore_errors=True)


def as_root(command, env, cwd, etc):
    """COMMAND in bash, as root, in a mount namespace whose
    /etc/containers is ETC, a copy of the system's."""
    script = (f"mount --bind {etc} /etc/containers && cd {cwd} && {command}")
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-c",
                           script], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=600)


@pytest.fixture
def etc(tmp_path):
    copy = tmp_path / "etc-containers"
    shutil.copytree("/etc/containers", copy, symlinks=True)
    return copy


def readme_lines(server, first, address, digest):
    lines = README.lines_under(POLICY_LINES)
    # README's lines as the page fills them in.
    server.page_block(lines + [""], REGISTRY=address, VERSION=first.version, DIGEST=digest)
    return " && ".join(server.lines(lines, REGISTRY=address, VERSION=first.version,
                                    DIGEST=digest))


def published(first, to):
    """FIRST's site published to a server of its own, its image to TO."""
    server = Server(first.facts.homepage)
    server.publish(first, to=to)
    return server


def test_publish_pushes_and_readmes_lines_run_draw_under_draws_policy(
        first, later, to, containers, etc, tmp_path):
    server = published(first, to)
    image = pushing.newest(first.site)
    assert pushing.tagged(to, image.tag) == image.digest
    # Every row's image: MAJOR.MINOR and latest too.
    assert pushing.tagged(to, "latest") == image.digest
    assert pushing.tagged(to, ".".join(first.version.split(".")[:2])) == image.digest
    work = tmp_path / "work"
    work.mkdir()
    p = as_root(readme_lines(server, first, to, image.digest), containers, work, etc)
    assert p.returncode == 0, p.stdout[-3000:]
    assert p.stdout.rstrip("\n").endswith(LINE), p.stdout[-2000:]
    with open(etc / "policy.json") as f:
        policy = json.load(f)
    with open("/etc/containers/policy.json") as f:
        system = json.load(f)
    # draw's requirement added, the rest as it was.
    assert policy["transports"]["docker"][to] == [
        {"type": "signedBy", "keyType": "GPGKeys", "keyPath": "/etc/containers/draw.asc"}]
    assert policy["default"] == system["default"]

    # An unsigned image, and the VERSION tag moved to another image, are
    # refused under that policy: the next version's image, whose
    # signature the site served lacks.
    unsigned = f"{to.rsplit('/', 1)[0]}/other"
    other = pushing.newest(later.site)
    subprocess.run(["skopeo", "copy", "--quiet", "--all", "--dest-tls-verify=false",
                    f"oci-archive:{other.path}:{other.tag}", f"docker://{unsigned}:1"],
                   check=True)
    with open(etc / "policy.json", "w") as f:
        policy["transports"]["docker"][unsigned] = policy["transports"]["docker"][to]
        json.dump(policy, f)
    for what in (f"{unsigned}:1", f"{to}:{image.tag}"):
        if what.startswith(to):
            # Another image under draw's VERSION tag: the unsigned one's.
            subprocess.run(["skopeo", "copy", "--quiet", "--all", "--src-tls-verify=false",
                            "--dest-tls-verify=false", f"docker://{unsigned}:1",
                            f"docker://{what}"], check=True)
        p = as_root(f"podman rmi -a -f >/dev/null 2>&1; podman pull {what}", containers,
                    work, etc)
        assert p.returncode != 0, what
        assert "Source image rejected" in p.stdout, p.stdout[-2000:]


def test_the_policy_lines_with_another_key_stop_and_write_nothing(
        first, to, containers, etc, tmp_path):
    """The page's block, copied and pasted whole into an interactive
    bash as root, with draw.asc another key's."""
    server = published(first, to)
    image = pushing.newest(first.site)
    block = server.page_block(README.lines_under(POLICY_LINES) + [""], REGISTRY=to,
                              VERSION=first.version, DIGEST=image.digest)
    other = tmp_path / "other"
    other.mkdir(mode=0o700)
    subprocess.run(["gpg", "--homedir", str(other), "--batch", "--passphrase", "",
                    "--quick-gen-key", "other <other@draw.invalid>", "rsa3072", "sign", "never"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(server.root, "draw.asc"), "wb") as f:
        f.write(subprocess.run(["gpg", "--homedir", str(other), "--armor", "--export"],
                               check=True, stdout=subprocess.PIPE).stdout)
    before = sorted(os.listdir(etc))
    work = tmp_path / "work"
    work.mkdir()
    status, shown = paste(["unshare", "--mount", "--propagation", "private", "bash",
                           "--norc", "--noprofile", "-i"],
                          [f"mount --bind {etc} /etc/containers", f"cd {work}",
                           "sudo() { \"$@\"; }"], block.rstrip("\n"),
                          dict(containers, TERM="dumb", PS1="paste> "))
    assert status != 0
    assert "draw.asc holds" in shown, shown[-2000:]
    assert sorted(os.listdir(etc)) == before
    assert not (etc / "registries.d" / "draw.yaml").exists()


def test_each_platform_from_the_registry_holds_its_draw(first, to, tmp_path):
    published(first, to)
    image = pushing.newest(first.site)
    index = json.loads(subprocess.run(["skopeo", "inspect", "--raw", "--tls-verify=false",
                                       f"docker://{to}:{image.tag}"], check=True,
                                      stdout=subprocess.PIPE).stdout)
    for entry in index["manifests"]:
        arch, variant = entry["platform"]["architecture"], entry["platform"].get("variant")
        into = tmp_path / f"{arch}-{variant}"
        subprocess.run(["skopeo", "--override-arch", arch,
                        *(["--override-variant", variant] if variant else []), "copy",
                        "--quiet", "--src-tls-verify=false", f"docker://{to}:{image.tag}",
                        f"dir:{into}"], check=True)
        pulled = json.loads((into / "manifest.json").read_text())
        assert oci.sha256((into / "manifest.json").read_bytes()) == entry["digest"]
        assert pulled["layers"][0]["digest"] == json.loads(oci.layout_file(
            image.path, "blobs/sha256/" + entry["digest"].split(":")[1]))["layers"][0]["digest"]


def test_publish_twice_is_the_same_and_tags_move_only_forward(first, later, to, tmp_path,
                                                              capsys):
    published(first, to)
    image = pushing.newest(first.site)
    tags = {t: pushing.tagged(to, t) for t in (image.tag, "latest")}
    published(first, to)
    assert {t: pushing.tagged(to, t) for t in tags} == tags

    # The next version, of linux-amd64 alone, takes its own tag and not
    # latest.
    server = Server(later.facts.homepage)
    server.publish(later, to=to)
    newer = pushing.newest(later.site)
    assert not newer.complete
    assert pushing.tagged(to, newer.tag) == newer.digest
    assert pushing.tagged(to, "latest") == image.digest

    # An older version never takes latest back from a newer one.
    pushing._move(newer, to, "latest")
    older = pushing.newest(first.site)
    older.known = dict(older.known, **newer.known)
    assert "latest" not in pushing.move_tags(older, to, lambda line: None)
    assert pushing.tagged(to, "latest") == newer.digest

    # A VERSION tag moved to another image is refused, by name.
    pushing._move(newer, to, image.tag)
    with pytest.raises(project.Stop, match=f"{image.tag} is {newer.digest}, not this"):
        pushing.move_tags(image, to, lambda line: None)


def test_a_stopped_registry_is_one_line_and_dest_unchanged(first, hub, to, tmp_path):
    hub.stop()
    try:
        dest = tmp_path / "dest"
        p = subprocess.run([os.path.join(first.tree, "packaging", "publish"), str(dest)],
                           cwd=first.tree, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, env=dict(os.environ, DRAW_OCI_REGISTRY=to))
        assert p.returncode == 1
        assert len(p.stderr.splitlines()) == 1 and p.stderr.startswith("publish: skopeo copy ")
        assert not dest.exists() or not any(dest.iterdir())
    finally:
        hub.start()


def test_another_registry_is_refused(first, tmp_path):
    dest = tmp_path / "dest"
    p = subprocess.run([os.path.join(first.tree, "packaging", "publish"), str(dest)],
                       cwd=first.tree, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       text=True, env=dict(os.environ, DRAW_OCI_REGISTRY="127.0.0.1:1/else"))
    assert p.returncode == 1
    assert "not DRAW_OCI_REGISTRY 127.0.0.1:1/else" in p.stderr
    assert not dest.exists() or not any(dest.iterdir())


def test_a_site_whose_newest_version_has_no_image_pushes_none(tmp_path):
    """A release of the Windows rows alone, over one with an image: the
    newest version has none, and nothing is pushed."""
    for version, files in (("1.8.0", [{"name": "draw-1.8.0-oci.tar", "kind": "oci",
                                       "digest": "sha256:" + "0" * 64}]), ("1.9.0", [])):
        folder = tmp_path / "releases" / version
        folder.mkdir(parents=True)
        (folder / manifest.NAME).write_text(json.dumps(
            {"version": version, "revision": 1, "date": None, "files": files}))
    said = []
    assert publish.image_and_registry(str(tmp_path), "127.0.0.1:1/draw", said.append) == (
        None, None)
    assert said == ["publish: the site's newest version has no container image: none is pushed"]
