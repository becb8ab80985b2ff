# SPDX-FileCopyrightText: The containerdemos authors
# SPDX-License-Identifier: MIT
"""Starts the studio (scripts/studio is its command):

    python3 studio [--port N] [--state DIR] [--no-sandbox]

It serves on 127.0.0.1 only, on port N (0, the default: a free one), and
prints as its last line before serving the address to open, with a new
token each start (the studio's page trades it for the secret of this
start, kept in its tab alone). A run's limits are recording's, from the same
variables (stepper/recording/limits.py). The learner's edits are kept in DIR (by default
$XDG_STATE_HOME/containerdemos/studio). Without bubblewrap it refuses to run
code, unless --no-sandbox. Ctrl-C stops it, ending the run it records.
"""

import asyncio
import os
import signal
import socket
import sys

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "studio"  # noqa: A001

import tornado.httpserver  # noqa: E402
import tornado.ioloop  # noqa: E402

from stepper import Limits, sandbox_available  # noqa: E402
from studio.runs import MAX_SOURCE  # noqa: E402
from studio.server import Studio, application  # noqa: E402

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXIT_USAGE, EXIT_UNAVAILABLE = 2, 69


def default_state():
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(base, "containerdemos", "studio")


def arguments(argv):
    port, state, sandboxed = 0, default_state(), True
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--port" and args:
            port = int(args.pop(0))
        elif arg == "--state" and args:
            state = args.pop(0)
        elif arg == "--no-sandbox":
            sandboxed = False
        else:
            raise ValueError(arg)
    return port, state, sandboxed


def main(argv):
    try:
        port, state, sandboxed = arguments(argv)
    except ValueError as bad:
        sys.stderr.write(f"studio: unknown argument {bad}\n{__doc__}")
        return EXIT_USAGE
    if sandboxed and not sandbox_available():
        sys.stderr.write("studio: missing bubblewrap, which each run is sandboxed in (Debian: bubblewrap); "
                         "--no-sandbox runs the programs without it, with all your rights\n")
        return EXIT_UNAVAILABLE
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    studio = Studio(REPOSITORY, state, port, sandboxed, Limits.from_environment(os.environ))
    server = tornado.httpserver.HTTPServer(application(studio), max_body_size=2 * MAX_SOURCE + 4096,
                                           xheaders=False)
    server.add_sockets([listener])
    print(f"http://127.0.0.1:{port}/?token={studio.token}", flush=True)
    loop = tornado.ioloop.IOLoop.current()

    def stop(*_):
        loop.add_callback_from_signal(loop.stop)
    signal.signal(signal.SIGINT, stop)
    signal.signal(signal.SIGTERM, stop)
    try:
        loop.start()
    finally:
        server.stop()
        studio.close()
        try:
            asyncio.get_event_loop().close()
        except RuntimeError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
