// A Horizon build as the release mirror serves it, made of the test kit's stand-ins: a zip
// whose files lie in the folder "horizon-linux-x64": the stub game as "horizon-client", the
// stub preparation as "horizon-prepare" with its control steps, and "research-lock.json".
#pragma once

#include <string>
#include <vector>

namespace testkit {

// A preparation that reports a message, a fraction and a second message, then leaves its
// "prepared" marker, so the build's check mode answers not ready before and ready after.
std::vector<std::string> default_prepare_steps();

// The zip's bytes; `research_lock` is the text of "research-lock.json" (FakeMojang::write_lock).
std::string stub_build_zip(const std::string& research_lock,
                           const std::vector<std::string>& prepare_steps = default_prepare_steps());

}  // namespace testkit
