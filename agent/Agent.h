#pragma once

// The agent's whole life: start-up, serving until a stop signal, shutdown.
// main calls it first thing: it takes the stop signals before anything else.
// Returns the exit status: 0 after a stop signal (also when no port could be
// taken), non-zero when start-up ends on an error.
int RunAgent(int argc, char** argv);
