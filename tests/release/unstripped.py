"""What the tests of the Linux release files share: the check that their
program is stripped."""

import os
import subprocess


def unstripped_sections(program):
    """The sections of PROGRAM that stripping, and the build's removal of
    .comment, should have left out."""
    sections = subprocess.run(["readelf", "-S", "-W", str(program)], check=True,
                              stdout=subprocess.PIPE,
                              env=dict(os.environ, LC_ALL="C")).stdout
    return [section.decode() for section in (b".symtab", b".debug", b".comment")
            if section in sections]
