#pragma once
// The library against its baselines, each a process of its own (relay_compare.cpp).

#include <random>
#include <string>

namespace relay_bench {

// `self` is this program, started again as the library's process; `dir` holds the baselines
// and the companion. `only` is "", "forwarder", "pose" or "process".
void compare_relays(const std::string& self, const std::string& dir, int seconds,
                    const std::string& only, std::mt19937_64& rng);
// The library's process: argv[1] is the shared file.
int host_library(int argc, char** argv);

}  // namespace relay_bench
