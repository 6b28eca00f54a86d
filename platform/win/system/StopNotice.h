#pragma once

namespace win {

// The process-wide notice that the program is stopping. It is given once,
// from the stop-signal handler, and never taken back: whatever waits on an
// outside party (a dialog program, a server) gives up when it comes.

// Makes the descriptor that waits poll for the notice. The program calls it
// at start-up, before it takes the stop signals, so that the signal handler
// never has to make one; a test that waits on the descriptor calls it too.
// Later calls keep the first descriptor. False when the system gives none.
bool CreateStopNotice();

// Gives the notice. Safe to call from a signal handler, and more than once.
void RequestStop();

// True once the notice has been given.
bool StopRequested();

// A descriptor that poll() reports readable (POLLIN) from the notice on,
// for waits that must end with it; it is never read. -1 until
// CreateStopNotice has made it, or when the system could not: such waits
// then only see StopRequested(), and cap their poll with StopWaitLimit.
int StopNoticeDescriptor();

// How long a wait that only StopRequested() can end sleeps between looks.
inline constexpr int kStopLookMs = 500;

// The poll() limit for a wait that the notice must end, given the wait's
// own limit in milliseconds (-1: none): that limit while the notice has a
// descriptor, else at most kStopLookMs. A wait whose poll ends by the cap
// looks at StopRequested() and waits again for what is left of its own limit.
int StopWaitLimit(int timeoutMs);

}  // namespace win
