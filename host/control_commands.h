// The control lines tov-host reads on standard input, one command a line,
// each answered with one line:
//
//   config-get                        -> config <the module's reply text>
//   config-put <cf document>          -> result <n>
//   send <handle hex> <raw 0|1> <text> -> result <n>
//   lock <handle hex>                 -> result <n>
//   unlock <handle hex>               -> result <n>
//   quit                              -> stops the service as a signal does
//
// Anything else is answered with "error <why>". Handles are the ones printed
// on the host's message lines ("handle=0x...").
#pragma once

#include <string>

#include "module_host.h"

namespace qz::host {

// Runs one command line against the module; returns the answer line
// (without newline). Sets *quit for "quit" (the answer is then empty).
std::string run_control_command(Module_Host& module, const std::string& line, bool* quit);

}  // namespace qz::host
