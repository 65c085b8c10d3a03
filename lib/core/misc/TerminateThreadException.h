#pragma once
// Thrown to end a worker thread from deep inside its work. It deliberately does
// not derive from std::exception, so handlers that turn errors into messages
// let it pass on to the thread's start routine.
class TerminateThreadException {
public:
    TerminateThreadException() = default;
};
