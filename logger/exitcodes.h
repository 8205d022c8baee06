#pragma once

// th5061e-log's exit codes, as --help and the README list them.
namespace logexit {

enum Code
{
    Done = 0,       // the count or duration is done, or a signal ended the run
    Failure = 1,    // the record cannot be written, the port was lost with --no-reconnect, or an
                    // output cannot start (a broker refused, the --metrics port in use)
    BadOption = 2,  // an option or its value is not allowed, or -o names no record to write
    PortFailed = 3, // the port cannot be opened
    NotFound = 4    // kept for a port scan that finds no instrument
};

} // namespace logexit
