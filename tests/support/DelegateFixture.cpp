// SPDX-License-Identifier: MIT
#include "support/DelegateFixture.h"

// Keeps a settings store in a temporary directory and builds the delegate on it and on the fakes
// when first asked. The replaceable pointers are read at that moment, so a test has to swap a
// service before delegate() or launch().
DelegateFixture::DelegateFixture()
    : userDefaults(std::make_unique<platform::UserDefaults>(settingsPath())) { }

// m_delegate is declared last and so is destroyed first, while the services handed to it still
// exist.
DelegateFixture::~DelegateFixture() = default;

QString DelegateFixture::settingsPath() const
{
    return directory.filePath(QStringLiteral("skylamp/skylamp.conf"));
}

platform::Services DelegateFixture::services()
{
    return platform::Services {application, statusBar, dialogs, *userDefaults, *userNotifications,
        *httpTransport, reachability, *sessionLoginItems, *sleepMonitor, *desktopWorkspace, checkTimer};
}

SLAppDelegate &DelegateFixture::delegate()
{
    if (!m_delegate)
        m_delegate = std::make_unique<SLAppDelegate>(services(), statusAPI, random);
    return *m_delegate;
}

SLAppDelegate &DelegateFixture::launch()
{
    SLAppDelegate &made = delegate();
    made.awakeFromNib();
    made.applicationDidFinishLaunching();
    return made;
}

void DelegateFixture::destroyDelegate()
{
    m_delegate.reset();
}

std::unique_ptr<platform::UserDefaults> DelegateFixture::reopenDefaults() const
{
    return std::make_unique<platform::UserDefaults>(settingsPath());
}
