// Starting a child that cannot outlive this process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gw::test {

// The child leads a process group of its own, and its output goes to `log_path` under the current
// root. `environment` holds NAME=value entries to add.
pid_t spawn(const std::vector<std::string>& command, const std::string& log_path,
            const std::vector<std::string>& environment = {});

} // namespace gw::test
