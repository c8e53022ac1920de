// SPDX-License-Identifier: MIT
#pragma once

namespace platform::linux_impl {

// Whether the windowing system that Qt is going to use can be reached: an X
// server through DISPLAY or a Wayland compositor through WAYLAND_DISPLAY. A
// QT_QPA_PLATFORM that names neither (offscreen, for one) needs no display.
// Qt itself aborts when its platform cannot start, so this is asked first.
bool displayIsAvailable();

} // namespace platform::linux_impl
