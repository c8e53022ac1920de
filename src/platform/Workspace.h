// SPDX-License-Identifier: MIT
#pragma once

#include <QUrl>

namespace platform {

// The desktop's handlers for documents and links.
class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the URL in the user's preferred application (a web page in the browser)
    // without waiting for it; false when no handler could be started.
    virtual bool openURL(const QUrl &url) = 0;
};

} // namespace platform
