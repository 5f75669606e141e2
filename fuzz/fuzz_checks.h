// Checks shared by the fuzz targets; each aborts (a finding) when a property does not hold.
#pragma once

#include <string>
#include <string_view>

#include "label_agent/labels/label_job.h"

namespace zelk::fuzz {

// Stops the run with the message when the condition is false.
void require(bool condition, const char* what);

// A decoding failure's text: a description, " at line L column C", L >= 1, and a place inside
// the body.
void check_error_text(std::string_view body, const std::string& error);

// Composed TSPL: CR LF commands only from the composer's set, no line break inside a command,
// and every quoted argument closed by a quote that no backslash escapes.
void check_composed(const std::string& tspl);

// The body written back as JSON and decoded again gives the same record.
void check_round_trip(const PrintBody& body);

}  // namespace zelk::fuzz
