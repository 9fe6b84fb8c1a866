// The top-level catch sites of the runner (start sequence, frame tick,
// teardown) hand a script exception that nobody caught to one function.
#pragma once

class ZrTXSException;

// Logs "ERROR!!! :: <message>" on the main log and ends the process with
// code 1 (or hands the exception to the game's unhandled-exception
// handler, an error of which is reported as raised in "the
// unhandled-exception handler during <the runner's stage>").
[[noreturn]] void Runner_ReportUncaught(const ZrTXSException& exception);
