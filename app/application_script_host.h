// The application's side of the script host: what the script engine reaches of
// the running application.
#pragma once

namespace voxa {

class TKApplication;

// The application that quit, centerMouse, the input points and the driver
// matrices act on (built-ins have no component to find it through). Null until
// start-up sets it; those built-ins then pop their arguments and do nothing.
TKApplication* RunningApplication();
void SetRunningApplication(TKApplication* application);

// Registers the host with the script engine; part of registering the classes.
void InstallApplicationScriptHost();

}  // namespace voxa
