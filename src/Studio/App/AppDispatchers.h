#pragma once
// The application's two process-wide dispatchers, held by the Context: the "frame
// dispatcher", whose thread runs start-up, the frame loop and shutdown, and the
// "update loading results" dispatcher, into which worker threads post results that
// the frame thread runs once per frame in the update phase.
//
// Both calls run on the entry thread while no other application thread exists.

namespace yq::studio {

class Context;

// Creates both dispatchers (replacing and releasing earlier ones) and binds the
// update dispatcher to the calling thread. Logs "main dispatcher initialized".
void InitDispatcher(Context& context);
// Releases both references; "main dispatcher still referenced" (error) when someone
// else still holds the frame dispatcher.
void CloseDispatcher(Context& context);

void InitDispatcher();  // on the process-wide Context
void CloseDispatcher(); // on the process-wide Context

} // namespace yq::studio
