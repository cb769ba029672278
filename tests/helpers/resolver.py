"""Which of the test bed's DNS servers the machine's resolver reaches:
each answers BED_WHOAMI with an address of its own."""
import os
import socket


def whoami():
    """The resolver's answer, asked in this process through the C library
    (nsswitch.conf, /etc/resolv.conf, which it reads again when they
    change), as any program asks: getent at every poll cost a process.
    None when the lookup fails."""
    try:
        return socket.gethostbyname(os.environ["BED_WHOAMI"])
    except OSError:
        return None
