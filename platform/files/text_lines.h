// A small text file of one entry a line, such as a list of texts to find
// given on the command line: read whole, LF or CR LF line ends.
#pragma once

#include <string>
#include <vector>

// Appends the non-empty lines of the file at path to lines, without their
// line ends; false with the system's reason in error when it cannot be read.
bool ReadTextLines(const std::string& path, std::vector<std::string>& lines, std::string& error);
