// SPDX-License-Identifier: MIT
#include "SLAppDelegate.h"
#include "platform/ApplicationMain.h"

// Hands applicationMain a factory, so that the delegate is built only once its services exist.
int main(int argc, char *argv[])
{
    return platform::applicationMain(argc, argv,
        [](const platform::Services &services) { return std::make_unique<SLAppDelegate>(services); });
}
