#pragma once

// Takes the stop signals: makes the stop notice, then installs the handlers,
// which only give it. From then on a stop signal ends the agent as a stop
// (status 0), also during start-up. Calling it again changes nothing.
void TakeStopSignals();

// The agent's whole life: start-up, serving until a stop signal, shutdown.
// Takes the stop signals first, if the program has not taken them yet.
// Returns the exit status: 0 after a stop signal (also when no port could be
// taken), non-zero when start-up ends on an error.
int RunAgent(int argc, char** argv);
