#ifndef CVP_TESTS_AGENT_USAGETEXT_H
#define CVP_TESTS_AGENT_USAGETEXT_H

// The usage text as "help" prints it, line by line, for the tests that hold
// it against the option table and the README.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/Options.h"

// The lines of text, each ended by a line feed (a last line without one is
// left out).
inline std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  return result;
}

inline std::string printedUsage() {
  testing::internal::CaptureStdout();
  printUsage(stdout);
  return testing::internal::GetCapturedStdout();
}

#endif
