"""What the tests' fake D-Bus services share: the arguments a test starts one with, the bus of
the test's own, the ready line on the descriptor the test reads, and an end once the test is
gone."""
import argparse
import os

import dbus
import dbus.bus
import dbus.mainloop.glib
from gi.repository import GLib


def arguments():
    """The parser of the arguments every fake takes; a fake adds its own."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--ready-fd", type=int, required=True)
    return parser


def serve(args, name, make_fake):
    """Serves `make_fake(bus)` under `name` on the bus at args.address until the test ends."""
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    make_fake(bus)
    bus.request_name(name)
    os.write(args.ready_fd, (bus.get_unique_name() + "\n").encode())
    os.close(args.ready_fd)
    loop = GLib.MainLoop()
    # A test that dies without ending us leaves us to init: end too.
    parent = os.getppid()
    GLib.timeout_add(500, lambda: os.getppid() == parent or loop.quit())
    loop.run()
