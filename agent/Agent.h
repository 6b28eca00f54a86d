#pragma once

// The agent's whole life: start-up, serving until a stop signal, shutdown.
// Always returns 0, the exit status of every path.
int RunAgent(int argc, char** argv);
