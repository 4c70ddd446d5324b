/*
 * Start-up reads the bundle identifier, registers the controller factory, creates the server and
 * then stays in the event loop, leaving early with status 1 when the identifier or the server is
 * missing.
 */
#include "main.h"

#include <string>

namespace vanterol_frontend {

int runInputMethod(const FrontEndContext& context) {
  const platform::Platform& p = context.platform;
  const auto bundleId = p.bundle.bundleIdentifier();
  if (!bundleId) {
    // Without an identifier there is no connection name to register.
    p.standardError.write("Vanterol: the main bundle has no identifier\n");
    return 1;
  }
  const std::string connectionName = *bundleId + "_Connection";
  // The factory holds the context by reference and runs at a later connection, so the context must
  // outlive each controller it is asked to make.
  p.inputMethods.registerControllerClass(
      KhmerInputController::kClassName,
      [&context](platform::InputMethodServer& server, void* delegate,
                 platform::TextInputClient* client) -> std::shared_ptr<platform::InputController> {
        return KhmerInputController::create(context, server, delegate, client);
      });
  const std::shared_ptr<platform::InputMethodServer> server =
      p.inputMethods.createServer(connectionName, *bundleId);
  if (!server) {
    p.standardError.write("Vanterol: failed to create IMKServer \u2014 bundle id: " + *bundleId +
                          "\n");
    return 1;
  }
  p.inputMethods.runEventLoop();
  return 0;
}

}  // namespace vanterol_frontend
