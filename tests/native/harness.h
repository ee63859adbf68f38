// Small helpers shared by the native tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/command.h"

namespace tv::test {

// A payload parsed from JSON text; the test fails on malformed text.
inline Payload payload(const std::string& text) {
  std::string error;
  auto doc = json::parse(text, &error);
  EXPECT_TRUE(doc) << "bad test JSON: " << error << " in " << text;
  if (!doc) return Payload::from_json(json::parse("{}"));
  return Payload::from_json(std::move(doc));
}

// Runs the telvane binary in the stdio host with `input` on standard input; answers
// standard output. `stderr_out` receives standard error when given.
std::string run_stdio(const std::string& input, std::string* stderr_out = nullptr,
                      const std::vector<std::string>& extra_args = {});

}  // namespace tv::test
