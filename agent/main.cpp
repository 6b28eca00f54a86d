#include "Agent.h"

namespace {

// The libraries the agent links run their initialisers before main, for some
// milliseconds; the functions of the program's .preinit_array run before
// them, as soon as the process image is loaded. A stop signal from then on
// ends the agent as a stop, not by the default action.
void TakeStopSignalsFirst(int, char**, char**) { TakeStopSignals(); }

[[gnu::section(".preinit_array"),
  gnu::used]] void (*takeStopSignalsFirst)(int, char**, char**) = TakeStopSignalsFirst;

}  // namespace

int main(int argc, char** argv) { return RunAgent(argc, argv); }
