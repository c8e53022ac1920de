#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The program that GLib's desktop entries (GDesktopAppInfo, which GNOME's autostart
uses) would run for a desktop entry.

Prints the first word of the entry's Exec as g_shell_parse_argv reads it, or
"refused" when GLib does not take the file for an entry it can run.
"""
import sys

import gi

gi.require_version("GLib", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

try:
    info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])
except TypeError:  # the constructor gave no object
    info = None
if info is None or not info.get_commandline():
    print("refused")
    sys.exit(0)
try:
    print(GLib.shell_parse_argv(info.get_commandline())[1][0])
except GLib.Error:
    print("refused")
