// SPDX-License-Identifier: MIT
#pragma once

#include <QUrl>

namespace platform {

// The running application process.
class Application {
public:
    virtual ~Application() = default;
    // Ends the event loop; the process then exits with status 0.
    virtual void terminate() = 0;
    // The file URL of the application as installed: what a login item starts.
    virtual QUrl bundleURL() const = 0;
    // The path of the "Preferences" property list among the resources.
    virtual QString preferencesResourcePath() const = 0;
};

} // namespace platform
