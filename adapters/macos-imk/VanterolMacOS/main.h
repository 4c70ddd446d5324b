// The input-method process: registers the server under the bundle's
// connection name and runs the event loop.
#pragma once

#include "Controller/khmer_input_controller.h"

namespace vanterol_frontend {

// The exit status: 0 when the event loop ends, 1 when start-up fails.
int runInputMethod(const FrontEndContext& context);

// The same with the linked engine library and the process's arming cell
// (in the program's linked part).
int runInputMethod(const platform::Platform& platform);

}  // namespace vanterol_frontend
