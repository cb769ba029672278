"""The script of kavro_fake_service, rewritten whole by a test.  The
service reads it again when it changes and then writes which version it
took into its --loaded file: a step that needs the new replies waits for
that, however long a busy machine takes."""
import json
import os

from checks import wait_for


def write(script_file, script):
    """Puts the script in place in one step; the version the service will
    acknowledge ("inode:modification time in ns")."""
    tmp = script_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump(script, f)
    os.rename(tmp, script_file)
    st = os.stat(script_file)
    return "%d:%d" % (st.st_ino, st.st_mtime_ns)


def loaded(loaded_file, version, timeout=30):
    """Whether the service has taken that version within timeout seconds."""
    def taken():
        try:
            with open(loaded_file) as f:
                return f.read().strip() == version
        except OSError:
            return False
    return wait_for(taken, timeout, 0.02)
