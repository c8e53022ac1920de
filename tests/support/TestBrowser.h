// SPDX-License-Identifier: MIT
#pragma once

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

// A web browser of the test's own for xdg-open to find: a desktop entry in temporary
// XDG directories that is the default handler of https links, and $BROWSER for an
// xdg-open that finds no display. Either way a script writes each link it is given
// into a file.
class TestBrowser final {
public:
    TestBrowser();

    bool isValid() const { return m_valid; }
    // The variables that make xdg-open use this browser and nothing of the user's.
    QProcessEnvironment environment() const;
    // Sets those variables in this process, for what it starts from now on.
    void applyToThisProcess() const;
    // The links opened so far, oldest first, each as the browser was given it.
    QStringList openedLinks() const;
    // The XDG data directory that holds the desktop entry.
    QString dataDirectory() const;

private:
    QTemporaryDir m_directory;
    bool m_valid = false;
};
