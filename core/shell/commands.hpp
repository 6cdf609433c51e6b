#pragma once
// Every command body, for the dispatcher (and the tests and benchmarks that call bodies
// directly). Each area declares its own commands; the dispatcher has already decoded the
// arguments when it calls one.
#include "core/connections/connection_commands.hpp"
#include "core/query/query_commands.hpp"
#include "core/schema/schema_commands.hpp"
#include "core/shell/command_args.hpp"
