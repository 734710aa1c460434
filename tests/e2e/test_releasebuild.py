"""A release build refuses to compile in the throw-away key store."""

import subprocess

from conftest import REPO


def test_a_release_without_its_key_store_stops_at_configure_time(tmp_path):
    result = subprocess.run(["cmake", "-S", REPO, "-B", str(tmp_path / "build"), "-G", "Ninja",
                             "-DCMAKE_BUILD_TYPE=Release"], capture_output=True, text=True, timeout=300)
    assert result.returncode != 0
    assert "A Release build needs TAMSEL_KEYSTORE_DIR" in result.stderr
    assert not (tmp_path / "build" / "keystore").exists()
