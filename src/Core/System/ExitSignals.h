#pragma once
// SIGINT and SIGTERM ask the program to end the way it ends by itself: the frame
// loop picks the recorded signal up, requests the exit with the signal's name, and
// the normal shutdown saves the configuration and closes the log.
//
//   int main() { yq::system::InstallExitSignalHandlers(); ... }
//   // once per frame:
//   if (int sig = yq::system::TakeExitSignal()) RequestExit(yq::system::ExitSignalName(sig));
//
// The first signal is only recorded. A second one arriving after it (the user
// pressing Ctrl+C again while shutdown is under way) ends the process at once: a
// thread of its own runs the last words (SetLastWords: the log written out in whole
// lines), then the signal's default action ends the process. A third signal, or a
// second one without that thread, takes the default action straight away.

namespace yq::system {

// Installs the handlers of SIGINT and SIGTERM for the whole process. Later calls do
// nothing.
void InstallExitSignalHandlers();

// What runs on the second signal, given its number, before the process ends (null:
// nothing). It runs on a thread of its own, never inside the signal handler.
void SetLastWords(void (*lastWords)(int signal));

// The number of the exit signal received and not yet taken, else 0. A signal is
// handed out once.
int TakeExitSignal();

// Whether an exit signal has been received in this process (taken or not).
bool ExitSignalReceived();

// "SIGINT", "SIGTERM", or "signal" for any other number.
const char* ExitSignalName(int signal);

} // namespace yq::system
