#pragma once
// A file read whole into memory, for --bench and --identify ("-" is standard input).

#include <string>

#include "frame/blocks.hpp"

namespace quern {

// The file's name for messages goes to name; false with a message (without "quern: ").
bool readWholeFile(const char* arg, std::string& name, frame::Buffer& data, std::string& problem);

}  // namespace quern
