#pragma once
// Keeps the window answering while the batch check waits. A site's check (the registry request,
// the name resolution) blocks for up to seconds. Done on the GUI thread, it holds the window's
// events back between the run's calls to let them through, some 50 ms at a time: every request a
// screen reader makes over AT-SPI then waits that long, and reading a row, dozens of requests one
// after another, takes seconds. runBeside does the blocking work on a worker thread kept for it
// while the GUI thread runs its event loop proper, so that input, repaints and accessibility
// requests are handled as they come and the loop ends the moment the work does.

#include <functional>

namespace ardentia {

class EventPump {
public:
    // Runs work on the pump's thread (one piece of work at a time, in the order given) and
    // handles the GUI thread's events until it is done; an exception it throws is thrown here.
    // The work must not touch widgets, nor anything the events may change meanwhile. When the
    // application is told to quit meanwhile, the rest of the work is waited for without events.
    static void runBeside(const std::function<void()>& work);

    // Handles the events that are pending, once.
    static void letEventsThrough();
};

} // namespace ardentia
