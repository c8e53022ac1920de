#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How GLib's key file reader, which GNOME's autostart uses, reads a desktop entry.

Prints "refused" when GKeyFile cannot load the file, "hidden" when the
[Desktop Entry] group holds Hidden=true, and "shown" otherwise.
"""
import sys

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

keys = GLib.KeyFile()
try:
    keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
except GLib.Error:
    print("refused")
    sys.exit(0)
try:
    print("hidden" if keys.get_boolean("Desktop Entry", "Hidden") else "shown")
except GLib.Error:
    print("shown")
