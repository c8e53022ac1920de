// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Application.h"

namespace platform::linux_impl {

class DesktopApplication final : public Application {
public:
    void terminate() override;
    // $APPIMAGE when it names an existing file by an absolute path, else the executable.
    QUrl bundleURL() const override;
    QString preferencesResourcePath() const override;
};

} // namespace platform::linux_impl
