#pragma once

inline constexpr char kAgentMutexName[] = "8FFA0DAF-77D0-41D6-ADDA-2D2C710BC272";

// Brings the agent state into its start state and marks the running agent
// with its named mutex, held until the process ends. False when the mutex
// cannot be had, and the agent must end at once.
bool InitAgent();
