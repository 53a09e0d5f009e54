#pragma once
// Stand-ins for the agent bridge's tests and benchmark: the daemon's engines in memory, a
// process that passes as the daemon, and a small HTTP server on the loopback address.

#include "mcp/testing/fake_agent_services.h"
#include "mcp/testing/fake_http_server.h"
#include "mcp/testing/stand_in_daemon_process.h"
#include "testing/test_support.h"
